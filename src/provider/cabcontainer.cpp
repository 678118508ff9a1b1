/*
 * Serves an address book container to MAPI over an LDAP backend object and two table data objects.
 * The container holds the backend and the hierarchy and contents data for its lifetime and answers
 * property requests from its own name, flags and entry identifier. Tables are handed out as views
 * of the shared table data, while OpenEntry and name resolution are passed on to the backend.
 * Every write answers kReadOnlyWrite, and copying, named properties and search criteria answer
 * MAPI_E_NO_SUPPORT.
 */
#include "provider/cabcontainer.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "backend/ldapbe.h"
#include "base/guard.h"
#include "identifiers/rabguid.h"
#include "mapicode.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "provider/ctable.h"
#include "trace/trace.h"

// The tags GetPropList hands out and GetProps uses when asked for none; their number must equal
// CONTAINER_PROP_COUNT.
const _SPropTagArray_ContainerPropList ContainerPropList = {
    CONTAINER_PROP_COUNT,
    {PR_CONTAINER_FLAGS, PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_RECORD_KEY, PR_DISPLAY_TYPE}};

namespace {
// The cast relies on the struct being laid out as an SPropTagArray: the count followed by the
// tags.
const SPropTagArray* DefaultTags() { return reinterpret_cast<const SPropTagArray*>(&ContainerPropList); }

}  // namespace

IABContainer* CABContainer::Make(ABLDAPBackeEnd* backend, ITableData* hierarchyData, ITableData* contentsData,
                                 const std::string& name, ULONG containerFlags, const CBinary* entryID) {
  return new CABContainer(backend, hierarchyData, contentsData, name, containerFlags, entryID);
}

CABContainer::CABContainer(ABLDAPBackeEnd* backend, ITableData* hierarchyData, ITableData* contentsData,
                           const std::string& name, ULONG containerFlags, const CBinary* entryID) {
  TraceObject("CABContainer::CABContainer", this);
  HierarchyData = ComPtr<ITableData>::AddRefed(hierarchyData);
  ContentsData = ComPtr<ITableData>::AddRefed(contentsData);
  Backend = ComPtr<ABLDAPBackeEnd>::AddRefed(backend);
  ContainerFlags = containerFlags;
  // The identifier is kept by pointer, not copied, so the CBinary must outlive the container.
  EntryID = entryID;
  try {
    Name = name;
  } catch (...) {
    // Without memory for it the container goes by the empty name.
  }
}

CABContainer::~CABContainer() {
  TraceObject("CABContainer::~CABContainer", this);
  Backend.reset();
  HierarchyData.reset();
  ContentsData.reset();
}

// A null out pointer is refused; on any other failure *out is left null.
HRESULT STDMETHODCALLTYPE CABContainer::QueryInterface(REFIID iid, LPVOID* out) {
  TraceObject("CABContainer::QueryInterface", this);
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // IABContainer inherits from IMAPIContainer, IMAPIProp and IUnknown, so the same pointer answers
  // all four.
  if (iid != IID_IUnknown && iid != IID_IMAPIProp && iid != IID_IMAPIContainer && iid != IID_IABContainer)
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  *out = static_cast<IABContainer*>(this);
  // The reference added here belongs to the caller.
  AddRef();
  return S_OK;
}

// The logon object's texts: the container shares them.
ULONG STDMETHODCALLTYPE CABContainer::AddRef() {
  TraceObject("CABLogon::AddRef - ref %d", this, TracedCount(*this, 1));
  return CUnknown::AddRef();
}

ULONG STDMETHODCALLTYPE CABContainer::Release() {
  TraceObject("CABLogon::Release - ref %d", this, TracedCount(*this, -1));
  return CUnknown::Release();
}

// No error text is kept, so there is none to give.
HRESULT STDMETHODCALLTYPE CABContainer::GetLastError(HRESULT, ULONG, LPMAPIERROR*) {
  TraceObject("ABContainer::GetLastError", this);
  return MAPI_E_NO_SUPPORT;
}

