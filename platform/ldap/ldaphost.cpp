#include "ldaphost.h"

#include <atomic>

namespace {
std::atomic<bool> allowed{true};
}

void PxLdapAllowConnections(bool allow) { allowed = allow; }
bool PxLdapConnectionsAllowed() { return allowed; }
