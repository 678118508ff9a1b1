// One person of the directory: the DN and the ten mapped attribute values of one LDAP entry,
// as eight-bit texts. A plain value; the same eleven texts form one cache-file record.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "directory/ldapattriblist.h"
#include "windows.h"  // first: winldap.h relies on it on Windows
#include "winldap.h"

// Reads cache-file records from an open file. Buffered, it reads ahead in large blocks, so
// the file's own position runs ahead of what was taken; unbuffered, every read is a read of the
// file, which then stands right after what was taken.
class CacheReader {
 public:
  CacheReader(std::FILE* file, bool buffered);
  bool Read(char* into, std::size_t size);
  bool ReadWord(std::uint32_t& value);
  // Exactly `length` bytes into `text`; memory grows with the bytes actually there, so a
  // damaged length ends with the file instead of a huge allocation.
  bool ReadText(std::string& text, std::size_t length);

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The eleven texts of one item as views, in the field order of LDAPItem. What a snapshot
// hands out: the texts themselves stay where the snapshot keeps them.
struct LDAPItemTexts {
  std::string_view DN;
  std::string_view CommonName;
  std::string_view FirstName;
  std::string_view LastName;
  std::string_view EMailAddress;
  std::string_view Company;
  std::string_view Department;
  std::string_view Title;
  std::string_view TelephoneNumber;
  std::string_view FaxNumber;
  std::string_view Mobile;

  std::array<std::string_view*, 11> Fields();
  std::array<const std::string_view*, 11> Fields() const;
  // Appends one cache-file record at the file's position; false when a write fails.
  bool WriteToCache(std::FILE* file) const;
  // Appends the bytes of one cache-file record to `out`; false (and `out` unchanged) when a
  // text is too long for the record's length word.
  bool AppendRecord(std::string& out) const;

  friend bool operator==(const LDAPItemTexts&, const LDAPItemTexts&) = default;
};

class LDAPItem {
 public:
  // Field order, which is also the order of the texts in a cache-file record. An empty text
  // means the value is not known.
  std::string DN;
  std::string CommonName;
  std::string FirstName;
  std::string LastName;
  std::string EMailAddress;
  std::string Company;
  std::string Department;
  std::string Title;
  std::string TelephoneNumber;
  std::string FaxNumber;
  std::string Mobile;

  static constexpr std::size_t kFieldCount = 11;
  static constexpr std::array<const char*, kFieldCount> kFieldNames{
      "DN",         "CommonName", "FirstName",       "LastName",  "EMailAddress", "Company",
      "Department", "Title",      "TelephoneNumber", "FaxNumber", "Mobile"};
  // The eleven texts in field order.
  std::array<std::string*, kFieldCount> Fields();
  std::array<const std::string*, kFieldCount> Fields() const;

  void Clear();
  // Views of the eleven texts, valid while the item is neither changed nor gone.
  LDAPItemTexts Texts() const;
  // Copies of the eleven texts.
  void Assign(const LDAPItemTexts& texts);
  // Fills the item from one entry of a search result on `connection`: the DN and the first
  // value of every attribute that `attribList` names. Nothing of the previous content stays.
  // Always true.
  bool FillFromEntry(LDAP* connection, LDAPMessage* entry, const LDAPAttribList& attribList);

  // Appends one cache-file record at the file's position; false when a write fails.
  bool WriteToCache(std::FILE* file) const;
  // Reads one cache-file record from the file's position; false when the record is damaged
  // or cut short, and the item then holds what was read before and must be discarded.
  bool ReadFromCache(std::FILE* file);
  bool ReadFromCache(CacheReader& reader);

  friend bool operator==(const LDAPItem&, const LDAPItem&) = default;
};

// Keeps texts in a few large blocks that never move, so that a view of a text stays valid as
// long as the arena: one allocation per block instead of one per text.
class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&& other) noexcept
      : blocks_(std::move(other.blocks_)),
        free_(std::exchange(other.free_, nullptr)),
        room_(std::exchange(other.room_, 0)) {
    other.blocks_.clear();
  }
  TextArena& operator=(TextArena&& other) noexcept {
    if (this == &other) return *this;
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    free_ = std::exchange(other.free_, nullptr);
    room_ = std::exchange(other.room_, 0);
    return *this;
  }
  // A copy of `text` kept by the arena.
  std::string_view Add(std::string_view text);
  // Takes `block` over; views into it stay valid as long as the arena.
  void Adopt(std::unique_ptr<char[]> block);
  // Takes every block of `other` over, which is left empty; views into them stay valid.
  void Take(TextArena&& other);
  void Clear();

 private:
  friend class TextBlockRef;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t room_ = 0;
  // References held by TextBlockRef; a moved arena keeps its own.
  std::atomic<long> refs_{0};
};

