/*
 * Exercises the POSIX versions of Windows API calls this program uses: critical sections,
 * interlocked counters, MessageBoxA routed through a scripted handler, CharUpperBuffA,
 * CompareStringA, IsBadReadPtr and the catalogue-backed Translate. The tests reach the functions
 * through the program's own windows.h and check them against behaviour on Windows, using real
 * threads, mapped pages and built catalogues. Environment variables set for a test are removed
 * again before it ends.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gnugettext.h"
#include "scripted_msgbox.h"
#include "windows.h"

// A critical section counts nested entries by its owner. Another thread must fail to enter while
// any entry is held and succeed once both Leaves are done.
TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // the same thread may enter again
  std::atomic<bool> otherGotIn{false};
  // TryEnter rather than Enter, so a section wrongly held keeps the other thread from blocking
  // forever in join.
  std::thread other([&] { otherGotIn = TryEnterCriticalSection(&cs) != FALSE; });
  other.join();
  EXPECT_FALSE(otherGotIn);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread again([&] {
    otherGotIn = TryEnterCriticalSection(&cs) != FALSE;
    // The second thread leaves what it took, so DeleteCriticalSection runs on a section nobody
    // holds.
    if (otherGotIn) LeaveCriticalSection(&cs);
  });
  again.join();
  EXPECT_TRUE(otherGotIn);
  DeleteCriticalSection(&cs);
}

// Eight threads each do 10000 rounds of +2 and -1, so an exact count ends at 8 × 10000 = 80000;
// any lost update shows as a different total.
TEST(Interlocked, CountsExactlyUnderContention) {
  LONG volatile value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        InterlockedIncrement(&value);
        InterlockedIncrement(&value);
        InterlockedDecrement(&value);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(value, 80000);
  // Both calls return the value after the change, not before it.
  EXPECT_EQ(InterlockedIncrement(&value), 80001);
  EXPECT_EQ(InterlockedDecrement(&value), 80000);
}

TEST(MessageBox, ScriptedHandlerRecordsAndAnswers) {
  // While alive, the object answers boxes from its list in order and records each one shown.
  ScriptedMessageBoxes boxes({IDYES});
  EXPECT_EQ(MessageBoxA(nullptr, "Work offline?", "Pernix", MB_ICONQUESTION | MB_YESNO), IDYES);
  // With the script used up, a question gets the safe default.
  EXPECT_EQ(MessageBoxA(nullptr, "Again?", "Pernix", MB_ICONQUESTION | MB_YESNO), IDNO);
  // With the script used up, an OK box gets IDOK, matching DefaultMessageBoxAnswer below.
  EXPECT_EQ(MessageBoxA(nullptr, "Failed", "Pernix", MB_ICONERROR | MB_OK), IDOK);
  const auto recorded = boxes.Boxes();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].text, "Work offline?");
  EXPECT_EQ(recorded[0].caption, "Pernix");
  EXPECT_EQ(recorded[0].type, MB_ICONQUESTION | MB_YESNO);
  EXPECT_EQ(recorded[2].type, MB_ICONERROR | MB_OK);
}

// Scripts nest: the inner one replaces the outer until it is destroyed, and the outer then answers
// again. The outer records only the one box shown while it was active.
TEST(MessageBox, HandlerIsRestoredAndNullTextsAreEmpty) {
  {
    ScriptedMessageBoxes outer({IDYES});
    {
      ScriptedMessageBoxes inner({IDNO});
      EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_YESNO), IDNO);
      EXPECT_EQ(inner.Boxes().at(0).text, "");
    }
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_YESNO), IDYES);
    EXPECT_EQ(outer.Boxes().size(), 1u);
  }
  EXPECT_EQ(DefaultMessageBoxAnswer(MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(DefaultMessageBoxAnswer(MB_OK | MB_ICONERROR), IDOK);
}

struct UpperCase {
  const char* input;
  const char* expected;
};

// gtest calls this overload in failure messages, so a case shows its input text instead of the
// struct's raw bytes.
void PrintTo(const UpperCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class CharUpperBuff : public ::testing::TestWithParam<UpperCase> {};

// The call folds the buffer in place and returns the count of bytes handled. The buffer cannot
// grow, so a character whose upper case has another UTF-8 length is left as it is.
TEST_P(CharUpperBuff, FoldsPerCharacterKeepingLength) {
  std::string text = GetParam().input;
  const std::size_t length = text.size();
  EXPECT_EQ(CharUpperBuffA(text.data(), static_cast<DWORD>(text.size())), length);
  EXPECT_EQ(text, GetParam().expected);
  EXPECT_EQ(text.size(), length);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CharUpperBuff,
    ::testing::Values(UpperCase{"john smith", "JOHN SMITH"}, UpperCase{"müller", "MÜLLER"},
                      UpperCase{"élise ñandú", "ÉLISE ÑANDÚ"}, UpperCase{"ωμέγα", "ΩΜΈΓΑ"},
                      // dotless i upper-cases to a one-byte I: the length would change, so it stays
                      UpperCase{"ı", "ı"},
                      // bytes that are no UTF-8 stay as they are; the text around them is folded
                      UpperCase{"a\xE9z", "A\xE9Z"}, UpperCase{"", ""},
                      // characters of three and four bytes between others, a character cut
                      // short at the end or by a plain byte
                      UpperCase{"ǆx€ß\xE1\xBA\x9Eäǆ", "ǄX€ß\xE1\xBA\x9EÄǄ"}, UpperCase{"é😀é", "É😀É"},
                      UpperCase{"ab\xC3", "AB\xC3"}, UpperCase{"\xC3z\xC3\xA4", "\xC3ZÄ"}));

// Only the first three bytes change; a null buffer yields 0.
TEST(CharUpperBuffA, StopsAtTheGivenLength) {
  char text[] = "abcdef";
  CharUpperBuffA(text, 3);
  EXPECT_STREQ(text, "ABCdef");
  EXPECT_EQ(CharUpperBuffA(nullptr, 3), 0u);
}

// NORM_IGNORECASE makes case-only differences equal. A count of 5 limits the first text to
// "smith", and -1 means up to the terminator. A null text or a count below -1 gives 0, the failure
// result, rather than a CSTR_ value.
TEST(CompareStringA, IgnoresCaseOnlyWhenAsked) {
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "müller", -1, "MÜLLER", -1), CSTR_EQUAL);
  EXPECT_NE(CompareStringA(LOCALE_USER_DEFAULT, 0, "müller", -1, "MÜLLER", -1), CSTR_EQUAL);
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "abc", -1, "ABD", -1), CSTR_LESS_THAN);
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "b", -1, "A", -1), CSTR_GREATER_THAN);
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "smithers", 5, "SMITH", -1), CSTR_EQUAL);
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "", 0, "", -1), CSTR_EQUAL);
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, nullptr, -1, "a", -1), 0);
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, "a", -2, "a", -1), 0);
}

// Without flags texts compare as Windows compares them in every locale: letters in word
// order, accents and then case (lower case first) only breaking ties, whatever the C
// library's locale would say.
TEST(CompareStringA, OrdersWordsLinguisticallyWithoutFlags) {
  // countA applies only to a; b is always read up to its terminator.
  struct Case {
    const char* a;
    int countA;
    const char* b;
    int expected;
  } cases[] = {
      {"apple", -1, "Banana", CSTR_LESS_THAN},
      {"Zebra", -1, "apple", CSTR_GREATER_THAN},
      {"abc", -1, "ABD", CSTR_LESS_THAN},
      {"a", -1, "A", CSTR_LESS_THAN},
      {"Smith", -1, "smith", CSTR_GREATER_THAN},
      {"smith", -1, "Smithers", CSTR_LESS_THAN},
      {"resume", -1, "r\xC3\xA9sum\xC3\xA9", CSTR_LESS_THAN},
      {"r\xC3\xA9sum\xC3\xA9", -1, "rez", CSTR_LESS_THAN},
      {"m\xC3\xBCller", -1, "Mzz", CSTR_LESS_THAN},
      {"10", -1, "9", CSTR_LESS_THAN},
      {"same", -1, "same", CSTR_EQUAL},
      {"apples", 5, "apple", CSTR_EQUAL},
      {"", 0, "a", CSTR_LESS_THAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, c.a, c.countA, c.b, -1), c.expected);
    // With CSTR_LESS_THAN 1 and CSTR_GREATER_THAN 3, the sum minus expected swaps them (1 + 3 - 1
    // = 3), which is what swapping the arguments must give.
    const int mirrored = c.expected == CSTR_EQUAL ? CSTR_EQUAL : CSTR_LESS_THAN + CSTR_GREATER_THAN - c.expected;
    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, c.b, -1, c.a, c.countA), mirrored);
  }
}

// Maps two pages and takes all access away from the second, giving a readable page followed by an
// unreadable one.
TEST(IsBadReadPtr, TellsReadableFromUnreadableMemory) {
  const long page = sysconf(_SC_PAGESIZE);
  void* mapping = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* bytes = static_cast<unsigned char*>(mapping);
  ASSERT_EQ(mprotect(bytes + page, page, PROT_NONE), 0);

  EXPECT_FALSE(IsBadReadPtr(bytes, page));
  EXPECT_FALSE(IsBadReadPtr(bytes + page - 1, 1));
  EXPECT_TRUE(IsBadReadPtr(bytes + page - 1, 2));  // runs into the protected page
  EXPECT_TRUE(IsBadReadPtr(bytes + page, 1));
  EXPECT_TRUE(IsBadReadPtr(bytes, 2 * page));
  EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
  // A zero-length range is never bad, even at null.
  EXPECT_FALSE(IsBadReadPtr(nullptr, 0));
  // Starting four bytes below the top of the address space, a 16-byte range passes the end.
  EXPECT_TRUE(IsBadReadPtr(reinterpret_cast<void*>(~std::uintptr_t{0} - 4), 16));  // wraps around
  munmap(mapping, 2 * page);
  EXPECT_TRUE(IsBadReadPtr(bytes, 1));  // gone altogether
}

// Where no catalogue holds the text, the input comes back unchanged; null stays null.
TEST(Translate, UnknownTextComesBackUnchanged) {
  const char* text = "A text no catalogue has";
  EXPECT_STREQ(Translate(text), text);
  EXPECT_STREQ(Translate(""), "");
  EXPECT_EQ(Translate(nullptr), nullptr);
}

// SetTranslationDirectory points lookups at the build's locale tree, and LANGUAGE chooses the
// catalogue language.
TEST(Translate, UsesTheCatalogueOfTheUsersLanguage) {
  // The catalogues are built into the build tree; LANGUAGE picks German.
  setenv("LANGUAGE", "de", 1);
  SetTranslationDirectory(PX_BINARY_DIR "/locale");
  EXPECT_STREQ(Translate("LDAP search failed. Error Code 0x%X"), "LDAP-Suche fehlgeschlagen. Fehlercode 0x%X");
  // Removed again so later tests see no LANGUAGE.
  unsetenv("LANGUAGE");
}
