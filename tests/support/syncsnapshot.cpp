/*
 * Turns directory entries into lists of their field texts, applies sync answers to a snapshot
 * keyed by entry identifier, and gives a whole read of the same search as texts. Tests then
 * compare ItemsOf of the snapshot with WholeRead as multisets, so order and identifiers play no
 * part.
 */
#include "syncsnapshot.h"

#include "directory/ldapcon.h"

ItemTexts TextsOf(const LDAPItem& item) {
  ItemTexts texts;
  for (const std::string* field : item.Fields()) texts.push_back(*field);
  return texts;
}

void ApplyChanges(SyncedSnapshot& snapshot, const SyncChanges& changes) {
  if (changes.PresentPhase) {
    const std::set<std::string> present(changes.Present.begin(), changes.Present.end());
    // erase returns the next iterator, so the loop moves on whether or not the entry stays.
    for (auto it = snapshot.begin(); it != snapshot.end();)
      it = present.count(it->first) ? std::next(it) : snapshot.erase(it);
  }
  for (const std::string& id : changes.Deleted) snapshot.erase(id);
  // Changes come after deletions, so an identifier in both lists ends up present with the new
  // texts.
  for (const SyncedEntry& entry : changes.Changed) snapshot[entry.Id] = TextsOf(entry.Item);
}

std::multiset<ItemTexts> ItemsOf(const SyncedSnapshot& snapshot) {
  std::multiset<ItemTexts> items;
  for (const auto& [id, texts] : snapshot) items.insert(texts);
  return items;
}

std::multiset<ItemTexts> WholeRead(LDAP* ld, const SyncSearch& search, bool& read) {
  LDAPListManager manager;
  manager.Connection = ld;
  manager.SearchDN = search.SearchDN;
  manager.DeepSearch = search.DeepSearch;
  manager.SearchString = search.SearchString;
  manager.AttribList = search.AttribList;
  manager.TimeOut = search.TimeOut;
  // Items are read below even when the search failed; `read` tells the caller.
  read = manager.Search();
  // The handle stays the caller's.
  manager.Connection = nullptr;
  std::multiset<ItemTexts> items;
  for (unsigned i = 0; i < manager.Count(); ++i) items.insert(TextsOf(*manager.GetItem(i)));
  return items;
}
