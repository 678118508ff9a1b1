#include "backend/ldapbe.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "backend/rabguid.h"
#include "beside.h"
#include "config/configdialog.h"
#include "directory/byteorder.h"
#include "directory/cacheage.h"
#include "directory/ldapcon.h"
#include "mapicode.h"
#include "provider/cabcontainer.h"
#include "provider/guard.h"
#include "recipients/ldapmapiuser.h"
#include "windows.h"

namespace {
const BYTE* Bytes(LPENTRYID entryID) { return reinterpret_cast<const BYTE*>(entryID); }

// What a resolved recipient carries when the caller names no properties.
const SizedSPropTagArray(11, ResolvedProps) = {
    11,
    {PR_ENTRYID, PR_SEARCH_KEY, PR_ADDRTYPE, PR_DISPLAY_NAME, PR_DISPLAY_TYPE, PR_EMAIL_ADDRESS, PR_INSTANCE_KEY,
     PR_OBJECT_TYPE, PR_TRANSMITABLE_DISPLAY_NAME, PR_SEND_RICH_INFO, PR_7BIT_DISPLAY_NAME}};

// toupper of the default ("C") locale: only a to z change, whatever locale the process uses.
unsigned char AsciiUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

int CompareDisplayNames(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = AsciiUpper(static_cast<unsigned char>(a[i]));
    const unsigned char y = AsciiUpper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// A text upper-cased with CharUpperBuffA in the user's locale.
std::string UpperCased(std::string text) {
  // CharUpperBuffA counts in DWORD; a longer text would be folded in parts.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = std::min<std::size_t>(text.size() - at, std::numeric_limits<DWORD>::max());
    CharUpperBuffA(text.data() + at, static_cast<DWORD>(n));
    at += n;
  }
  return text;
}

std::string CurrentCaseLocale() {
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  return name ? name : "";
}

// UpperCased for many texts at once: a text of ASCII characters only is folded by a table of
// what CharUpperBuffA makes of each of them (every byte is a character of its own there), any
// other text by CharUpperBuffA itself.
class CaseFolder {
 public:
  CaseFolder() {
    for (int c = 0; c < 128; ++c) {
      char ch = static_cast<char>(c);
      if (c) CharUpperBuffA(&ch, 1);
      ascii_[c] = ch;
      plain_ = plain_ && static_cast<unsigned char>(ch) == AsciiUpper(static_cast<unsigned char>(c));
    }
  }
  void Fold(std::string_view text, std::string& upper) const {
    upper.assign(text);
    if (!IsAscii(text)) {
      upper = UpperCased(std::move(upper));
    } else if (plain_) {
      UpperAsciiLetters(upper.data(), upper.size());
    } else {
      for (char& c : upper) c = ascii_[static_cast<unsigned char>(c)];
    }
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101u;
  static bool IsAscii(std::string_view text) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
      std::memcpy(&word, text.data() + i, 8);
      any |= word;
    }
    for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
    return (any & kOnes * 0x80) == 0;
  }
  // a to z become A to Z in `text` (ASCII only), eight bytes at a time: a byte's top bit is
  // set in `from` when it is at least 'a' and in `past` when it is beyond 'z', without a carry
  // into the next byte, so the two mark the lower-case letters, from which 0x20 goes.
  static void UpperAsciiLetters(char* text, std::size_t size) {
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= size; i += 8) {
      std::memcpy(&word, text + i, 8);
      const std::uint64_t from = word + kOnes * (0x80 - 'a');
      const std::uint64_t past = word + kOnes * (0x80 - 'z' - 1);
      word -= (from & ~past & kOnes * 0x80) >> 2;
      std::memcpy(text + i, &word, 8);
    }
    for (; i < size; ++i) text[i] = static_cast<char>(AsciiUpper(static_cast<unsigned char>(text[i])));
  }

  char ascii_[128];
  // Whether CharUpperBuffA changes a to z only, to A to Z, as the plain ASCII fold does.
  bool plain_ = true;
};

// The hash of a distinguished name upper-cased: names that compare equal without regard to
// case have the same hash.
std::uint32_t DistinguishedNameHash(std::string_view dn, const CaseFolder& folder, std::string& scratch) {
  folder.Fold(dn, scratch);
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(scratch));
}

// Eight bytes of a display name from `from` on as CompareDisplayNames sees them, as one
// number: two names whose numbers differ compare as their numbers do, so that a sort compares
// the texts only when their beginnings are the same.
std::uint64_t NamePrefix(std::string_view name, std::size_t from = 0) {
  std::uint64_t prefix = 0;
  for (std::size_t i = from; i < from + 8; ++i)
    prefix = (prefix << 8) | (i < name.size() ? AsciiUpper(static_cast<unsigned char>(name[i])) : 0u);
  return prefix;
}

