/*
 * Turns a ProfileData into a line-based text form and back, and keeps one such file per profile in
 * the profiles folder. FormatProfile writes the magic line, then a "section <uid>" line for each
 * section followed by its "prop" lines, then an "end" line giving the section and property counts.
 * ParseProfile reads that text through Reader and rejects anything else, including trailing text
 * or counts that do not match. Numbers are lower-case hex without a prefix, and byte strings are a
 * decimal length, a colon and hex pairs. ChangeProfile and RemoveProfile hold FolderLock while
 * they touch a file; ReadProfile reads without the lock.
 */
#include "profilefile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sysfiles.h"

namespace pxmapi {

// Linear search that returns the first match; ParseProfile refuses duplicate UIDs, so a parsed
// profile has at most one match.
Section* ProfileData::Find(const MAPIUID& uid) {
  for (Section& section : sections)
    if (section.uid == uid) return &section;
  return nullptr;
}
// Reuses the non-const search, which only reads, so the const_cast changes nothing.
const Section* ProfileData::Find(const MAPIUID& uid) const { return const_cast<ProfileData*>(this)->Find(uid); }

// props is keyed by property ID alone, so the stored type must also match: asking for a PT_UNICODE
// tag when the PT_STRING8 value with that ID is stored gives null.
const SPropValue* Section::Find(ULONG tag) const {
  const auto found = props.find(PROP_ID(tag));
  return found != props.end() && found->second->ulPropTag == tag ? found->second.get() : nullptr;
}

// Built once on the first call, with thread-safe static initialisation, from the MAPI global
// profile section GUID.
const MAPIUID& GlobalUid() {
  static const MAPIUID uid = [] {
    MAPIUID value;
    std::memcpy(value.ab, pbGlobalProfileSectionGuid, sizeof value.ab);
    return value;
  }();
  return uid;
}

namespace {
// ParseProfile compares this prefix, then reads it as two words and expects the line to end.
constexpr std::string_view kMagic = "pxab-profile 1";
// Lower-case only: Reader looks digits up in this table, so upper-case hex in a file counts as
// damage.
const char kDigits[] = "0123456789abcdef";

// Boolean and error values may only be single-valued; types not listed, such as objects, cannot be
// written or read.
bool Storable(ULONG type) {
  switch (type & ~MV_FLAG) {
    case PT_I2:
    case PT_LONG:
    case PT_R4:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME:
    case PT_STRING8:
    case PT_UNICODE:
    case PT_BINARY:
    case PT_CLSID: return true;
    case PT_BOOLEAN:
    case PT_ERROR: return !(type & MV_FLAG);
    default: return false;
  }
}

// Collects hex digits least significant first, then appends them reversed after a space. For
// example, 0x1f gives " 1f" and zero gives " 0". Sixteen digits cover 64 bits, so the buffer is
// large enough.
void PutNumber(std::string& out, std::uint64_t value) {
  char buffer[17];
  int n = 0;
  do {
    buffer[n++] = kDigits[value & 15];
    value >>= 4;
  } while (value);
  out += ' ';
  while (n) out += buffer[--n];
}

// A space, the decimal byte count, a colon and two hex digits per byte: {0x0a, 0xff} gives "
// 2:0aff", and an empty value gives " 0:".
void PutBytes(std::string& out, const void* bytes, std::size_t cb) {
  out += ' ';
  out += std::to_string(cb);
  out += ':';
  const auto* p = static_cast<const BYTE*>(bytes);
  for (std::size_t i = 0; i < cb; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
}

std::size_t WideLength(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Fills the first cb bytes of the integer's storage, so the number written depends on byte order;
// GetItem copies back the same way, so on one machine a round trip restores the bytes.
std::uint64_t Bits(const void* p, std::size_t cb) {
  std::uint64_t value = 0;
  std::memcpy(&value, p, cb);
  return value;
}

// One item of type `type` (not multi-valued) at `p`, the union member the value lives in.
void PutItem(std::string& out, ULONG type, const void* p) {
  switch (type) {
    case PT_I2:
    // A boolean is written at the same two-byte width as PT_I2, and GetItem reads it back at that
    // width.
    case PT_BOOLEAN: PutNumber(out, Bits(p, 2)); break;
    case PT_LONG:
    case PT_R4:
    case PT_ERROR: PutNumber(out, Bits(p, 4)); break;
    case PT_STRING8: {
      const char* text = *static_cast<const LPSTR*>(p);
      // A null string raises MAPI_E_BAD_VALUE instead of being written as empty.
      if (!text) Fail(MAPI_E_BAD_VALUE, "a null string");
      PutBytes(out, text, std::strlen(text));
      break;
    }
    case PT_UNICODE: {
      const WCHAR* text = *static_cast<const LPWSTR*>(p);
      if (!text) Fail(MAPI_E_BAD_VALUE, "a null string");
      // The raw WCHAR bytes are stored with their length in bytes; with a two-byte WCHAR, three
      // characters give a length of 6.
      PutBytes(out, text, WideLength(text) * sizeof(WCHAR));
      break;
    }
    case PT_BINARY: {
      const auto* bin = static_cast<const SBinary*>(p);
      // An empty binary with a null pointer is accepted and written as " 0:".
      if (bin->cb && !bin->lpb) Fail(MAPI_E_BAD_VALUE, "a binary without bytes");
      PutBytes(out, bin->lpb, bin->cb);
      break;
    }
    case PT_CLSID: {
      const GUID* guid = *static_cast<GUID* const*>(p);
      if (!guid) Fail(MAPI_E_BAD_VALUE, "a null GUID");
      PutBytes(out, guid, sizeof(GUID));
      break;
    }
    // Storable lets only PT_DOUBLE, PT_CURRENCY, PT_APPTIME, PT_I8 and PT_SYSTIME reach this case.
    default:  // the 64-bit types
      PutNumber(out, Bits(p, 8));
      break;
  }
}

// The stride between array items of a multi-valued value; for PT_CLSID it is the inline GUID size,
// not the size of a pointer.
std::size_t ItemSize(ULONG type) {
  switch (type) {
    case PT_I2: return sizeof(short);
    case PT_LONG: return sizeof(LONG);
    case PT_R4: return sizeof(float);
    case PT_STRING8: return sizeof(LPSTR);
    case PT_UNICODE: return sizeof(LPWSTR);
    case PT_BINARY: return sizeof(SBinary);
    case PT_CLSID: return sizeof(GUID);
    default: return 8;
  }
}

// Raises before writing anything for this value when the type cannot be stored; FormatProfile then
// returns nothing, so no file is written.
void PutValue(std::string& out, const SPropValue& value) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  if (!Storable(type)) Fail(MAPI_E_INVALID_TYPE, "a property type that a profile cannot hold");
  out += "prop";
  PutNumber(out, value.ulPropTag);
  if (!(type & MV_FLAG)) {
    PutItem(out, type, &value.Value);
  } else {
    // Every multi-valued member is a count followed by a pointer to the items.
    const ULONG count = value.Value.MVi.cValues;
    const auto* items = static_cast<const BYTE*>(static_cast<const void*>(value.Value.MVi.lpi));
    if (count && !items) Fail(MAPI_E_BAD_VALUE, "a multi-valued property without values");
    PutNumber(out, count);
    const ULONG base = type & ~MV_FLAG;
    for (ULONG i = 0; i < count; ++i) {
      if (base == PT_CLSID) {
        // A multi-valued GUID array holds the GUIDs themselves, while PutItem expects a pointer to
        // a GUID, so the bytes are written directly.
        PutBytes(out, items + i * sizeof(GUID), sizeof(GUID));
      } else {
        PutItem(out, base, items + i * ItemSize(base));
      }
    }
  }
  out += '\n';
}

// Reads the text form back, token by token.
class Reader {
 public:
  // Keeps views of `text` and `where` only, so both must outlive the Reader.
  Reader(std::string_view text, const std::string& where) : text_(text), where_(where) {}

  // The line number is the one EndLine has counted up to, starting at 1.
  [[noreturn]] void Damaged(const char* what) const {
    Fail(MAPI_E_CORRUPT_DATA, "the profile file " + where_ + " is damaged (" + what + ", line " +
                                  std::to_string(line_) + "); it was left as it is");
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  std::size_t Left() const { return text_.size() - pos_; }
  // Skips at most one leading space, so two spaces in a row or an empty field at a line end is
  // damage.
  std::string_view Word() {
    if (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '\n') ++pos_;
    if (pos_ == start) Damaged("a value is missing");
    return text_.substr(start, pos_ - start);
  }
  void EndLine() {
    if (pos_ >= text_.size() || text_[pos_] != '\n') Damaged("a line does not end where it should");
    ++pos_;
    ++line_;
  }
  // At most 16 digits, so the value cannot overflow before the range check. With max 0xFFFF,
  // "ffff" passes and "10000" is rejected. The check for a NUL is needed because strchr finds the
  // table's terminator.
  std::uint64_t Number(std::uint64_t max) {
    const std::string_view word = Word();
    if (word.size() > 16) Damaged("a number is too long");
    std::uint64_t value = 0;
    for (char c : word) {
      const char* digit = std::strchr(kDigits, c);
      if (!digit || !c) Damaged("a number has a character that is not a digit");
      value = value * 16 + static_cast<std::uint64_t>(digit - kDigits);
    }
    if (value > max) Damaged("a number is out of range");
    return value;
  }
  // The length has one to nine decimal digits, so cb cannot overflow, and the hex part must be
  // exactly 2*cb characters before anything is allocated. For example, "2:0aff" gives two bytes.
  std::string Bytes() {
    const std::string_view word = Word();
    const std::size_t colon = word.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 9) Damaged("a byte string has no length");
    std::size_t cb = 0;
    for (char c : word.substr(0, colon)) {
      if (c < '0' || c > '9') Damaged("a byte string's length is not a number");
      cb = cb * 10 + static_cast<std::size_t>(c - '0');
    }
    const std::string_view hex = word.substr(colon + 1);
    if (hex.size() != cb * 2) Damaged("a byte string has another length than it says");
    std::string bytes(cb, '\0');
    for (std::size_t i = 0; i < cb; ++i) {
      const char* hi = std::strchr(kDigits, hex[2 * i]);
      const char* lo = std::strchr(kDigits, hex[2 * i + 1]);
      if (!hi || !lo || !hex[2 * i] || !hex[2 * i + 1]) Damaged("a byte string has a character that is not hex");
      bytes[i] = static_cast<char>((hi - kDigits) * 16 + (lo - kDigits));
    }
    return bytes;
  }

 private:
  std::string_view text_;
  const std::string& where_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

// Allocates onto `root`, so freeing the root frees this block too. A zero size asks for one byte,
// so an empty binary still gets a pointer, and a failure throws std::bad_alloc.
LPVOID More(std::size_t cb, LPVOID root) {
  LPVOID p = nullptr;
  if (FAILED(MAPIAllocateMore(static_cast<ULONG>(cb ? cb : 1), root, &p))) throw std::bad_alloc();
  return p;
}

// Reads one item of `type` into `p` (the union member or the array slot), allocated on `root`.
void GetItem(Reader& in, ULONG type, void* p, LPVOID root) {
  switch (type) {
    case PT_I2:
    case PT_BOOLEAN: {
      const auto value = static_cast<std::uint16_t>(in.Number(0xFFFF));
      std::memcpy(p, &value, 2);
      break;
    }
    case PT_LONG:
    case PT_R4:
    case PT_ERROR: {
      const auto value = static_cast<std::uint32_t>(in.Number(0xFFFFFFFFu));
      std::memcpy(p, &value, 4);
      break;
    }
    case PT_STRING8: {
      const std::string bytes = in.Bytes();
      // A NUL inside would silently cut the C string short, so it is treated as damage.
      if (bytes.find('\0') != std::string::npos) in.Damaged("a string holds a NUL");
      auto* text = static_cast<char*>(More(bytes.size() + 1, root));
      std::memcpy(text, bytes.c_str(), bytes.size() + 1);
      *static_cast<LPSTR*>(p) = text;
      break;
    }
    case PT_UNICODE: {
      const std::string bytes = in.Bytes();
      if (bytes.size() % sizeof(WCHAR)) in.Damaged("a wide string has an odd length");
      auto* text = static_cast<WCHAR*>(More(bytes.size() + sizeof(WCHAR), root));
      std::memcpy(text, bytes.data(), bytes.size());
      text[bytes.size() / sizeof(WCHAR)] = 0;
      // The same check for wide strings: a shorter measured length means an embedded zero.
      if (WideLength(text) != bytes.size() / sizeof(WCHAR)) in.Damaged("a wide string holds a NUL");
      *static_cast<LPWSTR*>(p) = text;
      break;
    }
    case PT_BINARY: {
      const std::string bytes = in.Bytes();
      auto* bin = static_cast<SBinary*>(p);
      bin->cb = static_cast<ULONG>(bytes.size());
      bin->lpb = static_cast<LPBYTE>(More(bytes.size(), root));
      std::memcpy(bin->lpb, bytes.data(), bytes.size());
      break;
    }
    case PT_CLSID: {
      const std::string bytes = in.Bytes();
      if (bytes.size() != sizeof(GUID)) in.Damaged("a GUID is not 16 bytes");
      auto* guid = static_cast<GUID*>(More(sizeof(GUID), root));
      std::memcpy(guid, bytes.data(), sizeof(GUID));
      *static_cast<GUID**>(p) = guid;
      break;
    }
    default: {
      // The 64-bit types accept the full unsigned range.
      const std::uint64_t value = in.Number(~std::uint64_t{0});
      std::memcpy(p, &value, 8);
      break;
    }
  }
}

OwnedProp GetValue(Reader& in) {
  const auto tag = static_cast<ULONG>(in.Number(0xFFFFFFFFu));
  const ULONG type = PROP_TYPE(tag);
  if (!Storable(type)) in.Damaged("a property of a type a profile cannot hold");
  OwnedProp value;
  if (FAILED(MAPIAllocateBuffer(sizeof(SPropValue), value.put()))) throw std::bad_alloc();
  // Zeroed first so the parts of the union that the value does not fill hold no stale bytes.
  std::memset(value.get(), 0, sizeof(SPropValue));
  value->ulPropTag = tag;
  if (!(type & MV_FLAG)) {
    GetItem(in, type, &value->Value, value.get());
  } else {
    const ULONG base = type & ~MV_FLAG;
    // Counts are capped at 0xFFFFFF; with items of at most 16 bytes, count * size cannot overflow.
    const auto count = static_cast<ULONG>(in.Number(0xFFFFFF));
    // Every value takes at least two characters: a count the text cannot hold is damage, not
    // a reason to allocate.
    if (count > in.Left() / 2) in.Damaged("a multi-valued property counts more values than it has");
    const std::size_t size = base == PT_CLSID ? sizeof(GUID) : ItemSize(base);
    auto* items = static_cast<BYTE*>(More(count * size, value.get()));
    for (ULONG i = 0; i < count; ++i) {
      if (base == PT_CLSID) {
        const std::string bytes = in.Bytes();
        if (bytes.size() != sizeof(GUID)) in.Damaged("a GUID is not 16 bytes");
        // GUIDs are copied into the array inline, which matches how PutValue wrote them.
        std::memcpy(items + i * size, bytes.data(), sizeof(GUID));
      } else {
        GetItem(in, base, items + i * size, value.get());
      }
    }
    value->Value.MVi.cValues = count;
    // Every multi-valued member shares the count-plus-pointer layout, so storing through lpi
    // serves every base type.
    value->Value.MVi.lpi = reinterpret_cast<short*>(items);
  }
  return value;
}

// Letters, digits, '-', '_', ' ' and any '.' except a leading one pass unchanged; every other
// byte, '%' included, becomes %xx. For example, "my/prof" gives "my%2fprof.profile" and ".x" gives
// "%2ex.profile".
std::string FileName(const std::string& name) {
  // Bytes that could leave the folder or hide the file are written as %XX.
  std::string file;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || (c == '.' && !file.empty()) || c == ' ') {
      file += static_cast<char>(c);
    } else {
      file += '%';
      file += kDigits[c >> 4];
      file += kDigits[c & 15];
    }
  }
  return file + ".profile";
}

// Undoes FileName: it needs a non-empty stem before ".profile" and a valid %xx pair after each
// '%', and it takes other bytes as they stand.
bool NameOfFile(const std::string& file, std::string& name) {
  constexpr std::string_view suffix = ".profile";
  if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  name.clear();
  for (std::size_t i = 0; i < file.size() - suffix.size(); ++i) {
    if (file[i] != '%') {
      name += file[i];
      continue;
    }
    if (i + 2 >= file.size()) return false;
    const char* hi = std::strchr(kDigits, file[i + 1]);
    const char* lo = std::strchr(kDigits, file[i + 2]);
    if (!hi || !lo) return false;
    name += static_cast<char>((hi - kDigits) * 16 + (lo - kDigits));
    i += 2;
  }
  return true;
}

// The profiles' lock, held while a profile is read, changed and written back.
class FolderLock {
 public:
  // The comma operator creates the folder before the lock file is opened in it. ".lock" does not
  // end in ".profile", so ProfileNames skips it.
  FolderLock() : lock_((MakeFolder(ProfileDir()), ProfileDir() + "/.lock")) {}

