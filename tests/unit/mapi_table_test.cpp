/*
 * Tests an in-memory MAPI table. An ITableData made by CreateTable holds rows keyed by
 * PR_INSTANCE_KEY, and IMAPITable views from HrGetView read those rows through restrictions, sort
 * orders, a cursor, bookmarks and advise sinks. Each test writes rows with Put, HrInsertRow or
 * HrDeleteRow, opens views, and checks what QueryRows, GetRowCount, QueryPosition and the sinks
 * report. Restrictions keeps every part of a restriction alive while a test uses it, and Keys and
 * Names turn a view's rows from its cursor on into keys or display names. The fixture compares
 * MAPIOutstandingBuffers before and after each test, so every row set, row or tag array handed out
 * must be freed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mapicode.h"
#include "mapiguid.h"
#include "mapiptr.h"
#include "mapitable.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "people.h"
#include "stack_sink.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// A row of the kind the provider writes: a 4-byte instance key, a name and a number; some rows
// also carry a binary (PR_SEARCH_KEY) and a second number (PR_CONTAINER_FLAGS).
struct TestRow {
  // Copied byte for byte into the 4-byte PR_INSTANCE_KEY binary, so it is the row's index value;
  // two writes with one key refer to the same row.
  ULONG key;
  // When empty the row carries no PR_DISPLAY_NAME at all, which restrictions and sorts treat
  // differently from an empty string.
  std::optional<std::string> name;
  // Always written, as PR_DISPLAY_TYPE, so type comparisons see every row.
  LONG number;
  std::optional<std::string> bytes = std::nullopt;
  std::optional<LONG> other = std::nullopt;

  // Builds the properties in the order key, name, type, search key, container flags. The key
  // binary points at keyBytes and the strings point into this TestRow, so both must outlive every
  // use of the returned vector; keyBytes must hold four bytes.
  std::vector<SPropValue> Props(BYTE* keyBytes) const {
    std::memcpy(keyBytes, &key, sizeof key);
    std::vector<SPropValue> props;
    // One value is reused for every property; push_back copies it, so changing its tag and value
    // afterwards leaves the entries already pushed unchanged.
    SPropValue v{};
    v.ulPropTag = PR_INSTANCE_KEY;
    v.Value.bin = {sizeof key, keyBytes};
    props.push_back(v);
    if (name) {
      v.ulPropTag = PR_DISPLAY_NAME;
      v.Value.lpszA = const_cast<LPSTR>(name->c_str());
      props.push_back(v);
    }
    v.ulPropTag = PR_DISPLAY_TYPE;
    v.Value.l = number;
    props.push_back(v);
    if (bytes) {
      v.ulPropTag = PR_SEARCH_KEY;
      v.Value.bin = {static_cast<ULONG>(bytes->size()), reinterpret_cast<LPBYTE>(const_cast<char*>(bytes->data()))};
      props.push_back(v);
    }
    if (other) {
      v.ulPropTag = PR_CONTAINER_FLAGS;
      v.Value.l = *other;
      props.push_back(v);
    }
    return props;
  }
};

// Builds the PR_INSTANCE_KEY value that HrDeleteRow, HrQueryRow and HrNotify look rows up by; it
// points at bytes, which must hold four bytes and last as long as the value is used.
SPropValue KeyValue(ULONG key, BYTE* bytes) {
  std::memcpy(bytes, &key, sizeof key);
  SPropValue value{};
  value.ulPropTag = PR_INSTANCE_KEY;
  value.Value.bin = {sizeof key, bytes};
  return value;
}

// Writes one row through HrModifyRow, which adds it or replaces the row with the same key. The
// properties point into the local keyBytes and into row, so they are only good for the length of
// this call.
HRESULT Put(ITableData* data, const TestRow& row) {
  BYTE keyBytes[4];
  auto props = row.Props(keyBytes);
  SRow srow{0, static_cast<ULONG>(props.size()), props.data()};
  return data->HrModifyRow(&srow);
}

// Owns a row set from QueryRows and frees it with FreeProws when it goes out of scope; copying is
// deleted because two copies would free the same set twice.
struct RowSet {
  LPSRowSet p = nullptr;
  RowSet() = default;
  RowSet(const RowSet&) = delete;
  ~RowSet() { FreeProws(p); }
};

// Table data with the columns PR_DISPLAY_NAME, PR_INSTANCE_KEY, PR_DISPLAY_TYPE.
class TableTest : public ::testing::Test {
 protected:
  // Records the outstanding MAPI buffers before any row is handed out, then creates a dynamic
  // table indexed on PR_INSTANCE_KEY whose default columns are name, key and type, in that order;
  // tests that read lpProps by position rely on that order.
  void SetUp() override {
    buffersBefore_ = MAPIOutstandingBuffers();
    SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_NAME, PR_INSTANCE_KEY, PR_DISPLAY_TYPE}};
    ASSERT_EQ(CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                          TBLTYPE_DYNAMIC, PR_INSTANCE_KEY, reinterpret_cast<LPSPropTagArray>(&columns), data_.put()),
              S_OK);
  }
  // Releases the fixture's data first; after that the buffer count must be back where SetUp found
  // it, so a test that skips FreeProws or MAPIFreeBuffer fails here.
  void TearDown() override {
    data_.reset();
    EXPECT_EQ(MAPIOutstandingBuffers(), buffersBefore_) << "rows handed out were not all freed";
  }

  // Opens a view with no sort order and no release callback; it shows rows in table order with the
  // default columns.
  ComPtr<IMAPITable> View() {
    ComPtr<IMAPITable> view;
    EXPECT_EQ(data_->HrGetView(nullptr, nullptr, 0, view.put()), S_OK);
    return view;
  }

  // The display names of the next `count` rows (QueryRows with `count`).
  static std::vector<std::string> Names(IMAPITable* view, LONG count, ULONG flags = 0) {
    // A negative count reads rows before the cursor; the set is freed when rows goes out of scope,
    // an empty set included.
    RowSet rows;
    EXPECT_EQ(view->QueryRows(count, flags, &rows.p), S_OK);
    std::vector<std::string> names;
    // A failed QueryRows leaves no set and gives an empty list.
    if (!rows.p) return names;
    for (ULONG i = 0; i < rows.p->cRows; ++i) {
      const SPropValue* name = PpropFindProp(rows.p->aRow[i].lpProps, rows.p->aRow[i].cValues, PR_DISPLAY_NAME);
      names.push_back(name ? name->Value.lpszA : "<none>");
    }
    return names;
  }

  // Counts the rows the view shows, so a restriction lowers it while the cursor and the column set
  // do not.
  static ULONG Count(IMAPITable* view) {
    ULONG count = 0;
    EXPECT_EQ(view->GetRowCount(0, &count), S_OK);
    return count;
  }

  // The cursor's row number from zero; the fraction QueryPosition also returns is dropped.
  static ULONG Position(IMAPITable* view) {
    ULONG row = 0, numerator = 0, denominator = 0;
    EXPECT_EQ(view->QueryPosition(&row, &numerator, &denominator), S_OK);
    return row;
  }

  // The table every test writes to; views opened from it may keep it alive after it is reset.
  ComPtr<ITableData> data_;
  std::size_t buffersBefore_ = 0;
};

// Key 1 is written twice; the second write keeps the row's place before key 2, so the view still
// has two rows, the replaced one first.
TEST_F(TableTest, ModifyRowAddsAndReplacesByIndexColumn) {
  ASSERT_EQ(Put(data_.get(), {1, "Anna", 10}), S_OK);
  ASSERT_EQ(Put(data_.get(), {2, "Bert", 20}), S_OK);
  ASSERT_EQ(Put(data_.get(), {1, "Anna Maria", 11}), S_OK);  // same key: replaced in place
  auto view = View();
  EXPECT_EQ(Count(view.get()), 2u);
  RowSet rows;
  ASSERT_EQ(view->QueryRows(10, 0, &rows.p), S_OK);
  ASSERT_EQ(rows.p->cRows, 2u);
  const SRow& first = rows.p->aRow[0];
  ASSERT_EQ(first.cValues, 3u);  // the default columns, in their order
  EXPECT_EQ(first.lpProps[0].ulPropTag, PR_DISPLAY_NAME);
  EXPECT_STREQ(first.lpProps[0].Value.lpszA, "Anna Maria");
  EXPECT_EQ(first.lpProps[1].ulPropTag, PR_INSTANCE_KEY);
  EXPECT_EQ(first.lpProps[1].Value.bin.cb, 4u);
  EXPECT_EQ(first.lpProps[2].Value.l, 11);
  EXPECT_STREQ((rows.p->aRow + 1)->lpProps[0].Value.lpszA, "Bert");
}

// A row must carry the index column; one with only a name, or no row at all, is refused before
// anything is stored.
TEST_F(TableTest, RowsWithoutTheIndexColumnAreRefused) {
  SPropValue name{};
  name.ulPropTag = PR_DISPLAY_NAME;
  name.Value.lpszA = const_cast<LPSTR>("x");
  SRow row{0, 1, &name};
  EXPECT_EQ(data_->HrModifyRow(&row), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(data_->HrModifyRow(nullptr), MAPI_E_INVALID_PARAMETER);
}

// Builds restrictions whose parts live as long as the builder.
class Restrictions {
 public:
  // A content restriction on a string column: fuzzy takes the FL_ level and flags, and the
  // constant points at a copy of text kept by the builder.
  SRestriction* Content(ULONG tag, ULONG fuzzy, std::string text) {
    SRestriction* r = New(RES_CONTENT);
    r->res.resContent = {fuzzy, tag, String(tag, std::move(text))};
    return r;
  }
  // The same for a binary column: the bytes are kept as a string and the constant's SBinary takes
  // their size as its length, so the bytes may contain zeros.
  SRestriction* ContentBytes(ULONG tag, ULONG fuzzy, std::string bytes) {
    SRestriction* r = New(RES_CONTENT);
    strings_.push_back(std::move(bytes));
    SPropValue& v = values_.emplace_back();
    v.ulPropTag = tag;
    v.Value.bin = {static_cast<ULONG>(strings_.back().size()), reinterpret_cast<LPBYTE>(strings_.back().data())};
    r->res.resContent = {fuzzy, tag, &v};
    return r;
  }
  // A property restriction comparing a long column with a long constant under relop.
  SRestriction* Property(ULONG relop, ULONG tag, LONG value) {
    SRestriction* r = New(RES_PROPERTY);
    SPropValue& v = values_.emplace_back();
    v.ulPropTag = tag;
    v.Value.l = value;
    r->res.resProperty = {relop, tag, &v};
    return r;
  }
  SRestriction* Property(ULONG relop, ULONG tag, std::string text) {
    SRestriction* r = New(RES_PROPERTY);
    r->res.resProperty = {relop, tag, String(tag, std::move(text))};
    return r;
  }
  // Compares two columns of the same row with each other; no constant is involved.
  SRestriction* Compare(ULONG relop, ULONG tag1, ULONG tag2) {
    SRestriction* r = New(RES_COMPAREPROPS);
    r->res.resCompareProps = {relop, tag1, tag2};
    return r;
  }
  SRestriction* Bitmask(ULONG rel, ULONG tag, ULONG mask) {
    SRestriction* r = New(RES_BITMASK);
    r->res.resBitMask = {rel, tag, mask};
    return r;
  }
  // cb is compared with the property's size, which for a string counts its terminator, as the size
  // cases show.
  SRestriction* Size(ULONG relop, ULONG tag, ULONG cb) {
    SRestriction* r = New(RES_SIZE);
    r->res.resSize = {relop, tag, cb};
    return r;
  }
  // Only the tag is set; the other two fields stay zero.
  SRestriction* Exist(ULONG tag) {
    SRestriction* r = New(RES_EXIST);
    r->res.resExist = {0, tag, 0};
    return r;
  }
  // inner must come from this builder too, or otherwise outlive it.
  SRestriction* Not(SRestriction* inner) {
    SRestriction* r = New(RES_NOT);
    r->res.resNot = {0, inner};
    return r;
  }
  SRestriction* And(std::vector<SRestriction*> parts) { return List(RES_AND, parts); }
  SRestriction* Or(std::vector<SRestriction*> parts) { return List(RES_OR, parts); }

 private:
  // Restrictions live in a deque, and emplace_back on a deque never moves the elements already
  // there, so every pointer handed out stays valid while later parts are built.
  SRestriction* New(ULONG rt) {
    SRestriction& r = restrictions_.emplace_back();
    r.rt = rt;
    return &r;
  }
  // The text moves into strings_ first and the value points at the copy in the deque, never at the
  // argument, which ends with the call.
  SPropValue* String(ULONG tag, std::string text) {
    strings_.push_back(std::move(text));
    SPropValue& v = values_.emplace_back();
    v.ulPropTag = tag;
    v.Value.lpszA = strings_.back().data();
    return &v;
  }
  // Copies each part by value into a new array kept in lists_; the copies still point at the same
  // constants and nested arrays, so an AND or OR can be built from parts made before it. The array
  // is not resized after its data pointer is taken. resAnd is filled for RES_OR too, and the "or"
  // cases evaluate it as an OR. An empty list gives a count of zero.
  SRestriction* List(ULONG rt, const std::vector<SRestriction*>& parts) {
    auto& list = lists_.emplace_back();
    for (SRestriction* part : parts) list.push_back(*part);
    SRestriction* r = New(rt);
    r->res.resAnd = {static_cast<ULONG>(list.size()), list.data()};
    return r;
  }
  // The four deques hold restrictions, constants, text and part arrays; nothing is released before
  // the builder itself.
  std::deque<SRestriction> restrictions_;
  std::deque<SPropValue> values_;
  std::deque<std::string> strings_;
  std::deque<std::vector<SRestriction>> lists_;
};

// The keys of the rows a view shows, from its cursor on.
std::vector<ULONG> Keys(IMAPITable* view) {
  // Narrows the view's columns to the key alone so the first value of each row is the key; the
  // narrowed column set stays in force after the call.
  SizedSPropTagArray(1, columns) = {1, {PR_INSTANCE_KEY}};
  EXPECT_EQ(view->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  RowSet rows;
  // Reads at most 1000 rows and moves the cursor past them, so a second call with no seek in
  // between returns nothing.
  EXPECT_EQ(view->QueryRows(1000, 0, &rows.p), S_OK);
  std::vector<ULONG> keys;
  for (ULONG i = 0; rows.p && i < rows.p->cRows; ++i) {
    ULONG key = 0;
    // Every key binary is four bytes, written from a ULONG by TestRow::Props or KeyValue.
    std::memcpy(&key, rows.p->aRow[i].lpProps[0].Value.bin.lpb, sizeof key);
    keys.push_back(key);
  }
  return keys;
}

// "müller" and "MÜLLER" in the ANSI code page: UTF-8 on Linux, Windows-1252 on Windows.
#if defined(_WIN32)
#define PX_MUELLER "m\xFCller"
#define PX_MUELLER_UPPER "M\xDCLLER"
#else
#define PX_MUELLER "m\xC3\xBCller"
#define PX_MUELLER_UPPER "M\xC3\x9CLLER"
#endif

// Eight rows chosen so each restriction case picks its own subset: rows 1, 2 and 8 have
// PR_CONTAINER_FLAGS, rows 1 to 3 have a three-byte PR_SEARCH_KEY, row 7 has an empty name and row
// 8 none. Display types equal the keys, so type comparisons select keys directly.
const std::vector<TestRow> kPeople = {
    {1, "John Smith", 1, "\x01\x02\x03", 1},
    {2, "Anna Smithers", 2, "ABC", 5},
    {3, "Osmic", 3, "abc"},
    {4, "Bob", 4},
    {5, PX_MUELLER, 5},
    {6, PX_MUELLER_UPPER " Hans", 6},
    {7, "", 7},
    {8, std::nullopt, 8, std::nullopt, 8},  // no name at all
};

// One entry of the table-driven restriction test: a label for SCOPED_TRACE, a function that builds
// the restriction in the builder passed in, and the expected keys in table order.
struct RestrictCase {
  const char* what;
  std::function<SRestriction*(Restrictions&)> make;
  std::vector<ULONG> keys;
};

// A restriction that ignores case folds every name as CharUpperBuffA folds it, whatever
// characters it holds: one byte or several, letters with and without an upper case, bytes that
// are no character of the set.
TEST_F(TableTest, IgnoringCaseFoldsNamesAsCharUpperBuffA) {
  // Eight names, stored under keys 1 to 8 in this order.
  const std::vector<std::string> names = {
      "\xC3\x98" "deg\xC3\xA5rd",                     // Ødegård
      "\xC3\x85SA \xC3\x96STLUND",                 // ÅSA ÖSTLUND
      "\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7",  // Ελένη
      "\xD0\xAE\xD0\xBB\xD0\xB8\xD1\x8F",          // Юлия
      "\xE6\x97\xA5\xE6\x9C\xAC stra\xC3\x9F"
      "e",         // 日本 straße: three-byte characters too
      "cut \xC3",  // a lead byte at the end
      "odd \xC3"
      "A \xBF end",  // a lead byte before ASCII, a lone trail byte
      "plain ascii",
  };
  // Takes a copy and folds every byte in place with CharUpperBuffA; names and patterns are both
  // folded this way to get the reference answer.
  const auto upper = [](std::string text) {
    CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
  };
  for (std::size_t i = 0; i < names.size(); ++i)
    ASSERT_EQ(Put(data_.get(), {static_cast<ULONG>(i + 1), names[i], 1}), S_OK);
  // Ten patterns, each searched for in every name.
  const std::vector<std::string> patterns = {"\xC3\xB8" "DEG",
                                             "\xC3\xA5sa \xC3\xB6",
                                             "\xCE\xB5\xCE\xBB\xCE\xAD",
                                             "\xD1\x8E\xD0\xBB",
                                             "STRASSE",
                                             "\xC3\xA9",
                                             "CUT \xC3",
                                             "\xC3"
                                             "a \xBF",
                                             "ASCII",
                                             "\xE6\x97\xA5"};
  auto view = View();
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    // The expected keys come from folding name and pattern alike and searching the bytes, so the
    // test passes only if the table's FL_IGNORECASE match agrees with that for every row, in table
    // order.
    std::vector<ULONG> expected;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (upper(names[i]).find(upper(pattern)) != std::string::npos) expected.push_back(static_cast<ULONG>(i + 1));
    Restrictions r;
    // Each Restrict replaces the last one on the same view; Keys for the previous pattern left the
    // cursor at the end, yet the next Keys expects every matching row, so Restrict must put the
    // cursor back at the first row.
    ASSERT_EQ(view->Restrict(r.Content(PR_DISPLAY_NAME, FL_SUBSTRING | FL_IGNORECASE, pattern.c_str()), 0), S_OK);
    EXPECT_EQ(Keys(view.get()), expected);
  }
}

// A large table is matched by two threads: the same rows pass, in the table's order.
TEST_F(TableTest, ARestrictionOnALargeTableKeepsTheTablesOrder) {
  // Twenty thousand rows, enough that the restriction is spread over two threads.
  constexpr ULONG kRows = 20000;
  std::vector<std::string> names;
  for (ULONG i = 0; i < kRows; ++i) {
    // 7919 shares no factor with 20000, so the keys 1 to 20000 each appear exactly once; i = 0, 1,
    // 2 give keys 1, 7920, 15839.
    const ULONG key = i * 7919 % kRows + 1;  // the table's order is not the keys'
    names.push_back("person " + std::to_string(key));
    ASSERT_EQ(Put(data_.get(), {key, names.back(), 1}), S_OK);
  }
  // Expected names in table order. "n 1" occurs only where the key after "person " starts with 1:
  // key 1, 10 to 19, 100 to 199, 1000 to 1999 and 10000 to 19999, 11111 rows.
  std::vector<std::string> expected;
  for (const std::string& name : names)
    if (name.find("n 1") != std::string::npos) expected.push_back(name);
  auto view = View();
  Restrictions r;
  // The pattern is upper case and the names lower case, so rows match only because of
  // FL_IGNORECASE.
  ASSERT_EQ(view->Restrict(r.Content(PR_DISPLAY_NAME, FL_SUBSTRING | FL_IGNORECASE, "N 1"), 0), S_OK);
  EXPECT_EQ(Count(view.get()), expected.size());
  // One call reads every row; the two threads' results must come back joined in insertion order,
  // not in key order.
  EXPECT_EQ(Names(view.get(), kRows), expected);
}

TEST_F(TableTest, RestrictionsSelectTheRowsMapiDescribes) {
  for (const auto& person : kPeople) ASSERT_EQ(Put(data_.get(), person), S_OK);
  // Short alias so the case lines below fit.
  const ULONG ci = FL_IGNORECASE;
  // Traced on kPeople: "smi" ignoring case also hits "Osmic"; size at most 4 keeps "Bob" (3
  // characters plus terminator) and "" (1), and row 8 has no name to measure; NE 1 on
  // PR_CONTAINER_FLAGS keeps rows 2 (5) and 8 (8) but neither row 1 (equal) nor rows without the
  // column; comparing type with flags gives 1 = 1, 8 = 8 and 2 < 5; "^[JO]" keeps John and Osmic;
  // the bitmask with 1 splits odd types from even.
  const std::vector<RestrictCase> cases = {
      {"substring, any case", [&](auto& r) { return r.Content(PR_DISPLAY_NAME, FL_SUBSTRING | ci, "smi"); }, {1, 2, 3}},
      {"substring, exact case", [&](auto& r) { return r.Content(PR_DISPLAY_NAME, FL_SUBSTRING, "Smi"); }, {1, 2}},
      {"substring inside", [&](auto& r) { return r.Content(PR_DISPLAY_NAME, FL_SUBSTRING, "mit"); }, {1, 2}},
      {"prefix is not substring", [&](auto& r) { return r.Content(PR_DISPLAY_NAME, FL_PREFIX, "mit"); }, {}},
      {"prefix, any case", [&](auto& r) { return r.Content(PR_DISPLAY_NAME, FL_PREFIX | ci, "JOHN"); }, {1}},
      {"full string, any case", [&](auto& r) { return r.Content(PR_DISPLAY_NAME, FL_FULLSTRING | ci, "bob"); }, {4}},
      {"full string is not prefix", [&](auto& r) { return r.Content(PR_DISPLAY_NAME, FL_FULLSTRING, "Bo"); }, {}},
      {"locale folding", [&](auto& r) { return r.Content(PR_DISPLAY_NAME, FL_SUBSTRING | ci, PX_MUELLER); }, {5, 6}},
      {"FL_LOOSE folds case",
       [&](auto& r) { return r.Content(PR_DISPLAY_NAME, FL_SUBSTRING | FL_LOOSE, PX_MUELLER_UPPER); },
       {5, 6}},
      {"empty substring: every row with the column",
       [&](auto& r) { return r.Content(PR_DISPLAY_NAME, FL_SUBSTRING, ""); },
       {1, 2, 3, 4, 5, 6, 7}},
      {"binaries never fold case",
       [&](auto& r) { return r.ContentBytes(PR_SEARCH_KEY, FL_SUBSTRING | ci, "abc"); },
       {3}},
      {"binary substring", [&](auto& r) { return r.ContentBytes(PR_SEARCH_KEY, FL_SUBSTRING, "B"); }, {2}},
      {"binary prefix", [&](auto& r) { return r.ContentBytes(PR_SEARCH_KEY, FL_PREFIX, "\x01\x02"); }, {1}},
      {"string equal respects case", [&](auto& r) { return r.Property(RELOP_EQ, PR_DISPLAY_NAME, "bob"); }, {}},
      {"string equal", [&](auto& r) { return r.Property(RELOP_EQ, PR_DISPLAY_NAME, "Bob"); }, {4}},
      {"less", [&](auto& r) { return r.Property(RELOP_LT, PR_DISPLAY_TYPE, 3); }, {1, 2}},
      {"less or equal", [&](auto& r) { return r.Property(RELOP_LE, PR_DISPLAY_TYPE, 3); }, {1, 2, 3}},
      {"greater", [&](auto& r) { return r.Property(RELOP_GT, PR_DISPLAY_TYPE, 6); }, {7, 8}},
      {"greater or equal", [&](auto& r) { return r.Property(RELOP_GE, PR_DISPLAY_TYPE, 7); }, {7, 8}},
      {"equal", [&](auto& r) { return r.Property(RELOP_EQ, PR_DISPLAY_TYPE, 4); }, {4}},
      {"not equal", [&](auto& r) { return r.Property(RELOP_NE, PR_DISPLAY_TYPE, 4); }, {1, 2, 3, 5, 6, 7, 8}},
      {"regular expression", [&](auto& r) { return r.Property(RELOP_RE, PR_DISPLAY_NAME, "^[JO]"); }, {1, 3}},
      {"a missing property never matches, not even NE",
       [&](auto& r) { return r.Property(RELOP_NE, PR_CONTAINER_FLAGS, 1); },
       {2, 8}},
      {"exists", [&](auto& r) { return r.Exist(PR_CONTAINER_FLAGS); }, {1, 2, 8}},
      {"not exists", [&](auto& r) { return r.Not(r.Exist(PR_CONTAINER_FLAGS)); }, {3, 4, 5, 6, 7}},
      {"bitmask non-zero", [&](auto& r) { return r.Bitmask(BMR_NEZ, PR_DISPLAY_TYPE, 1); }, {1, 3, 5, 7}},
      {"bitmask zero", [&](auto& r) { return r.Bitmask(BMR_EQZ, PR_DISPLAY_TYPE, 1); }, {2, 4, 6, 8}},
      {"size counts the terminator", [&](auto& r) { return r.Size(RELOP_LE, PR_DISPLAY_NAME, 4); }, {4, 7}},
      {"size of a binary", [&](auto& r) { return r.Size(RELOP_EQ, PR_SEARCH_KEY, 3); }, {1, 2, 3}},
      {"compare two columns",
       [&](auto& r) { return r.Compare(RELOP_EQ, PR_DISPLAY_TYPE, PR_CONTAINER_FLAGS); },
       {1, 8}},
      {"compare, less", [&](auto& r) { return r.Compare(RELOP_LT, PR_DISPLAY_TYPE, PR_CONTAINER_FLAGS); }, {2}},
      {"and",
       [&](auto& r) {
         // "smi" ignoring case gives rows 1, 2, 3 and a type of at least 2 gives rows 2 to 8, so
         // only 2 and 3 pass both.
         return r.And({r.Content(PR_DISPLAY_NAME, FL_SUBSTRING | ci, "smi"), r.Property(RELOP_GE, PR_DISPLAY_TYPE, 2)});
       },
       {2, 3}},
      {"or",
       [&](auto& r) {
         // The full name "Bob" gives row 4 and type 1 gives row 1; the union comes back in table
         // order, 1 then 4.
         return r.Or({r.Content(PR_DISPLAY_NAME, FL_FULLSTRING, "Bob"), r.Property(RELOP_EQ, PR_DISPLAY_TYPE, 1)});
       },
       {1, 4}},
      {"empty and matches all", [&](auto& r) { return r.And({}); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"empty or matches none", [&](auto& r) { return r.Or({}); }, {}},
  };
  // One view serves every case, so each case also checks that the previous restriction is fully
  // replaced.
  auto view = View();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Restrictions r;
    // The builder r lives until the end of this iteration, after Keys and Count have read the
    // view.
    ASSERT_EQ(view->Restrict(c.make(r), 0), S_OK);
    EXPECT_EQ(Keys(view.get()), c.keys);
    // Keys changed only the columns and the cursor, so the count reflects the restriction alone.
    EXPECT_EQ(Count(view.get()), c.keys.size());
  }
  // A null restriction lifts the last case's empty OR, which matched nothing.
  ASSERT_EQ(view->Restrict(nullptr, 0), S_OK);  // no restriction: every row again
  EXPECT_EQ(Count(view.get()), kPeople.size());
}

TEST_F(TableTest, RestrictionsTheTablesCannotEvaluateAreRefused) {
  auto view = View();
  Restrictions r;
  // A fuzzy level the table does not accept is refused as too complex rather than as invalid.
  EXPECT_EQ(view->Restrict(r.Content(PR_DISPLAY_NAME, 3, "x"), 0), MAPI_E_TOO_COMPLEX);
  // A string column compared with a long column.
  EXPECT_EQ(view->Restrict(r.Compare(RELOP_EQ, PR_DISPLAY_NAME, PR_DISPLAY_TYPE), 0), MAPI_E_TOO_COMPLEX);
  // A pattern that does not compile as a regular expression is a bad parameter, not too complex.
  EXPECT_EQ(view->Restrict(r.Property(RELOP_RE, PR_DISPLAY_NAME, "(unclosed"), 0), MAPI_E_INVALID_PARAMETER);
  SRestriction noValue{};
  noValue.rt = RES_CONTENT;
  noValue.res.resContent = {FL_SUBSTRING, PR_DISPLAY_NAME, nullptr};
  // A content restriction without a constant to compare with.
  EXPECT_EQ(view->Restrict(&noValue, 0), MAPI_E_INVALID_PARAMETER);
  SRestriction sub{};
  sub.rt = RES_SUBRESTRICTION;
  // Subrestrictions are not evaluated at all.
  EXPECT_EQ(view->Restrict(&sub, 0), MAPI_E_TOO_COMPLEX);
  // A refused restriction leaves the view as it was.
  ASSERT_EQ(Put(data_.get(), {1, "x", 1}), S_OK);
  // Counting the new row shows that no refused restriction is in force on the view.
  EXPECT_EQ(Count(view.get()), 1u);
}

TEST_F(TableTest, ColumnsTheRowsLackComeBackAsErrors) {
  ASSERT_EQ(Put(data_.get(), {1, "Anna", 10}), S_OK);
  auto view = View();
  // Three columns: one that no row has, one given only by its id with PT_UNSPECIFIED, and the
  // type.
  SizedSPropTagArray(3, columns) = {3, {PR_EMAIL_ADDRESS, PROP_TAG(PT_UNSPECIFIED, 0x3001), PR_DISPLAY_TYPE}};
  ASSERT_EQ(view->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  RowSet rows;
  ASSERT_EQ(view->QueryRows(1, 0, &rows.p), S_OK);
  ASSERT_EQ(rows.p->cRows, 1u);
  const SPropValue* props = rows.p->aRow[0].lpProps;
  // A missing column comes back in its place as PT_ERROR with the column's own id and
  // MAPI_E_NOT_FOUND as its value.
  EXPECT_EQ(props[0].ulPropTag, PROP_TAG(PT_ERROR, 0x3003));
  EXPECT_EQ(props[0].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(props[1].ulPropTag, PR_DISPLAY_NAME);  // PT_UNSPECIFIED takes the row's own type
  EXPECT_STREQ(props[1].Value.lpszA, "Anna");
  EXPECT_EQ(props[2].Value.l, 10);

  LPSPropTagArray current = nullptr;
  // Without flags QueryColumns returns the column set as it was set, PT_UNSPECIFIED included; the
  // caller frees it with MAPIFreeBuffer.
  ASSERT_EQ(view->QueryColumns(0, &current), S_OK);
  EXPECT_THAT(std::vector<ULONG>(current->aulPropTag, current->aulPropTag + current->cValues),
              ElementsAre(PR_EMAIL_ADDRESS, PROP_TAG(PT_UNSPECIFIED, 0x3001), PR_DISPLAY_TYPE));
  MAPIFreeBuffer(current);
  ASSERT_EQ(Put(data_.get(), {2, "Bert", 1, "k", 3}), S_OK);
  // TBL_ALL_COLUMNS lists every column the rows have: the three defaults, then the two that Bert's
  // row brought.
  ASSERT_EQ(view->QueryColumns(TBL_ALL_COLUMNS, &current), S_OK);
  EXPECT_THAT(std::vector<ULONG>(current->aulPropTag, current->aulPropTag + current->cValues),
              ElementsAre(PR_DISPLAY_NAME, PR_INSTANCE_KEY, PR_DISPLAY_TYPE, PR_SEARCH_KEY, PR_CONTAINER_FLAGS));
  MAPIFreeBuffer(current);
  // A null column set is refused.
  EXPECT_EQ(view->SetColumns(nullptr, 0), MAPI_E_INVALID_PARAMETER);
}

TEST_F(TableTest, ColumnsRowsBringAreInTheColumnSetOfViewsOpenedLater) {
  auto before = View();
  ASSERT_EQ(Put(data_.get(), {1, "Anna", 10, "k", 3}), S_OK);
  // Returns the view's columns as a vector and frees the tag array at once, so the buffer count
  // stays even.
  auto columns = [](IMAPITable* view, ULONG flags) {
    LPSPropTagArray tags = nullptr;
    EXPECT_EQ(view->QueryColumns(flags, &tags), S_OK);
    std::vector<ULONG> result(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    MAPIFreeBuffer(tags);
    return result;
  };
  // A view made before keeps its column set and offers the new columns among all.
  EXPECT_THAT(columns(before.get(), 0), ElementsAre(PR_DISPLAY_NAME, PR_INSTANCE_KEY, PR_DISPLAY_TYPE));
  EXPECT_THAT(columns(before.get(), TBL_ALL_COLUMNS),
              ElementsAre(PR_DISPLAY_NAME, PR_INSTANCE_KEY, PR_DISPLAY_TYPE, PR_SEARCH_KEY, PR_CONTAINER_FLAGS));
  // A view made after shows them.
  auto after = View();
  EXPECT_THAT(columns(after.get(), 0),
              ElementsAre(PR_DISPLAY_NAME, PR_INSTANCE_KEY, PR_DISPLAY_TYPE, PR_SEARCH_KEY, PR_CONTAINER_FLAGS));
  RowSet rows;
  ASSERT_EQ(after->QueryRows(1, 0, &rows.p), S_OK);
  ASSERT_EQ(rows.p->cRows, 1u);
  // The view opened after Anna's row has five columns; the fifth is PR_CONTAINER_FLAGS, whose
  // value is 3.
  EXPECT_EQ(rows.p->aRow[0].cValues, 5u);
  EXPECT_EQ(rows.p->aRow[0].lpProps[4].Value.l, 3);
}

TEST_F(TableTest, QueryRowsMovesTheCursorForwardAndBackward) {
  // Ten rows r0 to r9 whose keys and types run from 0 to 9.
  for (ULONG i = 0; i < 10; ++i) ASSERT_EQ(Put(data_.get(), {i, Numbered("r", i), LONG(i)}), S_OK);
  auto view = View();
  EXPECT_THAT(Names(view.get(), 3), ElementsAre("r0", "r1", "r2"));
  // Reading three rows moved the cursor from 0 to 3; TBL_NOADVANCE below reads without moving it.
  EXPECT_EQ(Position(view.get()), 3u);
  EXPECT_THAT(Names(view.get(), 2, TBL_NOADVANCE), ElementsAre("r3", "r4"));
  EXPECT_EQ(Position(view.get()), 3u);
  EXPECT_THAT(Names(view.get(), -2), ElementsAre("r1", "r2"));  // back two, in table order
  EXPECT_EQ(Position(view.get()), 1u);
  EXPECT_THAT(Names(view.get(), -5), ElementsAre("r0"));  // only one row before the cursor
  EXPECT_EQ(Position(view.get()), 0u);
  EXPECT_THAT(Names(view.get(), -1), ElementsAre());  // at the beginning
  EXPECT_THAT(Names(view.get(), 100), ElementsAre("r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"));
  EXPECT_THAT(Names(view.get(), 1), ElementsAre());  // at the end: an empty set, still freed the MAPI way
  // rows starts non-null so the check after the call shows that even a failed QueryRows clears its
  // output.
  LPSRowSet rows = reinterpret_cast<LPSRowSet>(0x1);
  // A count of zero is refused.
  EXPECT_EQ(view->QueryRows(0, 0, &rows), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(rows, nullptr);
}

TEST_F(TableTest, SeekRowAndPositions) {
  for (ULONG i = 0; i < 10; ++i) ASSERT_EQ(Put(data_.get(), {i, Numbered("r", i), LONG(i)}), S_OK);
  auto view = View();
  LONG sought = 0;
  // From the start forward 4 puts the cursor on 4, and sought tells how far it actually moved.
  EXPECT_EQ(view->SeekRow(BOOKMARK_BEGINNING, 4, &sought), S_OK);
  EXPECT_EQ(sought, 4);
  // From 4 forward 3 reaches 7; reading r7 then moves the cursor to 8.
  EXPECT_EQ(view->SeekRow(BOOKMARK_CURRENT, 3, &sought), S_OK);
  EXPECT_EQ(sought, 3);
  EXPECT_THAT(Names(view.get(), 1), ElementsAre("r7"));
  // From 8 only rows 8 and 9 are left, so the cursor stops at the end, 10, and sought reports 2.
  EXPECT_EQ(view->SeekRow(BOOKMARK_CURRENT, 50, &sought), S_OK);
  EXPECT_EQ(sought, 2);  // only two rows were left
  // From the end back 3 lands on 7, as the next read confirms; a backward move reports a negative
  // count.
  EXPECT_EQ(view->SeekRow(BOOKMARK_END, -3, &sought), S_OK);
  EXPECT_EQ(sought, -3);
  EXPECT_THAT(Names(view.get(), 1), ElementsAre("r7"));
  // A backward move past the start stops at row 0, and a null out pointer is accepted.
  EXPECT_EQ(view->SeekRow(BOOKMARK_CURRENT, -50, nullptr), S_OK);
  EXPECT_EQ(Position(view.get()), 0u);

  // On 10 rows, 1/2 lands on row 10 * 1 / 2 = 5, and QueryPosition reports 5 of 10.
  EXPECT_EQ(view->SeekRowApprox(1, 2), S_OK);
  ULONG row = 0, numerator = 0, denominator = 0;
  ASSERT_EQ(view->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, 5u);
  EXPECT_EQ(numerator, 5u);
  EXPECT_EQ(denominator, 10u);
  // 3/3 is the end, position 10, one past the last row.
  EXPECT_EQ(view->SeekRowApprox(3, 3), S_OK);
  EXPECT_EQ(Position(view.get()), 10u);
  // A zero denominator is refused.
  EXPECT_EQ(view->SeekRowApprox(1, 0), MAPI_E_INVALID_PARAMETER);
  // A bookmark value that was never created.
  EXPECT_EQ(view->SeekRow(12345, 0, nullptr), MAPI_E_INVALID_BOOKMARK);
}

TEST_F(TableTest, FindRowSearchesForwardAndBackward) {
  // Rows 0, 2 and 4 start with "Ann"; 1 and 3 do not.
  const char* names[] = {"Ann", "Bob", "Ann Lee", "Carl", "Ann Bo"};
  for (ULONG i = 0; i < 5; ++i) ASSERT_EQ(Put(data_.get(), {i, names[i], LONG(i)}), S_OK);
  auto view = View();
  Restrictions r;
  SRestriction* ann = r.Content(PR_DISPLAY_NAME, FL_PREFIX, "Ann");
  ASSERT_EQ(view->FindRow(ann, BOOKMARK_BEGINNING, 0), S_OK);
  EXPECT_EQ(Position(view.get()), 0u);
  // Moves to row 1 so the forward search from the cursor must pass over "Bob".
  ASSERT_EQ(view->SeekRow(BOOKMARK_CURRENT, 1, nullptr), S_OK);
  ASSERT_EQ(view->FindRow(ann, BOOKMARK_CURRENT, 0), S_OK);  // forward: from the cursor's row on
  EXPECT_EQ(Position(view.get()), 2u);
  // Searching backward from the end, the first hit is the last row, 4.
  ASSERT_EQ(view->FindRow(ann, BOOKMARK_END, DIR_BACKWARD), S_OK);
  EXPECT_EQ(Position(view.get()), 4u);
  ASSERT_EQ(view->FindRow(ann, BOOKMARK_CURRENT, DIR_BACKWARD), S_OK);  // backward: from the row before
  EXPECT_EQ(Position(view.get()), 2u);
  SRestriction* nobody = r.Content(PR_DISPLAY_NAME, FL_PREFIX, "Zed");
  EXPECT_EQ(view->FindRow(nobody, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
  EXPECT_EQ(Position(view.get()), 2u);  // a failed search leaves the cursor
  // A null restriction is refused.
  EXPECT_EQ(view->FindRow(nullptr, BOOKMARK_BEGINNING, 0), MAPI_E_INVALID_PARAMETER);
}

TEST_F(TableTest, SortTableOrdersBySeveralKeysBothWays) {
  const std::vector<TestRow> rows = {{1, "bert", 2}, {2, "Anna", 1},       {3, "anna", 2},
                                     {4, "Carl", 1}, {5, std::nullopt, 1}, {6, "BERT", 1}};
  for (const auto& row : rows) ASSERT_EQ(Put(data_.get(), row), S_OK);
  auto view = View();
  // Name ignoring case, then type descending: anna (3, type 2) before Anna (2, type 1), bert (1,
  // type 2) before BERT (6, type 1), then Carl (4) and the nameless row 5.
  SizedSSortOrderSet(2, byNameThenType) = {
      2, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}, {PR_DISPLAY_TYPE, TABLE_SORT_DESCEND}}};
  ASSERT_EQ(view->SortTable(reinterpret_cast<LPSSortOrderSet>(&byNameThenType), 0), S_OK);
  // Case does not order names; the second key orders equal names; a row without the
  // column comes last.
  EXPECT_EQ(Keys(view.get()), (std::vector<ULONG>{3, 2, 1, 6, 4, 5}));

  // Type ascending, then name descending: among type 1 the nameless row 5 comes first, the reverse
  // of its place in ascending order, then Carl, BERT and Anna; among type 2, bert (1) then anna
  // (3).
  SizedSSortOrderSet(2, byTypeThenNameDown) = {
      2, 0, 0, {{PR_DISPLAY_TYPE, TABLE_SORT_ASCEND}, {PR_DISPLAY_NAME, TABLE_SORT_DESCEND}}};
  ASSERT_EQ(view->SortTable(reinterpret_cast<LPSSortOrderSet>(&byTypeThenNameDown), 0), S_OK);
  EXPECT_EQ(Keys(view.get()), (std::vector<ULONG>{5, 4, 6, 2, 1, 3}));

  LPSSortOrderSet order = nullptr;
  // Returns the sort order last set on the view, which the caller frees with MAPIFreeBuffer.
  ASSERT_EQ(view->QuerySortOrder(&order), S_OK);
  ASSERT_EQ(order->cSorts, 2u);
  EXPECT_EQ((order->aSort + 1)->ulPropTag, PR_DISPLAY_NAME);
  EXPECT_EQ((order->aSort + 1)->ulOrder, TABLE_SORT_DESCEND);
  MAPIFreeBuffer(order);

  // One category, expanded; categorized sorts are refused.
  SizedSSortOrderSet(1, categorized) = {1, 1, 1, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
  EXPECT_EQ(view->SortTable(reinterpret_cast<LPSSortOrderSet>(&categorized), 0), MAPI_E_TOO_COMPLEX);
  SizedSSortOrderSet(0, none) = {0, 0, 0, {}};
  ASSERT_EQ(view->SortTable(reinterpret_cast<LPSSortOrderSet>(&none), 0), S_OK);  // back to insertion order
  EXPECT_EQ(Keys(view.get()), (std::vector<ULONG>{1, 2, 3, 4, 5, 6}));

  ComPtr<IMAPITable> sorted;
  // A sort order given to HrGetView orders the view from the start, as SortTable would.
  ASSERT_EQ(data_->HrGetView(reinterpret_cast<LPSSortOrderSet>(&byNameThenType), nullptr, 0, sorted.put()), S_OK);
  EXPECT_EQ(Keys(sorted.get()), (std::vector<ULONG>{3, 2, 1, 6, 4, 5}));
}

TEST_F(TableTest, AViewSeesRowsAddedReplacedAndDeletedAfterItWasMade) {
  auto view = View();
  // The view is opened before any row exists, yet every change below shows in it.
  EXPECT_EQ(Count(view.get()), 0u);
  ASSERT_EQ(Put(data_.get(), {1, "Anna", 1}), S_OK);
  ASSERT_EQ(Put(data_.get(), {2, "Bert", 2}), S_OK);
  EXPECT_THAT(Names(view.get(), 10, TBL_NOADVANCE), ElementsAre("Anna", "Bert"));
  ASSERT_EQ(Put(data_.get(), {1, "Anita", 1}), S_OK);
  EXPECT_THAT(Names(view.get(), 10, TBL_NOADVANCE), ElementsAre("Anita", "Bert"));
  BYTE bytes[4];
  SPropValue key = KeyValue(1, bytes);
  ASSERT_EQ(data_->HrDeleteRow(&key), S_OK);
  // Deleting a key that is no longer there fails and changes nothing.
  EXPECT_EQ(data_->HrDeleteRow(&key), MAPI_E_NOT_FOUND);
  EXPECT_THAT(Names(view.get(), 10, TBL_NOADVANCE), ElementsAre("Bert"));
}

TEST_F(TableTest, ADeletedRowLeavesARestrictedSortedViewAndTheCursorStaysConsistent) {
  const char* names[] = {"Smith, Eve", "Jones", "Smith, Al", "Smithers", "Brown", "Asmith"};
  // Restricted to "smith" ignoring case, rows 0, 2, 3 and 5 remain; sorted by name they read
  // "Asmith", "Smith, Al", "Smith, Eve", "Smithers".
  for (ULONG i = 0; i < 6; ++i) ASSERT_EQ(Put(data_.get(), {i, names[i], LONG(i)}), S_OK);
  auto view = View();
  Restrictions r;
  ASSERT_EQ(view->Restrict(r.Content(PR_DISPLAY_NAME, FL_SUBSTRING | FL_IGNORECASE, "smith"), 0), S_OK);
  SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
  ASSERT_EQ(view->SortTable(reinterpret_cast<LPSSortOrderSet>(&byName), 0), S_OK);
  EXPECT_THAT(Names(view.get(), 2), ElementsAre("Asmith", "Smith, Al"));  // cursor now on "Smith, Eve"

  BYTE bytes[4];
  SPropValue key = KeyValue(2, bytes);  // "Smith, Al", before the cursor
  ASSERT_EQ(data_->HrDeleteRow(&key), S_OK);
  // Three rows are left in the restricted view; "Jones" and "Brown" never counted.
  EXPECT_EQ(Count(view.get()), 3u);
  EXPECT_EQ(Position(view.get()), 1u);                       // still on "Smith, Eve", one place earlier now
  ASSERT_EQ(Put(data_.get(), {9, "Aaron Smith", 9}), S_OK);  // a new row before the cursor
  // "Aaron Smith" sorts first, ahead of the cursor, so the cursor's number rises to 2 while its
  // row stays "Smith, Eve".
  EXPECT_EQ(Position(view.get()), 2u);
  key = KeyValue(0, bytes);  // the cursor's own row: the cursor moves to the next one
  ASSERT_EQ(data_->HrDeleteRow(&key), S_OK);
  // Once "Smith, Eve" is gone the cursor stands on "Smithers", the last row, and reading from it
  // returns that row alone.
  EXPECT_THAT(Names(view.get(), 10), ElementsAre("Smithers"));
  ASSERT_EQ(view->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  EXPECT_THAT(Names(view.get(), 10), ElementsAre("Aaron Smith", "Asmith", "Smithers"));
  ASSERT_EQ(Put(data_.get(), {4, "Brownsmith", 4}), S_OK);  // replaced into the restriction
  ASSERT_EQ(Put(data_.get(), {3, "Smythe", 3}), S_OK);      // replaced out of it
  ASSERT_EQ(view->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  // The replaced rows enter or leave the restriction as their new names decide, and the sort
  // places "Brownsmith" after "Asmith".
  EXPECT_THAT(Names(view.get(), 10), ElementsAre("Aaron Smith", "Asmith", "Brownsmith"));
}

TEST_F(TableTest, BookmarksFollowTheirRow) {
  for (ULONG i = 0; i < 5; ++i) ASSERT_EQ(Put(data_.get(), {i, Numbered("r", i), LONG(i)}), S_OK);
  auto view = View();
  ASSERT_EQ(view->SeekRow(BOOKMARK_BEGINNING, 2, nullptr), S_OK);
  BOOKMARK mark = 0;
  // The bookmark is on r2, the cursor's row.
  ASSERT_EQ(view->CreateBookmark(&mark), S_OK);
  BYTE bytes[4];
  SPropValue key = KeyValue(0, bytes);
  // Deleting r0 moves r2 from place 2 to place 1; the bookmark follows the row, not the place.
  ASSERT_EQ(data_->HrDeleteRow(&key), S_OK);
  ASSERT_EQ(view->SeekRow(mark, 0, nullptr), S_OK);
  EXPECT_THAT(Names(view.get(), 1), ElementsAre("r2"));
  key = KeyValue(2, bytes);
  ASSERT_EQ(data_->HrDeleteRow(&key), S_OK);
  EXPECT_EQ(view->SeekRow(mark, 0, nullptr), MAPI_W_POSITION_CHANGED);  // its row is gone
  // With its row gone the bookmark stands on the row after it, r3.
  EXPECT_THAT(Names(view.get(), 1), ElementsAre("r3"));
  EXPECT_EQ(view->FreeBookmark(mark), S_OK);
  EXPECT_EQ(view->FreeBookmark(mark), MAPI_E_INVALID_BOOKMARK);
  // Freeing BOOKMARK_CURRENT is accepted.
  EXPECT_EQ(view->FreeBookmark(BOOKMARK_CURRENT), S_OK);
}

TEST_F(TableTest, TheCursorAndABookmarkOnTheFirstRowFollowIt) {
  ASSERT_EQ(Put(data_.get(), {1, "m", 1}), S_OK);
  ASSERT_EQ(Put(data_.get(), {2, "p", 2}), S_OK);
  auto view = View();
  SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
  ASSERT_EQ(view->SortTable(reinterpret_cast<LPSSortOrderSet>(&byName), 0), S_OK);
  BOOKMARK mark = 0;
  ASSERT_EQ(view->CreateBookmark(&mark), S_OK);    // on "m", the first row
  ASSERT_EQ(Put(data_.get(), {3, "a", 3}), S_OK);  // sorts before it
  // The cursor stays on its row, now the second.
  EXPECT_THAT(Names(view.get(), 1, TBL_NOADVANCE), ElementsAre("m"));
  EXPECT_EQ(Position(view.get()), 1u);
  ASSERT_EQ(view->SeekRow(BOOKMARK_END, 0, nullptr), S_OK);
  EXPECT_EQ(view->SeekRow(mark, 0, nullptr), S_OK);
  EXPECT_THAT(Names(view.get(), 1), ElementsAre("m"));
  EXPECT_EQ(view->FreeBookmark(mark), S_OK);
  // An empty view's cursor stands where the first row will be.
  ASSERT_EQ(data_->HrDeleteRows(TAD_ALL_ROWS, nullptr, nullptr), S_OK);
  EXPECT_EQ(Count(view.get()), 0u);
  // The first row put into the empty table is read from the cursor without a seek.
  ASSERT_EQ(Put(data_.get(), {4, "z", 4}), S_OK);
  EXPECT_THAT(Names(view.get(), 1), ElementsAre("z"));
}

TEST_F(TableTest, AConstantOfAnotherTypeThanItsPropertyIsTooComplex) {
  ASSERT_EQ(Put(data_.get(), {1, "Anna", 1}), S_OK);
  auto view = View();
  SPropValue number{};
  number.ulPropTag = PR_DISPLAY_TYPE;
  number.Value.l = 1;
  SPropValue text{};
  text.ulPropTag = PR_DISPLAY_NAME;
  text.Value.lpszA = const_cast<LPSTR>("Anna");
  SRestriction property{};
  property.rt = RES_PROPERTY;
  // A long constant against a string property.
  property.res.resProperty = {RELOP_EQ, PR_DISPLAY_NAME, &number};
  SRestriction content{};
  content.rt = RES_CONTENT;
  // A string constant against a long property.
  content.res.resContent = {FL_FULLSTRING, PR_DISPLAY_TYPE, &text};
  for (SRestriction* r : {&property, &content}) {
    // Restrict and FindRow refuse the same restrictions.
    EXPECT_EQ(view->Restrict(r, 0), MAPI_E_TOO_COMPLEX);
    EXPECT_EQ(view->FindRow(r, BOOKMARK_BEGINNING, 0), MAPI_E_TOO_COMPLEX);
  }
  EXPECT_EQ(Count(view.get()), 1u) << "a refused restriction leaves the view as it was";
  // A multi-valued property takes a constant of its element type.
  SRestriction element{};
  element.rt = RES_CONTENT;
  element.res.resContent = {FL_FULLSTRING, CHANGE_PROP_TYPE(PR_DISPLAY_NAME, PT_MV_STRING8), &text};
  EXPECT_EQ(view->Restrict(&element, 0), S_OK);
}

// Records the table notifications it gets: the event, the row's key, the key of the row before
// it ("-" for none) and the row's name as the view shows it. It may read its view while told.
class RecordingSink final : public StackAdviseSink {
 public:
  // One notification as recorded; the defaulted == lets gmock compare whole event lists.
  struct Event {
    ULONG type;
    ULONG key;
    std::string prior;
    std::string name;
    bool operator==(const Event&) const = default;
  };

  // For each notification, checks it is a table event and takes the row's key from propIndex,
  // except for TABLE_RELOAD, which names no row; the prior key is taken only when propPrior
  // carries PR_INSTANCE_KEY, otherwise it stays "-". The name stays "" when the row has none, as
  // for a deletion.
  ULONG STDMETHODCALLTYPE OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    for (ULONG i = 0; i < count; ++i) {
      EXPECT_EQ(notifications[i].ulEventType, fnevTableModified);
      const TABLE_NOTIFICATION& t = notifications[i].info.tab;
      Event e{t.ulTableEvent, 0, "-", ""};
      if (t.ulTableEvent != TABLE_RELOAD) {
        EXPECT_EQ(t.propIndex.ulPropTag, PR_INSTANCE_KEY);
        std::memcpy(&e.key, t.propIndex.Value.bin.lpb, sizeof e.key);
      }
      if (t.propPrior.ulPropTag == PR_INSTANCE_KEY) {
        ULONG prior = 0;
        std::memcpy(&prior, t.propPrior.Value.bin.lpb, sizeof prior);
        e.prior = std::to_string(prior);
      }
      if (const SPropValue* name = PpropFindProp(t.row.lpProps, t.row.cValues, PR_DISPLAY_NAME))
        e.name = name->Value.lpszA;
      events.push_back(e);
      if (view) {  // the table's lock is not held while a sink is told
        ULONG rows = 0;
        EXPECT_EQ(view->GetRowCount(0, &rows), S_OK);
      }
    }
    return 0;
  }

  // Every event received, in order; tests clear it between phases.
  std::vector<Event> events;
  // Set only for a sink whose view should be read during a notification; null skips that read.
  IMAPITable* view = nullptr;
};

TEST_F(TableTest, AdvisedViewsAreToldOfEveryChangeTheyShow) {
  using Event = RecordingSink::Event;
  auto view = View();
  SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
  ASSERT_EQ(view->SortTable(reinterpret_cast<LPSSortOrderSet>(&byName), 0), S_OK);
  RecordingSink sink;
  sink.view = view.get();
  ULONG_PTR connection = 0;
  // Only fnevTableModified is accepted, and a sink is required.
  EXPECT_EQ(view->Advise(fnevObjectModified, &sink, &connection), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(view->Advise(fnevTableModified, nullptr, &connection), MAPI_E_INVALID_PARAMETER);
  ASSERT_EQ(view->Advise(fnevTableModified, &sink, &connection), S_OK);
  // Advise takes one reference to the sink; Unadvise returns it, as refs dropping back to 1 below
  // shows.
  EXPECT_EQ(sink.refs, 2u);
  // A restricted view of the same data is told of the rows it shows only.
  auto restricted = View();
  Restrictions r;
  ASSERT_EQ(restricted->Restrict(r.Property(RELOP_GE, PR_DISPLAY_TYPE, 2), 0), S_OK);
  RecordingSink other;
  ULONG_PTR otherConnection = 0;
  ASSERT_EQ(restricted->Advise(fnevTableModified, &other, &otherConnection), S_OK);

  // In the view sorted by name: m has no prior row; c sorts before m, so no prior either; p
  // follows m, key 1; m2 still sorts between c (key 2) and p.
  ASSERT_EQ(Put(data_.get(), {1, "m", 1}), S_OK);
  ASSERT_EQ(Put(data_.get(), {2, "c", 2}), S_OK);
  ASSERT_EQ(Put(data_.get(), {3, "p", 3}), S_OK);
  ASSERT_EQ(Put(data_.get(), {1, "m2", 1}), S_OK);
  BYTE bytes[4];
  SPropValue key = KeyValue(2, bytes);
  // HrNotify sends a modification for an unchanged row; c is still first, so its prior is "-".
  ASSERT_EQ(data_->HrNotify(0, 1, &key), S_OK);
  ASSERT_EQ(data_->HrDeleteRow(&key), S_OK);
  // Once the row is gone there is nothing left to notify about.
  EXPECT_EQ(data_->HrNotify(0, 1, &key), MAPI_E_NOT_FOUND);
  // Any flags other than zero are refused.
  EXPECT_EQ(data_->HrNotify(1, 1, &key), MAPI_E_UNKNOWN_FLAGS);
  EXPECT_THAT(sink.events, ElementsAre(Event{TABLE_ROW_ADDED, 1, "-", "m"}, Event{TABLE_ROW_ADDED, 2, "-", "c"},
                                       Event{TABLE_ROW_ADDED, 3, "1", "p"}, Event{TABLE_ROW_MODIFIED, 1, "2", "m2"},
                                       Event{TABLE_ROW_MODIFIED, 2, "-", "c"}, Event{TABLE_ROW_DELETED, 2, "-", ""}));
  // The restricted view shows types 2 and 3 only, in table order, so row 1's add and change never
  // reach it and p's prior is c, key 2.
  EXPECT_THAT(other.events, ElementsAre(Event{TABLE_ROW_ADDED, 2, "-", "c"}, Event{TABLE_ROW_ADDED, 3, "2", "p"},
                                        Event{TABLE_ROW_MODIFIED, 2, "-", "c"}, Event{TABLE_ROW_DELETED, 2, "-", ""}));

  // Emptying the table is a reload; after Unadvise nothing more is told.
  sink.events.clear();
  // Emptying the table sends one reload instead of a deletion per row.
  ASSERT_EQ(data_->HrDeleteRows(TAD_ALL_ROWS, nullptr, nullptr), S_OK);
  EXPECT_THAT(sink.events, ElementsAre(Event{TABLE_RELOAD, 0, "-", ""}));
  EXPECT_EQ(view->Unadvise(connection), S_OK);
  EXPECT_EQ(view->Unadvise(connection), MAPI_E_NOT_FOUND);
  EXPECT_EQ(sink.refs, 1u);
  ASSERT_EQ(Put(data_.get(), {4, "z", 4}), S_OK);
  // The row put after Unadvise added no event.
  EXPECT_EQ(sink.events.size(), 1u);
  // Releasing the view drops its hold on a sink that was never unadvised.
  restricted.reset();
  EXPECT_EQ(other.refs, 1u) << "a released view releases its sinks";
}

TEST_F(TableTest, InsertRowPlacesTheRowInTheTablesOwnOrder) {
  ASSERT_EQ(Put(data_.get(), {1, "a", 1}), S_OK);
  ASSERT_EQ(Put(data_.get(), {2, "b", 2}), S_OK);
  // Like Put, but HrInsertRow places the row at a given place in the table's order.
  auto insert = [&](ULONG place, const TestRow& row) {
    BYTE keyBytes[4];
    auto props = row.Props(keyBytes);
    SRow srow{0, static_cast<ULONG>(props.size()), props.data()};
    return data_->HrInsertRow(place, &srow);
  };
  // Place 0 gives first, a, b; place 2 gives first, a, third, b; place 99, past the end, appends
  // last.
  ASSERT_EQ(insert(0, {3, "first", 3}), S_OK);
  ASSERT_EQ(insert(2, {4, "third", 4}), S_OK);
  ASSERT_EQ(insert(99, {5, "last", 5}), S_OK);
  // Key 1 already belongs to a; HrInsertRow refuses it rather than replacing as HrModifyRow does.
  EXPECT_EQ(insert(1, {1, "again", 1}), MAPI_E_INVALID_PARAMETER) << "its index value is taken";
  // Inserting again and again at one place leaves no room between two numbers at some point.
  for (ULONG i = 0; i < 40; ++i) ASSERT_EQ(insert(1, {100 + i, Numbered("x", i), 0}), S_OK);
  auto view = View();
  std::vector<std::string> names = Names(view.get(), 100);
  // Five rows plus forty inserted.
  ASSERT_EQ(names.size(), 45u);
  EXPECT_EQ(names[0], "first");
  EXPECT_EQ(names[1], "x39");
  EXPECT_EQ(names[40], "x0");
  EXPECT_THAT(std::vector<std::string>(names.begin() + 41, names.end()), ElementsAre("a", "third", "b", "last"));
  // HrEnumRow(i) returns the row at table place i, matching the unsorted view's order; each row is
  // freed with MAPIFreeBuffer.
  for (ULONG i = 0; i < 45; ++i) {
    LPSRow row = nullptr;
    ASSERT_EQ(data_->HrEnumRow(i, &row), S_OK);
    EXPECT_STREQ(PpropFindProp(row->lpProps, row->cValues, PR_DISPLAY_NAME)->Value.lpszA, names[i].c_str());
    MAPIFreeBuffer(row);
  }
}

// The index holds no copy of the index values: it must find every row again after rows were
// replaced, renumbered by insertions, deleted and compacted away.
TEST_F(TableTest, TheIndexFindsEveryRowAfterReplacementsRenumberingAndDeletions) {
  auto insert = [&](ULONG place, const TestRow& row) {
    BYTE keyBytes[4];
    auto props = row.Props(keyBytes);
    SRow srow{0, static_cast<ULONG>(props.size()), props.data()};
    return data_->HrInsertRow(place, &srow);
  };
  // 44 rows: r0 to r3, then x0 to x39 inserted after r0; then r2 is replaced and the 20 even keys
  // 100 to 138 are deleted.
  for (ULONG i = 0; i < 4; ++i) ASSERT_EQ(Put(data_.get(), {i, Numbered("r", i), 0}), S_OK);
  for (ULONG i = 0; i < 40; ++i) ASSERT_EQ(insert(1, {100 + i, Numbered("x", i), 0}), S_OK);
  ASSERT_EQ(Put(data_.get(), {2, "r2 again", 0}), S_OK);
  BYTE bytes[4];
  for (ULONG i = 100; i < 140; i += 2) {
    SPropValue key = KeyValue(i, bytes);
    ASSERT_EQ(data_->HrDeleteRow(&key), S_OK);
  }
  const auto name = [&](ULONG key) -> std::string {
    BYTE keyBytes[4];
    SPropValue value = KeyValue(key, keyBytes);
    LPSRow row = nullptr;
    if (data_->HrQueryRow(&value, &row, nullptr) != S_OK) return "<none>";
    std::string text = PpropFindProp(row->lpProps, row->cValues, PR_DISPLAY_NAME)->Value.lpszA;
    MAPIFreeBuffer(row);
    return text;
  };
  EXPECT_EQ(name(0), "r0");
  EXPECT_EQ(name(2), "r2 again");
  EXPECT_EQ(name(3), "r3");
  for (ULONG i = 0; i < 40; ++i) EXPECT_EQ(name(100 + i), i % 2 ? Numbered("x", i) : "<none>") << i;
  // A deleted neighbour does not stop a surviving row from being replaced in place.
  ASSERT_EQ(Put(data_.get(), {101, "x1 again", 0}), S_OK);
  EXPECT_EQ(name(101), "x1 again");
  // 44 rows less the 20 deleted; replacements added none.
  EXPECT_EQ(Count(View().get()), 24u);
}

TEST_F(TableTest, TableDataQueriesAndEnumeratesRows) {
  // Each row also carries PR_SEARCH_KEY "b", a fourth value that is not among the view's columns.
  for (ULONG i = 0; i < 4; ++i) ASSERT_EQ(Put(data_.get(), {i, Numbered("r", i), LONG(i), "b"}), S_OK);
  BYTE bytes[4];
  SPropValue key = KeyValue(2, bytes);
  LPSRow row = nullptr;
  ULONG index = 99;
  // index reports the row's place in the table, key 2 at place 2.
  ASSERT_EQ(data_->HrQueryRow(&key, &row, &index), S_OK);
  EXPECT_EQ(index, 2u);
  ASSERT_EQ(row->cValues, 4u);  // all the row's values, not only the columns
  EXPECT_STREQ(PpropFindProp(row->lpProps, row->cValues, PR_DISPLAY_NAME)->Value.lpszA, "r2");
  MAPIFreeBuffer(row);

  key = KeyValue(1, bytes);
  ASSERT_EQ(data_->HrDeleteRow(&key), S_OK);
  EXPECT_EQ(data_->HrQueryRow(&key, &row, nullptr), MAPI_E_NOT_FOUND);
  std::vector<std::string> names;
  // HrEnumRow past the last row still succeeds but hands back a null row, which ends the loop.
  for (ULONG i = 0;; ++i) {
    ASSERT_EQ(data_->HrEnumRow(i, &row), S_OK);
    if (!row) break;
    names.push_back(PpropFindProp(row->lpProps, row->cValues, PR_DISPLAY_NAME)->Value.lpszA);
    MAPIFreeBuffer(row);
  }
  EXPECT_THAT(names, ElementsAre("r0", "r2", "r3"));
  ULONG deleted = 0;
  // The deleted count reports the three rows left after key 1 went.
  ASSERT_EQ(data_->HrDeleteRows(TAD_ALL_ROWS, nullptr, &deleted), S_OK);
  EXPECT_EQ(deleted, 3u);
  EXPECT_EQ(Count(View().get()), 0u);
}

// Counts calls of CountRelease; read after each Release in the test below.
std::atomic<int> releasedViews{0};
// Release callback given to HrGetView; callerData is the 42 passed there.
void STDMETHODCALLTYPE CountRelease(ULONG_PTR callerData, LPTABLEDATA data, LPMAPITABLE view) {
  EXPECT_EQ(callerData, 42u);
  EXPECT_NE(data, nullptr);
  EXPECT_NE(view, nullptr);
  ++releasedViews;
}

TEST_F(TableTest, AViewKeepsItsDataAliveAndReportsItsRelease) {
  ASSERT_EQ(Put(data_.get(), {1, "Anna", 1}), S_OK);
  LPMAPITABLE view = nullptr;
  ASSERT_EQ(data_->HrGetView(nullptr, CountRelease, 42, &view), S_OK);
  data_.reset();  // the view holds its own reference
  EXPECT_THAT(Names(view, 5), ElementsAre("Anna"));
  LPVOID other = nullptr;
  EXPECT_EQ(view->QueryInterface(IID_IMAPIProp, &other), MAPI_E_INTERFACE_NOT_SUPPORTED);
  // A successful QueryInterface adds a reference, so the first Release below does not end the
  // view.
  ASSERT_EQ(view->QueryInterface(IID_IMAPITable, &other), S_OK);
  EXPECT_EQ(view->ExpandRow(0, nullptr, 0, 0, nullptr, nullptr), MAPI_E_NO_SUPPORT);  // no categories
  view->Release();
  // One reference is still out, so the callback has not run.
  EXPECT_EQ(releasedViews, 0);
  static_cast<IMAPITable*>(other)->Release();
  // The last Release ends the view and runs the callback exactly once.
  EXPECT_EQ(releasedViews, 1);
}

TEST_F(TableTest, ViewsAndWritersWorkFromSeveralThreads) {
  auto view = View();
  std::atomic<bool> done{false};
  // Writes 2000 times over keys 0 to 499, so at most 500 rows exist at any time; on every seventh
  // write it deletes a key that may already be gone, and that result is ignored.
  std::thread writer([&] {
    for (ULONG i = 0; i < 2000; ++i) {
      EXPECT_EQ(Put(data_.get(), {i % 500, Numbered("name ", i), LONG(i)}), S_OK);
      if (i % 7 == 0) {
        BYTE bytes[4];
        SPropValue key = KeyValue((i * 13) % 500, bytes);
        data_->HrDeleteRow(&key);
      }
    }
    done = true;
  });
  // The reader sorts while the writer is already running, then rereads from the start until the
  // writer is done; every call must succeed.
  SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_DESCEND}}};
  ASSERT_EQ(view->SortTable(reinterpret_cast<LPSSortOrderSet>(&byName), 0), S_OK);
  do {
    ASSERT_EQ(view->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    RowSet rows;
    ASSERT_EQ(view->QueryRows(50, 0, &rows.p), S_OK);
    ULONG count = 0;
    ASSERT_EQ(view->GetRowCount(0, &count), S_OK);
    // Keys stay within 0 to 499, so no view can count more than 500 rows.
    EXPECT_LE(count, 500u);
  } while (!done);
  writer.join();
}

TEST_F(TableTest, AHundredThousandRowsRestrictedSortedAndReadPageByPage) {
  constexpr ULONG kRows = 100000;
  std::vector<std::string> names(kRows);
  for (ULONG i = 0; i < kRows; ++i) {
    names[i] = GeneratedName(i);
    ASSERT_EQ(Put(data_.get(), {i, names[i], LONG(i)}), S_OK);
  }
  auto view = View();
  Restrictions r;
  ASSERT_EQ(view->Restrict(r.Content(PR_DISPLAY_NAME, FL_SUBSTRING | FL_IGNORECASE, "ANB"), 0), S_OK);
  SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
  ASSERT_EQ(view->SortTable(reinterpret_cast<LPSSortOrderSet>(&byName), 0), S_OK);

  // The expected rows fold each name byte by byte with std::toupper and search for "ANB", in table
  // order.
  std::vector<std::string> expected;
  for (const auto& name : names) {
    std::string upper = name;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find("ANB") != std::string::npos) expected.push_back(name);
  }
  // stable_sort with CompareStringA ignoring case gives the order the view's ascending sort must
  // produce; names that compare equal keep table order.
  std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_LESS_THAN;
  });
  // More than 1000 matches means more than 20 pages of 50, so paging is really tested.
  ASSERT_GT(expected.size(), 1000u);
  EXPECT_EQ(Count(view.get()), expected.size());

  std::vector<std::string> read;
  // Reads pages of 50 from the cursor until QueryRows returns none; each page continues where the
  // last stopped.
  for (;;) {
    auto page = Names(view.get(), 50);
    if (page.empty()) break;
    EXPECT_LE(page.size(), 50u);
    read.insert(read.end(), page.begin(), page.end());
  }
  EXPECT_EQ(read, expected);
  // The cursor is now at the end, so -3 reads the last three matches in sort order, moving the
  // cursor back.
  EXPECT_THAT(Names(view.get(), -3), ElementsAreArray(expected.end() - 3, expected.end()));
}

}  // namespace
