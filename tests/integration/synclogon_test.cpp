// A logon against a real slapd that tells its changes: the cached snapshot plus the changes
// since its sync state must be what a whole read gives, byte for byte in the cache file and user
// for user in the list; where exactness is in doubt the logon reads whole, and a server lost in
// the middle leaves both files as they were.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/ldapbe.h"
#include "directory/ldapsync.h"
#include "directory/syncstate.h"
#include "interpose.h"
#include "people.h"
#include "scripted_msgbox.h"
#include "slapd.h"
#include "tempdir.h"
#include "winldap.h"

namespace {
struct Spy {
  // Requests that carry the content synchronisation control, with and without a cookie.
  int syncRequests = 0;
  int plainSearches = 0;
  // Called at every entry of a synchronisation answer, with its number from 1.
  std::function<void(int entry)> onEntry;
  int entries = 0;
} spy;

bool CarriesSync(PLDAPControlA* controls) {
  for (PLDAPControlA* control = controls; control && *control; ++control)
    if (std::strcmp((*control)->ldctl_oid, kContentSyncControlOid) == 0) return true;
  return false;
}
}  // namespace

namespace winldap {
ULONG ldap_search_ext(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PZPCHAR attrs, ULONG attrsonly,
                      PLDAPControlA* server, PLDAPControlA* client, ULONG timeLimit, ULONG sizeLimit, ULONG* id) {
  static auto* real =
      Real<decltype(ldap_search_ext)>("_ZN7winldap15ldap_search_extEPNS_4ldapEPcjS2_PS2_jPPNS_12ldapcontrolAES6_jjPj");
  if (CarriesSync(server))
    ++spy.syncRequests;
  else
    ++spy.plainSearches;
  return real(ld, base, scope, filter, attrs, attrsonly, server, client, timeLimit, sizeLimit, id);
}

ULONG ldap_get_entry_controls(LDAP* ld, LDAPMessage* entry, PLDAPControlA** controls) {
  static auto* real = Real<decltype(ldap_get_entry_controls)>(
      "_ZN7winldap23ldap_get_entry_controlsEPNS_4ldapEPNS_7ldapmsgEPPPNS_12ldapcontrolAE");
  ++spy.entries;
  if (spy.onEntry) spy.onEntry(spy.entries);
  return real(ld, entry, controls);
}
}  // namespace winldap