// Nothing is ever written, so there are no changes to save.
HRESULT STDMETHODCALLTYPE CABContainer::SaveChanges(ULONG) {
  TraceObject("CABContainer::SaveChanges", this);
  return kReadOnlyWrite;
}

HRESULT STDMETHODCALLTYPE CABContainer::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                                                 LPSPropValue* lppPropArray) {
  TraceObject("CABContainer::GetProps", this);
  // A null tag array stands for the default six tags.
  const SPropTagArray* tags = lpPropTagArray ? lpPropTagArray : DefaultTags();
  // An empty tag array or missing out parameter is refused; both outputs are zeroed before any
  // work, so a failure leaves them null.
  if (tags->cValues == 0 || !lpcValues || !lppPropArray) return MAPI_E_INVALID_PARAMETER;
  *lpcValues = 0;
  *lppPropArray = nullptr;
  HRESULT hr = MAPI_E_NO_SUPPORT;
  return Guarded(hr, [&] {
    // Only 8-bit strings are produced.
    if (ulFlags & MAPI_UNICODE) {
      hr = MAPI_E_BAD_CHARWIDTH;
      RaiseFailure("Do not support UNICODE");
    }
    const ULONG count = tags->cValues;
    // Owned until handed out, so that a failure frees the strings and binaries with it.
    MapiBuffer<SPropValue> values = NewPropValueArray(count, hr);

    bool errors = false;
    // PR_RECORD_KEY and PR_ENTRYID both get a copy of the container's entry identifier, allocated
    // linked to the value array. With no identifier only the tag is set and the value stays as
    // NewPropValueArray made it.
    const auto binary = [&](SPropValue& v, ULONG tag) {
      v.ulPropTag = tag;
      if (!EntryID || EntryID->cb == 0 || !EntryID->lpb) return;
      v.Value.bin.lpb = static_cast<LPBYTE>(AllocateMore(EntryID->cb, values.get(), hr));
      std::memcpy(v.Value.bin.lpb, EntryID->lpb, EntryID->cb);
      v.Value.bin.cb = EntryID->cb;
    };
    for (ULONG i = 0; i < count; ++i) {
      SPropValue& v = values.get()[i];
      const ULONG id = PROP_ID(tags->aulPropTag[i]);
      // Only the property id is compared, so any type asked for a known id gets the container's
      // own type; unknown ids get a PT_ERROR value carrying MAPI_E_NOT_FOUND.
      switch (id) {
        case PROP_ID_NULL: v.ulPropTag = PR_NULL; break;
        case PROP_ID(PR_RECORD_KEY): binary(v, PR_RECORD_KEY); break;
        case PROP_ID(PR_ENTRYID): binary(v, PR_ENTRYID); break;
        case PROP_ID(PR_OBJECT_TYPE):
          v.ulPropTag = PR_OBJECT_TYPE;
          v.Value.l = MAPI_ABCONT;
          break;
        case PROP_ID(PR_DISPLAY_NAME): {
          // Size + 1 copies the terminating NUL too.
          char* copy = static_cast<char*>(AllocateMore(Name.size() + 1, values.get(), hr));
          std::memcpy(copy, Name.c_str(), Name.size() + 1);
          v.ulPropTag = PR_DISPLAY_NAME;
          v.Value.lpszA = copy;
          break;
        }
        case PROP_ID(PR_CONTAINER_FLAGS):
          v.ulPropTag = PR_CONTAINER_FLAGS;
          v.Value.l = static_cast<LONG>(ContainerFlags);
          break;
        case PROP_ID(PR_DISPLAY_TYPE):
          v.ulPropTag = PR_DISPLAY_TYPE;
          v.Value.l = 0;
          break;
        default:
          v.ulPropTag = PROP_TAG(PT_ERROR, id);
          v.Value.err = MAPI_E_NOT_FOUND;
          errors = true;
          break;
      }
    }
    *lpcValues = count;
    *lppPropArray = values.release();
    // Any unknown tag turns the result into the warning MAPI_W_ERRORS_RETURNED; the array is still
    // handed out.
    hr = errors ? MAPI_W_ERRORS_RETURNED : S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CABContainer::GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) {
  TraceObject("CABContainer::GetPropList", this);
  // The same fixed list whatever the container holds.
  return CopyPropList(*DefaultTags(), ulFlags, lppPropTagArray);
}

HRESULT STDMETHODCALLTYPE CABContainer::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG,
                                                     LPUNKNOWN* lppUnk) {
  TraceObject("CABContainer::OpenProperty", this);
  if (!lppUnk) return MAPI_E_INVALID_PARAMETER;
  *lppUnk = nullptr;
  // Only the two table properties can be opened, and only as IMAPITable; ulInterfaceOptions goes
  // on as the table flags.
  if (ulPropTag != PR_CONTAINER_HIERARCHY && ulPropTag != PR_CONTAINER_CONTENTS) return MAPI_E_NOT_FOUND;
  // MAPI's documented answer to a missing interface identifier.
  if (!lpiid) return MAPI_E_INVALID_PARAMETER;
  if (*lpiid != IID_IMAPITable) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  LPMAPITABLE table = nullptr;
  const HRESULT hr = ulPropTag == PR_CONTAINER_HIERARCHY ? GetHierarchyTable(ulInterfaceOptions, &table)
                                                         : GetContentsTable(ulInterfaceOptions, &table);
  *lppUnk = table;
  return hr;
}

HRESULT STDMETHODCALLTYPE CABContainer::SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) {
  TraceObject("CABContainer::SetProps", this);
  return kReadOnlyWrite;
}

