// pxab cache dump / write, run as the program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "directory/ldapcon.h"
#include "tempdir.h"

namespace {
// Runs the pxab program through the shell, with its standard input, output and error in files in a
// fresh TempDir. Each Run overwrites out and err with the latest call's text.
class PxabCache : public testing::Test {
 protected:
  TempDir dir;
  std::string out, err;

  // Runs pxab with `args` (shell words), `input` on standard input; returns the exit status.
  int Run(const std::string& args, const std::string& input = "") {
    // Input goes through a file rather than a pipe, so the command needs only plain shell
    // redirection.
    std::ofstream(dir / "stdin", std::ios::binary) << input;
    const std::string command = std::string(PX_PXAB) + " " + args + " <'" + (dir / "stdin").string() + "' >'" +
                                (dir / "stdout").string() + "' 2>'" + (dir / "stderr").string() + "'";
    const int status = std::system(command.c_str());
    out = ReadAll(dir / "stdout");
    err = ReadAll(dir / "stderr");
    // A child stopped by a signal reports -1, a status no test expects, so a crash fails the test.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string File(const char* name) { return (dir / name).string(); }

  // Writes through the library's own cache writer, giving the reference file that dump and write
  // are compared against.
  void Save(const std::vector<LDAPItem>& items, const std::string& path) {
    LDAPListManager manager;
    manager.CacheFileName = path;
    manager.Items = items;
    ASSERT_TRUE(manager.SaveCache());
  }
};

// The first item holds hard content: every byte from 1 to 255, malformed UTF-8 sequences, quotes,
// backslashes and control characters, a 3000-byte field and a lone 0xFF. A default item and a
// sparse one follow.
std::vector<LDAPItem> AwkwardItems() {
  std::string everyByte;
  for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
  LDAPItem a;
  a.DN = "cn=Doe\\, John,ou=people,dc=example,dc=com";
  a.CommonName = "J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x98\x80";  // UTF-8 of two, three and four bytes
  a.FirstName = everyByte;
  a.LastName = "\xC0\xAF overlong, \xED\xA0\x80 surrogate, \xF4\x90\x80\x80 too high, \xE2\x82 cut";
  a.Title = "quote \" backslash \\ tab \t newline \n cr \r del \x7F";
  a.Company = std::string(3000, 'c');
  a.Mobile = "\xFF";
  LDAPItem empty;
  LDAPItem b;
  b.DN = "uid=b";
  b.EMailAddress = "b@example.com";
  return {a, empty, b};
}
}  // namespace

TEST_F(PxabCache, DumpAndWriteLoseNoByte) {
  Save(AwkwardItems(), File("original.pxb"));
  // dump prints one JSON object per line on standard output, and write reads those lines from
  // standard input. Together they must rebuild the original file byte for byte.
  ASSERT_EQ(Run("cache dump " + File("original.pxb")), 0) << err;
  const std::string json = out;
  EXPECT_TRUE(err.empty()) << err;
  ASSERT_EQ(Run("cache write " + File("copy.pxb"), json), 0) << err;
  EXPECT_EQ(ReadAll(File("copy.pxb")), ReadAll(File("original.pxb")));

  // One object per item, members in field order, valid UTF-8 as it stands.
  std::vector<std::string> lines;
  // Only lines ending in '\n' are kept, so an object printed without its newline would be lost and
  // fail the count of three.
  for (std::size_t start = 0, end; (end = json.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(json.substr(start, end - start));
  ASSERT_EQ(lines.size(), 3u);
  // Every field appears, empty ones included, in the fixed order shown.
  EXPECT_EQ(lines[2],
            "{\"DN\": \"uid=b\", \"CommonName\": \"\", \"FirstName\": \"\", \"LastName\": \"\", \"EMailAddress\": "
            "\"b@example.com\", \"Company\": \"\", \"Department\": \"\", \"Title\": \"\", \"TelephoneNumber\": "
            "\"\", \"FaxNumber\": \"\", \"Mobile\": \"\"}");
  EXPECT_NE(lines[0].find("\"CommonName\": \"J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x98\x80\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"Mobile\": \"\\udcff\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"DN\": \"cn=Doe\\\\, John"), std::string::npos);
}

TEST_F(PxabCache, WriteTakesOrdinaryJson) {
  const std::string input =
      "{\"CommonName\": \"M\\u00fcller \\ud83d\\ude00\", \"DN\": \"cn=x\\/y\"}\n"
      "\n"
      "  {}  \r\n";
  ASSERT_EQ(Run("cache write " + File("x.pxb"), input), 0) << err;
  LDAPListManager manager;
  manager.CacheFileName = File("x.pxb");
  ASSERT_TRUE(manager.LoadCache());
  // The blank line gives no item, so three lines make two items, and the empty object becomes an
  // item with every field empty.
  ASSERT_EQ(manager.Count(), 2u);
  EXPECT_EQ(manager.Items[0].CommonName, "M\xC3\xBCller \xF0\x9F\x98\x80");
  EXPECT_EQ(manager.Items[0].DN, "cn=x/y");
  EXPECT_EQ(manager.Items[1], LDAPItem());
}

// Each case must make write exit 1, print its message with line and 1-based column, and leave no
// output file even when earlier lines were valid. For example, in {"DN": "a" the closing quote is
// column 10, so the missing '}' is reported at column 11.
TEST_F(PxabCache, WriteRefusesBadLinesAndWritesNothing) {
  const std::string good = "{\"DN\": \"a\"}\n";
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {good + "{\"DN\": \"a\"\n", "line 2: column 11: expected '}' before the end of the line"},
      {good + good + "{\"DN\": 1}\n", "line 3: column 8: the value of \"DN\" is not a string"},
      {"{\"Name\": \"a\"}\n", "line 1: unknown member \"Name\""},
      {"{\"DN\": \"a\", \"DN\": \"b\"}\n", "line 1: member \"DN\" given twice"},
      {"{\"DN\": \"a\\u0000b\"}\n", "line 1: member \"DN\" holds a zero byte"},
      {"{\"DN\": \"\\udc10\"}\n", "line 1: column 9: lone low surrogate"},
      {"{\"DN\": \"\\ud800x\"}\n", "line 1: column 9: high surrogate without its low half"},
      {"{\"DN\": \"\\q\"}\n", "line 1: column 9: unknown escape"},
      {"{\"DN\": \"a\"} x\n", "line 1: column 13: unexpected text after the object"},
      {"[\"a\"]\n", "line 1: column 1: expected '{'"},
      {"{\"DN\": \"tab\there\"}\n", "line 1: column 12: control character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run("cache write " + File("bad.pxb"), c.input), 1) << c.input;
    EXPECT_NE(err.find("pxab cache write: " + c.message), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(File("bad.pxb"))) << c.input;
  }
}

// For a damaged file, dump exits 1, prints the items read before the damage and ends with a single
// error line holding the path and the loader's reason.
TEST_F(PxabCache, DumpOfADamagedFilePrintsTheItemsBeforeTheDamageAndTheLoadersReason) {
  Save(AwkwardItems(), File("whole.pxb"));
  const std::string whole = ReadAll(File("whole.pxb"));
  std::string otherVersion = whole;
  // Byte 4 lies in the file's version field, so this changes only the version.
  otherVersion[4] = 2;
  const struct {
    const char* name;
    std::string bytes;
    int printed;
    std::string reason;
  } cases[] = {
      {"cut", whole.substr(0, whole.size() - 5), 2,
       "Error Loading LDAP item from the cache file; the 2 items before the damage were printed"},
      {"other", "PK\x03\x04 something else entirely", 0, "No a LDAP cache file"},
      {"short", whole.substr(0, 11), 0, "Unable to load the cache file header"},
      {"version", otherVersion, 0, "Incorrect version of the cache file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File((std::string(c.name) + ".pxb").c_str());
    std::ofstream(path, std::ios::binary) << c.bytes;
    ASSERT_EQ(Run("cache dump " + path), 1);
    // The count of printed newlines is the count of items dumped.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.printed);
    EXPECT_EQ(err, "pxab cache dump: " + path + ": " + c.reason + "\n");
  }

  EXPECT_EQ(Run("cache dump " + File("missing.pxb")), 1);
  EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
}

// A missing or extra argument, an unknown subcommand or an empty file name exits 2 with a "pxab
// cache: " message, while --help exits 0 and prints usage on standard output.
TEST_F(PxabCache, UsageErrorsExitWithTwo) {
  for (const char* args : {"cache", "cache dump", "cache list x.pxb", "cache dump a b", "cache write ''"}) {
    EXPECT_EQ(Run(args), 2) << args;
    EXPECT_NE(err.find("pxab cache: "), std::string::npos) << err;
  }
  EXPECT_EQ(Run("cache --help"), 0);
  EXPECT_NE(out.find("Usage: pxab cache dump FILE"), std::string::npos);
}
