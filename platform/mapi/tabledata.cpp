// Table data (ITableData) and its views (IMAPITable).
//
// The table data keeps its rows in insertion order, each row an immutable deep copy (the rows
// of one HrModifyRows share one block of memory), with a hash index on the index column:
// HrModifyRow costs the same whatever the table holds. Views
// do not follow every change as it happens; each view rebuilds its restricted, sorted list
// of rows the next time it is used after the data changed (the data counts its changes). The
// cursor and the bookmarks remember the row they stand on (its insertion number and sort
// keys) and find it again after a rebuild, or the row that now follows its place when it was
// deleted. One lock per table data guards the data and all its views.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mapiguid.h"
#include "mapiptr.h"
#include "mapitable.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "propvalue.h"
#include "pxport.h"
#include "secondthread.h"

namespace pxmapi {
namespace {

constexpr ULONG Align8(ULONG n) { return (n + 7u) & ~7u; }

// From how many rows on a restriction is matched by two threads.
constexpr std::size_t kRowsMatchedBeside = 8192;

// A row the table holds, its values right after it. Rows that came in together live in one
// block, which counts the references to all its rows and goes when the last one goes: a row
// costs no allocation and no count of its own.
struct Row {
  ULONGLONG seq = 0;  // insertion number: the table's natural order, kept when the row is replaced
  ULONG count = 0;    // of values
  ULONG offset = 0;   // of the row in its block
  SPropValue* Props() const { return reinterpret_cast<SPropValue*>(const_cast<Row*>(this) + 1); }
};
static_assert(sizeof(Row) % alignof(SPropValue) == 0, "values follow their row");

// The start of a block of rows: the count of references to its rows.
using BlockRefs = std::atomic<std::size_t>;
constexpr std::size_t kBlockHead = (sizeof(BlockRefs) + 7u) & ~std::size_t{7};

void ReleaseBlock(std::byte* block) {
  if (reinterpret_cast<BlockRefs*>(block)->fetch_sub(1, std::memory_order_acq_rel) == 1) ::operator delete(block);
}

// A counted reference to a row (and so to its block), as small as a plain pointer.
class RowPtr {
 public:
  RowPtr() = default;
  RowPtr(std::nullptr_t) {}
  explicit RowPtr(const Row* row) : row_(row) { Acquire(); }
  RowPtr(const RowPtr& other) : row_(other.row_) { Acquire(); }
  RowPtr(RowPtr&& other) noexcept : row_(std::exchange(other.row_, nullptr)) {}
  RowPtr& operator=(RowPtr other) noexcept {
    std::swap(row_, other.row_);
    return *this;
  }
  ~RowPtr() {
    if (row_) ReleaseBlock(Block());
  }
  const Row* get() const { return row_; }
  const Row* operator->() const { return row_; }
  const Row& operator*() const { return *row_; }
  explicit operator bool() const { return row_ != nullptr; }
  friend bool operator==(const RowPtr& a, const RowPtr& b) { return a.row_ == b.row_; }

 private:
  std::byte* Block() const { return reinterpret_cast<std::byte*>(const_cast<Row*>(row_)) - row_->offset; }
  void Acquire() {
    if (row_) reinterpret_cast<BlockRefs*>(Block())->fetch_add(1, std::memory_order_relaxed);
  }
  const Row* row_ = nullptr;
};

// The key of an index-column value: its bytes where the value keeps them, for the types an
// index column can have. Valid as long as the value.
bool IndexKey(const SPropValue& value, std::string_view& key) {
  const PV& v = value.Value;
  auto raw = [&](const void* p, std::size_t n) {
    key = std::string_view(static_cast<const char*>(p), n);
    return true;
  };
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_BINARY: return v.bin.cb == 0 ? raw("", 0) : v.bin.lpb && raw(v.bin.lpb, v.bin.cb);
    case PT_STRING8: return v.lpszA && raw(v.lpszA, std::strlen(v.lpszA));
    case PT_UNICODE: {
      if (!v.lpszW) return false;
      std::size_t n = 0;
      while (v.lpszW[n]) ++n;
      return raw(v.lpszW, n * sizeof(WCHAR));
    }
    case PT_LONG: return raw(&v.l, sizeof v.l);
    case PT_I2: return raw(&v.i, sizeof v.i);
    case PT_BOOLEAN: return raw(&v.b, sizeof v.b);
    case PT_I8: return raw(&v.li, sizeof v.li);
    case PT_SYSTIME: return raw(&v.ft, sizeof v.ft);
    case PT_CLSID: return v.lpguid && raw(v.lpguid, sizeof(GUID));
    default: return false;
  }
}

// Whether two values of one type point at equal bytes, so that a copy of the second may use
// the bytes copied for the first. Only texts and binaries are worth it.
bool SameBytes(const SPropValue& a, const SPropValue& b) {
  if (PROP_TYPE(a.ulPropTag) != PROP_TYPE(b.ulPropTag)) return false;
  const PV &x = a.Value, &y = b.Value;
  switch (PROP_TYPE(a.ulPropTag)) {
    // The same bytes are often given twice (an instance key that is the entry identifier, an
    // address type that is one constant): then nothing needs comparing.
    case PT_BINARY:
      return x.bin.cb && x.bin.cb == y.bin.cb && x.bin.lpb && y.bin.lpb &&
             (x.bin.lpb == y.bin.lpb || std::memcmp(x.bin.lpb, y.bin.lpb, x.bin.cb) == 0);
    case PT_STRING8: return x.lpszA && y.lpszA && (x.lpszA == y.lpszA || std::strcmp(x.lpszA, y.lpszA) == 0);
    case PT_UNICODE: return x.lpszW && y.lpszW && UnicodeView(x.lpszW) == UnicodeView(y.lpszW);
    default: return false;
  }
}

// Copies of rows in one block: after the block's count, each row followed by its values and
// what they point to. A value equal to an earlier value of its row (an instance key that
// repeats the entry identifier) or to the same column of the previous row (an address type)
// takes no room of its own: its copy points at the bytes already copied. Values are never
// written after the copy, so nobody can tell.
class RowBlock {
 public:
  RowBlock() = default;
  RowBlock(const RowBlock&) = delete;
  RowBlock& operator=(const RowBlock&) = delete;
  ~RowBlock() {
    if (block_) ReleaseBlock(block_);
  }

