// A reader of compiled gettext catalogues (.mo files), for platforms whose C library has no
// gettext. Both byte orders are read; every offset and length is checked against the file, so
// a damaged catalogue loads as far as it is sound or not at all, never beyond its bytes.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace px::port {

class MoCatalog {
 public:
  // Reads the catalogue at `path`; false, leaving the catalogue empty, when the file cannot be
  // read or is not a sound catalogue.
  bool Open(const std::string& path);
  // The same from the file's bytes.
  bool Load(std::string_view bytes);

  // The singular translation of `msgid`; null when the catalogue has none.
  const std::string* Find(std::string_view msgid) const;
  // The character set the header names ("UTF-8", ...); empty when it names none.
  const std::string& Charset() const { return charset_; }
  std::size_t size() const { return messages_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> messages_;
  std::string charset_;
};

// The translation of `msgid` in `catalog`, or `msgid` itself when it has none. The result lives
// as long as the catalogue or the argument.
const char* MoCatalogLookup(const MoCatalog& catalog, const char* msgid);

// The translation of `msgid` in the catalogue file `moFile`; nothing when the file cannot be
// read or has no such entry. Each file is read once and kept for the life of the process (a
// missing one too); safe to call from several threads.
std::optional<std::string> MoCatalogLookup(const std::string& moFile, const char* msgid);

// The catalogue languages to try for a locale name such as "de_DE.UTF-8@euro", most specific
// first ("de_DE@euro", "de_DE", "de@euro", "de"); none for "", "C" and "POSIX".
std::vector<std::string> CatalogueLanguages(std::string_view locale);

// Where a language's catalogue of `domain` lies below `directory`: LANG/LC_MESSAGES/DOMAIN.mo.
std::string MoCatalogPath(const std::string& directory, const std::string& language, const std::string& domain);

}  // namespace px::port
