/*
 * Shared helpers for the library's MAPI objects: failures are thrown by Fail and Check, and
 * per-thread error text feeds GetLastError through AnswerLastError. AnswerProps and AnswerPropList
 * answer GetProps and GetPropList from a PropMap, each in a single MAPI buffer the caller frees
 * once. The rest creates and prints MAPIUIDs, builds dynamic tables and their rows, and wraps
 * scalars, texts and binaries as SPropValue. liveObjects is only read here, by
 * MAPIOutstandingObjects.
 */
#include "mapiobject.h"
#include "propvalue.h"

#include <cstring>
#include <fstream>
#include <random>

namespace pxmapi {

std::atomic<long> liveObjects{0};

namespace {
// thread_local: text set on one thread is never seen by another, and the reference LastErrorText
// returns stays good only until that thread sets new text.
thread_local std::string lastError;
}

// Never returns: every call throws Failure carrying the code and message.
void Fail(HRESULT hr, std::string message) { throw Failure{hr, std::move(message)}; }

// Only FAILED codes throw, so warnings such as MAPI_W_ERRORS_RETURNED pass through as successes.
void Check(HRESULT hr, const char* message) {
  if (FAILED(hr)) Fail(hr, message);
}

void SetLastErrorText(std::string text) { lastError = std::move(text); }
const std::string& LastErrorText() { return lastError; }

// Out of memory is thrown as std::bad_alloc rather than Failure; any other failed code goes
// through Fail.
OwnedProp CopyProp(const SPropValue& value) {
  OwnedProp copy;
  const SCODE sc = DupValues(1, &value, MAPIAllocateBuffer, copy.put_typed());
  if (sc == MAPI_E_NOT_ENOUGH_MEMORY) throw std::bad_alloc();
  if (FAILED(sc)) Fail(sc, "a property value that cannot be copied");
  return copy;
}

// With null `tags`, every property of the map is answered in map order; otherwise answers follow
// the requested tags. A requested tag whose ID is absent, or whose type differs from the stored
// one (PT_UNSPECIFIED matches any), comes back as PT_ERROR with MAPI_E_NOT_FOUND and makes the
// result MAPI_W_ERRORS_RETURNED. For example, asking a PT_LONG tag whose ID is stored as
// PT_STRING8 yields that error entry.
HRESULT AnswerProps(const PropMap& props, LPSPropTagArray tags, ULONG* lpcValues, LPSPropValue* lppPropArray) {
  if (!lpcValues || !lppPropArray) return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> wanted;
  if (tags) {
    wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  } else {
    for (const auto& [id, value] : props) wanted.push_back(value->ulPropTag);
  }
  MapiBuffer<SPropValue> answer;
  // At least one slot is allocated, so an empty request still yields a buffer, with a count of 0.
  Check(MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size())), answer.put()),
        "out of memory");
  HRESULT hr = S_OK;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    SPropValue& out = answer.get()[i];
    // Each slot starts zeroed, so error entries carry no stray bytes beside their tag and code.
    std::memset(&out, 0, sizeof out);
    const auto found = props.find(PROP_ID(wanted[i]));
    const bool typeFits = found != props.end() && (PROP_TYPE(wanted[i]) == PT_UNSPECIFIED ||
                                                   PROP_TYPE(wanted[i]) == PROP_TYPE(found->second->ulPropTag));
    if (!typeFits) {
      out.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(wanted[i]));
      out.Value.err = MAPI_E_NOT_FOUND;
      hr = MAPI_W_ERRORS_RETURNED;
      continue;
    }
    // Strings and binaries are allocated with MAPIAllocateMore linked to the answer, so one
    // MAPIFreeBuffer on the array frees them too.
    Check(PropCopyMore(&out, found->second.get(), MAPIAllocateMore, answer.get()), "out of memory");
  }
  *lpcValues = static_cast<ULONG>(wanted.size());
  *lppPropArray = answer.release();
  return hr;
}

// The list is sized for the whole map and filled in map order; an empty map gives cValues 0.
HRESULT AnswerPropList(const PropMap& props, LPSPropTagArray* lppPropTagArray) {
  if (!lppPropTagArray) return MAPI_E_INVALID_PARAMETER;
  MapiBuffer<SPropTagArray> list;
  Check(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(props.size())), list.put()), "out of memory");
  list->cValues = 0;
  for (const auto& [id, value] : props) list->aulPropTag[list->cValues++] = value->ulPropTag;
  *lppPropTagArray = list.release();
  return S_OK;
}

