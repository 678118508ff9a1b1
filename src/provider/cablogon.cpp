/*
 * Implements the logon object MAPI holds for each logon. Opening and comparing entry IDs go to the
 * shared backend. The one-off table is an empty table with fixed columns, and PostStatusRow
 * publishes the provider's state from the backend's name, directory failure and snapshot source.
 * PrepareRecips completes each recipient that carries one of the backend's own entry IDs: it opens
 * that user, asks it for the requested tags and builds a new value array with those values first
 * and every entry value not yet taken after them, swapping the array in only at the end.
 * TakeEntryProp and CopyPropValue do the moving, copying bytes into memory linked to the new array
 * so that freeing the old array leaves nothing pointing into it.
 */
#include "provider/cablogon.h"

#include <atomic>
#include <cstring>
#include <string>

#include "base/guard.h"
#include "identifiers/cbinary.h"
#include "identifiers/rabguid.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "trace/trace.h"

// The count of seven matches the seven tags listed; GetOneOffTable builds its empty table on these
// columns, indexed by PR_INSTANCE_KEY.
const _SPropTagArray_OneOffColumns OneOffColumns = {
    7, {PR_ADDRTYPE, PR_DEPTH, PR_DISPLAY_NAME, PR_DISPLAY_TYPE, PR_ENTRYID, PR_INSTANCE_KEY, PR_SELECTABLE}};

namespace {
// Written over the tag of an entry's own value once it has moved into the new array; no real
// property carries it.
constexpr ULONG kTakenMarker = 0x8004010A;

// Fills PR_PROVIDER_DISPLAY in the status row, and PR_DISPLAY_NAME too when the backend has no
// name of its own.
constexpr const char* kProviderDisplay = "Pernix LDAP Address Book";

// Lets string literals and std::string buffers fill the non-const lpszA field of SPropValue.
LPSTR Text(const char* text) { return const_cast<LPSTR>(text); }

// Keeps the property ID and swaps the type: for a tag of any type with ID X, the value becomes
// PT_ERROR with ID X and `error` as its code.
void SetError(SPropValue& value, ULONG tag, SCODE error) {
  value.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
  value.dwAlignPad = 0;
  value.Value.err = error;
}

// Whether the value points to bytes of its own (a text, GUID or binary that is not empty), which
// its copy must take along; any other value is copied as it is.
bool HasBytes(const SPropValue& value) {
  // A PT_BINARY with a zero cb counts as having no bytes even when lpb is set, so it is copied by
  // value and CopyPropValue then clears its pointer.
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_STRING8: return value.Value.lpszA != nullptr;
    case PT_UNICODE: return value.Value.lpszW != nullptr;
    case PT_CLSID: return value.Value.lpguid != nullptr;
    case PT_BINARY: return value.Value.bin.cb && value.Value.bin.lpb != nullptr;
    default: return false;
  }
}
}  // namespace

CABLogon::CABLogon(IMAPISupport* support, ABLDAPBackeEnd* backend) {
  TraceObject("CABLogon::CABLogon", this);
  Support = ComPtr<IMAPISupport>::AddRefed(support);
  // With a null backend, OpenEntry and CompareEntryIDs return MAPI_E_NO_SUPPORT and PrepareRecips
  // leaves every entry alone.
  Backend = ComPtr<ABLDAPBackeEnd>::AddRefed(backend);
  // The first logon creates the tables; later ones write every user's row again.
  if (Backend) Backend->InitTables();
}

CABLogon::~CABLogon() {
  TraceObject("CABLogon::~CABLogon", this);
  // If this logon held the backend's last reference, the backend is destroyed here.
  Support.reset();
  Backend.reset();
}

HRESULT STDMETHODCALLTYPE CABLogon::QueryInterface(REFIID iid, LPVOID* out) {
  TraceObject("CABLogon::QueryInterface", this);
  // *out is cleared before the interface check, so a refused interface leaves null behind.
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IABLogon) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  *out = static_cast<IABLogon*>(this);
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE CABLogon::AddRef() {
  TraceObject("CABLogon::AddRef - ref %d", this, TracedCount(*this, 1));
  return CUnknown::AddRef();
}

