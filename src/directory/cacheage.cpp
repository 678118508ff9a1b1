/*
 * Reads the client's maximum cache age from the environment and tells whether a cache file was
 * written within it.
 */
#include "directory/cacheage.h"

#include <limits>

#include "pxport.h"

std::int64_t ParseCacheMaxAge(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::int64_t seconds = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return 0;
    // More seconds than a clock can count is no age.
    if (seconds > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return 0;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds;
}

std::int64_t CacheMaxAgeOption() { return ParseCacheMaxAge(px::port::EnvironmentValue(kCacheMaxAgeVariable)); }

bool CacheFileIsYoung(const std::string& path, std::int64_t maxAge) {
  if (maxAge <= 0 || path.empty()) return false;
  const std::optional<long long> age = px::port::SecondsSinceWritten(path);
  // An age equal to maxAge already counts as too old.
  return age && *age >= 0 && *age < maxAge;
}
