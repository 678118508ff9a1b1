// The LDAP backend against a real slapd: a snapshot becomes the sorted user list and the
// directory contents table, and typed names resolve against it.
#include "backend/ldapbe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "directory/ldapcon.h"
#include "mapicode.h"
#include "mapiptr.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "scripted_msgbox.h"
#include "slapd.h"
#include "tempdir.h"

namespace {
using Bytes = std::vector<BYTE>;

constexpr const char* kPeopleDN = "ou=people,dc=example,dc=com";
constexpr const char* kMapping =
    "First Name=givenName\nLast Name=sn\nTitle=title\nCompany=o\nDepartment=ou\n"
    "Telephone Number=telephoneNumber\nFax Number=facsimileTelephoneNumber\nMobile=mobile\n"
    "E-mail Address=mail";

std::string Person(const std::string& uid, const std::string& cn, const std::string& given, const std::string& sn,
                   const std::string& more = "") {
  std::string ldif = "dn: uid=" + uid + ",ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: " + uid +
                     "\ncn: " + cn + "\nsn: " + sn + "\n";
  if (!given.empty()) ldif += "givenName: " + given + "\n";
  return ldif + more + "\n";
}

std::string PeopleLdif() {
  return "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n"
         "dn: ou=empty,dc=example,dc=com\nobjectClass: organizationalUnit\nou: empty\n\n"
         "dn: ou=single,dc=example,dc=com\nobjectClass: organizationalUnit\nou: single\n\n"
         "dn: uid=only,ou=single,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: only\ncn: Only One\n"
         "sn: One\n\n" +
         Person("jsmith", "John Smith", "John", "Smith",
                "mail: John.Smith@example.com\ntitle: Engineer\no: Example Ltd\nou: Research\n"
                "telephoneNumber: +1 555 0100\nfacsimileTelephoneNumber: +1 555 0101\nmobile: +1 555 0102\n") +
         Person("asmithers", "Ann Smithers", "Ann", "Smithers", "mail: ann@example.com\n") +
         Person("adams", "adams", "Abe", "adams") + Person("underscore", "_x", "Xaver", "_x") +
         Person("baker", "Baker", "Bea", "Baker", "mail: bea@example.com\n") +
         Person("nofirst", "Nofirst", "", "Nofirst") +
         Person("jmueller", "J\xC3\xBCrgen M\xC3\xBCller", "J\xC3\xBCrgen", "M\xC3\xBCller",
                "mail: juergen@example.com\n");
}

// Display names of the people under ou=people by ShowNamesBy, in display-name order.
const std::vector<std::vector<std::string>> kSortedNames = {
    {" Nofirst", "Abe adams", "Ann Smithers", "Bea Baker", "John Smith", "J\xC3\xBCrgen M\xC3\xBCller", "Xaver _x"},
    {"adams, Abe", "Baker, Bea", "M\xC3\xBCller, J\xC3\xBCrgen", "Nofirst, ", "Smith, John", "Smithers, Ann",
     "_x, Xaver"},
    {"adams", "Ann Smithers", "Baker", "John Smith", "J\xC3\xBCrgen M\xC3\xBCller", "Nofirst", "_x"},
    {"", "", "", "", "", "", ""},
};

std::string TextOf(const SPropValue* v) { return v && v->Value.lpszA ? v->Value.lpszA : "<missing>"; }
Bytes BytesOf(const SBinary& bin) { return bin.lpb ? Bytes(bin.lpb, bin.lpb + bin.cb) : Bytes(); }

// Everything one contents-table row says, for comparing whole rows.
struct Row {
  std::string displayName, email, addressType;
  LONG displayType, objectType;
  Bytes entryID, instanceKey;
  bool operator==(const Row&) const = default;
};

std::vector<Row> ContentsRows(ITableData* data) {
  std::vector<Row> result;
  ComPtr<IMAPITable> view;
  EXPECT_EQ(data->HrGetView(nullptr, nullptr, 0, view.put()), S_OK);
  LPSRowSet rows = nullptr;
  EXPECT_EQ(view->QueryRows(100000, 0, &rows), S_OK);
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SRow& row = rows->aRow[i];
    auto find = [&](ULONG tag) { return PpropFindProp(row.lpProps, row.cValues, tag); };
    result.push_back({TextOf(find(PR_DISPLAY_NAME)), TextOf(find(PR_EMAIL_ADDRESS)), TextOf(find(PR_ADDRTYPE)),
                      find(PR_DISPLAY_TYPE)->Value.l, find(PR_OBJECT_TYPE)->Value.l,
                      BytesOf(find(PR_ENTRYID)->Value.bin), BytesOf(find(PR_INSTANCE_KEY)->Value.bin)});
  }
  FreeProws(rows);
  return result;
}

