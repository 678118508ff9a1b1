// The sync state file: what is written is read back, only its owner may read it, and a file
// that is foreign, of another version, damaged or cut short is refused with a reason; a state
// taken with other settings, another server or another cache file does not fit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <string>

#include "directory/syncstate.h"
#include "tempdir.h"

namespace {
SyncState Sample() {
  SyncState state;
  state.Mechanism = SyncMechanism::ContentSync;
  state.Settings = SyncSettingsText({{"ServerName", "ldap.example.com"}, {"SearchDN", "ou=people,dc=example,dc=com"}});
  state.ServerIdentity = "namingContexts=dc=example,dc=com\n";
  state.Cookie = "rid=000,csn=20240101000000.000000Z#000000#000#000000";
  const std::string cache = "cache file bytes";
  state.CacheSize = cache.size();
  state.CacheDigest = Fnv1a(cache);
  for (char c : std::string("abc")) EXPECT_TRUE(state.AddId(std::string(SyncState::kIdSize, c)));
  return state;
}

bool Same(const SyncState& a, const SyncState& b) {
  return a.Mechanism == b.Mechanism && a.Settings == b.Settings && a.ServerIdentity == b.ServerIdentity &&
         a.Cookie == b.Cookie && a.CacheSize == b.CacheSize && a.CacheDigest == b.CacheDigest && a.Ids == b.Ids;
}

// `bytes` with its closing digest made right again, so that only the change made shows.
std::string Redigested(std::string bytes) {
  bytes.resize(bytes.size() - 8);
  const std::uint64_t digest = Fnv1a(bytes);
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(digest >> (8 * i));
  return bytes;
}

TEST(SyncStateFile, IsReadBackAsWrittenAndOnlyItsOwnerMayReadIt) {
  TempDir dir;
  const std::string path = SyncStateFileName((dir / "folder" / "book.pxb").string());
  SyncState state = Sample();
  ASSERT_TRUE(WriteSyncState(path, state));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  SyncState read;
  std::string reason;
  ASSERT_TRUE(ReadSyncState(path, read, reason)) << reason;
  EXPECT_TRUE(Same(read, state));

  // Replaced whole, with nothing left beside it.
  state.Cookie = "newer";
  state.Ids.clear();
  state.Mechanism = SyncMechanism::DirSync;
  ASSERT_TRUE(WriteSyncState(path, state));
  ASSERT_TRUE(ReadSyncState(path, read, reason)) << reason;
  EXPECT_TRUE(Same(read, state));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "folder"), {}), 1);

  EXPECT_FALSE(ReadSyncState((dir / "missing.sync").string(), read, reason));
  EXPECT_EQ(reason, "no sync state file");
}

TEST(SyncStateFile, RefusesWhatIsNotAWholeStateOfThisVersion) {
  const std::string good = EncodeSyncState(Sample());
  std::string otherVersion = good;
  otherVersion[8] = 2;
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x20;
  std::string unknownMechanism = good;
  unknownMechanism[12] = 7;
  std::string moreIds = good;
  moreIds.insert(moreIds.size() - 8, std::string(SyncState::kIdSize, 'd'));
  std::string halfAnId = good;
  halfAnId.insert(halfAnId.size() - 8, std::string(SyncState::kIdSize / 2, 'd'));
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"empty", "", "not a sync state file"},
      {"a cache file", std::string("\x4C\x44\x41\x50\x01\x00\x00\x00", 8) + good.substr(8), "not a sync state file"},
      {"another version", Redigested(otherVersion), "another version of the sync state file"},
      {"a changed byte", flipped, "the sync state file is damaged"},
      {"an unknown mechanism", Redigested(unknownMechanism), "the sync state file names no known mechanism"},
      {"more identifiers than counted", Redigested(moreIds), "the sync state file is damaged"},
      {"half an identifier", Redigested(halfAnId), "the sync state file is damaged"},
  };
  for (const Case& c : cases) {
    SyncState state = Sample();
    std::string reason;
    EXPECT_FALSE(DecodeSyncState(c.bytes, state, reason)) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_TRUE(state.Cookie.empty() && state.Ids.empty()) << c.name;
  }
  // Cut anywhere, it is refused.
  for (std::size_t size = 0; size < good.size(); ++size) {
    SyncState state;
    std::string reason;
    EXPECT_FALSE(DecodeSyncState(std::string_view(good).substr(0, size), state, reason)) << size;
    EXPECT_FALSE(reason.empty());
  }
  SyncState state;
  std::string reason;
  EXPECT_TRUE(DecodeSyncState(good, state, reason)) << reason;
}

TEST(SyncStateFile, FitsOnlyTheSettingsServerAndCacheFileItWasTakenWith) {
  const SyncState state = Sample();
  struct Case {
    const char* name;
    std::string settings, identity, cache;
    std::size_t items;
    const char* reason;  // null: fits
  } cases[] = {
      {"the same", state.Settings, state.ServerIdentity, "cache file bytes", 3, nullptr},
      {"other settings", SyncSettingsText({{"ServerName", "ldap.example.com"}}), state.ServerIdentity,
       "cache file bytes", 3, "the settings changed"},
      {"another server", state.Settings, "namingContexts=dc=example,dc=org\n", "cache file bytes", 3,
       "the server changed"},
      // The cache file was replaced, and the state written after it was not (a crash between).
      {"a newer cache file", state.Settings, state.ServerIdentity, "cache file bytez", 3,
       "the cache file is not the one the sync state was taken with"},
      {"fewer items", state.Settings, state.ServerIdentity, "cache file bytes", 2,
       "the sync state does not name every item of the cache file"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(SyncStateFits(state, c.settings, c.identity, c.cache, c.items, reason), c.reason == nullptr) << c.name;
    if (c.reason) {
      EXPECT_EQ(reason, c.reason) << c.name;
    }
  }
  // Names and values are told apart: moving text between them is another setting.
  EXPECT_NE(SyncSettingsText({{"ab", "c"}}), SyncSettingsText({{"a", "bc"}}));
}
}  // namespace
