// How the address book compares and upper-cases names: display names in order of their
// letters a to z without regard to case (the C locale's toupper), typed names and display
// names upper-cased with CharUpperBuffA in the user's locale, and distinguished names hashed
// as they compare without regard to case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

// toupper of the default ("C") locale: only a to z change, whatever locale the process uses.
inline unsigned char AsciiUpper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

// Orders two display names, upper-cased a to z only, byte by byte.
inline int CompareDisplayNames(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = AsciiUpper(static_cast<unsigned char>(a[i]));
    const unsigned char y = AsciiUpper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Eight bytes of a display name from `from` on as CompareDisplayNames sees them, as one
// number: two names whose numbers differ compare as their numbers do, so that a sort compares
// the texts only when their beginnings are the same.
inline std::uint64_t NamePrefix(std::string_view name, std::size_t from = 0) {
  std::uint64_t prefix = 0;
  for (std::size_t i = from; i < from + 8; ++i)
    prefix = (prefix << 8) | (i < name.size() ? AsciiUpper(static_cast<unsigned char>(name[i])) : 0u);
  return prefix;
}

// A text upper-cased with CharUpperBuffA in the user's locale.
std::string UpperCased(std::string text);

// The name of the LC_CTYPE locale in use, in which CharUpperBuffA folds.
std::string CurrentCaseLocale();

// UpperCased for many texts at once: a text of ASCII characters only is folded by a table of
// what CharUpperBuffA makes of each of them (every byte is a character of its own there), any
// other text by CharUpperBuffA itself. Made for one locale: a folder made before the locale
// changes folds as the old one did.
class CaseFolder {
 public:
  CaseFolder();
  void Fold(std::string_view text, std::string& upper) const {
    upper.assign(text);
    if (!IsAscii(text)) {
      upper = UpperCased(std::move(upper));
    } else if (plain_) {
      UpperAsciiLetters(upper.data(), upper.size());
    } else {
      for (char& c : upper) c = ascii_[static_cast<unsigned char>(c)];
    }
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101u;
  static bool IsAscii(std::string_view text) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
      std::memcpy(&word, text.data() + i, 8);
      any |= word;
    }
    for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
    return (any & kOnes * 0x80) == 0;
  }
  // a to z become A to Z in `text` (ASCII only), eight bytes at a time: a byte's top bit is
  // set in `from` when it is at least 'a' and in `past` when it is beyond 'z', without a carry
  // into the next byte, so the two mark the lower-case letters, from which 0x20 goes.
  static void UpperAsciiLetters(char* text, std::size_t size) {
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= size; i += 8) {
      std::memcpy(&word, text + i, 8);
      const std::uint64_t from = word + kOnes * (0x80 - 'a');
      const std::uint64_t past = word + kOnes * (0x80 - 'z' - 1);
      word -= (from & ~past & kOnes * 0x80) >> 2;
      std::memcpy(text + i, &word, 8);
    }
    for (; i < size; ++i) text[i] = static_cast<char>(AsciiUpper(static_cast<unsigned char>(text[i])));
  }

  char ascii_[128];
  // Whether CharUpperBuffA changes a to z only, to A to Z, as the plain ASCII fold does.
  bool plain_ = true;
};

// The hash of a distinguished name upper-cased: names that compare equal without regard to
// case have the same hash.
inline std::uint32_t DistinguishedNameHash(std::string_view dn, const CaseFolder& folder, std::string& scratch) {
  folder.Fold(dn, scratch);
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(scratch));
}

// True when two distinguished names are equal without regard to case in the user's locale.
bool SameDistinguishedNames(std::string_view a, std::string_view b);
