// The pieces of libpxmapi's profiles and sessions that call each other. Internal to
// platform/mapi.
#pragma once

#include <string>

#include "mapiobject.h"
#include "sysfiles.h"  // LoadModule, ModuleFunction

namespace pxmapi {

// Opens section `uid` of `profile` (MAPI_E_NOT_FOUND when the profile has none); writable
// with MAPI_MODIFY, read-only otherwise, as MAPI opens sections.
HRESULT OpenSection(const std::string& profile, const MAPIUID& uid, ULONG ulFlags, LPPROFSECT* lppProfSect);

// The support object a message service's entry gets: memory routines, profile sections
// (none: the service's own), NewUID and the property copies.
ComPtr<IMAPISupport> NewServiceSupport(const std::string& profile, const MAPIUID& service);
// The provider administration object of one message service.
ComPtr<IProviderAdmin> NewProviderAdmin(const std::string& profile, const MAPIUID& service);
// COM's task allocator as handed to providers and service entries.
LPMALLOC TaskMalloc();

// Copies properties between two property objects as IMAPISupport::DoCopyTo and DoCopyProps
// do: `include` lists what to copy (every property but `exclude` when it is null).
HRESULT CopyProperties(IMAPIProp* source, LPSPropTagArray include, LPSPropTagArray exclude, IMAPIProp* dest,
                       ULONG ulFlags, LPSPropProblemArray* lppProblems);

// A property object of this library: CopyTo and CopyProps copy through GetPropList, GetProps
// and the destination's SetProps; named properties are not offered. The overrides fill
// IMAPIProp's own slots, so the interface's slot order is untouched.
template <class Interface>
class PropObject : public Object<Interface> {
 public:
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray lpExcludeProps, ULONG_PTR, LPMAPIPROGRESS, LPCIID,
                                   LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray* lppProblems) override {
    if (!lpDestObj) return MAPI_E_INVALID_PARAMETER;
    return CopyProperties(this, nullptr, lpExcludeProps, static_cast<IMAPIProp*>(lpDestObj), ulFlags, lppProblems);
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR, LPMAPIPROGRESS, LPCIID,
                                      LPVOID lpDestObj, ULONG ulFlags, LPSPropProblemArray* lppProblems) override {
    if (!lpDestObj || !lpIncludeProps) return MAPI_E_INVALID_PARAMETER;
    return CopyProperties(this, lpIncludeProps, nullptr, static_cast<IMAPIProp*>(lpDestObj), ulFlags, lppProblems);
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
};

bool IsInitialized();

}  // namespace pxmapi