class LDAPBackend : public testing::Test {
 protected:
  static void SetUpTestSuite() { server = new SlapdServer({.ldif = PeopleLdif()}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { MakeBackend(); }
  void MakeBackend() {
    backend = new ABLDAPBackeEnd(nullptr, nullptr);
    backend->Profile = std::make_unique<CLDAPProfileData>();
    CLDAPProfileData& profile = *backend->Profile;
    profile.ServerName = server->HostPort();
    profile.SearchDN = kPeopleDN;
    profile.SearchString = "(objectClass=inetOrgPerson)";
    profile.SchemaMapping = kMapping;
    profile.CacheFileName = (dir / "people.pxb").string();
  }
  void TearDown() override { DropBackend(); }
  // Loads, offline, a snapshot kept in the cache file whose entries have these distinguished
  // and common names; the common name is the display name.
  void LoadOffline(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<LDAPItem> items(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      items[i].DN = entries[i].first;
      items[i].CommonName = entries[i].second;
    }
    LoadOffline(items, 2);
  }
  // The same for people uid=p0, uid=p1, ... under ou=people whose common names are `names`.
  void LoadOfflineNamed(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t i = 0; i < names.size(); ++i)
      entries.emplace_back("uid=p" + std::to_string(i) + ",ou=people,dc=example,dc=com", names[i]);
    LoadOffline(entries);
  }
  // Loads, offline, a snapshot of these items kept in the cache file.
  void LoadOffline(const std::vector<LDAPItem>& items, LONG showNamesBy) {
    {
      LDAPListManager earlier;
      earlier.CacheFileName = backend->Profile->CacheFileName;
      earlier.Items = items;
      ScriptedMessageBoxes boxes;
      ASSERT_TRUE(earlier.SaveCache());
    }
    backend->Profile->ShowNamesBy = showNamesBy;
    backend->Profile->ServerName = "127.0.0.1:" + std::to_string(SlapdServer::UnusedPort());
    ScriptedMessageBoxes boxes({IDYES});  // work offline
    ASSERT_TRUE(backend->LoadDirectory());
  }
  void DropBackend() {
    // The users hold references on the backend: clearing the list breaks the cycle.
    backend->ClearUsers();
    EXPECT_EQ(backend->RefCount, 1);
    backend->Release();
  }

  std::vector<std::string> DisplayNames() const {
    std::vector<std::string> names;
    for (const UserListEntry& entry : *backend->Users) names.emplace_back(entry.User->DisplayName);
    return names;
  }
  CLDAPUser* UserNamed(const std::string& displayName) const {
    for (const UserListEntry& entry : *backend->Users)
      if (entry.User->DisplayName == displayName) return entry.User.get();
    return nullptr;
  }

  static SlapdServer* server;
  TempDir dir;
  ABLDAPBackeEnd* backend = nullptr;
};
SlapdServer* LDAPBackend::server = nullptr;

}  // namespace

TEST_F(LDAPBackend, DisplayNamesAreComposedAndSortedAsConfigured) {
  for (LONG showNamesBy = 0; showNamesBy < 4; ++showNamesBy) {
    backend->Profile->ShowNamesBy = showNamesBy;
    ScriptedMessageBoxes boxes;
    ASSERT_TRUE(backend->LoadDirectory());
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(DisplayNames(), kSortedNames[showNamesBy]) << showNamesBy;
    for (std::size_t i = 1; i < backend->Users->size(); ++i)
      EXPECT_LE(ABLDAPBackeEnd::CompareUsers(*backend->Users, i - 1, i), 0) << i;
  }
}

TEST_F(LDAPBackend, EveryUserCarriesItsEntryAndTheBackend) {
  backend->Profile->ShowNamesBy = 1;
  ASSERT_TRUE(backend->LoadDirectory());
  ASSERT_EQ(backend->Users->size(), 7u);
  for (const UserListEntry& entry : *backend->Users) {
    EXPECT_EQ(entry.DistinguishedName(), entry.User->DistinguishedName);
    EXPECT_EQ(entry.User->Backend.get(), backend);
  }
  EXPECT_EQ(backend->RefCount, 1 + 7);
  const CLDAPUser* john = UserNamed("Smith, John");
  ASSERT_NE(john, nullptr);
  EXPECT_EQ(john->DistinguishedName, "uid=jsmith,ou=people,dc=example,dc=com");
  EXPECT_EQ(john->GivenName, "John");
  EXPECT_EQ(john->Surname, "Smith");
  EXPECT_EQ(john->EmailAddress, "John.Smith@example.com");
  EXPECT_EQ(john->Title, "Engineer");
  EXPECT_EQ(john->Company, "Example Ltd");
  EXPECT_EQ(john->Department, "Research");
  EXPECT_EQ(john->BusinessPhone, "+1 555 0100");
  EXPECT_EQ(john->BusinessFax, "+1 555 0101");
  EXPECT_EQ(john->Mobile, "+1 555 0102");
}