// Runs produce(k) and then consume(k) for k = 0, 1, ... up to `count`, producing on a second
// thread up to two steps ahead of the consuming on this one. produce(k) false makes k the last
// step. A step that throws is the last: what came before it is consumed, and the exception
// leaves here once the second thread has ended. Without a second thread the steps run in turn.
template <class Produce, class Consume>
void Pipelined(std::size_t count, const Produce& produce, const Consume& consume) {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t produced = 0, consumed = 0;
  bool producing = true, abandoned = false;
  std::exception_ptr failure;
  std::thread producer;
  try {
    if (count > 1)
      producer = std::thread([&] {
        for (std::size_t k = 0; k < count; ++k) {
          {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return abandoned || k < consumed + 2; });
            if (abandoned) break;
          }
          bool more = false;
          try {
            more = produce(k);
          } catch (...) {
            std::lock_guard lock(mutex);
            failure = std::current_exception();
            break;
          }
          std::lock_guard lock(mutex);
          ++produced;
          changed.notify_all();
          if (!more) break;
        }
        std::lock_guard lock(mutex);
        producing = false;
        changed.notify_all();
      });
  } catch (const std::system_error&) {
    // No thread to be had: the steps run in turn.
  }
  if (!producer.joinable()) {
    for (std::size_t k = 0; k < count; ++k) {
      const bool more = produce(k);
      consume(k);
      if (!more) return;
    }
    return;
  }
  try {
    for (std::size_t k = 0;; ++k) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return k < produced || !producing; });
        if (k >= produced) break;
      }
      consume(k);
      std::lock_guard lock(mutex);
      ++consumed;
      changed.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      abandoned = true;
      changed.notify_all();
    }
    producer.join();
    throw;
  }
  producer.join();
  if (failure) std::rethrow_exception(failure);
}

// Asks for the user 16 places after `i` and for the named texts of the user 8 places after
// it: in name order the users and their texts lie all over the heap, and asked for ahead they
// arrive while the work on the users before them is done.
template <class... Field>
void PrefetchAhead(const UserList& users, std::size_t i, Field CLDAPUser::*... texts) {
  if (i + 16 < users.size()) __builtin_prefetch(users[i + 16].User.get());
  if (i + 8 < users.size() && users[i + 8].User) {
    const CLDAPUser& ahead = *users[i + 8].User.get();
    (__builtin_prefetch((ahead.*texts).data()), ...);
  }
}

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

ABLDAPBackeEnd::ABLDAPBackeEnd(HINSTANCE instance, IMAPISupport* support) : GenericBackEnd(instance, support) {
  ProviderUID = ABLDAPProviderUID;
  BackendName = "Pernix LDAP Address Book";
  Version = "0.1";
  RootEntryID = MakeEntryID(ENTRY_KIND_ROOT, MAPI_ABCONT, "0");
  DirEntryID = MakeEntryID(ENTRY_KIND_DIRECTORY, MAPI_ABCONT, "0");
}

ABLDAPBackeEnd::~ABLDAPBackeEnd() {
  RootContainer.reset();
  DirContainer.reset();
  Profile.reset();
  ClearUsers();
}

HRESULT ABLDAPBackeEnd::LoadSettings() {
  HRESULT hr = MAPI_E_NO_SUPPORT;
  if (!Support) return MAPI_E_INVALID_PARAMETER;
  return Guarded(hr, [&] {
    // The provider's own section names the service's section, which holds the settings.
    ComPtr<IProfSect> providerSection;
    hr = Support->OpenProfileSection(nullptr, 0, providerSection.put());
    if (FAILED(hr)) RaiseFailure("ERROR: getting the profile object");
    SizedSPropTagArray(1, serviceTag) = {1, {PR_SERVICE_UID}};
    ULONG count = 0;
    MapiBuffer<SPropValue> serviceUID(pfnFreeBuffer);
    hr = providerSection->GetProps(reinterpret_cast<LPSPropTagArray>(&serviceTag), 0, &count, serviceUID.put_typed());
    if (FAILED(hr)) RaiseFailure("ERROR: getting the profile properties");
    // A section without the UID (an error value in its place) cannot name the service's section.
    if (count < 1 || !serviceUID || serviceUID->ulPropTag != PR_SERVICE_UID ||
        serviceUID->Value.bin.cb != sizeof(MAPIUID) || !serviceUID->Value.bin.lpb) {
      hr = MAPI_E_NOT_FOUND;
      RaiseFailure("ERROR: getting the profile properties");
    }

    ComPtr<IProfSect> serviceSection;
    hr = Support->OpenProfileSection(reinterpret_cast<LPMAPIUID>(serviceUID->Value.bin.lpb), 0, serviceSection.put());
    if (FAILED(hr)) RaiseFailure("ERROR: getting the profile object");
    MapiBuffer<SPropValue> values(pfnFreeBuffer);
    hr = serviceSection->GetProps(ProfilePropTags(), 0, &count, values.put_typed());
    if (FAILED(hr)) RaiseFailure("ERROR: getting the profile properties");

    ObjectLock lock(*this);
    Profile.reset();
    Profile.reset(new (std::nothrow) CLDAPProfileData());
    if (!Profile) {
      hr = E_OUTOFMEMORY;
      RaiseFailure("Out of memory");
    }
    Profile->LoadProps(count, values.get());
    ContainerName = Profile->DisplayName.empty() ? BackendName : Profile->DisplayName;
    hr = S_OK;
  });
}

