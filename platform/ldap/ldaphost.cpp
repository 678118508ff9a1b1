#include "ldaphost.h"

#include <atomic>

namespace {
std::atomic<bool> allowed{true};
std::atomic<unsigned long> entries{0};
}  // namespace

void PxLdapAllowConnections(bool allow) { allowed = allow; }
bool PxLdapConnectionsAllowed() { return allowed; }

unsigned long PxLdapEntriesReceived() { return entries.load(std::memory_order_relaxed); }
void PxLdapCountEntry() { entries.fetch_add(1, std::memory_order_relaxed); }
