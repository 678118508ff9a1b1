// The fetch against directories larger than their server's size limit, and against servers
// that stop answering, die or point elsewhere: every page read, every wait ended, the offline
// question where the server is lost, the last snapshot never overwritten by less.
//
// A spy in front of ldap_search_ext (symbols of the executable come before those of
// libpxplatform) counts the requests, one per page, and can act on the server before a page
// is asked for; another can hide the paging control from the root DSE, for a server without
// paging, which slapd cannot be made to be.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "directory/ldapcon.h"
#include "interpose.h"
#include "people.h"
#include "scripted_msgbox.h"
#include "silentserver.h"
#include "slapd.h"
#include "tempdir.h"
#include "winldap.h"

namespace {
struct Spy {
  int pages = 0;
  bool hidePaging = false;
  std::function<void(int page)> beforePage;
} spy;

}  // namespace

namespace winldap {
ULONG ldap_search_ext(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PZPCHAR attrs, ULONG attrsonly,
                      PLDAPControlA* server, PLDAPControlA* client, ULONG timeLimit, ULONG sizeLimit, ULONG* id) {
  static auto* real =
      Real<decltype(ldap_search_ext)>("_ZN7winldap15ldap_search_extEPNS_4ldapEPcjS2_PS2_jPPNS_12ldapcontrolAES6_jjPj");
  ++spy.pages;
  if (spy.beforePage) spy.beforePage(spy.pages);
  return real(ld, base, scope, filter, attrs, attrsonly, server, client, timeLimit, sizeLimit, id);
}

PCHAR* ldap_get_values(LDAP* ld, LDAPMessage* entry, const PCHAR attr) {
  static auto* real = Real<decltype(ldap_get_values)>("_ZN7winldap15ldap_get_valuesEPNS_4ldapEPNS_7ldapmsgEPc");
  if (spy.hidePaging && std::strcmp(attr, "supportedControl") == 0) return nullptr;
  return real(ld, entry, attr);
}
}  // namespace winldap

namespace {
constexpr const char* kAdLimits = "size.soft=1000 size.hard=1000 size.prtotal=unlimited";
constexpr std::int32_t kTimeOut = 2;
// How long a logon may take against a server that does not answer.
constexpr auto kLogonBound = std::chrono::seconds(kTimeOut + 10);

// The people's DNs in the order the LDIF adds them, which is the order slapd pages them in.
std::vector<std::string> PeopleDNs(const std::string& ldif) {
  std::vector<std::string> dns;
  std::istringstream lines(ldif);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("dn: uid=", 0) == 0) dns.push_back(line.substr(4));
  return dns;
}

std::vector<LDAPItem> CachedPeople() {
  std::vector<LDAPItem> items(5);
  for (int i = 0; i < 5; ++i) {
    items[i].DN = Numbered("uid=cached", i) + ",ou=people,dc=example,dc=com";
    items[i].CommonName = Numbered("Cached ", i);
  }
  return items;
}

class FetchTest : public testing::Test {
 protected:
  void SetUp() override { spy = Spy{}; }
  void TearDown() override { spy = Spy{}; }
  std::string Cache() const { return (dir / "people.pxb").string(); }
  // Puts an earlier snapshot into the cache file; returns its bytes.
  std::string SeedCache() {
    LDAPListManager earlier;
    earlier.CacheFileName = Cache();
    earlier.Items = CachedPeople();
    EXPECT_TRUE(earlier.SaveCache());
    return ReadAll(Cache());
  }
  void Configure(LDAPListManager& manager, const std::string& server) const {
    manager.ServerName = server;
    manager.SearchDN = kPeopleBase;
    manager.SearchString = kPeopleFilter;
    manager.GetAttribList().Parse(kPeopleMapping);
    manager.CacheFileName = Cache();
  }
  std::vector<std::string> DNs(const LDAPListManager& manager) const {
    std::vector<std::string> dns;
    for (const LDAPItem& item : manager.Items) dns.push_back(item.DN);
    return dns;
  }
  TempDir dir;
};

