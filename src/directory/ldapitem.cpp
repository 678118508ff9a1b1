#include "directory/ldapitem.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "base/byteorder.h"
#include "base/guard.h"
#include "pxport.h"

namespace {
// Bytes of a text read at once: a damaged length then costs at most this much memory before
// the file runs out, while any text the writer wrote, however long, still loads.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kBufferSize = 256 * 1024;

struct DnRelease {
  void operator()(char* dn) const { ldap_memfree(dn); }
};
struct ValuesRelease {
  void operator()(char** values) const { ldap_value_free(values); }
};

// Blocks of the arena: large enough that their count stays small, small enough that the unused
// end of the last one does not matter. A longer text gets a block of its own.
constexpr std::size_t kArenaBlock = 256 * 1024;

// Hands `take(n, text)` the DN and the first value of every attribute that `attribList` names,
// of one entry of a search result, `n` being the field's place in the field order; a field
// without a value is not handed over. The text is valid during the call only.
template <typename Take>
void ReadEntry(LDAP* connection, LDAPMessage* entry, const LDAPAttribList& attribList, Take take) {
  if (const std::unique_ptr<char, DnRelease> dn{ldap_get_dn(connection, entry)}) take(0, dn.get());
  // The attribute of each field after the DN, in field order: an item's texts come one after
  // the other.
  const std::string* const names[LDAPItem::kFieldCount] = {
      nullptr,
      &attribList.CommonName,
      &attribList.FirstName,
      &attribList.LastName,
      &attribList.EMailAddress,
      &attribList.Company,
      &attribList.Department,
      &attribList.Title,
      &attribList.TelephoneNumber,
      &attribList.FaxNumber,
      &attribList.Mobile,
  };
  for (std::size_t n = 1; n < LDAPItem::kFieldCount; ++n) {
    const std::string* name = names[n];
    if (name->empty()) continue;
    const std::unique_ptr<char*, ValuesRelease> values{
        ldap_get_values(connection, entry, const_cast<char*>(name->c_str()))};
    if (values && values.get()[0]) take(n, values.get()[0]);
  }
}

// The text up to its first zero byte: the texts come from the directory as C strings, and a
// zero byte ends one. Eight bytes at a time (memchr's set-up costs more than the scan of a
// short text); a word has a zero byte when subtracting one from each byte borrows into a byte
// whose top bit was clear. The last bytes of a text of eight or more are one more word, ending
// where the text ends; a shorter text is one word when eight bytes may be read from it on
// (`readable`), the bytes after it counting as not zero. Only a text with a zero byte is looked
// at byte by byte.
std::size_t TextLength(const char* text, std::size_t length, std::size_t readable = 0) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kTops = 0x8080808080808080u;
  const auto word = [&](std::size_t at) {
    std::uint64_t value;
    std::memcpy(&value, text + at, 8);
    return value;
  };
  const auto hasZero = [&](std::uint64_t value) { return ((value - kOnes) & ~value & kTops) != 0; };
  std::size_t i = 0;
  if (length < 8) {
    // Little-endian: the first byte is the lowest one.
    if (std::endian::native == std::endian::little && readable >= 8 &&
        !hasZero(word(0) | (~std::uint64_t{0} << (8 * length))))
      return length;
  } else {
    for (; i + 8 <= length; i += 8)
      if (hasZero(word(i))) break;
    if (i == length || (i + 8 > length && !hasZero(word(length - 8)))) return length;
  }
  for (; i < length; ++i)
    if (text[i] == '\0') return i;
  return length;
}
}  // namespace

CacheReader::CacheReader(std::FILE* file, bool buffered) : file_(file) {
  if (buffered) buffer_.resize(kBufferSize);
}

bool CacheReader::Read(char* into, std::size_t size) {
  while (size > 0) {
    if (pos_ == end_) {
      if (size >= buffer_.size()) return std::fread(into, 1, size, file_) == size;
      pos_ = 0;
      end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
      if (end_ == 0) return false;
    }
    const std::size_t part = std::min(size, end_ - pos_);
    std::memcpy(into, buffer_.data() + pos_, part);
    pos_ += part;
    into += part;
    size -= part;
  }
  return true;
}

bool CacheReader::ReadWord(std::uint32_t& value) {
  unsigned char bytes[4];
  if (end_ - pos_ >= 4) {
    std::memcpy(bytes, buffer_.data() + pos_, 4);
    pos_ += 4;
  } else if (!Read(reinterpret_cast<char*>(bytes), 4)) {
    return false;
  }
  value = GetLittleEndian32(bytes);
  return true;
}

