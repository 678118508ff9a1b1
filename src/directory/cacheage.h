// The client's wish for a snapshot from the cache file: a process that logs on may say, in its
// environment, how old a cache file may be and still serve as the snapshot, so that a client
// that asks often (a mail client's address query) need not reach the server every time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The environment variable a client process sets before the logon: a whole number of seconds.
constexpr const char* kCacheMaxAgeVariable = "PXBL_CACHE_MAX_AGE";

// The seconds `text` gives, or 0 (no snapshot from the cache file) for none, an empty text, 0
// and anything that is not a whole number of seconds in plain decimal digits.
std::int64_t ParseCacheMaxAge(const std::optional<std::string>& text);

// The client's maximum age as this process's environment holds it now; 0 when there is none.
std::int64_t CacheMaxAgeOption();

// Whether `path` is a regular file last written less than `maxAge` seconds ago (and not in the
// future). False for anything else, and always for a `maxAge` of 0 or less.
bool CacheFileIsYoung(const std::string& path, std::int64_t maxAge);
