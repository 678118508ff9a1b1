// What the program hosting the LDAP calls may learn of them for its whole process, beside the
// LDAP API itself.
#pragma once

// The search entries ldap_result has handed out in this process so far, for a progress line
// (any thread may read it while a search runs).
unsigned long PxLdapEntriesReceived();
void PxLdapCountEntry();