 private:
  FileLock lock_;
};
}  // namespace

// For example, one section holding two properties ends with "end 1 2".
std::string FormatProfile(const ProfileData& profile) {
  std::string out(kMagic);
  out += '\n';
  std::size_t props = 0;
  for (const Section& section : profile.sections) {
    out += "section ";
    out += UidText(section.uid);
    out += '\n';
    for (const auto& [id, value] : section.props) {
      PutValue(out, *value);
      ++props;
    }
  }
  out += "end";
  PutNumber(out, profile.sections.size());
  PutNumber(out, props);
  out += '\n';
  return out;
}

ProfileData ParseProfile(std::string_view text, const std::string& where) {
  Reader in(text, where);
  if (text.substr(0, kMagic.size()) != kMagic) in.Damaged("it does not start as a profile");
  // Skips the two words of the magic line, which the prefix check has already matched.
  in.Word();
  in.Word();
  in.EndLine();
  ProfileData profile;
  std::size_t props = 0;
  for (;;) {
    // Running out of text before the "end" line means the file was cut short.
    if (in.AtEnd()) in.Damaged("it ends early");
    const std::string_view word = in.Word();
    if (word == "section") {
      const std::string_view hex = in.Word();
      Section section{};
      // Section IDs are exactly 32 hex characters, giving the 16 bytes of a MAPIUID.
      if (hex.size() != 32) in.Damaged("a section identifier is not 16 bytes");
      for (std::size_t i = 0; i < 16; ++i) {
        const char* hi = std::strchr(kDigits, hex[2 * i]);
        const char* lo = std::strchr(kDigits, hex[2 * i + 1]);
        if (!hi || !lo || !hex[2 * i] || !hex[2 * i + 1]) in.Damaged("a section identifier is not hex");
        section.uid.ab[i] = static_cast<BYTE>((hi - kDigits) * 16 + (lo - kDigits));
      }
      if (profile.Find(section.uid)) in.Damaged("a section appears twice");
      profile.sections.push_back(std::move(section));
    } else if (word == "prop") {
      if (profile.sections.empty()) in.Damaged("a property outside a section");
      OwnedProp value = GetValue(in);
      const ULONG id = PROP_ID(value->ulPropTag);
      // Two properties with one ID in a section are damage, even if their types differ.
      if (!profile.sections.back().props.emplace(id, std::move(value)).second) in.Damaged("a property appears twice");
      ++props;
    } else if (word == "end") {
      const std::uint64_t sections = in.Number(~std::uint64_t{0});
      const std::uint64_t count = in.Number(~std::uint64_t{0});
      in.EndLine();
      // The counts on the "end" line catch sections or properties that were lost but still leave
      // text that parses.
      if (sections != profile.sections.size() || count != props) in.Damaged("parts of it are missing");
      if (!in.AtEnd()) in.Damaged("something follows its end");
      return profile;
    } else {
      in.Damaged("a line of an unknown kind");
    }
    // Only "section" and "prop" lines reach this point; an "end" line returns above.
    in.EndLine();
  }
}

std::string ProfileDir() {
  // An unset or empty PXAB_PROFILE_DIR falls back to the default folder.
  if (const char* dir = std::getenv("PXAB_PROFILE_DIR"); dir && *dir) return dir;
  return DefaultProfileDir();
}

std::string ProfilePath(const std::string& name) {
  // An empty name is refused here, so every caller that builds a path gets this check.
  if (name.empty()) Fail(MAPI_E_INVALID_PARAMETER, "a profile needs a name");
  return ProfileDir() + "/" + FileName(name);
}

std::vector<std::string> ProfileNames() {
  std::vector<std::string> names;
  const std::string folder = ProfileDir();
  for (const std::string& file : FileNames(folder)) {
    std::string name;
    if (NameOfFile(file, name)) names.push_back(std::move(name));
  }
  // Sorted by byte value.
  std::sort(names.begin(), names.end());
  return names;
}

bool ProfileExists(const std::string& name) { return FileExists(ProfilePath(name)); }

ProfileData ReadProfile(const std::string& name) {
  const std::string path = ProfilePath(name);
  std::string text;
  if (!ReadWholeFile(path, text)) Fail(MAPI_E_NOT_FOUND, "there is no profile \"" + name + "\" (" + path + ")");
  // The path is passed so that the damage message names the file.
  return ParseProfile(text, path);
}

void ChangeProfile(const std::string& name, const std::function<void(ProfileData&)>& change, bool create) {
  const std::string path = ProfilePath(name);
  FolderLock lock;
  std::string text;
  const bool exists = ReadWholeFile(path, text);
  // With `create`, an existing profile fails; without it, a missing one fails.
  if (create && exists) Fail(MAPI_E_NO_ACCESS, "the profile \"" + name + "\" exists already (" + path + ")");
  if (!create && !exists) Fail(MAPI_E_NOT_FOUND, "there is no profile \"" + name + "\" (" + path + ")");
  // A damaged file raises here, before `change` runs, so it is never rewritten.
  ProfileData profile = exists ? ParseProfile(text, path) : ProfileData{};
  // If `change` throws, nothing is written and the old file stays.
  change(profile);
  // Every writer holds the lock, so a temporary file beside the profile is a crashed one's.
  RemoveAbandonedTemporaries(path);
  WriteFileAtomically(path, FormatProfile(profile));
}

void RemoveProfile(const std::string& name) {
  const std::string path = ProfilePath(name);
  FolderLock lock;
  // The file is removed under the lock, so no ChangeProfile is partway through it.
  if (!RemoveFile(path)) Fail(MAPI_E_NOT_FOUND, "there is no profile \"" + name + "\" (" + path + ")");
}

}  // namespace pxmapi
