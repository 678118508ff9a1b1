// pxab check against slapd: every step passes with good settings, and each kind of wrong
// setting is named at its step with what to change.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"
#include "people.h"
#include "pxab_fixture.h"
#include "slapd.h"
#include "tempdir.h"

namespace {
// Every test in this suite shares one slapd that holds 30 people. The fixture writes three files
// into `dir` that the profiles point at, and it trusts that server's test CA for the length of
// each test.
class PxabCheck : public PxabTest {
 protected:
  // The server is started once for the whole suite with PeopleLdif(30). The count of 30 shows up
  // in the expected output below, as in "30 of 30 entries carry" and "finds 30 entries".
  static void SetUpTestSuite() { StartServer({.ldif = PeopleLdif(30)}); }
  void SetUp() override {
    PxabTest::SetUp();
    // LDAPTLS_CACERT makes the LDAP library trust the shared server's CA, which the LDAPS profiles
    // need. The third argument, 1, replaces any value already set. TearDown removes the variable
    // so it does not carry over into other tests.
    setenv("LDAPTLS_CACERT", server->CaFile().c_str(), 1);
    // The admin password followed by a newline goes to `password`. `wrong` is read only by the
    // wrong-password case below, and its content is never the admin password.
    std::ofstream(dir / "password") << SlapdServer::kAdminPassword << "\n";
    std::ofstream(dir / "wrong") << "not the password\n";
    // The profile gets this file as SchemaMapping=@path, so the mapping step checks the attributes
    // named in kPeopleMapping.
    std::ofstream(dir / "mapping.pxm") << kPeopleMapping;
  }
  void TearDown() override { unsetenv("LDAPTLS_CACERT"); }

