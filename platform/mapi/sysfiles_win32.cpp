/*
 * Gives MAPI's file and module calls their Win32 form, using the ANSI API throughout and turning
 * GetLastError codes into Fail with the system's message text. A profile file is replaced by a
 * temporary named from the process and thread numbers, flushed and then moved over it with
 * write-through. RemoveAbandonedTemporaries recognises those names again. FileLock locks the whole
 * byte range of a lock file. Loaded modules are pinned, so UnloadModule never removes their code.
 */
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mapiobject.h"
#include "sysfiles.h"

namespace pxmapi {
namespace {
// The system allocates the text, which is why it is released with LocalFree. Trailing line breaks
// and the final period are trimmed so the text reads well after ": ". An unknown code gives "error
// 5" and similar.
std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = n && text ? std::string(text, n) : "error " + std::to_string(error);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message;
}

[[noreturn]] void FailLastError(const std::string& what, const std::string& path) {
  const DWORD error = GetLastError();
  Fail(error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? MAPI_E_NOT_ENOUGH_DISK : MAPI_E_DISK_ERROR,
       what + " " + path + ": " + SystemMessage(error));
}

// A missing parent folder counts as missing too, so ReadWholeFile and RemoveFile return false
// instead of failing.
bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}
}  // namespace

std::string DefaultProfileDir() {
  const char* appData = std::getenv("APPDATA");
  if (!appData || !*appData) Fail(MAPI_E_NOT_FOUND, "neither PXAB_PROFILE_DIR nor APPDATA is set");
  return std::string(appData) + "\\pxab\\profiles";
}

// The scan starts at index 1: "C:\a\b" skips "C:", makes "C:\a", then "C:\a\b". Access denied on a
// parent is passed over because an existing folder can report it. A parent that is really absent
// then fails in the final call.
void MakeFolder(const std::string& path) {
  // Each parent in turn; a drive ("C:") or a share's root exists already.
  for (std::size_t at = path.find_first_of("\\/", 1); at != std::string::npos; at = path.find_first_of("\\/", at + 1)) {
    const std::string parent = path.substr(0, at);
    if (parent.back() == ':') continue;
    if (!CreateDirectoryA(parent.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
        GetLastError() != ERROR_ACCESS_DENIED)
      FailLastError("cannot create the folder", parent);
  }
  if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    FailLastError("cannot create the folder", path);
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  // The share flags let other handles keep writing, renaming or deleting the file while it is
  // read, so a writer's replacing move is not refused.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (IsMissing(GetLastError())) return false;
    FailLastError("cannot read the profile file", path);
  }
  text.clear();
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      CloseHandle(file);
      FailLastError("cannot read the profile file", path);
    }
    if (n == 0) break;
    text.append(buffer, n);
  }
  CloseHandle(file);
  return true;
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
  // Process and thread numbers keep concurrent writers apart. CREATE_ALWAYS truncates a leftover
  // with the same name.
  const std::string temp =
      path + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(GetCurrentThreadId()) + ".tmp";
  const HANDLE file =
      CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) FailLastError("cannot create a temporary file beside", path);
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    DWORD n = 0;
    // WriteFile takes a DWORD length, so the text goes out in pieces of at most 1 MiB, and a short
    // write loops. A 3 MiB text takes three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    ok = WriteFile(file, text.data() + done, chunk, &n, nullptr) != 0;
    done += n;
  }
  if (!ok || !FlushFileBuffers(file)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    DeleteFileA(temp.c_str());
    // The error is restored after CloseHandle and DeleteFileA so that FailLastError reports the
    // write failure, not theirs.
    SetLastError(error);
    FailLastError("cannot write the profile file", temp);
  }
  CloseHandle(file);
  // MOVEFILE_WRITE_THROUGH returns only once the move is on disk, which takes the place of the
  // folder sync done on POSIX.
  if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileA(temp.c_str());
    SetLastError(error);
    FailLastError("cannot replace the profile file", path);
  }
}