HRESULT STDMETHODCALLTYPE CABContainer::DeleteProps(LPSPropTagArray, LPSPropProblemArray*) {
  TraceObject("CABContainer::DeleteProps", this);
  return kReadOnlyWrite;
}

HRESULT STDMETHODCALLTYPE CABContainer::CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID,
                                               LPVOID, ULONG, LPSPropProblemArray*) {
  TraceObject("CABContainer::CopyTo", this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CABContainer::CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                                                  LPSPropProblemArray*) {
  TraceObject("CABContainer::CopyProps", this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CABContainer::GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) {
  TraceObject("CABContainer::GetNamesFromIDs", this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CABContainer::GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) {
  TraceObject("CABContainer::GetIDsFromNames", this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CABContainer::GetContentsTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  TraceObject("CABContainer::GetContentsTable", this);
  if (!lppTable) return MAPI_E_INVALID_PARAMETER;
  *lppTable = nullptr;
  // Associated contents and wide strings are refused, and a container without contents data has no
  // table to give.
  if (ulFlags & MAPI_ASSOCIATED) return MAPI_E_NO_SUPPORT;
  if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (!ContentsData) return MAPI_E_NO_SUPPORT;
  HRESULT hr = MAPI_E_NO_SUPPORT;
  return Guarded(hr, [&] {
    ComPtr<IMAPITable> view;
    // Each call gets a view of its own on the shared data.
    hr = ContentsData->HrGetView(nullptr, nullptr, 0, view.put());
    if (FAILED(hr)) RaiseFailure("Unable to get a view of the table");
    // hr is set to the code that fits a failure of the next step: memory running out while making
    // the wrapper.
    hr = MAPI_E_NOT_ENOUGH_MEMORY;
    // The wrapper takes its own reference on the view; ours goes with `view`.
    *lppTable = new CTable(view.get());
    hr = S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CABContainer::GetHierarchyTable(ULONG ulFlags, LPMAPITABLE* lppTable) {
  TraceObject("CABContainer::GetHierarchyTable", this);
  if (!lppTable) return MAPI_E_INVALID_PARAMETER;
  *lppTable = nullptr;
  if (ulFlags & MAPI_ASSOCIATED) return MAPI_E_NO_SUPPORT;
  if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
  if (!HierarchyData) return MAPI_E_NO_SUPPORT;
  // The hierarchy view goes back directly, without the CTable wrapper contents views get.
  return HierarchyData->HrGetView(nullptr, nullptr, 0, lppTable);
}

HRESULT STDMETHODCALLTYPE CABContainer::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                                  ULONG ulFlags, ULONG* lpulObjType, LPUNKNOWN* lppUnk) {
  TraceObject("CABContainer::OpenEntry", this);
  if (!Backend) return MAPI_E_NO_SUPPORT;
  // Identifiers go to the backend unchecked, so it decides which ones it can open.
  return Backend->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

HRESULT STDMETHODCALLTYPE CABContainer::SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) {
  TraceObject("CABContainer::SetSearchCriteria", this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CABContainer::GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) {
  TraceObject("CABContainer::GetSearchCriteria", this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CABContainer::CreateEntry(ULONG, LPENTRYID, ULONG, LPMAPIPROP*) {
  TraceObject("CABContainer::CreateEntry", this);
  return kReadOnlyWrite;
}

HRESULT STDMETHODCALLTYPE CABContainer::CopyEntries(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
  TraceObject("CABContainer::CopyEntries", this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CABContainer::DeleteEntries(LPENTRYLIST, ULONG) {
  TraceObject("CABContainer::DeleteEntries", this);
  return kReadOnlyWrite;
}

HRESULT STDMETHODCALLTYPE CABContainer::ResolveNames(LPSPropTagArray lpPropTagArray, ULONG ulFlags, LPADRLIST lpAdrList,
                                                     LPFlagList lpFlagList) {
  TraceObject("CABContainer::ResolveNames", this);
  HRESULT hr = MAPI_E_NO_SUPPORT;
  return Guarded(hr, [&] {
    if (ulFlags & MAPI_UNICODE) {
      hr = MAPI_E_BAD_CHARWIDTH;
      RaiseFailure("Unicode not supported");
    }
    // Entry i belongs to flag i: with a list missing or the two of different lengths there is
    // no telling which entries to look at, and reading on would run past the shorter one.
    if (!lpAdrList || !lpFlagList || lpAdrList->cEntries != lpFlagList->cFlags) {
      hr = MAPI_E_INVALID_PARAMETER;
      RaiseFailure("Invalid parameter");
    }
    // Only entries still MAPI_UNRESOLVED are tried; the rest keep their flags and values.
    for (ULONG i = 0; i < lpFlagList->cFlags; ++i) {
      if (lpFlagList->ulFlag[i] != MAPI_UNRESOLVED) continue;
      ADRENTRY& entry = lpAdrList->aEntries[i];
      if (entry.cValues == 0 || !entry.rgPropVals) continue;
      // The lookup uses the typed PR_DISPLAY_NAME; entries without a non-empty one stay
      // unresolved.
      const SPropValue* typed = PpropFindProp(entry.rgPropVals, entry.cValues, PR_DISPLAY_NAME);
      if (!typed || !typed->Value.lpszA || !*typed->Value.lpszA) continue;
      // The backend gets the entry's own property array and count; without a backend every name
      // counts as not found.
      const HRESULT found =
          Backend ? Backend->FindUserByName(typed->Value.lpszA, lpPropTagArray, &entry.rgPropVals, &entry.cValues)
                  : MAPI_E_NOT_FOUND;
      // Not found leaves the flag at MAPI_UNRESOLVED and the entry untouched.
      if (found == MAPI_E_NOT_FOUND) continue;
      if (found == MAPI_E_AMBIGUOUS_RECIP) {
        lpFlagList->ulFlag[i] = MAPI_AMBIGUOUS;
        continue;
      }
      if (found == S_OK) {
        lpFlagList->ulFlag[i] = MAPI_RESOLVED;
        continue;
      }
      // Any other error frees this entry's properties, empties it and ends the whole call with
      // that error; entries handled earlier keep their new flags and values.
      if (entry.rgPropVals) pfnFreeBuffer(entry.rgPropVals);
      entry.rgPropVals = nullptr;
      entry.cValues = 0;
      hr = found;
      RaiseFailure("Error while resolving names");
    }
    // Success even when names stay unresolved or ambiguous: the flags tell which.
    hr = S_OK;
  });
}
