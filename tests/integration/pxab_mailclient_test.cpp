// pxab as the mail client, run as the program against slapd: profiles made and configured
// through MAPI, then the address book listed, searched, resolved, shown and prepared, through
// MAPI and the provider module only.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "pxab_fixture.h"
#include "slapd.h"
#include "tempdir.h"

namespace {
// Anna alone has a title and a phone number, and Bert has no mail. "smi" matches John Smith and
// Ann Smithers, while "john s" matches only John.
constexpr const char* kPeople =
    "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n"
    "dn: uid=anna,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: anna\n"
    "cn: Anna M\xC3\xBCller\ngivenName: Anna\nsn: M\xC3\xBCller\nmail: anna@example.com\ntitle: Engineer\n"
    "telephoneNumber: +49 30 1001\n\n"
    "dn: uid=john,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: john\n"
    "cn: John Smith\ngivenName: John\nsn: Smith\nmail: john@example.com\n\n"
    "dn: uid=ann2,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: ann2\n"
    "cn: Ann Smithers\ngivenName: Ann\nsn: Smithers\nmail: ann@example.com\n\n"
    "dn: uid=bert,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: bert\n"
    "cn: Bert Builder\ngivenName: Bert\nsn: Builder\n\n";

}  // namespace

class PxabMailClient : public PxabTest {
 protected:
  static void SetUpTestSuite() { StartServer({.ldif = kPeople}); }
  // These are plain LDAP settings on the shared server's non-TLS port, with one cache file shared
  // by every profile made from them.
  std::string Settings() const {
    return "--set ServerName=" + server->HostPort() +
           " --set SearchDN=ou=people,dc=example,dc=com --set 'SearchString=(objectClass=inetOrgPerson)'"
           " --set CacheFileName=" +
           (dir / "people.pxb").string();
  }
  void MakeProfile(const std::string& name = "default") {
    ASSERT_EQ(Run("profile create " + name + " " + Settings()), 0) << err;
  }
};

// The defaults must appear in `profile show`, and the password must be masked. The secret from the
// password file must not appear anywhere in the output.
TEST_F(PxabMailClient, ProfilesAreMadeShownConfiguredListedAndDeleted) {
  std::ofstream(dir / "password") << "s3cret\n";
  ASSERT_EQ(Run("profile create work " + Settings() + " --set DisplayName=Staff --set UseSSL=false --password-file " +
                (dir / "password").string()),
            0)
      << err;
  ASSERT_EQ(Run("profile show work"), 0) << err;
  EXPECT_NE(out.find("\"DisplayName\": \"Staff\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"ShowNamesBy\": 0"), std::string::npos) << out;
  EXPECT_NE(out.find("\"Port\": 389"), std::string::npos) << out;
  EXPECT_NE(out.find("\"UseVersion3\": true"), std::string::npos) << out;
  EXPECT_NE(out.find("\"TimeOut\": 60"), std::string::npos) << out;
  EXPECT_NE(out.find("\"ReservedId\": \"00000000000000000000000000000000\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"Password\": \"********\""), std::string::npos) << out;
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  // The dialog's default mapping, as pressing OK stores it.
  EXPECT_NE(out.find("\"SchemaMapping\": \"First Name=givenname\\r\\nLast Name=sn\\r\\n"), std::string::npos) << out;

  // configure changes only the fields it is given: DisplayName keeps "Staff". ShowNamesBy=last is
  // stored as the number 1.
  ASSERT_EQ(Run("profile configure work --set TimeOut=15 --set ShowNamesBy=last"), 0) << err;
  ASSERT_EQ(Run("profile show --profile work"), 0) << err;
  EXPECT_NE(out.find("\"TimeOut\": 15"), std::string::npos) << out;
  EXPECT_NE(out.find("\"ShowNamesBy\": 1"), std::string::npos) << out;
  EXPECT_NE(out.find("\"DisplayName\": \"Staff\""), std::string::npos) << out;

  ASSERT_EQ(Run("profile list"), 0) << err;
  EXPECT_NE(out.find("\"name\": \"work\""), std::string::npos) << out;
  ASSERT_EQ(Run("profile delete work"), 0) << err;
  // After deletion, both show and delete of the missing profile exit 1.
  EXPECT_EQ(Run("profile show work"), 1);
  EXPECT_EQ(Run("profile delete work"), 1);
}

// A bad field or value is a usage error naming it, and nothing is written.
TEST_F(PxabMailClient, BadSettingsWriteNothing) {
  struct Case {
    std::string args;
    const char* named;
  };
  // For each bad argument, create must exit 2 and name the field on stderr, and `profile list`
  // must show no "bad" profile afterwards.
  for (const Case& c :
       {Case{"--set Bogus=1", "Bogus"}, Case{"--set UseSSL=maybe", "UseSSL"}, Case{"--set Port=x", "Port"},
        Case{"--password-file /nonexistent/x", "password-file"}, Case{"--set Password=x", "Password"}}) {
    EXPECT_EQ(Run("profile create bad " + c.args), 2) << c.args;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    ASSERT_EQ(Run("profile list"), 0);
    EXPECT_EQ(out.find("\"bad\""), std::string::npos) << c.args;
  }
}

