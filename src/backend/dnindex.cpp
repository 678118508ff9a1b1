/*
 * Finds a user by distinguished name in a list whose generation changes with its contents. Each
 * entry caches a hash of its folded name, which is redone when the generation or case locale
 * changes, and that marks the index stale. The first lookups of a generation walk the list. Later
 * ones binary-search a sorted index of (hash, position) pairs built from those hashes.
 */
#include "backend/dnindex.h"

#include <algorithm>

const UserListEntry* DistinguishedNameIndex::Find(UserList& users, unsigned long generation, std::string_view key) {
  // Hashes depend on case folding, so a new locale needs them redone just as a new list does.
  if (hashedGeneration_ != generation || CurrentCaseLocale() != hashLocale_) HashNames(users, generation);
  const CaseFolder folder;
  std::string scratch;
  const std::uint32_t hash = DistinguishedNameHash(key, folder, scratch);
  // Equal hashes may collide, so the full names decide, and entries without a user never match.
  const auto found = [&](std::size_t position) {
    const UserListEntry& entry = users[position];
    return entry.DNHash == hash && entry.User && SameDistinguishedNames(key, entry.DistinguishedName());
  };
  if (indexGeneration_ != generation) {
    // The first few users of a list are found by walking its hashes: a client that opens one
    // or two users (a query that shows their titles) should not wait for the index.
    if (linearGeneration_ != generation) {
      linearGeneration_ = generation;
      linearLookups_ = 0;
    }
    if (linearLookups_++ < kLinearLookups) {
      for (std::size_t i = 0; i < users.size(); ++i)
        if (found(i)) return &users[i];
      return nullptr;
    }
    IndexNames(users, generation);
  }
  // The index is sorted by hash, then position, so matches are tried in list order, as the walk
  // tries them.
  const auto candidates = std::equal_range(index_.begin(), index_.end(), Entry{hash, 0},
                                           [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
  for (auto it = candidates.first; it != candidates.second; ++it)
    if (found(it->position)) return &users[it->position];
  return nullptr;
}

void DistinguishedNameIndex::HashNames(UserList& users, unsigned long generation) {
  const CaseFolder folder;
  std::string scratch;
  for (UserListEntry& entry : users) entry.DNHash = DistinguishedNameHash(entry.DistinguishedName(), folder, scratch);
  hashedGeneration_ = generation;
  hashLocale_ = CurrentCaseLocale();
  indexGeneration_ = ~0UL;  // it holds the old hashes
}

void DistinguishedNameIndex::IndexNames(const UserList& users, unsigned long generation) {
  indexGeneration_ = ~0UL;
  index_.clear();
  index_.reserve(users.size());
  for (std::size_t position = 0; position < users.size(); ++position)
    index_.push_back({users[position].DNHash, position});
  std::sort(index_.begin(), index_.end(), [](const Entry& a, const Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
  });
  indexGeneration_ = generation;
}
