// Bind: the simple bind, synchronous and asynchronous.
#include "winldap_internal.h"

namespace winldap {
using namespace pxldap;

// Checks the handle before the method, so a null or unprepared handle reports its own code; a null
// dn binds with the empty DN and a null cred sends an empty password.
ULONG ldap_bind_s(LDAP* ld, PCHAR dn, PCHAR cred, ULONG method) {
  ULONG code = LDAP_SUCCESS;
  ::LDAP* session = Usable(ld, code);
  if (!session) return code;
  if (method != LDAP_AUTH_SIMPLE) return Report(LDAP_AUTH_METHOD_NOT_SUPPORTED);
  ::berval password{cred ? std::strlen(cred) : 0, cred};
  return Failed(ld, ::ldap_sasl_bind_s(session, dn ? dn : "", LDAP_SASL_SIMPLE, &password, nullptr, nullptr, nullptr));
}

ULONG ldap_simple_bind(LDAP* ld, PCHAR dn, PCHAR passwd) {
  constexpr ULONG kFailed = static_cast<ULONG>(-1);
  ULONG code = LDAP_SUCCESS;
  ::LDAP* session = Usable(ld, code);
  // Usable has already recorded the code for LdapGetLastError; the caller sees only (ULONG)-1.
  if (!session) return kFailed;
  ::berval password{passwd ? std::strlen(passwd) : 0, passwd};
  int msgid = -1;
  const int rc = ::ldap_sasl_bind(session, dn ? dn : "", LDAP_SASL_SIMPLE, &password, nullptr, nullptr, &msgid);
  if (rc != LDAP_SUCCESS) {
    Failed(ld, rc);
    return kFailed;
  }
  return static_cast<ULONG>(msgid);
}

}  // namespace winldap
