// Errors: the platform's result codes for libldap's, the thread's last error and the
// library's own words for why a call failed.
#include "winldap_internal.h"

namespace pxldap {
namespace {
thread_local ULONG lastError = kSuccess;
thread_local std::string lastReason;
}  // namespace

ULONG PlatformCode(int rc) {
  if (rc >= 0) return static_cast<ULONG>(rc);
  if (rc >= LDAP_REFERRAL_LIMIT_EXCEEDED) return static_cast<ULONG>(0x50 - rc);
  return PlatformCode(LDAP_LOCAL_ERROR);
}

ULONG Report(int rc) {
  const ULONG code = PlatformCode(rc);
  if (code != kSuccess) lastError = code;
  return code;
}

const std::string& LastReason() { return lastReason; }

ULONG Failed(winldap::ldap* ld, int rc, const char* diagnostic) {
  const ULONG code = Report(rc);
  std::string reason;
  if (code == kSuccess) {
    // A call that went well leaves no reason behind for a later, unrelated message.
    if (ld) ld->reason.clear();
    lastReason.clear();
    return code;
  }
  char* own = nullptr;
  if (diagnostic && *diagnostic)
    reason = diagnostic;
  else if (ld && ld->session && ::ldap_get_option(ld->session, LDAP_OPT_DIAGNOSTIC_MESSAGE, &own) == LDAP_OPT_SUCCESS &&
           own && *own)
    reason = own;
  ::ldap_memfree(own);
  if (reason.empty() && rc != LDAP_SUCCESS) reason = ::ldap_err2string(rc);
  if (ld) ld->reason = reason;
  lastReason = reason;
  return code;
}

}  // namespace pxldap

namespace winldap {
using namespace pxldap;

ULONG ldap_result2error(LDAP* ld, LDAPMessage* res, ULONG freeit) {
  if (!ld || !ld->session || !res) {
    if (freeit) FreeMessage(Native(res));
    return Report(LDAP_PARAM_ERROR);
  }
  int error = LDAP_SUCCESS;
  char* message = nullptr;
  const int rc = ::ldap_parse_result(ld->session, Native(res), &error, nullptr, &message, nullptr, nullptr, 0);
  if (freeit) FreeMessage(Native(res));
  const ULONG code = Failed(ld, rc != LDAP_SUCCESS ? rc : error, message);
  ::ldap_memfree(message);
  return code;
}

ULONG LdapGetLastError() { return lastError; }

}  // namespace winldap
