// The helpers on Linux: gettext, BSD sockets, the C library's collation and the snapshot's files.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string_view>
#include <vector>

#include "gnugettext.h"
#include "pxport.h"
#include "userlocale.h"

namespace px::port {

std::string Translate(const char* msgid) {
  const char* text = ::Translate(msgid);
  return text ? text : "";
}

bool UdpSendTo(const char* host, unsigned short port, const void* data, std::size_t size) noexcept {
  if (!host || (!data && size)) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, host, &to.sin_addr) != 1) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(fd);
  return sent == static_cast<ssize_t>(size);
}

bool LocaleCollates() {
  const char* name = UserLocaleName(LC_COLLATE);
  if (!name) return true;
  for (const char* byteOrder : {"C", "POSIX", "C.UTF-8", "C.utf8"})
    if (std::strcmp(name, byteOrder) == 0) return false;
  return true;
}

std::string CollationKey(const std::string& text) {
  const std::size_t n = strxfrm_l(nullptr, text.c_str(), 0, UserLocale());
  std::string key(n + 1, '\0');
  strxfrm_l(key.data(), text.c_str(), n + 1, UserLocale());
  key.resize(n);
  return key;
}

std::string UserCacheFolder() {
  // As the XDG base directories say: a relative XDG_CACHE_HOME is ignored.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') return std::string(cache) + "/pxab";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache/pxab";
  return std::string();
}

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool SetEnvironmentValue(const char* name, const std::string& value) noexcept {
  return setenv(name, value.c_str(), 1) == 0;
}

namespace {
// Whether `file` (a name in the folder) is `base` followed by ".XXXXXXXX.tmp".
bool IsTemporaryOf(const std::string& file, const std::string& base) {
  constexpr std::string_view kTail = ".tmp";
  if (file.size() != base.size() + 9 + kTail.size() || file.compare(0, base.size(), base) != 0) return false;
  if (file[base.size()] != '.' || file.compare(base.size() + 9, kTail.size(), kTail) != 0) return false;
  for (std::size_t i = base.size() + 1; i < base.size() + 9; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(file[i]))) return false;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
}  // namespace

std::FILE* OpenRegularFile(const std::string& path) noexcept {
  // Looked at before it is opened: opening a device may already do something.
  if (IsOtherThanFile(path)) return nullptr;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  std::FILE* file = nullptr;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) file = fdopen(fd, "rb");
  if (!file) close(fd);
  return file;
}

std::optional<long long> SecondsSinceWritten(const std::string& path) noexcept {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<long long>(std::time(nullptr)) - static_cast<long long>(info.st_mtime);
}

bool IsOwnerOnly(std::FILE* file) noexcept {
  struct stat status {};
  return fstat(fileno(file), &status) == 0 && status.st_uid == geteuid() && (status.st_mode & 077) == 0;
}

void PreferLargePages(void* data, std::size_t size) noexcept {
#if defined(MADV_HUGEPAGE)
  // Only whole large pages inside the block: the advice holds for every page of the range.
  constexpr std::uintptr_t kLarge = 2u << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLarge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void GrowHeapInLargeSteps() noexcept {
#if defined(__GLIBC__)
  // glibc grows a heap by 128 KiB beyond each request (a hundred thousand people cost
  // thousands of brk and mprotect calls) and maps every block above 128 KiB on its own.
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the most glibc takes
#endif
}

bool IsOtherThanFile(const std::string& path) noexcept {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

bool MakeFoldersAbove(const std::string& path) noexcept {
  const std::size_t end = path.rfind('/');
  if (end == std::string::npos || end == 0) return true;
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == end) break;
  }
  return true;
}

std::FILE* CreateTemporaryBeside(const std::string& path, std::string& name) noexcept {
  try {
    // Owner only, and never wider than the file it replaces.
    mode_t mode = 0600;
    struct stat target {};
    if (stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) mode &= target.st_mode;
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
      name = path + suffix;
      // O_EXCL: never reuse (or follow a link at) a name that exists.
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0) {
        if (errno != EEXIST) break;
        continue;
      }
      // The lock marks the file as in use. A cleaner may have taken the file between its
      // creation and the lock: then the name no longer leads to it, and another name is tried.
      struct stat opened {};
      struct stat named {};
      if (fchmod(fd, mode) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 &&
          stat(name.c_str(), &named) == 0 && SameFile(opened, named)) {
        if (std::FILE* file = fdopen(fd, "wb")) return file;
        unlink(name.c_str());
        close(fd);
        break;
      }
      close(fd);
    }
  } catch (...) {
  }
  name.clear();
  return nullptr;
}

void RemoveAbandonedTemporaries(const std::string& path) noexcept {
  try {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
      if (IsTemporaryOf(entry->d_name, base)) names.emplace_back(folder + "/" + entry->d_name);
    closedir(dir);
    for (const std::string& name : names) {
      const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      // Only a regular file that no writer holds locked, and only while the name still leads
      // to the file that was checked.
      struct stat opened {};
      struct stat named {};
      if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
          lstat(name.c_str(), &named) == 0 && SameFile(opened, named))
        unlink(name.c_str());
      close(fd);
    }
  } catch (...) {
  }
}

}  // namespace px::port