namespace {
// People with a mail address who are no simple security objects: either change takes a
// person out of the result.
constexpr const char* kFilter = "(&(objectClass=inetOrgPerson)(mail=*)(!(objectClass=simpleSecurityObject)))";
constexpr int kPeople = 100;
const std::string kBase = kPeopleBase;

std::string Person(int n) { return "uid=u" + std::to_string(100000 + n) + "," + kBase; }

std::string NewPerson(const std::string& uid, const std::string& given, const std::string& sn,
                      const std::string& under = kBase) {
  return "dn: uid=" + uid + "," + under + "\nchangetype: add\nobjectClass: inetOrgPerson\nuid: " + uid +
         "\ncn: " + given + " " + sn + "\ngivenName: " + given + "\nsn: " + sn + "\nmail: " + uid + "@example.com\n\n";
}
std::string Modify(int n, const std::string& changes) {
  return "dn: " + Person(n) + "\nchangetype: modify\n" + changes + "\n";
}
std::string Replace(int n, const std::string& attribute, const std::string& value) {
  return Modify(n, "replace: " + attribute + "\n" + attribute + ": " + value + "\n");
}
std::string MoveTo(int n, const std::string& rdn, const std::string& superior = "") {
  return "dn: " + Person(n) + "\nchangetype: modrdn\nnewrdn: " + rdn + "\ndeleteoldrdn: 1\n" +
         (superior.empty() ? "" : "newsuperior: " + superior + "\n") + "\n";
}
std::string Delete(int n) { return "dn: " + Person(n) + "\nchangetype: delete\n\n"; }

std::string Folders() {
  return "dn: ou=sub," + kBase + "\nobjectClass: organizationalUnit\nou: sub\n\n" +
         "dn: ou=elsewhere,dc=example,dc=com\nobjectClass: organizationalUnit\nou: elsewhere\n\n";
}

// What one logon left: the files and the users, and what it said.
struct Logon {
  bool loaded = false;
  std::string cache;
  std::string state;  // empty: no sync state file
  std::vector<std::string> users;
  std::string source;
  std::string failure;
  std::vector<RecordedBox> boxes;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SyncLogon : public testing::Test {
 protected:
  void SetUp() override { spy = Spy{}; }
  void TearDown() override { spy = Spy{}; }

  void Configure(CLDAPProfileData& profile, const SlapdServer& server, const std::string& cache) {
    profile.ServerName = server.HostPort();
    profile.UseVersion3 = true;
    profile.SearchDN = kBase;
    profile.DeepSearch = true;
    profile.SearchString = kFilter;
    profile.SchemaMapping = kPeopleMapping;
    profile.ShowNamesBy = 0;
    profile.TimeOut = 30;
    profile.CacheFileName = (dir / cache).string();
    if (adjust) adjust(profile);
  }

  Logon LogOn(const SlapdServer& server, const std::string& cache, std::deque<int> answers = {}) {
    Logon logon;
    auto* backend = new ABLDAPBackeEnd(nullptr, nullptr);
    backend->Profile = std::make_unique<CLDAPProfileData>();
    Configure(*backend->Profile, server, cache);
    {
      ScriptedMessageBoxes boxes(std::move(answers));
      logon.loaded = backend->LoadDirectory();
      logon.boxes = boxes.Boxes();
    }
    logon.source = backend->SnapshotSource;
    logon.failure = backend->DirectoryFailure;
    if (backend->Users)
      for (const UserListEntry& entry : *backend->Users)
        logon.users.push_back(std::string(entry.User->DisplayName) + " | " +
                              std::string(entry.User->DistinguishedName));
    backend->ClearUsers();
    backend->Release();
    logon.cache = ReadFile(dir / cache);
    const std::filesystem::path state = SyncStateFileName((dir / cache).string());
    if (std::filesystem::exists(state)) {
      logon.state = ReadFile(state);
      EXPECT_EQ(std::filesystem::status(state).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    return logon;
  }

  // The delta logon `delta` gave exactly what a whole read of the directory now gives.
  void ExpectSameAsWholeRead(const SlapdServer& server, const Logon& delta) {
    const std::string fresh = "whole" + std::to_string(++wholeReads) + ".pxb";
    const Logon whole = LogOn(server, fresh);
    ASSERT_TRUE(whole.loaded);
    EXPECT_EQ(whole.source, "whole");
    EXPECT_EQ(delta.users, whole.users);
    EXPECT_TRUE(delta.cache == whole.cache) << "the cache files differ";
    // Both states name the same entries in the same order, for the same file.
    SyncState a, b;
    std::string reason;
    ASSERT_TRUE(DecodeSyncState(delta.state, a, reason)) << reason;
    ASSERT_TRUE(DecodeSyncState(whole.state, b, reason)) << reason;
    EXPECT_TRUE(a.Ids == b.Ids) << "the identifiers differ";
    EXPECT_EQ(a.CacheDigest, b.CacheDigest);
    EXPECT_EQ(a.Settings, b.Settings);
  }

  TempDir dir;
  int wholeReads = 0;
  std::function<void(CLDAPProfileData&)> adjust;
};

// One sequence of changes, each step followed by a logon from the cache and the changes. Of
// the generated people, 0 to 19 have the names of 80 to 99; the others' names are their own.
struct Step {
  std::string ldif;
  // What the logon after it says of its snapshot.
  std::string source;
  std::function<void(CLDAPProfileData&)> profile = nullptr;
};
struct ChangeCase {
  const char* name;
  std::function<std::vector<Step>()> steps;
};
struct Flavour {
  const char* name;
  int sessionLog;
};
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

std::string ManyChanges() {
  std::string ldif;
  for (int i = 0; i < 1000; ++i) ldif += NewPerson(Numbered("bulk", i), "Bulk", GeneratedName(i));
  for (int i = 0; i < 60; ++i) ldif += Replace(i, "title", Numbered("Title ", i));
  for (int i = 60; i < 90; ++i) ldif += Delete(i);
  return ldif;
}

const ChangeCase kChanges[] = {
    {"Adds",
     [] {
       return std::vector<Step>{
           {NewPerson("new1", "Zora", "Unique") + NewPerson("new2", "Yann", "Unique", "ou=sub," + kBase),
            "changes: 2 added / 0 changed / 0 removed"}};
     }},
    {"AnAddOrMoveAmongEqualNamesReadsWhole",
     [] {
       // Persons 1 and 81 are both Bernd Schmidt: where a third one, or one of them moved
       // elsewhere, stands among them, only the server's order tells.
       return std::vector<Step>{{NewPerson("new2", "Bernd", "Schmidt"), "whole"},
                                {MoveTo(81, "uid=u100081", "ou=sub," + kBase), "whole"},
                                {Replace(1, "title", "Only the title"), "changes: 0 added / 1 changed / 0 removed"}};
     }},
    {"ModifiesOfEveryMappedAttribute",
     [] {
       return std::vector<Step>{
           {Replace(1, "cn", "Someone Else") + Replace(2, "givenName", "Xanthippe") + Replace(3, "sn", "Ypsilanti") +
                Replace(4, "title", "Chief Cook") + Replace(6, "o", "Other Corp") + Replace(7, "ou", "Kitchen") +
                Replace(8, "telephoneNumber", "+1 555 0199") + Replace(9, "facsimileTelephoneNumber", "+1 555 0198") +
                Replace(11, "mobile", "+1 555 0197") + Replace(12, "mail", "changed@example.com") +
                Modify(13, "delete: mobile\n"),
            "changes: 0 added / 11 changed / 0 removed"}};
     }},
    {"RenamesAndMovesWithinTheBase",
     [] {
       // People of names no one else has.
       return std::vector<Step>{{MoveTo(21, "uid=renamed") + MoveTo(22, "uid=u100022", "ou=sub," + kBase) +
                                     MoveTo(23, "uid=moved", "ou=sub," + kBase),
                                 "changes: 0 added / 3 changed / 0 removed"}};
     }},
    {"MovesOutOfTheBaseAndDeletes",
     [] {
       return std::vector<Step>{{MoveTo(1, "uid=u100001", "ou=elsewhere,dc=example,dc=com") + Delete(2) + Delete(3),
                                 "changes: 0 added / 0 changed / 3 removed"}};
     }},
    {"LeavesTheFilterAndComesBack",
     [] {
       // Qxylander is the only one of that name: where it comes back among the others, the
       // sort puts it.
       const int q = kPeople / 2;
       return std::vector<Step>{
           {Modify(q, "delete: mail\n") + Modify(5,
                                                 "add: objectClass\nobjectClass: simpleSecurityObject\n"
                                                 "-\nadd: userPassword\nuserPassword: x\n"),
            "changes: 0 added / 0 changed / 2 removed"},
           {Replace(q, "mail", "back@example.com") +
                Modify(5, "delete: objectClass\nobjectClass: simpleSecurityObject\n-\ndelete: userPassword\n"),
            "changes: 2 added / 0 changed / 0 removed"}};
     }},
    {"NamesBeyondAscii",
     [] {
       return std::vector<Step>{{Replace(1, "sn", "\xC3\x96zdemir") + Replace(2, "givenName", "\xC3\x89lodie") +
                                     NewPerson("accented", "Bj\xC3\xB6rk", "Gu\xC3\xB0mundsd\xC3\xB3ttir"),
                                 "changes: 1 added / 2 changed / 0 removed"}};
     }},
    {"ARenameToANameOthersHaveReadsWhole",
     [] {
       // Person 1 is Bernd Schmidt; 3 becomes one too, and only the server knows which of
       // the two comes first.
       return std::vector<Step>{{Replace(3, "givenName", "Bernd") + Replace(3, "sn", "Schmidt"), "whole"}};
     }},
    {"AChangedMappingOrFilterReadsWhole",
     [] {
       return std::vector<Step>{
           {Replace(1, "title", "Before the mapping changed"), "whole",
            [](CLDAPProfileData& p) { p.SchemaMapping = std::string(kPeopleMapping) + "\nTitle=description"; }},
           {"", "whole", [](CLDAPProfileData& p) { p.SearchString = "(&(objectClass=inetOrgPerson)(mail=u1*))"; }},
           {"", "whole", [](CLDAPProfileData& p) { p.ShowNamesBy = 1; }}};
     }},
    {"AThousandChangesAtOnce",
     [] {
       return std::vector<Step>{{ManyChanges(), "changes: 1000 added / 60 changed / 30 removed"}};
     }},
};

class ChangeSequences : public SyncLogon, public testing::WithParamInterface<std::tuple<Flavour, ChangeCase>> {};

TEST_P(ChangeSequences, GiveWhatAWholeReadGives) {
  const auto& [flavour, c] = GetParam();
  SlapdServer server({.ldif = PeopleLdif(kPeople) + Folders(),
                      .sizeLimit = 5000,
                      .syncProvider = true,
                      .sessionLog = flavour.sessionLog});
  Logon first = LogOn(server, "people.pxb");
  ASSERT_TRUE(first.loaded);
  EXPECT_EQ(first.source, "whole");
  ASSERT_FALSE(first.state.empty()) << "the first logon keeps a sync state";
  ExpectSameAsWholeRead(server, first);

  for (const Step& step : c.steps()) {
    SCOPED_TRACE(step.source);
    if (!step.ldif.empty()) server.ModifyLdif(step.ldif);
    adjust = step.profile;
    const Logon delta = LogOn(server, "people.pxb");
    ASSERT_TRUE(delta.loaded);
    EXPECT_TRUE(delta.boxes.empty());
    EXPECT_EQ(delta.source, step.source);
    ExpectSameAsWholeRead(server, delta);

    // Nothing changed since: the snapshot comes from the cache and the changes, and neither
    // file is written again.
    const auto written = std::filesystem::last_write_time(dir / "people.pxb");
    const Logon again = LogOn(server, "people.pxb");
    EXPECT_EQ(again.source, "changes: 0 added / 0 changed / 0 removed");
    EXPECT_EQ(again.users, delta.users);
    EXPECT_TRUE(again.cache == delta.cache);
    EXPECT_EQ(std::filesystem::last_write_time(dir / "people.pxb"), written);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ChangeSequences,
                         testing::Combine(testing::Values(Flavour{"SessionLog", 5000}, Flavour{"PresentPhase", 0}),
                                          testing::ValuesIn(kChanges)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST_F(SyncLogon, AServerWithoutChangeTrackingIsReadWholeAndKeepsNoState) {
  SlapdServer server({.ldif = PeopleLdif(20)});
  // A state left from a time the server told its changes.
  const std::string statePath = SyncStateFileName((dir / "people.pxb").string());
  SyncState stale;
  stale.Mechanism = SyncMechanism::ContentSync;
  stale.Cookie = "rid=000,csn=20200101000000.000000Z#000000#000#000000";
  ASSERT_TRUE(WriteSyncState(statePath, stale));
  for (int i = 0; i < 2; ++i) {
    const Logon logon = LogOn(server, "people.pxb");
    ASSERT_TRUE(logon.loaded);
    EXPECT_EQ(logon.source, "whole");
    EXPECT_EQ(logon.users.size(), 20u);
    EXPECT_FALSE(std::filesystem::exists(statePath));
    EXPECT_EQ(spy.syncRequests, 0);
  }
}

// The state of the cache file as the first logon left it, changed by `damage`.
struct StateCase {
  const char* name;
  std::function<void(const std::filesystem::path& cache, const std::filesystem::path& state)> damage;
  int syncRequests;  // the refused request counts
};
void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

class DoubtfulStates : public SyncLogon, public testing::WithParamInterface<StateCase> {};

TEST_P(DoubtfulStates, AreReadWholeOnce) {
  SlapdServer server({.ldif = PeopleLdif(30) + Folders(), .syncProvider = true, .sessionLog = 100});
  ASSERT_EQ(LogOn(server, "people.pxb").source, "whole");
  server.ModifyLdif(Replace(1, "title", "Changed since") + Delete(2));
  GetParam().damage(dir / "people.pxb", SyncStateFileName((dir / "people.pxb").string()));
  spy.syncRequests = spy.plainSearches = 0;
  const Logon logon = LogOn(server, "people.pxb");
  ASSERT_TRUE(logon.loaded);
  EXPECT_TRUE(logon.boxes.empty());
  EXPECT_EQ(logon.source, "whole");
  EXPECT_EQ(spy.syncRequests, GetParam().syncRequests);
  EXPECT_EQ(spy.plainSearches, 0);
  ExpectSameAsWholeRead(server, logon);
  // And the state it wrote is followed again.
  EXPECT_EQ(LogOn(server, "people.pxb").source, "changes: 0 added / 0 changed / 0 removed");
}

SyncState Decoded(const std::filesystem::path& state) {
  SyncState decoded;
  std::string reason;
  EXPECT_TRUE(ReadSyncState(state.string(), decoded, reason)) << reason;
  return decoded;
}

INSTANTIATE_TEST_SUITE_P(
    States, DoubtfulStates,
    testing::Values(StateCase{"ACookieTheServerRefuses",
                              [](auto&, const auto& state) {
                                SyncState refused = Decoded(state);
                                refused.Cookie = "rid=000,csn=29991231000000.000000Z#000000#000#000000";
                                ASSERT_TRUE(WriteSyncState(state.string(), refused));
                              },
                              2},
                    StateCase{"ADamagedState",
                              [](auto&, const auto& state) {
                                std::string bytes = ReadFile(state);
                                bytes[bytes.size() / 2] ^= 0x20;
                                std::ofstream(state, std::ios::binary | std::ios::trunc) << bytes;
                              },
                              1},
                    StateCase{"AStateCutShort",
                              [](auto&, const auto& state) { std::filesystem::resize_file(state, 40); }, 1},
                    StateCase{"AStateOfOtherSettings",
                              [](auto&, const auto& state) {
                                SyncState foreign = Decoded(state);
                                foreign.Settings = SyncSettingsText({{"server", "elsewhere"}});
                                ASSERT_TRUE(WriteSyncState(state.string(), foreign));
                              },
                              1},
                    StateCase{"AStateOfAnotherServer",
                              [](auto&, const auto& state) {
                                SyncState foreign = Decoded(state);
                                foreign.ServerIdentity += "namingContexts=dc=other\n";
                                ASSERT_TRUE(WriteSyncState(state.string(), foreign));
                              },
                              1},
                    // As after a crash between the two writes: the cache file is newer than its state.
                    StateCase{"ACacheFileWrittenWithoutItsState",
                              [](const auto& cache, auto&) {
                                std::string bytes = ReadFile(cache);
                                bytes.back() ^= 0x01;
                                std::ofstream(cache, std::ios::binary | std::ios::trunc) << bytes;
                              },
                              1},
                    StateCase{"NoState", [](auto&, const auto& state) { std::filesystem::remove(state); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Resumes a stopped server however the test ends.
struct Resume {
  pid_t pid;
  ~Resume() { kill(pid, SIGCONT); }
};

struct LossCase {
  const char* name;
  int signal;
};
void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }
class LostServers : public SyncLogon, public testing::WithParamInterface<LossCase> {};

TEST_P(LostServers, InTheMiddleOfTheChangesLeaveTheOldSnapshotAndAskAsEver) {
  SlapdServer server({.ldif = PeopleLdif(200), .syncProvider = true, .sessionLog = 1000});
  // Short waits: a stopped server is given up on after its time limit and the grace.
  adjust = [](CLDAPProfileData& profile) { profile.TimeOut = 1; };
  const Logon before = LogOn(server, "people.pxb");
  ASSERT_EQ(before.source, "whole");
  // Changes far larger than what the sockets between server and client hold: when the server
  // goes after the first of them, most are still to come.
  const std::string large(100000, 'x');
  std::string ldif;
  for (int i = 0; i < 150; ++i) ldif += Replace(i, "title", large);
  server.ModifyLdif(ldif);
  const Resume resume{server.Pid()};
  spy.entries = 0;
  spy.onEntry = [&](int entry) {
    if (entry == 1) kill(server.Pid(), GetParam().signal);
  };
  const auto start = std::chrono::steady_clock::now();
  const Logon lost = LogOn(server, "people.pxb", {IDYES});
  spy.onEntry = nullptr;
  // Every wait ends: the server's time limit (1 s) and its grace.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(lost.boxes.size(), 1u);
  EXPECT_EQ(lost.boxes[0].type, static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
  EXPECT_EQ(lost.boxes[0].text.rfind("Unable to connect to the LDAP server. Error Code 0x", 0), 0u)
      << lost.boxes[0].text;
  EXPECT_TRUE(lost.loaded);
  EXPECT_EQ(lost.source, "from the cache");
  EXPECT_EQ(lost.users, before.users);
  EXPECT_TRUE(lost.cache == before.cache);
  EXPECT_TRUE(lost.state == before.state);
}

INSTANTIATE_TEST_SUITE_P(Signals, LostServers,
                         testing::Values(LossCase{"Killed", SIGKILL}, LossCase{"Stopped", SIGSTOP}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
