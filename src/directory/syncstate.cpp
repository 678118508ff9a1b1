/*
 * Saves and loads the state needed to go on following a directory's changes, as one little-endian
 * file checked by a trailing FNV-1a digest. EncodeSyncState lays out the fields with Put32, Put64
 * and PutText and then appends the digest of all bytes before it. DecodeSyncState checks the
 * magic, the version and that digest before a Reader pulls the fields out in the same order.
 * WriteSyncState writes the encoded bytes to a temporary file beside the target and moves it over
 * the target, and ReadSyncState reads the whole file and decodes it. SyncStateFits then compares a
 * loaded state with the current settings, server, cache bytes and item count.
 */
#include "directory/syncstate.h"

#include <cstdio>
#include <cstring>
#include <memory>

#if defined(_WIN32)
#include <io.h>  // _commit
#endif

#include "pxport.h"
#include "windows.h"

namespace {
// Compared byte by byte with memcmp over all eight bytes, so no terminating NUL belongs to the
// magic.
constexpr char kMagic[8] = {'P', 'X', 'S', 'Y', 'N', 'C', '\r', '\n'};
// DecodeSyncState refuses any other value, so a changed layout needs a new number here.
constexpr std::uint32_t kVersion = 1;
// Far beyond any real cookie, identity or settings: a larger length is damage.
constexpr std::uint32_t kLongestText = 1u << 24;

// Lets a File close its stream on every way out of a function; WriteSyncState releases the stream
// itself so that it can check what fclose returns.
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// Byte i holds bits 8i to 8i+7, so 0x01020304 is written as 04 03 02 01; Reader::Number reads it
// back the same way.
void Put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}
void Put64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(value >> (8 * i));
}
// Reader::Text reads this back as a u32 length followed by exactly that many bytes.
void PutText(std::string& out, std::string_view text) {
  Put32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

// Reads the file's fields in order; any read past the end fails, and so do all after it.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool Take(std::size_t size, std::string_view& out) {
    // Once ok_ is false every later Take fails too, so a caller may read all fields and check Ok()
    // once. The subtraction cannot wrap because at_ only grows by sizes that fitted.
    if (!ok_ || bytes_.size() - at_ < size) return ok_ = false;
    out = bytes_.substr(at_, size);
    at_ += size;
    return true;
  }
  // Gives 0 on a short read, with Ok() then false, so a caller must not treat 0 as a real value
  // without checking Ok().
  std::uint64_t Number(std::size_t size) {
    std::string_view raw;
    if (!Take(size, raw)) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{static_cast<unsigned char>(raw[i])} << (8 * i);
    return value;
  }
  bool Text(std::string& out) {
    const std::uint64_t length = Number(4);
    std::string_view raw;
    // A length over kLongestText fails even when enough bytes follow, so a damaged length field
    // cannot make the reader copy megabytes.
    if (length > kLongestText || !Take(static_cast<std::size_t>(length), raw)) return ok_ = false;
    out.assign(raw);
    return true;
  }
  // Bytes not yet consumed.
  std::size_t Left() const { return bytes_.size() - at_; }
  bool Ok() const { return ok_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};
}  // namespace

bool SyncState::AddId(std::string_view id) {
  // Ids is a packed run of fixed-size entries: Count and Id hold only while every entry is exactly
  // kIdSize bytes.
  if (id.size() != kIdSize) return false;
  Ids += id;
  return true;
}

std::string SyncStateFileName(const std::string& cacheFileName) { return cacheFileName + ".sync"; }

// The default start is the 64-bit FNV offset basis; passing an earlier result lets bytes be hashed
// in pieces with the same digest as one call.
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t digest) {
  for (const char c : bytes) {
    digest ^= static_cast<unsigned char>(c);
    digest *= 0x100000001b3ULL;
  }
  return digest;
}

// Each name and value carries its own length, so ("a","bc") gives 01 00 00 00 a 02 00 00 00 bc
// while ("ab","c") gives 02 00 00 00 ab 01 00 00 00 c.
std::string SyncSettingsText(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string text;
  for (const auto& [name, value] : settings) {
    PutText(text, name);
    PutText(text, value);
  }
  return text;
}

std::string EncodeSyncState(const SyncState& state) {
  std::string out(kMagic, sizeof kMagic);
  // 64 covers the fixed fields: 8 magic + 4 version + 4 mechanism + 8 size + 8 digest + three
  // 4-byte lengths + 4 count + 8 trailing digest = 56.
  out.reserve(64 + state.Settings.size() + state.ServerIdentity.size() + state.Cookie.size() + state.Ids.size());
  Put32(out, kVersion);
  Put32(out, static_cast<std::uint32_t>(state.Mechanism));
  Put64(out, state.CacheSize);
  Put64(out, state.CacheDigest);
  PutText(out, state.Settings);
  PutText(out, state.ServerIdentity);
  PutText(out, state.Cookie);
  Put32(out, static_cast<std::uint32_t>(state.Count()));
  // Count() rounds down, so only whole identifiers go out and the count written matches the bytes
  // that follow it.
  out.append(state.Ids, 0, state.Count() * SyncState::kIdSize);
  // The digest covers everything appended so far, magic included, and forms the last 8 bytes.
  Put64(out, Fnv1a(out));
  return out;
}

