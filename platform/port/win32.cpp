// The helpers on Windows: compiled catalogues beside the module, Winsock and the system's
// collation.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <mutex>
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

}  // namespace px::port