bool ABLDAPBackeEnd::LoadDirectory() {
  // From how many users on making them is worth a second thread.
  constexpr std::size_t kUsersMadeBeside = 8192;
  bool loaded = false;
  HRESULT hr = S_OK;
  // The new list is built aside, without the lock (a fetch takes long), and swapped in whole
  // with the locale its names were folded in: a reader sees the old list or the new one.
  std::unique_ptr<UserList> users;
  std::string foldLocale;
  Guarded(hr, [&] {
    users = std::make_unique<UserList>();
    // The manager lives for this load only.
    const auto manager = std::make_unique<LDAPListManager>();
    if (!Profile) RaiseFailure("No configuration");
    LDAPAttribList& attributes = manager->GetAttribList();
    attributes.Parse(Profile->SchemaMapping);
    attributes.CommonName = "cn";
    manager->ServerName = Profile->ServerName;
    manager->UseSSL = Profile->UseSSL;
    manager->UseVersion3 = Profile->UseVersion3;
    manager->DeepSearch = Profile->DeepSearch;
    manager->SearchDN = Profile->SearchDN;
    manager->SearchString = Profile->SearchString;
    manager->TimeOut = Profile->TimeOut;
    manager->CacheFileName = Profile->CacheFileName;
    manager->CacheMaxAge = CacheMaxAgeOption();
    manager->Authenticate = Profile->Authenticate;
    manager->BindDN = Profile->BindDN;
    manager->Password = Profile->Password;
    // The snapshot is saved below, in the users' order: read back, it is in order already.
    manager->CallerSaves = true;
    // The users are made while the pages of the search arrive, when the client would otherwise
    // wait for the server. They count only when what the search gathered became the snapshot
    // (the whole search succeeded); otherwise they are made again from what the manager holds.
    const LONG showNamesBy = Profile->ShowNamesBy;
    const CaseFolder folder;
    std::string scratch;
    TextBlockRef gatheredTexts;
    // The list is sorted as small stand-ins that carry the beginning of each name, then put in
    // their order: the comparisons give what comparing the names gives, so the order is the
    // same. Sixteen bytes: names in a directory often begin alike ("Schmidt, ...").
    struct Place {
      std::uint64_t prefix[2];
      std::string_view name;
      std::size_t position;
    };
    const auto placeOf = [](std::string_view name, std::size_t position) {
      return Place{{NamePrefix(name), NamePrefix(name, 8)}, name, position};
    };
    // As CompareDisplayNames compares the names.
    const auto compare = [](const Place& a, const Place& b) {
      if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0] ? -1 : 1;
      if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1] ? -1 : 1;
      // The first sixteen bytes fold alike: a name that ends within them is the shorter (or the
      // same) name, else the rest decides. Directories hold many equal names.
      if (std::min(a.name.size(), b.name.size()) <= 16)
        return a.name.size() < b.name.size() ? -1 : a.name.size() > b.name.size() ? 1 : 0;
      return CompareDisplayNames(a.name.substr(16), b.name.substr(16));
    };
    // Users of equal names keep the order they came in, so that the order is one whatever the
    // sort, and a snapshot saved in it and read back is in order already.
    const auto before = [&](const Place& a, const Place& b) {
      const int order = compare(a, b);
      return order != 0 ? order < 0 : a.position < b.position;
    };
    // Whether the users made so far are in order, so that the list needs no sort (a snapshot
    // read back from its cache file). Each range of users made checks itself while its names
    // are at hand; where two ranges meet is checked once both are made.
    bool inOrder = true;
    const auto inOrderAt = [&](std::size_t i) {
      return compare(placeOf((*users)[i - 1].User->DisplayName, 0), placeOf((*users)[i].User->DisplayName, 0)) <= 0;
    };
    // Makes the users of items [from, to) into `out`; the names made here go to `names`.
    // `ordered` becomes false when a user's name comes before the name of the one made before.
    const auto makeRange = [&](const LDAPItemList& items, std::size_t from, std::size_t to, const TextBlockRef& texts,
                               TextArena& names, std::string& scratch, UserList& out, bool& ordered) {
      Place last{};
      for (std::size_t position = from; position < to; ++position) {
        const LDAPItemTexts item = items.Texts(position);
        ComPtr<CLDAPUser> user(new CLDAPUser());
        user->SetBackend(this);
        // The users' texts stay in the snapshot's block, which each user keeps a reference on.
        user->TextBlock = texts;
        user->DisplayName = ComposeDisplayName(showNamesBy, item, names, scratch);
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
        folder.Fold(user->DisplayName, scratch);
        const std::string_view upper =
            scratch == user->DisplayName ? std::string_view(user->DisplayName) : names.Add(scratch);
        const std::uint32_t dnHash = DistinguishedNameHash(item.DN, folder, scratch);
        if (ordered) {
          const Place here = placeOf(user->DisplayName, 0);
          ordered = position == from || compare(last, here) <= 0;
          last = here;
        }
        out.push_back(UserListEntry{std::move(user), upper, dnHash});
      }
    };
    const auto makeUsers = [&](const LDAPItemList& items, std::size_t first, const TextBlockRef& texts) {
      // The whole list at once is made in the room it needs; page by page it grows as vectors
      // grow (room for exactly one more page each time would copy the list on every page).
      if (first == 0) users->reserve(items.size());
      const std::size_t base = users->size();
      const std::size_t count = items.size() - first;
      if (count < kUsersMadeBeside) {
        makeRange(items, first, items.size(), texts, *texts, scratch, *users, inOrder);
      } else {
        // Many at once (a cache file): two threads make a half each, the second with a block of
        // its own for its names, which then joins the snapshot's block.
        const std::size_t middle = first + count / 2;
        TextArena secondNames;
        UserList second;
        bool secondInOrder = inOrder;
        px::port::Beside([&] { makeRange(items, first, middle, texts, *texts, scratch, *users, inOrder); },
                         [&] {
                           std::string secondScratch;
                           second.reserve(items.size() - middle);
                           makeRange(items, middle, items.size(), texts, secondNames, secondScratch, second,
                                     secondInOrder);
                         });
        texts->Take(std::move(secondNames));
        users->insert(users->end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
        inOrder = inOrder && secondInOrder && inOrderAt(base + (middle - first));
      }
      if (inOrder && base > 0 && users->size() > base) inOrder = inOrderAt(base);
    };
    manager->EntriesArrived = [&](LDAPItemList& gathered, std::size_t first) {
      if (!gatheredTexts) gatheredTexts = gathered.SharedTexts();
      makeUsers(gathered, first, gatheredTexts);
    };
    // A failed fetch leaves whatever entries the manager holds, possibly none. An address book
    // left empty because the directory could not be read says why in the status row.
    const bool fetched = manager->Fetch();
    manager->EntriesArrived = nullptr;
    DirectoryFailure.clear();
    if (!fetched && manager->Count() == 0) {
      DirectoryFailure = manager->FailureText.empty() ? "The directory could not be read" : manager->FailureText;
      // Working offline was asked for and failed too: the row says why.
      if (*manager->CacheFailure)
        DirectoryFailure += std::string("; the cache file could not be read: ") + manager->CacheFailure;
    }
    const TextBlockRef texts = manager->Items.SharedTexts();
    if (texts != gatheredTexts || users->size() != manager->Items.size()) {
      users->clear();
      inOrder = true;
      makeUsers(manager->Items, 0, texts);
    }
    gatheredTexts.reset();
    foldLocale = CurrentCaseLocale();
    if (!inOrder) {
      // Two halves sorted, then merged.
      std::vector<Place> places(users->size());
      px::port::InHalves(places.size(), kUsersMadeBeside, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) places[i] = placeOf((*users)[i].User->DisplayName, i);
        std::sort(places.begin() + static_cast<std::ptrdiff_t>(from), places.begin() + static_cast<std::ptrdiff_t>(to),
                  before);
      });
      const auto middle = static_cast<std::ptrdiff_t>(places.size() / 2);
      std::inplace_merge(places.begin(), places.begin() + middle, places.end(), before);
      auto sorted = std::make_unique<UserList>(users->size());
      px::port::InHalves(places.size(), kUsersMadeBeside, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) (*sorted)[i] = std::move((*users)[places[i].position]);
      });
      users = std::move(sorted);
      if (manager->Unsaved) {
        manager->SaveOrder.resize(places.size());
        for (std::size_t i = 0; i < places.size(); ++i)
          manager->SaveOrder[i] = static_cast<std::uint32_t>(places[i].position);
      }
    }
    // The users are made from the items one for one, in their order: saved in the users'
    // order, the file holds the list as it is now.
    if (manager->Unsaved) manager->SaveCache();
    loaded = true;
  });
  {
    ObjectLock lock(*this);
    Users.swap(users);
    hashLocale_ = foldLocale;
    foldLocale_.swap(foldLocale);
    hashedGeneration_ = ++usersGeneration_;
  }
  // The old list's users go outside the lock: releasing one may release the backend too.
  ReleaseUsers(std::move(users));
  return loaded;
}