TEST_F(LDAPBackend, ContentsTableHoldsOneRowPerUserInListOrder) {
  for (LONG showNamesBy : {0, 3}) {
    // A fresh backend: rows written again keep the place of their first writing.
    DropBackend();
    MakeBackend();
    backend->Profile->ShowNamesBy = showNamesBy;
    ASSERT_TRUE(backend->LoadDirectory());
    ASSERT_EQ(backend->InitTables(), S_OK);
    std::vector<Row> expected;
    for (const UserListEntry& entry : *backend->Users) {
      const auto id = entry.User->MakeEntryID();
      const Bytes idBytes = BytesOf(id->AsSBinary());
      expected.push_back({std::string(entry.User->DisplayName), std::string(entry.User->EmailAddress), "SMTP", 0, 6,
                          idBytes, idBytes});
    }
    EXPECT_EQ(ContentsRows(backend->DirContents.get()), expected) << showNamesBy;
    // Every further InitTables writes every row again, replacing the rows already there.
    ASSERT_EQ(backend->InitTables(), S_OK);
    EXPECT_EQ(ContentsRows(backend->DirContents.get()), expected) << showNamesBy;
  }
}

TEST_F(LDAPBackend, WithoutConfigurationNothingIsFetched) {
  backend->Profile.reset();
  ScriptedMessageBoxes boxes;
  EXPECT_FALSE(backend->LoadDirectory());
  ASSERT_TRUE(backend->Users);
  EXPECT_TRUE(backend->Users->empty());
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(LDAPBackend, EmptyAndSingleSnapshots) {
  backend->Profile->SearchDN = "ou=empty,dc=example,dc=com";
  ASSERT_TRUE(backend->LoadDirectory());
  ASSERT_TRUE(backend->Users);
  EXPECT_TRUE(backend->Users->empty());
  EXPECT_EQ(backend->InitTables(), S_OK);
  EXPECT_TRUE(ContentsRows(backend->DirContents.get()).empty());

  backend->Profile->SearchDN = "ou=single,dc=example,dc=com";
  ASSERT_TRUE(backend->LoadDirectory());
  EXPECT_EQ(DisplayNames(), std::vector<std::string>{" One"});
}

TEST_F(LDAPBackend, FailedFetchIsAnEmptyAddressBookNotAFailure) {
  backend->Profile->ServerName = "127.0.0.1:" + std::to_string(SlapdServer::UnusedPort());
  ScriptedMessageBoxes boxes({IDNO});  // do not work offline
  EXPECT_TRUE(backend->LoadDirectory());
  ASSERT_TRUE(backend->Users);
  EXPECT_TRUE(backend->Users->empty());
  EXPECT_FALSE(boxes.Boxes().empty());
}

TEST_F(LDAPBackend, AnAddressBookLeftEmptySaysWhyTheCacheFileFailedToo) {
  // The server cannot be reached, the user works offline, and the cache file cannot serve.
  const std::string file = backend->Profile->CacheFileName;
  std::string whole;
  {
    LDAPListManager earlier;
    earlier.CacheFileName = file;
    earlier.Items = std::vector<LDAPItem>(2);
    ASSERT_TRUE(earlier.SaveCache());
    whole = ReadAll(file);
  }
  std::string otherVersion = whole;
  otherVersion[4] = 2;
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    std::string reason;                // empty: the file serves
  } cases[] = {
      {"missing", std::nullopt, "Cannot open the cache file"},
      {"short", whole.substr(0, 11), "Unable to load the cache file header"},
      {"other", std::string("PK\x03\x04 something else entirely"), "No a LDAP cache file"},
      {"version", otherVersion, "Incorrect version of the cache file"},
      {"first record cut", whole.substr(0, 30), "Error Loading LDAP item from the cache file"},
      {"good", whole, ""},
  };
  backend->Profile->ServerName = "127.0.0.1:" + std::to_string(SlapdServer::UnusedPort());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    if (c.bytes) std::ofstream(file, std::ios::binary) << *c.bytes;
    ScriptedMessageBoxes boxes({IDYES});  // work offline
    ASSERT_TRUE(backend->LoadDirectory());
    if (c.reason.empty()) {
      EXPECT_EQ(backend->Users->size(), 2u);
      EXPECT_EQ(backend->DirectoryFailure, "");
      continue;
    }
    EXPECT_TRUE(backend->Users->empty());
    const std::string& failure = backend->DirectoryFailure;
    EXPECT_EQ(failure.rfind("Unable to connect to the LDAP server. Error Code 0x51", 0), 0u) << failure;
    const std::string ending = "; the cache file could not be read: " + c.reason;
    EXPECT_TRUE(failure.size() > ending.size() && failure.ends_with(ending)) << failure;
  }
}