  // Checks every row (values present, the index column usable) and copies them all, or
  // changes nothing and returns why not.
  SCODE Copy(const SRow* rows, ULONG count, ULONG indexTag) {
    std::vector<std::size_t> offsets(count);
    std::size_t values = 0;
    for (ULONG i = 0; i < count; ++i) values += rows[i].cValues;
    sources_.resize(values);
    values = 0;
    std::size_t total = kBlockHead;
    for (ULONG i = 0; i < count; ++i) {
      const SRow& row = rows[i];
      if (row.cValues && !row.lpProps) return MAPI_E_INVALID_PARAMETER;
      const SPropValue* index = PpropFindProp(row.lpProps, row.cValues, indexTag);
      std::string_view key;
      if (!index || !IndexKey(*index, key)) return MAPI_E_INVALID_PARAMETER;
      ULONG bytes = 0;
      if (const SCODE sc = Lay(row, i ? &rows[i - 1] : nullptr, nullptr, nullptr, values, bytes); FAILED(sc)) return sc;
      // A row finds the start of its block by an offset of 32 bits.
      const std::size_t room = Align8(sizeof(Row) + std::size_t{bytes});
      if (room > kMaxBlock - total) return MAPI_E_NOT_ENOUGH_MEMORY;
      offsets[i] = total;
      total += room;
    }
    block_ = static_cast<std::byte*>(::operator new(total));
    new (block_) BlockRefs(1);
    rows_.resize(count);
    values = 0;
    for (ULONG i = 0; i < count; ++i) {
      rows_[i] = new (block_ + offsets[i]) Row{0, rows[i].cValues, static_cast<ULONG>(offsets[i])};
      ULONG used = 0;
      const SPropValue* previous = i ? rows_[i - 1]->Props() : nullptr;
      if (const SCODE sc = Lay(rows[i], nullptr, rows_[i]->Props(), previous, values, used); FAILED(sc)) return sc;
    }
    return S_OK;
  }

  Row& operator[](ULONG i) { return *rows_[i]; }
  // A reference to row `i`, which keeps the whole block.
  RowPtr Hold(ULONG i) const { return RowPtr(rows_[i]); }

 private:
  static constexpr std::size_t Align8(std::size_t n) { return (n + 7u) & ~std::size_t{7}; }
  static constexpr std::size_t kMaxBlock = 0xFFFFFFF0u;

  // Where value `j` of `row` can take its bytes from: an earlier value of the row (its number),
  // the same column of the previous row (kPrevious), or nowhere (kOwn).
  static constexpr ULONG kOwn = ~ULONG{0}, kPrevious = kOwn - 1;
  static ULONG Source(const SRow& row, const SRow* previous, ULONG j) {
    const SPropValue& value = row.lpProps[j];
    const ULONG type = PROP_TYPE(value.ulPropTag);
    if (type != PT_BINARY && type != PT_STRING8 && type != PT_UNICODE) return kOwn;
    if (previous && j < previous->cValues && SameBytes(previous->lpProps[j], value)) return kPrevious;
    // Rows have few columns; past a few dozen the search is not worth its time.
    for (ULONG k = j > 32 ? j - 32 : 0; k < j; ++k)
      if (PROP_TYPE(row.lpProps[k].ulPropTag) == type && SameBytes(row.lpProps[k], value)) return k;
    return kOwn;
  }

  // Counts (`out` null) or copies the row's values to `out`; `bytes` is the room taken. A value
  // that shares is copied as a fixed-size value, and then given the shared bytes. The count
  // finds where each value takes its bytes from (the row's share of sources_, from `first`
  // on), the copy follows it; both move `first` past the row.
  SCODE Lay(const SRow& row, const SRow* previous, SPropValue* out, const SPropValue* previousOut, std::size_t& first,
            ULONG& bytes) {
    ULONG* source = sources_.data() + first;
    first += row.cValues;
    if (!out)
      for (ULONG j = 0; j < row.cValues; ++j) source[j] = Source(row, previous, j);
    scratch_.assign(row.lpProps, row.lpProps + row.cValues);
    bool shares = false;
    for (ULONG j = 0; j < row.cValues; ++j)
      if (source[j] != kOwn) {
        scratch_[j].ulPropTag = PROP_TAG(PT_LONG, PROP_ID(scratch_[j].ulPropTag));
        shares = true;
      }
    if (!out) return CountValues(row.cValues, scratch_.data(), bytes);
    if (const SCODE sc = CopyValues(row.cValues, scratch_.data(), out, &bytes); FAILED(sc)) return sc;
    for (ULONG j = 0; shares && j < row.cValues; ++j) {
      if (source[j] == kOwn) continue;
      out[j].ulPropTag = row.lpProps[j].ulPropTag;
      out[j].Value = source[j] == kPrevious ? previousOut[j].Value : out[source[j]].Value;
    }
    return S_OK;
  }

  std::byte* block_ = nullptr;
  std::vector<Row*> rows_;
  std::vector<ULONG> sources_;
  std::vector<SPropValue> scratch_;
};

// The index of a table: the place in the table of the row with each index value, by open
// addressing over eight-byte slots (a fragment of the key's hash and the place). The keys
// stay in the rows: `keyAt(place)` gives the key of the row at a place.
class RowIndex {
 public:
  static constexpr std::size_t npos = ~std::size_t{0};

  template <class KeyAt>
  std::size_t Find(std::string_view key, const KeyAt& keyAt) const {
    if (slots_.empty()) return npos;
    const std::uint32_t hash = Hash(key);
    for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      const Slot& slot = slots_[i];
      if (slot.place == kEmpty) return npos;
      if (slot.hash == hash && keyAt(slot.place) == key) return slot.place;
    }
  }

  // The place of the row with `key`, or (a new entry) `place` for it; `added` tells which.
  template <class KeyAt>
  std::size_t Insert(std::string_view key, std::size_t place, const KeyAt& keyAt, bool& added) {
    if ((size_ + 1) * 5 > slots_.size() * 4) Grow();
    const std::uint32_t hash = Hash(key);
    std::size_t i = hash & Mask();
    for (; slots_[i].place != kEmpty; i = (i + 1) & Mask())
      if (slots_[i].hash == hash && keyAt(slots_[i].place) == key) {
        added = false;
        return slots_[i].place;
      }
    slots_[i] = Slot{hash, static_cast<std::uint32_t>(place)};
    ++size_;
    added = true;
    return place;
  }

  // Removes the entry of `key`; its place, or npos when there was none.
  template <class KeyAt>
  std::size_t Erase(std::string_view key, const KeyAt& keyAt) {
    if (slots_.empty()) return npos;
    const std::uint32_t hash = Hash(key);
    std::size_t i = hash & Mask();
    for (;; i = (i + 1) & Mask()) {
      if (slots_[i].place == kEmpty) return npos;
      if (slots_[i].hash == hash && keyAt(slots_[i].place) == key) break;
    }
    const std::size_t place = slots_[i].place;
    // Moves back the entries after the hole that their probe would no longer reach, so that
    // no marks of removed entries are needed.
    for (std::size_t j = (i + 1) & Mask(); slots_[j].place != kEmpty; j = (j + 1) & Mask()) {
      const std::size_t home = slots_[j].hash & Mask();
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    --size_;
    return place;
  }

  // Changes every place: `change(place)` gives the new one.
  template <class Change>
  void Renumber(const Change& change) {
    for (Slot& slot : slots_)
      if (slot.place != kEmpty) slot.place = static_cast<std::uint32_t>(change(slot.place));
  }

  // Makes room for `count` entries, so that inserting up to that many allocates nothing.
  void Reserve(std::size_t count) {
    while (count * 5 > slots_.size() * 4) Grow();
  }

  std::size_t Size() const { return size_; }
  void Clear() {
    slots_ = {};
    size_ = 0;
  }

 private:
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t place = kEmpty;
  };
  static std::uint32_t Hash(std::string_view key) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>()(key));
  }
  std::size_t Mask() const { return slots_.size() - 1; }
  void Grow() {
    std::vector<Slot> old(std::max<std::size_t>(slots_.size() * 2, 16));
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.place == kEmpty) continue;
      std::size_t i = slot.hash & Mask();
      while (slots_[i].place != kEmpty) i = (i + 1) & Mask();
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;  // a power of two of them, at most four fifths in use
  std::size_t size_ = 0;
};

