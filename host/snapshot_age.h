// Whether a profile's cache file is young enough to answer instead of the directory server.
#pragma once

#include <string>

// True when the address book's cache file of `profile` exists and was written less than
// `maxAge` seconds ago. Anything unreadable (no profile, no service, no cache file) is false:
// the logon then goes to the server as always.
bool CacheIsYoung(const std::string& profile, long long maxAge);
