/*
 * Implements the MAPI test doubles. A section keeps one deep copy per property ID under a mutex;
 * SetProps and Put fill it, and GetProps answers with copies in one MAPI buffer. Counters and the
 * fail fields let a test watch calls and force results. SupportDouble holds two sections: the
 * provider's, seeded by the constructor with PR_SERVICE_UID, and the service's, which
 * OpenProfileSection returns when handed that UID back. ProviderAdminDouble reaches the same
 * service section through the SupportDouble it refers to; every other support method returns
 * MAPI_E_NO_SUPPORT.
 */
#include "support_double.h"

#include <cstring>

#include "mapiguid.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"

HRESULT STDMETHODCALLTYPE SectionDouble::QueryInterface(REFIID iid, LPVOID* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // Any of the three accepted IIDs returns this same object with one more reference.
  if (iid != IID_IUnknown && iid != IID_IMAPIProp && iid != IID_IProfSect) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  AddRef();
  *out = this;
  return S_OK;
}

// refs_ starts at 1, so a heap section is deleted by the Release that balances its creation; a
// section on a test's stack must never reach zero.
ULONG STDMETHODCALLTYPE SectionDouble::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

SectionDouble::~SectionDouble() = default;

// Only counts, since SetProps already stored the values.
HRESULT STDMETHODCALLTYPE SectionDouble::SaveChanges(ULONG) {
  ++saveChangesCalls;
  return S_OK;
}

// Compares the whole tag, so a value stored under another type returns null, whereas GetProps
// matches by property ID.
const SPropValue* SectionDouble::Find(ULONG tag) const {
  std::lock_guard lock(mutex_);
  for (const auto& value : values_)
    if (value->ulPropTag == tag) return value.get();
  return nullptr;
}

std::size_t SectionDouble::Count() const {
  std::lock_guard lock(mutex_);
  return values_.size();
}

HRESULT STDMETHODCALLTYPE SectionDouble::GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) {
  // Counted before argument checks and the forced failure, so rejected calls count too.
  ++getPropsCalls;
  if (!tags || !count || !values) return MAPI_E_INVALID_PARAMETER;
  if (FAILED(failGetProps)) return failGetProps;
  std::lock_guard lock(mutex_);
  // One buffer for the answer: copy each stored value (or an error value) after the array.
  std::vector<SPropValue> answer(tags->cValues);
  bool missing = false;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    const SPropValue* found = nullptr;
    for (const auto& value : values_)
      if (PROP_ID(value->ulPropTag) == PROP_ID(tag)) found = value.get();
    // For example, a value stored as PT_LONG and asked for as PT_UNICODE with the same ID yields a
    // PT_ERROR value, while PT_UNSPECIFIED returns the stored value with its own type.
    if (found && (PROP_TYPE(tag) == PT_UNSPECIFIED || PROP_TYPE(tag) == PROP_TYPE(found->ulPropTag))) {
      answer[i] = *found;
    } else {
      answer[i] = SPropValue{};
      answer[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tags->aulPropTag[i]));
      answer[i].Value.err = MAPI_E_NOT_FOUND;
      missing = true;
    }
  }
  // On failure *count and *values are left as they were.
  const SCODE sc = ScDupPropset(static_cast<int>(answer.size()), answer.data(), MAPIAllocateBuffer, values);
  if (FAILED(sc)) return sc;
  *count = tags->cValues;
  // A warning, not a failure: FAILED is false, so callers must check each value's type.
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT STDMETHODCALLTYPE SectionDouble::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  ++setPropsCalls;
  if (problems) *problems = nullptr;
  if (!values && count) return MAPI_E_INVALID_PARAMETER;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the forced failure, so failed calls also appear in SetPropsCounts.
    setPropsCounts_.push_back(count);
  }
  if (FAILED(failSetProps)) return failSetProps;
  Put(count, values);
  return S_OK;
}

std::vector<ULONG> SectionDouble::SetPropsCounts() const {
  std::lock_guard lock(mutex_);
  return setPropsCounts_;
}

