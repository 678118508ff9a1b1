// The backend's list of users: one entry per user of a snapshot, in display-name order, and
// how such a list is made from the snapshot's items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/namefold.h"
#include "directory/ldapitem.h"
#include "recipients/ldapuser.h"

// One entry of the user list: the user, on whom the list holds one reference, keyed by the
// user's own distinguished name (a user's texts do not change once it is in a list).
struct UserListEntry {
  ComPtr<CLDAPUser> User;
  // The user's display name upper-cased with CharUpperBuffA when the list was loaded, so that
  // a search by typed name does not fold every name again on every call; kept in the user's
  // block of texts.
  std::string_view UpperDisplayName;
  // A hash of the user's distinguished name upper-cased, made with the list: opening a user by
  // identifier compares the names only where the hashes agree, and reads no other user.
  std::uint32_t DNHash = 0;

  std::string_view DistinguishedName() const {
    return User ? std::string_view(User->DistinguishedName) : std::string_view();
  }
};
using UserList = std::vector<UserListEntry>;

// What the list is ordered by for an item whose display name is composed as `showNamesBy`
// says: two items compare equal in the list's order exactly when their keys are equal.
std::string DisplayNameOrderKey(LONG showNamesBy, const LDAPItemTexts& item);

// Makes the users of a snapshot into `users`, in pieces as the snapshot's items arrive, and
// then puts the list in display-name order. What is made stays in `users` also when a step
// fails.
class UserListMaker {
 public:
  // The users belong to `home`; their display names are composed as `showNamesBy` says.
  UserListMaker(std::unique_ptr<UserList>& users, UserHome* home, LONG showNamesBy);

  // Makes the users of items [first, end) at the end of the list. Their texts stay in `texts`,
  // on which each user keeps a reference; the names made here are added to it.
  void Add(const LDAPItemList& items, std::size_t first, const TextBlockRef& texts);
  // Empties the list, to make it again from the start.
  void Restart();
  // How many users are made so far.
  std::size_t size() const { return users_->size(); }
  // Puts the list in display-name order; users of equal names keep the order they came in.
  // When `order` is given and the list was not in order already, it gets the old position of
  // each user, in the new order.
  void Order(std::vector<std::uint32_t>* order);

 private:
  // Makes the users of items [from, to) into `out`; the names made here go to `names`.
  // `ordered` becomes false when a user's name comes before the name of the one made before.
  void MakeRange(const LDAPItemList& items, std::size_t from, std::size_t to, const TextBlockRef& texts,
                 TextArena& names, std::string& scratch, UserList& out, bool& ordered) const;
  // Whether the users at i - 1 and i are in order.
  bool InOrderAt(std::size_t i) const;

  std::unique_ptr<UserList>& users_;
  UserHome* home_;
  LONG showNamesBy_;
  const CaseFolder folder_;
  std::string scratch_;
  // Whether the users made so far are in order, so that the list needs no sort (a snapshot
  // read back from its cache file). Each range of users made checks itself while its names
  // are at hand; where two ranges meet is checked once both are made.
  bool inOrder_ = true;
};
