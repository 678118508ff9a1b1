// The snapshot file on a shared machine: readable by its owner only, nothing left behind by a
// crashed save, nothing but a regular file read or replaced, its folder made when missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "directory/ldapcon.h"
#include "pxport.h"
#include "scripted_msgbox.h"
#include "tempdir.h"

namespace fs = std::filesystem;

namespace {
LDAPItem Person(int number) {
  LDAPItem item;
  std::size_t n = 0;
  for (std::string* field : item.Fields()) *field = "person " + std::to_string(number) + " " + std::to_string(n++);
  return item;
}

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The process's file-creation mask for a test's lifetime.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(umask(mask)) {}
  ~Umask() { umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

// Runs `work` and gives its result, or nothing when it has not returned in a minute: a call
// that blocks must fail the test, not hang it. A blocked call is left behind when the test
// fails; the process ends with the test program.
std::optional<bool> Within(const std::function<bool()>& work) {
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  std::thread([done, work] { done->set_value(work()); }).detach();
  if (result.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

class CacheSafety : public testing::Test {
 protected:
  TempDir dir;
  fs::path path = dir / "people.pxb";
  ScriptedMessageBoxes boxes;
  LDAPListManager manager;

  void SetUp() override {
    manager.CacheFileName = path.string();
    manager.Items = {Person(1), Person(2)};
  }
};

struct ModeCase {
  const char* name;
  std::optional<mode_t> existing;  // the file's mode before the save; none: no file yet
  mode_t mask;
  mode_t expected;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class CacheFileMode : public CacheSafety, public testing::WithParamInterface<ModeCase> {};

// Created owner-only whatever the mask lets through; never wider than the file it replaces.
TEST_P(CacheFileMode, SaveLeavesTheOwnerOnlyMode) {
  const ModeCase& c = GetParam();
  if (c.existing) {
    std::ofstream(path) << "old";
    ASSERT_EQ(chmod(path.c_str(), *c.existing), 0);
  }
  const Umask mask(c.mask);
  ASSERT_TRUE(manager.SaveCache());
  EXPECT_EQ(ModeOf(path), c.expected);
  ASSERT_TRUE(manager.SaveCache());  // and a second save keeps it so
  EXPECT_EQ(ModeOf(path), c.expected);
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"people.pxb"});
}

INSTANTIATE_TEST_SUITE_P(Modes, CacheFileMode,
                         testing::Values(ModeCase{"NewWithOpenMask", std::nullopt, 0, 0600},
                                         ModeCase{"NewWithUsualMask", std::nullopt, 022, 0600},
                                         ModeCase{"ReadableByAllBefore", 0644, 022, 0600},
                                         ModeCase{"OwnerOnlyWithOpenMask", 0600, 0, 0600},
                                         ModeCase{"ReadOnlyStaysReadOnly", 0400, 022, 0400}),
                         [](const auto& info) { return std::string(info.param.name); });

// Writers killed at random moments leave their temporary files; the next save removes them,
// and nothing else: not a living writer's file, not names that only look alike.
TEST_F(CacheSafety, NextSaveRemovesWhatKilledWritersLeft) {
  std::vector<LDAPItem> many;
  for (int i = 0; i < 40000; ++i) many.push_back(Person(i));
  manager.Items = std::move(many);
  const std::vector<std::string> lookalikes = {"people.pxb.1234567.tmp",  "people.pxb.123456789.tmp",
                                               "people.pxb.0000abcg.tmp", "people.pxb.bak",
                                               "other.pxb.0000abcd.tmp",  "people.pxb.0000abcd.tmp.old"};
  for (const std::string& name : lookalikes) std::ofstream(dir / name) << "keep";
  fs::create_directory(dir / "people.pxb.0000beef.tmp");
  const std::set<std::string> others = NamesIn(dir.path());

  std::mt19937 random(std::random_device{}());
  std::size_t left = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Each writer removes what the one before it left, so the rounds go on until the last one
  // left a file.
  for (int round = 0; round < 300 && (round < 20 || left == 0) && std::chrono::steady_clock::now() < until; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each save a little different: a save of what the file holds writes nothing.
      for (unsigned n = 0;; ++n) {
        manager.Items[0].Mobile = std::to_string(n);
        manager.SaveCache();
      }
    }
    usleep(std::uniform_int_distribution<useconds_t>(500, 80000)(random));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const std::set<std::string> now = NamesIn(dir.path());
    left = now.size() - others.size() - now.count("people.pxb");
  }
  ASSERT_GT(left, 0u) << "no kill left a temporary file to remove";
  for (const std::string& name : NamesIn(dir.path())) {
    if (others.count(name) || name == "people.pxb") continue;
    // Owner only from the moment it was made: it holds the whole directory.
    EXPECT_EQ(ModeOf(dir / name), 0600u) << name;
  }

  // A save in progress elsewhere keeps its file.
  std::string living;
  std::FILE* writing = px::port::CreateTemporaryBeside(path.string(), living);
  ASSERT_NE(writing, nullptr);

  manager.Items = {Person(7)};
  ASSERT_TRUE(manager.SaveCache());
  std::set<std::string> expected = others;
  expected.insert("people.pxb");
  expected.insert(fs::path(living).filename());
  EXPECT_EQ(NamesIn(dir.path()), expected);
  std::fclose(writing);
  fs::remove(living);
  ASSERT_TRUE(manager.LoadCache());
  EXPECT_EQ(manager.Items, std::vector<LDAPItem>{Person(7)});
  EXPECT_TRUE(boxes.Boxes().empty());
}

struct SpecialCase {
  const char* name;
  std::function<void(const fs::path&)> make;
};

void PrintTo(const SpecialCase& c, std::ostream* out) { *out << c.name; }

class NotAFile : public CacheSafety, public testing::WithParamInterface<SpecialCase> {};

// A FIFO, a device or a folder at the cache path fails at once with the usual message and is
// left as it was.
TEST_P(NotAFile, LoadAndSaveFailAtOnceWithTheirMessage) {
  GetParam().make(path);
  struct stat before {};
  ASSERT_EQ(lstat(path.c_str(), &before), 0);

  const std::optional<bool> loaded = Within([this] { return manager.LoadCache(); });
  ASSERT_TRUE(loaded.has_value()) << "LoadCache blocked";
  EXPECT_FALSE(*loaded);
  manager.Items = {Person(3)};
  const std::optional<bool> saved = Within([this] { return manager.SaveCache(); });
  ASSERT_TRUE(saved.has_value()) << "SaveCache blocked";
  EXPECT_FALSE(*saved);
  EXPECT_EQ(manager.Count(), 1u);

  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Unable to open the cache file '" + path.string() + "'.");
  EXPECT_EQ(shown[1].text, "Unable to create the cache file '" + path.string() +
                               "'. Please  set a valid file name in the configuration settings.");
  for (const RecordedBox& box : shown) EXPECT_EQ(box.type, MB_ICONERROR | MB_OK);
  struct stat after {};
  ASSERT_EQ(lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"people.pxb"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAFile,
    testing::Values(SpecialCase{"Fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
                    SpecialCase{"Device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
                    SpecialCase{"Folder", [](const fs::path& p) { fs::create_directory(p); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A cache file in folders that do not exist yet: the save makes them, owner only.
TEST_F(CacheSafety, SaveMakesTheMissingFolders) {
  const fs::path deep = dir / "home" / ".cache" / "pxab" / "work.pxb";
  manager.CacheFileName = deep.string();
  {
    const Umask mask(0);
    ASSERT_TRUE(manager.SaveCache());
  }
  EXPECT_EQ(ModeOf(deep), 0600u);
  for (const fs::path& folder : {dir / "home", dir / "home" / ".cache", dir / "home" / ".cache" / "pxab"})
    EXPECT_EQ(ModeOf(folder), 0700u) << folder;
  manager.Items.clear();
  ASSERT_TRUE(manager.LoadCache());
  EXPECT_EQ(manager.Count(), 2u);
  EXPECT_TRUE(boxes.Boxes().empty());
}
}  // namespace

namespace {
struct UnchangedCase {
  const char* name;
  // What happens to the file between the first save and the second.
  std::function<void(const fs::path&)> between;
  // What the second save holds: the first save's people, or one changed.
  bool samePeople;
  bool leftUntouched;
  // Enough people make a file that is compared in several pieces; the change is in the first.
  int people = 3;
};
std::ostream& operator<<(std::ostream& out, const UnchangedCase& c) { return out << c.name; }

class CacheUnchanged : public testing::TestWithParam<UnchangedCase> {};

TEST_P(CacheUnchanged, ASnapshotTheFileHoldsLeavesItUntouched) {
  const UnchangedCase& c = GetParam();
  TempDir dir;
  const fs::path path = dir / "people.pxb";
  LDAPListManager manager;
  manager.CacheFileName = path.string();
  std::vector<LDAPItem> people;
  for (int i = 1; i <= c.people; ++i) people.push_back(Person(i));
  manager.Items = std::move(people);
  ASSERT_TRUE(manager.SaveCache());
  c.between(path);
  // An old time of change, so that a rewrite shows whatever the clock's resolution.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  // At the same length: only the bytes themselves tell the files apart.
  if (!c.samePeople) manager.Items[1].Mobile.replace(0, 7, "changed");
  ASSERT_TRUE(manager.SaveCache());
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec == old[1].tv_sec && after.st_ino == before.st_ino, c.leftUntouched);
  EXPECT_EQ(ModeOf(path), 0600u);
  // Whatever was done, the file holds what a save of these people writes.
  TempDir other;
  LDAPListManager fresh;
  fresh.CacheFileName = (other / "fresh.pxb").string();
  fresh.Items = manager.Items;
  ASSERT_TRUE(fresh.SaveCache());
  // Compared whole, not printed: a large file would fill the log.
  EXPECT_TRUE(ReadAll(path) == ReadAll(fresh.CacheFileName)) << "the file holds other bytes";
  EXPECT_EQ(NamesIn(path.parent_path()), std::set<std::string>{"people.pxb"});
}

void Nothing(const fs::path&) {}
void Append(const fs::path& path) { std::ofstream(path, std::ios::app | std::ios::binary) << 'x'; }
void CutLastByte(const fs::path& path) { fs::resize_file(path, fs::file_size(path) - 1); }
void FlipLastByte(const fs::path& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(-1, std::ios::end);
  const char last = static_cast<char>(file.get());
  file.seekp(-1, std::ios::end);
  file.put(static_cast<char>(last ^ 1));
}
void FlipAByteOfTheFirstRecord(const fs::path& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(20);
  const char byte = static_cast<char>(file.get());
  file.seekp(20);
  file.put(static_cast<char>(byte ^ 1));
}
void ReadableByAll(const fs::path& path) { chmod(path.c_str(), 0644); }
// Several MiB of people.
constexpr int kLarge = 20000;

INSTANTIATE_TEST_SUITE_P(Cases, CacheUnchanged,
                         testing::Values(UnchangedCase{"SamePeople", Nothing, true, true},
                                         UnchangedCase{"OnePersonChanged", Nothing, false, false},
                                         UnchangedCase{"FileWithMoreBytes", Append, true, false},
                                         UnchangedCase{"FileCutShort", CutLastByte, true, false},
                                         UnchangedCase{"FileWithOtherLastByte", FlipLastByte, true, false},
                                         UnchangedCase{"SameBytesButReadableByAll", ReadableByAll, true, false},
                                         UnchangedCase{"ManyPeople", Nothing, true, true, kLarge},
                                         UnchangedCase{"ManyPeopleOneEarlyChanged", Nothing, false, false, kLarge},
                                         UnchangedCase{"ManyPeopleFileWithAnEarlyByteChanged",
                                                       FlipAByteOfTheFirstRecord, true, false, kLarge}),
                         [](const testing::TestParamInfo<UnchangedCase>& info) { return info.param.name; });
}  // namespace