ULONG STDMETHODCALLTYPE CABLogon::Release() {
  TraceObject("CABLogon::Release - ref %d", this, TracedCount(*this, -1));
  return CUnknown::Release();
}

HRESULT STDMETHODCALLTYPE CABLogon::GetLastError(HRESULT, ULONG, LPMAPIERROR*) {
  TraceObject("CABLogon::GetLastError", this);
  // No extended error information is kept, so there is none to give.
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CABLogon::Logoff(ULONG) {
  TraceObject("CABLogon::Logoff", this);
  // Nothing is released here; the references go when the object's last reference is released.
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CABLogon::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                              ULONG* lpulObjType, LPUNKNOWN* lppUnk) {
  TraceObject("CABLogon::OpenEntry", this);
  if (!Backend) return MAPI_E_NO_SUPPORT;
  return Backend->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

HRESULT STDMETHODCALLTYPE CABLogon::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                    LPENTRYID lpEntryID2, ULONG ulFlags, ULONG* lpulResult) {
  // Unlike OpenEntry, the call runs inside Guarded, so a failure raised in the backend comes back
  // as hr; with no backend, hr stays MAPI_E_NO_SUPPORT.
  HRESULT hr = MAPI_E_NO_SUPPORT;
  return Guarded(hr, [&] {
    if (!Backend) return;
    hr = Backend->CompareEntryIDs(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult);
  });
}

HRESULT STDMETHODCALLTYPE CABLogon::Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG_PTR*) {
  TraceObject("CABLogon::Advise", this);
  // Change notifications are not offered.
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CABLogon::Unadvise(ULONG_PTR) {
  TraceObject("CABLogon::Unadvise", this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CABLogon::OpenStatusEntry(LPCIID, ULONG, ULONG*, LPMAPISTATUS*) {
  TraceObject("CABLogon::OpenStatusEntry", this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CABLogon::OpenTemplateID(ULONG, LPENTRYID, ULONG, LPMAPIPROP, LPCIID, LPMAPIPROP*,
                                                   LPMAPIPROP) {
  TraceObject("CABLogon::OpenTemplateID", this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CABLogon::GetOneOffTable(ULONG, LPMAPITABLE* lppTable) {
  TraceObject("CABLogon::GetOneOffTable", this);
  ObjectLock lock(*this);
  HRESULT hr = MAPI_E_NO_SUPPORT;
  return Guarded(hr, [&] {
    ComPtr<ITableData> table;
    hr = CreateTable(&IID_IMAPITableData, pfnAllocateBuffer, pfnAllocateMore, pfnFreeBuffer, nullptr, TBLTYPE_DYNAMIC,
                     PR_INSTANCE_KEY,
                     const_cast<LPSPropTagArray>(reinterpret_cast<const SPropTagArray*>(&OneOffColumns)), table.put());
    // Raising leaves hr at CreateTable's failure code, which Guarded returns.
    if (FAILED(hr)) RaiseFailure("Unable to create the table");
    // No rows: the provider offers no one-off templates.
    hr = table->HrGetView(nullptr, nullptr, 0, lppTable);
  });
}

void CABLogon::PostStatusRow(IMAPISupport* support) {
  try {
    // The backend's own name is shown when it has one, the fixed name otherwise;
    // PR_PROVIDER_DISPLAY below always gets the fixed name.
    const char* displayName =
        Backend && !Backend->BackendName.empty() ? Backend->BackendName.c_str() : kProviderDisplay;
    // Zeroed so each value's padding is 0; the nine values match the count passed to
    // ModifyStatusRow.
    SPropValue row[9] = {};
    row[0].ulPropTag = PR_PROVIDER_DISPLAY;
    row[0].Value.lpszA = Text(kProviderDisplay);
    // A directory that could not be read leaves the address book empty: the row says so and why,
    // so that a client can tell an empty book from an empty directory.
    const bool failed = Backend && !Backend->DirectoryFailure.empty();
    row[1].ulPropTag = PR_STATUS_CODE;
    row[1].Value.l = failed ? STATUS_FAILURE : STATUS_AVAILABLE;
    row[2].ulPropTag = PR_STATUS_STRING;
    // A snapshot taken says how: read whole, followed by the directory's changes, or from the
    // cache file.
    const std::string available =
        Backend && !Backend->SnapshotSource.empty() ? "Available (" + Backend->SnapshotSource + ")" : "Available";
    // `failed` can only be true with a backend, so DirectoryFailure is read only when Backend
    // exists; `available` lives to the end of the try block, so its buffer stays valid through
    // ModifyStatusRow.
    row[2].Value.lpszA = Text(failed ? Backend->DirectoryFailure.c_str() : available.c_str());
    row[3].ulPropTag = PR_DISPLAY_NAME;
    row[3].Value.lpszA = Text(displayName);
    row[4].ulPropTag = PR_RESOURCE_FLAGS;
    row[4].Value.l = STATUS_NO_PRIMARY_IDENTITY;
    row[5].ulPropTag = PR_RESOURCE_METHODS;
    row[5].Value.l = 0;
    row[6].ulPropTag = PR_RESOURCE_TYPE;
    row[6].Value.l = MAPI_AB_PROVIDER;
    row[7].ulPropTag = PR_OBJECT_TYPE;
    row[7].Value.l = MAPI_STATUS;
    row[8].ulPropTag = PR_PROVIDER_DLL_NAME;
    row[8].Value.lpszA = Text("pxbl.dll");
    // A null support object skips posting.
    if (support) support->ModifyStatusRow(9, row, 0);
  } catch (...) {
  }
}

HRESULT STDMETHODCALLTYPE CABLogon::PrepareRecips(ULONG, LPSPropTagArray lpPropTagArray, LPADRLIST lpRecipList) {
  TraceObject("CABLogon::PrepareRecips", this);
  // A missing tag array or recipient list is not an error: nothing is done and S_OK is returned.
  if (!lpPropTagArray || !lpRecipList) return S_OK;
  // Entries are completed one by one; one that fails stays as it was and does not stop the rest.
  for (ULONG i = 0; i < lpRecipList->cEntries; ++i) PrepareEntry(lpPropTagArray, lpRecipList->aEntries[i]);
  return S_OK;
}

void CABLogon::PrepareEntry(LPSPropTagArray tags, ADRENTRY& entry) {
  HRESULT hr = S_OK;
  // hr only collects Guarded's result and is then dropped, so a failure ends this entry quietly.
  Guarded(hr, [&] {
    const LPSPropValue entryID = PpropFindProp(entry.rgPropVals, entry.cValues, PR_ENTRYID);
    if (!entryID) return;
    // The entry's ID is copied into a CBinary; a copy whose size differs from the value's is not
    // used.
    const CBinary identifier(entryID->Value.bin.cb, entryID->Value.bin.lpb);
    if (identifier.cb != entryID->Value.bin.cb) return;
    auto* id = reinterpret_cast<LPENTRYID>(identifier.lpb);
    // Recipients from other providers pass unchanged; only IDs the backend recognises are opened.
    if (!Backend || !Backend->IsOwnEntryID(identifier.cb, id)) return;

    ULONG objectType = 0;
    ComPtr<IUnknown> opened;
    // Opening goes through this object's OpenEntry, so the backend decides what object comes back;
    // a failed or null open leaves the entry as it was.
    if (FAILED(OpenEntry(identifier.cb, id, &IID_IMailUser, 0, &objectType, opened.put())) || !opened) return;
    auto* user = static_cast<IMailUser*>(opened.get());

    ULONG count = 0;
    MapiBuffer<SPropValue> values(pfnFreeBuffer);
    // values[j] is read for every j below tags->cValues, so fewer values than tags leaves the
    // entry as it was.
    if (FAILED(user->GetProps(tags, 0, &count, values.put_typed())) || !values || count < tags->cValues) return;

    MapiBuffer<SPropValue> newArray(pfnFreeBuffer);
    // Room for every requested tag plus every entry value: the first tags->cValues slots mirror
    // the tags, and the rest can hold each untaken entry value once.
    if (FAILED(pfnAllocateBuffer((tags->cValues + entry.cValues) * sizeof(SPropValue), newArray.put()))) return;
    SPropValue* fresh = newArray.get();
    // Any slot past the last one filled holds a zero tag and value.
    std::memset(fresh, 0, (tags->cValues + entry.cValues) * sizeof(SPropValue));

    for (ULONG j = 0; j < tags->cValues; ++j) {
      const ULONG tag = tags->aulPropTag[j];
      // A value whose ID matches the tag's came back from the user for this slot; otherwise the
      // slot takes the entry's own value of that tag, or PT_ERROR with MAPI_E_NOT_FOUND.
      if (PROP_ID(values.get()[j].ulPropTag) == PROP_ID(tag)) {
        // Copies hang off `fresh`, so they are freed with it.
        const HRESULT copied = CopyPropValue(fresh[j], values.get()[j], fresh);
        if (FAILED(copied)) SetError(fresh[j], tag, copied);
        // The user's value replaces the entry's own value of the same tag.
        if (LPSPropValue own = PpropFindProp(entry.rgPropVals, entry.cValues, tag)) own->ulPropTag = kTakenMarker;
      } else {
        TakeEntryProp(tag, entry, fresh, fresh[j]);
      }
    }
    // Untaken entry values follow the requested ones, in their own order. Example: 3 tags and 5
    // entry values, 2 of them taken above, gives k = 3 + 3 = 6.
    ULONG k = tags->cValues;
    for (ULONG i = 0; i < entry.cValues; ++i) {
      const ULONG tag = entry.rgPropVals[i].ulPropTag;
      if (tag == kTakenMarker) continue;
      TakeEntryProp(tag, entry, fresh, fresh[k]);
      ++k;
    }
    // The old array is freed only now, after every value kept has been copied out of it.
    pfnFreeBuffer(entry.rgPropVals);
    // Releasing hands the array to the entry, so MapiBuffer no longer frees it.
    entry.rgPropVals = newArray.release();
    entry.cValues = k;
  });
}

void CABLogon::TakeEntryProp(ULONG tag, ADRENTRY& entry, LPVOID newArray, SPropValue& destination) {
  // PpropFindProp matches the whole tag, type included, and returns the first match; a value
  // already marked taken no longer matches, so values sharing a tag are taken in turn.
  const LPSPropValue found = PpropFindProp(entry.rgPropVals, entry.cValues, tag);
  if (!found) {
    // The natural error for a property the entry does not have.
    SetError(destination, tag, MAPI_E_NOT_FOUND);
    return;
  }
  const HRESULT copied = CopyPropValue(destination, *found, newArray);
  if (SUCCEEDED(copied)) {
    // The mark keeps the second loop of PrepareEntry from copying this value again.
    found->ulPropTag = kTakenMarker;
  } else {
    SetError(destination, tag, copied);
  }
}

HRESULT CABLogon::CopyPropValue(SPropValue& destination, const SPropValue& source, LPVOID newArray) {
  // Starts from a zeroed value, so an unsupported or failed copy leaves only the tag.
  destination = SPropValue{};
  destination.ulPropTag = source.ulPropTag;
  if (PROP_TYPE(source.ulPropTag) & MV_FLAG) return MAPI_E_NO_SUPPORT;
  if (!HasBytes(source)) {
    // Numbers, booleans and null pointers carry no separate bytes and are copied as they are.
    destination.Value = source.Value;
    // An empty binary keeps its count, never a pointer into the old array.
    if (PROP_TYPE(source.ulPropTag) == PT_BINARY) destination.Value.bin.lpb = nullptr;
    return S_OK;
  }
  // PropCopyMore allocates the bytes with pfnAllocateMore linked to `newArray`, so a single
  // pfnFreeBuffer on the array frees them too.
  const SCODE sc = PropCopyMore(&destination, const_cast<LPSPropValue>(&source), pfnAllocateMore, newArray);
  // A failed copy must not point into the entry's old array, which is freed.
  if (FAILED(sc)) destination.Value = {};
  return sc;
}
