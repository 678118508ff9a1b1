// The address book against Active Directory (Samba's domain controller) as the README sets it
// up: LDAPS with the server named as on its certificate and the domain's CA trusted, a bind
// as user@domain, a deep search for people with a mailbox, and the shipped AD mapping. One
// domain controller serves every test of this program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "directory/ldapsync.h"
#include "directory/syncstate.h"
#include "samba_ad.h"
#include "syncsnapshot.h"
#include "tempdir.h"

namespace {
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class SambaAdClient : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ad = SambaAd::Shared(why);
    if (!ad) GTEST_SKIP() << why;
    setenv("PXAB_PROFILE_DIR", (dir / "profiles").c_str(), 1);
    unsetenv("PXAB_PROFILE");
    std::ofstream(dir / "password") << SambaAd::kReaderPassword << "\n";
  }

  // Runs pxab with `args` (shell words) inside the domain's namespace; returns the status.
  int Run(const std::string& args) {
    return RunCaptured(dir.path(), ad->InNamespace("LC_ALL=C.UTF-8 " + std::string(PX_PXAB) + " " + args), out, err);
  }

  // The settings the README gives for Active Directory.
  void MakeProfile(const std::string& name, const std::string& more = "") {
    const std::string settings =
        std::string(" --set ServerName=") + SambaAd::kHost + " --set UseSSL=true --set DeepSearch=true" +
        " --set SearchDN=" + SambaAd::kBaseDN + " --set 'SearchString=" + SambaAd::kPeopleFilter + "'" +
        " --set Authenticate=true --set BindDN=" + SambaAd::kReader + " --password-file " +
        (dir / "password").string() + " --set SchemaMapping=@" + PX_SOURCE_DIR +
        "/src/resources/mappings/active-directory.pxm --set CacheFileName=" + (dir / (name + ".pxb")).string();
    ASSERT_EQ(Run("profile create " + name + settings + more), 0) << err;
  }

  SambaAd* ad = nullptr;
  TempDir dir;
  std::string out, err;
};

TEST_F(SambaAdClient, ListsSearchesResolvesAndShowsThePeopleOfTheDomain) {
  MakeProfile("ad");
  ASSERT_EQ(Run("list --profile ad"), 0) << err;
  // Every person with a mailbox, and nothing else (no administrator, reader or account without mail).
  EXPECT_EQ(Lines(out).size(), static_cast<std::size_t>(SambaAd::kUsers));
  EXPECT_EQ(Count(out,
                  "\"PR_DISPLAY_NAME\": \"J\xC3\xBCrgen M\xC3\xBC"
                  "ller"),
            SambaAd::kUsers / 10u);
  EXPECT_EQ(out.find("Administrator"), std::string::npos);

  // Typed in small letters beyond ASCII, as a user types a name.
  ASSERT_EQ(Run("search --profile ad '\xC3\xB8"
                "deg\xC3\xA5rd'"),
            0)
      << err;
  EXPECT_EQ(Lines(out).size(), SambaAd::kUsers / 10u) << out.substr(0, 500);
  EXPECT_NE(out.find("Zo\xC3\xAB \xC3\x98"
                     "deg\xC3\xA5rd10005"),
            std::string::npos)
      << out.substr(0, 500);

  const std::string someone = "j\xC3\xBCrgen m\xC3\xBCller10010";
  ASSERT_EQ(Run("resolve --profile ad '" + someone + "'"), 0) << err << out;
  EXPECT_NE(out.find("\"status\": \"resolved\""), std::string::npos) << out;
  EXPECT_NE(out.find(SambaAd::Mail(10)), std::string::npos) << out;

  // Company and Department come through the AD mapping's company and department.
  ASSERT_EQ(Run("details --profile ad '" + someone + "'"), 0) << err;
  EXPECT_NE(out.find(SambaAd::kCompany), std::string::npos) << out;
  EXPECT_NE(out.find(SambaAd::Department(10)), std::string::npos) << out;
  EXPECT_NE(out.find("J\xC3\xBCrgen M\xC3\xBCller10010"), std::string::npos) << out;
}