  // A profile for the people of `on` over LDAPS as its admin; `more` sets more or other fields.
  void MakeProfile(const std::string& name, const SlapdServer& on, const std::string& more = "") {
    // SearchString is single-quoted because the filter's parentheses must stay one shell word.
    // CacheFileName takes the profile name, so each profile made in a test has its own cache file
    // in `dir`.
    const std::string settings =
        " --set ServerName=" + on.SslHostPort() + " --set UseSSL=true --set SearchDN=" + kPeopleBase +
        " --set 'SearchString=" + kPeopleFilter + "'" +
        " --set Authenticate=true --set BindDN=" + SlapdServer::kAdminDN + " --password-file " +
        (dir / "password").string() + " --set SchemaMapping=@" + (dir / "mapping.pxm").string() +
        " --set CacheFileName=" + (dir / (name + ".pxb")).string();
    // `more` comes after the defaults, so a case can replace a field already set; the cases below
    // override ServerName, SearchDN and the password file this way. An ASSERT here only returns
    // from MakeProfile. The calling test then goes on running, so a failed create shows up as a
    // later failure too.
    ASSERT_EQ(Run("profile create " + name + settings + " " + more), 0) << err;
  }
};

// Each expected string is found as a substring. Strings ending in "\n" must match up to the end of
// their line. The others are prefixes, used where the rest of the line varies, such as the issuer
// name, the expiry date or the text after the port.
TEST_F(PxabCheck, EveryStepPassesWithGoodSettings) {
  MakeProfile("good", *server);
  ASSERT_EQ(Run("check --profile good"), 0) << out << err;
  // Any "FAIL" in the output fails this test, even one the line list below does not mention.
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  for (const std::string& line : std::vector<std::string>{
           "ok    name resolution: 127.0.0.1 is 127.0.0.1\n",
           "ok    TCP connect: 127.0.0.1 port " + std::to_string(server->SslPort()),
           "ok    TLS certificate name: the certificate names 127.0.0.1, which includes '127.0.0.1'\n",
           "ok    TLS issuer:", "ok    TLS validity: the certificate is valid until ",
           "ok    bind: bound as 'cn=admin,dc=example,dc=com'\n",
           "ok    search base: 'ou=people,dc=example,dc=com' exists\n",
           "ok    size limit: the search is not cut short\n", "finds 30 entries, in pages\n",
           "ok    mapping: Company: 30 of 30 entries carry 'o'\n",
           "ok    mapping: E-mail Address: 30 of 30 entries carry 'mail'\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // Steps run in the order a logon meets them.
  EXPECT_LT(out.find("name resolution"), out.find("TCP connect"));
  // find returns npos when text is missing, and npos is larger than any position. So these order
  // checks pass when the later text is absent, and they rely on the line list above to prove that
  // every step is present.
  EXPECT_LT(out.find("TLS validity"), out.find("bind:"));
  EXPECT_LT(out.find("bind:"), out.find("search base:"));
}

// Each case makes its own profile from the good settings plus one wrong setting, or a changed
// environment. It then expects exit status 1, the named step's FAIL line with its advice, and an
// exact count of FAIL lines.
TEST_F(PxabCheck, EachWrongSettingIsNamedAtItsStepWithWhatToChange) {
  // A CA that signed nothing this server shows.
  const std::string otherCa = (dir / "other-ca.pem").string();
  // openssl makes a self-signed EC certificate named CN=Other that is valid for 2 days, with its
  // key and certificate written into `dir` and its output discarded. It signed nothing the server
  // shows, so trusting only this CA must fail the issuer step. If the command exits non-zero, the
  // test stops.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                         "-subj /CN=Other -keyout '" +
                         (dir / "other-ca.key").string() + "' -out '" + otherCa + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  // SslPort is the LDAPS listener, so the host-name case reaches the same TLS server under a name
  // its certificate lacks.
  const std::string port = std::to_string(server->SslPort());
  struct Case {
    std::string what, settings, environment, expected;
    // This is the number of lines starting with FAIL that the case expects. A step whose earlier
    // step failed is skipped rather than failed, which keeps most cases at 1. The mapping case
    // expects 2 because the wrong mapping fails two mapping lines, Company among them.
    std::size_t failures = 1;  // steps that fail; those that need them are not run
  };
  // `environment` is handed to Run apart from the profile. The CA case uses it to point
  // LDAPTLS_CACERT at otherCa for that run only, in place of the fixture's value.
  const std::vector<Case> cases = {
      {"a host name that is not on the certificate", "--set ServerName=localhost:" + port, "",
       "FAIL  TLS certificate name: the certificate names 127.0.0.1, not 'localhost'\n"
       "      Set ServerName to a name on the certificate, exactly as written there.\n"},
      {"a CA that is not trusted", "", "LDAPTLS_CACERT=" + otherCa,
       "FAIL  TLS issuer: 'CN=Pernix Test CA': its issuer is not among the trusted CAs (trusted: " + otherCa +
           ")\n      Trust the CA that issued the server's certificate: LDAPTLS_CACERT=/path/ca.pem, or TLS_CACERT "
           "in ldap.conf.\n"},
      {"a mapping that names attributes the directory does not use",
       std::string("--set SchemaMapping=@") + PX_SOURCE_DIR + "/src/resources/mappings/active-directory.pxm", "",
       "FAIL  mapping: Company: 0 of 30 entries carry 'company'\n", 2},
      {"a wrong password", "--password-file " + (dir / "wrong").string(), "",
       "FAIL  bind: the server refused the bind DN or password as 'cn=admin,dc=example,dc=com' (0x31): Invalid "
       "credentials\n"
       "      Check BindDN (a full DN, user@domain or DOMAIN\\user) and the password.\n"},
      {"a search base that does not exist", "--set SearchDN=ou=nobody,dc=example,dc=com", "",
       "FAIL  search base: 'ou=nobody,dc=example,dc=com' does not exist on the server\n"
       "      Set SearchDN to an entry that holds the people (the server's naming contexts: dc=example,dc=com).\n"},
      {"a filter that finds nobody", "--set 'SearchString=(objectClass=device)'", "",
       "FAIL  search: the filter '(objectClass=device)' directly below the search base finds no entries\n"},
      {"a port where nothing listens", "--set ServerName=127.0.0.1:" + std::to_string(SlapdServer::UnusedPort()), "",
       "FAIL  TCP connect: nothing answers on 127.0.0.1 port "},
      {"a name that does not resolve", "--set ServerName=no-such-host.invalid", "",
       "FAIL  name resolution: 'no-such-host.invalid' cannot be resolved: "},
  };
  // Each case gets a fresh profile name, case1 to case8, so `profile create` never meets a profile
  // left by an earlier case in the same `dir`.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "case" + std::to_string(++n);
    MakeProfile(name, *server, c.settings);
    // Exit status 1 means a step failed, as the help text checked in the last test states.
    EXPECT_EQ(Run("check --profile " + name, c.environment), 1) << out << err;
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    std::size_t failures = 0;
    // This counts "\nFAIL", so only FAIL at the start of a line that follows a newline is counted.
    // Searching again from at + 1 moves past the match just found. For example, "x\nFAIL a\nFAIL
    // b" counts 2.
    for (std::size_t at = out.find("\nFAIL"); at != std::string::npos; at = out.find("\nFAIL", at + 1)) ++failures;
    EXPECT_EQ(failures, c.failures) << out;
  }
}

// Every case is expected to pass the check and connect to the same plain-LDAP server through one
// form of ServerName: host:port, a name, a list, or IPv6 forms that lead on to a working entry.
TEST_F(PxabCheck, TakesEveryFormOfServerNameTheConnectionTakes) {
  const std::string port = std::to_string(server->Port());
  // `dead` is a port where nothing listens, so any list that starts with it must move on to the
  // next entry.
  const std::string dead = std::to_string(SlapdServer::UnusedPort());
  struct Case {
    std::string serverName;
    std::string reached;  // the server the TCP step names
  };
  // The check's TCP line must name `reached`, which is the host of the list entry that answered,
  // not the first entry.
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1:" + port, "127.0.0.1"},
           {"localhost:" + port, "localhost"},
           // A list goes on to the next server, whatever form the first one has.
           {"127.0.0.1:" + dead + "  127.0.0.1:" + port, "127.0.0.1"},
           {"no-such-host.invalid localhost:" + port, "localhost"},
           {"[::1]:" + dead + " 127.0.0.1:" + port, "127.0.0.1"},
           {"::1 127.0.0.1:" + port, "127.0.0.1"},
       }) {
    SCOPED_TRACE(c.serverName);
    // The value is quoted because lists contain spaces. UseSSL=false here, because `port` is the
    // plain Port(), not the LDAPS port.
    MakeProfile("forms", *server, "--set 'ServerName=" + c.serverName + "' --set UseSSL=false");
    EXPECT_EQ(Run("check --profile forms"), 0) << out << err;
    // The space after the port stops a longer port number that starts with the same digits from
    // also matching.
    EXPECT_NE(out.find("ok    TCP connect: " + c.reached + " port " + port + " "), std::string::npos) << out;
    EXPECT_NE(out.find("ok    LDAP connection: connected\n"), std::string::npos) << out;
    EXPECT_NE(out.find("finds 30 entries, in pages\n"), std::string::npos) << out;
    // Deleting the profile lets the next case create "forms" again.
    ASSERT_EQ(Run("profile delete forms"), 0) << err;
  }
}