struct LimitCase {
  const char* name;
  const char* sizeLimits;
  bool hidePaging;
  int pages;         // requests for the whole directory; 0: the search fails
  const char* code;  // of the search error box when it fails
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class SizeLimits : public FetchTest, public testing::WithParamInterface<LimitCase> {};

TEST_P(SizeLimits, PagesReadTheWholeDirectoryOrTheSearchFailsAndTheCacheStays) {
  const LimitCase& c = GetParam();
  const std::string ldif = PeopleLdif(2500);
  SlapdServer server({.ldif = ldif, .sizeLimits = c.sizeLimits});
  const std::string earlier = SeedCache();
  LDAPListManager manager;
  Configure(manager, server.HostPort());
  spy.hidePaging = c.hidePaging;
  ScriptedMessageBoxes boxes;
  const bool fetched = manager.Fetch();
  if (c.pages) {
    ASSERT_TRUE(fetched);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(spy.pages, c.pages);
    EXPECT_EQ(DNs(manager), PeopleDNs(ldif)) << "every person once, in result order";
    EXPECT_EQ(manager.GetItem(2499)->CommonName.empty(), false);
    LDAPListManager reread;
    reread.CacheFileName = Cache();
    ASSERT_TRUE(reread.LoadCache());
    EXPECT_EQ(reread.Items, manager.Items);
  } else {
    EXPECT_FALSE(fetched);
    EXPECT_EQ(manager.Count(), 0u);
    EXPECT_EQ(ReadAll(Cache()), earlier) << "nothing partial replaces the last snapshot";
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].type, static_cast<UINT>(MB_ICONERROR | MB_OK));
    EXPECT_EQ(boxes.Boxes()[0].text,
              std::string("LDAP search failed. Error Code 0x") + c.code +
                  ".\nPlease check the search base and search string in the configuration settings.");
    EXPECT_NE(manager.FailureText.find(std::string("Error Code 0x") + c.code), std::string::npos);
  }
}

// The requests below, one per page asked for: pages start at 1,000 and grow fourfold while
// they come whole and quickly; a size the server refuses is asked for again, smaller.
INSTANTIATE_TEST_SUITE_P(
    Servers, SizeLimits,
    testing::Values(LimitCase{"NoLimits", "unlimited", false, 2, nullptr},
                    // slapd grants paged searches any page under these: 1,000 and then the rest.
                    LimitCase{"ActiveDirectoryLimitsPaged", kAdLimits, false, 2, nullptr},
                    // 1,000, 500 and 250 refused; then twenty pages of 125.
                    LimitCase{"LargestPageBelowTheFirst", "size.pr=200 size.prtotal=unlimited", false, 23, nullptr},
                    // 1,000; 4,000 refused; 1,000 and the last 500.
                    LimitCase{"LargestPageAboveTheFirst", "size.pr=2000 size.prtotal=unlimited", false, 4, nullptr},
                    // slapd refuses a paged search past its limit: adminLimitExceeded, whatever the size.
                    LimitCase{"PagingRefusedBeyondTheLimit", "size.soft=1000 size.hard=1000 size.prtotal=disabled",
                              false, 0, "B"},
                    LimitCase{"NoPagingOfferedBeyondTheLimit", kAdLimits, true, 0, "4"},
                    LimitCase{"NoPagingOfferedWithinTheLimit", "5000", true, 1, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// What slapd does with one page request larger than its limits: with Active Directory's kind of
// limits it sends every entry in that page; with a largest page (size.pr) it refuses a larger
// request outright, adminLimitExceeded, instead of sending fewer.
TEST(SlapdPages, ALargePageIsGrantedWholeOrRefusedNeverCut) {
  struct Ask {
    ULONG size;
    ULONG code;
    int entries;
  };
  struct Case {
    const char* sizeLimits;
    std::vector<Ask> asks;
  };
  for (const Case& c :
       {Case{"unlimited", {{100000, LDAP_SUCCESS, 2500}}},
        Case{kAdLimits, {{100000, LDAP_SUCCESS, 2500}, {1000, LDAP_SUCCESS, 1000}}},
        Case{
            "size.pr=200 size.prtotal=unlimited",
            {{100000, LDAP_ADMIN_LIMIT_EXCEEDED, 0}, {201, LDAP_ADMIN_LIMIT_EXCEEDED, 0}, {200, LDAP_SUCCESS, 200}}}}) {
    SlapdServer server({.ldif = PeopleLdif(2500), .sizeLimits = c.sizeLimits});
    std::string host = server.HostPort();
    LDAP* ld = ldap_sslinit(host.data(), LDAP_PORT, 0);
    ASSERT_NE(ld, nullptr);
    const int version = LDAP_VERSION3;
    ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_VERSION, &version), LDAP_SUCCESS);
    for (const Ask& ask : c.asks) {
      SCOPED_TRACE(std::string(c.sizeLimits) + ", a page of " + std::to_string(ask.size));
      PLDAPControlA page = nullptr;
      ASSERT_EQ(ldap_create_page_control(ld, ask.size, nullptr, 1, &page), LDAP_SUCCESS);
      PLDAPControlA controls[] = {page, nullptr};
      std::string base = kPeopleBase;
      std::string filter = kPeopleFilter;
      char noAttributes[] = "1.1";
      char* attributes[] = {noAttributes, nullptr};
      l_timeval wait{30, 0};
      LDAPMessage* result = nullptr;
      const ULONG rc = ldap_search_ext_s(ld, base.data(), LDAP_SCOPE_ONELEVEL, filter.data(), attributes, 0, controls,
                                         nullptr, &wait, 0, &result);
      ldap_control_free(page);
      EXPECT_EQ(rc, ask.code);
      int entries = 0;
      for (LDAPMessage* entry = result ? ldap_first_entry(ld, result) : nullptr; entry;
           entry = ldap_next_entry(ld, entry))
        ++entries;
      EXPECT_EQ(entries, ask.entries);
      if (result) ldap_msgfree(result);
    }
    ldap_unbind(ld);
  }
}

// Servers that stop answering, die or point elsewhere.
class Faults : public FetchTest {
 protected:
  // Fetches with the offline question answered Yes: the logon ends in time, the question is the
  // one for a failed connection with one of `codes`, the cached people come back and the cache
  // file is as it was.
  void ExpectOfflineFromTheCache(LDAPListManager& manager, std::initializer_list<const char*> codes) {
    const std::string earlier = SeedCache();
    ScriptedMessageBoxes boxes({IDYES});
    const auto start = std::chrono::steady_clock::now();
    const bool fetched = manager.Fetch();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kLogonBound);
    const std::vector<RecordedBox> shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
    bool known = false;
    for (const char* code : codes)
      known |= shown[0].text == std::string("Unable to connect to the LDAP server. Error Code 0x") + code +
                                    ".\nDo you want to work offline?";
    EXPECT_TRUE(known) << shown[0].text;
    EXPECT_TRUE(fetched);
    EXPECT_EQ(manager.Items, CachedPeople());
    EXPECT_EQ(ReadAll(Cache()), earlier);
    EXPECT_EQ(manager.Connection, nullptr);
  }
};