bool CacheReader::ReadText(std::string& text, std::size_t length) {
  if (end_ - pos_ >= length) {
    text.assign(buffer_.data() + pos_, length);
    pos_ += length;
    return true;
  }
  text.clear();
  while (text.size() < length) {
    const std::size_t done = text.size();
    const std::size_t part = std::min(length - done, kReadChunk);
    text.resize(done + part);
    if (!Read(text.data() + done, part)) return false;
  }
  return true;
}

std::array<std::string_view*, 11> LDAPItemTexts::Fields() {
  return {&DN,         &CommonName, &FirstName,       &LastName,  &EMailAddress, &Company,
          &Department, &Title,      &TelephoneNumber, &FaxNumber, &Mobile};
}

std::array<const std::string_view*, 11> LDAPItemTexts::Fields() const {
  return {&DN,         &CommonName, &FirstName,       &LastName,  &EMailAddress, &Company,
          &Department, &Title,      &TelephoneNumber, &FaxNumber, &Mobile};
}

bool LDAPItemTexts::AppendRecord(std::string& out) const {
  std::size_t bytes = 4;
  for (const std::string_view* field : Fields()) {
    if (field->size() > std::numeric_limits<std::uint32_t>::max()) return false;
    bytes += 4 + field->size();
  }
  const std::size_t at = out.size();
  out.resize(at + bytes);
  auto* to = reinterpret_cast<unsigned char*>(out.data() + at);
  PutLittleEndian32(to, kCacheItemMagic);
  to += 4;
  for (const std::string_view* field : Fields()) {
    PutLittleEndian32(to, static_cast<std::uint32_t>(field->size()));
    to += 4;
    if (!field->empty()) std::memcpy(to, field->data(), field->size());
    to += field->size();
  }
  return true;
}

bool LDAPItemTexts::WriteToCache(std::FILE* file) const {
  try {
    std::string record;
    return AppendRecord(record) && std::fwrite(record.data(), 1, record.size(), file) == record.size();
  } catch (...) {
    return false;
  }
}

std::array<std::string*, LDAPItem::kFieldCount> LDAPItem::Fields() {
  return {&DN,         &CommonName, &FirstName,       &LastName,  &EMailAddress, &Company,
          &Department, &Title,      &TelephoneNumber, &FaxNumber, &Mobile};
}

std::array<const std::string*, LDAPItem::kFieldCount> LDAPItem::Fields() const {
  // The one list above, read-only.
  const auto fields = const_cast<LDAPItem*>(this)->Fields();
  std::array<const std::string*, kFieldCount> result{};
  std::copy(fields.begin(), fields.end(), result.begin());
  return result;
}

void LDAPItem::Clear() {
  for (std::string* field : Fields()) field->clear();
}

LDAPItemTexts LDAPItem::Texts() const {
  return {DN,         CommonName, FirstName,       LastName,  EMailAddress, Company,
          Department, Title,      TelephoneNumber, FaxNumber, Mobile};
}

void LDAPItem::Assign(const LDAPItemTexts& texts) {
  const auto from = texts.Fields();
  const auto to = Fields();
  for (std::size_t n = 0; n < kFieldCount; ++n) to[n]->assign(*from[n]);
}

bool LDAPItem::FillFromEntry(LDAP* connection, LDAPMessage* entry, const LDAPAttribList& attribList) {
  Clear();
  const auto fields = Fields();
  ReadEntry(connection, entry, attribList, [&](std::size_t n, const char* text) { *fields[n] = text; });
  return true;
}

bool LDAPItem::WriteToCache(std::FILE* file) const { return Texts().WriteToCache(file); }

bool LDAPItem::ReadFromCache(std::FILE* file) {
  CacheReader reader(file, false);
  return ReadFromCache(reader);
}

bool LDAPItem::ReadFromCache(CacheReader& reader) {
  try {
    Clear();
    std::uint32_t magic = 0;
    if (!reader.ReadWord(magic)) RaiseFailure("Unable to read the header of the LDAP item from the cache file");
    if (magic != kCacheItemMagic) RaiseFailure("No a valid LDAP cache item");
    for (std::string* field : Fields()) {
      std::uint32_t length = 0;
      if (!reader.ReadWord(length) || !reader.ReadText(*field, length)) RaiseFailure("File read error");
      field->resize(TextLength(field->data(), length));
    }
    return true;
  } catch (...) {
    return false;
  }
}

