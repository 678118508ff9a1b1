// What the program hosting the LDAP calls may decide for its whole process, beside the LDAP
// API itself (as it may replace the message-box handler): whether new connections may reach
// the network. A client that answers from its cache file turns them off, and the provider then
// meets what it meets when the server is down, and reads its cache file as it always does.
#pragma once

// While false, ldap_connect fails at once with LDAP_SERVER_DOWN (0x51) without a connection,
// and ldap_sslinit makes handles that never connect: they take options, and every call that
// would talk to a server fails with LDAP_SERVER_DOWN. True at start.
void PxLdapAllowConnections(bool allow);
bool PxLdapConnectionsAllowed();

// The search entries ldap_result has handed out in this process so far, for a progress line
// (any thread may read it while a search runs).
unsigned long PxLdapEntriesReceived();
void PxLdapCountEntry();
