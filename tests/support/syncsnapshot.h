// A snapshot kept by entry identifier, as a client that follows the directory's changes keeps
// it, and the whole read it must equal.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "directory/ldapsync.h"

using ItemTexts = std::vector<std::string>;
using SyncedSnapshot = std::map<std::string, ItemTexts>;

ItemTexts TextsOf(const LDAPItem& item);
// Applies one answer: entries absent from a present phase and deleted ones go, changed ones
// come or are replaced.
void ApplyChanges(SyncedSnapshot& snapshot, const SyncChanges& changes);
std::multiset<ItemTexts> ItemsOf(const SyncedSnapshot& snapshot);
// What a whole read of the search gives on the open, bound handle `ld` (the provider's own
// search, in pages where offered); `read` false when it failed.
std::multiset<ItemTexts> WholeRead(LDAP* ld, const SyncSearch& search, bool& read);