TEST_F(SambaAdClient, CheckPassesEveryStepWithTheReadmeSettings) {
  MakeProfile("ad");
  ASSERT_EQ(Run("check --profile ad"), 0) << out << err;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  for (const char* line :
       {"ok    TLS certificate name:", "ok    TLS issuer:", "ok    bind: bound as 'reader@example.test'",
        "ok    paging: the server pages",
        "ok    change tracking: the server offers DirSync with object security and accepts it from this account",
        "finds 2,500 entries, in pages", "ok    mapping: Company: 2,500 of 2,500 entries carry 'company'",
        "ok    mapping: Department: 2,500 of 2,500 entries carry 'department'"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(SambaAdClient, CheckSaysThatTheBindNeedsTls) {
  // Plain LDAP on 389: the domain refuses a simple bind without transport encryption.
  MakeProfile("plain", " --set UseSSL=false");
  ASSERT_EQ(Run("check --profile plain"), 1) << out << err;
  EXPECT_NE(out.find("ok    TCP connect: dc1.example.test port 389"), std::string::npos) << out;
  EXPECT_NE(out.find("FAIL  bind: the server refuses this bind without a secure connection as 'reader@example.test' "
                     "(0x8): BindSimple: Transport encryption required.\n      The server requires a secure "
                     "connection for this bind: set UseSSL to true.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("search:"), std::string::npos) << out;
}

// The directory's changes told by DirSync to the reader, an ordinary account, with object
// security. The test runs this program again inside the domain's namespace (the part below
// that only runs there), on contacts of a folder of its own, which the other tests' searches
// for users never meet.
constexpr const char* kInsideVariable = "PX_DIRSYNC_INSIDE";
constexpr const char* kSyncFolder = "OU=sync,DC=example,DC=test";

TEST_F(SambaAdClient, TheReaderFollowsTheChangesWithDirSync) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const int status = RunCaptured(
      dir.path(),
      ad->InNamespace(std::string(kInsideVariable) + "=1 " + self + " --gtest_filter=DirSyncInsideTheDomain.*"), out,
      err);
  EXPECT_EQ(status, 0) << out << err;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// Changes the directory as the administrator (ldapmodify over LDAPS), from inside the domain's
// namespace or, given `ad`, into it; false on failure.
bool AsAdministrator(const std::string& ldif, const TempDir& dir, const SambaAd* ad = nullptr) {
  std::ofstream(dir / "change.ldif") << ldif;
  std::string out, err;
  const std::string command = std::string("ldapmodify -x -H ldaps://") + SambaAd::kHost + " -D " +
                              SambaAd::kAdministrator + " -w " + SambaAd::kAdminPassword + " -f " +
                              (dir / "change.ldif").string();
  const int status = RunCaptured(dir.path(), ad ? ad->InNamespace(command) : command, out, err);
  if (status != 0) ADD_FAILURE() << ldif << out << err;
  return status == 0;
}

std::string Contact(int n) { return "CN=contact" + std::to_string(n) + "," + kSyncFolder; }

std::string AddContact(int n) {
  return "dn: " + Contact(n) + "\nchangetype: add\nobjectClass: contact\ngivenName: Given" + std::to_string(n) +
         "\nsn: Contact\nmail: contact" + std::to_string(n) + "@example.test\ntitle: Clerk\n\n";
}

TEST(DirSyncInsideTheDomain, ChangesSinceTheCookieGiveWhatAWholeReadGives) {
  if (!std::getenv(kInsideVariable)) GTEST_SKIP() << "runs inside the domain's namespace only";
  TempDir dir;
  std::string ldif = std::string("dn: ") + kSyncFolder + "\nchangetype: add\nobjectClass: organizationalUnit\n\n";
  for (int n = 1; n <= 5; ++n) ldif += AddContact(n);
  ASSERT_TRUE(AsAdministrator(ldif, dir));

  std::string host = SambaAd::kHost;
  LDAP* ld = ldap_sslinit(host.data(), LDAP_SSL_PORT, 1);
  ASSERT_NE(ld, nullptr);
  l_timeval limit{10, 0};
  ASSERT_EQ(ldap_connect(ld, &limit), ULONG{LDAP_SUCCESS});
  std::string reader = SambaAd::kReader, password = SambaAd::kReaderPassword;
  ASSERT_EQ(ldap_bind_s(ld, reader.data(), password.data(), LDAP_AUTH_SIMPLE), ULONG{LDAP_SUCCESS});
  SyncSearch search;
  search.SearchDN = kSyncFolder;
  search.DeepSearch = true;
  search.SearchString = "(&(objectClass=contact)(mail=*))";
  search.AttribList.Parse("First Name=givenName\nLast Name=sn\nTitle=title\nE-mail Address=mail");
  SyncOffer offer;
  ASSERT_EQ(ReadSyncOffer(ld, search, offer), ULONG{LDAP_SUCCESS});
  EXPECT_TRUE(offer.DirSync);
  ASSERT_EQ(ChooseMechanism(offer), SyncMechanism::DirSync);
  EXPECT_NE(offer.ServerIdentity.find("dsServiceName="), std::string::npos) << offer.ServerIdentity;

  const SyncChanges first = RequestChanges(ld, search, offer, SyncMechanism::DirSync, "");
  ASSERT_FALSE(first.WholeReadRequired) << first.Reason << " 0x" << std::hex << first.Code;
  EXPECT_EQ(first.Changed.size(), 5u);
  EXPECT_FALSE(first.Cookie.empty());
  SyncedSnapshot snapshot;
  ApplyChanges(snapshot, first);
  bool read = false;
  ASSERT_EQ(ItemsOf(snapshot), WholeRead(ld, search, read));
  ASSERT_TRUE(read);

  ASSERT_TRUE(AsAdministrator("dn: " + Contact(1) + "\nchangetype: modify\nreplace: title\ntitle: Chief Cook\n\n" +
                                  "dn: " + Contact(2) + "\nchangetype: delete\n\n" +  //
                                  "dn: " + Contact(3) + "\nchangetype: modify\ndelete: mail\n\n" + "dn: " + Contact(4) +
                                  "\nchangetype: modrdn\nnewrdn: CN=renamed\ndeleteoldrdn: 1\n\n" + AddContact(6),
                              dir));
  const SyncChanges second = RequestChanges(ld, search, offer, SyncMechanism::DirSync, first.Cookie);
  ASSERT_FALSE(second.WholeReadRequired) << second.Reason << " 0x" << std::hex << second.Code;
  std::set<std::string> changed;
  for (const SyncedEntry& entry : second.Changed) changed.insert(entry.Item.DN);
  EXPECT_EQ(changed, (std::set<std::string>{Contact(1), "CN=renamed," + std::string(kSyncFolder), Contact(6)}));
  ApplyChanges(snapshot, second);
  EXPECT_EQ(ItemsOf(snapshot), WholeRead(ld, search, read));
  EXPECT_EQ(snapshot.size(), 4u);

  // A cookie the server never gave is refused: a whole read.
  const SyncChanges refused = RequestChanges(ld, search, offer, SyncMechanism::DirSync, "not a cookie");
  EXPECT_TRUE(refused.WholeReadRequired);
  EXPECT_NE(refused.Code, ULONG{LDAP_SUCCESS}) << refused.Reason;
  ldap_unbind(ld);

  std::string cleanup;
  for (const std::string& dn : {Contact(1), Contact(3), "CN=renamed," + std::string(kSyncFolder), Contact(5),
                                Contact(6), std::string(kSyncFolder)})
    cleanup += "dn: " + dn + "\nchangetype: delete\n\n";
  AsAdministrator(cleanup, dir);
}

// A logon as the README sets it up for Active Directory follows DirSync's changes: the cache
// and the changes give, byte for byte, the cache file a whole read gives. The people changed
// live in a folder of their own, removed again at the end.
constexpr const char* kLogonFolder = "OU=logon,DC=example,DC=test";

std::string Person(int n) { return "CN=person" + std::to_string(n) + "," + kLogonFolder; }

std::string AddPerson(int n) {
  const std::string name = "person" + std::to_string(n);
  return "dn: " + Person(n) + "\nchangetype: add\nobjectClass: user\nsAMAccountName: " + name + "\ngivenName: Given" +
         std::to_string(n) + "\nsn: Person\nmail: " + name +
         "@example.test\ntitle: Clerk\ncompany: " + SambaAd::kCompany + "\n\n";
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SambaAdClient, ALogonFollowsTheChangesAndGivesWhatAWholeReadGives) {
  std::string ldif = std::string("dn: ") + kLogonFolder + "\nchangetype: add\nobjectClass: organizationalUnit\n\n";
  for (int n = 1; n <= 5; ++n) ldif += AddPerson(n);
  // A contact is a person too, but no user: the filter leaves it out before and after.
  ldif += std::string("dn: CN=contact,") + kLogonFolder +
          "\nchangetype: add\nobjectClass: contact\nsn: Contact\nmail: contact@example.test\n\n";
  ASSERT_TRUE(AsAdministrator(ldif, dir, ad));
  struct Cleanup {
    const TempDir& dir;
    const SambaAd* ad;
    ~Cleanup() {
      std::string ldif;
      for (const std::string& dn :
           {Person(1), Person(2), Person(3), Person(4), Person(5), "CN=renamed," + std::string(kLogonFolder), Person(6),
            "CN=contact," + std::string(kLogonFolder), std::string(kLogonFolder)})
        ldif += "dn: " + dn + "\nchangetype: delete\n\n";
      std::ofstream(dir / "cleanup.ldif") << ldif;
      std::string out, err;
      // -c: on past what an early failure left undone.
      RunCaptured(dir.path(),
                  ad->InNamespace(std::string("ldapmodify -c -x -H ldaps://") + SambaAd::kHost + " -D " +
                                  SambaAd::kAdministrator + " -w " + SambaAd::kAdminPassword + " -f " +
                                  (dir / "cleanup.ldif").string()),
                  out, err);
    }
  } cleanup{dir, ad};

  MakeProfile("follow");
  ASSERT_EQ(Run("status --profile follow"), 0) << err;
  EXPECT_NE(out.find("Available (whole)"), std::string::npos) << out;
  const std::filesystem::path cache = dir / "follow.pxb";
  ASSERT_TRUE(std::filesystem::exists(cache));
  ASSERT_TRUE(std::filesystem::exists(SyncStateFileName(cache.string()))) << "the first logon keeps a sync state";

  // Changed: a title; added: one; removed: one deleted and one whose mail went; moved: one
  // renamed, which changes its name in place.
  ASSERT_TRUE(AsAdministrator("dn: " + Person(1) + "\nchangetype: modify\nreplace: title\ntitle: Chief Cook\n\n" +
                                  "dn: " + Person(2) + "\nchangetype: delete\n\n" + "dn: " + Person(3) +
                                  "\nchangetype: modify\ndelete: mail\n\n" + "dn: " + Person(5) +
                                  "\nchangetype: modrdn\nnewrdn: CN=renamed\ndeleteoldrdn: 1\n\n" + AddPerson(6),
                              dir, ad));
  ASSERT_EQ(Run("status --profile follow"), 0) << err;
  EXPECT_NE(out.find("Available (changes: 1 added / 2 changed / 2 removed)"), std::string::npos) << out;

  MakeProfile("whole");
  ASSERT_EQ(Run("status --profile whole"), 0) << err;
  EXPECT_NE(out.find("Available (whole)"), std::string::npos) << out;
  const std::string followed = ReadFile(cache), whole = ReadFile(dir / "whole.pxb");
  EXPECT_FALSE(whole.empty());
  EXPECT_TRUE(followed == whole) << "the cache files differ";
  // And the changes are in it.
  ASSERT_EQ(Run("cache dump " + (dir / "whole.pxb").string()), 0) << err;
  EXPECT_EQ(Lines(out).size(), SambaAd::kUsers + 4u);
  for (const auto& [text, count] : std::vector<std::pair<std::string, std::size_t>>{
           {"Chief Cook", 1}, {"person6@", 1}, {"CN=renamed,", 1}, {"person2@", 0}, {"person3@", 0}, {"contact@", 0}})
    EXPECT_EQ(Count(out, text), count) << text;
}
}  // namespace