int ABLDAPBackeEnd::CompareUsers(const UserList& list, std::size_t position1, std::size_t position2) {
  const CLDAPUser* user1 = list[position1].User.get();
  const CLDAPUser* user2 = list[position2].User.get();
  // Two missing users are equal, so that the order stays consistent for any sort.
  if (!user1) return user2 ? -1 : 0;
  if (!user2) return 1;
  return CompareDisplayNames(user1->DisplayName, user2->DisplayName);
}

void ABLDAPBackeEnd::ClearUsers() { ReplaceUsers(nullptr); }

void ABLDAPBackeEnd::ReplaceUsers(std::unique_ptr<UserList> users) {
  {
    ObjectLock lock(*this);
    if (!users && !Users) return;
    Users.swap(users);
    ++usersGeneration_;
  }
  ReleaseUsers(std::move(users));
}

void ABLDAPBackeEnd::ReleaseUsers(std::unique_ptr<UserList> users) {
  if (!users) return;
  for (UserListEntry& entry : *users) entry.User.reset();
}

HRESULT ABLDAPBackeEnd::FillContentsTable() {
  HRESULT hr = S_OK;
  ObjectLock lock(*this);
  return Guarded(hr, [&] {
    if (!Users) return;
    // The rows of an unchanged list are there already: a later logon of a large address book
    // would otherwise spend its time writing them again, unchanged.
    const unsigned long generation = usersGeneration_;
    if (filledGeneration_ == generation) return;
    // In sets of rows, each written with one HrModifyRows: the table takes a set in one step.
    // A user that cannot give its row (no backend) ends the filling there, as does a table
    // that is missing or refuses a set; the rows before stay.
    if (!DirContents) {
      hr = MAPI_E_NO_SUPPORT;
      RaiseFailure("Unable to add user");
    }
    constexpr std::size_t kRowsPerSet = 1000;
    // Gathering a set reads the users' texts from all over memory; writing it makes the
    // table's copies. A large list is gathered on a second thread while the table takes the
    // set before; the table is written on this thread only, as a single set would be.
    const UserList& users = *Users;
    std::array<ContentsRowSet, 2> sets;
    std::size_t without = users.size();  // the first user who cannot give a row
    const auto gather = [&](std::size_t set) {
      ContentsRowSet& rows = sets[set % 2];
      const std::size_t end = std::min(users.size(), (set + 1) * kRowsPerSet);
      for (std::size_t i = set * kRowsPerSet; i < end; ++i) {
        PrefetchAhead(users, i, &CLDAPUser::DisplayName, &CLDAPUser::EmailAddress, &CLDAPUser::DistinguishedName);
        const UserListEntry& entry = users[i];
        if (!entry.User || !entry.User->Backend) {
          without = i;
          return false;
        }
        rows.Add(*entry.User.get());
      }
      return true;
    };
    const auto write = [&](std::size_t set) {
      ContentsRowSet& rows = sets[set % 2];
      hr = rows.size() ? rows.WriteTo(DirContents.get()) : S_OK;
      if (FAILED(hr)) RaiseFailure("Unable to add user");
    };
    Pipelined((users.size() + kRowsPerSet - 1) / kRowsPerSet, gather, write);
    if (without != users.size()) {
      hr = MAPI_E_NO_SUPPORT;
      RaiseFailure("Unable to add user");
    }
    filledGeneration_ = generation;
    hr = S_OK;
  });
}