// Each value is deep-copied alone and replaces any stored value with the same property ID,
// whatever its type; IDs A, B, A store two values, the second A winning. A failed copy stops the
// loop, keeping the values stored before it.
void SectionDouble::Put(ULONG count, const SPropValue* values) {
  std::lock_guard lock(mutex_);
  for (ULONG i = 0; i < count; ++i) {
    MapiBuffer<SPropValue> copy;
    if (FAILED(ScDupPropset(1, const_cast<LPSPropValue>(&values[i]), MAPIAllocateBuffer, copy.put_typed()))) return;
    bool replaced = false;
    for (auto& value : values_) {
      if (PROP_ID(value->ulPropTag) == PROP_ID(values[i].ulPropTag)) {
        value = std::move(copy);
        replaced = true;
        break;
      }
    }
    if (!replaced) values_.push_back(std::move(copy));
  }
}

SupportDouble::SupportDouble() : service_(new SectionDouble()), provider_(new SectionDouble()) {
  // A fixed value that OpenProfileSection matches byte by byte.
  for (int i = 0; i < 16; ++i) serviceUID.ab[i] = static_cast<BYTE>(0xA0 + i);
  SPropValue uid{};
  uid.ulPropTag = PR_SERVICE_UID;
  uid.Value.bin.cb = sizeof serviceUID;
  uid.Value.bin.lpb = serviceUID.ab;
  // SetProps stores a deep copy, so later changes to serviceUID alter what OpenProfileSection
  // matches but not the stored PR_SERVICE_UID. Going through SetProps also leaves the provider
  // section's setPropsCalls at 1 and its SetPropsCounts at {1} before any test code runs.
  provider_->SetProps(1, &uid, nullptr);
}

SupportDouble::~SupportDouble() = default;

