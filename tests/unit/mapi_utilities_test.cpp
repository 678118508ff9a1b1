// MAPI's utilities: sizes, validation, relocation, texts and byte order, the default
// allocator, property data objects and the one-property and all-rows shortcuts.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "mapicode.h"
#include "mapiguid.h"
#include "mapiptr.h"
#include "mapispi.h"  // IMalloc
#include "mapitable.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"

namespace {

// Shared test data, kept static so pointers stored in SPropValue structures stay valid for a whole
// test; texts and textsW each hold two pointers to the same three-character string.
char hi[] = "Hi!";
WCHAR hiW[] = {'H', 'i', '!', 0};
LPSTR texts[] = {hi, hi};
LPWSTR textsW[] = {hiW, hiW};
// Only the first ten bytes are set and the other 22 are zero. Both SBinary entries point here, the
// first with 19 bytes and the second with one, so a size of 20 for the pair comes from the counts
// alone.
BYTE raw[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
SBinary bins[] = {{19, raw}, {1, raw}};
// Every field is nonzero, so a relocated copy cannot match it by accident of zero fill.
GUID guid{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
// Zero-filled arrays that give multi-valued GUID and long properties a non-null array pointer in
// the validation tests.
GUID guids[2] = {};
LONG longs[2] = {};

// The whole union starts zeroed, so any pointer or count a test does not set reads as null or 0;
// the other helpers build on this.
SPropValue Value(ULONG tag) {
  SPropValue v{};
  v.ulPropTag = tag;
  return v;
}

SPropValue Long(ULONG tag, LONG n) {
  SPropValue v = Value(tag);
  v.Value.l = n;
  return v;
}

// The const is cast away only because the union member is non-const; tests pass literals or
// strings that outlive the value.
SPropValue String(ULONG tag, const char* text) {
  SPropValue v = Value(tag);
  v.Value.lpszA = const_cast<LPSTR>(text);
  return v;
}

// Every buffer a test hands out is back when it ends.
class Buffers : public ::testing::Test {
 protected:
  // Records the count at the start, so a test may begin while other buffers exist and is still
  // checked for its own leaks.
  void SetUp() override { before_ = MAPIOutstandingBuffers(); }
  // Fixtures derived from this one must release their objects before calling this, or buffers
  // still held by those objects count as leaked.
  void TearDown() override { EXPECT_EQ(MAPIOutstandingBuffers(), before_) << "buffers were not freed"; }

 private:
  std::size_t before_ = 0;
};

// A flags value of 0 is expected to succeed, and each initialisation is matched by one
// deinitialisation.
TEST(MapiUtil, InitAndDeinitPair) {
  EXPECT_EQ(ScInitMapiUtil(0), S_OK);
  DeinitMapiUtil();
}

// Expected sizes count the bytes reachable from the value: fixed types give their width and
// pointer types give the data pointed at. PT_STRING8 "Hi!" is 3 characters plus terminator, 4;
// PT_UNICODE is the same 4 characters at 2 bytes each, 8; PT_MV_STRING8 doubles 4 to 8;
// PT_MV_BINARY adds 19 and 1 to get 20. Types with no data, an unknown type and multi-valued
// PT_ERROR give 0.
TEST(MapiUtil, UlPropSizeCountsTheDataNotThePointers) {
  struct Case {
    ULONG type;
    ULONG expected;
    void (*fill)(SPropValue&);
  } cases[] = {
      {PT_I2, 2, nullptr},
      {PT_BOOLEAN, 2, nullptr},
      {PT_LONG, 4, nullptr},
      {PT_ERROR, 4, nullptr},
      {PT_R4, 4, nullptr},
      {PT_DOUBLE, 8, nullptr},
      {PT_APPTIME, 8, nullptr},
      {PT_CURRENCY, 8, nullptr},
      {PT_SYSTIME, 8, nullptr},
      {PT_I8, 8, nullptr},
      {PT_CLSID, 16, nullptr},
      {PT_OBJECT, 0, nullptr},
      {PT_NULL, 0, nullptr},
      {PT_UNSPECIFIED, 0, nullptr},
      {0x0049, 0, nullptr},  // no type of MAPI's
      {PT_STRING8, 4, [](SPropValue& v) { v.Value.lpszA = hi; }},
      {PT_UNICODE, 8, [](SPropValue& v) { v.Value.lpszW = hiW; }},
      {PT_BINARY, 19, [](SPropValue& v) { v.Value.bin.cb = 19; }},
      {PT_MV_I2, 4, [](SPropValue& v) { v.Value.MVi.cValues = 2; }},
      {PT_MV_LONG, 8, [](SPropValue& v) { v.Value.MVl.cValues = 2; }},
      {PT_MV_I8, 16, [](SPropValue& v) { v.Value.MVli.cValues = 2; }},
      {PT_MV_SYSTIME, 16, [](SPropValue& v) { v.Value.MVft.cValues = 2; }},
      {PT_MV_CLSID, 32, [](SPropValue& v) { v.Value.MVguid.cValues = 2; }},
      {PT_MV_STRING8, 8,
       [](SPropValue& v) {
         v.Value.MVszA = {2, texts};
       }},
      {PT_MV_UNICODE, 16,
       [](SPropValue& v) {
         v.Value.MVszW = {2, textsW};
       }},
      {PT_MV_BINARY, 20,
       [](SPropValue& v) {
         v.Value.MVbin = {2, bins};
       }},
      {MV_FLAG | PT_ERROR, 0, nullptr},
  };
  // Each case builds a zeroed value with the case's type and a fixed ID, and the fill function
  // sets only the fields the size depends on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SPropValue v = Value(PROP_TAG(c.type, 0x6001));
    if (c.fill) c.fill(v);
    EXPECT_EQ(UlPropSize(&v), c.expected);
  }
  // A null value is answered with a size of 0, not a failure.
  EXPECT_EQ(UlPropSize(nullptr), 0u);
}

// Lookup compares only property IDs, so a PT_NULL tag still finds PR_DISPLAY_NAME and a PT_ERROR
// entry answers PR_EMAIL_ADDRESS. The count bounds the search, so a count of 2 misses the third
// entry.
TEST(MapiUtil, LpValFindPropMatchesTheIdWhateverTheType) {
  SPropValue props[] = {Long(PR_DISPLAY_TYPE, 1), String(PR_DISPLAY_NAME, "a"),
                        Long(CHANGE_PROP_TYPE(PR_EMAIL_ADDRESS, PT_ERROR), MAPI_E_NOT_FOUND)};
  EXPECT_EQ(LpValFindProp(PR_DISPLAY_NAME, 3, props), &props[1]);
  EXPECT_EQ(LpValFindProp(CHANGE_PROP_TYPE(PR_DISPLAY_NAME, PT_NULL), 3, props), &props[1]);
  EXPECT_EQ(LpValFindProp(PR_EMAIL_ADDRESS, 3, props), &props[2]);
  EXPECT_EQ(LpValFindProp(PR_EMAIL_ADDRESS, 2, props), nullptr);  // past the count
  EXPECT_EQ(LpValFindProp(PR_COMMENT, 3, props), nullptr);
  EXPECT_EQ(LpValFindProp(PR_DISPLAY_NAME, 3, nullptr), nullptr);
}

// The values need every kind of out-of-line data (a string array, a string, a binary array, a GUID
// pointer and a wide string), so relocation has to fix pointers at two levels.
TEST(MapiUtil, ScRelocPropsMovesACopyToItsNewPlace) {
  SPropValue values[5] = {Value(PROP_TAG(PT_MV_STRING8, 1)), String(PROP_TAG(PT_STRING8, 2), "Test"),
                          Value(PROP_TAG(PT_MV_BINARY, 3)), Value(PROP_TAG(PT_CLSID, 4)),
                          Value(PROP_TAG(PT_UNICODE, 5))};
  values[0].Value.MVszA = {2, texts};
  values[2].Value.MVbin = {2, bins};
  values[3].Value.lpguid = &guid;
  values[4].Value.lpszW = hiW;
  ULONG counted = 0;
  ASSERT_EQ(ScCountProps(5, values, &counted), S_OK);
  // The blocks are vectors of max_align_t so a copied SPropValue array is suitably aligned; the
  // division rounds down and one element is added, so each block holds at least counted bytes.
  std::vector<std::max_align_t> first(counted / sizeof(std::max_align_t) + 1), second(first.size());
  ULONG used = 0;
  // ScCopyProps must use exactly the byte count ScCountProps predicted, or blocks sized from that
  // count could be overrun.
  ASSERT_EQ(ScCopyProps(5, values, first.data(), &used), S_OK);
  EXPECT_EQ(used, counted);
  // The copy's pointers lead into the first block; the old place is gone before relocation.
  std::memcpy(second.data(), first.data(), used);
  // Zeroing the source means a pointer that relocation missed would read zeros instead of the
  // expected strings and bytes.
  std::memset(first.data(), 0, used);
  ULONG relocated = 0;
  auto* moved = reinterpret_cast<LPSPropValue>(second.data());
  // The old base is first and the new base second. Every pointer that lay inside first is expected
  // to move by the same offset into second, and the size reported matches the copy.
  ASSERT_EQ(ScRelocProps(5, moved, first.data(), second.data(), &relocated), S_OK);
  EXPECT_EQ(relocated, counted);
  const auto* start = reinterpret_cast<const char*>(second.data());
  // True only for an address within the relocated block, which shows a pointer was rebased rather
  // than left at the zeroed block or at the caller's originals.
  auto inside = [&](const void* p) {
    const auto* c = static_cast<const char*>(p);
    return c >= start && c < start + used;
  };
  // The array of string pointers must itself be relocated before its elements can be read, hence
  // ASSERT rather than EXPECT.
  ASSERT_TRUE(inside(moved[0].Value.MVszA.lppszA));
  for (ULONG i = 0; i < 2; ++i) {
    EXPECT_TRUE(inside(moved[0].Value.MVszA.lppszA[i]));
    EXPECT_STREQ(moved[0].Value.MVszA.lppszA[i], "Hi!");
    ASSERT_TRUE(inside(moved[2].Value.MVbin.lpbin[i].lpb));
    EXPECT_EQ(moved[2].Value.MVbin.lpbin[i].cb, bins[i].cb);
    EXPECT_EQ(std::memcmp(moved[2].Value.MVbin.lpbin[i].lpb, raw, bins[i].cb), 0);
  }
  EXPECT_TRUE(inside(moved[1].Value.lpszA));
  EXPECT_STREQ(moved[1].Value.lpszA, "Test");
  EXPECT_TRUE(inside(moved[3].Value.lpguid));
  EXPECT_TRUE(*moved[3].Value.lpguid == guid);
  EXPECT_TRUE(inside(moved[4].Value.lpszW));
  EXPECT_EQ(std::memcmp(moved[4].Value.lpszW, hiW, sizeof hiW), 0);

  // A zero count, a null value array or a null old base are each rejected, even with a null count
  // output.
  EXPECT_EQ(ScRelocProps(0, moved, first.data(), second.data(), nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(ScRelocProps(1, nullptr, first.data(), second.data(), nullptr), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(ScRelocProps(1, moved, nullptr, second.data(), nullptr), MAPI_E_INVALID_PARAMETER);
}

// Walks every 16-bit type. Masking MV_FLAG off makes a multi-valued form acceptable whenever its
// single form is, so MV_FLAG|PT_NULL counts as good here, while 0x0049 and its multi-valued form
// are bad.
TEST(MapiUtil, FBadPropTagKnowsMapisTypes) {
  for (ULONG type = 0; type < 0x10000; ++type) {
    bool good = false;
    switch (type & ~MV_FLAG) {
      case PT_UNSPECIFIED:
      case PT_NULL:
      case PT_I2:
      case PT_LONG:
      case PT_R4:
      case PT_DOUBLE:
      case PT_CURRENCY:
      case PT_APPTIME:
      case PT_ERROR:
      case PT_BOOLEAN:
      case PT_OBJECT:
      case PT_I8:
      case PT_STRING8:
      case PT_UNICODE:
      case PT_SYSTIME:
      case PT_CLSID:
      case PT_BINARY: good = true;
    }
    ASSERT_EQ(FBadPropTag(PROP_TAG(type, 0x3001)) != 0, !good) << type;
  }
}

// Each case is checked three ways: as a bare value, as the only value of a row, and as the second
// row of a two-row set whose first row is empty. Row and row-set validation must therefore pass
// the value's verdict through unchanged.
TEST(MapiUtil, FBadPropChecksThePointersAValueNeeds) {
  // Static so the captureless fill lambdas below can refer to them.
  static LPSTR withNull[] = {hi, nullptr};
  static SBinary badBins[] = {{1, raw}, {3, nullptr}};
  struct Case {
    const char* what;
    ULONG type;
    bool bad;
    void (*fill)(SPropValue&);
  } cases[] = {
      {"a long", PT_LONG, false, nullptr},
      {"an object", PT_OBJECT, false, nullptr},
      {"a text", PT_STRING8, false, [](SPropValue& v) { v.Value.lpszA = hi; }},
      {"a null text", PT_STRING8, true, nullptr},
      {"a null wide text", PT_UNICODE, true, nullptr},
      {"a null GUID", PT_CLSID, true, nullptr},
      {"a GUID", PT_CLSID, false, [](SPropValue& v) { v.Value.lpguid = &guid; }},
      {"no bytes", PT_BINARY, false, nullptr},
      {"bytes missing", PT_BINARY, true, [](SPropValue& v) { v.Value.bin.cb = 4; }},
      {"an empty array", PT_MV_LONG, false, nullptr},
      {"an array missing", PT_MV_LONG, true, [](SPropValue& v) { v.Value.MVl.cValues = 2; }},
      {"an array", PT_MV_LONG, false,
       [](SPropValue& v) {
         // Two zero longs behind a non-null pointer pass. The case before has a count of 2 with a
         // null array and fails, while a zero count with a null pointer passes.
         v.Value.MVl = {2, longs};
       }},
      {"texts", PT_MV_STRING8, false,
       [](SPropValue& v) {
         v.Value.MVszA = {2, texts};
       }},
      {"a null among texts", PT_MV_STRING8, true,
       [](SPropValue& v) {
         v.Value.MVszA = {2, withNull};
       }},
      {"bytes missing in an array", PT_MV_BINARY, true,
       [](SPropValue& v) {
         v.Value.MVbin = {2, badBins};
       }},
      {"GUIDs", PT_MV_CLSID, false,
       [](SPropValue& v) {
         v.Value.MVguid = {2, guids};
       }},
      {"an instance type", MV_INSTANCE | PT_MV_LONG, true, nullptr},
      {"no type of MAPI's", 0x0049, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SPropValue v = Value(PROP_TAG(c.type, 0x6001));
    if (c.fill) c.fill(v);
    EXPECT_EQ(FBadProp(&v) != 0, c.bad);
    // The first field is padding; cValues is 1 and lpProps points at the value under test.
    SRow row{0, 1, &v};
    EXPECT_EQ(FBadRow(&row) != 0, c.bad);
    // The first row has no values and a null pointer. It must count as good, since the whole set
    // takes the case's verdict.
    SizedSRowSet(2, set) = {2, {{0, 0, nullptr}, row}};
    EXPECT_EQ(FBadRowSet(reinterpret_cast<LPSRowSet>(&set)) != 0, c.bad);
  }
  EXPECT_TRUE(FBadProp(nullptr));
  EXPECT_TRUE(FBadRow(nullptr));
  EXPECT_TRUE(FBadRowSet(nullptr));
  // A row claiming two values behind a null pointer is bad.
  SRow missing{0, 2, nullptr};
  EXPECT_TRUE(FBadRow(&missing));
}

// The set is bad only when a column's type is PT_ERROR on its own or unknown; PT_UNSPECIFIED,
// MV_FLAG|PT_ERROR and multi-valued strings are accepted as columns.
TEST(MapiUtil, FBadColumnSetRefusesTheErrorTypeAsAColumn) {
  struct Case {
    ULONG tag;
    bool bad;
  } cases[] = {
      {PR_DISPLAY_NAME, false},
      {PROP_TAG(PT_UNSPECIFIED, 0x3001), false},
      {CHANGE_PROP_TYPE(PR_DISPLAY_NAME, PT_ERROR), true},
      {CHANGE_PROP_TYPE(PR_DISPLAY_NAME, MV_FLAG | PT_ERROR), false},
      {CHANGE_PROP_TYPE(PR_DISPLAY_NAME, PT_MV_STRING8), false},
      {CHANGE_PROP_TYPE(PR_DISPLAY_NAME, 0x0049), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // PR_ENTRYID is a valid first column, so the verdict rests on the second tag.
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, c.tag}};
    EXPECT_EQ(FBadColumnSet(reinterpret_cast<LPSPropTagArray>(&columns)) != 0, c.bad);
  }
  EXPECT_TRUE(FBadColumnSet(nullptr));
}

TEST(MapiUtil, FBadRglpszFindsANullText) {
  LPSTR a[] = {hi, hi, nullptr};
  LPWSTR w[] = {hiW, hiW, nullptr};
  // The count limits the scan, so the trailing null is seen only with a count of 3. A null array
  // with a positive count is bad.
  EXPECT_FALSE(FBadRglpszA(a, 2));
  EXPECT_TRUE(FBadRglpszA(a, 3));
  EXPECT_TRUE(FBadRglpszA(nullptr, 1));
  EXPECT_FALSE(FBadRglpszW(w, 2));
  EXPECT_TRUE(FBadRglpszW(w, 3));
  EXPECT_TRUE(FBadRglpszW(nullptr, 1));
}

// Only the first count elements are byte-reversed: 0xFF01 becomes 0x01FF and 0xFFFF0001 becomes
// 0x0100FFFF, while the element past the count keeps its value.
TEST(MapiUtil, SwapsReverseBytesOfTheCountOnly) {
  USHORT words[] = {0xFF01, 0x10FF, 0x2001};
  SwapPword(words, 2);
  EXPECT_EQ(words[0], 0x01FF);
  EXPECT_EQ(words[1], 0xFF10);
  EXPECT_EQ(words[2], 0x2001);
  ULONG longs4[] = {0xFFFF0001u, 0x1000FFFFu, 0x20000001u, 0x12345678u};
  SwapPlong(longs4, 2);
  EXPECT_EQ(longs4[0], 0x0100FFFFu);
  EXPECT_EQ(longs4[1], 0xFFFF0010u);
  EXPECT_EQ(longs4[2], 0x20000001u);
  SwapPlong(longs4 + 3, 1);
  EXPECT_EQ(longs4[3], 0x78563412u);
}

TEST(MapiUtil, HexAndBinaryRoundTrip) {
  BYTE all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<BYTE>(i);
  // The buffer holds two characters per byte, a terminator, and one spare 'X' that must survive,
  // showing that HexFromBin writes exactly 513 characters.
  std::string hex(2 * 256 + 2, 'X');
  HexFromBin(all, 256, hex.data());
  // Output is uppercase with two digits per byte, so byte 0xAB sits at offset 2 × 0xAB = 342.
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(2 * 0xAB, 2), "AB");
  EXPECT_EQ(hex[512], '\0');
  EXPECT_EQ(hex[513], 'X');  // nothing past the terminator
  BYTE back[256] = {};
  // The terminated text is read back into 256 bytes and must give the original sequence.
  ASSERT_TRUE(FBinFromHex(hex.data(), back));
  EXPECT_EQ(std::memcmp(back, all, 256), 0);

  // Parsing accepts either letter case. It fails on an odd digit count, a non-hex digit or a
  // leading space, and an empty text succeeds without writing a byte.
  struct Case {
    const char* text;
    bool ok;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"", true, {}},    {"0aFf", true, {0x0A, 0xFF}}, {"abc", false, {}},  // an odd count
      {"0G", false, {}}, {" 01", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Copied into a mutable string because FBinFromHex takes a non-const pointer.
    std::string text = c.text;
    BYTE out[8] = {};
    EXPECT_EQ(FBinFromHex(text.data(), out) != FALSE, c.ok);
    if (c.ok) {
      // Only the expected number of bytes is compared; the zeros after them are not checked.
      EXPECT_EQ(std::vector<BYTE>(out, out + c.bytes.size()), c.bytes);
    }
  }
  // With a zero count only the terminator is written, over the first character of "XY".
  char empty[4] = "XY";
  HexFromBin(all, 0, empty);
  EXPECT_STREQ(empty, "");
}

// Both parsers start at the first character and stop at the first one outside their base, with no
// skipping of spaces. "12ab" gives 12 in decimal but 0x12AB in hex, "fF" gives 0 and 0xFF, " 4"
// gives 0 in both, and a null text gives 0.
TEST(MapiUtil, NumbersFromTextsStopAtTheFirstOtherCharacter) {
  struct Case {
    const char* text;
    UINT decimal;
    ULONG hex;
  } cases[] = {
      {"105679", 105679, 0x105679}, {"fF", 0, 0xFF}, {" 4", 0, 0}, {"12ab", 12, 0x12AB}, {"", 0, 0}, {"9z", 9, 9},
      {"C0FFEE", 0, 0xC0FFEE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UFromSz(c.text), c.decimal);
    EXPECT_EQ(UlFromSzHex(c.text), c.hex);
  }
  EXPECT_EQ(UFromSz(nullptr), 0u);
  EXPECT_EQ(UlFromSzHex(nullptr), 0u);
}

// The expected counts follow (length / 4 + 1) × 3 with integer division: 7 characters give (1 + 1)
// × 3 = 6, 127 give (31 + 1) × 3 = 96, and even an empty text gives 3.
TEST(MapiUtil, CbOfEncodedGivesThreeBytesForEveryFourCharacters) {
  struct Case {
    std::size_t length;
    ULONG bytes;
  } cases[] = {{0, 3}, {1, 3}, {3, 3}, {4, 6}, {7, 6}, {8, 9}, {127, 96}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(CbOfEncoded(std::string(c.length, '?').c_str()), c.bytes);
  }
}

// The bound counts the terminator, so "TEST" needs a bound of 5 and a bound of 4 is bad. An empty
// text with a bound of 1 is good, and a null pointer with a bound of 0 is bad.
TEST(MapiUtil, IsBadBoundedStringPtrWantsTheTerminatorWithinTheBound) {
  EXPECT_TRUE(IsBadBoundedStringPtr(nullptr, 0));
  EXPECT_TRUE(IsBadBoundedStringPtr("TEST", 4));
  EXPECT_FALSE(IsBadBoundedStringPtr("TEST", 5));
  EXPECT_FALSE(IsBadBoundedStringPtr("", 1));
}

// A second call returns the same allocator object, and it answers IUnknown and IMalloc with
// itself.
TEST(MapiUtil, TheDefaultMallocIsCOMsAllocator) {
  LPMALLOC malloc = MAPIGetDefaultMalloc();
  ASSERT_NE(malloc, nullptr);
  EXPECT_EQ(MAPIGetDefaultMalloc(), malloc);
  for (const IID* iid : {&IID_IUnknown, &IID_IMalloc}) {
    LPVOID p = nullptr;
    EXPECT_EQ(malloc->QueryInterface(*iid, &p), S_OK);
    EXPECT_EQ(p, malloc);
  }
  // Seeded with a non-null value to show that an unsupported interface clears the output.
  LPVOID none = malloc;
  EXPECT_EQ(malloc->QueryInterface(IID_IMAPIProp, &none), MAPI_E_INTERFACE_NOT_SUPPORTED);
  EXPECT_EQ(none, nullptr);
  // AddRef and Release both return 1, so the callers' reference counting does not change the count
  // this object reports.
  EXPECT_EQ(malloc->AddRef(), 1u);
  EXPECT_EQ(malloc->Release(), 1u);
  auto* block = static_cast<char*>(malloc->Alloc(61));
  ASSERT_NE(block, nullptr);
  // The size reported may exceed the request but not fall short of it.
  EXPECT_GE(malloc->GetSize(block), 61u);
  std::memset(block, 'x', 61);
  // Growing to 200 bytes keeps the first 61, and block[60] is the last byte written.
  block = static_cast<char*>(malloc->Realloc(block, 200));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[60], 'x');
  // DidAlloc answers -1, the IMalloc result for "cannot tell", even for a block this allocator
  // just returned.
  EXPECT_EQ(malloc->DidAlloc(block), -1);
  malloc->Free(block);
  malloc->HeapMinimize();
}

// Holds one property data object built with the MAPI allocators. The helpers read the tag list and
// access flags through the object's own interface, and keep each returned buffer in a MapiBuffer.
class PropData : public Buffers {
 protected:
  void SetUp() override {
    Buffers::SetUp();
    ASSERT_EQ(
        CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, data_.put()),
        S_OK);
  }
  // The object is released first, so its buffers are gone before Buffers::TearDown counts the
  // outstanding ones.
  void TearDown() override {
    data_.reset();
    Buffers::TearDown();
  }

  // Returns the stored tags in the object's order, or an empty list when no array comes back.
  std::vector<ULONG> Tags() {
    MapiBuffer<SPropTagArray> tags;
    EXPECT_EQ(data_->GetPropList(0, tags.put_typed()), S_OK);
    if (!tags.get()) return {};
    return std::vector<ULONG>(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  }
  // Access comes back as two parallel arrays, a tag and its flags at the same index. A tag that is
  // not found gives 0, a value SetAccess refuses.
  ULONG AccessOf(ULONG tag) {
    MapiBuffer<SPropTagArray> tags;
    MapiBuffer<ULONG> access;
    EXPECT_EQ(data_->HrGetPropAccess(tags.put_typed(), access.put_typed()), S_OK);
    for (ULONG i = 0; tags.get() && i < tags->cValues; ++i)
      if (tags->aulPropTag[i] == tag) return access.get()[i];
    return 0;
  }
  // Sets one property's access through a one-element tag array and returns the object's own
  // result, so refused combinations surface as its error.
  HRESULT SetAccess(ULONG tag, ULONG access) {
    SizedSPropTagArray(1, tags) = {1, {tag}};
    return data_->HrSetPropAccess(reinterpret_cast<LPSPropTagArray>(&tags), &access);
  }

  ComPtr<IPropData> data_;
};

TEST_F(PropData, StartsEmptyAndAnswersItsInterfaces) {
  EXPECT_TRUE(Tags().empty());
  MapiBuffer<MAPIERROR> error;
  // For a new object, no extended error text is returned and the output stays null.
  EXPECT_EQ(data_->GetLastError(E_INVALIDARG, 0, error.put_typed()), S_OK);
  EXPECT_EQ(error.get(), nullptr);
  for (const IID* iid : {&IID_IUnknown, &IID_IMAPIProp, &IID_IMAPIPropData}) {
    ComPtr<IUnknown> other;
    EXPECT_EQ(data_->QueryInterface(*iid, reinterpret_cast<LPVOID*>(other.put())), S_OK);
  }
  ComPtr<IUnknown> table;
  EXPECT_EQ(data_->QueryInterface(IID_IMAPITable, reinterpret_cast<LPVOID*>(table.put())),
            MAPI_E_INTERFACE_NOT_SUPPORTED);

  LPPROPDATA none = nullptr;
  EXPECT_EQ(CreateIProp(&IID_IMAPITable, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, &none),
            MAPI_E_INTERFACE_NOT_SUPPORTED);
  // CreateIProp rejects a table IID, a null allocator or a null output, and the output is left
  // null in each case.
  EXPECT_EQ(CreateIProp(nullptr, nullptr, MAPIAllocateMore, MAPIFreeBuffer, nullptr, &none), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(CreateIProp(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, nullptr),
            MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(none, nullptr);
}

TEST_F(PropData, KeepsValuesAndAnswersWhatIsMissingWithErrors) {
  SPropValue values[] = {String(PR_DISPLAY_NAME, "Ada Lovelace"), Long(PR_DISPLAY_TYPE, 3)};
  ASSERT_EQ(data_->SetProps(2, values, nullptr), S_OK);
  EXPECT_EQ(Tags(), (std::vector<ULONG>{PR_DISPLAY_NAME, PR_DISPLAY_TYPE}));

  // The second tag asks by ID with PT_UNSPECIFIED and gets the stored type back. PR_COMMENT is
  // absent and the last tag asks for PR_DISPLAY_TYPE with the wrong type, so both come back as
  // PT_ERROR entries, and the call returns the warning with all four values in order.
  SizedSPropTagArray(4, asked) = {4,
                                  {PR_DISPLAY_TYPE, PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_DISPLAY_NAME)), PR_COMMENT,
                                   CHANGE_PROP_TYPE(PR_DISPLAY_TYPE, PT_STRING8)}};
  ULONG count = 0;
  MapiBuffer<SPropValue> answer;
  ASSERT_EQ(data_->GetProps(reinterpret_cast<LPSPropTagArray>(&asked), 0, &count, answer.put_typed()),
            MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(answer.get()[0].Value.l, 3);
  EXPECT_EQ(answer.get()[1].ulPropTag, PR_DISPLAY_NAME);
  EXPECT_STREQ(answer.get()[1].Value.lpszA, "Ada Lovelace");
  EXPECT_EQ(answer.get()[2].ulPropTag, CHANGE_PROP_TYPE(PR_COMMENT, PT_ERROR));
  EXPECT_EQ(answer.get()[2].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(answer.get()[3].ulPropTag, CHANGE_PROP_TYPE(PR_DISPLAY_TYPE, PT_ERROR));

  // A new value of the same ID replaces the old, whatever its type; the caller's copy is not kept.
  std::string text = "Grace Hopper";
  // Set from a std::string that is then overwritten, so reading the new text back checks that the
  // object holds text of its own.
  SPropValue replaced = String(PR_DISPLAY_NAME, text.c_str());
  ASSERT_EQ(data_->SetProps(1, &replaced, nullptr), S_OK);
  text.assign(text.size(), '?');
  // A null tag array asks for every property. The count is still 2 because the replacement took
  // the old property's place, first in the list.
  ASSERT_EQ(data_->GetProps(nullptr, 0, &count, answer.put_typed()), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(answer.get()[0].Value.lpszA, "Grace Hopper");
}

// Each refused value is paired with a valid long. The call must fail as a whole with
// MAPI_E_INVALID_PARAMETER, leave problems null and store neither value.
TEST_F(PropData, RefusesValuesThatCannotBeKept) {
  struct Case {
    const char* what;
    SPropValue value;
  } cases[] = {
      {"PT_NULL", Value(PROP_TAG(PT_NULL, 1))},
      {"PT_OBJECT", Value(PROP_TAG(PT_OBJECT, 1))},
      {"PT_UNSPECIFIED", Value(PROP_TAG(PT_UNSPECIFIED, 1))},
      {"a null text", Value(PR_DISPLAY_NAME)},
      {"no ID", Long(PROP_TAG(PT_LONG, PROP_ID_NULL), 1)},
      {"no type of MAPI's", Value(PROP_TAG(0x0049, 1))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    SPropValue both[] = {Long(PR_DISPLAY_TYPE, 1), c.value};
    LPSPropProblemArray problems = nullptr;
    EXPECT_EQ(data_->SetProps(2, both, &problems), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(problems, nullptr);
    // An empty list after each case also shows that earlier cases left nothing behind.
    EXPECT_TRUE(Tags().empty()) << "nothing is set when one value is refused";
  }
}

TEST_F(PropData, AccessOfTheObjectAndOfEachProperty) {
  SPropValue values[] = {Long(PR_DISPLAY_TYPE, 1), String(PR_DISPLAY_NAME, "a")};
  ASSERT_EQ(data_->SetProps(2, values, nullptr), S_OK);
  // New properties start read-write and dirty.
  EXPECT_EQ(AccessOf(PR_DISPLAY_TYPE), IPROP_READWRITE | IPROP_DIRTY);

  // A property's access must hold exactly one of IPROP_READONLY and IPROP_READWRITE, exactly one
  // of IPROP_CLEAN and IPROP_DIRTY, and no other bits; each listed value breaks one of these
  // rules.
  for (ULONG bad :
       std::initializer_list<ULONG>{0, IPROP_READWRITE, IPROP_CLEAN, IPROP_READONLY | IPROP_READWRITE | IPROP_CLEAN,
                                    IPROP_READWRITE | IPROP_CLEAN | IPROP_DIRTY, IPROP_READWRITE | IPROP_CLEAN | 0x100})
    EXPECT_EQ(SetAccess(PR_DISPLAY_TYPE, bad), MAPI_E_INVALID_PARAMETER) << bad;
  // For the object itself, 0, both read flags together, or a clean flag are refused.
  for (ULONG bad : std::initializer_list<ULONG>{0, IPROP_READONLY | IPROP_READWRITE, IPROP_CLEAN})
    EXPECT_EQ(data_->HrSetObjAccess(bad), MAPI_E_INVALID_PARAMETER) << bad;

  // A read-only property stays, and the others change; the problems say which.
  ASSERT_EQ(SetAccess(PR_DISPLAY_TYPE, IPROP_READONLY | IPROP_CLEAN), S_OK);
  EXPECT_EQ(AccessOf(PR_DISPLAY_TYPE), IPROP_READONLY | IPROP_CLEAN);
  SPropValue changed[] = {String(PR_DISPLAY_NAME, "b"), Long(PR_DISPLAY_TYPE, 2)};
  MapiBuffer<SPropProblemArray> problems;
  // The call succeeds overall: PR_DISPLAY_NAME changes, and the read-only PR_DISPLAY_TYPE at index
  // 1 is reported with E_ACCESSDENIED.
  ASSERT_EQ(data_->SetProps(2, changed, problems.put_typed()), S_OK);
  ASSERT_NE(problems.get(), nullptr);
  ASSERT_EQ(problems->cProblem, 1u);
  EXPECT_EQ(problems->aProblem[0].ulIndex, 1u);
  EXPECT_EQ(problems->aProblem[0].ulPropTag, PR_DISPLAY_TYPE);
  EXPECT_EQ(problems->aProblem[0].scode, E_ACCESSDENIED);
  SizedSPropTagArray(3, both) = {3, {PR_COMMENT, PR_DISPLAY_TYPE, PR_DISPLAY_NAME}};
  // Deleting the absent PR_COMMENT raises no problem. Only the read-only tag at index 1 does, and
  // it is the one property left.
  ASSERT_EQ(data_->DeleteProps(reinterpret_cast<LPSPropTagArray>(&both), problems.put_typed()), S_OK);
  ASSERT_NE(problems.get(), nullptr);
  ASSERT_EQ(problems->cProblem, 1u);
  EXPECT_EQ(problems->aProblem[0].ulIndex, 1u);
  EXPECT_EQ(problems->aProblem[0].scode, E_ACCESSDENIED);
  EXPECT_EQ(Tags(), std::vector<ULONG>{PR_DISPLAY_TYPE});

  // A read-only object refuses every change but its owner's access settings.
  ASSERT_EQ(data_->HrSetObjAccess(IPROP_READONLY), S_OK);
  // Once the object is read-only, changes fail outright with E_ACCESSDENIED and no problem array,
  // and SaveChanges gives MAPI_E_NO_ACCESS, while HrSetPropAccess still succeeds.
  EXPECT_EQ(data_->SetProps(1, changed, problems.put_typed()), E_ACCESSDENIED);
  EXPECT_EQ(problems.get(), nullptr);
  EXPECT_EQ(data_->DeleteProps(reinterpret_cast<LPSPropTagArray>(&both), problems.put_typed()), E_ACCESSDENIED);
  EXPECT_EQ(data_->SaveChanges(0), MAPI_E_NO_ACCESS);
  EXPECT_EQ(SetAccess(PR_DISPLAY_TYPE, IPROP_READWRITE | IPROP_DIRTY), S_OK);
  // With both the object and the property read-write again, the same delete removes everything and
  // reports no problems.
  ASSERT_EQ(data_->HrSetObjAccess(IPROP_READWRITE), S_OK);
  ASSERT_EQ(data_->DeleteProps(reinterpret_cast<LPSPropTagArray>(&both), problems.put_typed()), S_OK);
  EXPECT_EQ(problems.get(), nullptr);
  EXPECT_TRUE(Tags().empty());
}

// KEEP_OPEN_READWRITE marks the property clean, a later change marks it dirty again, and
// KEEP_OPEN_READONLY then makes the object refuse further changes.
TEST_F(PropData, SaveChangesMarksEveryPropertyClean) {
  SPropValue value = Long(PR_DISPLAY_TYPE, 1);
  ASSERT_EQ(data_->SetProps(1, &value, nullptr), S_OK);
  ASSERT_EQ(data_->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  EXPECT_EQ(AccessOf(PR_DISPLAY_TYPE), IPROP_READWRITE | IPROP_CLEAN);
  value.Value.l = 2;
  ASSERT_EQ(data_->SetProps(1, &value, nullptr), S_OK);
  EXPECT_EQ(AccessOf(PR_DISPLAY_TYPE), IPROP_READWRITE | IPROP_DIRTY);
  ASSERT_EQ(data_->SaveChanges(KEEP_OPEN_READONLY), S_OK);
  EXPECT_EQ(data_->SetProps(1, &value, nullptr), E_ACCESSDENIED);
}

// An array holding any tag that is not PT_OBJECT is refused with MAPI_E_INVALID_TYPE and adds
// nothing, not even the object tag before it. An array of object tags only is added, then listed
// and found.
TEST_F(PropData, HrAddObjPropsTakesObjectTagsOnly) {
  const ULONG object = PROP_TAG(PT_OBJECT, 0x6600);
  SizedSPropTagArray(2, mixed) = {2, {object, PR_DISPLAY_NAME}};
  EXPECT_EQ(data_->HrAddObjProps(reinterpret_cast<LPSPropTagArray>(&mixed), nullptr), MAPI_E_INVALID_TYPE);
  EXPECT_TRUE(Tags().empty());
  SizedSPropTagArray(1, objects) = {1, {object}};
  EXPECT_EQ(data_->HrAddObjProps(reinterpret_cast<LPSPropTagArray>(&objects), nullptr), S_OK);
  EXPECT_EQ(Tags(), std::vector<ULONG>{object});
  EXPECT_TRUE(FPropExists(data_.get(), object));
}

TEST_F(PropData, OnePropertyShortcuts) {
  SPropValue name = String(PR_DISPLAY_NAME, "Ada");
  ASSERT_EQ(HrSetOneProp(data_.get(), &name), S_OK);
  MapiBuffer<SPropValue> got;
  ASSERT_EQ(HrGetOneProp(data_.get(), PR_DISPLAY_NAME, got.put_typed()), S_OK);
  EXPECT_STREQ(got->Value.lpszA, "Ada");
  // On a miss HrGetOneProp returns the object's error and leaves its output null.
  EXPECT_EQ(HrGetOneProp(data_.get(), PR_COMMENT, got.put_typed()), MAPI_E_NOT_FOUND);
  EXPECT_EQ(got.get(), nullptr);

  EXPECT_TRUE(FPropExists(data_.get(), PR_DISPLAY_NAME));
  // A PT_UNSPECIFIED tag matches by ID, but a different concrete type does not, and a null object
  // answers false.
  EXPECT_TRUE(FPropExists(data_.get(), PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_DISPLAY_NAME))));
  EXPECT_FALSE(FPropExists(data_.get(), CHANGE_PROP_TYPE(PR_DISPLAY_NAME, PT_UNICODE)));
  EXPECT_FALSE(FPropExists(data_.get(), PR_COMMENT));
  EXPECT_FALSE(FPropExists(nullptr, PR_COMMENT));

  // The problem the object reports for the one property is the result.
  ASSERT_EQ(SetAccess(PR_DISPLAY_NAME, IPROP_READONLY | IPROP_CLEAN), S_OK);
  // HrSetOneProp returns the problem code for its single property, E_ACCESSDENIED here, and passes
  // through the call's own error for an invalid value.
  EXPECT_EQ(HrSetOneProp(data_.get(), &name), E_ACCESSDENIED);
  SPropValue bad = Value(PROP_TAG(PT_NULL, 1));
  EXPECT_EQ(HrSetOneProp(data_.get(), &bad), MAPI_E_INVALID_PARAMETER);
}

// A dynamic table of kRows rows, indexed by PR_INSTANCE_KEY, with a view over it opened in SetUp.
class AllRows : public Buffers {
 protected:
  static constexpr ULONG kRows = 600;  // more than one batch of QueryRows

  void SetUp() override {
    Buffers::SetUp();
    SizedSPropTagArray(2, columns) = {2, {PR_INSTANCE_KEY, PR_DISPLAY_TYPE}};
    ASSERT_EQ(CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                          TBLTYPE_DYNAMIC, PR_INSTANCE_KEY, reinterpret_cast<LPSPropTagArray>(&columns), data_.put()),
              S_OK);
    for (ULONG i = 0; i < kRows; ++i) {
      SPropValue values[2] = {Value(PR_INSTANCE_KEY), Long(PR_DISPLAY_TYPE, static_cast<LONG>(i))};
      // Each key is the bytes of the loop counter, so keys differ from row to row, and
      // PR_DISPLAY_TYPE holds the same counter for the restriction and the sort.
      values[0].Value.bin = {sizeof i, reinterpret_cast<LPBYTE>(&i)};
      SRow row{0, 2, values};
      ASSERT_EQ(data_->HrModifyRow(&row), S_OK);
    }
    ASSERT_EQ(data_->HrGetView(nullptr, nullptr, 0, view_.put()), S_OK);
  }
  // The view is released before the table data, and both before the leak check.
  void TearDown() override {
    view_.reset();
    data_.reset();
    Buffers::TearDown();
  }

  ComPtr<ITableData> data_;
  ComPtr<IMAPITable> view_;
};

TEST_F(AllRows, ReadsEveryRowFromTheStart) {
  LONG sought = 0;
  // The cursor moves to row 10 first, yet the reading must still begin at the first row.
  ASSERT_EQ(view_->SeekRow(BOOKMARK_BEGINNING, 10, &sought), S_OK);  // not where reading starts
  SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_TYPE}};
  SPropValue limit = Long(PR_DISPLAY_TYPE, 100);
  SRestriction atLeast{};
  atLeast.rt = RES_PROPERTY;
  atLeast.res.resProperty = {RELOP_GE, PR_DISPLAY_TYPE, &limit};
  SizedSSortOrderSet(1, descending) = {1, 0, 0, {{PR_DISPLAY_TYPE, TABLE_SORT_DESCEND}}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(view_.get(), reinterpret_cast<LPSPropTagArray>(&columns), &atLeast,
                           reinterpret_cast<LPSSortOrderSet>(&descending), 0, &rows),
            S_OK);
  ASSERT_NE(rows, nullptr);
  // The restriction keeps values 100 to 599, which is 500 rows. The descending sort then puts 599
  // - i in row i.
  ASSERT_EQ(rows->cRows, kRows - 100);
  for (ULONG i = 0; i < rows->cRows; ++i) {
    ASSERT_EQ(rows->aRow[i].cValues, 1u);
    ASSERT_EQ(rows->aRow[i].lpProps[0].Value.l, static_cast<LONG>(kRows - 1 - i));
  }
  FreeProws(rows);

  // Null columns, restriction and sort leave the view's earlier settings in force, and a limit
  // equal to the 500 remaining rows is accepted.
  ASSERT_EQ(HrQueryAllRows(view_.get(), nullptr, nullptr, nullptr, static_cast<LONG>(kRows - 100), &rows), S_OK);
  EXPECT_EQ(rows->cRows, kRows - 100);  // the view keeps its columns, restriction and order
  FreeProws(rows);
}

TEST_F(AllRows, RefusesATableLargerThanAsked) {
  // Seeded with a non-null pointer so the test can see the output cleared on failure. A limit of
  // 599 against 600 rows fails, while a limit equal to the row count succeeds.
  LPSRowSet rows = reinterpret_cast<LPSRowSet>(&rows);
  EXPECT_EQ(HrQueryAllRows(view_.get(), nullptr, nullptr, nullptr, static_cast<LONG>(kRows - 1), &rows),
            MAPI_E_TABLE_TOO_BIG);
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(HrQueryAllRows(nullptr, nullptr, nullptr, nullptr, 0, &rows), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(HrQueryAllRows(view_.get(), nullptr, nullptr, nullptr, 0, nullptr), MAPI_E_INVALID_PARAMETER);
  ASSERT_EQ(HrQueryAllRows(view_.get(), nullptr, nullptr, nullptr, static_cast<LONG>(kRows), &rows), S_OK);
  EXPECT_EQ(rows->cRows, kRows);
  FreeProws(rows);
}

}  // namespace
