/*
 * A process-wide relaxed atomic counter, to which each search entry returned by ldap_result adds
 * one.
 */
#include "ldaphost.h"

#include <atomic>

namespace {
std::atomic<unsigned long> entries{0};
}  // namespace

unsigned long PxLdapEntriesReceived() { return entries.load(std::memory_order_relaxed); }
void PxLdapCountEntry() { entries.fetch_add(1, std::memory_order_relaxed); }
