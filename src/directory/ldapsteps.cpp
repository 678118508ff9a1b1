#include "directory/ldapsteps.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

namespace ldapsteps {
namespace {
// Each page costs the client a round trip, so pages are as large as the server grants and the
// link carries in good time. The first is the largest Active Directory grants by default; each
// that came whole and quickly asks for four times as many next, ...
constexpr ULONG kFirstPage = 1000;
constexpr ULONG kLargestPage = 1 << 20;
// ... one that took half the time the server is given asks for half; a size the server refuses
// (slapd's size.pr) is asked again smaller, down to this.
constexpr ULONG kSmallestPage = 100;
constexpr LONG kLongestWait = 24 * 60 * 60;
constexpr ULONG kFailed = static_cast<ULONG>(-1);

struct ResultRelease {
  void operator()(LDAPMessage* result) const { ldap_msgfree(result); }
};
using Result = std::unique_ptr<LDAPMessage, ResultRelease>;

// The cookie of the page to ask for next, released on every way out (a teller may throw).
struct Cookie {
  berval* value = nullptr;
  Cookie() = default;
  Cookie(const Cookie&) = delete;
  Cookie& operator=(const Cookie&) = delete;
  ~Cookie() {
    if (value) ber_bvfree(value);
  }
};

// The thread's last LDAP code, never success: what a call that failed without one reports.
ULONG LastFailure() { return LdapGetLastError() != LDAP_SUCCESS ? LdapGetLastError() : ULONG{LDAP_LOCAL_ERROR}; }

// Reads the entries of request `id` until its result; the result code, the entries counted, and
// on success the cookie for the next page (null or empty after the last).
ULONG ReadPage(LDAP* ld, ULONG id, const Search& search, berval*& cookie, ULONG& entries) {
  entries = 0;
  // The page as a whole is bounded, not each message: a server that trickles is cut off too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ServerWait(search.timeOut).tv_sec);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    const long long micro = std::max<long long>(left.count(), 0);
    l_timeval wait{static_cast<LONG>(micro / 1000000), static_cast<LONG>(micro % 1000000)};
    LDAPMessage* message = nullptr;
    const ULONG type = ldap_result(ld, id, LDAP_MSG_ONE, &wait, &message);
    const Result result{message};
    if (type == LDAP_RES_SEARCH_ENTRY) {
      if (LDAPMessage* entry = ldap_first_entry(ld, result.get())) {
        ++entries;
        if (search.entry) search.entry(ld, entry);
      }
    } else if (type == LDAP_RES_SEARCH_RESULT) {
      // The server's own answer, also a size or time limit.
      ULONG code = LDAP_SUCCESS;
      PLDAPControlA* controls = nullptr;
      ULONG rc =
          ldap_parse_result(ld, result.get(), &code, nullptr, nullptr, nullptr, search.paged ? &controls : nullptr, 0);
      if (rc == LDAP_SUCCESS) rc = code;
      // A refused page keeps the cookie: the same page may be asked for again. Without the
      // paging response the server sent everything at once: this was the last page.
      if (rc == LDAP_SUCCESS) {
        berval* next = nullptr;
        ULONG total = 0;
        if (controls && ldap_parse_page_control(ld, controls, &total, &next) != LDAP_SUCCESS) next = nullptr;
        if (cookie) ber_bvfree(cookie);
        cookie = next;
      }
      if (controls) ldap_controls_free(controls);
      return rc;
    } else if (type == 0) {
      ldap_abandon(ld, id);
      return LDAP_TIMEOUT;
    } else if (type == kFailed) {
      return LastFailure();
    }
    // Search references are skipped: referrals are not followed.
  }
}
}  // namespace

l_timeval ServerWait(std::int32_t timeOut) {
  // The server's own time limit plus grace for the answer to travel; without a limit, a minute.
  return l_timeval{timeOut > 0 && timeOut <= kLongestWait - kGraceSeconds ? timeOut + kGraceSeconds
                   : timeOut > 0                                          ? kLongestWait
                                                                          : kNoLimitWaitSeconds,
                   0};
}

bool ConnectionLost(ULONG code) {
  return code == LDAP_SERVER_DOWN || code == LDAP_TIMEOUT || code == LDAP_CONNECT_ERROR;
}

Opened Open(const Server& server, LDAP*& ld) {
  std::string name = server.name;
  ld = server.useSSL ? ldap_sslinit(name.data(), LDAP_SSL_PORT, 1) : ldap_sslinit(name.data(), LDAP_PORT, 0);
  if (!ld) return Opened::UnusableName;
  bool set = true;
  if (server.useVersion3) {
    const int version = LDAP_VERSION3;
    set = ldap_set_option(ld, LDAP_OPT_VERSION, &version) == LDAP_SUCCESS;
  }
  if (set && server.timeOut != 0) set = ldap_set_option(ld, LDAP_OPT_TIMELIMIT, &server.timeOut) == LDAP_SUCCESS;
  if (set) set = ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_SUCCESS;
  if (set) return Opened::Yes;
  ldap_unbind(ld);
  ld = nullptr;
  return Opened::OptionRefused;
}

