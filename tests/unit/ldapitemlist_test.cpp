/*
 * Checks LDAPItemList and TextArena. Records writes cache records by hand and hands them to
 * AddFromCache in a freshly allocated buffer. Each record is a magic word, then, for each text, a
 * little-endian 32-bit length and that many bytes. The tests then read the list back through
 * Texts, indexing, copying, Append and comparison with vectors of LDAPItem. MakeItem gives every
 * field a different text, so a field read from the wrong slot shows up as a mismatch. The
 * TextArena test keeps every view Add returned and checks it still reads its text after growth, a
 * move and Take.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "directory/ldapitem.h"

namespace {
LDAPItem MakeItem(const std::string& tag) {
  LDAPItem item;
  std::size_t n = 0;
  // Pairs each field with the kFieldNames entry at the same position, so both must list the fields
  // in the same order; with tag "a" and a field named X, that field becomes "a-X".
  for (std::string* field : item.Fields()) *field = tag + "-" + LDAPItem::kFieldNames[n++];
  return item;
}

// Cache-file records laid out by hand; `raw` texts go in exactly as given, zero bytes included.
struct Records {
  // Raw record bytes; Word and AddRaw only ever append to them.
  std::string data;
  // Counts AddRaw calls only; a record begun with bare Word calls, as in the damaged-record test,
  // is not counted.
  std::uint32_t count = 0;
  void Word(std::uint32_t value) {
    // Low byte first: 0x01020304 appends the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) data += static_cast<char>(value >> (8 * i));
  }
  Records& AddRaw(const std::vector<std::string>& raw) {
    // No count of texts is written; the record holds exactly as many length-and-bytes pairs as
    // `raw` has entries.
    Word(kCacheItemMagic);
    for (const std::string& text : raw) {
      // The length counts every byte, zero bytes included, so "a\0b" goes in as length 3 followed
      // by all three bytes.
      Word(static_cast<std::uint32_t>(text.size()));
      data += text;
    }
    ++count;
    return *this;
  }
  Records& Add(const LDAPItem& item) {
    std::vector<std::string> raw;
    for (const std::string* field : item.Fields()) raw.push_back(*field);
    return AddRaw(raw);
  }
  // The records into `list`, from a buffer of their own as the cache reader hands them over.
  bool Into(LDAPItemList& list, std::uint32_t announced) const {
    // The buffer is exactly data.size() bytes and its ownership passes to AddFromCache.
    // `announced` is the record count the list is told to expect and may differ from what was
    // written.
    auto bytes = std::make_unique<char[]>(data.size());
    std::memcpy(bytes.get(), data.data(), data.size());
    return list.AddFromCache(std::move(bytes), data.size(), 0, announced);
  }
  bool Into(LDAPItemList& list) const { return Into(list, count); }
};

// The texts stop at their first zero byte: "a\0b" reads "a", three zero bytes read "", "m\0" reads
// "m". The second record still reads in full, so the reader steps on by each stored length, not by
// the text's length.
TEST(LDAPItemList, CacheRecordsGiveTheirTextsUpToAZeroByteWithTheFieldsAfterIntact) {
  const std::string zero("a\0b", 3);
  Records records;
  records.AddRaw({"uid=x", zero, "", std::string(3, '\0'), "mail", "", "", "t", "", "", std::string("m\0", 2)});
  records.Add(MakeItem("second"));
  LDAPItemList list;
  ASSERT_TRUE(records.Into(list));
  ASSERT_EQ(list.size(), 2u);
  const LDAPItemTexts first = list.Texts(0);
  EXPECT_EQ(first.DN, "uid=x");
  EXPECT_EQ(first.CommonName, "a");
  EXPECT_EQ(first.FirstName, "");
  EXPECT_EQ(first.LastName, "");
  EXPECT_EQ(first.EMailAddress, "mail");
  EXPECT_EQ(first.Title, "t");
  EXPECT_EQ(first.Mobile, "m");
  EXPECT_EQ(list.Texts(1), MakeItem("second").Texts());
}

TEST(LDAPItemList, ADamagedRecordKeepsTheOnesBeforeIt) {
  Records records;
  records.Add(MakeItem("a")).Add(MakeItem("b"));
  // The length of the third record's DN runs far beyond the bytes there.
  records.Word(kCacheItemMagic);
  // A DN length of 0x7FFFFFFF with only the 5 bytes of "short" after it; the reader has to measure
  // the length against the bytes left.
  records.Word(0x7FFFFFFF);
  records.data += "short";
  LDAPItemList list;
  // Three records announced but only two whole ones present: the call reports failure yet keeps
  // the two good records.
  EXPECT_FALSE(records.Into(list, 3));
  EXPECT_EQ(list, (std::vector<LDAPItem>{MakeItem("a"), MakeItem("b")}));
  // A count beyond the records there ends at the end of the bytes as well.
  LDAPItemList counted;
  Records two;
  two.Add(MakeItem("a")).Add(MakeItem("b"));
  // 0xFFFFFFFF announced over two records: reading stops at the end of the bytes, reports failure
  // and keeps both.
  EXPECT_FALSE(two.Into(counted, 0xFFFFFFFF));
  EXPECT_EQ(counted.size(), 2u);
}

TEST(LDAPItemList, CopiesAndAppendedListsOutliveTheirSources) {
  Records records;
  for (int i = 0; i < 50; ++i) records.Add(MakeItem("item" + std::to_string(i)));
  std::vector<LDAPItem> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(MakeItem("item" + std::to_string(i)));

  LDAPItemList copy;
  {
    LDAPItemList loaded;
    ASSERT_TRUE(records.Into(loaded));
    // `loaded` is destroyed at the closing brace, so the copy's texts must not live in the source
    // list's storage.
    copy = loaded;
  }
  EXPECT_EQ(copy, expected);

  LDAPItemList joined;
  for (int part = 0; part < 2; ++part) {
    LDAPItemList more;
    ASSERT_TRUE(records.Into(more));
    // Append takes the source's items and leaves it empty; two rounds give 100 items, each half
    // the same 50 in order.
    joined.Append(std::move(more));
    EXPECT_TRUE(more.empty());
  }
  ASSERT_EQ(joined.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(joined.Texts(i), expected[i % 50].Texts()) << i;
  const std::vector<LDAPItem> asValues = joined;
  EXPECT_EQ(joined, asValues);
}

TEST(LDAPItemList, ChangingAnItemKeepsTheOthersAndHandMadeListsTakeCacheRecords) {
  Records records;
  records.Add(MakeItem("a")).Add(MakeItem("b"));
  LDAPItemList list;
  ASSERT_TRUE(records.Into(list));
  // Indexing gives an item that can be changed in place, and Texts reflects the change at once.
  list[0].DN = "changed";
  EXPECT_EQ(list.Texts(0).DN, "changed");
  EXPECT_EQ(list.Texts(1), MakeItem("b").Texts());

  // A second AddFromCache appends after the changed items instead of replacing them, giving four
  // items.
  ASSERT_TRUE(records.Into(list));
  LDAPItem changed = MakeItem("a");
  changed.DN = "changed";
  EXPECT_EQ(list, (std::vector<LDAPItem>{changed, MakeItem("b"), MakeItem("a"), MakeItem("b")}));
}

TEST(TextArena, ViewsStayValidAsItGrowsAndMoves) {
  TextArena arena;
  std::vector<std::string> texts;
  std::vector<std::string_view> views;
  for (int i = 0; i < 20000; ++i) {
    // Short texts fill the blocks; now and then one larger than a block, and an empty one.
    texts.push_back(i % 5000 == 1 ? std::string(300 * 1024, static_cast<char>('a' + i % 26))
                    : i % 7 == 0  ? std::string()
                                  : "text " + std::to_string(i));
    // Large texts fall at i = 1, 5001, 10001 and 15001. 15001 is also a multiple of 7, but the
    // first test wins, so it gets a large text, not an empty one.
    views.push_back(arena.Add(texts.back()));
  }
  TextArena moved(std::move(arena));
  TextArena taken;
  taken.Add("first");
  // `taken` already holds "first" when it takes the moved arena's blocks; the views checked next
  // came from the original arena, so neither the move nor Take may copy or free those blocks.
  taken.Take(std::move(moved));
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(views[i], texts[i]) << i;
  // After Take the arena still accepts and returns new texts.
  EXPECT_EQ(taken.Add("after"), "after");
}
}  // namespace
