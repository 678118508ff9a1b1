/*
 * Gives MAPI's file and module calls their POSIX form, turning each failed system call into a Fail
 * whose message carries the path and the strerror text. Profile files are replaced whole by
 * writing a mkstemp file beside them, flushing it and renaming it over the old one;
 * RemoveAbandonedTemporaries finds those mkstemp names again by shape. FileLock serialises writers
 * with flock on a lock file that is created on first use and never removed. Modules are opened
 * with RTLD_NODELETE, so UnloadModule only drops a reference.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mapiobject.h"
#include "sysfiles.h"

namespace pxmapi {
namespace {
// errno is copied first, because building the message allocates and may change it. ENOSPC alone
// becomes MAPI_E_NOT_ENOUGH_DISK.
[[noreturn]] void FailErrno(const std::string& what, const std::string& path) {
  const int error = errno;
  Fail(error == ENOSPC ? MAPI_E_NOT_ENOUGH_DISK : MAPI_E_DISK_ERROR, what + " " + path + ": " + std::strerror(error));
}
}  // namespace

std::string DefaultProfileDir() {
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require, and the HOME
  // fallback is used instead.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::string(config) + "/pxab/profiles";
  const char* home = std::getenv("HOME");
  if (!home || !*home) Fail(MAPI_E_NOT_FOUND, "neither PXAB_PROFILE_DIR, XDG_CONFIG_HOME nor HOME is set");
  return std::string(home) + "/.config/pxab/profiles";
}

// Creates each prefix up to a slash, then the whole path. The search starts at index 1, so a
// leading root slash is skipped: "/home/u/x" makes "/home", "/home/u", then "/home/u/x". EEXIST is
// tolerated at every step, so existing folders and a trailing slash pass.
void MakeFolder(const std::string& path) {
  std::size_t slash = 0;
  while ((slash = path.find('/', slash + 1)) != std::string::npos) {
    const std::string parent = path.substr(0, slash);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) FailErrno("cannot create the folder", parent);
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) FailErrno("cannot create the folder", path);
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    FailErrno("cannot read the profile file", path);
  }
  // Cleared only after the open succeeded, so a missing file leaves the caller's text untouched.
  text.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      FailErrno("cannot read the profile file", path);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  // mkstemp replaces the six X characters in place and creates the file exclusively, so concurrent
  // writers never share a temporary.
  const int fd = mkstemp(temp.data());  // 0600
  if (fd < 0) FailErrno("cannot create a temporary file beside", path);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved and restored around close and unlink because FailErrno reads it and those
      // calls may overwrite it.
      const int error = errno;
      close(fd);
      unlink(temp.c_str());
      errno = error;
      FailErrno("cannot write the profile file", temp);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename, so the name never points at a file whose contents
  // are still only in memory.
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    errno = error;
    FailErrno("cannot write the profile file", temp);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    errno = error;
    FailErrno("cannot replace the profile file", path);
  }
  // Syncing the folder makes the rename itself durable. Its failure is ignored because the new
  // contents are already in place.
  const std::string folder = path.substr(0, path.rfind('/'));
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

void RemoveAbandonedTemporaries(const std::string& path) {
  // mkstemp's names: the path, a dot and six letters or digits.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
  for (const std::string& file : FileNames(folder)) {
    // With path "/p/a.ini", base is "a.ini." and "a.ini.Xq3k9Z" matches: six alphanumerics after
    // the base and nothing else.
    if (file.size() != base.size() + 6 || file.compare(0, base.size(), base) != 0) continue;
    if (!std::all_of(file.begin() + static_cast<std::ptrdiff_t>(base.size()), file.end(),
                     [](unsigned char c) { return std::isalnum(c); }))
      continue;
    const std::string name = folder + "/" + file;
    struct stat status {};
    // lstat with S_ISREG means a folder or symbolic link that happens to have such a name is left
    // alone.
    if (lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode)) unlink(name.c_str());
  }
}

bool RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  FailErrno("cannot remove the profile file", path);
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return names;
    FailErrno("cannot list the profiles in", folder);
  }
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

FileLock::FileLock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) FailErrno("cannot open the profile lock", path);
  // flock blocks until no other process holds the lock. A signal interrupting the wait only
  // restarts it.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      FailErrno("cannot lock the profiles with", path);
    }
  }
  // The descriptor is kept in the pointer-sized handle. Closing it in the destructor releases the
  // flock.
  handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
}

FileLock::~FileLock() { close(static_cast<int>(reinterpret_cast<std::intptr_t>(handle_))); }

std::string LibraryFolder() {
  Dl_info info{};
  // dladdr on one of the library's own functions names the shared object that contains it,
  // wherever it was loaded from.
  if (!dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname)
    Fail(MAPI_E_NOT_FOUND, "cannot tell where libpxmapi is, to find its service catalogue");
  const std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

void* LoadModule(const std::string& path) {
  // RTLD_NOW reports unresolved symbols here rather than at the first call, and RTLD_LOCAL keeps
  // the provider's symbols from resolving other modules.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!module) {
    const char* why = dlerror();
    Fail(MAPI_E_NOT_FOUND, "cannot load the module " + path + ": " + (why ? why : "unknown error"));
  }
  return module;
}

void* ModuleFunction(void* module, const char* name) { return dlsym(module, name); }

void UnloadModule(void* module) { dlclose(module); }

}  // namespace pxmapi
