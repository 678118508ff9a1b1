// For the files of this layer only: the handle's libldap session and the ways a call reports
// its code, kept in winldap.cpp, so that every file answers as the others do.
#pragma once

#include <ldap.h>

#include <cstddef>

#include "winldap.h"

namespace winldap::access {
// The session of a handle that may talk to the server, or null with the code recorded.
::LDAP* Session(LDAP* ld, ULONG& code);
// The platform code of libldap's `rc`, kept as the thread's (and the handle's) last failure
// with the server's diagnostic or the library's words.
ULONG Fail(LDAP* ld, int rc, const char* diagnostic = nullptr);
// The platform code of `rc`, kept as the thread's last failure when it is one.
ULONG Code(int rc);
// A control, or bytes, in one block as the platform hands them out.
LDAPControlA* Control(const char* oid, const char* value, std::size_t length, bool critical);
berval* Berval(const char* bytes, std::size_t length);
}  // namespace winldap::access
