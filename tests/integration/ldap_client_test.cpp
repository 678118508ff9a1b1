// The Windows LDAP client calls against a real slapd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ldapdiagnosis.h"
#include "slapd.h"
#include "winldap.h"

namespace {
std::string People(int count) {
  std::string ldif =
      "dn: ou=people,dc=example,dc=com\n"
      "objectClass: organizationalUnit\n"
      "ou: people\n\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    ldif += "dn: uid=p" + n + ",ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: p" + n + "\ncn: Person " +
            n + "\nsn: Person\nmail: p" + n + "@example.com\nmail: second" + n + "@example.com\n\n";
  }
  return ldif;
}

// An open handle, released at the end of the scope.
struct Handle {
  // Null when ldap_sslinit refuses the host string, as the malformed-name tests expect; the
  // destructor then skips the unbind.
  LDAP* ld;
  // `secure` is passed straight to ldap_sslinit: the tests use 0 for plain LDAP and 1 for SSL. A
  // port given inside the host string takes precedence over `port`.
  Handle(const std::string& host, ULONG port, int secure)
      : ld(ldap_sslinit(const_cast<char*>(host.c_str()), port, secure)) {}
  ~Handle() {
    if (ld) ldap_unbind(ld);
  }
  // Copying is deleted so that one handle is never unbound twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// Distinguished names of a subtree search below the base, as the walk delivers them.
std::vector<std::string> SearchDNs(LDAP* ld, const char* filter, ULONG* code = nullptr) {
  // Only cn is requested, since callers compare distinguished names alone.
  char* attrs[] = {const_cast<char*>("cn"), nullptr};
  LDAPMessage* result = nullptr;
  const ULONG rc = ldap_search_s(ld, const_cast<char*>(SlapdServer::kBaseDN), LDAP_SCOPE_SUBTREE,
                                 const_cast<char*>(filter), attrs, 0, &result);
  // The code is recorded before the walk, and the result is walked whatever the code is. A
  // size-limited search therefore still yields the entries that arrived before the limit.
  if (code) *code = rc;
  std::vector<std::string> dns;
  for (LDAPMessage* entry = ldap_first_entry(ld, result); entry; entry = ldap_next_entry(ld, entry)) {
    char* dn = ldap_get_dn(ld, entry);
    // A null DN is kept as an empty string, so the vector's size always equals the number of
    // entries walked.
    dns.push_back(dn ? dn : "");
    ldap_memfree(dn);
  }
  // Also reached when the search left `result` null; ldap_msgfree(nullptr) is shown to succeed
  // further down.
  ldap_msgfree(result);
  return dns;
}

class LdapClient : public testing::Test {
 protected:
  // One server serves the whole suite: five people and a size limit of 3. Anonymous searches stop
  // at 3 entries, while the admin bind is not limited.
  static void SetUpTestSuite() { server = new SlapdServer({.ldif = People(5), .sizeLimit = 3}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static SlapdServer* server;
};
// Set and cleared only by the suite hooks, so tests may use it only between SetUpTestSuite and
// TearDownTestSuite.
SlapdServer* LdapClient::server = nullptr;
}  // namespace

TEST_F(LdapClient, BindSearchAndWalkTheResult) {
  Handle h(SlapdServer::kHost, server->Port(), 0);
  ASSERT_NE(h.ld, nullptr);
  const int version = LDAP_VERSION3;
  EXPECT_EQ(ldap_set_option(h.ld, LDAP_OPT_VERSION, &version), LDAP_SUCCESS);
  const int seconds = 60;
  EXPECT_EQ(ldap_set_option(h.ld, LDAP_OPT_TIMELIMIT, &seconds), LDAP_SUCCESS);
  // An explicit connect, so that a connection failure shows up here and not in the bind.
  ASSERT_EQ(ldap_connect(h.ld, nullptr), LDAP_SUCCESS);
  // The admin has no size limit.
  ASSERT_EQ(ldap_bind_s(h.ld, const_cast<char*>(server->AdminDN()), const_cast<char*>(server->AdminPassword()),
                        LDAP_AUTH_SIMPLE),
            LDAP_SUCCESS);

  char* attrs[] = {const_cast<char*>("mail"), const_cast<char*>("cn"), nullptr};
  LDAPMessage* result = nullptr;
  // Onelevel scope under ou=people excludes the organizational unit itself, leaving exactly the
  // five people.
  ASSERT_EQ(ldap_search_s(h.ld, const_cast<char*>("ou=people,dc=example,dc=com"), LDAP_SCOPE_ONELEVEL,
                          const_cast<char*>("(objectClass=inetOrgPerson)"), attrs, 0, &result),
            LDAP_SUCCESS);
  int entries = 0;
  // `entries` is incremented in the loop's step, so it counts every entry walked even when an
  // ASSERT inside the body ends the test.
  for (LDAPMessage* entry = ldap_first_entry(h.ld, result); entry; entry = ldap_next_entry(h.ld, entry), ++entries) {
    char* dn = ldap_get_dn(h.ld, entry);
    ASSERT_NE(dn, nullptr);
    // Extracts the number between "uid=p" and the first comma. For "uid=p3,ou=people,…", find(',')
    // is 6, so substr(5, 1) yields "3".
    const std::string n = std::string(dn).substr(5, std::string(dn).find(',') - 5);
    EXPECT_EQ(std::string(dn), "uid=p" + n + ",ou=people,dc=example,dc=com");
    ldap_memfree(dn);
    char** mail = ldap_get_values(h.ld, entry, const_cast<char*>("mail"));
    ASSERT_NE(mail, nullptr);
    // People() gave every entry exactly two mail values, and they come back in the order they were
    // written.
    ASSERT_EQ(ldap_count_values(mail), 2u);
    EXPECT_STREQ(mail[0], ("p" + n + "@example.com").c_str());
    EXPECT_STREQ(mail[1], ("second" + n + "@example.com").c_str());
    // The value array is null-terminated after its last value.
    EXPECT_EQ(mail[2], nullptr);
    ldap_value_free(mail);
    // Not requested, so not there; a missing attribute is no error of the handle.
    EXPECT_EQ(ldap_get_values(h.ld, entry, const_cast<char*>("sn")), nullptr);
  }
  EXPECT_EQ(entries, 5);
  EXPECT_EQ(ldap_msgfree(result), LDAP_SUCCESS);
}

TEST_F(LdapClient, UnreachableServerIsServerDown) {
  // Nothing listens on UnusedPort, so the handle is created but every connection attempt fails.
  Handle h(SlapdServer::kHost, SlapdServer::UnusedPort(), 0);
  ASSERT_NE(h.ld, nullptr);
  // The connect's failure code is also stored as the thread's last error.
  EXPECT_EQ(ldap_connect(h.ld, nullptr), 0x51u);
  EXPECT_EQ(LdapGetLastError(), 0x51u);
  // A search without a connect call connects itself, and fails the same way.
  ULONG code = 0;
  // No ldap_connect precedes this search; the search opens the connection itself.
  EXPECT_TRUE(SearchDNs(h.ld, "(objectClass=*)", &code).empty());
  EXPECT_EQ(code, 0x51u);
}

TEST_F(LdapClient, WrongPasswordIsInvalidCredentials) {
  Handle h(SlapdServer::kHost, server->Port(), 0);
  ASSERT_EQ(ldap_connect(h.ld, nullptr), LDAP_SUCCESS);
  EXPECT_EQ(ldap_bind_s(h.ld, const_cast<char*>(server->AdminDN()), const_cast<char*>("wrong"), LDAP_AUTH_SIMPLE),
            LDAP_INVALID_CREDENTIALS);
  EXPECT_EQ(LdapGetLastError(), 0x31u);
  // Any bind method other than LDAP_AUTH_SIMPLE is refused with LDAP_AUTH_METHOD_NOT_SUPPORTED,
  // even with the right password.
  EXPECT_EQ(ldap_bind_s(h.ld, const_cast<char*>(server->AdminDN()), const_cast<char*>(server->AdminPassword()), 0x86),
            LDAP_AUTH_METHOD_NOT_SUPPORTED);
}

TEST_F(LdapClient, HostListsAndPortOverrides) {
  const std::string good = std::to_string(server->Port());
  const std::string dead = std::to_string(SlapdServer::UnusedPort());
  // Each case pairs a host list with the port argument to ldap_sslinit and the code ldap_connect
  // must return. `good` and `dead` are port strings that the cases append to host names.
  struct Case {
    std::string hosts;
    ULONG port;
    ULONG expected;
  } cases[] = {
      {"127.0.0.1", server->Port(), LDAP_SUCCESS},                                // the port passed
      {"127.0.0.1:" + good, static_cast<ULONG>(std::stoul(dead)), LDAP_SUCCESS},  // overridden by the host's port
      {"127.0.0.1:" + dead, server->Port(), 0x51},                                // and only that one is tried
      {"127.0.0.1:" + dead + " 127.0.0.1:" + good, 389, LDAP_SUCCESS},            // the next host when one is down
      {"  127.0.0.1:" + dead + "   127.0.0.1  ", server->Port(), LDAP_SUCCESS},   // blanks around and between
      {"localhost:" + good, 389, LDAP_SUCCESS},
      {"127.0.0.1:" + dead + " localhost:" + dead, 389, 0x51},
  };
  for (const Case& c : cases) {
    // A fresh handle per case, unbound at the end of the iteration before the next case connects.
    Handle h(c.hosts, c.port, 0);
    ASSERT_NE(h.ld, nullptr) << c.hosts;
    EXPECT_EQ(ldap_connect(h.ld, nullptr), c.expected) << c.hosts << " port " << c.port;
    if (c.expected == LDAP_SUCCESS) {
      // A search that finds exactly the one ou=people entry proves the connection reached slapd,
      // not merely some open port.
      EXPECT_EQ(SearchDNs(h.ld, "(ou=people)").size(), 1u) << c.hosts;
    }
  }
}

TEST_F(LdapClient, MalformedHostNamesGetNoHandle) {
  for (const char* hosts :
       {"127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:12ab", ":389", "[::1", "host/path", "user@host"}) {
    // Every one of these strings is refused at creation; only ldap_sslinit is called, never a
    // connect.
    Handle h(hosts, 389, 0);
    EXPECT_EQ(h.ld, nullptr) << hosts;
    // The refusal also leaves LDAP_PARAM_ERROR as the thread's last error.
    EXPECT_EQ(LdapGetLastError(), LDAP_PARAM_ERROR) << hosts;
  }
}

TEST_F(LdapClient, ServerNamesReadAsTheConnectionReadsThem) {
  struct Case {
    std::string hosts;
    // Host and port pairs in list order. An empty list means the string must be rejected.
    std::vector<std::pair<std::string, unsigned short>> servers;  // none: refused
  };
  const std::vector<Case> cases = {
      {"ldap.example.com", {{"ldap.example.com", 389}}},
      {"ldap.example.com:3268", {{"ldap.example.com", 3268}}},
      {"  a.example.com   b.example.com:1389\tc ", {{"a.example.com", 389}, {"b.example.com", 1389}, {"c", 389}}},
      {"192.0.2.7", {{"192.0.2.7", 389}}},
      {"192.0.2.7:636", {{"192.0.2.7", 636}}},
      {"2001:db8::7", {{"2001:db8::7", 389}}},
      {"[2001:db8::7]", {{"2001:db8::7", 389}}},
      {"[2001:db8::7]:3269", {{"2001:db8::7", 3269}}},
      {"[::1]:1 127.0.0.1", {{"::1", 1}, {"127.0.0.1", 389}}},
      {"", {{"localhost", 389}}},
      {"127.0.0.1:", {}},
      {"127.0.0.1:0", {}},
      {"127.0.0.1:65536", {}},
      {"[::1", {}},
      {"[::1]x", {}},
      {"good.example.com host/path", {}},
      {"user@host", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hosts);
    std::vector<PxLdapServer> servers;
    // The parser receives 389 as the default port. It fills `servers` for the listed names and
    // reports whether the whole string was accepted.
    const bool read = PxLdapServers(c.hosts.c_str(), 389, servers);
    EXPECT_EQ(read, !c.servers.empty());
    std::vector<std::pair<std::string, unsigned short>> got;
    // Flattening to pairs lets whole lists be compared, order included.
    for (const PxLdapServer& server : servers) got.emplace_back(server.host, server.port);
    EXPECT_EQ(got, c.servers);
    // Exactly the names the connection takes.
    Handle h(c.hosts, 389, 0);
    // ldap_sslinit must accept exactly the strings the parser accepts, so the two cannot disagree
    // about a host list.
    EXPECT_EQ(h.ld != nullptr, read);
  }
}

TEST_F(LdapClient, SslTrustsTheConfiguredCaOnly) {
  // Points the TLS library at the test server's CA; the later blocks change or remove this
  // variable.
  setenv("LDAPTLS_CACERT", server->CaFile().c_str(), 1);
  {
    // The host string carries the SSL port, which overrides the 389 passed alongside it.
    Handle h(server->SslHostPort(), 389, 1);
    ASSERT_NE(h.ld, nullptr);
    EXPECT_EQ(ldap_connect(h.ld, nullptr), LDAP_SUCCESS);
    EXPECT_EQ(SearchDNs(h.ld, "(ou=people)").size(), 1u);
  }
  {
    // The certificate names 127.0.0.1 only.
    Handle h("localhost:" + std::to_string(server->SslPort()), 636, 1);
    // The same server and CA, reached by a name its certificate does not carry, fails the connect.
    EXPECT_NE(ldap_connect(h.ld, nullptr), LDAP_SUCCESS);
  }
  {
    // Plain LDAP to the SSL port (the TCP connection opens, the first request fails), SSL to
    // the plain port.
    Handle plain(server->SslHostPort(), 389, 0);
    ULONG code = LDAP_SUCCESS;
    // The search fails with some code other than LDAP_SUCCESS and returns no entries.
    EXPECT_TRUE(SearchDNs(plain.ld, "(ou=people)", &code).empty());
    EXPECT_NE(code, LDAP_SUCCESS);
    Handle ssl(server->HostPort(), 636, 1);
    // SSL against the plain port fails already at connect.
    EXPECT_NE(ldap_connect(ssl.ld, nullptr), LDAP_SUCCESS);
  }
  // With only the system's CAs the test CA is unknown.
  setenv("LDAPTLS_CACERT", "/etc/ssl/certs/ca-certificates.crt", 1);
  {
    Handle h(server->SslHostPort(), 636, 1);
    ASSERT_NE(h.ld, nullptr);
    const ULONG code = ldap_connect(h.ld, nullptr);
    EXPECT_NE(code, LDAP_SUCCESS);
    // A failed TLS connect leaves its own code as the thread's last error.
    EXPECT_EQ(LdapGetLastError(), code);
    EXPECT_TRUE(SearchDNs(h.ld, "(ou=people)").empty());
  }
  // Removed so that later tests in the process do not inherit this CA setting.
  unsetenv("LDAPTLS_CACERT");
}

TEST_F(LdapClient, NothingTurnsTheCertificateCheckOff) {
  // Read by libldap when it first starts in this process; the handle demands the check anyway.
  setenv("LDAPTLS_REQCERT", "never", 1);
  setenv("LDAPTLS_CACERT", "/etc/ssl/certs/ca-certificates.crt", 1);
  Handle h(server->SslHostPort(), 636, 1);
  // The check stays on: the test CA is missing from the system bundle, so the connect fails even
  // though LDAPTLS_REQCERT is set to never.
  EXPECT_NE(ldap_connect(h.ld, nullptr), LDAP_SUCCESS);
  unsetenv("LDAPTLS_REQCERT");
  unsetenv("LDAPTLS_CACERT");
}

TEST_F(LdapClient, SizeLimitIsAFailedSearchWithPartialResult) {
  // No bind, so the server's anonymous size limit of 3 applies to the five people.
  Handle h(SlapdServer::kHost, server->Port(), 0);
  ULONG code = 0;
  const std::vector<std::string> dns = SearchDNs(h.ld, "(objectClass=inetOrgPerson)", &code);
  EXPECT_EQ(code, LDAP_SIZELIMIT_EXCEEDED);
  EXPECT_EQ(LdapGetLastError(), 4u);
  // The entries come from the same result that SearchDNs frees, so they are copied out first.
  EXPECT_EQ(dns.size(), 3u);  // what came before the limit, freed with the result
}

TEST_F(LdapClient, WalksOverFailedAndEmptyResultsSafely) {
  Handle h(SlapdServer::kHost, server->Port(), 0);
  char* attrs[] = {nullptr};
  // Starts non-null so that the filter-error search below demonstrably writes null into it.
  LDAPMessage* result = reinterpret_cast<LDAPMessage*>(&attrs);  // overwritten by every search
  EXPECT_EQ(ldap_search_s(h.ld, const_cast<char*>("ou=nowhere,dc=example,dc=com"), LDAP_SCOPE_SUBTREE,
                          const_cast<char*>("(objectClass=*)"), attrs, 0, &result),
            LDAP_NO_SUCH_OBJECT);
  // A failed search still leaves something walkable: the loop body must never run.
  for (LDAPMessage* e = ldap_first_entry(h.ld, result); e; e = ldap_next_entry(h.ld, e)) ADD_FAILURE();
  ldap_msgfree(result);
  EXPECT_EQ(ldap_search_s(h.ld, const_cast<char*>("dc=example,dc=com"), LDAP_SCOPE_SUBTREE,
                          const_cast<char*>("(cn=nobody)"), attrs, 0, &result),
            LDAP_SUCCESS);
  // A successful search that matches nothing has no first entry.
  EXPECT_EQ(ldap_first_entry(h.ld, result), nullptr);
  ldap_msgfree(result);
  EXPECT_EQ(ldap_search_s(h.ld, const_cast<char*>("dc=example,dc=com"), LDAP_SCOPE_SUBTREE,
                          const_cast<char*>("(broken"), attrs, 0, &result),
            LDAP_FILTER_ERROR);
  // A filter the client cannot parse sends nothing and leaves the result null.
  EXPECT_EQ(result, nullptr);
  // Null results, entries and handles give null and codes, never a crash.
  EXPECT_EQ(ldap_first_entry(h.ld, nullptr), nullptr);
  EXPECT_EQ(ldap_next_entry(h.ld, nullptr), nullptr);
  EXPECT_EQ(ldap_get_dn(h.ld, nullptr), nullptr);
  EXPECT_EQ(ldap_get_values(h.ld, nullptr, const_cast<char*>("cn")), nullptr);
  EXPECT_EQ(ldap_first_entry(nullptr, nullptr), nullptr);
  // Freeing functions accept null and report success. ldap_memfree returns no value, so it is only
  // called.
  EXPECT_EQ(ldap_msgfree(nullptr), LDAP_SUCCESS);
  EXPECT_EQ(ldap_value_free(nullptr), LDAP_SUCCESS);
  ldap_memfree(nullptr);
  EXPECT_EQ(ldap_count_values(nullptr), 0u);
  // Calls that need a handle report LDAP_PARAM_ERROR when given null.
  EXPECT_EQ(ldap_connect(nullptr, nullptr), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_search_s(nullptr, nullptr, 0, nullptr, nullptr, 0, &result), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_unbind(nullptr), LDAP_PARAM_ERROR);
  const int version = 3;
  EXPECT_EQ(ldap_set_option(nullptr, LDAP_OPT_VERSION, &version), LDAP_PARAM_ERROR);
  // An option number the client does not handle is refused with LDAP_PARAM_ERROR, and so is
  // version 4.
  EXPECT_EQ(ldap_set_option(h.ld, 0x7777, &version), LDAP_PARAM_ERROR);
  const int badVersion = 4;
  EXPECT_EQ(ldap_set_option(h.ld, LDAP_OPT_VERSION, &badVersion), LDAP_PARAM_ERROR);
}

TEST_F(LdapClient, AMessageFreedByResult2ErrorIsNeverReadAgain) {
  // A result freed by ldap_result2error, then a new result that often lands at the same
  // address: the values read from it must be its own, not those of the freed one (entries of
  // two shapes, so that a stale reading shows).
  Handle h(SlapdServer::kHost, server->Port(), 0);
  ASSERT_EQ(ldap_bind_s(h.ld, const_cast<char*>(server->AdminDN()), const_cast<char*>(server->AdminPassword()),
                        LDAP_AUTH_SIMPLE),
            LDAP_SUCCESS);
  char* attrs[] = {const_cast<char*>("cn"), const_cast<char*>("ou"), nullptr};
  auto read = [&](const char* base, const char* attribute) {
    LDAPMessage* result = nullptr;
    EXPECT_EQ(ldap_search_s(h.ld, const_cast<char*>(base), LDAP_SCOPE_BASE, const_cast<char*>("(objectClass=*)"), attrs,
                            0, &result),
              LDAP_SUCCESS);
    std::string value = "<none>";
    if (char** values = ldap_get_values(h.ld, ldap_first_entry(h.ld, result), const_cast<char*>(attribute))) {
      value = values[0];
      ldap_value_free(values);
    }
    EXPECT_EQ(ldap_result2error(h.ld, result, 1), LDAP_SUCCESS);
    return value;
  };
  // Three rounds of alternating entry shapes give address reuse several chances to expose a stale
  // read.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(read("ou=people,dc=example,dc=com", "ou"), "people");
    EXPECT_EQ(read("uid=p1,ou=people,dc=example,dc=com", "cn"), "Person 1");
    EXPECT_EQ(read("ou=people,dc=example,dc=com", "cn"), "<none>");
  }
}

TEST_F(LdapClient, LastErrorBelongsToTheCallingThread) {
  Handle h(SlapdServer::kHost, server->Port(), 0);
  EXPECT_EQ(ldap_bind_s(h.ld, const_cast<char*>(server->AdminDN()), const_cast<char*>("wrong"), LDAP_AUTH_SIMPLE),
            0x31u);
  ULONG other = 0;
  // The failing connect in another thread sets only that thread's last error.
  std::thread([&] {
    Handle down(SlapdServer::kHost, SlapdServer::UnusedPort(), 0);
    ldap_connect(down.ld, nullptr);
    other = LdapGetLastError();
  }).join();
  EXPECT_EQ(other, 0x51u);
  EXPECT_EQ(LdapGetLastError(), 0x31u);
  // A success leaves the last failure in place.
  EXPECT_EQ(ldap_bind_s(h.ld, const_cast<char*>(""), const_cast<char*>(""), LDAP_AUTH_SIMPLE), LDAP_SUCCESS);
  EXPECT_EQ(LdapGetLastError(), 0x31u);
}

// A paged search by hand, as a client of the paged results control does it: pages of two,
// each continuing after the last page's cookie, until the cookie comes back empty.
TEST_F(LdapClient, PagesThroughTheResultWithThePagingControl) {
  Handle h(SlapdServer::kHost, server->Port(), 0);
  ASSERT_NE(h.ld, nullptr);
  // Used both as the connect timeout and as the search timeout.
  l_timeval wait{30, 0};
  ASSERT_EQ(ldap_connect(h.ld, &wait), LDAP_SUCCESS);
  // The admin is above the size limit, which also caps paged results.
  ASSERT_EQ(ldap_bind_s(h.ld, const_cast<char*>(server->AdminDN()), const_cast<char*>(server->AdminPassword()),
                        LDAP_AUTH_SIMPLE),
            LDAP_SUCCESS);
  char* attrs[] = {const_cast<char*>("cn"), nullptr};
  berval* cookie = nullptr;
  std::vector<std::string> dns;
  std::vector<std::size_t> pageSizes;
  do {
    PLDAPControlA page = nullptr;
    // Requests pages of two. The cookie is null on the first pass and afterwards the one returned
    // by the previous page. The criticality argument is 1.
    ASSERT_EQ(ldap_create_page_control(h.ld, 2, cookie, 1, &page), LDAP_SUCCESS);
    EXPECT_STREQ(page->ldctl_oid, LDAP_PAGED_RESULT_OID_STRING);
    PLDAPControlA controls[] = {page, nullptr};
    LDAPMessage* result = nullptr;
    const ULONG rc = ldap_search_ext_s(h.ld, const_cast<char*>("ou=people,dc=example,dc=com"), LDAP_SCOPE_ONELEVEL,
                                       const_cast<char*>("(objectClass=inetOrgPerson)"), attrs, 0, controls, nullptr,
                                       &wait, 0, &result);
    // Freed immediately after the search, before any ASSERT can leave the loop and leak it.
    ldap_control_free(page);
    ASSERT_EQ(rc, LDAP_SUCCESS);
    const std::size_t before = dns.size();
    for (LDAPMessage* entry = ldap_first_entry(h.ld, result); entry; entry = ldap_next_entry(h.ld, entry)) {
      char* dn = ldap_get_dn(h.ld, entry);
      dns.push_back(dn ? dn : "");
      ldap_memfree(dn);
    }
    pageSizes.push_back(dns.size() - before);
    // Starts at a value other than LDAP_SUCCESS, so the check below shows that ldap_parse_result
    // wrote the code.
    ULONG code = 99;
    PLDAPControlA* returned = nullptr;
    // The final argument 1 frees `result` inside ldap_parse_result; the entries were already read
    // from it.
    ASSERT_EQ(ldap_parse_result(h.ld, result, &code, nullptr, nullptr, nullptr, &returned, 1), LDAP_SUCCESS);
    EXPECT_EQ(code, LDAP_SUCCESS);
    ASSERT_NE(returned, nullptr);
    // The previous page's cookie is released before ldap_parse_page_control replaces it.
    if (cookie) ber_bvfree(cookie);
    cookie = nullptr;
    ULONG total = 0;
    ASSERT_EQ(ldap_parse_page_control(h.ld, returned, &total, &cookie), LDAP_SUCCESS);
    ldap_controls_free(returned);
    ASSERT_NE(cookie, nullptr);
  } while (cookie->bv_len > 0 && pageSizes.size() < 10);
  ber_bvfree(cookie);
  EXPECT_EQ(pageSizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(dns.size(), 5u);

  // A response without the paging control says so.
  PLDAPControlA none[] = {nullptr};
  ULONG total = 0;
  berval* missing = nullptr;
  // With no paging control in the list, ldap_parse_page_control reports LDAP_CONTROL_NOT_FOUND and
  // leaves the cookie null.
  EXPECT_EQ(ldap_parse_page_control(h.ld, none, &total, &missing), LDAP_CONTROL_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(LdapClient, ReferralsTurnOnAndOffByValueAndTheReasonOutlivesTheHandle) {
  {
    Handle h(SlapdServer::kHost, server->Port(), 0);
    ASSERT_NE(h.ld, nullptr);
    int chase = -1;
    ASSERT_EQ(ldap_get_option(h.ld, LDAP_OPT_REFERRALS, &chase), LDAP_SUCCESS);
    // Chasing referrals is on by default.
    EXPECT_EQ(chase, 1) << "on, as on the platform";
    // On and off are the values 1 and 0 as the pointer itself; a ULONG may be pointed to too.
    const ULONG none = 0;
    // Any nonzero ULONG reads back as on, so 0x20 gives 1.
    const ULONG some = 0x20;
    const struct {
      const void* value;
      int expected;
    } settings[] = {{LDAP_OPT_ON, 1}, {LDAP_OPT_OFF, 0}, {&some, 1}, {&none, 0}, {LDAP_OPT_ON, 1}, {LDAP_OPT_OFF, 0}};
    for (const auto& setting : settings) {
      ASSERT_EQ(ldap_set_option(h.ld, LDAP_OPT_REFERRALS, setting.value), LDAP_SUCCESS);
      ASSERT_EQ(ldap_get_option(h.ld, LDAP_OPT_REFERRALS, &chase), LDAP_SUCCESS);
      EXPECT_EQ(chase, setting.expected);
    }
    ASSERT_EQ(ldap_connect(h.ld, nullptr), LDAP_SUCCESS);
    EXPECT_EQ(ldap_bind_s(h.ld, const_cast<char*>(server->AdminDN()), const_cast<char*>("wrong"), LDAP_AUTH_SIMPLE),
              LDAP_INVALID_CREDENTIALS);
    // The test frees only the SERVER_ERROR string, with ldap_memfree; it leaves the ERROR_STRING
    // pointer alone.
    PCHAR reason = nullptr;
    ASSERT_EQ(ldap_get_option(h.ld, LDAP_OPT_ERROR_STRING, &reason), LDAP_SUCCESS);
    ASSERT_NE(reason, nullptr);
    EXPECT_STREQ(reason, "Invalid credentials");
    PCHAR copy = nullptr;
    ASSERT_EQ(ldap_get_option(h.ld, LDAP_OPT_SERVER_ERROR, &copy), LDAP_SUCCESS);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "Invalid credentials");
    ldap_memfree(copy);
  }
  // The handle is gone; the thread still knows why its last call failed, until one succeeds.
  PCHAR reason = nullptr;
  // A null handle asks for the calling thread's last error string, which outlived the handle that
  // produced it.
  ASSERT_EQ(ldap_get_option(nullptr, LDAP_OPT_ERROR_STRING, &reason), LDAP_SUCCESS);
  ASSERT_NE(reason, nullptr);
  EXPECT_STREQ(reason, "Invalid credentials");
  Handle h(SlapdServer::kHost, server->Port(), 0);
  ASSERT_EQ(ldap_connect(h.ld, nullptr), LDAP_SUCCESS);
  ASSERT_EQ(ldap_get_option(nullptr, LDAP_OPT_ERROR_STRING, &reason), LDAP_SUCCESS);
  // Unlike LdapGetLastError in the thread test, the error string is cleared by a successful call.
  EXPECT_EQ(reason, nullptr);
}
