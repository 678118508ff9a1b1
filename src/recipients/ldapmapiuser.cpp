/*
 * Presents a counted CLDAPUser as a read-only IMailUser object. Reads and property opening go
 * straight to the user record, and copying goes through the support object of the user's backend.
 * Writes and named-property mapping are refused and change nothing. Every method first writes a
 * trace line. The user record is the only state: the constructor takes it, the destructor releases
 * it, and its Backend leads to the support object.
 */
#include "recipients/ldapmapiuser.h"

#include <atomic>

#include "identifiers/rabguid.h"
#include "mapicode.h"
#include "trace/trace.h"

CLDAPMailUser::CLDAPMailUser(CLDAPUser* user) : User(ComPtr<CLDAPUser>::AddRefed(user)) {}

// Releases the user record in the destructor body, before the members and the CUnknown base are
// destroyed.
CLDAPMailUser::~CLDAPMailUser() { User.reset(); }

HRESULT STDMETHODCALLTYPE CLDAPMailUser::QueryInterface(REFIID iid, LPVOID* out) {
  TraceObject("CLDAPMailUser::QueryInterface", this);
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  // *out was set to null above, so a caller asking for any other interface gets null back along
  // with the error.
  if (iid != IID_IUnknown && iid != IID_IMAPIProp && iid != IID_IMailUser) return MAPI_E_INTERFACE_NOT_SUPPORTED;
  *out = static_cast<IMailUser*>(this);
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE CLDAPMailUser::AddRef() {
  // The trace line is written before CUnknown changes the count. TracedCount is given the change
  // the call is about to make: +1 here, -1 in Release.
  TraceObject("CLDAPMailUser::AddRef - ref %d", this, TracedCount(*this, 1));
  return CUnknown::AddRef();
}

ULONG STDMETHODCALLTYPE CLDAPMailUser::Release() {
  TraceObject("CLDAPMailUser::Release - ref %d", this, TracedCount(*this, -1));
  return CUnknown::Release();
}

// The container's texts: a mail user shares them for these two methods.
HRESULT STDMETHODCALLTYPE CLDAPMailUser::GetLastError(HRESULT, ULONG, LPMAPIERROR*) {
  TraceObject("ABContainer::GetLastError", this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CLDAPMailUser::SaveChanges(ULONG) {
  TraceObject("CABContainer::SaveChanges", this);
  return kReadOnlyWrite;
}

HRESULT STDMETHODCALLTYPE CLDAPMailUser::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                                                  LPSPropValue* lppPropArray) {
  TraceObject("CLDAPMailUser::GetProps", this);
  // Results, checks and failures are those of CLDAPUser::GetProps. For example, MAPI_UNICODE is
  // refused there with MAPI_E_BAD_CHARWIDTH.
  return User->GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
}

HRESULT STDMETHODCALLTYPE CLDAPMailUser::GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) {
  TraceObject("CLDAPMailUser::GetPropList", this);
  return User->GetPropList(ulFlags, lppPropTagArray);
}

HRESULT STDMETHODCALLTYPE CLDAPMailUser::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions,
                                                      ULONG ulFlags, LPUNKNOWN* lppUnk) {
  TraceObject("CLDAPMailUser::OpenProperty", this);
  // CLDAPUser::OpenProperty accepts only PR_DETAILS_TABLE opened as IID_IMAPITable; every other
  // request fails there.
  return User->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}

HRESULT STDMETHODCALLTYPE CLDAPMailUser::SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) {
  TraceObject("CLDAPMailUser::SetProps", this);
  return kReadOnlyWrite;
}

HRESULT STDMETHODCALLTYPE CLDAPMailUser::DeleteProps(LPSPropTagArray, LPSPropProblemArray*) {
  TraceObject("CLDAPMailUser::DeleteProps", this);
  return kReadOnlyWrite;
}

// Returns a raw pointer that carries no reference of its own. It stays valid as long as the user
// record keeps its Backend.
IMAPISupport* CLDAPMailUser::Support() const { return User->Backend ? User->Backend->Support.get() : nullptr; }

HRESULT STDMETHODCALLTYPE CLDAPMailUser::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                                ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface,
                                                LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray* lppProblems) {
  TraceObject("CLDAPMailUser::CopyTo", this);
  // A backend made without a support object (the configuration's short-lived one) has no
  // one to copy with.
  IMAPISupport* support = Support();
  if (!support) return MAPI_E_NO_SUPPORT;
  return support->DoCopyTo(&IID_IMailUser, static_cast<IMailUser*>(this), ciidExclude, rgiidExclude, lpExcludeProps,
                           ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems);
}

HRESULT STDMETHODCALLTYPE CLDAPMailUser::CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam,
                                                   LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                                   ULONG ulFlags, LPSPropProblemArray* lppProblems) {
  TraceObject("CLDAPMailUser::CopyProps", this);
  // Same rule as CopyTo: with no support object there is nothing to copy with.
  IMAPISupport* support = Support();
  if (!support) return MAPI_E_NO_SUPPORT;
  return support->DoCopyProps(&IID_IMailUser, static_cast<IMailUser*>(this), lpIncludeProps, ulUIParam, lpProgress,
                              lpInterface, lpDestObj, ulFlags, lppProblems);
}

// This object has no named properties, so both mapping directions fail with MAPI_E_NO_SUPPORT and
// never touch their outputs.
HRESULT STDMETHODCALLTYPE CLDAPMailUser::GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) {
  TraceObject("CLDAPMailUser::GetNamesFromIDs", this);
  return MAPI_E_NO_SUPPORT;
}

HRESULT STDMETHODCALLTYPE CLDAPMailUser::GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) {
  TraceObject("CLDAPMailUser::GetIDsFromNames", this);
  return MAPI_E_NO_SUPPORT;
}
