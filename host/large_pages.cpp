#include "large_pages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#if defined(__linux__) && defined(__GLIBC__)
#include <unistd.h>
#endif

namespace {
constexpr const char* kTunable = "glibc.malloc.hugetlb";
}

std::optional<std::string> TunablesWithLargePages(const char* current) {
  const std::string now = current ? current : "";
  // Tunables are name=value pairs separated by colons.
  for (std::size_t at = 0; at <= now.size();) {
    const std::size_t end = std::min(now.find(':', at), now.size());
    const std::string_view pair = std::string_view(now).substr(at, end - at);
    if (pair.substr(0, pair.find('=')) == kTunable) return std::nullopt;
    at = end + 1;
  }
  return (now.empty() ? std::string() : now + ":") + kTunable + "=1";
}

void RestartWithLargePages(char** argv) {
#if defined(__linux__) && defined(__GLIBC__)
  // "always" gives huge pages without asking, "never" not at all.
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  if (!std::getline(mode, modes) || modes.find("[madvise]") == std::string::npos) return;
  const std::optional<std::string> tunables = TunablesWithLargePages(std::getenv("GLIBC_TUNABLES"));
  if (!tunables || setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Not restarted: the variable stays, harmless, for the programs pxab starts.
#else
  (void)argv;
#endif
}
