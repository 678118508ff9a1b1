// The end of a test's backend.
#pragma once

#include "backend/ldapbe.h"

// Breaks the cycle between a backend and its two containers and its users, which the provider
// never breaks (a backend lives as long as its process once it has been used), so that a test
// can give its backend back and see it go. The containers and the list are taken out under the
// backend's lock and released outside it, as every release of users is. The caller holds a
// reference of its own across the call.
void BreakBackendCycles(ABLDAPBackeEnd& backend);