// A directory of 100,000 people, loaded once for the program.
class LargeDirectory : public Faults {
 protected:
  static void SetUpTestSuite() { large = new SlapdServer({.ldif = PeopleLdif(100000), .sizeLimits = kAdLimits}); }
  static void TearDownTestSuite() {
    delete large;
    large = nullptr;
  }
  static SlapdServer* large;
};
SlapdServer* LargeDirectory::large = nullptr;

// Resumes a stopped server however the test ends.
struct Resume {
  pid_t pid;
  ~Resume() { kill(pid, SIGCONT); }
};

// Stops the process and waits until it is stopped: SIGSTOP takes effect after kill returns,
// and a busy machine may let the server answer one more request in between.
void StopServer(pid_t pid) {
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t end = line.rfind(')');
    if (end != std::string::npos && end + 2 < line.size() && (line[end + 2] == 'T' || line[end + 2] == 't')) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(LargeDirectory, IsReadWholeInPages) {
  LDAPListManager manager;
  Configure(manager, large->HostPort());
  ScriptedMessageBoxes boxes;
  // The entries are told in groups while they stream in, not a page at a time.
  std::vector<std::size_t> groups;
  manager.EntriesArrived = [&](LDAPItemList& gathered, std::size_t first) {
    groups.push_back(gathered.size() - first);
  };
  ASSERT_TRUE(manager.Fetch());
  EXPECT_EQ(manager.Count(), 100000u);
  // 1,000, 4,000, 16,000, 64,000 and the rest, where every page comes quickly.
  EXPECT_LE(spy.pages, 6) << "pages as large as the server grants";
  EXPECT_TRUE(boxes.Boxes().empty());
  std::size_t told = 0;
  for (const std::size_t group : groups) told += group;
  EXPECT_EQ(told, 100000u);
  EXPECT_LE(*std::max_element(groups.begin(), groups.end()), 500u);
}

TEST_F(Faults, AListenerThatNeverAnswers) {
  SilentServer silent;
  for (const bool authenticate : {false, true}) {
    SCOPED_TRACE(authenticate ? "bind" : "anonymous");
    LDAPListManager manager;
    Configure(manager, silent.HostPort());
    manager.TimeOut = kTimeOut;
    manager.Authenticate = authenticate;
    manager.BindDN = SlapdServer::kAdminDN;
    manager.Password = SlapdServer::kAdminPassword;
    ExpectOfflineFromTheCache(manager, {"55"});
  }
}

TEST_F(Faults, ATlsPortThatNeverCompletesTheHandshake) {
  SilentServer silent;
  LDAPListManager manager;
  Configure(manager, silent.HostPort());
  manager.UseSSL = true;
  manager.TimeOut = kTimeOut;
  ExpectOfflineFromTheCache(manager, {"51", "55", "5B"});
  EXPECT_EQ(manager.FailureText.substr(manager.FailureText.find(": ") + 2),
            "TLS: the server did not complete the handshake in time");
}

TEST_F(LargeDirectory, AServerStoppedBeforeTheBind) {
  LDAPListManager manager;
  Configure(manager, large->HostPort());
  manager.TimeOut = kTimeOut;
  manager.Authenticate = true;
  manager.BindDN = SlapdServer::kAdminDN;
  manager.Password = SlapdServer::kAdminPassword;
  const Resume resume{large->Pid()};
  StopServer(large->Pid());
  ExpectOfflineFromTheCache(manager, {"55"});
}

TEST_F(LargeDirectory, AServerStoppedInTheMiddleOfTheSearch) {
  LDAPListManager manager;
  Configure(manager, large->HostPort());
  manager.TimeOut = kTimeOut;
  const Resume resume{large->Pid()};
  spy.beforePage = [](int page) {
    if (page == 3) StopServer(large->Pid());
  };
  ExpectOfflineFromTheCache(manager, {"55"});
  EXPECT_EQ(spy.pages, 3);
}

// A server that answers the bind or a page only after TimeOut, but within the few seconds of
// grace the client adds for the answer to travel, is a slow server, not a lost one: the fetch
// waits for it and takes the whole snapshot.
TEST_F(Faults, AnAnswerLaterThanTheTimeOutButWithinTheGraceIsTaken) {
  constexpr std::int32_t kShortTimeOut = 1;
  // Past TimeOut, well before TimeOut and the grace.
  static constexpr auto kPause = std::chrono::seconds(kShortTimeOut + 2);
  const std::string ldif = PeopleLdif(2500);
  SlapdServer server({.ldif = ldif, .sizeLimits = kAdLimits});
  struct Case {
    const char* what;
    bool authenticate;
    int stoppedBeforePage;  // 0: before the bind
  };
  for (const Case& c : {Case{"the bind", true, 0}, Case{"a page", false, 2}}) {
    SCOPED_TRACE(c.what);
    spy = Spy{};
    LDAPListManager manager;
    Configure(manager, server.HostPort());
    manager.TimeOut = kShortTimeOut;
    manager.Authenticate = c.authenticate;
    manager.BindDN = SlapdServer::kAdminDN;
    manager.Password = SlapdServer::kAdminPassword;
    const Resume resume{server.Pid()};
    std::thread resumer;
    const auto pause = [&] {
      StopServer(server.Pid());
      resumer = std::thread([pid = server.Pid()] {
        std::this_thread::sleep_for(kPause);
        kill(pid, SIGCONT);
      });
    };
    ScriptedMessageBoxes boxes;
    const auto start = std::chrono::steady_clock::now();
    if (c.stoppedBeforePage == 0) pause();
    spy.beforePage = [&](int page) {
      if (page == c.stoppedBeforePage) pause();
    };
    const bool fetched = manager.Fetch();
    const auto took = std::chrono::steady_clock::now() - start;
    if (resumer.joinable()) resumer.join();
    spy.beforePage = nullptr;
    EXPECT_TRUE(fetched);
    EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].text;
    EXPECT_EQ(DNs(manager), PeopleDNs(ldif)) << "every person once, in result order";
    EXPECT_GE(took, kPause) << "the fetch waited for the stopped server";
  }
}