TEST_F(LDAPBackend, DuplicateNamesFromTheCacheCollapseIntoOneRow) {
  // A snapshot kept offline may name one entry twice; the server cannot.
  LoadOffline({{"uid=twin,ou=people,dc=example,dc=com", "Twin B"},
               {"uid=other,ou=people,dc=example,dc=com", "Other"},
               {"uid=twin,ou=people,dc=example,dc=com", "Twin A"}});
  if (HasFatalFailure()) return;
  EXPECT_EQ(DisplayNames(), (std::vector<std::string>{"Other", "Twin A", "Twin B"}));
  ASSERT_EQ(backend->InitTables(), S_OK);
  const std::vector<Row> rows = ContentsRows(backend->DirContents.get());
  ASSERT_EQ(rows.size(), 2u);
  // The later write of the same identifier replaced the earlier row.
  EXPECT_EQ(rows[0].displayName, "Other");
  EXPECT_EQ(rows[1].displayName, "Twin B");

  // Opening the identifier finds the first twin in display-name order, whatever the case.
  const std::string key = "UID=TWIN,OU=People,dc=example,dc=com";
  const auto id = backend->MakeEntryID(ENTRY_KIND_MAILUSER, MAPI_MAILUSER, key);
  ComPtr<CLDAPUser> found;
  ASSERT_EQ(backend->FindUserByEntryID(id->cb, reinterpret_cast<LPENTRYID>(id->lpb), &found), S_OK);
  EXPECT_EQ(found->DisplayName, "Twin A");
}

TEST_F(LDAPBackend, ALargeListFillsTheTableInNameOrderUpToTheFirstFailure) {
  // More users than one set of rows holds, so that sets are gathered while others are written.
  constexpr int kUsers = 2600;
  std::vector<std::string> people;
  for (int i = 0; i < kUsers; ++i) people.push_back("Person " + std::to_string(i * 7919 % kUsers));
  LoadOfflineNamed(people);
  if (HasFatalFailure()) return;
  ASSERT_EQ(backend->InitTables(), S_OK);
  const std::vector<std::string> names = DisplayNames();
  const auto expectRows = [&](std::size_t count) {
    const std::vector<Row> rows = ContentsRows(backend->DirContents.get());
    ASSERT_EQ(rows.size(), count);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(rows[i].displayName, names[i]) << i;
  };
  expectRows(kUsers);

  // A user in the second set who cannot give a row: the rows before are written, none after.
  LoadOfflineNamed(people);
  if (HasFatalFailure()) return;
  backend->DirContents.reset();
  ASSERT_EQ(backend->CreateDirContents(), S_OK);
  (*backend->Users)[1500].User->Backend.reset();
  EXPECT_EQ(backend->FillContentsTable(), MAPI_E_NO_SUPPORT);
  expectRows(1500);

  // A table that refuses the first set (its index column is one the rows lack): the failure
  // is the table's, and nothing is written, however far the gathering had gone.
  LoadOfflineNamed(people);
  if (HasFatalFailure()) return;
  SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME}};
  ComPtr<ITableData> refusing;
  ASSERT_EQ(CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                        TBLTYPE_DYNAMIC, PR_TITLE, reinterpret_cast<LPSPropTagArray>(&columns), refusing.put()),
            S_OK);
  backend->DirContents = refusing;
  EXPECT_EQ(backend->FillContentsTable(), MAPI_E_INVALID_PARAMETER);
  expectRows(0);
}

TEST_F(LDAPBackend, LargeListsAreSortedWholeAndEqualNamesKeepTheOrderTheyCameIn) {
  // Users are made, and sorted, in two halves side by side; each half finds whether its own
  // names are in order.
  constexpr int kPeople = 12000;
  struct Case {
    const char* what;
    int (*name)(int);
  };
  const Case cases[] = {
      // Each half in order, the whole not: every name once in each half.
      {"halves in order", [](int i) { return i % (kPeople / 2); }},
      // A hundred names, each 120 times, all over the list.
      {"names repeated", [](int i) { return i * 7919 % 100; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    for (int i = 0; i < kPeople; ++i) names.push_back("Person " + std::to_string(100000 + c.name(i)));
    LoadOfflineNamed(names);
    if (HasFatalFailure()) return;
    std::vector<int> expected(kPeople);
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) { return names[a] < names[b]; });
    const UserList& users = *backend->Users;
    ASSERT_EQ(users.size(), names.size());
    for (int at = 0; at < kPeople; ++at)
      ASSERT_EQ(std::string(users[at].DistinguishedName()),
                "uid=p" + std::to_string(expected[at]) + ",ou=people,dc=example,dc=com")
          << at;
  }
}

