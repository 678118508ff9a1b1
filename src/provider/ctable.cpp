/*
 * Wraps a view of a MAPI table so that one call can be changed on its way in. Restrict turns a
 * top-level PR_ANR property test into a case-insensitive substring search on PR_DISPLAY_NAME.
 * Every other IMAPITable method is forwarded to the view with its arguments and result untouched.
 * The wrapper keeps the view in Inner from construction to destruction and counts its own
 * references through CUnknown.
 */
#include "provider/ctable.h"

#include <cstring>

#include "base/guard.h"
#include "identifiers/rabguid.h"
#include "mapicode.h"
#include "mapitags.h"

// Every method below calls through Inner without a check, so the view given must not be null.
CTable::CTable(IMAPITable* view) : Inner(ComPtr<IMAPITable>::AddRefed(view)) {}

// Releases the view's reference; the view is destroyed if this wrapper held the last one.
CTable::~CTable() { Inner.reset(); }

HRESULT STDMETHODCALLTYPE CTable::QueryInterface(REFIID iid, LPVOID* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // Only IUnknown and IMAPITable are answered, both by this wrapper and never by the view.
  if (iid != IID_IUnknown && iid != IID_IMAPITable) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  *out = static_cast<IMAPITable*>(this);
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE CTable::AddRef() { return CUnknown::AddRef(); }
ULONG STDMETHODCALLTYPE CTable::Release() { return CUnknown::Release(); }

// A null restriction, and any restriction other than a top-level PR_ANR property test, reaches the
// view unchanged; an ANR test nested inside AND, OR or NOT is not rewritten.
HRESULT STDMETHODCALLTYPE CTable::Restrict(LPSRestriction lpRestriction, ULONG ulFlags) {
  // Only for the call: the view copies the restriction it keeps.
  char text[ANR_TEXT_MAX + 1] = {};
  // Declared before Guarded so that the rewritten restriction still points at live storage when
  // Inner->Restrict runs inside it.
  SPropValue value{};
  SRestriction byDisplayName{};
  HRESULT hr = S_OK;
  return Guarded(hr, [&] {
    LPSRestriction restriction = lpRestriction;
    // Only the tag is checked: the relop of the ANR test is ignored, since the rewrite always uses
    // a content match.
    if (lpRestriction && lpRestriction->rt == RES_PROPERTY && lpRestriction->res.resProperty.ulPropTag == PR_ANR) {
      const SPropValue* anr = lpRestriction->res.resProperty.lpProp;
      if (!anr || !anr->Value.lpszA) {
        // A PR_ANR test with no value or no text gets MAPI_E_INVALID_PARAMETER, and the view is
        // not called, so it keeps its current restriction.
        hr = MAPI_E_INVALID_PARAMETER;
        RaiseFailure("No text to search for");
      }
      // The text need not end within the cut, so it is not measured beyond it.
      const std::size_t length = strnlen(anr->Value.lpszA, ANR_TEXT_MAX);
      // At most ANR_TEXT_MAX bytes are copied, so a text of ANR_TEXT_MAX + 5 characters keeps its
      // first ANR_TEXT_MAX, and text always has room for the terminator.
      std::memcpy(text, anr->Value.lpszA, length);
      text[length] = '\0';
      value.ulPropTag = PR_DISPLAY_NAME;
      value.Value.lpszA = text;
      byDisplayName.rt = RES_CONTENT;
      // With these flags the text "smi" matches any display name that contains "smi", "Smi" or
      // "SMI" anywhere.
      byDisplayName.res.resContent.ulFuzzyLevel = FL_SUBSTRING | FL_IGNORECASE;
      byDisplayName.res.resContent.ulPropTag = PR_DISPLAY_NAME;
      byDisplayName.res.resContent.lpProp = &value;
      restriction = &byDisplayName;
    }
    // After a rewrite the view sees byDisplayName, otherwise the caller's restriction; the view's
    // result is returned as it is.
    hr = Inner->Restrict(restriction, ulFlags);
  });
}

// The rest go to the view unchanged.
HRESULT STDMETHODCALLTYPE CTable::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) {
  return Inner->GetLastError(hResult, ulFlags, lppMAPIError);
}
HRESULT STDMETHODCALLTYPE CTable::Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG_PTR* lpulConnection) {
  return Inner->Advise(ulEventMask, lpAdviseSink, lpulConnection);
}
HRESULT STDMETHODCALLTYPE CTable::Unadvise(ULONG_PTR ulConnection) { return Inner->Unadvise(ulConnection); }
HRESULT STDMETHODCALLTYPE CTable::GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) {
  return Inner->GetStatus(lpulTableStatus, lpulTableType);
}
HRESULT STDMETHODCALLTYPE CTable::SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) {
  return Inner->SetColumns(lpPropTagArray, ulFlags);
}
HRESULT STDMETHODCALLTYPE CTable::QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) {
  return Inner->QueryColumns(ulFlags, lpPropTagArray);
}
HRESULT STDMETHODCALLTYPE CTable::GetRowCount(ULONG ulFlags, ULONG* lpulCount) {
  return Inner->GetRowCount(ulFlags, lpulCount);
}
HRESULT STDMETHODCALLTYPE CTable::SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) {
  return Inner->SeekRow(bkOrigin, lRowCount, lplRowsSought);
}
HRESULT STDMETHODCALLTYPE CTable::SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) {
  return Inner->SeekRowApprox(ulNumerator, ulDenominator);
}
HRESULT STDMETHODCALLTYPE CTable::QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) {
  return Inner->QueryPosition(lpulRow, lpulNumerator, lpulDenominator);
}
// FindRow is not rewritten: a PR_ANR restriction given here reaches the view as it came.
HRESULT STDMETHODCALLTYPE CTable::FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) {
  return Inner->FindRow(lpRestriction, bkOrigin, ulFlags);
}
HRESULT STDMETHODCALLTYPE CTable::CreateBookmark(BOOKMARK* lpbkPosition) { return Inner->CreateBookmark(lpbkPosition); }
HRESULT STDMETHODCALLTYPE CTable::FreeBookmark(BOOKMARK bkPosition) { return Inner->FreeBookmark(bkPosition); }
HRESULT STDMETHODCALLTYPE CTable::SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) {
  return Inner->SortTable(lpSortCriteria, ulFlags);
}
HRESULT STDMETHODCALLTYPE CTable::QuerySortOrder(LPSSortOrderSet* lppSortCriteria) {
  return Inner->QuerySortOrder(lppSortCriteria);
}
// Rows come straight from the view, so they follow the columns, sort order and restriction set
// through this wrapper.
HRESULT STDMETHODCALLTYPE CTable::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) {
  return Inner->QueryRows(lRowCount, ulFlags, lppRows);
}
HRESULT STDMETHODCALLTYPE CTable::Abort() { return Inner->Abort(); }
HRESULT STDMETHODCALLTYPE CTable::ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags,
                                            LPSRowSet* lppRows, ULONG* lpulMoreRows) {
  return Inner->ExpandRow(cbInstanceKey, pbInstanceKey, ulRowCount, ulFlags, lppRows, lpulMoreRows);
}
HRESULT STDMETHODCALLTYPE CTable::CollapseRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags,
                                              ULONG* lpulRowCount) {
  return Inner->CollapseRow(cbInstanceKey, pbInstanceKey, ulFlags, lpulRowCount);
}
HRESULT STDMETHODCALLTYPE CTable::WaitForCompletion(ULONG ulFlags, ULONG ulTimeout, ULONG* lpulTableStatus) {
  return Inner->WaitForCompletion(ulFlags, ulTimeout, lpulTableStatus);
}
HRESULT STDMETHODCALLTYPE CTable::GetCollapseState(ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey,
                                                   ULONG* lpcbCollapseState, LPBYTE* lppbCollapseState) {
  return Inner->GetCollapseState(ulFlags, cbInstanceKey, lpbInstanceKey, lpcbCollapseState, lppbCollapseState);
}
HRESULT STDMETHODCALLTYPE CTable::SetCollapseState(ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState,
                                                   BOOKMARK* lpbkLocation) {
  return Inner->SetCollapseState(ulFlags, cbCollapseState, pbCollapseState, lpbkLocation);
}