void RemoveAbandonedTemporaries(const std::string& path) {
  // WriteFileAtomically's names: the path, the process and thread numbers, ".tmp".
  const std::size_t slash = path.find_last_of("\\/");
  // Keeps the trailing separator, so folder + file is a usable path. The folder is empty for a
  // bare name, which resolves in the current folder.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
  WIN32_FIND_DATAA entry;
  // The wildcard only narrows the search, since Windows patterns also match short names. Each hit
  // is checked again below.
  const HANDLE find = FindFirstFileA((path + ".*.*.tmp").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> names;
  do {
    const std::string file = entry.cFileName;
    if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // Requires at least one character between the base and ".tmp". Prefix and suffix compare
    // case-insensitively, as Windows names do.
    if (file.size() <= base.size() + 4 || _strnicmp(file.c_str(), base.c_str(), base.size()) != 0) continue;
    const std::string middle = file.substr(base.size(), file.size() - base.size() - 4);
    const std::size_t dot = middle.find('.');
    const auto digits = [](const std::string& text) {
      return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    // "a.ini.1234.56.tmp" passes: the middle "1234.56" is two digit runs around one dot, and any
    // further dot makes the second run fail.
    if (dot != std::string::npos && digits(middle.substr(0, dot)) && digits(middle.substr(dot + 1)) &&
        _stricmp(file.c_str() + file.size() - 4, ".tmp") == 0)
      names.push_back(folder + file);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  // Deletion waits until the search handle is closed, so the listing is not changed while it is
  // being read.
  for (const std::string& name : names) DeleteFileA(name.c_str());
}

bool RemoveFile(const std::string& path) {
  if (DeleteFileA(path.c_str())) return true;
  if (IsMissing(GetLastError())) return false;
  FailLastError("cannot remove the profile file", path);
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    // ERROR_NO_MORE_FILES on the first call means nothing matched, which is treated like a missing
    // folder.
    if (IsMissing(GetLastError()) || GetLastError() == ERROR_NO_MORE_FILES) return names;
    FailLastError("cannot list the profiles in", folder);
  }
  do names.emplace_back(entry.cFileName);
  while (FindNextFileA(find, &entry));
  FindClose(find);
  return names;
}

FileLock::FileLock(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) FailLastError("cannot open the profile lock", path);
  // Offset 0 from the zeroed OVERLAPPED, with length MAXDWORD in both halves, covers every byte
  // the file could have. Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the lock.
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    FailLastError("cannot lock the profiles with", path);
  }
  handle_ = file;
}

FileLock::~FileLock() {
  OVERLAPPED whole{};
  // Unlocks exactly the range the constructor locked before closing the handle.
  UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(handle_);
}

std::string LibraryFolder() {
  HMODULE self = nullptr;
  // GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT means no FreeLibrary is owed for this handle.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&LibraryFolder), &self))
    Fail(MAPI_E_NOT_FOUND, "cannot tell where mapi32.dll is, to find its service catalogue");
  char path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(self, path, sizeof path);
  // A result equal to the buffer size means the path was truncated, so it is rejected.
  if (n == 0 || n >= sizeof path) Fail(MAPI_E_NOT_FOUND, "cannot tell where mapi32.dll is");
  return FolderOf(std::string(path, n));
}

void* LoadModule(const std::string& path) {
  // With an absolute path, this flag makes Windows look for the provider's own dependencies in the
  // provider's folder first.
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) Fail(MAPI_E_NOT_FOUND, "cannot load the module " + path + ": " + SystemMessage(GetLastError()));
  // A provider stays loaded once loaded, as on Linux: its objects may outlive the session.
  HMODULE pinned = nullptr;
  // The module handle is its base address, so it serves as an address inside the module. Once
  // pinned, the module stays until the process ends, and a failed pin is ignored.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(module), &pinned);
  return module;
}

void* ModuleFunction(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace pxmapi