bool IndexableType(ULONG type) {
  switch (type) {
    case PT_BINARY:
    case PT_STRING8:
    case PT_UNICODE:
    case PT_LONG:
    case PT_I2:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_SYSTIME:
    case PT_CLSID: return true;
    default: return false;
  }
}

HRESULT CheckSortOrder(const SSortOrderSet* sort, std::vector<SSortOrder>& out) {
  if (!sort) return MAPI_E_INVALID_PARAMETER;
  if (sort->cCategories != 0) return MAPI_E_TOO_COMPLEX;  // no categorized views
  std::vector<SSortOrder> keys(sort->aSort, sort->aSort + sort->cSorts);
  for (const auto& key : keys) {
    if (key.ulOrder == TABLE_SORT_COMBINE) return MAPI_E_TOO_COMPLEX;
    if (key.ulOrder != TABLE_SORT_ASCEND && key.ulOrder != TABLE_SORT_DESCEND) return MAPI_E_INVALID_PARAMETER;
    if (PROP_TYPE(key.ulPropTag) & MV_FLAG) return MAPI_E_TOO_COMPLEX;
  }
  out = std::move(keys);
  return S_OK;
}

class TableData;

// One notification to send to one advise sink once the table's lock is released. It owns what
// its values point to: the rows of the index values and the row copied for the view.
struct Pending {
  ComPtr<IMAPIAdviseSink> sink;
  ULONG event = TABLE_CHANGED;
  SPropValue index{};
  SPropValue prior{};
  RowPtr indexRow, priorRow;
  std::shared_ptr<SRow> row;
};

// A place in a view: the row it stands on, or the beginning or the end of the view (which stay
// the beginning and the end whatever rows come and go), as it was when last seen.
struct Mark {
  bool begin = false;
  bool end = true;
  ULONGLONG seq = 0;
  std::vector<SortKey> keys;
  std::size_t position = 0;
  ULONGLONG listVersion = 0;
};

class View final : public IMAPITable {
 public:
  View(TableData* data, CALLERRELEASE* release, ULONG_PTR callerData);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, LPVOID* ppvObj) override {
    if (!ppvObj) return MAPI_E_INVALID_PARAMETER;
    *ppvObj = nullptr;
    if (riid != IID_IUnknown && riid != IID_IMAPITable) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    AddRef();
    *ppvObj = static_cast<IMAPITable*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* lppMAPIError) override {
    if (!lppMAPIError) return MAPI_E_INVALID_PARAMETER;
    *lppMAPIError = nullptr;  // nothing more to say than the result code
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                                   ULONG_PTR* lpulConnection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG_PTR ulConnection) override;
  HRESULT STDMETHODCALLTYPE GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) override;
  HRESULT STDMETHODCALLTYPE SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) override;
  HRESULT STDMETHODCALLTYPE GetRowCount(ULONG ulFlags, ULONG* lpulCount) override;
  HRESULT STDMETHODCALLTYPE SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) override;
  HRESULT STDMETHODCALLTYPE SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) override;
  HRESULT STDMETHODCALLTYPE QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) override;
  HRESULT STDMETHODCALLTYPE FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE Restrict(LPSRestriction lpRestriction, ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE CreateBookmark(BOOKMARK* lpbkPosition) override;
  HRESULT STDMETHODCALLTYPE FreeBookmark(BOOKMARK bkPosition) override;
  HRESULT STDMETHODCALLTYPE SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override;
  HRESULT STDMETHODCALLTYPE QuerySortOrder(LPSSortOrderSet* lppSortCriteria) override;
  HRESULT STDMETHODCALLTYPE QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) override;
  HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }  // nothing runs in the background
  HRESULT STDMETHODCALLTYPE ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CollapseRow(ULONG, LPBYTE, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE WaitForCompletion(ULONG, ULONG, ULONG* lpulTableStatus) override {
    if (lpulTableStatus) *lpulTableStatus = TBLSTAT_COMPLETE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }

  virtual ~View();

  // For HrGetView, before the view is handed out.
  HRESULT InitialSort(const SSortOrderSet* sort);

  // Under the table's lock, after a change of the rows: what this view's sinks are to be told
  // of a row that was `before` and is now `after` (either may be null), or of a reload.
  void CollectNotifications(ULONG event, const RowPtr& before, const RowPtr& after, std::vector<Pending>& out);

 private:
  void Refresh();
  void Rebuild();
  // After a new restriction or sort order: rebuilds the list, puts the cursor at the start
  // and forgets the bookmarks, whose rows may be gone.
  HRESULT Reorder();
  int CompareTo(std::size_t index, const std::vector<SortKey>& keys, ULONGLONG seq) const;
  Mark MarkAt(std::size_t position) const;
  std::size_t Resolve(Mark& mark, bool* moved);
  HRESULT Origin(BOOKMARK bookmark, std::size_t& origin, HRESULT& warning);
  HRESULT MakeRow(const Row& row, SRow& out) const;

  std::atomic<ULONG> refs_{1};
  ComPtr<TableData> data_;
  CALLERRELEASE* release_;
  ULONG_PTR callerData_;

  // Everything below is guarded by the table data's lock.
  std::vector<ULONG> columns_;
  std::unique_ptr<Restriction> restriction_;
  std::vector<SSortOrder> sort_;
  bool collate_ = false;
  bool stale_ = true;
  ULONGLONG builtVersion_ = 0;
  ULONGLONG listVersion_ = 0;
  std::vector<RowPtr> list_;
  std::vector<SortKey> keys_;  // sort_.size() keys per row of list_
  std::size_t cursor_ = 0;
  std::map<BOOKMARK, Mark> bookmarks_;
  BOOKMARK nextBookmark_ = BOOKMARK_END + 1;
  std::map<ULONG_PTR, ComPtr<IMAPIAdviseSink>> sinks_;
  ULONG_PTR nextConnection_ = 1;
};