// The HRESULT is ignored: the answer is always the thread's latest text. MAPI_UNICODE is refused,
// and with no text the result is S_OK and a null error.
HRESULT AnswerLastError(HRESULT, ULONG ulFlags, LPMAPIERROR* lppMAPIError) {
  if (!lppMAPIError) return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  *lppMAPIError = nullptr;
  const std::string& text = LastErrorText();
  if (text.empty()) return S_OK;
  return Run([&] {
    MapiBuffer<MAPIERROR> error;
    Check(MAPIAllocateBuffer(sizeof(MAPIERROR), error.put()), "out of memory");
    std::memset(error.get(), 0, sizeof(MAPIERROR));
    LPVOID text_copy = nullptr;
    // The text copy is linked to the MAPIERROR block, so freeing that block frees both; the
    // component name is a static literal, not allocated.
    Check(MAPIAllocateMore(static_cast<ULONG>(text.size() + 1), error.get(), &text_copy), "out of memory");
    std::memcpy(text_copy, text.c_str(), text.size() + 1);
    error->lpszError = static_cast<LPSTR>(text_copy);
    error->lpszComponent = const_cast<LPSTR>("pxmapi");
    *lppMAPIError = error.release();
  });
}

// Byte-by-byte ordering by memcmp, giving MAPIUID keys a strict weak order.
bool UidLess::operator()(const MAPIUID& a, const MAPIUID& b) const { return std::memcmp(a.ab, b.ab, sizeof a.ab) < 0; }
bool operator==(const MAPIUID& a, const MAPIUID& b) { return std::memcmp(a.ab, b.ab, sizeof a.ab) == 0; }

MAPIUID NewMapiUid() {
  static thread_local std::random_device device;
  MAPIUID uid;
  // Each draw fills 4 bytes, so a 16-byte UID takes four draws.
  for (std::size_t i = 0; i < sizeof uid.ab; i += 4) {
    const unsigned value = device();
    std::memcpy(uid.ab + i, &value, 4);
  }
  return uid;
}

// Two lower-case digits per byte, high nibble first: byte 0xA5 gives "a5", so a 16-byte UID gives
// 32 characters.
std::string UidText(const MAPIUID& uid) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (BYTE b : uid.ab) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

ComPtr<ITableData> NewTableData(ULONG indexTag, std::initializer_list<ULONG> columns) {
  // The column tag array is built in a local byte vector sized by CbNewSPropTagArray.
  std::vector<BYTE> buffer(CbNewSPropTagArray(columns.size()));
  auto* tags = reinterpret_cast<LPSPropTagArray>(buffer.data());
  tags->cValues = 0;
  for (ULONG tag : columns) tags->aulPropTag[tags->cValues++] = tag;
  ComPtr<ITableData> data;
  Check(CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, TBLTYPE_DYNAMIC,
                    indexTag, tags, data.put()),
        "cannot create a table");
  return data;
}

// The row points into `values`, which lives for the call; HrModifyRow adds the row or replaces the
// one with the same index column value.
void PutRow(ITableData* table, std::vector<SPropValue> values) {
  SRow row{0, static_cast<ULONG>(values.size()), values.data()};
  Check(table->HrModifyRow(&row), "cannot write a table row");
}

HRESULT AnswerView(ITableData* table, LPMAPITABLE* lppTable) {
  if (!lppTable) return MAPI_E_INVALID_PARAMETER;
  // The view has no sort order and no callback.
  return table->HrGetView(nullptr, nullptr, 0, lppTable);
}

SPropValue LongProp(ULONG tag, LONG value) {
  SPropValue prop{};
  prop.ulPropTag = tag;
  prop.Value.l = value;
  return prop;
}
SPropValue StringProp(ULONG tag, const char* value) {
  SPropValue prop{};
  prop.ulPropTag = tag;
  // Only the pointer is stored, so the caller's text must outlive the value; BinaryProp keeps its
  // bytes the same way.
  prop.Value.lpszA = const_cast<LPSTR>(value);
  return prop;
}
SPropValue BinaryProp(ULONG tag, ULONG cb, const void* bytes) {
  SPropValue prop{};
  prop.ulPropTag = tag;
  prop.Value.bin.cb = cb;
  prop.Value.bin.lpb = static_cast<LPBYTE>(const_cast<void*>(bytes));
  return prop;
}
SPropValue BoolProp(ULONG tag, bool value) {
  SPropValue prop{};
  prop.ulPropTag = tag;
  prop.Value.b = value ? 1 : 0;
  return prop;
}

}  // namespace pxmapi

// The calling thread's text; the pointer stays good until that thread sets new text.
LPCSTR STDAPICALLTYPE PxMAPILastError() { return pxmapi::LastErrorText().c_str(); }

std::size_t MAPIOutstandingObjects() { return static_cast<std::size_t>(pxmapi::liveObjects.load()); }