// A counted reference on an arena made on the heap, which goes with the last reference: what
// a view into the arena's texts keeps alive. One pointer wide, so that the many records that
// hold one stay small.
class TextBlockRef {
 public:
  TextBlockRef() = default;
  static TextBlockRef Make() { return TextBlockRef(new TextArena()); }
  TextBlockRef(const TextBlockRef& other) noexcept : arena_(other.arena_) { Hold(); }
  TextBlockRef(TextBlockRef&& other) noexcept : arena_(std::exchange(other.arena_, nullptr)) {}
  TextBlockRef& operator=(TextBlockRef other) noexcept {
    std::swap(arena_, other.arena_);
    return *this;
  }
  ~TextBlockRef() {
    if (arena_ && arena_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete arena_;
  }
  TextArena* get() const { return arena_; }
  TextArena* operator->() const { return arena_; }
  TextArena& operator*() const { return *arena_; }
  explicit operator bool() const { return arena_ != nullptr; }
  void reset() { *this = TextBlockRef(); }
  friend bool operator==(const TextBlockRef& a, const TextBlockRef& b) { return a.arena_ == b.arena_; }

 private:
  explicit TextBlockRef(TextArena* arena) : arena_(arena) { Hold(); }
  void Hold() const {
    if (arena_) arena_->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  TextArena* arena_ = nullptr;
};

// A view of a text, like a std::string_view but with a 32-bit length and packed to 12 bytes
// where a pointer has 8 (a std::string_view takes 16): a record that keeps many of them stays
// small. Reads as a std::string_view.
#pragma pack(push, 4)
class TextView {
 public:
  constexpr TextView() = default;
  constexpr TextView(std::string_view text) : data_(text.data()), size_(static_cast<std::uint32_t>(text.size())) {
    if (text.size() > UINT32_MAX) throw std::length_error("text too long");
  }
  constexpr TextView(const char* text) : TextView(std::string_view(text)) {}
  constexpr operator std::string_view() const { return {data_, size_}; }
  constexpr const char* data() const { return data_; }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }

  friend bool operator==(TextView a, std::string_view b) { return std::string_view(a) == b; }
  friend std::ostream& operator<<(std::ostream& out, TextView text) { return out << std::string_view(text); }

 private:
  const char* data_ = nullptr;
  std::uint32_t size_ = 0;
};
#pragma pack(pop)

// The items of one snapshot. Filled by a fetch or the cache reader, the texts of all items sit
// in one arena and each item is where its texts begin, their eleven lengths and the room
// between them, read as views (Texts). Used like a std::vector of LDAPItem for making or
// changing a list by hand: any changing access (operator[], begin, end, resize, assign) first
// turns the list into separate LDAPItem values, which costs one string per text, so readers use
// size and Texts.
class LDAPItemList {
 public:
  LDAPItemList() = default;
  LDAPItemList(const LDAPItemList& other);
  LDAPItemList(LDAPItemList&&) noexcept = default;
  LDAPItemList& operator=(const LDAPItemList& other);
  LDAPItemList& operator=(LDAPItemList&&) noexcept = default;
  LDAPItemList& operator=(std::vector<LDAPItem> items);
  operator std::vector<LDAPItem>() const;

  std::size_t size() const { return packed_.size() + loose_.size(); }
  bool empty() const { return size() == 0; }
  // The texts of item `index` (below size()); valid until the list changes.
  LDAPItemTexts Texts(std::size_t index) const {
    if (!loose_.empty()) return loose_[index].Texts();
    return packed_[index].Texts(shared_.empty() ? nullptr : &shared_[index]);
  }