HRESULT ABLDAPBackeEnd::Configure(IProfSect* section) {
  HRESULT hr = MAPI_E_NO_SUPPORT;
  MapiBuffer<SPropValue> stored(pfnFreeBuffer);
  MapiBuffer<SPropValue> edited(pfnFreeBuffer);
  std::unique_ptr<CLDAPProfileData> data;
  return Guarded(hr, [&] {
    if (!section) {
      hr = MAPI_E_INVALID_PARAMETER;
      RaiseFailure("ERROR: no profile section");
    }
    data = std::make_unique<CLDAPProfileData>();
    ULONG count = 0;
    hr = section->GetProps(ProfilePropTags(), 0, &count, stored.put_typed());
    if (FAILED(hr)) RaiseFailure("ERROR: getting the profile properties");
    data->LoadProps(count, stored.get());

    switch (ShowConfigDialog(BackendName, *data)) {
      case DialogEnd::NoDisplay: hr = MAPI_E_NO_SUPPORT; RaiseFailure("ERROR: no display for the configuration dialog");
      // A broken installation, not a process that cannot show windows.
      case DialogEnd::Missing:
        hr = MAPI_E_CALL_FAILED;
        RaiseFailure("ERROR: the configuration dialog cannot be loaded");
      case DialogEnd::OutOfMemory: hr = E_OUTOFMEMORY; RaiseFailure("Out of memory");
      case DialogEnd::Cancelled: break;
      case DialogEnd::Ok: {
        ULONG editedCount = 0;
        data->BuildProps(&editedCount, edited.put_typed());
        if (editedCount == PROFILE_PROP_COUNT) {
          hr = section->SetProps(editedCount, edited.get(), nullptr);
          if (FAILED(hr)) RaiseFailure("ERROR: Setting the profile properties");
        }
        break;
      }
    }
    hr = S_OK;
  });
}

