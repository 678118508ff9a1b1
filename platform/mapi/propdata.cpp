// Property data objects (CreateIProp): properties kept in memory with access flags for the
// object and for each property. They are not transacted: a change is in effect when the call
// returns, and what the object hands out comes from the caller's allocation routines.
#include <algorithm>
#include <cstring>
#include <vector>

#include "mapiinternal.h"
#include "propvalue.h"

namespace pxmapi {
namespace {

// Exactly one read/write bit and exactly one clean/dirty bit must be set, and no other bits. For
// example, IPROP_READONLY | IPROP_READWRITE | IPROP_CLEAN fails because rw holds both bits.
bool ValidPropAccess(ULONG access) {
  const ULONG rw = access & (IPROP_READONLY | IPROP_READWRITE);
  const ULONG state = access & (IPROP_CLEAN | IPROP_DIRTY);
  return (access & ~(IPROP_READONLY | IPROP_READWRITE | IPROP_CLEAN | IPROP_DIRTY)) == 0 &&
         (rw == IPROP_READONLY || rw == IPROP_READWRITE) && (state == IPROP_CLEAN || state == IPROP_DIRTY);
}

// Holds its values in items_ in the order each ID was first set, with access bits per item.
// access_ governs the whole object, and only IPROP_READWRITE lets SetProps, DeleteProps and
// HrAddObjProps change anything.
class PropData final : public PropObject<IPropData> {
 public:
  // Every answer is a buffer of its own: the object needs no AllocateMore.
  PropData(LPALLOCATEBUFFER allocate, LPFREEBUFFER free) : allocate_(allocate), free_(free) {}

