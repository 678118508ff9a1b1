#include <langinfo.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <string>
#include <string_view>

#include "userlocale.h"
#include "windows.h"

namespace {
// Upper-cases one character in place where that keeps its encoded length.
void UpperMultibyte(char* text, std::size_t length) {
  std::mbstate_t state{};
  std::size_t pos = 0;
  while (pos < length) {
    wchar_t wc;
    const std::size_t n = std::mbrtowc(&wc, text + pos, length - pos, &state);
    if (n == 0) {  // an embedded NUL
      ++pos;
      continue;
    }
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      // Not a character of the locale's set: leave the byte and go on with the next.
      state = std::mbstate_t{};
      ++pos;
      continue;
    }
    const wint_t upper = towupper_l(static_cast<wint_t>(wc), UserLocale());
    if (upper != static_cast<wint_t>(wc)) {
      char buffer[MB_LEN_MAX];
      std::mbstate_t out{};
      const std::size_t m = std::wcrtomb(buffer, static_cast<wchar_t>(upper), &out);
      if (m == n) std::memcpy(text + pos, buffer, m);
    }
    pos += n;
  }
}

std::string UpperCopy(const char* text, std::size_t length) {
  std::string copy(text, length);
  UpperMultibyte(copy.data(), copy.size());
  return copy;
}

bool NonNegativeOrMinusOne(int count) { return count >= -1; }
}  // namespace

namespace {
locale_t MakeUserLocale() {
  locale_t locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  // Settings that name no installed locale fall back to the default one.
  if (!locale) locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (locale && std::strcmp(nl_langinfo_l(CODESET, locale), "ANSI_X3.4-1968") == 0)
    if (locale_t wide = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale)) locale = wide;
  return locale ? locale : LC_GLOBAL_LOCALE;
}
}  // namespace

locale_t UserLocale() {
  static const locale_t locale = MakeUserLocale();  // lives as long as the process
  return locale;
}

const char* UserLocaleName(int category) {
  const locale_t locale = UserLocale();
  if (locale == LC_GLOBAL_LOCALE) return "C";
  return nl_langinfo_l(_NL_LOCALE_NAME(category), locale);
}

void EnsureUserLocale() { UserLocale(); }

namespace {
// What UpperMultibyte makes of every ASCII character and of every character of two bytes
// (U+0080 to U+07FF: accented Latin, Greek, Cyrillic), where the user's character set is UTF-8,
// so that most names fold without a conversion per character. The user's locale is fixed for
// the process, so the table is made once. In other character sets a byte below 0x80 may end a
// character of two, so there every text takes the long way.
struct FoldTable {
  bool utf8 = false;
  char ascii[128];
  char twoBytes[30 * 64][2];  // lead byte 0xC2 to 0xDF, then 0x80 to 0xBF
};

const FoldTable& Folds() {
  static const FoldTable table = [] {
    FoldTable t{};
    const UserLocaleScope scope;
    if (std::strcmp(nl_langinfo_l(CODESET, UserLocale()), "UTF-8") != 0) return t;
    for (int c = 0; c < 128; ++c) {
      t.ascii[c] = static_cast<char>(c);
      UpperMultibyte(&t.ascii[c], 1);
    }
    for (int lead = 0; lead < 30; ++lead)
      for (int trail = 0; trail < 64; ++trail) {
        char* pair = t.twoBytes[lead * 64 + trail];
        pair[0] = static_cast<char>(0xC2 + lead);
        pair[1] = static_cast<char>(0x80 + trail);
        UpperMultibyte(pair, 2);
      }
    t.utf8 = true;
    return t;
  }();
  return table;
}
}  // namespace