HRESULT ABLDAPBackeEnd::FindUserByName(std::string name, LPSPropTagArray lpPropTags, LPSPropValue* lppValues,
                                       ULONG* lpcValues) {
  HRESULT hr = MAPI_E_NOT_FOUND;
  return Guarded(hr, [&] {
    if (!lppValues || !lpcValues) {
      hr = MAPI_E_INVALID_PARAMETER;
      RaiseFailure("Invalid parameter");
    }
    if (name.empty()) RaiseFailure("Not found");
    const std::string upperName = UpperCased(std::move(name));
    ComPtr<CLDAPUser> match;
    unsigned matches = 0;
    {
      // The list and its fold locale are read together, under the lock that a load swaps
      // them under; the properties of the match are read after it.
      ObjectLock lock(*this);
      if (!Users) RaiseFailure("Not found");
      // The names folded at load time serve as long as the locale is the one they were folded
      // in; otherwise each is folded again, as the typed name was.
      const bool folded = CurrentCaseLocale() == foldLocale_;
      for (const UserListEntry& entry : *Users) {
        if (!entry.User) continue;
        const bool found = folded
                               ? entry.UpperDisplayName.find(upperName) != std::string_view::npos
                               : UpperCased(std::string(entry.User->DisplayName)).find(upperName) != std::string::npos;
        if (!found) continue;
        match = entry.User;
        // A second match already decides the answer.
        if (++matches > 1) break;
      }
    }
    if (matches == 0) RaiseFailure("Not found");
    if (matches > 1) {
      hr = MAPI_E_AMBIGUOUS_RECIP;
      RaiseFailure("Ambiguous");
    }
    if (*lppValues) {
      pfnFreeBuffer(*lppValues);
      *lppValues = nullptr;
    }
    LPSPropTagArray tags =
        lpPropTags ? lpPropTags : const_cast<LPSPropTagArray>(reinterpret_cast<const SPropTagArray*>(&ResolvedProps));
    *lpcValues = 0;
    hr = match->GetProps(tags, 0, lpcValues, lppValues);
    if (FAILED(hr)) RaiseFailure("Unable to obtain the properties");
    hr = S_OK;
  });
}

HRESULT ABLDAPBackeEnd::FindUserByEntryID(ULONG cbEntryID, LPENTRYID lpEntryID, ComPtr<CLDAPUser>* user) {
  if (!user) return MAPI_E_INVALID_PARAMETER;
  user->reset();
  std::string key;
  if (FAILED(UserKeyFromEntryID(cbEntryID, lpEntryID, &key))) return MAPI_E_INVALID_ENTRYID;
  ObjectLock lock(*this);
  if (!Users) return MAPI_E_INVALID_ENTRYID;
  HRESULT hr = MAPI_E_INVALID_ENTRYID;
  return Guarded(hr, [&] {
    if (hashedGeneration_ != usersGeneration_ || CurrentCaseLocale() != hashLocale_) HashDistinguishedNames();
    const CaseFolder folder;
    std::string scratch;
    const std::uint32_t hash = DistinguishedNameHash(key, folder, scratch);
    const UserList& users = *Users;
    const auto found = [&](std::size_t position) {
      const UserListEntry& entry = users[position];
      if (entry.DNHash != hash || !entry.User || !SameDistinguishedName(key, entry.DistinguishedName())) return false;
      *user = entry.User;
      hr = S_OK;
      return true;
    };
    if (dnIndexGeneration_ != usersGeneration_) {
      // The first few users of a list are found by walking its hashes: a client that opens one
      // or two users (a query that shows their titles) should not wait for the index.
      if (linearGeneration_ != usersGeneration_) {
        linearGeneration_ = usersGeneration_;
        linearLookups_ = 0;
      }
      if (linearLookups_++ < kLinearLookups) {
        for (std::size_t i = 0; i < users.size(); ++i)
          if (found(i)) return;
        return;
      }
      IndexDistinguishedNames();
    }
    const auto candidates =
        std::equal_range(dnIndex_.begin(), dnIndex_.end(), DNIndexEntry{hash, 0},
                         [](const DNIndexEntry& a, const DNIndexEntry& b) { return a.hash < b.hash; });
    for (auto it = candidates.first; it != candidates.second; ++it)
      if (found(it->position)) return;
  });
}

