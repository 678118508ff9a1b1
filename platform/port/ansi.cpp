/*
 * Converts UTF-8 text to the ANSI code page by way of UTF-16, each conversion called once to
 * measure and once to fill; any failed or short step returns the input unchanged, and off Windows
 * the text passes through as it is.
 */
#include "ansi.h"

#ifdef _WIN32
#include <windows.h>

#include <climits>
#endif

namespace px::port {

#ifdef _WIN32
std::string Utf8ToAnsi(std::string_view text) {
  // The Win32 calls take int lengths, hence the INT_MAX guard; an empty text needs no conversion.
  if (text.empty() || text.size() > INT_MAX) return std::string(text);
  const int length = static_cast<int>(text.size());
  // Strict: a text in another character set is passed on rather than mangled.
  const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (wideLength <= 0) return std::string(text);
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), wideLength) != wideLength)
    return std::string(text);
  const int ansiLength = WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (ansiLength <= 0) return std::string(text);
  std::string ansi(static_cast<std::size_t>(ansiLength), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, ansi.data(), ansiLength, nullptr, nullptr) != ansiLength)
    return std::string(text);
  return ansi;
}
#else
std::string Utf8ToAnsi(std::string_view text) { return std::string(text); }
#endif

}  // namespace px::port