DWORD CharUpperBuffA(LPSTR text, DWORD length) {
  if (!text) return 0;
  const FoldTable& folds = Folds();
  std::size_t at = 0;
  if (folds.utf8) {
    // UTF-8 characters fold one by one: the table up to the first one it does not hold.
    for (; at < length; ++at) {
      const auto c = static_cast<unsigned char>(text[at]);
      if (c < 0x80) {
        text[at] = folds.ascii[c];
        continue;
      }
      const auto next = at + 1 < length ? static_cast<unsigned char>(text[at + 1]) : 0u;
      if (c < 0xC2 || c > 0xDF || next < 0x80 || next > 0xBF) break;
      const char* pair = folds.twoBytes[(c - 0xC2) * 64 + (next - 0x80)];
      text[at] = pair[0];
      text[++at] = pair[1];
    }
    if (at == length) return length;
  }
  const UserLocaleScope scope;
  UpperMultibyte(text + at, length - at);
  return length;
}

namespace {
// Windows compares linguistically in every locale: letters in word order, case only breaking
// ties ("apple" before "Banana", "a" before "A"). ICU's root collation gives that order
// whatever the C library's locale is; null when ICU cannot open it.
const UCollator* RootCollator() {
  static UCollator* const collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* c = ucol_open("", &status);
    if (U_FAILURE(status)) {
      ucol_close(c);
      return static_cast<UCollator*>(nullptr);
    }
    return c;
  }();
  return collator;
}

// The text in UTF-16, read in the user's character set (a byte that is no character of it
// stands for U+FFFD).
std::u16string Utf16(const char* text, std::size_t length) {
  std::u16string out;
  out.reserve(length);
  std::mbstate_t state{};
  std::size_t pos = 0;
  while (pos < length) {
    wchar_t wc;
    std::size_t n = std::mbrtowc(&wc, text + pos, length - pos, &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      state = std::mbstate_t{};
      wc = 0xFFFD;
      n = 1;
    } else if (n == 0) {
      n = 1;  // an embedded NUL
    }
    const auto cp = static_cast<char32_t>(wc);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp));
    }
    pos += n;
  }
  return out;
}

// The order of two texts by the root collation: less than, equal to or greater than zero.
int Collate(const UCollator* collator, const char* a, std::size_t lengthA, const char* b, std::size_t lengthB) {
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        ucol_strcollUTF8(collator, a, static_cast<int32_t>(lengthA), b, static_cast<int32_t>(lengthB), &status);
    if (U_SUCCESS(status)) return r;
  }
  const std::u16string ua = Utf16(a, lengthA), ub = Utf16(b, lengthB);
  return ucol_strcoll(collator, reinterpret_cast<const UChar*>(ua.data()), static_cast<int32_t>(ua.size()),
                      reinterpret_cast<const UChar*>(ub.data()), static_cast<int32_t>(ub.size()));
}
}  // namespace

int CompareStringA(LCID, DWORD flags, LPCSTR text1, int count1, LPCSTR text2, int count2) {
  if (!text1 || !text2 || !NonNegativeOrMinusOne(count1) || !NonNegativeOrMinusOne(count2)) return 0;
  const std::size_t length1 = count1 < 0 ? std::strlen(text1) : ::strnlen(text1, static_cast<std::size_t>(count1));
  const std::size_t length2 = count2 < 0 ? std::strlen(text2) : ::strnlen(text2, static_cast<std::size_t>(count2));
  const UserLocaleScope scope;
  if (!(flags & NORM_IGNORECASE) && length1 <= INT32_MAX && length2 <= INT32_MAX)
    if (const UCollator* collator = RootCollator()) {
      int result = Collate(collator, text1, length1, text2, length2);
      // Only equal texts compare equal.
      if (result == 0) result = std::string_view(text1, length1).compare(std::string_view(text2, length2));
      return result < 0 ? CSTR_LESS_THAN : result > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
    }
  std::string a = (flags & NORM_IGNORECASE) ? UpperCopy(text1, length1) : std::string(text1, length1);
  std::string b = (flags & NORM_IGNORECASE) ? UpperCopy(text2, length2) : std::string(text2, length2);
  // strcoll follows the user's collation; byte order breaks its ties so that only equal
  // texts compare equal.
  int result = strcoll_l(a.c_str(), b.c_str(), UserLocale());
  if (result == 0) result = a.compare(b);
  return result < 0 ? CSTR_LESS_THAN : result > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}
