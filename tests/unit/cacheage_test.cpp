// The client's maximum age for a snapshot from the cache file: the option's text, the process
// environment it is read from, and the age of the file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "directory/cacheage.h"
#include "pxport.h"

namespace {
TEST(CacheMaxAge, OnlyAWholeNumberOfSecondsTurnsItOn) {
  struct Case {
    std::optional<std::string> text;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"0", 0},
      {"000", 0},
      {"1", 1},
      {"3600", 3600},
      {"0042", 42},
      {"9223372036854775807", 9223372036854775807},
      // Malformed: off.
      {"9223372036854775808", 0},
      {"99999999999999999999999", 0},
      {"-5", 0},
      {"+5", 0},
      {" 5", 0},
      {"5 ", 0},
      {"1h", 0},
      {"90s", 0},
      {"1.5", 0},
      {"0x10", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? "'" + *c.text + "'" : "none");
    EXPECT_EQ(ParseCacheMaxAge(c.text), c.seconds);
  }
}

// The option is read from the process's environment as it is at the logon, not as the program
// started with it: a client sets it just before logging on.
TEST(CacheMaxAge, ReadsTheEnvironmentAsItIsNow) {
  EXPECT_EQ(px::port::EnvironmentValue("PXBL_TEST_NEVER_SET"), std::nullopt);
  struct Case {
    std::string value;
    std::int64_t seconds;
  };
  for (const Case& c : {Case{"120", 120}, Case{"", 0}, Case{"ten", 0}, Case{std::string(300, '0') + "7", 7}}) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(px::port::SetEnvironmentValue(kCacheMaxAgeVariable, c.value));
    EXPECT_EQ(px::port::EnvironmentValue(kCacheMaxAgeVariable), c.value);
    EXPECT_EQ(CacheMaxAgeOption(), c.seconds);
  }
  ASSERT_TRUE(px::port::SetEnvironmentValue(kCacheMaxAgeVariable, "0"));
}

TEST(CacheMaxAge, AFileIsYoungWhileWrittenLessThanTheMaximumAgo) {
  std::random_device random;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pxtest-cacheage-" + std::to_string(random()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "people.pxb").string();
  std::ofstream(file) << "any bytes: the age alone counts";
  const auto now = std::filesystem::last_write_time(file);
  using std::chrono::hours;
  struct Case {
    const char* name;
    std::string path;
    std::filesystem::file_time_type written;
    std::int64_t maxAge;
    bool young;
  };
  const Case cases[] = {
      {"just written", file, now, 3600, true},
      {"off", file, now, 0, false},
      {"negative maximum", file, now, -1, false},
      {"two hours old, one allowed", file, now - hours(2), 3600, false},
      {"two hours old, three allowed", file, now - hours(2), 3 * 3600, true},
      {"written in the future", file, now + hours(2), 3 * 3600, false},
      {"missing", (dir / "missing.pxb").string(), now, 3600, false},
      {"a folder", dir.string(), now, 3600, false},
      {"no name", "", now, 3600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::last_write_time(file, c.written);
    EXPECT_EQ(CacheFileIsYoung(c.path, c.maxAge), c.young);
  }
  std::filesystem::remove_all(dir);
}
}  // namespace
