#include "backend/ldapbe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "backend/namefold.h"
#include "base/guard.h"
#include "config/configure.h"
#include "directory/cacheage.h"
#include "directory/ldapcon.h"
#include "directory/syncstate.h"
#include "identifiers/rabguid.h"
#include "mapicode.h"
#include "recipients/ldapmapiuser.h"
#include "secondthread.h"
#include "windows.h"

namespace {
// What a resolved recipient carries when the caller names no properties.
const SizedSPropTagArray(11, ResolvedProps) = {
    11,
    {PR_ENTRYID, PR_SEARCH_KEY, PR_ADDRTYPE, PR_DISPLAY_NAME, PR_DISPLAY_TYPE, PR_EMAIL_ADDRESS, PR_INSTANCE_KEY,
     PR_OBJECT_TYPE, PR_TRANSMITABLE_DISPLAY_NAME, PR_SEND_RICH_INFO, PR_7BIT_DISPLAY_NAME}};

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
}  // namespace

ABLDAPBackeEnd::ABLDAPBackeEnd(HINSTANCE instance, IMAPISupport* support) : GenericBackEnd(instance, support) {
  ProviderUID = ABLDAPProviderUID;
  BackendName = kLDAPBackendName;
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
  bool loaded = false;
  HRESULT hr = S_OK;
  // The new list is built aside, without the lock (a fetch takes long), and swapped in whole
  // with the locale its names were folded in: a reader sees the old list or the new one.
  std::unique_ptr<UserList> users;
  std::string foldLocale;
  Guarded(hr, [&] {
    users = std::make_unique<UserList>();
    // The manager lives for this load only.
    const std::unique_ptr<LDAPListManager> manager = NewListManager();
    UserListMaker maker(users, this, Profile->ShowNamesBy);
    FetchUsers(*manager, maker);
    foldLocale = CurrentCaseLocale();
    maker.Order(manager->Unsaved ? &manager->SaveOrder : nullptr);
    // The users are made from the items one for one, in their order: saved in the users'
    // order, the file holds the list as it is now.
    if (manager->Unsaved) manager->SaveCache();
    loaded = true;
  });
  SwapInUsers(std::move(users), std::move(foldLocale));
  return loaded;
}

std::unique_ptr<LDAPListManager> ABLDAPBackeEnd::NewListManager() const {
  auto manager = std::make_unique<LDAPListManager>();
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
  // The snapshot is saved after the users are ordered, in their order: read back, it is in
  // order already.
  manager->CallerSaves = true;
  // The snapshot follows the directory's changes for as long as nothing that decides which
  // entries it holds, or how they read and are named, changes.
  manager->SyncSettings = SyncSettingsText({{"server", Profile->ServerName},
                                            {"ssl", Profile->UseSSL ? "1" : "0"},
                                            {"version3", Profile->UseVersion3 ? "1" : "0"},
                                            {"base", Profile->SearchDN},
                                            {"subtree", Profile->DeepSearch ? "1" : "0"},
                                            {"filter", Profile->SearchString},
                                            {"mapping", Profile->SchemaMapping},
                                            {"names", std::to_string(Profile->ShowNamesBy)},
                                            {"bind", Profile->Authenticate ? Profile->BindDN : std::string()}});
  manager->OrderKey = [showNamesBy = Profile->ShowNamesBy](const LDAPItemTexts& item) {
    return DisplayNameOrderKey(showNamesBy, item);
  };
  return manager;
}

