#include "mocatalog.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>

namespace px::port {
namespace {
constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::size_t kHeaderSize = 28;  // magic, revision, count, two table offsets, hash size, hash offset
// A catalogue larger than this is not one of ours: refuse it rather than read it into memory.
constexpr std::uintmax_t kMaxFileSize = 64u << 20;

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool DetectByteOrder() {
    if (bytes_.size() < kHeaderSize) return false;
    if (Raw(0, false) == kMagic) {
      bigEndian_ = false;
    } else if (Raw(0, true) == kMagic) {
      bigEndian_ = true;
    } else {
      return false;
    }
    return true;
  }
  // A 32-bit word at `offset`; the caller has checked that it lies inside the file.
  std::uint32_t Word(std::size_t offset) const { return Raw(offset, bigEndian_); }
  // The string that the descriptor at `at` (length, offset) names; false when the descriptor or
  // the string lies outside the file.
  bool String(std::uint64_t at, std::string_view& out) const {
    if (at > bytes_.size() || bytes_.size() - at < 8) return false;
    const std::uint64_t length = Word(static_cast<std::size_t>(at));
    const std::uint64_t offset = Word(static_cast<std::size_t>(at) + 4);
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    out = bytes_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    return true;
  }

 private:
  std::uint32_t Raw(std::size_t offset, bool big) const {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<std::uint8_t>(bytes_[offset + (big ? i : 3 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  }

  std::string_view bytes_;
  bool bigEndian_ = false;
};

// Up to the first NUL: a plural entry holds its forms one after the other, the singular first.
std::string_view FirstForm(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string CharsetOf(std::string_view header) {
  constexpr std::string_view key = "charset=";
  const std::size_t at = header.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = header.find_first_of(" ;\r\n", start);
  return std::string(header.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}
}  // namespace

bool MoCatalog::Open(const std::string& path) {
  messages_.clear();
  charset_.clear();
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxFileSize) return false;
  file.seekg(0);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!file.read(bytes.data(), size)) return false;
  return Load(bytes);
}

bool MoCatalog::Load(std::string_view bytes) {
  messages_.clear();
  charset_.clear();
  Reader reader(bytes);
  if (!reader.DetectByteOrder()) return false;
  // Revisions 0 and 1 share the layout read here; a later major revision may not.
  if ((reader.Word(4) >> 16) > 1) return false;
  const std::uint64_t count = reader.Word(8);
  const std::uint64_t originals = reader.Word(12);
  const std::uint64_t translations = reader.Word(16);
  // Both tables must lie wholly inside the file before any entry is read.
  if (originals > bytes.size() || count > (bytes.size() - originals) / 8) return false;
  if (translations > bytes.size() || count > (bytes.size() - translations) / 8) return false;

  std::map<std::string, std::string, std::less<>> messages;
  std::string charset;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string_view original, translation;
    if (!reader.String(originals + 8 * i, original) || !reader.String(translations + 8 * i, translation)) return false;
    if (original.empty()) {
      charset = CharsetOf(translation);  // the header entry
      continue;
    }
    const std::string_view key = FirstForm(original);
    const std::string_view text = FirstForm(translation);
    if (!text.empty()) messages.emplace(key, text);
  }
  messages_ = std::move(messages);
  charset_ = std::move(charset);
  return true;
}

const std::string* MoCatalog::Find(std::string_view msgid) const {
  const auto found = messages_.find(msgid);
  return found == messages_.end() ? nullptr : &found->second;
}

const char* MoCatalogLookup(const MoCatalog& catalog, const char* msgid) {
  if (!msgid || !*msgid) return msgid;
  const std::string* translation = catalog.Find(msgid);
  return translation ? translation->c_str() : msgid;
}

std::optional<std::string> MoCatalogLookup(const std::string& moFile, const char* msgid) {
  if (!msgid || !*msgid) return std::nullopt;
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<MoCatalog>, std::less<>> catalogues;
  const std::lock_guard lock(mutex);
  auto found = catalogues.find(moFile);
  if (found == catalogues.end()) {
    auto catalog = std::make_unique<MoCatalog>();
    catalog->Open(moFile);  // a file that does not load stays an empty catalogue
    found = catalogues.emplace(moFile, std::move(catalog)).first;
  }
  const std::string* translation = found->second->Find(msgid);
  if (!translation) return std::nullopt;
  return *translation;
}

std::vector<std::string> CatalogueLanguages(std::string_view locale) {
  std::vector<std::string> languages;
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return languages;
  std::string_view modifier;
  if (const std::size_t at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at);
    locale = locale.substr(0, at);
  }
  locale = locale.substr(0, locale.find('.'));  // the codeset does not name a catalogue
  const std::string_view language = locale.substr(0, locale.find('_'));
  auto add = [&](std::string_view name) {
    if (name.empty()) return;
    for (const std::string& known : languages)
      if (known == name) return;
    languages.emplace_back(name);
  };
  if (!modifier.empty()) add(std::string(locale) + std::string(modifier));
  add(locale);
  if (!modifier.empty()) add(std::string(language) + std::string(modifier));
  add(language);
  return languages;
}

std::string MoCatalogPath(const std::string& directory, const std::string& language, const std::string& domain) {
#ifdef _WIN32
  constexpr char separator = '\\';
#else
  constexpr char separator = '/';
#endif
  std::string path = directory;
  if (!path.empty() && path.back() != '/' && path.back() != separator) path += separator;
  return path + language + separator + "LC_MESSAGES" + separator + domain + ".mo";
}

}  // namespace px::port