std::string_view TextArena::Add(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > room_) {
    if (text.size() > kArenaBlock / 4) {
      // A long text alone; the current block keeps its room for the short ones.
      auto block = std::make_unique<char[]>(text.size());
      std::memcpy(block.get(), text.data(), text.size());
      blocks_.push_back(std::move(block));
      return {blocks_.back().get(), text.size()};
    }
    blocks_.push_back(std::make_unique<char[]>(kArenaBlock));
    free_ = blocks_.back().get();
    room_ = kArenaBlock;
  }
  char* at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  room_ -= text.size();
  return {at, text.size()};
}

void TextArena::Adopt(std::unique_ptr<char[]> block) { blocks_.push_back(std::move(block)); }

void TextArena::Take(TextArena&& other) {
  if (blocks_.empty()) {
    *this = std::move(other);
    return;
  }
  blocks_.reserve(blocks_.size() + other.blocks_.size());
  for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
  // Adding goes on in the block with more room.
  if (other.room_ > room_) {
    free_ = other.free_;
    room_ = other.room_;
  }
  other.Clear();
}

void TextArena::Clear() {
  blocks_.clear();
  free_ = nullptr;
  room_ = 0;
}

LDAPItemList::LDAPItemList(const LDAPItemList& other) : loose_(other.loose_) {
  // A copy keeps only the texts its items use, in one arena of its own.
  packed_.reserve(other.packed_.size());
  std::string texts;
  for (std::size_t i = 0; i < other.packed_.size(); ++i) {
    const PackedItem& item = other.packed_[i];
    texts.clear();
    const LDAPItemTexts views = other.Texts(i);
    for (const std::string_view* field : views.Fields()) texts += *field;
    PackedItem& copy = packed_.emplace_back(item);
    copy.texts = Arena().Add(texts).data();
    copy.gap = 0;
  }
}

LDAPItemList& LDAPItemList::operator=(const LDAPItemList& other) {
  if (this != &other) *this = LDAPItemList(other);
  return *this;
}

LDAPItemList& LDAPItemList::operator=(std::vector<LDAPItem> items) {
  clear();
  loose_ = std::move(items);
  return *this;
}

LDAPItemList::operator std::vector<LDAPItem>() const {
  if (!loose_.empty()) return loose_;
  std::vector<LDAPItem> items(packed_.size());
  for (std::size_t i = 0; i < packed_.size(); ++i) items[i].Assign(Texts(i));
  return items;
}

void LDAPItemList::AddFromEntry(LDAP* connection, LDAPMessage* entry, const LDAPAttribList& attribList) {
  if (!loose_.empty()) {
    loose_.emplace_back().FillFromEntry(connection, entry, attribList);
    return;
  }
  // Gathered in field order, then laid down in the arena as one.
  PackedItem item;
  SharedPlaces shared{};
  gathered_.clear();
  ReadEntry(connection, entry, attribList, [&](std::size_t n, const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("text too long");
    item.lengths[n] = static_cast<std::uint32_t>(length);
    if (n - kFirstShared < kSharedCount && length) {
      // Kept once however many people have it.
      const std::string_view value(text, length);
      auto found = sharedTexts_.find(value);
      if (found == sharedTexts_.end()) found = sharedTexts_.insert(Arena().Add(value)).first;
      shared[n - kFirstShared] = found->data();
      return;
    }
    gathered_.append(text, length);
  });
  item.texts = Arena().Add(gathered_).data();
  shared_.resize(packed_.size());
  shared_.push_back(shared);
  packed_.push_back(item);
}

