/*
 * Checks a reader for compiled gettext catalogues (.mo files) and the helpers around it.
 * Catalogues are built from .po sources by running the real msgfmt in either byte order. They are
 * then opened from disk or loaded from raw bytes and queried through MoCatalogLookup. Further
 * cases cover refusal of cut or corrupted bytes, the path-keyed lookup that returns std::optional
 * and keeps what it read, the language list taken from a locale name, the catalogue path layout
 * and conversion of UTF-8 to the ANSI code page. The anonymous-namespace helpers write .po text,
 * compile it and patch little-endian words into a copy of a file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "ansi.h"
#include "mocatalog.h"
#include "tempdir.h"

using px::port::MoCatalog;

namespace {
// Compiles a .po file with the real msgfmt in the byte order given.
std::filesystem::path Compile(const TempDir& dir, const std::filesystem::path& po, const char* endianness) {
  // The name joins the .po stem and the byte order, so one source compiled both ways in a single
  // TempDir gives two files, e.g. de.po becomes de-little.mo and de-big.mo.
  const std::filesystem::path mo = dir / (po.stem().string() + "-" + endianness + ".mo");
  // PX_MSGFMT names the msgfmt program at build time; its --endianness option chooses the byte
  // order of the written file.
  const std::string command =
      std::string(PX_MSGFMT) + " --endianness=" + endianness + " -o '" + mo.string() + "' '" + po.string() + "'";
  // EXPECT rather than ASSERT lets the helper still return a path; a failed compile prints the
  // command, and the caller's Open then fails on the absent file.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return mo;
}

std::filesystem::path GermanPo() { return std::filesystem::path(PX_SOURCE_DIR) / "po" / "de.po"; }

std::filesystem::path WritePo(const TempDir& dir, const std::string& text) {
  const std::filesystem::path po = dir / "sample.po";
  // Binary mode keeps each "\n" as written on every platform.
  std::ofstream(po, std::ios::binary) << text;
  return po;
}

// Stores value as four little-endian bytes, matching the "little" compile; e.g. 0x00020000 becomes
// 00 00 02 00 at offset..offset+3, so offset + 4 must not exceed the string's size.
void PutWord(std::string& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}
}  // namespace

// Both files must give the same charset, translations and entry count, so Open has to detect the
// byte order from the file itself.
TEST(MoCatalog, ReadsTheGermanCatalogueInBothByteOrders) {
  TempDir dir;
  MoCatalog little, big;
  ASSERT_TRUE(little.Open(Compile(dir, GermanPo(), "little").string()));
  ASSERT_TRUE(big.Open(Compile(dir, GermanPo(), "big").string()));
  EXPECT_EQ(little.Charset(), "UTF-8");
  EXPECT_EQ(big.Charset(), "UTF-8");
  for (const MoCatalog* catalog : {&little, &big}) {
    EXPECT_STREQ(MoCatalogLookup(*catalog, "General"), "Allgemein");
    EXPECT_STREQ(MoCatalogLookup(*catalog, "Browse"), "W\xc3\xa4hlen");
    EXPECT_STREQ(MoCatalogLookup(*catalog, "The display name field cannot be empty."),
                 "Der Anzeigename darf nicht leer sein.");
    // A lower bound rather than an exact count, so entries added to de.po keep this passing.
    EXPECT_GT(catalog->size(), 40u);
  }
  EXPECT_EQ(little.size(), big.size());
}

TEST(MoCatalog, TheBuildsCatalogueIsTheOneTheLookupReads) {
  MoCatalog catalog;
  // The build installs the catalogue under locale/de/LC_MESSAGES in the binary tree, the layout
  // MoCatalogPath produces.
  ASSERT_TRUE(catalog.Open(std::string(PX_BINARY_DIR) + "/locale/de/LC_MESSAGES/pxbl.mo"));
  EXPECT_STREQ(MoCatalogLookup(catalog, "General"), "Allgemein");
}

TEST(MoCatalog, AnUnknownTextComesBackItself) {
  TempDir dir;
  MoCatalog catalog;
  ASSERT_TRUE(catalog.Open(Compile(dir, GermanPo(), "little").string()));
  const char* text = "No such message";
  // EXPECT_EQ on two const char* compares pointers, so a miss must hand back the very pointer
  // passed in.
  EXPECT_EQ(MoCatalogLookup(catalog, text), text);
  EXPECT_EQ(MoCatalogLookup(catalog, ""), std::string(""));  // never the catalogue's header
  EXPECT_EQ(MoCatalogLookup(catalog, nullptr), nullptr);
  // A default-constructed catalogue that was never opened answers every text with itself.
  EXPECT_EQ(MoCatalogLookup(MoCatalog(), text), text);
}

TEST(MoCatalog, PluralEntriesAnswerWithTheSingularAndContextsStayApart) {
  TempDir dir;
  // The header declares ISO-8859-1, and the entries are a plural, one with a msgctxt and one with
  // an empty msgstr, each a case a plain lookup treats specially.
  const auto po = WritePo(dir,
                          "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n\n"
                          "msgid \"one file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"eine Datei\"\n"
                          "msgstr[1] \"%d Dateien\"\n\n"
                          "msgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"\\326ffnen\"\n\n"
                          "msgid \"Untranslated\"\nmsgstr \"\"\n");
  MoCatalog catalog;
  ASSERT_TRUE(catalog.Open(Compile(dir, po, "little").string()));
  EXPECT_EQ(catalog.Charset(), "ISO-8859-1");
  // For a plural entry the first form, msgstr[0], is the answer.
  EXPECT_STREQ(MoCatalogLookup(catalog, "one file"), "eine Datei");
  EXPECT_STREQ(MoCatalogLookup(catalog, "Open"), "Open");  // only asked for with its context
  // An empty translation counts as none, so the text comes back unchanged.
  EXPECT_STREQ(MoCatalogLookup(catalog, "Untranslated"), "Untranslated");
}

// This overload takes a path and returns std::optional, with nullopt for a miss, an empty text,
// null or an unreadable file, rather than echoing the text.
TEST(MoCatalog, LookupByFileReadsEachFileOnce) {
  TempDir dir;
  const std::filesystem::path mo = Compile(dir, GermanPo(), "little");
  EXPECT_EQ(px::port::MoCatalogLookup(mo.string(), "General"), "Allgemein");
  EXPECT_EQ(px::port::MoCatalogLookup(mo.string(), "No such message"), std::nullopt);
  EXPECT_EQ(px::port::MoCatalogLookup(mo.string(), ""), std::nullopt);
  EXPECT_EQ(px::port::MoCatalogLookup(mo.string(), nullptr), std::nullopt);
  std::filesystem::remove(mo);
  // The file was removed just before; a translation still arriving shows the first lookup read the
  // catalogue and kept it under its path.
  EXPECT_EQ(px::port::MoCatalogLookup(mo.string(), "Browse"), "W\xc3\xa4hlen");  // kept from the first read
  EXPECT_EQ(px::port::MoCatalogLookup((dir / "missing.mo").string(), "General"), std::nullopt);
}

TEST(MoCatalog, RefusesWhatIsNoCatalogue) {
  TempDir dir;
  MoCatalog catalog;
  EXPECT_FALSE(catalog.Open((dir / "missing.mo").string()));
  EXPECT_FALSE(catalog.Open(dir.path().string()));  // a folder
  // Load takes the catalogue's bytes rather than a path; 28 zero bytes are as long as a .mo header
  // but carry no magic number.
  EXPECT_FALSE(catalog.Load(""));
  EXPECT_FALSE(catalog.Load(std::string(28, '\0')));
  EXPECT_FALSE(catalog.Load(GermanPo().string()));
  // None of the failed calls left entries behind.
  EXPECT_EQ(catalog.size(), 0u);
}

// Every cut of a sound file, and header fields that point anywhere, are refused without a read
// outside the bytes (the sanitizer build checks the reads).
TEST(MoCatalog, ADamagedFileIsRefusedAndReadOnlyWithinItsBytes) {
  TempDir dir;
  const std::string good = ReadAll(Compile(dir, GermanPo(), "little"));
  // The .mo header alone is 28 bytes, and the damages below patch words inside it.
  ASSERT_GT(good.size(), 28u);
  MoCatalog catalog;
  // A good Load first, so the size() == 0 checks show that a failed Load also drops the entries of
  // the earlier one.
  ASSERT_TRUE(catalog.Load(good));
  // The last byte is the final string's terminator, which the lengths already make redundant.
  for (std::size_t size = 0; size + 1 < good.size(); ++size) {
    // A heap copy of exactly `size` bytes, so that a read past it is an overflow.
    const std::vector<char> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(catalog.Load(std::string_view(cut.data(), cut.size()))) << "cut at " << size;
    EXPECT_EQ(catalog.size(), 0u);
  }

  // Takes the low 16 bits of the word at offset 12, the offset of the table of original strings.
  // Each table entry is a length word then an offset word, so originals + 8 and originals + 12 hit
  // the second entry's length and offset.
  const std::uint32_t originals = static_cast<unsigned char>(good[12]) | static_cast<unsigned char>(good[13]) << 8;
  const struct {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
  } damages[] = {
      {"a later major revision", 4, 0x00020000},
      {"more entries than the file holds", 8, 0x10000000},
      {"the largest count", 8, 0xffffffff},
      {"the original table past the end", 12, 0xfffffff0},
      {"the translation table past the end", 16, 0xfffffff0},
      {"a string length past the end", originals + 8, 0xffffffff},
      {"a string offset past the end", originals + 12, 0xfffffffc},
  };
  for (const auto& damage : damages) {
    std::string bad = good;
    PutWord(bad, damage.offset, damage.value);
    // A heap copy of exactly the file's size, so a read past the end is an overflow the sanitizer
    // reports.
    const std::vector<char> heap(bad.begin(), bad.end());
    EXPECT_FALSE(catalog.Load(std::string_view(heap.data(), heap.size()))) << damage.what;
  }
}

// The codeset is dropped, and the language is tried with and without territory and modifier, most
// specific first. For example, de_DE.UTF-8@euro gives de_DE@euro, de_DE, de@euro, de. C, POSIX,
// their codeset forms and the empty name give no catalogue language.
TEST(MoCatalog, CatalogueLanguagesOfALocaleName) {
  const struct {
    const char* locale;
    std::vector<std::string> languages;
  } cases[] = {
      {"de_DE.UTF-8", {"de_DE", "de"}},
      {"de_DE.UTF-8@euro", {"de_DE@euro", "de_DE", "de@euro", "de"}},
      {"de", {"de"}},
      {"pt_BR", {"pt_BR", "pt"}},
      {"C", {}},
      {"C.UTF-8", {}},
      {"POSIX", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(px::port::CatalogueLanguages(c.locale), c.languages) << c.locale;
}

// Root, language, LC_MESSAGES and domain plus ".mo" are joined with the platform's separator, and
// a root that already ends in one does not get a second.
TEST(MoCatalog, PathOfALanguagesCatalogue) {
#ifdef _WIN32
  EXPECT_EQ(px::port::MoCatalogPath("C:\\pxb\\locale", "de", "pxbl"), "C:\\pxb\\locale\\de\\LC_MESSAGES\\pxbl.mo");
#else
  EXPECT_EQ(px::port::MoCatalogPath("/usr/share/locale", "de", "pxbl"), "/usr/share/locale/de/LC_MESSAGES/pxbl.mo");
  EXPECT_EQ(px::port::MoCatalogPath("/usr/share/locale/", "de", "pxbl"), "/usr/share/locale/de/LC_MESSAGES/pxbl.mo");
#endif
}

// On Windows the target is the active ANSI code page, so the expected bytes hold only for code
// page 1252. Text not in the code page becomes '?', and input that is not UTF-8 comes back as it
// was.
TEST(Utf8ToAnsi, GivesTheTextInTheAnsiCodePage) {
#ifdef _WIN32
  if (GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252";
  EXPECT_EQ(px::port::Utf8ToAnsi("W\xc3\xa4hlen"), "W\xe4hlen");
  EXPECT_EQ(px::port::Utf8ToAnsi("\xe2\x82\xac"), "\x80");    // the euro sign
  EXPECT_EQ(px::port::Utf8ToAnsi("\xe4\xb8\xad"), "?");       // not in the code page
  EXPECT_EQ(px::port::Utf8ToAnsi("W\xe4hlen"), "W\xe4hlen");  // not UTF-8: unchanged
#else
  // The locale's character set is UTF-8: the bytes stay as they are.
  for (const char* text : {"", "plain", "W\xc3\xa4hlen", "\xff not UTF-8"}) EXPECT_EQ(px::port::Utf8ToAnsi(text), text);
#endif
}