HRESULT STDMETHODCALLTYPE SupportDouble::QueryInterface(REFIID iid, LPVOID* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IMAPISupport) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  AddRef();
  *out = this;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE SupportDouble::GetMemAllocRoutines(LPALLOCATEBUFFER* allocateBuffer,
                                                             LPALLOCATEMORE* allocateMore, LPFREEBUFFER* freeBuffer) {
  if (FAILED(failGetMemAllocRoutines)) return failGetMemAllocRoutines;
  *allocateBuffer = MAPIAllocateBuffer;
  *allocateMore = MAPIAllocateMore;
  *freeBuffer = MAPIFreeBuffer;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE SupportDouble::ModifyStatusRow(ULONG count, LPSPropValue values, ULONG) {
  std::lock_guard lock(mutex_);
  // On failure statusRowCount becomes 0, so it never describes a row that was not copied.
  const SCODE sc = ScDupPropset(static_cast<int>(count), values, MAPIAllocateBuffer, statusRow.put_typed());
  statusRowCount = SUCCEEDED(sc) ? count : 0;
  return sc;
}

HRESULT STDMETHODCALLTYPE SupportDouble::OpenProfileSection(LPMAPIUID uid, ULONG, LPPROFSECT* section) {
  ++openProfileSectionCalls;
  if (!section) return MAPI_E_INVALID_PARAMETER;
  *section = nullptr;
  if (FAILED(failOpenProfileSection)) return failOpenProfileSection;
  SectionDouble* found = nullptr;
  // No UID opens the provider's section, serviceUID opens the service's, and any other UID is
  // MAPI_E_NOT_FOUND; each success adds a reference the caller must release.
  if (!uid) {
    found = provider_.get();
  } else if (std::memcmp(uid, &serviceUID, sizeof serviceUID) == 0) {
    found = service_.get();
  } else {
    return MAPI_E_NOT_FOUND;
  }
  found->AddRef();
  *section = found;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE SupportDouble::SetProviderUID(LPMAPIUID uid, ULONG) {
  ++setProviderUIDCalls;
  if (FAILED(failSetProviderUID)) return failSetProviderUID;
  std::lock_guard lock(mutex_);
  // A null UID is accepted and leaves registeredUID unchanged.
  if (uid) registeredUID = *uid;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ProviderAdminDouble::OpenProfileSection(LPMAPIUID uid, LPCIID, ULONG flags,
                                                                  LPPROFSECT* section) {
  ++openProfileSectionCalls;
  // Recorded before any check, so even a rejected call's flags are seen.
  lastFlags = flags;
  if (!section) return MAPI_E_INVALID_PARAMETER;
  *section = nullptr;
  if (FAILED(failOpenProfileSection)) return failOpenProfileSection;
  // Only a null UID opens a section here, and it is always the service section of the shared
  // SupportDouble.
  if (uid) return MAPI_E_NOT_FOUND;
  support_.Service().AddRef();
  *section = &support_.Service();
  return S_OK;
}

// What a provider has no business calling in these tests.
#define PX_UNSUPPORTED(signature) \
  HRESULT STDMETHODCALLTYPE SupportDouble::signature { return MAPI_E_NO_SUPPORT; }
// Each line expands to a method definition that ignores its arguments and returns
// MAPI_E_NO_SUPPORT.
PX_UNSUPPORTED(Subscribe(LPNOTIFKEY, ULONG, ULONG, LPMAPIADVISESINK, ULONG_PTR*))
PX_UNSUPPORTED(Unsubscribe(ULONG_PTR))
PX_UNSUPPORTED(Notify(LPNOTIFKEY, ULONG, LPNOTIFICATION, ULONG*))
PX_UNSUPPORTED(RegisterPreprocessor(LPMAPIUID, LPSTR, LPSTR, LPSTR, LPSTR, ULONG))
PX_UNSUPPORTED(NewUID(LPMAPIUID))
PX_UNSUPPORTED(MakeInvalid(ULONG, LPVOID, ULONG, ULONG))
PX_UNSUPPORTED(SpoolerYield(ULONG))
PX_UNSUPPORTED(SpoolerNotify(ULONG, LPVOID))
PX_UNSUPPORTED(CreateOneOff(LPSTR, LPSTR, LPSTR, ULONG, ULONG*, LPENTRYID*))
PX_UNSUPPORTED(CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*))
PX_UNSUPPORTED(OpenTemplateID(ULONG, LPENTRYID, ULONG, LPMAPIPROP, LPCIID, LPMAPIPROP*, LPMAPIPROP))
PX_UNSUPPORTED(OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*))
PX_UNSUPPORTED(GetOneOffTable(ULONG, LPMAPITABLE*))
PX_UNSUPPORTED(Address(ULONG_PTR*, LPADRPARM, LPADRLIST*))
PX_UNSUPPORTED(Details(ULONG_PTR*, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID, LPSTR, ULONG))
PX_UNSUPPORTED(NewEntry(ULONG_PTR, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG*, LPENTRYID*))
PX_UNSUPPORTED(DoConfigPropsheet(ULONG_PTR, ULONG, LPSTR, LPMAPITABLE, LPMAPIPROP, ULONG))
PX_UNSUPPORTED(CopyMessages(LPCIID, LPVOID, LPENTRYLIST, LPCIID, LPVOID, ULONG_PTR, LPMAPIPROGRESS, ULONG))
PX_UNSUPPORTED(CopyFolder(LPCIID, LPVOID, ULONG, LPENTRYID, LPCIID, LPVOID, LPSTR, ULONG_PTR, LPMAPIPROGRESS, ULONG))
PX_UNSUPPORTED(DoCopyTo(LPCIID, LPVOID, ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID,
                        ULONG, LPSPropProblemArray*))
PX_UNSUPPORTED(DoCopyProps(LPCIID, LPVOID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                           LPSPropProblemArray*))
PX_UNSUPPORTED(DoProgressDialog(ULONG_PTR, ULONG, LPMAPIPROGRESS*))
PX_UNSUPPORTED(ReadReceipt(ULONG, LPMESSAGE, LPMESSAGE*))
PX_UNSUPPORTED(PrepareSubmit(LPMESSAGE, ULONG*))
PX_UNSUPPORTED(ExpandRecips(LPMESSAGE, ULONG*))
PX_UNSUPPORTED(UpdatePAB(ULONG, LPMESSAGE))
PX_UNSUPPORTED(DoSentMail(ULONG, LPMESSAGE))
PX_UNSUPPORTED(OpenAddressBook(LPCIID, ULONG, LPADRBOOK*))
PX_UNSUPPORTED(Preprocess(ULONG, ULONG, LPENTRYID))
PX_UNSUPPORTED(CompleteMsg(ULONG, ULONG, LPENTRYID))
PX_UNSUPPORTED(StoreLogoffTransports(ULONG*))
PX_UNSUPPORTED(StatusRecips(LPMESSAGE, LPADRLIST))
PX_UNSUPPORTED(WrapStoreEntryID(ULONG, LPENTRYID, ULONG*, LPENTRYID*))
PX_UNSUPPORTED(ModifyProfile(ULONG))
PX_UNSUPPORTED(IStorageFromStream(LPUNKNOWN, LPCIID, ULONG, LPSTORAGE*))
PX_UNSUPPORTED(GetSvcConfigSupportObj(ULONG, LPMAPISUP*))
#undef PX_UNSUPPORTED