bool LDAPItemList::AddFromCache(std::unique_ptr<char[]> bytes, std::size_t size, std::size_t offset,
                                std::uint32_t count) {
  char* const data = bytes.get();
  // The texts stay in the bytes, which the arena keeps from here on; a list made by hand
  // stays one of separate values.
  const bool packed = loose_.empty();
  if (packed) Arena().Adopt(std::move(bytes));
  // Every length is checked against the bytes left, so a damaged one ends the reading at the
  // end of the bytes instead of reading or reserving beyond them.
  const auto word = [&](std::uint32_t& value) {
    if (size - offset < 4) return false;
    value = GetLittleEndian32(reinterpret_cast<const unsigned char*>(data + offset));
    offset += 4;
    return true;
  };
  // A record is at least 48 bytes: the room reserved follows the bytes there, not the count.
  const std::size_t room = std::min<std::size_t>(count, (size - std::min(size, offset)) / 48);
  if (packed) {
    packed_.reserve(packed_.size() + room);
    px::port::PreferLargePages(packed_.data() + packed_.size(), room * sizeof(PackedItem));
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t magic = 0;
    if (!word(magic) || magic != kCacheItemMagic) return false;
    // The texts stay where the record has them, a length word between one and the next. A
    // text with a zero byte ends there: such a record's texts are moved together over its
    // length words instead, to lie one after the other from where the record began.
    PackedItem item;
    const std::size_t start = offset;
    bool whole = true;
    for (std::uint32_t& kept : item.lengths) {
      std::uint32_t length = 0;
      if (!word(length) || size - offset < length) return false;
      kept = static_cast<std::uint32_t>(TextLength(data + offset, length, size - offset));
      whole = whole && kept == length;
      offset += length;
    }
    if (whole) {
      item.texts = data + start + 4;
      item.gap = 4;
    } else {
      item.texts = data + start - 4;
      char* to = data + start - 4;
      std::size_t at = start;
      for (const std::uint32_t kept : item.lengths) {
        const std::uint32_t length = GetLittleEndian32(reinterpret_cast<const unsigned char*>(data + at));
        std::memmove(to, data + at + 4, kept);
        to += kept;
        at += 4 + length;
      }
    }
    if (packed) {
      packed_.push_back(item);
      if (!shared_.empty()) shared_.emplace_back();
    } else
      loose_.emplace_back().Assign(item.Texts());
  }
  return true;
}

void LDAPItemList::Append(LDAPItemList&& other) {
  if (!loose_.empty() || !other.loose_.empty()) {
    std::vector<LDAPItem>& items = Loose();
    std::vector<LDAPItem>& more = other.Loose();
    items.insert(items.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  } else if (packed_.empty()) {
    *this = std::move(other);
    return;
  } else {
    Arena().Take(std::move(other.Arena()));
    if (!shared_.empty() || !other.shared_.empty()) {
      shared_.resize(packed_.size());
      other.shared_.resize(other.packed_.size());
      shared_.insert(shared_.end(), other.shared_.begin(), other.shared_.end());
    }
    packed_.insert(packed_.end(), other.packed_.begin(), other.packed_.end());
    sharedTexts_.insert(other.sharedTexts_.begin(), other.sharedTexts_.end());
  }
  other.clear();
}

void LDAPItemList::clear() {
  packed_ = {};
  shared_ = {};
  loose_ = {};
  sharedTexts_ = {};
  arena_.reset();
}

TextArena& LDAPItemList::Arena() {
  if (!arena_) arena_ = TextBlockRef::Make();
  return *arena_;
}

TextBlockRef LDAPItemList::SharedTexts() {
  // Items made by hand are laid down in the arena first, so that every view points into it.
  if (!loose_.empty()) {
    std::vector<LDAPItem> items = std::move(loose_);
    clear();
    packed_.reserve(items.size());
    std::string texts;
    for (const LDAPItem& item : items) {
      PackedItem packed;
      texts.clear();
      std::size_t n = 0;
      for (const std::string* field : item.Fields()) {
        if (field->size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("text too long");
        packed.lengths[n++] = static_cast<std::uint32_t>(field->size());
        texts += *field;
      }
      packed.texts = Arena().Add(texts).data();
      packed_.push_back(packed);
    }
  }
  Arena();
  return arena_;
}

std::vector<LDAPItem>& LDAPItemList::Loose() {
  if (!packed_.empty()) {
    std::vector<LDAPItem> items(packed_.size());
    for (std::size_t i = 0; i < packed_.size(); ++i) items[i].Assign(Texts(i));
    clear();
    loose_ = std::move(items);
  }
  return loose_;
}

LDAPItem& LDAPItemList::operator[](std::size_t index) { return Loose()[index]; }
std::vector<LDAPItem>::iterator LDAPItemList::begin() { return Loose().begin(); }
std::vector<LDAPItem>::iterator LDAPItemList::end() { return Loose().end(); }
void LDAPItemList::resize(std::size_t count) { Loose().resize(count); }
void LDAPItemList::assign(std::size_t count, const LDAPItem& item) {
  clear();
  loose_.assign(count, item);
}

bool operator==(const LDAPItemList& a, const LDAPItemList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a.Texts(i) != b.Texts(i)) return false;
  return true;
}

bool operator==(const LDAPItemList& a, const std::vector<LDAPItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a.Texts(i) != b[i].Texts()) return false;
  return true;
}
