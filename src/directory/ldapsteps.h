// The steps of reading the directory, as the logon takes them: the handle with its options,
// the connect, the bind, whether the server pages (its root DSE), and the search. Each waits
// for the server at most as long as the bounds below say and returns the LDAP code; none shows
// anything. LDAPListManager::Fetch, the reads of the changes and `pxab check` run these very
// steps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "windows.h"  // first: winldap.h relies on it on Windows
#include "winldap.h"

namespace ldapsteps {

// Every wait for the server ends: the connect after this long per address, ...
constexpr LONG kConnectSeconds = 10;
// ... the bind and each page after the server's own time limit and this grace for the answer
// to travel, ...
constexpr LONG kGraceSeconds = 5;
// ... or after a minute when the server is given no limit.
constexpr LONG kNoLimitWaitSeconds = 60;
// How long the bind and each page may take with the time limit `timeOut` (seconds, 0: none).
l_timeval ServerWait(std::int32_t timeOut);

// The codes of a connection that broke or a server that stopped answering.
bool ConnectionLost(ULONG code);

// What the handle is made with.
struct Server {
  std::string name;  // ServerName: space-separated hosts, each optionally host:port
  bool useSSL = false;
  bool useVersion3 = false;
  std::int32_t timeOut = 60;
};

enum class Opened { Yes, UnusableName, OptionRefused };
// A handle for the server, not yet connected: version 3 when asked, the server's time limit
// when there is one, and referrals off (the directory configured is the one read: a referral
// could send the client, anonymously, to any host an entry names). UnusableName when the
// LDAP library refuses the server name (the code in LdapGetLastError), OptionRefused when it
// refuses an option; `ld` is then null, else the caller's to unbind.
Opened Open(const Server& server, LDAP*& ld);
// Opens the connection (the TLS handshake included), kConnectSeconds per address.
ULONG Connect(LDAP* ld);
// The simple bind, its answer awaited at most ServerWait(timeOut).
ULONG Bind(LDAP* ld, std::string dn, std::string password, std::int32_t timeOut);
// The values of one attribute of the root DSE; the search's code.
ULONG RootDse(LDAP* ld, const char* attribute, std::int32_t timeOut, std::vector<std::string>& values);
// Whether the root DSE lists the paged results control; a code other than LDAP_SUCCESS only
// for a lost connection (a root DSE the server does not show means no paging).
ULONG OffersPaging(LDAP* ld, std::int32_t timeOut, bool& paged);

// One search as the logon makes it.
struct Search {
  std::string base;
  ULONG scope = LDAP_SCOPE_SUBTREE;
  std::string filter;
  std::vector<char*> attributes;  // null-terminated
  std::int32_t timeOut = 60;      // the server's time limit (0: its own); each page waits ServerWait
  bool paged = false;             // in pages, with the paged results control
  // Told of every entry as it arrives (the message is released after).
  std::function<void(LDAP* ld, LDAPMessage* entry)> entry;
  // Told once each request is sent, while the server works on it.
  std::function<void()> requested;
};
// Runs the search, page after page where `paged`; the result code of the last page, also a
// size or time limit (the entries before it have been told), LDAP_TIMEOUT for a page that did
// not come in time. Pages are as large as the server grants: they grow while they come whole
// and quickly, and a page the server refuses for its size (adminLimitExceeded) is asked for
// again, smaller.
ULONG Run(LDAP* ld, const Search& search);

}  // namespace ldapsteps