// Each case starts its own slapd with a different sizelimit line, which is more than the server's
// 30 people. The check's size-limit step must then pass or fail as the line for that case says.
TEST_F(PxabCheck, SaysWhetherTheServersSizeLimitCutsTheSearchShort) {
  struct Case {
    const char* limits;  // slapd's sizelimit line
    int status;
    std::string expected;
  };
  for (const Case& c : {
           // Active Directory's kind: unpaged searches stop, paged ones read everything.
           Case{"size.soft=10 size.hard=10 size.prtotal=unlimited", 0,
                "ok    size limit: the server stops an unpaged search after 10 entries; paged, the address book "
                "reads past it\nok    search: the filter '(objectClass=inetOrgPerson)' directly below the search "
                "base finds 30 entries, in pages\n"},
           // slapd's own default: the limit binds paged searches too.
           Case{"size.soft=10 size.hard=10", 1,
                "FAIL  size limit: the server stops a search after 10 entries, a paged one too (after 10, 0x4): "
                "Size limit exceeded\n      Raise the server's size limit for paged searches (slapd: size.prtotal), "
                "or narrow SearchString or SearchDN.\n"},
           // Paging refused.
           Case{"size.soft=10 size.hard=10 size.prtotal=disabled", 1,
                "FAIL  size limit: the server stops an unpaged search after 10 entries, and refuses to page it (0xB): "
                "pagedResults control not allowed\n      Let the bind DN page its searches (slapd: size.prtotal), or "
                "raise the server's size limit for it.\n"},
       }) {
    SCOPED_TRACE(c.limits);
    // This server lives only for one pass of the loop and stops when `limited` goes out of scope.
    SlapdServer limited({.ldif = PeopleLdif(30), .sizeLimits = c.limits});
    // This points trust at this server's own CA, replacing the shared server's CA that SetUp set.
    // TearDown clears it.
    setenv("LDAPTLS_CACERT", limited.CaFile().c_str(), 1);
    // Not as the admin, whom no limit binds.
    MakeProfile("limited", limited, "--set Authenticate=false");
    // A limit that paged searches read past is not a failure, so the status is 0. The two cases
    // where paging is bound or refused exit 1.
    EXPECT_EQ(Run("check --profile limited"), c.status) << out << err;
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    ASSERT_EQ(Run("profile delete limited"), 0) << err;
  }
}