void ABLDAPBackeEnd::HashDistinguishedNames() {
  const CaseFolder folder;
  std::string scratch;
  for (UserListEntry& entry : *Users) entry.DNHash = DistinguishedNameHash(entry.DistinguishedName(), folder, scratch);
  hashedGeneration_ = usersGeneration_;
  hashLocale_ = CurrentCaseLocale();
  dnIndexGeneration_ = ~0UL;  // it holds the old hashes
}

void ABLDAPBackeEnd::IndexDistinguishedNames() {
  dnIndexGeneration_ = ~0UL;
  dnIndex_.clear();
  dnIndex_.reserve(Users->size());
  for (std::size_t position = 0; position < Users->size(); ++position)
    dnIndex_.push_back({(*Users)[position].DNHash, position});
  std::sort(dnIndex_.begin(), dnIndex_.end(), [](const DNIndexEntry& a, const DNIndexEntry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
  });
  dnIndexGeneration_ = usersGeneration_;
}

void AppendEntryID(std::string& out, const MAPIUID& providerUID, ULONG kind, ULONG objectType, std::string_view key) {
  if (key.size() > std::numeric_limits<ULONG>::max() - ENTRYID_HEADER_SIZE - 1) throw std::bad_alloc();
  const ULONG keyLength = static_cast<ULONG>(key.size()) + 1;
  unsigned char header[ENTRYID_HEADER_SIZE] = {};
  std::memcpy(&header[ENTRYID_UID_OFFSET], providerUID.ab, sizeof(providerUID.ab));
  header[ENTRYID_KIND_OFFSET] = static_cast<BYTE>(kind);
  PutLittleEndian32(&header[ENTRYID_OBJECT_TYPE_OFFSET], objectType);
  PutLittleEndian32(&header[ENTRYID_KEY_LENGTH_OFFSET], keyLength);
  out.append(reinterpret_cast<const char*>(header), sizeof header).append(key).push_back('\0');
}

std::unique_ptr<CBinary> ABLDAPBackeEnd::MakeEntryID(ULONG kind, ULONG objectType, std::string_view key) {
  std::unique_ptr<CBinary> result;
  HRESULT hr = S_OK;
  Guarded(hr, [&] {
    std::string bytes;
    AppendEntryID(bytes, ProviderUID, kind, objectType, key);
    auto entryID =
        std::make_unique<CBinary>(static_cast<ULONG>(bytes.size()), reinterpret_cast<const BYTE*>(bytes.data()));
    if (entryID->cb != bytes.size()) RaiseFailure("Out of memory");
    result = std::move(entryID);
  });
  return result;
}

bool ABLDAPBackeEnd::HasOwnHeader(ULONG cbEntryID, LPENTRYID lpEntryID, bool checkReadable) const {
  if (cbEntryID < ENTRYID_HEADER_SIZE || !lpEntryID) return false;
  if (checkReadable && IsBadReadPtr(lpEntryID, cbEntryID)) return false;
  return std::memcmp(Bytes(lpEntryID) + ENTRYID_UID_OFFSET, ProviderUID.ab, sizeof(ProviderUID.ab)) == 0;
}

HRESULT ABLDAPBackeEnd::DecodeEntryKind(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG* kind) {
  if (kind) *kind = 0;
  if (cbEntryID == 0 && !lpEntryID) {
    // How MAPI asks for a provider's root container.
    if (kind) *kind = ENTRY_KIND_ROOT;
    return S_OK;
  }
  if (!HasOwnHeader(cbEntryID, lpEntryID, true)) return MAPI_E_INVALID_ENTRYID;
  if (kind) *kind = Bytes(lpEntryID)[ENTRYID_KIND_OFFSET];
  return S_OK;
}

HRESULT ABLDAPBackeEnd::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                        ULONG, ULONG* lpulResult) {
  if (!lpulResult) return MAPI_E_INVALID_PARAMETER;
  *lpulResult = 0;
  if (!HasOwnHeader(cbEntryID1, lpEntryID1, true) || !HasOwnHeader(cbEntryID2, lpEntryID2, true))
    return MAPI_E_INVALID_ENTRYID;
  if (cbEntryID1 != cbEntryID2) return S_OK;
  if (std::memcmp(lpEntryID1, lpEntryID2, cbEntryID1) != 0) return S_OK;
  *lpulResult = 1;
  return S_OK;
}

bool ABLDAPBackeEnd::IsOwnEntryID(ULONG cbEntryID, LPENTRYID lpEntryID) {
  return HasOwnHeader(cbEntryID, lpEntryID, true);
}