class TableData final : public ITableData {
 public:
  TableData(LPALLOCATEBUFFER allocateBuffer, LPALLOCATEMORE allocateMore, LPFREEBUFFER freeBuffer, ULONG tableType,
            ULONG indexTag, std::vector<ULONG> columns)
      : allocateBuffer(allocateBuffer),
        allocateMore(allocateMore),
        freeBuffer(freeBuffer),
        tableType(tableType),
        columns(std::move(columns)),
        indexTag_(indexTag) {
    for (ULONG tag : this->columns) NoteTag(tag);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, LPVOID* ppvObj) override {
    if (!ppvObj) return MAPI_E_INVALID_PARAMETER;
    *ppvObj = nullptr;
    if (riid != IID_IUnknown && riid != IID_IMAPITableData) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    AddRef();
    *ppvObj = static_cast<ITableData*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE HrGetView(LPSSortOrderSet lpSSortOrderSet, CALLERRELEASE* lpfCallerRelease,
                                      ULONG_PTR ulCallerData, LPMAPITABLE* lppMAPITable) override {
    if (!lppMAPITable) return MAPI_E_INVALID_PARAMETER;
    *lppMAPITable = nullptr;
    try {
      auto* view = new View(this, lpfCallerRelease, ulCallerData);
      if (lpSSortOrderSet) {
        if (const HRESULT hr = view->InitialSort(lpSSortOrderSet); FAILED(hr)) {
          view->Release();
          return hr;
        }
      }
      *lppMAPITable = view;
      return S_OK;
    } catch (const std::bad_alloc&) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
  }

  HRESULT STDMETHODCALLTYPE HrModifyRow(LPSRow lpSRow) override {
    if (!lpSRow) return MAPI_E_INVALID_PARAMETER;
    return Modify(lpSRow, 1);
  }

  HRESULT STDMETHODCALLTYPE HrDeleteRow(LPSPropValue lpSPropValue) override {
    std::string_view key;
    if (!lpSPropValue || lpSPropValue->ulPropTag != indexTag_ || !IndexKey(*lpSPropValue, key))
      return MAPI_E_INVALID_PARAMETER;
    std::vector<Pending> pending;
    try {
      std::lock_guard guard(mutex);
      RowPtr gone;
      if (!DeleteKey(key, &gone)) return MAPI_E_NOT_FOUND;
      Collect(TABLE_ROW_DELETED, gone, nullptr, pending);
    } catch (const std::bad_alloc&) {
      // The row is gone; only the news of it could not be made.
    }
    Deliver(pending);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE HrQueryRow(LPSPropValue lpsPropValue, LPSRow* lppSRow, ULONG* lpuliRow) override {
    std::string_view key;
    if (!lppSRow) return MAPI_E_INVALID_PARAMETER;
    *lppSRow = nullptr;
    if (!lpsPropValue || lpsPropValue->ulPropTag != indexTag_ || !IndexKey(*lpsPropValue, key))
      return MAPI_E_INVALID_PARAMETER;
    std::lock_guard guard(mutex);
    Compact();
    const std::size_t position = index_.Find(key, keyAt_);
    if (position == RowIndex::npos) return MAPI_E_NOT_FOUND;
    if (lpuliRow) *lpuliRow = static_cast<ULONG>(position);
    return CopyRow(*rows[position], lppSRow);
  }

  HRESULT STDMETHODCALLTYPE HrEnumRow(ULONG ulRowNumber, LPSRow* lppSRow) override {
    if (!lppSRow) return MAPI_E_INVALID_PARAMETER;
    *lppSRow = nullptr;
    std::lock_guard guard(mutex);
    Compact();
    if (ulRowNumber >= rows.size()) return S_OK;  // past the end: no row
    return CopyRow(*rows[ulRowNumber], lppSRow);
  }

  // Tells the views' sinks that the row whose index column is among the values changed.
  HRESULT STDMETHODCALLTYPE HrNotify(ULONG ulFlags, ULONG cValues, LPSPropValue lpSPropValue) override {
    if (ulFlags) return MAPI_E_UNKNOWN_FLAGS;
    if (!lpSPropValue || !cValues) return MAPI_E_INVALID_PARAMETER;
    const SPropValue* index = PpropFindProp(lpSPropValue, cValues, indexTag_);
    std::string_view key;
    if (!index || !IndexKey(*index, key)) return MAPI_E_INVALID_PARAMETER;
    std::vector<Pending> pending;
    try {
      std::lock_guard guard(mutex);
      const std::size_t place = index_.Find(key, keyAt_);
      if (place == RowIndex::npos) return MAPI_E_NOT_FOUND;
      const RowPtr row = rows[place];
      Collect(TABLE_ROW_MODIFIED, row, row, pending);
    } catch (const std::bad_alloc&) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    Deliver(pending);
    return S_OK;
  }

  // Adds a row at place `uliRow` of the table's own order (0: first; the row count or more:
  // last). A row with the same index value already there is MAPI_E_INVALID_PARAMETER.
  HRESULT STDMETHODCALLTYPE HrInsertRow(ULONG uliRow, LPSRow lpSRow) override {
    if (!lpSRow) return MAPI_E_INVALID_PARAMETER;
    try {
      RowBlock block;
      if (const SCODE sc = block.Copy(lpSRow, 1, indexTag_); FAILED(sc)) return sc;
      Row& writable = block[0];
      const RowPtr row = block.Hold(0);
      std::vector<Pending> pending;
      {
        std::lock_guard guard(mutex);
        const std::string_view key = KeyOf(*row);
        if (index_.Find(key, keyAt_) != RowIndex::npos) return MAPI_E_INVALID_PARAMETER;
        index_.Reserve(index_.Size() + 1);
        for (ULONG i = 0; i < lpSRow->cValues; ++i) NoteTag(lpSRow->lpProps[i].ulPropTag);
        Compact();
        const std::size_t place = std::min<std::size_t>(uliRow, rows.size());
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(place), row);
        // Insertion numbers give the table's order: renumber, keeping the marks of the rows.
        try {
          Renumber(place, writable);
        } catch (const std::bad_alloc&) {
          rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(place));
          throw;
        }
        index_.Renumber([place](std::size_t at) { return at >= place ? at + 1 : at; });
        bool added = false;
        index_.Insert(key, place, keyAt_, added);
        ++version;
        try {
          Collect(TABLE_ROW_ADDED, nullptr, row, pending);
        } catch (const std::bad_alloc&) {
          // The row is in; only the news of it could not be made.
        }
      }
      Deliver(pending);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
  }

  // The whole set is checked and copied into one block before the table changes; then each
  // row goes in as HrModifyRow would put it, under one lock, and the views' sinks hear of
  // each row in turn.
  HRESULT STDMETHODCALLTYPE HrModifyRows(ULONG ulFlags, LPSRowSet lpSRowSet) override {
    if (ulFlags) return MAPI_E_UNKNOWN_FLAGS;
    if (!lpSRowSet) return MAPI_E_INVALID_PARAMETER;
    if (lpSRowSet->cRows == 0) return S_OK;
    return Modify(lpSRowSet->aRow, lpSRowSet->cRows);
  }

  HRESULT STDMETHODCALLTYPE HrDeleteRows(ULONG ulFlags, LPSRowSet lprowsetToDelete, ULONG* cRowsDeleted) override {
    ULONG deleted = 0;
    std::vector<Pending> pending;
    if (ulFlags & TAD_ALL_ROWS) {
      std::lock_guard guard(mutex);
      deleted = static_cast<ULONG>(index_.Size());
      rows.clear();
      index_.Clear();
      tombstones_ = 0;
      ++version;
      try {
        Collect(TABLE_RELOAD, nullptr, nullptr, pending);
      } catch (const std::bad_alloc&) {
      }
    } else {
      if (!lprowsetToDelete) return MAPI_E_INVALID_PARAMETER;
      std::lock_guard guard(mutex);
      for (ULONG i = 0; i < lprowsetToDelete->cRows; ++i) {
        const SRow& row = lprowsetToDelete->aRow[i];
        const SPropValue* index = PpropFindProp(row.lpProps, row.cValues, indexTag_);
        std::string_view key;
        RowPtr gone;
        if (!index || !IndexKey(*index, key) || !DeleteKey(key, &gone)) continue;
        ++deleted;
        try {
          Collect(TABLE_ROW_DELETED, gone, nullptr, pending);
        } catch (const std::bad_alloc&) {
        }
      }
    }
    Deliver(pending);
    if (cRowsDeleted) *cRowsDeleted = deleted;
    return S_OK;
  }

  virtual ~TableData() = default;

  // What views share; guarded by `mutex` unless constant.
  std::mutex mutex;
  const LPALLOCATEBUFFER allocateBuffer;
  const LPALLOCATEMORE allocateMore;
  const LPFREEBUFFER freeBuffer;
  const ULONG tableType;
  const std::vector<ULONG> columns;
  std::vector<RowPtr> rows;  // insertion order; null where a row was deleted
  ULONGLONG version = 0;     // counts the changes of the rows
  std::vector<ULONG> allTags;
  std::vector<View*> views;  // every open view, for its advise sinks

  // The index column of a row held by the table.
  const SPropValue* IndexOf(const Row& row) const { return PpropFindProp(row.Props(), row.count, indexTag_); }

 private:
  // Insertion numbers leave room between rows, so that a row inserted between two others
  // mostly finds a number of its own.
  static constexpr ULONGLONG kSeqStep = 1u << 16;
  ULONGLONG NextSeq() {
    const ULONGLONG seq = nextSeq_;
    nextSeq_ += kSeqStep;
    return seq;
  }
  // Gives the row just inserted at `place` a number between its neighbours', numbering the
  // whole table afresh in the rare case that there is no room (marks on rows then find their
  // rows by their sort keys alone).
  void Renumber(std::size_t place, Row& row) {
    if (place + 1 == rows.size()) {
      row.seq = NextSeq();
      return;
    }
    const ULONGLONG high = rows[place + 1]->seq;
    const ULONGLONG low = place > 0 ? rows[place - 1]->seq + 1 : 0;  // the lowest number free
    if (low < high) {
      row.seq = low + (high - low) / 2;
      return;
    }
    // Every other row is replaced by a copy with its new number, all in one block (views may
    // still hold the old rows and their marks). All copies are made before anything changes,
    // so that a failure leaves the table as it was.
    std::vector<SRow> values;
    values.reserve(rows.size() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (i != place) values.push_back(SRow{0, rows[i]->count, rows[i]->Props()});
    RowBlock copies;
    if (FAILED(copies.Copy(values.data(), static_cast<ULONG>(values.size()), indexTag_))) throw std::bad_alloc();
    std::vector<RowPtr> renumbered;
    renumbered.reserve(rows.size());
    ULONG next = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i == place) {
        renumbered.push_back(rows[i]);
        continue;
      }
      copies[next].seq = kSeqStep * (i + 1);
      renumbered.push_back(copies.Hold(next++));
    }
    row.seq = kSeqStep * (place + 1);
    nextSeq_ = kSeqStep * (rows.size() + 1);
    rows.swap(renumbered);
  }