  // Nothing here fails with more to say than its result.
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* lppMAPIError) override {
    if (!lppMAPIError) return MAPI_E_INVALID_PARAMETER;
    *lppMAPIError = nullptr;
    return S_OK;
  }
  // Changes are in effect already: saving marks every property clean, and KEEP_OPEN_READONLY
  // closes the object for writing.
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG ulFlags) override {
    // Only a read-write object may save. Every item loses IPROP_DIRTY and gains IPROP_CLEAN. After
    // KEEP_OPEN_READONLY, calls that change values return E_ACCESSDENIED until HrSetObjAccess sets
    // read-write again.
    if (access_ != IPROP_READWRITE) return MAPI_E_NO_ACCESS;
    for (Item& item : items_) item.access = (item.access & ~IPROP_DIRTY) | IPROP_CLEAN;
    if (ulFlags & KEEP_OPEN_READONLY) access_ = IPROP_READONLY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray lpPropTagArray, ULONG, ULONG* lpcValues,
                                     LPSPropValue* lppPropArray) override {
    if (!lpcValues || !lppPropArray) return MAPI_E_INVALID_PARAMETER;
    *lpcValues = 0;
    *lppPropArray = nullptr;
    return Run([&] {
      std::vector<SPropValue> answer;
      HRESULT hr = S_OK;
      // A null tag array asks for every value, in items_ order.
      if (!lpPropTagArray) {
        for (const Item& item : items_) answer.push_back(*item.value.props);
      } else {
        for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
          const ULONG tag = lpPropTagArray->aulPropTag[i];
          const Item* item = Find(tag);
          // Items are found by ID, and the stored type must match the asked type unless the tag
          // says PT_UNSPECIFIED. For example, asking for a PT_LONG where a PT_STRING8 is stored
          // gives an error entry.
          if (item && (PROP_TYPE(tag) == PT_UNSPECIFIED || PROP_TYPE(tag) == PROP_TYPE(item->value.props->ulPropTag))) {
            answer.push_back(*item->value.props);
            continue;
          }
          // A value that is missing or of the wrong type is answered in its place with the asked
          // ID, type PT_ERROR and MAPI_E_NOT_FOUND. The whole answer is still returned, with the
          // warning MAPI_W_ERRORS_RETURNED.
          SPropValue missing{};
          missing.ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
          missing.Value.err = MAPI_E_NOT_FOUND;
          answer.push_back(missing);
          hr = MAPI_W_ERRORS_RETURNED;
        }
      }
      LPSPropValue copy = nullptr;
      // The answer holds shallow copies that point into the items' own blocks. DupValues copies
      // them and all their data into one buffer from the caller's allocate routine.
      Check(DupValues(static_cast<ULONG>(answer.size()), answer.data(), allocate_, &copy), "out of memory");
      *lpcValues = static_cast<ULONG>(answer.size());
      *lppPropArray = copy;
      return hr;
    });
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray* lppPropTagArray) override {
    if (!lppPropTagArray) return MAPI_E_INVALID_PARAMETER;
    *lppPropTagArray = nullptr;
    // Tags are reported as stored, with their own types, in items_ order.
    return Run([&] { *lppPropTagArray = TagsOf(items_.size(), [&](std::size_t i) { return Tag(items_[i]); }); });
  }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN* lppUnk) override {
    if (lppUnk) *lppUnk = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG cValues, LPSPropValue lpPropArray,
                                     LPSPropProblemArray* lppProblems) override {
    if (lppProblems) *lppProblems = nullptr;
    // Unlike the profile section, a null array is refused even when cValues is zero. Every value
    // is checked before anything is written, so one bad value fails the whole call with nothing
    // changed. PT_ERROR values are not refused here.
    if (!lpPropArray) return MAPI_E_INVALID_PARAMETER;
    for (ULONG i = 0; i < cValues; ++i) {
      const ULONG tag = lpPropArray[i].ulPropTag;
      const ULONG type = PROP_TYPE(tag);
      if (type == PT_NULL || type == PT_OBJECT || type == PT_UNSPECIFIED || PROP_ID(tag) == PROP_ID_NULL ||
          PROP_ID(tag) == PROP_ID_INVALID || FBadProp(&lpPropArray[i]))
        return MAPI_E_INVALID_PARAMETER;
    }
    // Bad parameters take precedence over the object being read-only.
    if (access_ != IPROP_READWRITE) return E_ACCESSDENIED;
    return Run([&] {
      std::vector<SPropProblem> problems;
      for (ULONG i = 0; i < cValues; ++i) {
        const ULONG tag = lpPropArray[i].ulPropTag;
        // A read-only property blocks a value of any type with the same ID. It gets an
        // E_ACCESSDENIED problem, and the other values are still set.
        if (const Item* item = Find(tag); item && (item->access & IPROP_READONLY)) {
          problems.push_back(SPropProblem{i, tag, E_ACCESSDENIED});
          continue;
        }
        // Put can throw partway through the loop, and the values before it stay written, since
        // nothing here is undone.
        Put(lpPropArray[i]);
      }
      Report(problems, lppProblems);
    });
  }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) override {
    if (lppProblems) *lppProblems = nullptr;
    if (!lpPropTagArray) return MAPI_E_INVALID_PARAMETER;
    if (access_ != IPROP_READWRITE) return E_ACCESSDENIED;
    return Run([&] {
      std::vector<SPropProblem> problems;
      for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
        const ULONG tag = lpPropTagArray->aulPropTag[i];
        const auto found = std::find_if(items_.begin(), items_.end(),
                                        [&](const Item& item) { return PROP_ID(Tag(item)) == PROP_ID(tag); });
        // Items are matched by ID only, as Find does.
        if (found == items_.end()) continue;  // nothing to delete is no problem
        if (found->access & IPROP_READONLY) {
          problems.push_back(SPropProblem{i, tag, E_ACCESSDENIED});
          continue;
        }
        // Erasing from the vector keeps the rest in their first-set order.
        items_.erase(found);
      }
      Report(problems, lppProblems);
    });
  }

  HRESULT STDMETHODCALLTYPE HrSetObjAccess(ULONG ulAccess) override {
    // Only the two bare values are accepted. Clean and dirty bits belong to properties, not to the
    // object.
    if (ulAccess != IPROP_READONLY && ulAccess != IPROP_READWRITE) return MAPI_E_INVALID_PARAMETER;
    access_ = ulAccess;
    return S_OK;
  }
  // A property's access is the object owner's to set, whatever the object's own access is.
  HRESULT STDMETHODCALLTYPE HrSetPropAccess(LPSPropTagArray lpPropTagArray, ULONG* rgulAccess) override {
    if (!lpPropTagArray || !rgulAccess) return MAPI_E_INVALID_PARAMETER;
    // All access values are checked before any is stored, so one bad value changes nothing.
    for (ULONG i = 0; i < lpPropTagArray->cValues; ++i)
      if (!ValidPropAccess(rgulAccess[i])) return MAPI_E_INVALID_PARAMETER;
    for (ULONG i = 0; i < lpPropTagArray->cValues; ++i)
      if (Item* item = Find(lpPropTagArray->aulPropTag[i])) item->access = rgulAccess[i];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HrGetPropAccess(LPSPropTagArray* lppPropTagArray, ULONG** lprgulAccess) override {
    if (!lppPropTagArray || !lprgulAccess) return MAPI_E_INVALID_PARAMETER;
    *lppPropTagArray = nullptr;
    *lprgulAccess = nullptr;
    return Run([&] {
      // The two buffers are parallel and in items_ order: entry i of the access array belongs to
      // tag i.
      LPSPropTagArray tags = TagsOf(items_.size(), [&](std::size_t i) { return Tag(items_[i]); });
      LPVOID access = nullptr;
      // At least one ULONG is asked for, so an empty object still gets a buffer. If this
      // allocation fails, the tag array already made is released through free_ before throwing.
      if (FAILED(allocate_(static_cast<ULONG>(std::max<std::size_t>(items_.size(), 1) * sizeof(ULONG)), &access)) ||
          !access) {
        free_(tags);
        throw std::bad_alloc();
      }
      for (std::size_t i = 0; i < items_.size(); ++i) static_cast<ULONG*>(access)[i] = items_[i].access;
      *lppPropTagArray = tags;
      *lprgulAccess = static_cast<ULONG*>(access);
    });
  }
  HRESULT STDMETHODCALLTYPE HrAddObjProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) override {
    if (lppProblems) *lppProblems = nullptr;
    if (!lpPropTagArray) return MAPI_E_INVALID_PARAMETER;
    // Every tag must be PT_OBJECT, and this is checked before the access check, so a wrong type
    // wins over a read-only object.
    for (ULONG i = 0; i < lpPropTagArray->cValues; ++i)
      if (PROP_TYPE(lpPropTagArray->aulPropTag[i]) != PT_OBJECT) return MAPI_E_INVALID_TYPE;
    if (access_ != IPROP_READWRITE) return E_ACCESSDENIED;
    return Run([&] {
      std::vector<SPropProblem> problems;
      for (ULONG i = 0; i < lpPropTagArray->cValues; ++i) {
        const ULONG tag = lpPropTagArray->aulPropTag[i];
        if (const Item* item = Find(tag); item && (item->access & IPROP_READONLY)) {
          problems.push_back(SPropProblem{i, tag, E_ACCESSDENIED});
          continue;
        }
        // The zeroed value with a PT_OBJECT tag is copied as a fixed-size value with no data.
        // After this, the tag appears in GetProps and GetPropList like any other.
        SPropValue object{};
        object.ulPropTag = tag;
        Put(object);
      }
      Report(problems, lppProblems);
    });
  }

 protected:
  // IUnknown is not listed here, though CreateIProp accepts it as a requested interface.
  bool Is(REFIID riid) const override { return riid == IID_IMAPIPropData || riid == IID_IMAPIProp; }

 private:
  // Each item's PropBlock owns the storage of its one value. access holds the item's read/write
  // and clean/dirty bits as ValidPropAccess allows them.
  struct Item {
    PropBlock value;  // one value
    ULONG access;
  };
  static ULONG Tag(const Item& item) { return item.value.props->ulPropTag; }

  // The search is linear and by ID only, so at most one item exists per ID.
  Item* Find(ULONG tag) {
    for (Item& item : items_)
      if (PROP_ID(Tag(item)) == PROP_ID(tag)) return &item;
    return nullptr;
  }

  // Adds the value or replaces the one with its ID, read-write and dirty.
  void Put(const SPropValue& value) {
    Item item;
    // CopyToBlock's out-of-memory is thrown as std::bad_alloc. Any other code it returns goes
    // through Fail with its own SCODE.
    if (const SCODE sc = CopyToBlock(1, &value, item.value); FAILED(sc)) {
      if (sc == MAPI_E_NOT_ENOUGH_MEMORY) throw std::bad_alloc();
      Fail(sc, "a property value that cannot be copied");
    }
    item.access = IPROP_READWRITE | IPROP_DIRTY;
    // A replacement takes the old item's slot, keeping its first-set position, and resets its
    // access to read-write and dirty even if it was read-only.
    if (Item* existing = Find(value.ulPropTag))
      *existing = std::move(item);
    else
      items_.push_back(std::move(item));
  }

  template <class TagAt>
  LPSPropTagArray TagsOf(std::size_t count, TagAt tagAt) {
    LPVOID buffer = nullptr;
    // A count of zero still yields a valid array holding only its count.
    if (FAILED(allocate_(static_cast<ULONG>(CbNewSPropTagArray(count)), &buffer)) || !buffer) throw std::bad_alloc();
    auto* tags = static_cast<LPSPropTagArray>(buffer);
    tags->cValues = static_cast<ULONG>(count);
    for (std::size_t i = 0; i < count; ++i) tags->aulPropTag[i] = tagAt(i);
    return tags;
  }

  // Hands the problems to the caller, when there are any and the caller asked.
  void Report(const std::vector<SPropProblem>& problems, LPSPropProblemArray* lppProblems) {
    if (!lppProblems || problems.empty()) return;
    LPVOID buffer = nullptr;
    // Problem arrays come from the caller's allocate routine, as every other answer of this object
    // does.
    if (FAILED(allocate_(static_cast<ULONG>(CbNewSPropProblemArray(problems.size())), &buffer)) || !buffer)
      throw std::bad_alloc();
    auto* array = static_cast<LPSPropProblemArray>(buffer);
    array->cProblem = static_cast<ULONG>(problems.size());
    std::memcpy(array->aProblem, problems.data(), problems.size() * sizeof(SPropProblem));
    *lppProblems = array;
  }

  const LPALLOCATEBUFFER allocate_;
  // free_ is used only to release the tag array when HrGetPropAccess cannot get the access array.
  const LPFREEBUFFER free_;
  // A new object starts read-write.
  ULONG access_ = IPROP_READWRITE;
  std::vector<Item> items_;  // in the order they were first set
};

}  // namespace
}  // namespace pxmapi

SCODE STDAPICALLTYPE CreateIProp(LPCIID lpInterface, ALLOCATEBUFFER* lpAllocateBuffer, ALLOCATEMORE* lpAllocateMore,
                                 FREEBUFFER* lpFreeBuffer, LPVOID, LPPROPDATA* lppPropData) {
  if (!lppPropData) return MAPI_E_INVALID_PARAMETER;
  *lppPropData = nullptr;
  // AllocateMore must be given even though the object never keeps it. The reserved pointer
  // argument is ignored.
  if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer) return MAPI_E_INVALID_PARAMETER;
  // A null interface pointer is accepted and treated as IMAPIPropData.
  if (lpInterface &&
      !(*lpInterface == IID_IMAPIPropData || *lpInterface == IID_IMAPIProp || *lpInterface == IID_IUnknown))
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  return pxmapi::Run([&] { *lppPropData = new pxmapi::PropData(lpAllocateBuffer, lpFreeBuffer); });
}