TEST_F(LDAPBackend, AnOnlineListWhoseArrivalsAreEachInOrderIsSortedWhole) {
  // The users are made from the entries in groups as they arrive: 256 at a time while a page
  // streams in, and the rest of a page when it ends. Each run here is in order, but a run
  // begins before the one before it ends: at 256, where two groups meet, and at 500, inside
  // a group.
  constexpr int kPeople = 700;
  std::string ldif = "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n";
  std::vector<std::string> names;
  for (int i = 0; i < kPeople; ++i) {
    const char run = i < 256 ? 'C' : i < 500 ? 'B' : 'A';
    // Appended piece by piece: GCC 12 at -O3 takes a chain of + here for an overlapping copy.
    std::string name = "Run ";
    name += run;
    name += ' ';
    name += std::to_string(1000 + i);
    names.push_back(name);
    std::string uid = "r";
    uid += std::to_string(i);
    ldif += Person(uid, name, "", name);
  }
  SlapdServer runs({.ldif = ldif, .sizeLimit = 5000});
  backend->Profile->ServerName = runs.HostPort();
  backend->Profile->ShowNamesBy = 2;  // the common name
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(backend->LoadDirectory());
  EXPECT_TRUE(boxes.Boxes().empty());
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(DisplayNames(), expected);
  // Saved in the list's order, so that the file read back needs no sort.
  LDAPListManager saved;
  saved.CacheFileName = backend->Profile->CacheFileName;
  ASSERT_TRUE(saved.LoadCache());
  ASSERT_EQ(saved.Items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(saved.Items.Texts(i).CommonName, expected[i]) << i;
}

TEST_F(LDAPBackend, ALargeSnapshotGivesEveryUserItsOwnTextsInNameOrder) {
  // Enough people that their users are made, and sorted, in two halves side by side.
  constexpr int kPeople = 20000;
  std::vector<LDAPItem> items(kPeople);
  for (int i = 0; i < kPeople; ++i) {
    items[i].DN = "uid=p" + std::to_string(i) + ",ou=people,dc=example,dc=com";
    items[i].FirstName = i % 3 ? "anna" : "J\xC3\xBCrgen";  // some beyond ASCII
    items[i].LastName = "Person" + std::to_string(i * 7919 % kPeople);
    // (Appended: GCC 12 at -O3 warns of an overlap that "p" + text cannot have.)
    items[i].EMailAddress = std::string("p").append(std::to_string(i)).append("@example.com");
  }
  LoadOffline(items, 1);  // "Last, First": names the provider makes
  if (HasFatalFailure()) return;
  const UserList& users = *backend->Users;
  ASSERT_EQ(users.size(), static_cast<std::size_t>(kPeople));
  std::vector<bool> seen(kPeople);
  for (std::size_t at = 0; at < users.size(); ++at) {
    const CLDAPUser& user = *users[at].User.get();
    const std::string dn(user.DistinguishedName);
    const int i = std::stoi(dn.substr(5));
    ASSERT_EQ(dn, items[i].DN);
    ASSERT_FALSE(seen[i]) << dn;
    seen[i] = true;
    const std::string name = items[i].LastName + ", " + items[i].FirstName;
    ASSERT_EQ(user.DisplayName, name);
    ASSERT_EQ(user.EmailAddress, items[i].EMailAddress);
    std::string upper = name;
    CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
    ASSERT_EQ(users[at].UpperDisplayName, upper);
    if (at > 0) {
      ASSERT_LE(ABLDAPBackeEnd::CompareUsers(users, at - 1, at), 0) << at;
    }
  }
  // Users of either half are found by their identifiers and by their names.
  for (const int i : {0, kPeople / 2 - 1, kPeople / 2, kPeople - 1}) {
    const auto id = backend->MakeEntryID(ENTRY_KIND_MAILUSER, MAPI_MAILUSER, items[i].DN);
    ComPtr<CLDAPUser> found;
    ASSERT_EQ(backend->FindUserByEntryID(id->cb, reinterpret_cast<LPENTRYID>(id->lpb), &found), S_OK) << i;
    EXPECT_EQ(found->EmailAddress, items[i].EMailAddress);
    LPSPropValue values = nullptr;
    ULONG count = 0;
    const std::string typed = "person" + std::to_string(i * 7919 % kPeople) + ", " + items[i].FirstName;
    ASSERT_EQ(backend->FindUserByName(typed.c_str(), nullptr, &values, &count), S_OK) << typed;
    MAPIFreeBuffer(values);
  }
}

TEST_F(LDAPBackend, UpperCasedNamesAreWhatCharUpperBuffAMakes) {
  // Every ASCII character, at every place of the eight-byte words that plain names are folded
  // in, and names beyond ASCII.
  std::string ascii;
  for (int c = 1; c < 128; ++c) ascii.push_back(static_cast<char>(c));
  const std::vector<std::string> names = {ascii, ascii.substr(3), ascii.substr(61), "z{`a@[Z",
                                          "J\xC3\xBCrgen m\xC3\xBCller"};
  LoadOfflineNamed(names);
  if (HasFatalFailure()) return;
  ASSERT_EQ(backend->Users->size(), names.size());
  for (const UserListEntry& entry : *backend->Users) {
    std::string upper(entry.User->DisplayName);
    CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
    EXPECT_EQ(entry.UpperDisplayName, upper);
  }
}

TEST_F(LDAPBackend, NamesAlikeInTheirFirstSixteenBytesSortByTheRest) {
  // The sort decides by the beginnings of names first; these differ only at or after byte 16,
  // in length or in case, or not at all.
  const std::vector<std::string> names = {"Schneider-Brandt",
                                          "Schneider-Brandt, Anna",
                                          "schneider-brandt, anna",
                                          "Schneider-Brandt, Anne",
                                          "Schneider-Brandt, Ann",
                                          "Schneider-Brandt",
                                          "Schneider-Brandt,",
                                          "Schneider-Brand",
                                          "Schneider-Brandt, Anna-Maria",
                                          "Schneider-BrandT, Anna",
                                          "Schneider-Brandt,a",
                                          "Schneider-Brandt,_",
                                          "Schneider-Brandt,[",
                                          "Schneider-Brandtz",
                                          "Schneider-Brandt!",
                                          "Schneider-Brandt, \xC3\x84nne",
                                          "Schneider-Brandt, anna"};
  LoadOfflineNamed(names);
  if (HasFatalFailure()) return;
  // What comparing whole names gives: a to z folded, then byte by byte, then the shorter first.
  const auto folded = [](std::string name) {
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return name;
  };
  // Names that compare equal keep the order they came in.
  std::vector<std::string> expected = names;
  std::stable_sort(expected.begin(), expected.end(),
                   [&](const std::string& a, const std::string& b) { return folded(a) < folded(b); });
  EXPECT_EQ(DisplayNames(), expected);
}

TEST_F(LDAPBackend, ASnapshotIsSavedInTheListsOrderAndReadBackAsTheSameList) {
  // Names that compare equal ("smith" and "Smith"), among others, in an order of their own.
  std::string ldif = "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n";
  const std::vector<std::string> names = {"Smith", "Adams", "Smith", "smith", "Baker", "Smith", "Adams"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string uid = "a" + std::to_string(i);
    ldif += Person(uid, names[i], "", names[i], "mail: " + uid + "@example.com\n");
  }
  SlapdServer twins({.ldif = ldif});
  // The order the directory gives them in.
  std::vector<std::string> arrived;
  {
    LDAPListManager fetch;
    fetch.ServerName = twins.HostPort();
    fetch.SearchDN = kPeopleDN;
    fetch.SearchString = "(objectClass=inetOrgPerson)";
    fetch.GetAttribList().Parse(kMapping);
    fetch.GetAttribList().CommonName = "cn";
    ASSERT_TRUE(fetch.Fetch());
    for (std::size_t i = 0; i < fetch.Items.size(); ++i) arrived.emplace_back(fetch.Items.Texts(i).DN);
  }
  ASSERT_EQ(arrived.size(), names.size());
  const auto nameOf = [&](const std::string& dn) { return names[std::stoul(dn.substr(5, dn.find(',') - 5))]; };
  std::vector<std::string> expected = arrived;
  const auto folded = [](std::string name) {
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return name;
  };
  std::stable_sort(expected.begin(), expected.end(),
                   [&](const std::string& a, const std::string& b) { return folded(nameOf(a)) < folded(nameOf(b)); });
  const auto dns = [](const ABLDAPBackeEnd& b) {
    std::vector<std::string> out;
    for (const UserListEntry& entry : *b.Users) out.emplace_back(entry.DistinguishedName());
    return out;
  };

  backend->Profile->ServerName = twins.HostPort();
  backend->Profile->ShowNamesBy = 2;  // the common name
  ASSERT_TRUE(backend->LoadDirectory());
  EXPECT_EQ(dns(*backend), expected);
  ASSERT_EQ(backend->InitTables(), S_OK);
  const std::vector<Row> online = ContentsRows(backend->DirContents.get());

  // The file holds the snapshot in the list's order.
  const std::string file = backend->Profile->CacheFileName;
  {
    LDAPListManager saved;
    saved.CacheFileName = file;
    ASSERT_TRUE(saved.LoadCache());
    std::vector<std::string> inFile;
    for (std::size_t i = 0; i < saved.Items.size(); ++i) inFile.emplace_back(saved.Items.Texts(i).DN);
    EXPECT_EQ(inFile, expected);
  }
  // A logon that finds the same directory leaves the file alone.
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_TRUE(backend->LoadDirectory());
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Read back offline, it is the same list and the same rows.
  DropBackend();
  MakeBackend();
  backend->Profile->ShowNamesBy = 2;
  backend->Profile->ServerName = "127.0.0.1:" + std::to_string(SlapdServer::UnusedPort());
  ScriptedMessageBoxes boxes({IDYES});  // work offline
  ASSERT_TRUE(backend->LoadDirectory());
  EXPECT_EQ(dns(*backend), expected);
  ASSERT_EQ(backend->InitTables(), S_OK);
  EXPECT_EQ(ContentsRows(backend->DirContents.get()), online);
}

TEST_F(LDAPBackend, FindsUsersByTheDistinguishedNameInTheirIdentifier) {
  ComPtr<CLDAPUser> found;
  // No list yet.
  const auto id = backend->MakeEntryID(ENTRY_KIND_MAILUSER, MAPI_MAILUSER, "uid=baker,ou=people,dc=example,dc=com");
  EXPECT_EQ(backend->FindUserByEntryID(id->cb, reinterpret_cast<LPENTRYID>(id->lpb), &found), MAPI_E_INVALID_ENTRYID);

  ASSERT_TRUE(backend->LoadDirectory());
  ASSERT_EQ(backend->FindUserByEntryID(id->cb, reinterpret_cast<LPENTRYID>(id->lpb), &found), S_OK);
  EXPECT_EQ(found->DisplayName, "Bea Baker");
  EXPECT_EQ(found->RefCount, 2);  // the list's and ours

  const auto stranger = backend->MakeEntryID(3, 6, "uid=nobody,ou=people,dc=example,dc=com");
  EXPECT_EQ(backend->FindUserByEntryID(stranger->cb, reinterpret_cast<LPENTRYID>(stranger->lpb), &found),
            MAPI_E_INVALID_ENTRYID);
  EXPECT_FALSE(found);
  const auto empty = backend->MakeEntryID(3, 6, "");
  EXPECT_EQ(backend->FindUserByEntryID(empty->cb, reinterpret_cast<LPENTRYID>(empty->lpb), &found),
            MAPI_E_INVALID_ENTRYID);
  // The key must end within the identifier.
  EXPECT_EQ(backend->FindUserByEntryID(id->cb - 1, reinterpret_cast<LPENTRYID>(id->lpb), &found),
            MAPI_E_INVALID_ENTRYID);
  EXPECT_EQ(backend->FindUserByEntryID(31, reinterpret_cast<LPENTRYID>(id->lpb), &found), MAPI_E_INVALID_ENTRYID);
}

TEST_F(LDAPBackend, UsersHandedOutOutliveANewLoad) {
  ASSERT_TRUE(backend->LoadDirectory());
  ComPtr<CLDAPUser> kept = backend->Users->front().User;
  const std::string name(kept->DisplayName);
  ASSERT_TRUE(backend->LoadDirectory());
  EXPECT_EQ(kept->RefCount, 1);  // only ours: the new list has new records
  EXPECT_EQ(kept->DisplayName, name);
  EXPECT_NE(backend->Users->front().User.get(), kept.get());
}

namespace {
struct Lookup {
  const char* typed;
  HRESULT result;
  const char* found;  // display name of the one match
};
}  // namespace

TEST_F(LDAPBackend, FindUserByNameResolvesOneMatch) {
  backend->Profile->ShowNamesBy = 0;
  ASSERT_TRUE(backend->LoadDirectory());
  const std::vector<Lookup> lookups = {
      {"smi", MAPI_E_AMBIGUOUS_RECIP, nullptr},
      {"john s", S_OK, "John Smith"},
      {"JOHN SMITH", S_OK, "John Smith"},
      {"", MAPI_E_NOT_FOUND, nullptr},
      {"zebra", MAPI_E_NOT_FOUND, nullptr},
      {"m\xC3\xBCller", S_OK, "J\xC3\xBCrgen M\xC3\xBCller"},  // müller finds MÜLLER's Müller
      {"J\xC3\x9CRGEN", S_OK, "J\xC3\xBCrgen M\xC3\xBCller"},  // JÜRGEN
      {"mueller", MAPI_E_NOT_FOUND, nullptr},
      {" nof", S_OK, " Nofirst"},
      {"a", MAPI_E_AMBIGUOUS_RECIP, nullptr},
  };
  for (const Lookup& l : lookups) {
    const std::size_t before = MAPIOutstandingBuffers();
    // An array that was there before the call: freed on a match, untouched otherwise.
    LPSPropValue values = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<LPVOID*>(&values)), S_OK);
    LPSPropValue previous = values;
    ULONG count = 1;
    const HRESULT hr = backend->FindUserByName(l.typed, nullptr, &values, &count);
    EXPECT_EQ(hr, l.result) << l.typed;
    if (!l.found) {
      EXPECT_EQ(values, previous) << l.typed;
      EXPECT_EQ(count, 1u) << l.typed;
      MAPIFreeBuffer(values);
      EXPECT_EQ(MAPIOutstandingBuffers(), before) << l.typed;
      continue;
    }
    ASSERT_EQ(count, 11u) << l.typed;
    const std::vector<ULONG> tags = {0x0FFF0102, 0x300B0102, 0x3002001E, 0x3001001E, 0x39000003, 0x3003001E,
                                     0x0FF60102, 0x0FFE0003, 0x3A20001E, 0x3A40000B, 0x39FF001E};
    for (ULONG i = 0; i < 11; ++i) {
      // PR_INSTANCE_KEY is no property of a user, and a user without mail has no address:
      // those come back as not found.
      const bool missing = tags[i] == PR_INSTANCE_KEY || (tags[i] == PR_EMAIL_ADDRESS && l.found[0] == ' ');
      EXPECT_EQ(values[i].ulPropTag, missing ? PROP_TAG(PT_ERROR, PROP_ID(tags[i])) : tags[i]) << l.typed << i;
    }
    EXPECT_STREQ(values[3].Value.lpszA, l.found);
    MAPIFreeBuffer(values);
    EXPECT_EQ(MAPIOutstandingBuffers(), before) << l.typed;  // the earlier array was freed
  }
}