  // Puts the rows of the block in the table as HrModifyRow puts one: in the place of the row
  // with the same index value (keeping its place in the table's order), or at the end.
  HRESULT Modify(const SRow* source, ULONG count) {
    try {
      RowBlock block;
      if (const SCODE sc = block.Copy(source, count, indexTag_); FAILED(sc)) return sc;
      std::vector<Pending> pending;
      {
        std::lock_guard guard(mutex);
        // Everything the rows need is taken first: once the first row is in, the others follow.
        if (rows.capacity() - rows.size() < count)
          rows.reserve(std::max<std::size_t>(rows.size() + count, rows.capacity() * 2));
        index_.Reserve(index_.Size() + count);
        for (ULONG i = 0; i < count; ++i)
          if (i == 0 || !SameTags(source[i], source[i - 1]))  // rows of a set mostly have the same columns
            for (ULONG j = 0; j < source[i].cValues; ++j) NoteTag(source[i].lpProps[j].ulPropTag);
        for (ULONG i = 0; i < count; ++i) {
          RowPtr row = block.Hold(i);
          bool added = false;
          const std::size_t place = index_.Insert(KeyOf(*row), rows.size(), keyAt_, added);
          RowPtr before;
          if (added) {
            block[i].seq = NextSeq();
            rows.push_back(row);
          } else {
            before = std::move(rows[place]);
            block[i].seq = before->seq;
            rows[place] = row;
          }
          ++version;
          try {
            Collect(added ? TABLE_ROW_ADDED : TABLE_ROW_MODIFIED, before, row, pending);
          } catch (const std::bad_alloc&) {
            // The row is in; only the news of it could not be made.
          }
        }
      }
      Deliver(pending);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
  }

  // The notifications of a change for the advise sinks of every view, made under the lock.
  void Collect(ULONG event, const RowPtr& before, const RowPtr& after, std::vector<Pending>& out) {
    for (View* view : views) view->CollectNotifications(event, before, after, out);
  }
  // Sends them; called without the lock, so that a sink may call the table again.
  static void Deliver(std::vector<Pending>& pending) {
    for (Pending& p : pending) {
      NOTIFICATION notification{};
      notification.ulEventType = fnevTableModified;
      TABLE_NOTIFICATION& table = notification.info.tab;
      table.ulTableEvent = p.event;
      table.hResult = S_OK;
      table.propIndex = p.index;
      table.propPrior = p.prior;
      if (p.row) table.row = *p.row;
      p.sink->OnNotify(1, &notification);
    }
    pending.clear();
  }

  static bool SameTags(const SRow& a, const SRow& b) {
    if (a.cValues != b.cValues) return false;
    for (ULONG j = 0; j < a.cValues; ++j)
      if (a.lpProps[j].ulPropTag != b.lpProps[j].ulPropTag) return false;
    return true;
  }

  void NoteTag(ULONG tag) {
    if (PROP_TYPE(tag) == PT_ERROR) return;
    // Tables have few distinct columns: a scan beats hashing until they are many.
    if (allTags.size() <= 32 && std::find(allTags.begin(), allTags.end(), tag) != allTags.end()) return;
    if (seenTags_.insert(tag).second) allTags.push_back(tag);
  }

  bool DeleteKey(std::string_view key, RowPtr* gone) {
    const std::size_t place = index_.Erase(key, keyAt_);
    if (place == RowIndex::npos) return false;
    *gone = std::move(rows[place]);
    rows[place] = nullptr;
    ++tombstones_;
    ++version;
    if (tombstones_ > 64 && tombstones_ > rows.size() / 2) Compact();
    return true;
  }

  // Drops the places of deleted rows, so that positions count live rows.
  void Compact() {
    if (tombstones_ == 0) return;
    std::vector<std::size_t> moved(rows.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      moved[i] = next;
      if (rows[i]) rows[next++] = std::move(rows[i]);
    }
    rows.resize(next);
    index_.Renumber([&moved](std::size_t place) { return moved[place]; });
    tombstones_ = 0;
  }

  // One buffer with the SRow and all its values, as HrQueryRow and HrEnumRow hand out.
  HRESULT CopyRow(const Row& row, LPSRow* out) const {
    ULONG bytes = 0;
    if (const SCODE sc = CountValues(row.count, row.Props(), bytes); FAILED(sc)) return sc;
    const ULONG head = Align8(sizeof(SRow));
    LPVOID buffer = nullptr;
    if (const SCODE sc = allocateBuffer(head + bytes, &buffer); FAILED(sc)) return sc;
    if (!buffer) return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* srow = static_cast<LPSRow>(buffer);
    srow->ulAdrEntryPad = 0;
    srow->cValues = row.count;
    srow->lpProps = reinterpret_cast<LPSPropValue>(static_cast<std::byte*>(buffer) + head);
    CopyValues(row.count, row.Props(), srow->lpProps, nullptr);
    *out = srow;
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  const ULONG indexTag_;
  // The key of a row the table holds (whose index column was checked when it came in).
  std::string_view KeyOf(const Row& row) const {
    std::string_view key;
    IndexKey(*IndexOf(row), key);
    return key;
  }
  struct KeyAt {
    const TableData* table;
    std::string_view operator()(std::size_t place) const { return table->KeyOf(*table->rows[place]); }
  };
  const KeyAt keyAt_{this};
  RowIndex index_;  // index-column key -> place in `rows`
  std::size_t tombstones_ = 0;
  ULONGLONG nextSeq_ = kSeqStep;
  std::unordered_set<ULONG> seenTags_;
};

View::View(TableData* data, CALLERRELEASE* release, ULONG_PTR callerData)
    : data_(ComPtr<TableData>::AddRefed(data)), release_(release), callerData_(callerData) {
  // The table's columns as they stand: those it was made with and those its rows brought.
  std::lock_guard guard(data->mutex);
  columns_ = data->allTags;
  data->views.push_back(this);
}

View::~View() {
  std::lock_guard guard(data_->mutex);
  data_->views.erase(std::find(data_->views.begin(), data_->views.end(), this));
}

HRESULT View::Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG_PTR* lpulConnection) {
  if (!lpAdviseSink || !lpulConnection) return MAPI_E_INVALID_PARAMETER;
  // A table tells of its changes only; it has no other events to register for.
  if (!(ulEventMask & fnevTableModified) || (ulEventMask & ~fnevTableModified)) return MAPI_E_INVALID_PARAMETER;
  try {
    std::lock_guard guard(data_->mutex);
    const ULONG_PTR connection = nextConnection_++;
    sinks_.emplace(connection, ComPtr<IMAPIAdviseSink>::AddRefed(lpAdviseSink));
    *lpulConnection = connection;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
}

HRESULT View::Unadvise(ULONG_PTR ulConnection) {
  ComPtr<IMAPIAdviseSink> sink;  // released after the lock
  std::lock_guard guard(data_->mutex);
  const auto found = sinks_.find(ulConnection);
  if (found == sinks_.end()) return MAPI_E_NOT_FOUND;
  sink = std::move(found->second);
  sinks_.erase(found);
  return S_OK;
}

void View::CollectNotifications(ULONG event, const RowPtr& before, const RowPtr& after, std::vector<Pending>& out) {
  if (sinks_.empty()) return;
  auto shows = [&](const RowPtr& row) {
    return row && (!restriction_ || restriction_->Matches(row->Props(), row->count));
  };
  Pending note;
  note.event = event;
  note.prior.ulPropTag = PR_NULL;
  if (event != TABLE_RELOAD) {
    const bool was = shows(before), is = shows(after);
    if (!was && !is) return;  // a row this view does not show
    const RowPtr& row = is ? after : before;
    note.indexRow = row;
    note.index = *data_->IndexOf(*row);
    if (!is) {
      note.event = TABLE_ROW_DELETED;
    } else {
      note.event = was ? TABLE_ROW_MODIFIED : TABLE_ROW_ADDED;
      Refresh();
      const auto at = std::find(list_.begin(), list_.end(), after);
      if (at != list_.begin() && at != list_.end()) {
        note.priorRow = *(at - 1);
        note.prior = *data_->IndexOf(*note.priorRow);
      }
      LPFREEBUFFER free = data_->freeBuffer;
      note.row = std::shared_ptr<SRow>(new SRow{}, [free](SRow* r) {
        if (r->lpProps) free(r->lpProps);
        delete r;
      });
      if (FAILED(MakeRow(*after, *note.row))) throw std::bad_alloc();
    }
  }
  for (const auto& entry : sinks_) {
    out.push_back(note);
    out.back().sink = entry.second;
  }
}

ULONG View::Release() {
  const ULONG left = --refs_;
  if (left == 0) {
    if (release_) release_(callerData_, data_.get(), this);
    delete this;
  }
  return left;
}

HRESULT View::InitialSort(const SSortOrderSet* sort) {
  std::vector<SSortOrder> keys;
  if (const HRESULT hr = CheckSortOrder(sort, keys); FAILED(hr)) return hr;
  std::lock_guard guard(data_->mutex);
  sort_ = std::move(keys);
  stale_ = true;
  return S_OK;
}

int View::CompareTo(std::size_t index, const std::vector<SortKey>& keys, ULONGLONG seq) const {
  const std::size_t k = sort_.size();
  for (std::size_t j = 0; j < k; ++j) {
    int c = CompareSortKeys(keys_[index * k + j], keys[j]);
    if (sort_[j].ulOrder == TABLE_SORT_DESCEND) c = -c;
    if (c) return c;
  }
  const ULONGLONG own = list_[index]->seq;
  return own < seq ? -1 : (own > seq ? 1 : 0);
}

void View::Rebuild() {
  const std::vector<RowPtr>& all = data_->rows;
  // Which rows the restriction lets through; a large table is matched by two threads, a half
  // each. A restricted view keeps room for what it shows only.
  std::vector<char> shown(all.size());
  const auto match = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      shown[i] = all[i] && (!restriction_ || restriction_->Matches(all[i]->Props(), all[i]->count));
  };
  // Without a restriction there is nothing worth sharing.
  px::port::InTwoHalves(all.size(), restriction_ ? kRowsMatchedBeside : std::numeric_limits<std::size_t>::max(), match);
  std::vector<RowPtr> rows;
  rows.reserve(static_cast<std::size_t>(std::count(shown.begin(), shown.end(), 1)));
  for (std::size_t i = 0; i < all.size(); ++i)
    if (shown[i]) rows.push_back(all[i]);
  const std::size_t k = sort_.size();
  std::vector<SortKey> keys;
  if (k) {
    collate_ = px::port::LocaleCollates();
    keys.resize(rows.size() * k);
    std::string scratch;
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (std::size_t j = 0; j < k; ++j)
        MakeSortKey(PpropFindProp(rows[i]->Props(), rows[i]->count, sort_[j].ulPropTag), collate_, scratch,
                    keys[i * k + j]);
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      for (std::size_t j = 0; j < k; ++j) {
        int c = CompareSortKeys(keys[a * k + j], keys[b * k + j]);
        if (sort_[j].ulOrder == TABLE_SORT_DESCEND) c = -c;
        if (c) return c < 0;
      }
      return rows[a]->seq < rows[b]->seq;
    });
    std::vector<RowPtr> sorted(rows.size());
    std::vector<SortKey> sortedKeys(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      sorted[i] = std::move(rows[order[i]]);
      for (std::size_t j = 0; j < k; ++j) sortedKeys[i * k + j] = std::move(keys[order[i] * k + j]);
    }
    rows = std::move(sorted);
    keys = std::move(sortedKeys);
  }
  list_ = std::move(rows);
  keys_ = std::move(keys);
  builtVersion_ = data_->version;
  stale_ = false;
  ++listVersion_;
}