TEST_F(PxabMailClient, ListsSearchesAndResolvesAsAMailClient) {
  MakeProfile();
  // `list` prints one JSON row per person, sorted by display name. "Ann Smithers" comes before
  // "Anna Müller" because the space after "Ann" sorts before "a".
  ASSERT_EQ(Run("list"), 0) << err;
  const std::vector<std::string> rows = Lines(out);
  ASSERT_EQ(rows.size(), 4u) << out;
  EXPECT_EQ(rows[0].rfind("{\"PR_DISPLAY_NAME\": \"Ann Smithers\"", 0), 0u) << rows[0];
  EXPECT_NE(rows[1].find("\"PR_DISPLAY_NAME\": \"Anna M\xC3\xBCller\""), std::string::npos) << rows[1];

  // "smi" gives two rows, Smith and Smithers. A name that matches nobody exits 1 and prints
  // nothing on stdout.
  ASSERT_EQ(Run("search smi"), 0) << err;
  EXPECT_EQ(Lines(out).size(), 2u) << out;
  EXPECT_EQ(Run("search zebra"), 1) << err;
  EXPECT_TRUE(out.empty());

  // Options may follow the names.
  EXPECT_EQ(Run("resolve \"john s\" smi zebra --offline=no"), 1) << err;
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0].rfind("{\"name\": \"john s\", \"status\": \"resolved\", \"recipient\": {", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("\"PR_EMAIL_ADDRESS\": \"john@example.com\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("{\"name\": \"smi\", \"status\": \"ambiguous\", \"candidates\": [{\"PR_DISPLAY_NAME\": "
                           "\"Ann Smithers\", \"PR_EMAIL_ADDRESS\": \"ann@example.com\", \"PR_ENTRYID\": \"",
                           0),
            0u)
      << lines[1];
  EXPECT_NE(lines[1].find("{\"PR_DISPLAY_NAME\": \"John Smith\", \"PR_EMAIL_ADDRESS\": \"john@example.com\""),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2], "{\"name\": \"zebra\", \"status\": \"unresolved\"}");

  // Only the first 120 bytes of the prepared object are compared, covering the name, e-mail,
  // address type and the start of PR_SEARCH_KEY. The value of the search key is not checked.
  ASSERT_EQ(Run("resolve --prepare anna"), 0) << err;
  const std::size_t prepared = out.find("\"prepared\": {");
  ASSERT_NE(prepared, std::string::npos) << out;
  EXPECT_EQ(out.compare(prepared, 120,
                        "\"prepared\": {\"PR_DISPLAY_NAME\": \"Anna M\xC3\xBCller\", \"PR_EMAIL_ADDRESS\": "
                        "\"anna@example.com\", \"PR_ADDRTYPE\": \"SMTP\", \"PR_SEARCH_KEY\": ",
                        0, 120),
            0)
      << out;
}

TEST_F(PxabMailClient, ShowsAUserItsDetailsPageAndTheStatusTable) {
  MakeProfile();
  ASSERT_EQ(Run("show anna"), 0) << err;
  EXPECT_NE(out.find("\"PR_LDAP_DN\": \"uid=anna,ou=people,dc=example,dc=com\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"PR_TITLE\": \"Engineer\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"PR_DETAILS_TABLE\": null"), std::string::npos) << out;
  // An ambiguous name exits 1 and prints its candidates. An entry id that is not valid hex is a
  // usage error, exit 2.
  EXPECT_EQ(Run("show smi"), 1);
  EXPECT_NE(out.find("\"ambiguous\""), std::string::npos) << out;
  EXPECT_EQ(Run("show --entryid 00zz"), 2);

  ASSERT_EQ(Run("details anna"), 0) << err;
  EXPECT_NE(out.find("Pernix LDAP User Information"), std::string::npos) << out;
  EXPECT_NE(out.find("Display Name:"), std::string::npos) << out;
  EXPECT_NE(out.find("Anna M\xC3\xBCller"), std::string::npos) << out;
  EXPECT_NE(out.find("Job Title:"), std::string::npos) << out;
  EXPECT_NE(out.find("+49 30 1001"), std::string::npos) << out;
  // Fields in the page's order: the name before the job title before the phone.
  EXPECT_LT(out.find("Display Name:"), out.find("Job Title:"));
  EXPECT_LT(out.find("Job Title:"), out.find("Phone:"));
  ASSERT_EQ(Run("details anna --json"), 0) << err;
  // The JSON form gives more than 20 lines and includes each control's PR_CONTROL_TYPE.
  EXPECT_GT(Lines(out).size(), 20u);
  EXPECT_NE(out.find("\"PR_CONTROL_TYPE\""), std::string::npos);

  ASSERT_EQ(Run("status"), 0) << err;
  EXPECT_NE(out.find("\"PR_PROVIDER_DISPLAY\": \"Pernix LDAP Address Book\""), std::string::npos) << out;
  // A server without change tracking: every logon reads the directory whole.
  EXPECT_NE(out.find("\"PR_STATUS_STRING\": \"Available (whole)\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"PR_PROVIDER_DLL_NAME\": \"pxbl.dll\""), std::string::npos) << out;
}