HRESULT ABLDAPBackeEnd::UserKeyFromEntryID(ULONG cbEntryID, LPENTRYID lpEntryID, std::string* key) {
  if (!key) return MAPI_E_INVALID_PARAMETER;
  key->clear();
  if (cbEntryID < ENTRYID_HEADER_SIZE || !lpEntryID || IsBadReadPtr(lpEntryID, cbEntryID))
    return MAPI_E_INVALID_ENTRYID;
  const BYTE* bytes = Bytes(lpEntryID);
  if (GetLittleEndian32(bytes + ENTRYID_KEY_LENGTH_OFFSET) < 2) return MAPI_E_INVALID_ENTRYID;
  const BYTE* keyStart = bytes + ENTRYID_HEADER_SIZE;
  const BYTE* end = static_cast<const BYTE*>(std::memchr(keyStart, 0, cbEntryID - ENTRYID_HEADER_SIZE));
  if (!end || end == keyStart) return MAPI_E_INVALID_ENTRYID;
  key->assign(reinterpret_cast<const char*>(keyStart), static_cast<std::size_t>(end - keyStart));
  return S_OK;
}

bool ABLDAPBackeEnd::SameDistinguishedName(std::string_view key, std::string_view distinguishedName) {
  if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      distinguishedName.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return false;
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, key.data(), static_cast<int>(key.size()),
                        distinguishedName.data(), static_cast<int>(distinguishedName.size())) == CSTR_EQUAL;
}

HRESULT ABLDAPBackeEnd::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                  ULONG* lpulObjType, LPUNKNOWN* lppUnk) {
  if (!lpulObjType || !lppUnk) return MAPI_E_INVALID_PARAMETER;
  *lpulObjType = 0;
  *lppUnk = nullptr;
  // Any of the four for any kind; the kind decides what is handed out.
  if (lpInterface && *lpInterface != IID_IMAPIProp && *lpInterface != IID_IMAPIContainer &&
      *lpInterface != IID_IABContainer && *lpInterface != IID_IMailUser)
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  ObjectLock lock(*this);
  HRESULT hr = MAPI_E_INVALID_ENTRYID;
  return Guarded(hr, [&] {
    ULONG kind = 0;
    if (FAILED(DecodeEntryKind(cbEntryID, lpEntryID, &kind))) RaiseFailure("My Object");
    switch (kind) {
      case ENTRY_KIND_ROOT:
        hr = OpenContainer(RootContainer, RootHierarchy.get(), RootContents.get(), "Root",
                           AB_SUBCONTAINERS | AB_UNMODIFIABLE, RootEntryID.get(), lpulObjType, lppUnk);
        break;
      case ENTRY_KIND_DIRECTORY:
        hr = OpenContainer(DirContainer, DirHierarchy.get(), DirContents.get(), "Dir", AB_RECIPIENTS | AB_UNMODIFIABLE,
                           DirEntryID.get(), lpulObjType, lppUnk);
        break;
      case ENTRY_KIND_MAILUSER:
        // Its result is not looked at: without users the open below fails on its own.
        if (!Users) LoadDirectory();
        hr = OpenMailUser(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
        break;
      default: hr = MAPI_E_INVALID_ENTRYID; break;
    }
  });
}

HRESULT ABLDAPBackeEnd::OpenContainer(ComPtr<CABContainer>& container, ITableData* hierarchy, ITableData* contents,
                                      const char* name, ULONG containerFlags, const CBinary* entryID,
                                      ULONG* lpulObjType, LPUNKNOWN* lppUnk) {
  HRESULT hr = MAPI_E_NOT_ENOUGH_MEMORY;
  return Guarded(hr, [&] {
    if (!container)
      container = ComPtr<CABContainer>(new CABContainer(this, hierarchy, contents, name, containerFlags, entryID));
    container->AddRef();
    *lppUnk = static_cast<IABContainer*>(container.get());
    *lpulObjType = MAPI_ABCONT;
    hr = S_OK;
  });
}

HRESULT ABLDAPBackeEnd::OpenMailUser(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID, ULONG, ULONG* lpulObjType,
                                     LPUNKNOWN* lppUnk) {
  if (!lpulObjType || !lppUnk) return MAPI_E_INVALID_PARAMETER;
  *lpulObjType = 0;
  *lppUnk = nullptr;
  HRESULT hr = MAPI_E_INVALID_ENTRYID;
  return Guarded(hr, [&] {
    if (!Users) RaiseFailure("User Data List is empty");
    ComPtr<CLDAPUser> user;
    hr = FindUserByEntryID(cbEntryID, lpEntryID, &user);
    if (FAILED(hr)) {
      hr = MAPI_E_INVALID_ENTRYID;
      RaiseFailure("No such user");
    }
    hr = MAPI_E_NOT_ENOUGH_MEMORY;
    *lppUnk = static_cast<IMailUser*>(new CLDAPMailUser(user.get()));
    *lpulObjType = MAPI_MAILUSER;
    hr = S_OK;
  });
}