Mark View::MarkAt(std::size_t position) const {
  Mark mark;
  mark.listVersion = listVersion_;
  mark.position = std::min(position, list_.size());
  // The first row is a row like any other: a mark on it follows it when rows come before it.
  // Only in an empty view is the place the beginning, where the first row to come will be.
  mark.begin = list_.empty();
  if (position >= list_.size()) return mark;
  mark.end = false;
  mark.seq = list_[position]->seq;
  const std::size_t k = sort_.size();
  mark.keys.assign(keys_.begin() + static_cast<std::ptrdiff_t>(position * k),
                   keys_.begin() + static_cast<std::ptrdiff_t>((position + 1) * k));
  return mark;
}

std::size_t View::Resolve(Mark& mark, bool* moved) {
  if (moved) *moved = false;
  if (mark.listVersion == listVersion_) return mark.position;
  if (mark.begin) return 0;
  if (mark.end) return list_.size();
  // Where the row stood in sort order; a replaced row may have moved, so look for it by its
  // insertion number too before taking its old place.
  std::size_t low = 0, high = list_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (CompareTo(mid, mark.keys, mark.seq) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  std::size_t position = low;
  if (position >= list_.size() || list_[position]->seq != mark.seq) {
    const auto same = std::find_if(list_.begin(), list_.end(), [&](const RowPtr& r) { return r->seq == mark.seq; });
    if (same != list_.end())
      position = static_cast<std::size_t>(same - list_.begin());
    else if (moved)
      *moved = true;
  }
  mark = MarkAt(position);
  return position;
}

HRESULT View::Reorder() {
  bookmarks_.clear();
  cursor_ = 0;
  try {
    Rebuild();
    return S_OK;
  } catch (const std::bad_alloc&) {
    stale_ = true;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
}

void View::Refresh() {
  if (!stale_ && builtVersion_ == data_->version) return;
  Mark cursor = MarkAt(cursor_);
  Rebuild();
  cursor_ = Resolve(cursor, nullptr);
}

HRESULT View::Origin(BOOKMARK bookmark, std::size_t& origin, HRESULT& warning) {
  warning = S_OK;
  switch (bookmark) {
    case BOOKMARK_BEGINNING: origin = 0; return S_OK;
    case BOOKMARK_CURRENT: origin = cursor_; return S_OK;
    case BOOKMARK_END: origin = list_.size(); return S_OK;
    default: {
      const auto found = bookmarks_.find(bookmark);
      if (found == bookmarks_.end()) return MAPI_E_INVALID_BOOKMARK;
      bool moved = false;
      origin = Resolve(found->second, &moved);
      if (moved) warning = MAPI_W_POSITION_CHANGED;
      return S_OK;
    }
  }
}

HRESULT View::MakeRow(const Row& row, SRow& out) const {
  std::vector<SPropValue> values(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const SPropValue* found = PpropFindProp(row.Props(), row.count, columns_[i]);
    if (found) {
      values[i] = *found;
    } else {
      values[i].ulPropTag = CHANGE_PROP_TYPE(columns_[i], PT_ERROR);
      values[i].Value.err = MAPI_E_NOT_FOUND;
    }
  }
  const auto count = static_cast<ULONG>(values.size());
  ULONG bytes = 0;
  if (const SCODE sc = CountValues(count, values.data(), bytes); FAILED(sc)) return sc;
  LPVOID buffer = nullptr;
  if (const SCODE sc = data_->allocateBuffer(bytes, &buffer); FAILED(sc)) return sc;
  if (!buffer) return MAPI_E_NOT_ENOUGH_MEMORY;
  CopyValues(count, values.data(), buffer, nullptr);
  out.ulAdrEntryPad = 0;
  out.cValues = count;
  out.lpProps = static_cast<LPSPropValue>(buffer);
  return S_OK;
}

HRESULT View::GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) {
  if (!lpulTableStatus || !lpulTableType) return MAPI_E_INVALID_PARAMETER;
  *lpulTableStatus = TBLSTAT_COMPLETE;
  *lpulTableType = data_->tableType;
  return S_OK;
}

HRESULT View::SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) {
  if (!lpPropTagArray || lpPropTagArray->cValues == 0) return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & ~(TBL_ASYNC | TBL_BATCH)) return MAPI_E_UNKNOWN_FLAGS;
  try {
    std::vector<ULONG> columns(lpPropTagArray->aulPropTag, lpPropTagArray->aulPropTag + lpPropTagArray->cValues);
    std::lock_guard guard(data_->mutex);
    columns_ = std::move(columns);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
}

