// Finding a user of the list by distinguished name, without regard to case, as opening a user
// by identifier does: by the hashes the list carries, walked for the first few lookups of a
// list, then through an index sorted by hash, so that opening a user does not walk the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/userlist.h"

class DistinguishedNameIndex {
 public:
  // The list of `generation` carries the hashes of its names, made in the LC_CTYPE `locale`.
  void HashesMade(unsigned long generation, std::string locale) {
    hashedGeneration_ = generation;
    hashLocale_ = std::move(locale);
  }
  // The first entry of `users` (the list of `generation`) whose user's distinguished name
  // equals `key` without regard to case in the user's locale; null when there is none. The
  // list's hashes are made again first when they were made for another list or locale.
  const UserListEntry* Find(UserList& users, unsigned long generation, std::string_view key);

 private:
  void HashNames(UserList& users, unsigned long generation);
  void IndexNames(const UserList& users, unsigned long generation);

  // The list (by its generation) and the LC_CTYPE locale the hashes of its distinguished names
  // were made in; made again when either differs (a list not made by a load).
  unsigned long hashedGeneration_ = ~0UL;
  std::string hashLocale_;
  // Where each distinguished name sits in the user list, by its hash. Sorted by hash, then by
  // position, so that the first candidate that compares equal is the first in list order.
  struct Entry {
    std::uint32_t hash;
    std::size_t position;
  };
  std::vector<Entry> index_;
  // The list (by its generation) the index was made for, with the hashes it holds.
  unsigned long indexGeneration_ = ~0UL;
  // How many users of the list (by its generation) were found without the index so far.
  static constexpr unsigned kLinearLookups = 16;
  unsigned long linearGeneration_ = ~0UL;
  unsigned linearLookups_ = 0;
};
