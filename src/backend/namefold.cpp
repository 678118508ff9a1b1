/*
 * Implements the locale-dependent half of name folding: CharUpperBuffA upper-casing in pieces, the
 * C runtime's LC_CTYPE name, the CaseFolder's table for ASCII bytes, and CompareStringA equality
 * of distinguished names.
 */
#include "backend/namefold.h"

#include <clocale>
#include <limits>

#include "windows.h"

std::string UpperCased(std::string text) {
  // CharUpperBuffA counts in DWORD; a longer text would be folded in parts.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = std::min<std::size_t>(text.size() - at, std::numeric_limits<DWORD>::max());
    CharUpperBuffA(text.data() + at, static_cast<DWORD>(n));
    at += n;
  }
  return text;
}

std::string CurrentCaseLocale() {
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  return name ? name : "";
}

CaseFolder::CaseFolder() {
  for (int c = 0; c < 128; ++c) {
    char ch = static_cast<char>(c);
    if (c) CharUpperBuffA(&ch, 1);
    ascii_[c] = ch;
    // plain_ stays true only when all 128 entries match AsciiUpper, which lets Fold take the
    // eight-bytes-at-a-time path instead of the table.
    plain_ = plain_ && static_cast<unsigned char>(ch) == AsciiUpper(static_cast<unsigned char>(c));
  }
}

bool SameDistinguishedNames(std::string_view a, std::string_view b) {
  // CompareStringA takes int lengths, so a longer name is reported unequal rather than cut short.
  if (a.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      b.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return false;
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size())) == CSTR_EQUAL;
}