// Informational: a server without change tracking, or one that refuses it, fails nothing.
TEST_F(PxabCheck, SaysWhichChangeTrackingTheServerOffersAndWhetherTheAccountMayUseIt) {
  // `syncProvider` and `config` choose how each server offers change tracking. The expected line
  // is "ok" or "note", never FAIL, so every case exits 0.
  struct Case {
    const char* what;
    bool syncProvider;
    const char* config;
    std::string expected;
  };
  for (const Case& c : {
           Case{"a server with the synchronisation provider", true, "",
                "ok    change tracking: the server offers content synchronisation (RFC 4533) and accepts it from "
                "this account: a logon with a cache reads only the changes\n"},
           Case{"a server without it", false, "",
                "ok    change tracking: the server offers none: each logon reads the whole directory\n"},
           // The provider loaded, so the root DSE lists it, but not on the database searched.
           Case{"a server whose database does not provide it", false, "moduleload syncprov",
                "note  change tracking: the server offers content synchronisation (RFC 4533) but refuses it: the "
                "server refused the synchronisation (0xC): critical control unavailable in context; each logon reads "
                "the whole directory\n"},
       }) {
    SCOPED_TRACE(c.what);
    // The third case loads the module only through `config` and leaves syncProvider false. The
    // existing comment above that case explains what this does to the root DSE and the database.
    SlapdServer tracked({.ldif = PeopleLdif(30), .config = c.config, .syncProvider = c.syncProvider});
    setenv("LDAPTLS_CACERT", tracked.CaFile().c_str(), 1);
    MakeProfile("tracked", tracked);
    EXPECT_EQ(Run("check --profile tracked"), 0) << out << err;
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    // The change-tracking line must come after the paging line and before the search-base line. As
    // in the first test, a missing later text would still pass these order checks.
    EXPECT_LT(out.find("paging:"), out.find("change tracking:"));
    EXPECT_LT(out.find("change tracking:"), out.find("search base:"));
    ASSERT_EQ(Run("profile delete tracked"), 0) << err;
  }
}

// The three exit statuses that do not come from a check step: 3 for a profile that does not exist,
// 2 for a stray argument, and 0 for --help. The help text also states what 0 and 1 mean.
TEST_F(PxabCheck, ProfileAndCommandLineFaultsHaveTheirExitStatus) {
  EXPECT_EQ(Run("check --profile nosuch"), 3);
  EXPECT_NE(err.find("no profile 'nosuch'"), std::string::npos) << err;
  EXPECT_EQ(Run("check extra"), 2);
  ASSERT_EQ(Run("check --help"), 0);
  EXPECT_NE(out.find("Exit status: 0 every step passed, 1 a step failed"), std::string::npos) << out;
}
}  // namespace
