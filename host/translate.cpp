#include "translate.h"

#include <string_view>

#if !defined(_WIN32)
#include <libintl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "userlocale.h"

namespace {
constexpr const char* kDomain = "pxab";

// share/locale beside bin/ of an installed tree, else locale/ of the build tree.
void Bind() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::error_code error;
    const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    std::filesystem::path folder = (bin / "../share/locale").lexically_normal();
    if (!std::filesystem::is_directory(folder, error)) folder = (bin / "../locale").lexically_normal();
    bindtextdomain(kDomain, folder.c_str());
  });
}
}  // namespace

const char* Tr(const char* text) {
  if (!text || !*text) return text;  // gettext("") would return the catalogue's header
  Bind();
  // The user's language as the provider's texts follow it (LANGUAGE works in a C locale too).
  const UserLocaleScope scope;
  return dgettext(kDomain, text);
}

const char* TrN(const char* singular, const char* plural, unsigned long n) {
  Bind();
  const UserLocaleScope scope;
  return dngettext(kDomain, singular, plural, n);
}
#else
const char* Tr(const char* text) { return text; }
const char* TrN(const char* singular, const char* plural, unsigned long n) { return n == 1 ? singular : plural; }
#endif

std::string Filled(const char* format, const std::string& first, const std::string& second) {
  std::string text;
  int used = 0;
  for (std::string_view rest = format; !rest.empty();) {
    const std::size_t at = rest.find("%s");
    text += rest.substr(0, at);
    if (at == std::string_view::npos) break;
    text += used++ == 0 ? first : second;
    rest.remove_prefix(at + 2);
  }
  return text;
}