TEST_F(LDAPBackend, FindUserByNameAnswersTheRequestedTags) {
  backend->Profile->ShowNamesBy = 1;
  ASSERT_TRUE(backend->LoadDirectory());
  SizedSPropTagArray(3, tags) = {3, {PR_EMAIL_ADDRESS, PR_LDAP_DN, PR_TITLE}};
  LPSPropValue values = nullptr;
  ULONG count = 0;
  ASSERT_EQ(backend->FindUserByName("smith, j", reinterpret_cast<LPSPropTagArray>(&tags), &values, &count), S_OK);
  MapiBuffer<SPropValue> owned(values, MAPIFreeBuffer);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(values[0].Value.lpszA, "John.Smith@example.com");
  EXPECT_STREQ(values[1].Value.lpszA, "uid=jsmith,ou=people,dc=example,dc=com");
  EXPECT_STREQ(values[2].Value.lpszA, "Engineer");

  // A failing GetProps (here: an empty tag array) is passed on, with nothing handed out.
  SizedSPropTagArray(1, none) = {0, {0}};
  LPSPropValue failed = nullptr;
  count = 5;
  EXPECT_EQ(backend->FindUserByName("smith, j", reinterpret_cast<LPSPropTagArray>(&none), &failed, &count),
            MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(count, 0u);
}

TEST_F(LDAPBackend, FillContentsTableStopsAtTheFirstFailingRow) {
  ASSERT_TRUE(backend->LoadDirectory());
  // No contents table: the first row fails.
  EXPECT_EQ(backend->FillContentsTable(), MAPI_E_NO_SUPPORT);
  backend->ClearUsers();
  EXPECT_EQ(backend->FillContentsTable(), S_OK);
  ABLDAPBackeEnd* fresh = new ABLDAPBackeEnd(nullptr, nullptr);
  EXPECT_EQ(fresh->FindUserByName("smi", nullptr, nullptr, nullptr), MAPI_E_INVALID_PARAMETER);
  LPSPropValue values = nullptr;
  ULONG count = 0;
  EXPECT_EQ(fresh->FindUserByName("smi", nullptr, &values, &count), MAPI_E_NOT_FOUND);  // no list
  fresh->Release();
}

TEST_F(LDAPBackend, NamesFoldInTheUsersLocaleWhateverTheProcessLocale) {
  ASSERT_TRUE(backend->LoadDirectory());
  LPSPropValue values = nullptr;
  ULONG count = 0;
  EXPECT_EQ(backend->FindUserByName("J\xC3\x9CRGEN", nullptr, &values, &count), S_OK);  // JÜRGEN
  MAPIFreeBuffer(values);
  values = nullptr;
  // The program's locale is the program's: a client that switches it to C changes nothing in
  // how the address book folds names, as on Windows.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(backend->FindUserByName("J\xC3\x9CRGEN", nullptr, &values, &count), S_OK);
  MAPIFreeBuffer(values);
  values = nullptr;
  EXPECT_EQ(backend->FindUserByName("j\xC3\xBCrgen", nullptr, &values, &count), S_OK);
  MAPIFreeBuffer(values);
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST_F(LDAPBackend, NamesResolveWhileAnotherThreadReloads) {
  // Resolvers see the old list or the new one, never one half built or half released; the
  // sanitizer builds (tsan above all) report any access outside the lock.
  ASSERT_TRUE(backend->LoadDirectory());
  std::atomic<bool> stop{false};
  std::vector<std::thread> resolvers;
  for (int t = 0; t < 3; ++t)
    resolvers.emplace_back([&] {
      while (!stop) {
        LPSPropValue values = nullptr;
        ULONG count = 0;
        EXPECT_EQ(backend->FindUserByName("baker", nullptr, &values, &count), S_OK);
        MAPIFreeBuffer(values);
        ComPtr<CLDAPUser> user;
        const auto id =
            backend->MakeEntryID(ENTRY_KIND_MAILUSER, MAPI_MAILUSER, "uid=baker,ou=people,dc=example,dc=com");
        EXPECT_EQ(backend->FindUserByEntryID(id->cb, reinterpret_cast<LPENTRYID>(id->lpb), &user), S_OK);
      }
    });
  for (int reload = 0; reload < 5; ++reload) EXPECT_TRUE(backend->LoadDirectory());
  stop = true;
  for (auto& t : resolvers) t.join();
}
