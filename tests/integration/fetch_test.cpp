// The directory fetch against a real slapd: connection, bind, search, the offline questions
// and the cache file on every path.
//
// The test program puts a spy in front of the LDAP client calls (symbols of the executable
// come before those of libpxplatform): it passes every call on to the real library and
// records what the fetch asked for, counts open handles, and can make setting an option
// fail, which the real library never does for the values the fetch passes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "directory/ldapcon.h"
#include "interpose.h"
#include "people.h"
#include "scripted_msgbox.h"
#include "slapd.h"
#include "tempdir.h"
#include "winldap.h"

namespace {
// One recorded ldap_set_option call. The value is read through the pointer, except for referrals,
// where the pointer itself is the on/off value and is recorded as 0 or 1.
struct SetOptionCall {
  int option;
  int value;
};

// State shared by the interposed functions below and by the tests. SetUp resets it with Spy{}, and
// so do the case loops that need it, so a test reads only the calls of its own fetch.
struct Spy {
  // Rises for each non-null handle that ldap_sslinit returns and falls for each unbind of a
  // non-null handle. TearDown requires zero, so any path that leaves a connection open fails its
  // test.
  int handlesOpen = 0;
  int binds = 0;
  // One entry per ldap_sslinit call, in call order, together with secure below. An empty vector
  // means that no connection was even prepared.
  std::vector<ULONG> ports;
  std::vector<int> secure;
  std::vector<SetOptionCall> options;
  std::optional<int> failOption;  // this option's setting fails without reaching the library
  std::string base, filter;
  bool baseNull = false, filterNull = false;
  // 99 is not a search scope, so a value still equal to 99 after a fetch shows that no search
  // request was made.
  ULONG scope = 99;
  std::vector<std::string> attributes;
  int searches = 0;  // requests: one per page
  bool paged = false;
} spy;

}  // namespace

namespace winldap {
// Port and secure flag are recorded before the real init, so a failing init still shows up in
// ports and secure.
LDAP* ldap_sslinit(PCHAR host, ULONG port, int secure) {
  // The static makes the lookup happen once per process. Real is handed this same function's
  // mangled name, and every call below is forwarded to what it returns.
  static auto* real = Real<decltype(ldap_sslinit)>("_ZN7winldap12ldap_sslinitEPcji");
  spy.ports.push_back(port);
  spy.secure.push_back(secure);
  LDAP* ld = real(host, port, secure);
  // Only a handle that the real library handed out is counted, matching the null check in
  // ldap_unbind.
  if (ld) ++spy.handlesOpen;
  return ld;
}

ULONG ldap_set_option(LDAP* ld, int option, const void* value) {
  static auto* real = Real<decltype(ldap_set_option)>("_ZN7winldap15ldap_set_optionEPNS_4ldapEiPKv");
  // On/off options pass the value as the pointer itself.
  spy.options.push_back(
      {option, option == LDAP_OPT_REFERRALS ? (value == LDAP_OPT_OFF ? 0 : 1) : *static_cast<const int*>(value)});
  // The call is recorded first and then fails with LDAP_PARAM_ERROR without reaching the library,
  // so a test can make any one option fail while the others still go through.
  if (spy.failOption == option) return LDAP_PARAM_ERROR;
  return real(ld, option, value);
}

ULONG ldap_simple_bind(LDAP* ld, PCHAR dn, PCHAR cred) {
  static auto* real = Real<decltype(ldap_simple_bind)>("_ZN7winldap16ldap_simple_bindEPNS_4ldapEPcS2_");
  ++spy.binds;
  return real(ld, dn, cred);
}

ULONG ldap_search_ext(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PZPCHAR attrs, ULONG attrsonly,
                      PLDAPControlA* server, PLDAPControlA* client, ULONG timeLimit, ULONG sizeLimit, ULONG* id) {
  static auto* real =
      Real<decltype(ldap_search_ext)>("_ZN7winldap15ldap_search_extEPNS_4ldapEPcjS2_PS2_jPPNS_12ldapcontrolAES6_jjPj");
  ++spy.searches;
  // True only when the first server control carries the paged-results OID. A null list or an empty
  // list gives false. Each page overwrites the value, so it describes the last request.
  spy.paged = server && server[0] && std::string(server[0]->ldctl_oid) == LDAP_PAGED_RESULT_OID_STRING;
  // Nullness is kept apart from the text, because both a null pointer and an empty string end up
  // as "" in base and filter.
  spy.baseNull = !base;
  spy.filterNull = !filter;
  spy.base = base ? base : "";
  spy.filter = filter ? filter : "";
  spy.scope = scope;
  // Cleared so that only the last request's attribute list remains.
  spy.attributes.clear();
  // attrs is a null-terminated array. A null attrs leaves the list empty.
  for (PZPCHAR a = attrs; a && *a; ++a) spy.attributes.push_back(*a);
  return real(ld, base, scope, filter, attrs, attrsonly, server, client, timeLimit, sizeLimit, id);
}

ULONG ldap_unbind(LDAP* ld) {
  static auto* real = Real<decltype(ldap_unbind)>("_ZN7winldap11ldap_unbindEPNS_4ldapE");
  // Mirrors the count in ldap_sslinit: unbinding a null handle does not lower handlesOpen.
  if (ld) --spy.handlesOpen;
  return real(ld);
}
}  // namespace winldap