TEST_F(PxabMailClient, FailuresHaveTheirExitStatus) {
  // A profile that does not exist exits 3. A missing or extra argument, or an unknown offline
  // answer or profile subcommand, exits 2.
  EXPECT_EQ(Run("list --profile nosuch"), 3);
  EXPECT_NE(err.find("nosuch"), std::string::npos) << err;
  EXPECT_EQ(Run("list extra"), 2);
  EXPECT_EQ(Run("resolve"), 2);
  EXPECT_EQ(Run("search"), 2);
  EXPECT_EQ(Run("show"), 2);
  EXPECT_EQ(Run("list --offline=perhaps"), 2);
  EXPECT_EQ(Run("profile frobnicate"), 2);
}

// With the server gone the provider asks whether to work offline: declined, the address book
// is empty and pxab says why; accepted, the cache file answers.
TEST_F(PxabMailClient, TheOfflineQuestion) {
  // The test uses its own server so that stopping it leaves the shared one running for the other
  // tests.
  SlapdServer own({.ldif = kPeople});
  ASSERT_EQ(Run("profile create offline --set ServerName=" + own.HostPort() +
                " --set SearchDN=ou=people,dc=example,dc=com --set CacheFileName=" + (dir / "own.pxb").string()),
            0)
      << err;
  // This listing is made online and fills own.pxb. Its output is kept for comparison with the
  // offline listing.
  ASSERT_EQ(Run("list --profile offline"), 0) << err;
  const std::string online = out;
  own.Stop();
  // With the server stopped and offline work declined, the address book is empty, so the command
  // exits 3.
  EXPECT_EQ(Run("list --profile offline --offline=no"), 3);
  EXPECT_NE(err.find("working offline was declined"), std::string::npos) << err;
  ASSERT_EQ(Run("list --profile offline --offline=yes"), 0) << err;
  // Accepting offline work must give exactly the rows read while online, now taken from the cache
  // file.
  EXPECT_EQ(out, online);
}

// resolve exits 0 only when every name resolved to one person, whatever the others were.
TEST_F(PxabMailClient, ResolveExitsOneUnlessEveryNameResolved) {
  MakeProfile();
  struct Case {
    const char* names;
    int status;
    std::size_t lines, unresolved;
  };
  // Each case gives the names, the expected status, the number of output lines, and how many lines
  // say "unresolved". An ambiguous name counts as not unresolved but still gives status 1.
  for (const Case& c : {Case{"zebra", 1, 1, 1}, Case{"zebra yak", 1, 2, 2}, Case{"smi", 1, 1, 0},
                        Case{"smi zebra", 1, 2, 1}, Case{"\"john s\"", 0, 1, 0}, Case{"\"john s\" anna", 0, 2, 0}}) {
    SCOPED_TRACE(c.names);
    EXPECT_EQ(Run(std::string("resolve ") + c.names + " --offline=no"), c.status) << err;
    EXPECT_EQ(Lines(out).size(), c.lines) << out;
    std::size_t unresolved = 0;
    // The comparison yields a bool, so each line adds 1 or 0 to the count.
    for (const std::string& line : Lines(out))
      unresolved += line.find("\"status\": \"unresolved\"") != std::string::npos;
    EXPECT_EQ(unresolved, c.unresolved) << out;
  }
}

