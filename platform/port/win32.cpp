// The helpers on Windows: compiled catalogues beside the module, Winsock and the system's
// collation, and the snapshot's files.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <io.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ansi.h"
#include "mocatalog.h"
#include "pxport.h"

namespace px::port {
namespace {

// The user's language as catalogue folder names, most specific first ("de_DE", "de"): from
// the environment when it names one (as gettext does), else from the user's locale.
std::vector<std::string> Languages() {
  std::string name;
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      name = value;
      break;
    }
  }
  if (name.empty()) {
    char language[16] = {}, country[16] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, language, sizeof language) > 0) name = language;
    if (!name.empty() && GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, country, sizeof country) > 0)
      name += std::string("_") + country;
  }
  name = name.substr(0, name.find_first_of(":.@"));
  std::vector<std::string> languages;
  if (name.empty() || name == "C" || name == "POSIX") return languages;
  languages.push_back(name);
  if (const auto underscore = name.find('_'); underscore != std::string::npos)
    languages.push_back(name.substr(0, underscore));
  return languages;
}

}  // namespace

std::string ModuleDirectory() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ModuleDirectory), &module))
    return ".";
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return ".";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string Translate(const char* msgid) {
  if (!msgid) return {};
  if (!*msgid) return {};
  static const std::vector<std::string> languages = Languages();
  static const std::string directory = ModuleDirectory();
  for (const std::string& language : languages)
    if (auto text = MoCatalogLookup(directory + "\\locale\\" + language + "\\LC_MESSAGES\\pxbl.mo", msgid))
      return Utf8ToAnsi(*text);
  return Utf8ToAnsi(msgid);
}

bool UdpSendTo(const char* host, unsigned short port, const void* data, std::size_t size) noexcept {
  if (!host || (!data && size) || size > 0x7FFFFFFF) return false;
  static const bool started = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }();
  if (!started) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, host, &to.sin_addr) != 1) return false;
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return false;
  const int sent = sendto(s, static_cast<const char*>(data), static_cast<int>(size), 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
  closesocket(s);
  return sent == static_cast<int>(size);
}

bool LocaleCollates() { return true; }

std::string CollationKey(const std::string& text) {
  const int n = LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return text;
  std::string key(static_cast<std::size_t>(n), '\0');
  LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY, text.c_str(), -1, key.data(), n);
  // The key ends with its own NUL; the caller adds its separator.
  while (!key.empty() && key.back() == '\0') key.pop_back();
  return key;
}

std::string UserCacheFolder() {
  const char* local = std::getenv("LOCALAPPDATA");
  return local && *local ? std::string(local) + "\\pxab" : std::string();
}

std::optional<std::string> EnvironmentValue(const char* name) {
  std::string value(64, '\0');
  for (;;) {
    // The size with the terminating zero when the room is too small; the length without it
    // when the value fits; 0 for an empty value or a missing variable, which only the last
    // error tells apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size() + 1));
    if (size == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (size <= value.size()) {
      value.resize(size);
      return value;
    }
    value.resize(size);
  }
}

bool SetEnvironmentValue(const char* name, const std::string& value) noexcept {
  return SetEnvironmentVariableA(name, value.c_str()) != 0;
}

namespace {
bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether `file` (a name in the folder) is `base` followed by ".XXXXXXXX.tmp".
bool IsTemporaryOf(const std::string& file, const std::string& base) {
  if (file.size() != base.size() + 13 || _strnicmp(file.c_str(), base.c_str(), base.size()) != 0) return false;
  if (file[base.size()] != '.' || _stricmp(file.c_str() + base.size() + 9, ".tmp") != 0) return false;
  for (std::size_t i = base.size() + 1; i < base.size() + 9; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(file[i]))) return false;
  return true;
}
}  // namespace

std::FILE* OpenRegularFile(const std::string& path) noexcept {
  if (IsFolder(path)) return nullptr;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // A device name (NUL, CON, COM1) opens as a character device, not a file on a disk.
  if (file && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
    std::fclose(file);
    file = nullptr;
  }
  return file;
}

std::optional<long long> SecondsSinceWritten(const std::string& path) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return std::nullopt;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // Both in 100-nanosecond steps since 1601.
  const auto ticks = [](const FILETIME& time) {
    return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  };
  return (ticks(now) - ticks(info.ftLastWriteTime)) / 10000000;
}

bool IsOwnerOnly(std::FILE*) noexcept { return true; }

void PreferLargePages(void*, std::size_t) noexcept {}

void GrowHeapInLargeSteps() noexcept {}

bool IsOtherThanFile(const std::string& path) noexcept { return IsFolder(path); }

bool MakeFoldersAbove(const std::string& path) noexcept {
  const std::size_t end = path.find_last_of("\\/");
  if (end == std::string::npos || end == 0) return true;
  // A drive ("C:") or a server's share refuses to be made; what counts is the last folder.
  for (std::size_t slash = path.find_first_of("\\/", 1); slash <= end; slash = path.find_first_of("\\/", slash + 1))
    CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
  return IsFolder(path.substr(0, end));
}

std::FILE* CreateTemporaryBeside(const std::string& path, std::string& name) noexcept {
  try {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
      name = path + suffix;
      // "x": never reuse a name that exists. An open file cannot be deleted here, so a
      // cleaner leaves it alone while it is written.
      if (std::FILE* file = std::fopen(name.c_str(), "wbx")) return file;
      if (errno != EEXIST) break;
    }
  } catch (...) {
  }
  name.clear();
  return nullptr;
}

void RemoveAbandonedTemporaries(const std::string& path) noexcept {
  try {
    const std::size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    WIN32_FIND_DATAA entry;
    const HANDLE find = FindFirstFileA((path + ".*.tmp").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> names;
    do {
      if (!(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
          IsTemporaryOf(entry.cFileName, base))
        names.push_back(folder + entry.cFileName);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    // A file that a living writer holds open refuses to be deleted.
    for (const std::string& name : names) DeleteFileA(name.c_str());
  } catch (...) {
  }
}

}  // namespace px::port