namespace {
constexpr const char* kPeopleDN = "ou=people,dc=example,dc=com";
constexpr const char* kReaderDN = "uid=reader,dc=example,dc=com";
constexpr const char* kReaderPassword = "reader-pw";
// Handed to slapd as its size limit. Any search that matches more entries than this fails on the
// server.
constexpr int kSizeLimit = 20;
// ou=crowd gets 25 people, 5 more than the size limit, so a search below it fails (the SizeLimit
// case).
constexpr int kCrowd = 25;

// People in the order they are added. slapd returns the children of an entry ordered by the
// length of their RDN first, so the uids have one length and the order is the insertion order.
std::string PeopleLdif() {
  // Holds a reader account for the bind tests, three people directly under ou=people, dora one
  // level deeper under ou=staff, an entry-less ou=empty and the crowd OU. Anna has two cn, mail
  // and telephoneNumber values, so the first-value rule can be checked.
  std::string ldif =
      "dn: uid=reader,dc=example,dc=com\n"
      "objectClass: account\nobjectClass: simpleSecurityObject\n"
      "uid: reader\nuserPassword: reader-pw\n\n"
      "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n"
      "dn: uid=anna,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: anna\n"
      "cn: Anna M\xC3\xBCller\ncn: Anna Mueller\ngivenName: Anna\nsn: M\xC3\xBCller\n"
      "mail: anna@example.com\nmail: a.mueller@example.com\ntitle: Engineer\n"
      "telephoneNumber: +49 30 1111\ntelephoneNumber: +49 30 2222\n\n"
      "dn: uid=bert,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: bert\n"
      "cn: Bert Builder\nsn: Builder\n\n"
      "dn: uid=cleo,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: cleo\n"
      "cn: Cl\xC3\xA9o Dupont\ngivenName: Cl\xC3\xA9o\nsn: Dupont\nmail: cleo@example.com\n"
      "o: Example Ltd\nou: Sales\nmobile: +33 6 12\nfacsimileTelephoneNumber: +33 1 99\n\n"
      "dn: ou=staff,ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: staff\n\n"
      "dn: uid=dora,ou=staff,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: dora\n"
      "cn: Dora \xC3\x98stergaard\nsn: \xC3\x98stergaard\n\n"
      "dn: ou=empty,dc=example,dc=com\nobjectClass: organizationalUnit\nou: empty\n\n"
      "dn: ou=crowd,dc=example,dc=com\nobjectClass: organizationalUnit\nou: crowd\n\n";
  // Adds kCrowd people under ou=crowd, one per index, with the same sn for all.
  for (int i = 0; i < kCrowd; ++i) {
    const std::string uid = Numbered("p", i);
    ldif += "dn: uid=" + uid + ",ou=crowd,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: " + uid +
            Numbered("\ncn: Person ", i) + "\nsn: Person\n\n";
  }
  return ldif;
}

// Display field = LDAP attribute, one per line, parsed in SetUp. The attribute request puts mail
// before mobile, although Mobile comes first here, so the request order does not follow these
// lines.
constexpr const char* kMapping =
    "First Name=givenname\nLast Name=sn\nTitle=title\nCompany=o\nDepartment=ou\n"
    "Telephone Number=telephoneNumber\nFax Number=facsimileTelephoneNumber\nMobile=mobile\n"
    "E-mail Address=mail";

// Five items that carry only DN and common name. They are both seeded into the cache and used as
// the expected result after a load, so equality proves that the cache round-trips.
std::vector<LDAPItem> FiveItems() {
  std::vector<LDAPItem> items(5);
  for (int i = 0; i < 5; ++i) {
    items[i].DN = Numbered("uid=cached", i) + ",ou=people,dc=example,dc=com";
    items[i].CommonName = Numbered("Cached ", i);
  }
  return items;
}

class Fetch : public testing::Test {
 protected:
  // One slapd serves the whole suite. The tests only read its entries, so it is started once.
  static void SetUpTestSuite() { server = new SlapdServer({.ldif = PeopleLdif(), .sizeLimit = kSizeLimit}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // Every test starts from a fresh spy and a manager that points at ou=people with the
  // inetOrgPerson filter, the mapping above and a cache file in the test's own temporary
  // directory.
  void SetUp() override {
    spy = Spy{};
    manager.ServerName = server->HostPort();
    manager.SearchDN = kPeopleDN;
    manager.SearchString = "(objectClass=inetOrgPerson)";
    manager.GetAttribList().Parse(kMapping);
    manager.CacheFileName = Cache();
  }
  void TearDown() override {
    // Every path releases the connection.
    EXPECT_EQ(manager.Connection, nullptr);
    EXPECT_EQ(spy.handlesOpen, 0);
  }

  // The cache path lies inside dir, so each test has its own file and none exists until something
  // writes it.
  std::string Cache() const { return (dir / "people.pxb").string(); }
  // Puts an earlier snapshot of five items into the cache file; returns its bytes.
  std::string SeedCache() {
    LDAPListManager earlier;
    earlier.CacheFileName = Cache();
    earlier.Items = FiveItems();
    EXPECT_TRUE(earlier.SaveCache());
    return ReadAll(Cache());
  }
  std::vector<std::string> DNs() const {
    std::vector<std::string> dns;
    for (const LDAPItem& item : manager.Items) dns.push_back(item.DN);
    return dns;
  }
  // Turns on authentication with the reader's DN. The password decides whether the bind succeeds.
  void UseReader(const char* password) {
    manager.Authenticate = true;
    manager.BindDN = kReaderDN;
    manager.Password = password;
  }

  static SlapdServer* server;
  TempDir dir;
  LDAPListManager manager;
};
SlapdServer* Fetch::server = nullptr;

std::string Dn(const char* uid) { return std::string("uid=") + uid + ",ou=people,dc=example,dc=com"; }

// For example, QuestionText("Unable to connect to the LDAP server. Error Code 0x", "51") ends in
// "0x51.\nDo you want to work offline?".
std::string QuestionText(const char* first, const char* code) {
  return std::string(first) + code + ".\nDo you want to work offline?";
}

TEST_F(Fetch, AnonymousSearchMakesNoBindCallAndSavesTheSnapshot) {
  manager.BindDN = "cn=nobody";  // ignored without Authenticate
  manager.Password = "wrong";
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(manager.Fetch());
  // No bind call at all, not even an anonymous one, because Authenticate is off.
  EXPECT_EQ(spy.binds, 0);
  EXPECT_TRUE(boxes.Boxes().empty());
  // Search result order; the nested person is out of a one-level search.
  EXPECT_EQ(DNs(), (std::vector<std::string>{Dn("anna"), Dn("bert"), Dn("cleo")}));
  const LDAPItem& anna = *manager.GetItem(0);
  EXPECT_EQ(anna.CommonName, "Anna M\xC3\xBCller");  // first of several values
  EXPECT_EQ(anna.EMailAddress, "anna@example.com");
  EXPECT_EQ(anna.TelephoneNumber, "+49 30 1111");
  EXPECT_EQ(anna.Title, "Engineer");
  EXPECT_EQ(manager.GetItem(1)->EMailAddress, "");  // Bert has no mail
  const LDAPItem& cleo = *manager.GetItem(2);
  EXPECT_EQ(cleo.FirstName, "Cl\xC3\xA9o");
  EXPECT_EQ(cleo.Company, "Example Ltd");
  EXPECT_EQ(cleo.Department, "Sales");
  EXPECT_EQ(cleo.FaxNumber, "+33 1 99");
  EXPECT_EQ(cleo.Mobile, "+33 6 12");
  // An index equal to Count is one past the end, and GetItem gives null for it.
  EXPECT_EQ(manager.GetItem(manager.Count()), nullptr);
  // The port argument is LDAP_PORT even though the server name carries slapd's own port.
  EXPECT_EQ(spy.ports, std::vector<ULONG>{LDAP_PORT});
  EXPECT_EQ(spy.secure, std::vector<int>{0});

  // A fresh manager loads the file, which proves that the saved cache holds the whole snapshot and
  // not only the count.
  LDAPListManager reread;
  reread.CacheFileName = Cache();
  ASSERT_TRUE(reread.LoadCache());
  EXPECT_EQ(reread.Items, manager.Items);
}

TEST_F(Fetch, SimpleBindWithTheRightPassword) {
  UseReader(kReaderPassword);
  ASSERT_TRUE(manager.Fetch());
  EXPECT_EQ(spy.binds, 1);
  EXPECT_EQ(manager.Count(), 3u);
}

struct OfflineCase {
  const char* name;
  bool wrongPassword;  // else nothing listens on the port
  // The scripted reply to the one offline question.
  int answer;
  // Whether a five-item cache is seeded. Without one, the cache file name is cleared altogether.
  bool cacheFile;
};

// Makes gtest print the case name instead of the struct's bytes.
void PrintTo(const OfflineCase& c, std::ostream* out) { *out << c.name; }

class Offline : public Fetch, public testing::WithParamInterface<OfflineCase> {};

TEST_P(Offline, TheAnswerDecidesWhetherTheCacheIsLoaded) {
  const OfflineCase& c = GetParam();
  const std::string earlier = c.cacheFile ? SeedCache() : "";
  // With no cache file name, even a yes must not lead to a second box about the file.
  if (!c.cacheFile) manager.CacheFileName.clear();
  if (c.wrongPassword)
    UseReader("not-the-password");
  else
    manager.ServerName = Numbered("127.0.0.1:", SlapdServer::UnusedPort());
  ScriptedMessageBoxes boxes({c.answer});
  const bool fetched = manager.Fetch();

  const std::vector<RecordedBox> shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u) << "no further box, also for a missing cache file name";
  EXPECT_EQ(shown[0].caption, "Pernix");
  EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
  EXPECT_EQ(shown[0].text, c.wrongPassword
                               ? QuestionText("Authentication failure to the LDAP server. Error Code 0x", "31")
                               : QuestionText("Unable to connect to the LDAP server. Error Code 0x", "51"));
  // Only a yes with a cache file loads the snapshot. For example, BindNo answers IDNO, so loaded
  // is false, Fetch returns false and Items stays empty.
  const bool loaded = c.answer == IDYES && c.cacheFile;
  EXPECT_EQ(fetched, loaded);
  EXPECT_EQ(manager.Items, loaded ? FiveItems() : std::vector<LDAPItem>{});
  if (c.cacheFile) {
    EXPECT_EQ(ReadAll(Cache()), earlier) << "working offline never rewrites the cache";
  }
  EXPECT_EQ(spy.scope, 99u) << "no search after a failed connect or bind";
}

INSTANTIATE_TEST_SUITE_P(Answers, Offline,
                         testing::Values(OfflineCase{"BindYes", true, IDYES, true},
                                         OfflineCase{"BindNo", true, IDNO, true},
                                         OfflineCase{"BindYesNoCacheName", true, IDYES, false},
                                         OfflineCase{"ConnectYes", false, IDYES, true},
                                         OfflineCase{"ConnectNo", false, IDNO, true},
                                         OfflineCase{"ConnectYesNoCacheName", false, IDYES, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing was seeded, so the yes leads to a second box that names the missing file, and Fetch
// still returns false.
TEST_F(Fetch, OfflineWithAMissingCacheFileShowsTheOpenError) {
  manager.ServerName = Numbered("127.0.0.1:", SlapdServer::UnusedPort());
  ScriptedMessageBoxes boxes({IDYES});
  EXPECT_FALSE(manager.Fetch());
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[1].text, "Unable to open the cache file '" + Cache() + "'.");
  EXPECT_EQ(manager.Count(), 0u);
}

// A client that allows a snapshot of some age from the cache file: a young enough file is the
// snapshot, read without a handle or a question and left as it is, even when it is damaged;
// otherwise the server is asked as always and the file renewed.
TEST_F(Fetch, AYoungEnoughCacheFileIsTheSnapshotWithoutTheServer) {
  using std::chrono::hours;
  // Five is a valid five-item cache, Damaged is a file the loader rejects, and None is no file at
  // all.
  enum class File { Five, Damaged, None };
  struct Case {
    const char* name;
    std::int64_t maxAge;
    File file;
    hours age;
    bool fromCache;
  };
  const Case cases[] = {
      {"young", 3600, File::Five, hours(0), true},
      {"young, damaged", 3600, File::Damaged, hours(0), true},
      {"older than allowed", 3600, File::Five, hours(2), false},
      {"from the future", 3600, File::Five, hours(-2), false},
      {"no cache file", 3600, File::None, hours(0), false},
      {"no maximum age", 0, File::Five, hours(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown runs only once, after all the cases, so the spy is reset by hand for each case.
    spy = Spy{};
    // Removing the file first leaves only what this case sets up, including no file for None.
    std::filesystem::remove(Cache());
    if (c.file == File::Five) SeedCache();
    if (c.file == File::Damaged) std::ofstream(Cache(), std::ios::binary) << "not a cache file at all";
    // Stays at its default for None, where no timestamp is read or checked.
    std::filesystem::file_time_type written{};
    if (c.file != File::None) {
      // Moves the modification time back by the case's age. The negative age of the future case
      // moves it forward.
      written = std::filesystem::last_write_time(Cache()) - c.age;
      std::filesystem::last_write_time(Cache(), written);
    }
    const std::string before = ReadAll(Cache());
    manager.CacheMaxAge = c.maxAge;
    ScriptedMessageBoxes boxes;
    const bool fetched = manager.Fetch();
    EXPECT_TRUE(boxes.Boxes().empty());
    if (c.fromCache) {
      EXPECT_TRUE(spy.ports.empty()) << "no connection is even prepared";
      EXPECT_EQ(ReadAll(Cache()), before);
      // The timestamp check proves that the file was not rewritten, not even with the same bytes.
      EXPECT_EQ(std::filesystem::last_write_time(Cache()), written);
      if (c.file == File::Five) {
        EXPECT_TRUE(fetched);
        EXPECT_EQ(manager.Items, FiveItems());
        EXPECT_STREQ(manager.CacheFailure, "");
      } else {
        // As working offline from it: the loader's own words, no snapshot, no server.
        EXPECT_FALSE(fetched);
        EXPECT_EQ(manager.Count(), 0u);
        EXPECT_STREQ(manager.CacheFailure, "No a LDAP cache file");
      }
    } else {
      // Exactly one init call: the cache did not count, and the server was asked once.
      EXPECT_EQ(spy.ports.size(), 1u);
      EXPECT_TRUE(fetched);
      EXPECT_EQ(DNs(), (std::vector<std::string>{Dn("anna"), Dn("bert"), Dn("cleo")}));
      // Before the fetch the file held the seeded items or was empty, so any difference shows that
      // the server's snapshot was saved.
      EXPECT_NE(ReadAll(Cache()), before) << "the server's snapshot is saved";
    }
  }
}

// The same manager fetches twice, so the second fetch also shows that items are replaced and not
// appended.
TEST_F(Fetch, ScopeFollowsDeepSearch) {
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(deep);
    manager.DeepSearch = deep;
    ASSERT_TRUE(manager.Fetch());
    EXPECT_EQ(spy.scope, deep ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_ONELEVEL);
    std::vector<std::string> expected{Dn("anna"), Dn("bert"), Dn("cleo")};
    // Only a subtree search reaches dora under ou=staff, and it lists her after the three direct
    // children.
    if (deep) expected.push_back("uid=dora,ou=staff,ou=people,dc=example,dc=com");
    EXPECT_EQ(DNs(), expected);
  }
}

TEST_F(Fetch, BaseFilterAndAttributesAreHandedOverUnchanged) {
  // A base in another case reaches the library unchanged, and slapd still finds the same people
  // under it.
  manager.SearchDN = "OU=People,DC=Example,DC=Com";
  manager.SearchString = "(&(objectClass=inetOrgPerson)(mail=*))";
  ASSERT_TRUE(manager.Fetch());
  EXPECT_EQ(spy.base, "OU=People,DC=Example,DC=Com");
  EXPECT_EQ(spy.filter, "(&(objectClass=inetOrgPerson)(mail=*))");
  // cn comes first and then the mapped attributes, each requested once.
  EXPECT_EQ(spy.attributes, (std::vector<std::string>{"cn", "givenname", "sn", "title", "o", "ou", "telephoneNumber",
                                                      "facsimileTelephoneNumber", "mail", "mobile"}));
  // Bert has no mail, so the (mail=*) part of the filter drops him on the server.
  EXPECT_EQ(DNs(), (std::vector<std::string>{Dn("anna"), Dn("cleo")})) << "the filter is the server's";
}

TEST_F(Fetch, EmptyBaseAndFilterAreEmptyTextsNotNull) {
  // The true case checks the empty base and the false case checks the empty filter, each with the
  // other value left usable.
  for (const bool emptyBase : {true, false}) {
    SCOPED_TRACE(emptyBase ? "empty base" : "empty filter");
    manager.SearchDN = emptyBase ? "" : kPeopleDN;
    manager.SearchString = emptyBase ? "(objectClass=*)" : "";
    ScriptedMessageBoxes boxes;
    // Below the empty base slapd holds nothing; an empty filter matches everyone.
    EXPECT_EQ(manager.Fetch(), !emptyBase);
    EXPECT_FALSE(spy.baseNull);
    EXPECT_FALSE(spy.filterNull);
    EXPECT_EQ(spy.base, manager.SearchDN);
    EXPECT_EQ(spy.filter, manager.SearchString);
    if (!emptyBase) {
      // slapd pages in the order the entries were added.
      EXPECT_TRUE(spy.paged);
      // A one-level search with an empty filter also returns the ou=staff entry itself, but not
      // dora, who lies below it.
      EXPECT_EQ(DNs(),
                (std::vector<std::string>{Dn("anna"), Dn("bert"), Dn("cleo"), "ou=staff," + std::string(kPeopleDN)}));
    }
  }
}

TEST_F(Fetch, OptionsAreSetOnlyWhenAsked) {
  struct Case {
    bool version3;
    std::int32_t timeOut;
    std::vector<std::pair<int, int>> expected;
  };
  // Version is set only when UseVersion3 is on, and the time limit only for a nonzero TimeOut.
  // Both come before referrals.
  const Case cases[] = {
      // Referrals are never chased, whatever the settings.
      {false, 0, {{LDAP_OPT_REFERRALS, 0}}},
      {false, 60, {{LDAP_OPT_TIMELIMIT, 60}, {LDAP_OPT_REFERRALS, 0}}},
      {true, 0, {{LDAP_OPT_VERSION, 3}, {LDAP_OPT_REFERRALS, 0}}},
      {true, 7, {{LDAP_OPT_VERSION, 3}, {LDAP_OPT_TIMELIMIT, 7}, {LDAP_OPT_REFERRALS, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version3 << " " << c.timeOut);
    // Only the option list is cleared, so the other spy fields keep accumulating across cases.
    spy.options.clear();
    manager.UseVersion3 = c.version3;
    manager.TimeOut = c.timeOut;
    ASSERT_TRUE(manager.Fetch());
    std::vector<std::pair<int, int>> set;
    for (const SetOptionCall& call : spy.options) set.emplace_back(call.option, call.value);
    EXPECT_EQ(set, c.expected);
    EXPECT_EQ(manager.Count(), 3u);
  }
}

TEST_F(Fetch, EmptyResultRewritesTheCacheWithZeroItems) {
  // A seeded cache shows that an empty result overwrites the file instead of leaving the older
  // snapshot in place.
  SeedCache();
  manager.SearchDN = "ou=empty,dc=example,dc=com";
  ScriptedMessageBoxes boxes;
  ASSERT_TRUE(manager.Fetch());
  EXPECT_EQ(manager.Count(), 0u);
  EXPECT_TRUE(boxes.Boxes().empty());
  // The explicit length of 12 is needed because the expected bytes contain zero bytes, which would
  // otherwise end the literal early.
  EXPECT_EQ(ReadAll(Cache()), std::string("\x01\x00\xBE\xBA\x01\x00\x00\x00\x00\x00\x00\x00", 12));
}

struct SearchFailure {
  const char* name;
  const char* base;
  const char* code;
};

void PrintTo(const SearchFailure& c, std::ostream* out) { *out << c.name; }

class FailedSearch : public Fetch, public testing::WithParamInterface<SearchFailure> {};

TEST_P(FailedSearch, ShowsTheErrorKeepsItemsEmptyAndLeavesTheCache) {
  const std::string earlier = SeedCache();
  manager.SearchDN = GetParam().base;
  manager.SearchString = "(objectClass=*)";
  ScriptedMessageBoxes boxes;
  EXPECT_FALSE(manager.Fetch());
  EXPECT_EQ(manager.Count(), 0u);
  // A failed search leaves the earlier cache file byte for byte.
  EXPECT_EQ(ReadAll(Cache()), earlier);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, "Pernix");
  EXPECT_EQ(boxes.Boxes()[0].type, static_cast<UINT>(MB_ICONERROR | MB_OK));
  EXPECT_EQ(boxes.Boxes()[0].text,
            std::string("LDAP search failed. Error Code 0x") + GetParam().code +
                ".\nPlease check the search base and search string in the configuration settings.");
}

// The crowd's 25 entries exceed slapd's limit of 20, while the nowhere OU does not exist at all.
INSTANTIATE_TEST_SUITE_P(Results, FailedSearch,
                         testing::Values(SearchFailure{"SizeLimit", "ou=crowd,dc=example,dc=com", "4"},
                                         SearchFailure{"NoSuchBase", "ou=nowhere,dc=example,dc=com", "20"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fetch, AnUnsavableSnapshotIsStillASnapshot) {
  // A file where the folder would be: no folder can be made there.
  std::ofstream(dir / "not-a-folder") << "x";
  manager.CacheFileName = (dir / "not-a-folder" / "people.pxb").string();
  ScriptedMessageBoxes boxes;
  // Saving failed, yet Fetch returns true and keeps the three items, and the only box shown is the
  // creation error.
  EXPECT_TRUE(manager.Fetch());
  EXPECT_EQ(manager.Count(), 3u);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Unable to create the cache file '" + manager.CacheFileName +
                                       "'. Please  set a valid file name in the configuration settings.");
}

TEST_F(Fetch, AnUnusableServerNameIsAConnectionFailureWithTheOfflineQuestion) {
  const std::string earlier = SeedCache();
  // Each name is unusable: a URL form, an empty port, port 0 and an unclosed bracket. Each one
  // leads to the same question with code 59, and a yes loads the seeded cache.
  for (const char* name : {"ldap://127.0.0.1/", "127.0.0.1:", "127.0.0.1:0", "[::1"}) {
    SCOPED_TRACE(name);
    manager.ServerName = name;
    ScriptedMessageBoxes boxes({IDYES});
    EXPECT_TRUE(manager.Fetch());
    const std::vector<RecordedBox> shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
    // LDAP_PARAM_ERROR: the name, not the server, is at fault.
    EXPECT_EQ(shown[0].text, QuestionText("Unable to connect to the LDAP server. Error Code 0x", "59"));
    EXPECT_EQ(manager.Items, FiveItems());
    EXPECT_EQ(ReadAll(Cache()), earlier);
  }
  // A no for the same kind of name gives one box, no items and a false result.
  manager.ServerName = "127.0.0.1:";
  ScriptedMessageBoxes boxes({IDNO});
  EXPECT_FALSE(manager.Fetch());
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(manager.Count(), 0u);
}

// Failures while setting options show no question, even though a yes is scripted, and the seeded
// cache is not loaded.
TEST_F(Fetch, SetUpFailuresShowNothingAndTakeNoSnapshot) {
  struct Case {
    const char* name;
    std::string server;
    bool version3;
    std::int32_t timeOut;
    std::optional<int> failOption;
  };
  const Case cases[] = {
      {"protocol version refused", server->HostPort(), true, 60, LDAP_OPT_VERSION},
      {"time limit refused by the library", server->HostPort(), false, -1, {}},
      {"time limit refused", server->HostPort(), false, 60, LDAP_OPT_TIMELIMIT},
  };
  SeedCache();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spy.failOption = c.failOption;
    manager.ServerName = c.server;
    manager.UseVersion3 = c.version3;
    manager.TimeOut = c.timeOut;
    ScriptedMessageBoxes boxes({IDYES});
    EXPECT_FALSE(manager.Fetch());
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(manager.Count(), 0u);
    // Each failing case still releases its handle before Fetch returns.
    EXPECT_EQ(spy.handlesOpen, 0);
  }
}

TEST_F(Fetch, LdapsWithTheTestCaTrusted) {
  manager.ServerName = server->SslHostPort();
  manager.UseSSL = true;
  // The library reads this variable for the CA file. It is removed again right after the fetch, so
  // the second manager below runs without the test CA.
  ASSERT_EQ(setenv("LDAPTLS_CACERT", server->CaFile().c_str(), 1), 0);
  const bool trusted = manager.Fetch();
  unsetenv("LDAPTLS_CACERT");
  EXPECT_TRUE(trusted);
  EXPECT_EQ(manager.Count(), 3u);
  // With SSL the port argument becomes LDAP_SSL_PORT and the secure flag 1.
  EXPECT_EQ(spy.ports, std::vector<ULONG>{LDAP_SSL_PORT});
  EXPECT_EQ(spy.secure, std::vector<int>{1});

  // Without the test CA the certificate check fails: the server cannot be reached.
  LDAPListManager untrusting;
  untrusting.ServerName = server->SslHostPort();
  untrusting.UseSSL = true;
  untrusting.SearchDN = kPeopleDN;
  ScriptedMessageBoxes boxes({IDNO});
  EXPECT_FALSE(untrusting.Fetch());
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  // rfind with position 0 checks only the prefix, so the code that follows is not pinned down.
  EXPECT_EQ(boxes.Boxes()[0].text.rfind("Unable to connect to the LDAP server. Error Code 0x", 0), 0u);
  EXPECT_EQ(untrusting.Count(), 0u);
}

TEST_F(Fetch, ARepeatedFetchStartsAfresh) {
  ASSERT_TRUE(manager.Fetch());
  ASSERT_TRUE(manager.Fetch());
  // Three and not six: a second fetch replaces the items of the first.
  EXPECT_EQ(manager.Count(), 3u);
}

// The fetch first fills Items, and the settings are then changed away from their defaults, so the
// checks below show that Reset restores each of them.
TEST_F(Fetch, ResetRestoresTheDefaultsAndEmptiesItems) {
  ASSERT_TRUE(manager.Fetch());
  manager.UseSSL = manager.UseVersion3 = manager.DeepSearch = manager.Authenticate = true;
  manager.TimeOut = 5;
  manager.CacheMaxAge = 3600;
  manager.BindDN = manager.Password = "x";
  manager.Reset();
  EXPECT_EQ(manager.Count(), 0u);
  EXPECT_EQ(manager.GetItem(0), nullptr);
  EXPECT_TRUE(manager.ServerName.empty() && manager.SearchDN.empty() && manager.SearchString.empty() &&
              manager.CacheFileName.empty() && manager.BindDN.empty() && manager.Password.empty());
  EXPECT_FALSE(manager.UseSSL || manager.UseVersion3 || manager.DeepSearch || manager.Authenticate);
  // Reset sets the time limit to 60 and not to 0, and turns the cache age off with 0.
  EXPECT_EQ(manager.TimeOut, 60);
  EXPECT_EQ(manager.CacheMaxAge, 0);
  EXPECT_EQ(manager.GetAttribList().CommonName, "");
  EXPECT_EQ(manager.GetAttribList().EMailAddress, "");
}
}  // namespace