void ABLDAPBackeEnd::FetchUsers(LDAPListManager& manager, UserListMaker& users) {
  // The users are made while the pages of the search arrive, when the client would otherwise
  // wait for the server. They count only when what the search gathered became the snapshot
  // (the whole search succeeded); otherwise they are made again from what the manager holds.
  TextBlockRef gatheredTexts;
  manager.EntriesArrived = [&](LDAPItemList& gathered, std::size_t first) {
    if (!gatheredTexts) gatheredTexts = gathered.SharedTexts();
    users.Add(gathered, first, gatheredTexts);
  };
  // A failed fetch leaves whatever entries the manager holds, possibly none. An address book
  // left empty because the directory could not be read says why in the status row.
  const bool fetched = manager.Fetch();
  manager.EntriesArrived = nullptr;
  DirectoryFailure.clear();
  switch (manager.SnapshotMade) {
    case LDAPListManager::Made::Whole: SnapshotSource = "whole"; break;
    case LDAPListManager::Made::Changes:
      SnapshotSource = "changes: " + std::to_string(manager.Added) + " added / " + std::to_string(manager.Changed) +
                       " changed / " + std::to_string(manager.Removed) + " removed";
      break;
    case LDAPListManager::Made::Cache: SnapshotSource = "from the cache"; break;
    default: SnapshotSource.clear(); break;
  }
  if (!fetched && manager.Count() == 0) {
    DirectoryFailure = manager.FailureText.empty() ? "The directory could not be read" : manager.FailureText;
    // Working offline was asked for and failed too: the row says why.
    if (*manager.CacheFailure)
      DirectoryFailure += std::string("; the cache file could not be read: ") + manager.CacheFailure;
  }
  const TextBlockRef texts = manager.Items.SharedTexts();
  if (texts != gatheredTexts || users.size() != manager.Items.size()) {
    users.Restart();
    users.Add(manager.Items, 0, texts);
  }
}

void ABLDAPBackeEnd::SwapInUsers(std::unique_ptr<UserList> users, std::string foldLocale) {
  {
    ObjectLock lock(*this);
    Users.swap(users);
    dnIndex_.HashesMade(++usersGeneration_, foldLocale);
    foldLocale_.swap(foldLocale);
  }
  // The old list's users go outside the lock: releasing one may release the backend too.
  ReleaseUsers(std::move(users));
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
    px::port::Pipelined((users.size() + kRowsPerSet - 1) / kRowsPerSet, gather, write);
    if (without != users.size()) {
      hr = MAPI_E_NO_SUPPORT;
      RaiseFailure("Unable to add user");
    }
    filledGeneration_ = generation;
    hr = S_OK;
  });
}

HRESULT ABLDAPBackeEnd::Configure(IProfSect* section) { return ConfigureProfileSection(section, BackendName); }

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
    const UserListEntry* entry = dnIndex_.Find(*Users, usersGeneration_, key);
    if (!entry) return;
    *user = entry->User;
    hr = S_OK;
  });
}

std::unique_ptr<CBinary> ABLDAPBackeEnd::MakeEntryID(ULONG kind, ULONG objectType, std::string_view key) {
  return ::MakeEntryID(ProviderUID, kind, objectType, key);
}

bool ABLDAPBackeEnd::HasOwnHeader(ULONG cbEntryID, LPENTRYID lpEntryID, bool checkReadable) const {
  return HasEntryIDHeader(ProviderUID, cbEntryID, lpEntryID, checkReadable);
}

HRESULT ABLDAPBackeEnd::DecodeEntryKind(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG* kind) {
  if (kind) *kind = 0;
  if (cbEntryID == 0 && !lpEntryID) {
    // How MAPI asks for a provider's root container.
    if (kind) *kind = ENTRY_KIND_ROOT;
    return S_OK;
  }
  if (!HasOwnHeader(cbEntryID, lpEntryID, true)) return MAPI_E_INVALID_ENTRYID;
  if (kind) *kind = EntryIDKind(lpEntryID);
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
  return EntryIDKey(cbEntryID, lpEntryID, key);
}

bool ABLDAPBackeEnd::SameDistinguishedName(std::string_view key, std::string_view distinguishedName) {
  return SameDistinguishedNames(key, distinguishedName);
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

HRESULT ABLDAPBackeEnd::OpenContainer(ComPtr<IABContainer>& container, ITableData* hierarchy, ITableData* contents,
                                      const char* name, ULONG containerFlags, const CBinary* entryID,
                                      ULONG* lpulObjType, LPUNKNOWN* lppUnk) {
  HRESULT hr = MAPI_E_NOT_ENOUGH_MEMORY;
  return Guarded(hr, [&] {
    if (!container) {
      if (!MakeContainer) {
        hr = MAPI_E_NO_SUPPORT;
        RaiseFailure("No containers");
      }
      container = ComPtr<IABContainer>(MakeContainer(this, hierarchy, contents, name, containerFlags, entryID));
      if (!container) RaiseFailure("Out of memory");
    }
    container->AddRef();
    *lppUnk = container.get();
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