HRESULT View::QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) {
  if (!lpPropTagArray) return MAPI_E_INVALID_PARAMETER;
  *lpPropTagArray = nullptr;
  if (ulFlags & ~TBL_ALL_COLUMNS) return MAPI_E_UNKNOWN_FLAGS;
  std::lock_guard guard(data_->mutex);
  const std::vector<ULONG>& tags = (ulFlags & TBL_ALL_COLUMNS) ? data_->allTags : columns_;
  LPVOID buffer = nullptr;
  if (const SCODE sc = data_->allocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(tags.size())), &buffer); FAILED(sc))
    return sc;
  if (!buffer) return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* array = static_cast<LPSPropTagArray>(buffer);
  array->cValues = static_cast<ULONG>(tags.size());
  std::copy(tags.begin(), tags.end(), array->aulPropTag);
  *lpPropTagArray = array;
  return S_OK;
}

HRESULT View::GetRowCount(ULONG, ULONG* lpulCount) {
  if (!lpulCount) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard guard(data_->mutex);
  Refresh();
  *lpulCount = static_cast<ULONG>(list_.size());
  return S_OK;
}

HRESULT View::SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) {
  std::lock_guard guard(data_->mutex);
  Refresh();
  std::size_t origin = 0;
  HRESULT warning = S_OK;
  if (const HRESULT hr = Origin(bkOrigin, origin, warning); FAILED(hr)) return hr;
  const auto size = static_cast<long long>(list_.size());
  const long long target = std::clamp(static_cast<long long>(origin) + lRowCount, 0LL, size);
  cursor_ = static_cast<std::size_t>(target);
  if (lplRowsSought) *lplRowsSought = static_cast<LONG>(target - static_cast<long long>(origin));
  return warning;
}

HRESULT View::SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) {
  if (ulDenominator == 0) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard guard(data_->mutex);
  Refresh();
  if (ulNumerator >= ulDenominator)
    cursor_ = list_.size();
  else
    cursor_ = static_cast<std::size_t>(ULONGLONG{ulNumerator} * list_.size() / ulDenominator);
  return S_OK;
}