  // Adds one item from one entry of a search result on `connection`: the DN and the first
  // value of every attribute that `attribList` names, copied into the arena.
  void AddFromEntry(LDAP* connection, LDAPMessage* entry, const LDAPAttribList& attribList);
  // Adds the records of a cache file that `bytes` holds whole (`size` bytes), from `offset`
  // on, until `count` records are read; the bytes become the arena. False at the first
  // damaged or cut-short record, and the records before it stay.
  bool AddFromCache(std::unique_ptr<char[]> bytes, std::size_t size, std::size_t offset, std::uint32_t count);
  // Moves the items of `other` (whose texts nobody shares yet) to the end of this list.
  void Append(LDAPItemList&& other);
  // The arena that holds the texts of every item, for views that outlive the list: what Texts
  // gives stays valid as long as a reference on it is kept, whatever becomes of the list.
  // Texts added to it later never move those already there.
  TextBlockRef SharedTexts();
  void clear();

  // Reading item by item as LDAPItem values, each made afresh from its texts.
  class ItemCopies {
   public:
    ItemCopies(const LDAPItemList* list, std::size_t index) : list_(list), index_(index) {}
    LDAPItem operator*() const {
      LDAPItem item;
      item.Assign(list_->Texts(index_));
      return item;
    }
    ItemCopies& operator++() {
      ++index_;
      return *this;
    }
    friend bool operator==(const ItemCopies&, const ItemCopies&) = default;

   private:
    const LDAPItemList* list_;
    std::size_t index_;
  };
  ItemCopies begin() const { return {this, 0}; }
  ItemCopies end() const { return {this, size()}; }

  // Changing access, as on a std::vector.
  LDAPItem& operator[](std::size_t index);
  std::vector<LDAPItem>::iterator begin();
  std::vector<LDAPItem>::iterator end();
  void resize(std::size_t count);
  void assign(std::size_t count, const LDAPItem& item);

  friend bool operator==(const LDAPItemList& a, const LDAPItemList& b);
  friend bool operator==(const LDAPItemList& a, const std::vector<LDAPItem>& b);

 private:
  // One item in the arena: its eleven texts in field order from `texts`, each `gap` bytes after
  // the one before (0: one after the other; 4: still in the cache-file record, a length word
  // between them). A pointer and eleven lengths instead of eleven views: less than a third of
  // the memory. The texts that many people share (company, department, title) may lie
  // elsewhere in the arena, kept once for all (`shared`): they then take no room in the run.
  static constexpr std::size_t kFirstShared = 5, kSharedCount = 3;
  using SharedPlaces = std::array<const char*, kSharedCount>;
  struct PackedItem {
    const char* texts = nullptr;
    std::array<std::uint32_t, LDAPItem::kFieldCount> lengths{};
    std::uint32_t gap = 0;
    LDAPItemTexts Texts(const SharedPlaces* shared = nullptr) const {
      LDAPItemTexts views;
      const char* at = texts;
      std::size_t n = 0;
      for (std::string_view* field : views.Fields()) {
        const char* elsewhere = shared && n - kFirstShared < kSharedCount ? (*shared)[n - kFirstShared] : nullptr;
        if (elsewhere) {
          *field = {elsewhere, lengths[n++]};
          continue;
        }
        *field = {at, lengths[n]};
        at += lengths[n++] + gap;
      }
      return views;
    }
  };
  // Either packed_ (texts in arena_) or loose_ holds the items; the other is empty. The
  // arena is made on first use and may be shared (SharedTexts): clearing the list only lets go
  // of it.
  TextBlockRef arena_;
  TextArena& Arena();
  std::vector<PackedItem> packed_;
  // Where each item's shared texts lie (null: in its run), one per item of packed_; empty when
  // no item has any (a list read from a cache file), which keeps such a list small.
  std::vector<SharedPlaces> shared_;
  // Where AddFromEntry gathers one item's texts before they go to the arena together.
  std::string gathered_;
  // The shared texts kept so far, in the arena.
  std::unordered_set<std::string_view> sharedTexts_;
  std::vector<LDAPItem> loose_;
  // Turns packed items into separate values.
  std::vector<LDAPItem>& Loose();
};

// The magic numbers of the cache file: the file header, then one per record.
constexpr std::uint32_t kCacheFileMagic = 0xBABE0001;
constexpr std::uint32_t kCacheFileVersion = 1;
constexpr std::uint32_t kCacheItemMagic = 0xBABE0002;
