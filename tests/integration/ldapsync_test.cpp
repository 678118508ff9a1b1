// The directory's changes since a cookie, asked of a real slapd with the content
// synchronisation provider (with and without a session log) and of one without it. The
// changes applied to the snapshot they follow must give what a whole read gives, entry for
// entry.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "directory/ldapsync.h"
#include "people.h"
#include "slapd.h"
#include "syncsnapshot.h"
#include "winldap.h"

namespace {
// People with a mail address: losing it takes a person out of the result.
constexpr const char* kFilter = "(&(objectClass=inetOrgPerson)(mail=*))";
constexpr int kPeople = 20;

// The DN of generated person `n`.
std::string Person(int n) { return std::string("uid=u") + std::to_string(100000 + n) + "," + kPeopleBase; }

struct Handle {
  explicit Handle(const SlapdServer& server) {
    std::string host = server.HostPort();
    ld = ldap_sslinit(host.data(), LDAP_PORT, 0);
    l_timeval limit{10, 0};
    if (ld && ldap_connect(ld, &limit) != LDAP_SUCCESS) {
      ldap_unbind(ld);
      ld = nullptr;
    }
  }
  ~Handle() {
    if (ld) ldap_unbind(ld);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  LDAP* ld = nullptr;
};

SyncSearch PeopleSearch() {
  SyncSearch search;
  search.SearchDN = kPeopleBase;
  search.DeepSearch = false;
  search.SearchString = kFilter;
  search.AttribList.Parse(kPeopleMapping);
  search.TimeOut = 30;
  return search;
}

// The snapshot a whole read gives now.
std::multiset<ItemTexts> WholeRead(const SlapdServer& server) {
  Handle handle(server);
  bool read = false;
  std::multiset<ItemTexts> items = WholeRead(handle.ld, PeopleSearch(), read);
  EXPECT_TRUE(read);
  return items;
}

SyncChanges Ask(const SlapdServer& server, const std::string& cookie) {
  Handle handle(server);
  EXPECT_NE(handle.ld, nullptr);
  SyncOffer offer;
  const SyncSearch search = PeopleSearch();
  EXPECT_EQ(ReadSyncOffer(handle.ld, search, offer), ULONG{LDAP_SUCCESS});
  EXPECT_EQ(ChooseMechanism(offer), SyncMechanism::ContentSync);
  return RequestChanges(handle.ld, search, offer, SyncMechanism::ContentSync, cookie);
}

struct LogCase {
  const char* name;
  int sessionLog;
  // Whether the server tells every present entry rather than the deletions one by one.
  bool presentPhase;
};

class ContentSync : public testing::TestWithParam<LogCase> {};

TEST_P(ContentSync, ChangesSinceTheCookieGiveWhatAWholeReadGives) {
  SlapdServer server({.ldif = PeopleLdif(kPeople) + "dn: ou=elsewhere,dc=example,dc=com\nobjectClass: "
                                                    "organizationalUnit\nou: elsewhere\n\n",
                      .syncProvider = true,
                      .sessionLog = GetParam().sessionLog});

  // Without a cookie: every entry, each with its identifier, and a cookie.
  const SyncChanges first = Ask(server, "");
  ASSERT_FALSE(first.WholeReadRequired) << first.Reason;
  EXPECT_EQ(first.Changed.size(), static_cast<std::size_t>(kPeople));
  EXPECT_FALSE(first.Cookie.empty());
  SyncedSnapshot snapshot;
  ApplyChanges(snapshot, first);
  ASSERT_EQ(ItemsOf(snapshot), WholeRead(server));

  // One of each kind of change, and two ways of leaving the result without being deleted.
  server.AddLdif("dn: uid=newcomer," + std::string(kPeopleBase) +
                 "\nobjectClass: inetOrgPerson\nuid: newcomer\ncn: New Comer\nsn: Comer\nmail: new@example.com\n");
  server.ModifyLdif("dn: " + Person(1) + "\nchangetype: modify\nreplace: title\ntitle: Chief Cook\n\n" +     //
                    "dn: " + Person(2) + "\nchangetype: modrdn\nnewrdn: uid=renamed\ndeleteoldrdn: 1\n\n" +  //
                    "dn: " + Person(3) + "\nchangetype: delete\n\n" +                                        //
                    "dn: " + Person(4) + "\nchangetype: modify\ndelete: mail\n\n" +                          //
                    "dn: " + Person(5) +
                    "\nchangetype: modrdn\nnewrdn: uid=u100005\ndeleteoldrdn: 1\nnewsuperior: "
                    "ou=elsewhere,dc=example,dc=com\n");

  const SyncChanges second = Ask(server, first.Cookie);
  ASSERT_FALSE(second.WholeReadRequired) << second.Reason;
  // Only what changed comes whole.
  std::set<std::string> changedDns;
  for (const SyncedEntry& entry : second.Changed) changedDns.insert(entry.Item.DN);
  EXPECT_EQ(changedDns, (std::set<std::string>{"uid=newcomer," + std::string(kPeopleBase), Person(1),
                                               "uid=renamed," + std::string(kPeopleBase)}));
  EXPECT_NE(second.Cookie, first.Cookie);
  EXPECT_EQ(second.PresentPhase, GetParam().presentPhase);
  if (!second.PresentPhase) {
    EXPECT_EQ(second.Deleted.size(), 3u);
  }
  ApplyChanges(snapshot, second);
  EXPECT_EQ(ItemsOf(snapshot), WholeRead(server));
  EXPECT_EQ(snapshot.size(), static_cast<std::size_t>(kPeople - 2));

  // Nothing changed since: nothing comes, and the snapshot stays.
  const SyncChanges third = Ask(server, second.Cookie);
  ASSERT_FALSE(third.WholeReadRequired) << third.Reason;
  EXPECT_TRUE(third.Changed.empty());
  ApplyChanges(snapshot, third);
  EXPECT_EQ(ItemsOf(snapshot), WholeRead(server));
}

INSTANTIATE_TEST_SUITE_P(SessionLog, ContentSync,
                         testing::Values(LogCase{"WithoutSessionLog", 0, true}, LogCase{"WithSessionLog", 100, false},
                                         // Fewer changes kept than were made since the cookie.
                                         LogCase{"WithShortSessionLog", 2, true}),
                         [](const testing::TestParamInfo<LogCase>& info) { return info.param.name; });

TEST(ContentSyncCookie, ACookieOfAStateTheServerNeverReachedAsksForAWholeRead) {
  SlapdServer server({.ldif = PeopleLdif(5), .syncProvider = true, .sessionLog = 100});
  const SyncChanges first = Ask(server, "");
  ASSERT_FALSE(first.WholeReadRequired) << first.Reason;
  // As after the server went back to an older backup: the cookie names a later change.
  const SyncChanges changes = Ask(server, "rid=000,csn=29991231000000.000000Z#000000#000#000000");
  EXPECT_TRUE(changes.WholeReadRequired);
  EXPECT_EQ(changes.Code, ULONG{LDAP_UNWILLING_TO_PERFORM}) << changes.Reason;
  EXPECT_TRUE(changes.Changed.empty());
  EXPECT_TRUE(changes.Cookie.empty());
}

TEST(ContentSyncOffer, AServerWithoutTheProviderOffersNoMechanism) {
  SlapdServer server({.ldif = PeopleLdif(3)});
  Handle handle(server);
  ASSERT_NE(handle.ld, nullptr);
  SyncOffer offer;
  const SyncSearch search = PeopleSearch();
  ASSERT_EQ(ReadSyncOffer(handle.ld, search, offer), ULONG{LDAP_SUCCESS});
  EXPECT_FALSE(offer.ContentSync);
  EXPECT_FALSE(offer.DirSync);
  EXPECT_TRUE(offer.Paging);
  EXPECT_EQ(ChooseMechanism(offer), SyncMechanism::None);
  EXPECT_TRUE(RequestChanges(handle.ld, search, offer, SyncMechanism::None, "").WholeReadRequired);
  // Asked anyway, the server refuses the critical control: a whole read, with its code.
  const SyncChanges refused = RequestChanges(handle.ld, search, offer, SyncMechanism::ContentSync, "");
  EXPECT_TRUE(refused.WholeReadRequired);
  EXPECT_EQ(refused.Code, ULONG{LDAP_UNAVAILABLE_CRIT_EXTENSION}) << refused.Reason;
}
}  // namespace