HRESULT View::QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) {
  if (!lpulRow || !lpulNumerator || !lpulDenominator) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard guard(data_->mutex);
  Refresh();
  *lpulRow = static_cast<ULONG>(cursor_);
  *lpulNumerator = static_cast<ULONG>(cursor_);
  *lpulDenominator = static_cast<ULONG>(std::max<std::size_t>(list_.size(), 1));
  return S_OK;
}

HRESULT View::FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) {
  if (!lpRestriction) return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & ~DIR_BACKWARD) return MAPI_E_UNKNOWN_FLAGS;
  std::unique_ptr<Restriction> test;
  if (const HRESULT hr = Restriction::Compile(lpRestriction, test); FAILED(hr)) return hr;
  std::lock_guard guard(data_->mutex);
  Refresh();
  std::size_t origin = 0;
  HRESULT warning = S_OK;
  if (const HRESULT hr = Origin(bkOrigin, origin, warning); FAILED(hr)) return hr;
  auto matches = [&](std::size_t i) { return test->Matches(list_[i]->Props(), list_[i]->count); };
  if (ulFlags & DIR_BACKWARD) {
    for (std::size_t i = origin; i-- > 0;)  // a backward search starts at the row before the origin
      if (matches(i)) {
        cursor_ = i;
        return warning;
      }
  } else {
    for (std::size_t i = origin; i < list_.size(); ++i)
      if (matches(i)) {
        cursor_ = i;
        return warning;
      }
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT View::Restrict(LPSRestriction lpRestriction, ULONG ulFlags) {
  if (ulFlags & ~(TBL_ASYNC | TBL_BATCH)) return MAPI_E_UNKNOWN_FLAGS;
  std::unique_ptr<Restriction> restriction;
  if (lpRestriction)
    if (const HRESULT hr = Restriction::Compile(lpRestriction, restriction); FAILED(hr)) return hr;
  std::lock_guard guard(data_->mutex);
  restriction_ = std::move(restriction);
  return Reorder();
}

HRESULT View::CreateBookmark(BOOKMARK* lpbkPosition) {
  if (!lpbkPosition) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard guard(data_->mutex);
  Refresh();
  try {
    const BOOKMARK id = nextBookmark_++;
    bookmarks_.emplace(id, MarkAt(cursor_));
    *lpbkPosition = id;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
}

HRESULT View::FreeBookmark(BOOKMARK bkPosition) {
  if (bkPosition <= BOOKMARK_END) return S_OK;
  std::lock_guard guard(data_->mutex);
  return bookmarks_.erase(bkPosition) ? S_OK : MAPI_E_INVALID_BOOKMARK;
}

HRESULT View::SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) {
  if (ulFlags & ~(TBL_ASYNC | TBL_BATCH)) return MAPI_E_UNKNOWN_FLAGS;
  std::vector<SSortOrder> keys;
  if (const HRESULT hr = CheckSortOrder(lpSortCriteria, keys); FAILED(hr)) return hr;
  std::lock_guard guard(data_->mutex);
  sort_ = std::move(keys);
  return Reorder();
}

HRESULT View::QuerySortOrder(LPSSortOrderSet* lppSortCriteria) {
  if (!lppSortCriteria) return MAPI_E_INVALID_PARAMETER;
  *lppSortCriteria = nullptr;
  std::lock_guard guard(data_->mutex);
  LPVOID buffer = nullptr;
  if (const SCODE sc = data_->allocateBuffer(static_cast<ULONG>(CbNewSSortOrderSet(sort_.size())), &buffer); FAILED(sc))
    return sc;
  if (!buffer) return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* set = static_cast<LPSSortOrderSet>(buffer);
  set->cSorts = static_cast<ULONG>(sort_.size());
  set->cCategories = 0;
  set->cExpanded = 0;
  std::copy(sort_.begin(), sort_.end(), set->aSort);
  *lppSortCriteria = set;
  return S_OK;
}

HRESULT View::QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) {
  if (!lppRows) return MAPI_E_INVALID_PARAMETER;
  *lppRows = nullptr;
  if (lRowCount == 0) return MAPI_E_INVALID_PARAMETER;
  if (ulFlags & ~TBL_NOADVANCE) return MAPI_E_UNKNOWN_FLAGS;
  std::lock_guard guard(data_->mutex);
  try {
    Refresh();
  } catch (const std::bad_alloc&) {
    stale_ = true;
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  // Backward reads step back first and then read forward, so rows come in table order.
  const long long wanted = lRowCount;
  std::size_t start = cursor_, count = 0;
  if (wanted > 0) {
    count = std::min<std::size_t>(static_cast<std::size_t>(wanted), list_.size() - cursor_);
  } else {
    count = std::min<std::size_t>(static_cast<std::size_t>(-wanted), cursor_);
    start = cursor_ - count;
  }
  LPVOID buffer = nullptr;
  if (const SCODE sc = data_->allocateBuffer(static_cast<ULONG>(CbNewSRowSet(count)), &buffer); FAILED(sc)) return sc;
  if (!buffer) return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* set = static_cast<LPSRowSet>(buffer);
  set->cRows = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (const HRESULT hr = MakeRow(*list_[start + i], set->aRow[i]); FAILED(hr)) {
      for (ULONG j = 0; j < set->cRows; ++j) data_->freeBuffer(set->aRow[j].lpProps);
      data_->freeBuffer(set);
      return hr;
    }
    ++set->cRows;
  }
  if (!(ulFlags & TBL_NOADVANCE)) cursor_ = wanted > 0 ? start + count : start;
  *lppRows = set;
  return S_OK;
}

}  // namespace
}  // namespace pxmapi

SCODE STDAPICALLTYPE CreateTable(LPCIID lpInterface, LPALLOCATEBUFFER lpAllocateBuffer, LPALLOCATEMORE lpAllocateMore,
                                 LPFREEBUFFER lpFreeBuffer, LPVOID, ULONG ulTableType, ULONG ulPropTagIndexColumn,
                                 LPSPropTagArray lpSPropTagArrayColumns, LPTABLEDATA* lppTableData) {
  if (!lppTableData) return MAPI_E_INVALID_PARAMETER;
  *lppTableData = nullptr;
  if (lpInterface && *lpInterface != IID_IMAPITableData && *lpInterface != IID_IUnknown)
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  if (!lpAllocateBuffer || !lpAllocateMore || !lpFreeBuffer || !lpSPropTagArrayColumns) return MAPI_E_INVALID_PARAMETER;
  if (!pxmapi::IndexableType(PROP_TYPE(ulPropTagIndexColumn))) return MAPI_E_INVALID_PARAMETER;
  try {
    std::vector<ULONG> columns(lpSPropTagArrayColumns->aulPropTag,
                               lpSPropTagArrayColumns->aulPropTag + lpSPropTagArrayColumns->cValues);
    *lppTableData = new pxmapi::TableData(lpAllocateBuffer, lpAllocateMore, lpFreeBuffer, ulTableType,
                                          ulPropTagIndexColumn, std::move(columns));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
}