TEST_F(Faults, AServerKilledInTheMiddleOfTheSearch) {
  SlapdServer doomed({.ldif = PeopleLdif(2500), .sizeLimits = kAdLimits});
  LDAPListManager manager;
  Configure(manager, doomed.HostPort());
  manager.TimeOut = kTimeOut;
  spy.beforePage = [&doomed](int page) {
    if (page == 2) doomed.Stop();
  };
  ExpectOfflineFromTheCache(manager, {"51", "55"});
}

TEST_F(Faults, AReferralToASilentHostIsNotFollowed) {
  SilentServer silent;
  const std::string referral =
      "dn: cn=elsewhere,ou=people,dc=example,dc=com\nobjectClass: referral\n"
      "objectClass: extensibleObject\ncn: elsewhere\nref: ldap://" +
      silent.HostPort() + "/ou=people,dc=example,dc=com\n\n";
  const std::string ldif = PeopleLdif(20) + referral;
  SlapdServer server({.ldif = ldif});
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "subtree" : "one level");
    LDAPListManager manager;
    Configure(manager, server.HostPort());
    manager.TimeOut = kTimeOut;
    manager.DeepSearch = deep;
    ScriptedMessageBoxes boxes;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(manager.Fetch());
    EXPECT_LT(std::chrono::steady_clock::now() - start, kLogonBound);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(DNs(manager), PeopleDNs(ldif));
  }
  EXPECT_EQ(silent.Accepted(), 0) << "nobody went to the host the referral names";
}
}  // namespace