ULONG Connect(LDAP* ld) {
  l_timeval limit{kConnectSeconds, 0};
  return ldap_connect(ld, &limit);
}

ULONG Bind(LDAP* ld, std::string dn, std::string password, std::int32_t timeOut) {
  const ULONG id = ldap_simple_bind(ld, dn.data(), password.data());
  if (id == kFailed) return LastFailure();
  l_timeval wait = ServerWait(timeOut);
  LDAPMessage* message = nullptr;
  const ULONG type = ldap_result(ld, id, LDAP_MSG_ALL, &wait, &message);
  const Result result{message};
  if (type == 0) {
    ldap_abandon(ld, id);
    return LDAP_TIMEOUT;
  }
  if (type == kFailed || !result) return LastFailure();
  return ldap_result2error(ld, result.get(), 0);
}

ULONG RootDse(LDAP* ld, const char* attribute, std::int32_t timeOut, std::vector<std::string>& values) {
  values.clear();
  std::string name = attribute;
  char* attributes[] = {name.data(), nullptr};
  char noBase[] = "";
  char anything[] = "(objectClass=*)";
  l_timeval wait = ServerWait(timeOut);
  LDAPMessage* message = nullptr;
  const ULONG rc =
      ldap_search_ext_s(ld, noBase, LDAP_SCOPE_BASE, anything, attributes, 0, nullptr, nullptr, &wait, 0, &message);
  const Result result{message};
  if (rc != LDAP_SUCCESS || !result) return rc;
  if (LDAPMessage* entry = ldap_first_entry(ld, result.get())) {
    if (PCHAR* found = ldap_get_values(ld, entry, name.data())) {
      for (PCHAR* value = found; *value; ++value) values.emplace_back(*value);
      ldap_value_free(found);
    }
  }
  return LDAP_SUCCESS;
}

ULONG OffersPaging(LDAP* ld, std::int32_t timeOut, bool& paged) {
  paged = false;
  std::vector<std::string> controls;
  const ULONG rc = RootDse(ld, "supportedControl", timeOut, controls);
  // A root DSE the server does not show means no paging; a server gone is the search's failure.
  if (ConnectionLost(rc)) return rc;
  paged = std::find(controls.begin(), controls.end(), LDAP_PAGED_RESULT_OID_STRING) != controls.end();
  return LDAP_SUCCESS;
}

ULONG Run(LDAP* ld, const Search& search) {
  std::string base = search.base;
  std::string filter = search.filter;
  std::vector<char*> attributes = search.attributes;
  if (attributes.empty() || attributes.back()) attributes.push_back(nullptr);
  // A page is bounded as a whole, and the server's own time limit holds for each request: the
  // size grows only while a page takes a small part of that time.
  const std::chrono::seconds budget(search.timeOut > 0 ? search.timeOut : kNoLimitWaitSeconds);
  ULONG size = kFirstPage;
  ULONG granted = 0;  // the largest size the server answered
  bool grow = true;
  Cookie cookie;
  ULONG rc = LDAP_SUCCESS;
  for (;;) {
    PLDAPControlA page = nullptr;
    if (search.paged) {
      rc = ldap_create_page_control(ld, size, cookie.value, 1, &page);
      if (rc != LDAP_SUCCESS) break;
    }
    PLDAPControlA controls[] = {page, nullptr};
    ULONG id = 0;
    rc = ldap_search_ext(ld, base.data(), search.scope, filter.data(), attributes.data(), 0,
                         search.paged ? controls : nullptr, nullptr, static_cast<ULONG>(std::max(search.timeOut, 0)), 0,
                         &id);
    if (page) ldap_control_free(page);
    if (rc != LDAP_SUCCESS) break;
    const auto sent = std::chrono::steady_clock::now();
    // The rest of the page before goes out while the server works on this one.
    if (search.requested) search.requested();
    ULONG entries = 0;
    rc = ReadPage(ld, id, search, cookie.value, entries);
    if (search.paged && rc == LDAP_ADMIN_LIMIT_EXCEEDED && entries == 0 && size > std::max(granted, kSmallestPage)) {
      // Refused for its size: the same page again, as large as one the server answered, or half.
      size = granted ? granted : std::max(size / 2, kSmallestPage);
      grow = false;
      continue;
    }
    if (rc != LDAP_SUCCESS || !search.paged || !cookie.value || cookie.value->bv_len == 0) break;
    granted = std::max(granted, size);
    const auto took = std::chrono::steady_clock::now() - sent;
    // A page cut short by the server's own largest page gains nothing from asking for more.
    if (grow && entries >= size && took < budget / 8)
      size = std::min(size * 4, kLargestPage);
    else if (took > budget / 2)
      size = std::max(size / 2, kSmallestPage);
  }
  return rc;
}

}  // namespace ldapsteps