bool DecodeSyncState(std::string_view bytes, SyncState& state, std::string& reason) {
  // The state starts empty, so a false return never leaves fields from a half-read file.
  state = SyncState{};
  Reader reader(bytes);
  std::string_view magic;
  if (!reader.Take(sizeof kMagic, magic) || std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0) {
    reason = "not a sync state file";
    return false;
  }
  // A short read gives 0, which never equals kVersion; Ok() tells a cut-short file from another
  // version.
  if (reader.Number(4) != kVersion) {
    reason = reader.Ok() ? "another version of the sync state file" : "the sync state file is cut short";
    return false;
  }
  // The digest at the end covers everything before it: damage anywhere is found before any
  // field is believed.
  if (bytes.size() < sizeof kMagic + 4 + 8 ||
      Fnv1a(bytes.substr(0, bytes.size() - 8)) != Reader(bytes.substr(bytes.size() - 8)).Number(8)) {
    reason = "the sync state file is damaged";
    return false;
  }
  // No checks between these reads: a short read makes every later read fail, and the single Ok()
  // test below catches it.
  const std::uint64_t mechanism = reader.Number(4);
  state.CacheSize = reader.Number(8);
  state.CacheDigest = reader.Number(8);
  reader.Text(state.Settings);
  reader.Text(state.ServerIdentity);
  reader.Text(state.Cookie);
  const std::uint64_t count = reader.Number(4);
  std::string_view ids;
  // After the count, exactly count identifiers plus the 8-byte digest must remain. With 2 items 40
  // bytes remain: (40-8)/16 = 2 matches and (40-8)%16 = 0; with 41 bytes the remainder is 1 and
  // the file is refused.
  if (!reader.Ok() || reader.Left() < 8 || count != (reader.Left() - 8) / SyncState::kIdSize ||
      (reader.Left() - 8) % SyncState::kIdSize != 0 || !reader.Take(count * SyncState::kIdSize, ids)) {
    state = SyncState{};
    reason = "the sync state file is damaged";
    return false;
  }
  // The mechanism is judged only after the layout proves sound, so a damaged file is reported as
  // damaged, not as naming an unknown mechanism.
  if (mechanism != static_cast<std::uint32_t>(SyncMechanism::ContentSync) &&
      mechanism != static_cast<std::uint32_t>(SyncMechanism::DirSync)) {
    state = SyncState{};
    reason = "the sync state file names no known mechanism";
    return false;
  }
  state.Mechanism = static_cast<SyncMechanism>(mechanism);
  state.Ids.assign(ids);
  return true;
}

bool WriteSyncState(const std::string& path, const SyncState& state) {
  std::string temporary;
  bool result = false;
  try {
    const std::string bytes = EncodeSyncState(state);
    File file;
    // The path must not name something other than a file, and its folders must exist. Leftover
    // temporaries are cleared before a new temporary is made beside the target.
    if (!px::port::IsOtherThanFile(path) && px::port::MakeFoldersAbove(path)) {
      px::port::RemoveAbandonedTemporaries(path);
      file.reset(px::port::CreateTemporaryBeside(path, temporary));
    }
    // The steps run in order and stop at the first failure: write all bytes, flush stdio, commit
    // to disk, close, then replace the target write-through. release() keeps the deleter from
    // closing the stream a second time, and the old file is touched only by the final move.
    if (file && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() &&
        std::fflush(file.get()) == 0 && _commit(_fileno(file.get())) == 0 && std::fclose(file.release()) == 0 &&
        MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      // Cleared so that the cleanup below does not delete the file now standing at path.
      temporary.clear();
      result = true;
    }
  } catch (...) {
  }
  // Any failure after the temporary was made, thrown or returned, removes it while the target
  // stays as it was.
  if (!temporary.empty()) std::remove(temporary.c_str());
  return result;
}

bool ReadSyncState(const std::string& path, SyncState& state, std::string& reason) {
  state = SyncState{};
  try {
    const File file{px::port::OpenRegularFile(path)};
    if (!file) {
      reason = "no sync state file";
      return false;
    }
    // Read as it comes: memory follows the bytes really there.
    std::string bytes;
    // Memory grows only with the bytes actually read, in 64 KiB steps, never by a size claimed in
    // advance.
    char block[64 * 1024];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;) bytes.append(block, got);
    // fread gives 0 both at the end and on an error; ferror tells the two apart.
    if (std::ferror(file.get())) {
      reason = "the sync state file cannot be read";
      return false;
    }
    return DecodeSyncState(bytes, state, reason);
  } catch (...) {
    // An exception, such as an allocation failure while appending, still leaves the state empty.
    state = SyncState{};
    reason = "the sync state file cannot be read";
    return false;
  }
}

// The checks run in this order and the first mismatch names the reason. The size is compared
// before the digest, so differing sizes skip hashing, and a state with an empty cookie never fits.
bool SyncStateFits(const SyncState& state, const std::string& settings, const std::string& serverIdentity,
                   std::string_view cacheBytes, std::size_t items, std::string& reason) {
  if (state.Settings != settings) {
    reason = "the settings changed";
  } else if (state.ServerIdentity != serverIdentity) {
    reason = "the server changed";
  } else if (state.CacheSize != cacheBytes.size() || state.CacheDigest != Fnv1a(cacheBytes)) {
    reason = "the cache file is not the one the sync state was taken with";
  } else if (state.Count() != items) {
    reason = "the sync state does not name every item of the cache file";
  } else if (state.Cookie.empty()) {
    reason = "the sync state holds no cookie";
  } else {
    return true;
  }
  return false;
}
