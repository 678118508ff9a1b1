// The operating system's files and modules as MAPI's profiles, catalogue and sessions use
// them, with one implementation for POSIX (sysfiles_posix.cpp) and one for Win32
// (sysfiles_win32.cpp). Failures are raised with Fail (MAPI_E_DISK_ERROR, or
// MAPI_E_NOT_ENOUGH_DISK when the disk is full).
#pragma once

#include <string>
#include <vector>

namespace pxmapi {

// The profile folder when PXAB_PROFILE_DIR does not name one: $XDG_CONFIG_HOME/pxab/profiles
// or ~/.config/pxab/profiles on Linux, %APPDATA%\pxab\profiles on Windows.
std::string DefaultProfileDir();
// Makes `path` and its parents, readable by the owner only where the system has modes.
void MakeFolder(const std::string& path);
// The whole file; false when it does not exist.
bool ReadWholeFile(const std::string& path, std::string& text);
// Replaces `path` atomically: a temporary file beside it, flushed to the disk, renamed over it.
void WriteFileAtomically(const std::string& path, const std::string& text);
// Removes the temporary files that WriteFileAtomically left beside `path` when its process
// died. Only for a caller that holds the lock every writer of `path` holds, so that no living
// writer's file is among them.
void RemoveAbandonedTemporaries(const std::string& path);
// Removes a file; false when it did not exist.
bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);
// The names of the files in `folder`; none when the folder does not exist.
std::vector<std::string> FileNames(const std::string& folder);

// An exclusive lock held on the lock file `path` for as long as this object lives.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  void* handle_;
};

// The folder of the MAPI library itself (libpxmapi.so, mapi32.dll).
std::string LibraryFolder();
// Loads a module as MAPI loads every provider module: never unloaded again, because a provider
// may keep process-wide state alive until the process ends. Raises MAPI_E_NOT_FOUND with the
// system's reason on failure.
void* LoadModule(const std::string& path);
// A function of a loaded module, or null.
void* ModuleFunction(void* module, const char* name);
void UnloadModule(void* module);

}  // namespace pxmapi