// A profile made without a cache file keeps its snapshot in the user's cache folder, which
// the first logon makes: an account without ~/.cache works offline later.
TEST_F(PxabMailClient, ProfileWithoutCacheFileUsesTheUserCacheFolder) {
  const std::filesystem::path cache = dir / "xdg-cache";
  // XDG_CACHE_HOME must be unset again before any ASSERT can return from the test. That is why the
  // three steps are recorded in bools and checked only after the unsetenv.
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const std::string settings = "--set ServerName=" + server->HostPort() +
                               " --set SearchDN=ou=people,dc=example,dc=com"
                               " --set 'SearchString=(objectClass=inetOrgPerson)'";
  // The && chain runs each step only if the one before it succeeded.
  const bool created = Run("profile create work " + settings) == 0;
  const bool shown = created && Run("profile show work") == 0;
  const bool listed = shown && Run("list --profile work") == 0;
  unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(created && shown && listed) << err;
  const std::filesystem::path file = cache / "pxab" / "work.pxb";
  EXPECT_EQ(Lines(out).size(), 4u) << out;
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  // The cache file must be readable and writable by its owner only. The two folders that pxab
  // created must be owner-only as well.
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(cache / "pxab").permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(cache).permissions(), std::filesystem::perms::owner_all);
  // And the profile says where.
  ASSERT_EQ(Run("profile show work"), 0) << err;
  EXPECT_NE(out.find("\"CacheFileName\": \"" + file.string() + "\""), std::string::npos) << out;
}

// An address book left empty because the directory could not be read is no success: every
// command that reads it exits 3 and says why, with the box's text and the library's reason.
TEST_F(PxabMailClient, AnUnreadableDirectoryExitsThreeWithTheReason) {
  // The search base does not exist, so every command that reads the directory must exit 3. The
  // error must give the code 0x20 and the library's reason.
  ASSERT_EQ(Run("profile create nobase --set ServerName=" + server->HostPort() +
                " --set SearchDN=ou=nowhere,dc=example,dc=com --set CacheFileName=" + (dir / "nobase.pxb").string()),
            0)
      << err;
  for (const char* command : {"list", "search anna", "resolve anna", "show anna", "details anna"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Run(std::string(command) + " --profile nobase"), 3) << err;
    EXPECT_NE(err.find("LDAP search failed. Error Code 0x20"), std::string::npos) << err;
    EXPECT_NE(err.find("reason: No such object"), std::string::npos) << err;
    EXPECT_NE(err.find("the directory could not be read (LDAP search failed. Error Code 0x20: No such object)"),
              std::string::npos)
        << err;
  }

  // LDAPS without the test CA: the certificate check fails, and the reason says so.
  ASSERT_EQ(Run("profile create untrusted --set ServerName=" + server->SslHostPort() +
                " --set UseSSL=true --set SearchDN=ou=people,dc=example,dc=com --set CacheFileName=" +
                (dir / "untrusted.pxb").string()),
            0)
      << err;
  // In this fixture LDAPTLS_CACERT is not set, so the server's test CA is not trusted and the
  // connection fails with 0x51. The reason gives the unknown issuer.
  EXPECT_EQ(Run("list --profile untrusted --offline=no"), 3) << err;
  EXPECT_NE(err.find("Unable to connect to the LDAP server. Error Code 0x51"), std::string::npos) << err;
  EXPECT_NE(err.find("reason: TLS: The certificate is NOT trusted. The certificate issuer is unknown."),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("working offline was declined"), std::string::npos) << err;

  // The test CA trusted, but the server asked for by a name its certificate does not carry.
  setenv("LDAPTLS_CACERT", server->CaFile().c_str(), 1);
  ASSERT_EQ(Run("profile create othername --set ServerName=localhost:" + std::to_string(server->SslPort()) +
                " --set UseSSL=true --set SearchDN=ou=people,dc=example,dc=com --set CacheFileName=" +
                (dir / "othername.pxb").string()),
            0)
      << err;
  EXPECT_EQ(Run("list --profile othername --offline=no"), 3) << err;
  // The variable is unset straight after the run, before any check can stop the test.
  unsetenv("LDAPTLS_CACERT");
  EXPECT_NE(err.find("reason: TLS: The certificate is NOT trusted. The name in the certificate does not match the "
                     "expected."),
            std::string::npos)
      << err;
}

// A server that takes a simple bind only over TLS refuses it on a plain connection; the reason
// is the server's own.
TEST_F(PxabMailClient, ABindRefusedForWantOfTlsSaysSo) {
  // The server's config makes it refuse a simple bind on a plain connection. The error must carry
  // code 0xD and the server's own reason.
  SlapdServer secure({.ldif = kPeople, .config = "security simple_bind=64"});
  std::ofstream(dir / "password") << SlapdServer::kAdminPassword;
  ASSERT_EQ(Run("profile create plain --set ServerName=" + secure.HostPort() +
                " --set SearchDN=ou=people,dc=example,dc=com --set Authenticate=true"
                " --set BindDN=cn=admin,dc=example,dc=com --password-file " +
                (dir / "password").string() + " --set CacheFileName=" + (dir / "plain.pxb").string()),
            0)
      << err;
  EXPECT_EQ(Run("list --profile plain --offline=no"), 3) << err;
  EXPECT_NE(err.find("Authentication failure to the LDAP server. Error Code 0xD."), std::string::npos) << err;
  EXPECT_NE(err.find("reason: confidentiality required"), std::string::npos) << err;
}
