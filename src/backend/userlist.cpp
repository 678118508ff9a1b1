#include "backend/userlist.h"

#include <algorithm>
#include <iterator>

#include "secondthread.h"

namespace {
// From how many users on making or ordering them is worth a second thread.
constexpr std::size_t kUsersMadeOnSecondThread = 8192;

// The list is sorted as small stand-ins that carry the beginning of each name, then put in
// their order: the comparisons give what comparing the names gives, so the order is the same.
// Sixteen bytes: names in a directory often begin alike ("Schmidt, ...").
struct Place {
  std::uint64_t prefix[2];
  std::string_view name;
  std::size_t position;
};

Place PlaceOf(std::string_view name, std::size_t position) {
  return Place{{NamePrefix(name), NamePrefix(name, 8)}, name, position};
}

// As CompareDisplayNames compares the names.
int Compare(const Place& a, const Place& b) {
  if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0] ? -1 : 1;
  if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1] ? -1 : 1;
  // The first sixteen bytes fold alike: a name that ends within them is the shorter (or the
  // same) name, else the rest decides. Directories hold many equal names.
  if (std::min(a.name.size(), b.name.size()) <= 16)
    return a.name.size() < b.name.size() ? -1 : a.name.size() > b.name.size() ? 1 : 0;
  return CompareDisplayNames(a.name.substr(16), b.name.substr(16));
}

// Users of equal names keep the order they came in, so that the order is one whatever the
// sort, and a snapshot saved in it and read back is in order already.
// (A closure rather than a function, so that the sort calls it inline.)
constexpr auto Before = [](const Place& a, const Place& b) {
  const int order = Compare(a, b);
  return order != 0 ? order < 0 : a.position < b.position;
};

// The display name as the configuration asks for it, the parts joined as they are; a name
// made of parts goes to `texts`, the common name is the item's own text.
std::string_view ComposeDisplayName(LONG showNamesBy, const LDAPItemTexts& item, TextArena& texts,
                                    std::string& scratch) {
  const auto joined = [&](std::string_view first, std::string_view between, std::string_view second) {
    scratch.assign(first).append(between).append(second);
    // Directories often keep exactly this name as the common name: the text is there already.
    return scratch == item.CommonName ? item.CommonName : texts.Add(scratch);
  };
  switch (showNamesBy) {
    case 0: return joined(item.FirstName, " ", item.LastName);
    case 1: return joined(item.LastName, ", ", item.FirstName);
    case 2: return item.CommonName;
    default: return {};
  }
}
}  // namespace

std::string DisplayNameOrderKey(LONG showNamesBy, const LDAPItemTexts& item) {
  TextArena names;
  std::string scratch;
  std::string key(ComposeDisplayName(showNamesBy, item, names, scratch));
  for (char& c : key) c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
  return key;
}

UserListMaker::UserListMaker(std::unique_ptr<UserList>& users, UserHome* home, LONG showNamesBy)
    : users_(users), home_(home), showNamesBy_(showNamesBy) {}

bool UserListMaker::InOrderAt(std::size_t i) const {
  return Compare(PlaceOf((*users_)[i - 1].User->DisplayName, 0), PlaceOf((*users_)[i].User->DisplayName, 0)) <= 0;
}

void UserListMaker::MakeRange(const LDAPItemList& items, std::size_t from, std::size_t to, const TextBlockRef& texts,
                              TextArena& names, std::string& scratch, UserList& out, bool& ordered) const {
  Place last{};
  for (std::size_t position = from; position < to; ++position) {
    const LDAPItemTexts item = items.Texts(position);
    ComPtr<CLDAPUser> user(new CLDAPUser());
    user->SetBackend(home_);
    // The users' texts stay in the snapshot's block, which each user keeps a reference on.
    user->TextBlock = texts;
    user->DisplayName = ComposeDisplayName(showNamesBy_, item, names, scratch);
    user->DistinguishedName = item.DN;
    user->EmailAddress = item.EMailAddress;
    user->GivenName = item.FirstName;
    user->Surname = item.LastName;
    user->BusinessPhone = item.TelephoneNumber;
    user->BusinessFax = item.FaxNumber;
    user->Mobile = item.Mobile;
    user->Title = item.Title;
    user->Department = item.Department;
    user->Company = item.Company;
    folder_.Fold(user->DisplayName, scratch);
    const std::string_view upper =
        scratch == user->DisplayName ? std::string_view(user->DisplayName) : names.Add(scratch);
    const std::uint32_t dnHash = DistinguishedNameHash(item.DN, folder_, scratch);
    if (ordered) {
      const Place here = PlaceOf(user->DisplayName, 0);
      ordered = position == from || Compare(last, here) <= 0;
      last = here;
    }
    out.push_back(UserListEntry{std::move(user), upper, dnHash});
  }
}

void UserListMaker::Add(const LDAPItemList& items, std::size_t first, const TextBlockRef& texts) {
  UserList& users = *users_;
  // The whole list at once is made in the room it needs; page by page it grows as vectors
  // grow (room for exactly one more page each time would copy the list on every page).
  if (first == 0) users.reserve(items.size());
  const std::size_t base = users.size();
  const std::size_t count = items.size() - first;
  if (count < kUsersMadeOnSecondThread) {
    MakeRange(items, first, items.size(), texts, *texts, scratch_, users, inOrder_);
  } else {
    // Many at once (a cache file): two threads make a half each, the second with a block of
    // its own for its names, which then joins the snapshot's block.
    const std::size_t middle = first + count / 2;
    TextArena secondNames;
    UserList second;
    bool secondInOrder = inOrder_;
    px::port::OnSecondThread([&] { MakeRange(items, first, middle, texts, *texts, scratch_, users, inOrder_); },
                             [&] {
                               std::string secondScratch;
                               second.reserve(items.size() - middle);
                               MakeRange(items, middle, items.size(), texts, secondNames, secondScratch, second,
                                         secondInOrder);
                             });
    texts->Take(std::move(secondNames));
    users.insert(users.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
    inOrder_ = inOrder_ && secondInOrder && InOrderAt(base + (middle - first));
  }
  if (inOrder_ && base > 0 && users.size() > base) inOrder_ = InOrderAt(base);
}

void UserListMaker::Restart() {
  users_->clear();
  inOrder_ = true;
}

void UserListMaker::Order(std::vector<std::uint32_t>* order) {
  if (inOrder_) return;
  UserList& users = *users_;
  // Two halves sorted, then merged.
  std::vector<Place> places(users.size());
  px::port::InTwoHalves(places.size(), kUsersMadeOnSecondThread, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) places[i] = PlaceOf(users[i].User->DisplayName, i);
    std::sort(places.begin() + static_cast<std::ptrdiff_t>(from), places.begin() + static_cast<std::ptrdiff_t>(to),
              Before);
  });
  const auto middle = static_cast<std::ptrdiff_t>(places.size() / 2);
  std::inplace_merge(places.begin(), places.begin() + middle, places.end(), Before);
  auto sorted = std::make_unique<UserList>(users.size());
  px::port::InTwoHalves(places.size(), kUsersMadeOnSecondThread, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) (*sorted)[i] = std::move(users[places[i].position]);
  });
  users_ = std::move(sorted);
  if (order) {
    order->resize(places.size());
    for (std::size_t i = 0; i < places.size(); ++i) (*order)[i] = static_cast<std::uint32_t>(places[i].position);
  }
}
