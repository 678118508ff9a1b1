// Profiles: administration, durable non-transacted sections, their file on disk.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "mapicode.h"
#include "mapidefs.h"
#include "mapiguid.h"
#include "mapiptr.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "tempdir.h"

namespace {

// Zero-initialises the whole value and fills in only the tag, so union bytes a test does not set
// are zero rather than stack leftovers.
SPropValue Value(ULONG tag) {
  SPropValue v{};
  v.ulPropTag = tag;
  return v;
}

// Gives each test its own profile folder inside a temporary directory and an open profile
// administration; MakeProfile fills services_ and service_, which Section() and the tests then
// rely on.
class ProfileTest : public ::testing::Test {
 protected:
  // Both variables are set before MAPIInitialize so the library starts with the temporary profile
  // folder and the test service catalogue; the folder lies under dir_, so no two tests share
  // profiles.
  void SetUp() override {
    setenv("PXAB_PROFILE_DIR", (dir_ / "profiles").c_str(), 1);
    setenv("PXAB_SERVICES", PX_TEST_SERVICES, 1);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(MAPIAdminProfiles(0, admin_.put()), S_OK);
  }
  // The administration object is released while the library is still initialised.
  void TearDown() override {
    admin_.reset();
    MAPIUninitialize();
  }

  // A profile with one TESTA service; its section and its provider's.
  void MakeProfile(const char* name) {
    ASSERT_EQ(admin_->CreateProfile(const_cast<LPSTR>(name), nullptr, 0, 0), S_OK);
    // services_ keeps this profile's service administration for Section() and for later calls in
    // the test.
    ASSERT_EQ(admin_->AdminServices(const_cast<LPSTR>(name), nullptr, 0, 0, services_.put()), S_OK);
    ASSERT_EQ(services_->CreateMsgService(const_cast<LPSTR>("TESTA"), nullptr, 0, 0), S_OK);
    ComPtr<IMAPITable> table;
    ASSERT_EQ(services_->GetMsgServiceTable(0, table.put()), S_OK);
    LPSRowSet rows = nullptr;
    // Ten rows is more than the one row expected; that row's PR_SERVICE_UID supplies the 16 bytes
    // copied into service_, the key Section() opens by.
    ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    const LPSPropValue uid = PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_SERVICE_UID);
    ASSERT_NE(uid, nullptr);
    std::memcpy(service_.ab, uid->Value.bin.lpb, 16);
    FreeProws(rows);
  }
  // The service's section. Callers use it at once, so a failure to open it ends the test
  // (as an exception GoogleTest reports) instead of handing out a null pointer.
  ComPtr<IProfSect> Section(ULONG flags = MAPI_MODIFY) {
    ComPtr<IProfSect> section;
    // Opens the section keyed by service_, so MakeProfile must have run first; flags 0 gives a
    // read-only section, MAPI_MODIFY a writable one, and the message carries the HRESULT and the
    // library's last error.
    const HRESULT hr = services_->OpenProfileSection(&service_, nullptr, flags, section.put());
    if (hr != S_OK || !section)
      throw std::runtime_error("OpenProfileSection failed with " + std::to_string(hr) + ": " + PxMAPILastError());
    return section;
  }
  // A child's work until it is killed: the section changed again and again.
  [[noreturn]] void WriteForEver(const std::string& text) {
    // Each pass opens a fresh section and alternates between tags 0x6600 and 0x6601 with the same
    // text; the loop ends only by the kill or by an exception from Section(), which the catch
    // swallows.
    try {
      for (int i = 0;; ++i) {
        SPropValue v = Value(PROP_TAG(PT_STRING8, 0x6600 + (i % 2)));
        v.Value.lpszA = const_cast<LPSTR>(text.c_str());
        Section()->SetProps(1, &v, nullptr);
      }
    } catch (...) {
    }
    // _exit ends the forked child without running the parent's test teardown, static destructors
    // or GoogleTest reporting; status 1 means the writes stopped before the kill.
    _exit(1);
  }
  // For example, File("crash") is <temp dir>/profiles/crash.profile.
  std::filesystem::path File(const char* name) const { return dir_ / "profiles" / (std::string(name) + ".profile"); }

  TempDir dir_;
  ComPtr<IProfAdmin> admin_;
  ComPtr<IMsgServiceAdmin> services_;
  // Zero until MakeProfile copies the service UID in.
  MAPIUID service_{};
};

TEST_F(ProfileTest, EveryTypeRoundTripsExactlyThroughTheFile) {
  // Fifteen values, one tag each, cover texts, binaries, 64-bit, time, double, wide text, GUID,
  // 16-bit and multi-valued shapes, including empty texts, an empty binary and a zero-count array.
  MakeProfile("types");
  // static so the pointers stored in the values stay valid; the text mixes non-ASCII bytes with a
  // tab, a quote, '=', '%' and a newline, all of which must come back unchanged.
  static char bytes[] = "\x01\xff bind p\xc3\xa4ss\t\"=%\n";
  static BYTE binary[] = {0, 1, 2, 0, 255};
  static LONG longs[] = {-1, 0, 0x7fffffff};
  // A multi-valued text holding an empty string, the mixed bytes and a text with a space.
  static LPSTR strings[] = {const_cast<LPSTR>(""), bytes, const_cast<LPSTR>("two words")};
  // An empty binary with a null pointer next to a five-byte one containing zeros; the read-back
  // checks only that the first has size zero.
  static SBinary binaries[] = {{0, nullptr}, {5, binary}};
  static WCHAR wide[] = {u'W', 0x20AC, 0};
  static GUID guid = IID_IMAPIProp;
  std::vector<SPropValue> values;
  values.push_back(Value(PROP_TAG(PT_STRING8, 0x67F0)));
  values.back().Value.lpszA = bytes;
  values.push_back(Value(PROP_TAG(PT_STRING8, 0x6700)));
  values.back().Value.lpszA = const_cast<LPSTR>("");
  values.push_back(Value(PROP_TAG(PT_LONG, 0x6701)));
  values.back().Value.l = -123456;
  values.push_back(Value(PROP_TAG(PT_BOOLEAN, 0x6702)));
  values.back().Value.b = 1;
  values.push_back(Value(PROP_TAG(PT_BINARY, 0x6703)));
  values.back().Value.bin = {5, binary};
  values.push_back(Value(PROP_TAG(PT_I8, 0x6704)));
  values.back().Value.li.QuadPart = -0x123456789abcdefLL;
  values.push_back(Value(PROP_TAG(PT_SYSTIME, 0x6705)));
  values.back().Value.ft = {0xdeadbeef, 0x01d00000};
  values.push_back(Value(PROP_TAG(PT_MV_LONG, 0x6706)));
  values.back().Value.MVl = {3, longs};
  values.push_back(Value(PROP_TAG(PT_MV_STRING8, 0x6707)));
  values.back().Value.MVszA = {3, strings};
  values.push_back(Value(PROP_TAG(PT_MV_BINARY, 0x6708)));
  values.back().Value.MVbin = {2, binaries};
  values.push_back(Value(PROP_TAG(PT_DOUBLE, 0x6709)));
  values.back().Value.dbl = -0.1;
  values.push_back(Value(PROP_TAG(PT_UNICODE, 0x670A)));
  values.back().Value.lpszW = wide;
  values.push_back(Value(PROP_TAG(PT_CLSID, 0x670B)));
  values.back().Value.lpguid = &guid;
  values.push_back(Value(PROP_TAG(PT_I2, 0x670C)));
  values.back().Value.i = -2;
  values.push_back(Value(PROP_TAG(PT_MV_STRING8, 0x670D)));
  // A multi-valued text with no values at all; the read-back requires the count to stay zero.
  values.back().Value.MVszA = {0, nullptr};

  LPSPropProblemArray problems = nullptr;
  ASSERT_EQ(Section()->SetProps(static_cast<ULONG>(values.size()), values.data(), &problems), S_OK);
  // A null problem array means no value was refused.
  EXPECT_EQ(problems, nullptr);

  // A new session of the administration reads it back from the disk.
  services_.reset();
  ASSERT_EQ(admin_->AdminServices(const_cast<LPSTR>("types"), nullptr, 0, 0, services_.put()), S_OK);
  // Laid out like an SPropTagArray: the first ULONG is the count, then the tags, so fifteen values
  // make sixteen ULONGs, cast at the GetProps call.
  std::vector<ULONG> tags{static_cast<ULONG>(values.size())};
  for (const SPropValue& v : values) tags.push_back(v.ulPropTag);
  ULONG count = 0;
  MapiBuffer<SPropValue> got;
  // Section(0) reads read-only; the result must list the tags in the order asked, which the
  // per-index checks below depend on.
  ASSERT_EQ(Section(0)->GetProps(reinterpret_cast<LPSPropTagArray>(tags.data()), 0, &count, got.put_typed()), S_OK);
  ASSERT_EQ(count, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got.get()[i].ulPropTag, values[i].ulPropTag);
    // Types are compared by shape: wide text as UTF-16 strings, multi-valued texts element by
    // element, the binary array field by field, the GUID by value, everything else through
    // LPropCompareProp.
    if (PROP_TYPE(values[i].ulPropTag) == PT_UNICODE) {
      EXPECT_EQ(std::u16string(got.get()[i].Value.lpszW), std::u16string(wide));
    } else if (PROP_TYPE(values[i].ulPropTag) == PT_MV_STRING8) {
      ASSERT_EQ(got.get()[i].Value.MVszA.cValues, values[i].Value.MVszA.cValues);
      for (ULONG k = 0; k < values[i].Value.MVszA.cValues; ++k)
        EXPECT_STREQ(got.get()[i].Value.MVszA.lppszA[k], values[i].Value.MVszA.lppszA[k]);
    } else if (PROP_TYPE(values[i].ulPropTag) == PT_MV_BINARY) {
      ASSERT_EQ(got.get()[i].Value.MVbin.cValues, 2u);
      EXPECT_EQ(got.get()[i].Value.MVbin.lpbin[0].cb, 0u);
      ASSERT_EQ(got.get()[i].Value.MVbin.lpbin[1].cb, 5u);
      EXPECT_EQ(std::memcmp(got.get()[i].Value.MVbin.lpbin[1].lpb, binary, 5), 0);
    } else if (PROP_TYPE(values[i].ulPropTag) == PT_CLSID) {
      EXPECT_TRUE(*got.get()[i].Value.lpguid == guid);
    } else {
      EXPECT_EQ(LPropCompareProp(&got.get()[i], &values[i]), 0);
      // A byte-exact comparison on top of the ordering check, so any altered byte in a single text
      // shows.
      if (PROP_TYPE(values[i].ulPropTag) == PT_STRING8) {
        EXPECT_STREQ(got.get()[i].Value.lpszA, values[i].Value.lpszA);
      }
    }
  }
}

// SetProps writes the file before it returns, so the file differs at once; SaveChanges then leaves
// it byte-for-byte the same, and DeleteProps also reaches the file immediately.
TEST_F(ProfileTest, SetPropsIsOnDiskBeforeItReturnsAndSaveChangesChangesNothing) {
  MakeProfile("durable");
  const std::string before = ReadAll(File("durable"));
  SPropValue server = Value(PROP_TAG(PT_STRING8, 0x6600));
  server.Value.lpszA = const_cast<LPSTR>("ldap.example.test");
  ComPtr<IProfSect> section = Section();
  ASSERT_EQ(section->SetProps(1, &server, nullptr), S_OK);
  const std::string after = ReadAll(File("durable"));
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("6c6461702e6578616d706c652e74657374"), std::string::npos);  // the value's bytes
  EXPECT_EQ(section->SaveChanges(0), S_OK);
  EXPECT_EQ(ReadAll(File("durable")), after);

  // A one-tag array; the sized form is cast to the plain LPSPropTagArray that DeleteProps takes.
  SizedSPropTagArray(1, tags) = {1, {server.ulPropTag}};
  ASSERT_EQ(section->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr), S_OK);
  EXPECT_EQ(ReadAll(File("durable")).find("6c6461702e6578616d706c652e74657374"), std::string::npos);
}

// Only the permission bits are compared (mask 0777): the profile file must be 0600 and the
// profiles folder 0700.
TEST_F(ProfileTest, FileIsOwnerOnlyInAnOwnerOnlyFolder) {
  MakeProfile("secret");
  struct stat st {};
  ASSERT_EQ(stat(File("secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ / "profiles").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Section(0) opens without MAPI_MODIFY, so a write through it must be refused with
// MAPI_E_NO_ACCESS.
TEST_F(ProfileTest, ReadOnlySectionRefusesChanges) {
  MakeProfile("readonly");
  SPropValue v = Value(PROP_TAG(PT_LONG, 0x6600));
  EXPECT_EQ(Section(0)->SetProps(1, &v, nullptr), MAPI_E_NO_ACCESS);
}

TEST_F(ProfileTest, AdministrationErrors) {
  MakeProfile("one");
  // A second profile with an existing name is refused with MAPI_E_NO_ACCESS; an empty name is an
  // invalid parameter.
  EXPECT_EQ(admin_->CreateProfile(const_cast<LPSTR>("one"), nullptr, 0, 0), MAPI_E_NO_ACCESS);
  EXPECT_EQ(admin_->CreateProfile(const_cast<LPSTR>(""), nullptr, 0, 0), MAPI_E_INVALID_PARAMETER);
  ComPtr<IMsgServiceAdmin> none;
  EXPECT_EQ(admin_->AdminServices(const_cast<LPSTR>("none"), nullptr, 0, 0, none.put()), MAPI_E_NOT_FOUND);
  // The last-error text must name the missing profile and, for an unknown service, include the
  // catalogue setting from PXAB_SERVICES.
  EXPECT_NE(std::string(PxMAPILastError()).find("none"), std::string::npos);
  EXPECT_EQ(services_->CreateMsgService(const_cast<LPSTR>("NOSUCH"), nullptr, 0, 0), MAPI_E_NOT_FOUND);
  EXPECT_NE(std::string(PxMAPILastError()).find(PX_TEST_SERVICES), std::string::npos);
  MAPIUID unknown{};
  ComPtr<IProfSect> section;
  EXPECT_EQ(services_->OpenProfileSection(&unknown, nullptr, 0, section.put()), MAPI_E_NOT_FOUND);
  // A name that could leave the folder stays inside it.
  ASSERT_EQ(admin_->CreateProfile(const_cast<LPSTR>("../escape/.x"), nullptr, 0, 0), S_OK);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "escape"));

  ComPtr<IMAPITable> table;
  ASSERT_EQ(admin_->GetProfileTable(0, table.put()), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  // The profile table must list both profiles by display name, the path-like name exactly as
  // given, in the order shown.
  std::vector<std::string> names;
  for (ULONG r = 0; r < rows->cRows; ++r)
    names.push_back(PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_DISPLAY_NAME)->Value.lpszA);
  FreeProws(rows);
  EXPECT_EQ(names, (std::vector<std::string>{"../escape/.x", "one"}));

  // Deleting removes the file; deleting again finds nothing.
  EXPECT_EQ(admin_->DeleteProfile(const_cast<LPSTR>("one"), 0), S_OK);
  EXPECT_FALSE(std::filesystem::exists(File("one")));
  EXPECT_EQ(admin_->DeleteProfile(const_cast<LPSTR>("one"), 0), MAPI_E_NOT_FOUND);
}

TEST_F(ProfileTest, DamagedFileIsReportedWithItsPathAndNeverOverwritten) {
  MakeProfile("damaged");
  ComPtr<IProfSect> whole = Section();  // opened while the file was whole
  const std::string good = ReadAll(File("damaged"));
  // Damaged forms: half the file, all but its last byte, text of another shape, an empty file, and
  // the good file with its last five bytes replaced by another line.
  for (const std::string& damage :
       {good.substr(0, good.size() / 2), good.substr(0, good.size() - 1), std::string("garbage\n"), std::string(),
        good.substr(0, good.size() - 5) + "9 9\n"}) {
    SCOPED_TRACE(damage);
    { std::ofstream(File("damaged"), std::ios::binary | std::ios::trunc) << damage; }
    ComPtr<IProfSect> section;
    EXPECT_EQ(services_->OpenProfileSection(&service_, nullptr, MAPI_MODIFY, section.put()), MAPI_E_CORRUPT_DATA);
    EXPECT_NE(std::string(PxMAPILastError()).find(File("damaged").string()), std::string::npos);
    EXPECT_NE(services_->ConfigureMsgService(&service_, 0, 0, 0, nullptr), S_OK);
    SPropValue v = Value(PROP_TAG(PT_LONG, 0x6600));
    // whole was opened before the damage, so this refusal shows the file is checked again when
    // writing, not only when a section is opened.
    EXPECT_EQ(whole->SetProps(1, &v, nullptr), MAPI_E_CORRUPT_DATA);
    // The file still holds exactly the damaged bytes, so no write replaced it.
    EXPECT_EQ(ReadAll(File("damaged")), damage);
  }
}

// Two processes changing the same section at once: every change survives.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
  MakeProfile("shared");
  // Each writer writes fifteen distinct tags, ID 0x6600 + w*100 + i with value w*1000 + i; writer
  // 2's last is ID 0x6600 + 214 = 0x66D6 holding 2014, so no two writes share a tag and a lost
  // update shows as a missing or wrong value.
  constexpr int kWriters = 3, kEach = 15;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    // Each child inherits the open administration through fork and opens its own sections with it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      try {
        for (int i = 0; i < kEach; ++i) {
          SPropValue v = Value(PROP_TAG(PT_LONG, 0x6600 + w * 100 + i));
          v.Value.l = w * 1000 + i;
          // The exit status counts refused writes, and an exception from Section() makes it 100,
          // so any status but 0 fails the check below.
          failures += Section()->SetProps(1, &v, nullptr) != S_OK;
        }
      } catch (...) {
        failures = 100;
      }
      _exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Every child is reaped before the reads, so all writes have finished.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      SizedSPropTagArray(1, tags) = {1, {PROP_TAG(PT_LONG, 0x6600 + w * 100 + i)}};
      ULONG count = 0;
      MapiBuffer<SPropValue> got;
      // Each tag is read through a fresh read-only section.
      ASSERT_EQ(Section(0)->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, got.put_typed()), S_OK);
      EXPECT_EQ(got->Value.l, w * 1000 + i);
    }
  }
}

// A writer killed at any moment leaves the old file or the new one, never a mix.
TEST_F(ProfileTest, WriterKilledMidwayLeavesAWholeFile) {
  MakeProfile("crash");
  // A 200000-byte text makes each write large, widening the window in which the kill lands
  // mid-write.
  const std::string big(200000, 'x');
  for (int round = 0; round < 8; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) WriteForEver(big);
    // The kill comes 20 ms after fork in round 0 and 7 ms later each round, up to 69 ms in round
    // 7, so the rounds hit different points of the writes.
    usleep(20000 + round * 7000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Section() throws when the section cannot be opened, so a torn file fails here; GetProps over
    // all tags must then succeed.
    ComPtr<IProfSect> section = Section(0);
    ASSERT_TRUE(section);
    ULONG count = 0;
    MapiBuffer<SPropValue> got;
    ASSERT_EQ(section->GetProps(nullptr, 0, &count, got.put_typed()), S_OK);
  }
}

// Writers killed at random moments leave their temporary files; the next change of the profile
// removes them, and nothing else.
TEST_F(ProfileTest, NextChangeRemovesWhatKilledWritersLeft) {
  MakeProfile("crash");
  const std::string big(200000, 'x');
  const std::filesystem::path folder = dir_ / "profiles";
  // Names that only look alike stay.
  for (const char* other :
       {"crash.profile.bak", "crash.profile.12345", "crash.profile.1234567", "other.profile.ABC123"})
    std::ofstream(folder / other) << "keep";
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) found.insert(entry.path().filename());
    return found;
  };
  // expected holds the profile file and the four decoys; any other name after a kill is a leftover
  // temporary file.
  const std::set<std::string> expected = names();
  SPropValue large = Value(PROP_TAG(PT_STRING8, 0x6600));
  large.Value.lpszA = const_cast<LPSTR>(big.c_str());
  ASSERT_EQ(Section()->SetProps(1, &large, nullptr), S_OK) << PxMAPILastError();
  // Seeded from the device, so the kill moments differ between runs.
  std::mt19937 random(std::random_device{}());
  int left = 0;
  // The file is written in a small part of each change: every other kill waits until a
  // file appears in the folder, then comes a random moment later.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  // The rounds are bounded by this 60-second limit as well as the 200-round cap.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Each writer removes what the one before it left, so the rounds go on until the last one
  // left a file.
  for (int round = 0; round < 200 && (round < 20 || left == 0) && std::chrono::steady_clock::now() < until; ++round) {
    // Drains events from earlier rounds; the descriptor is non-blocking, so read stops at the
    // first empty read and the poll below wakes only for a file created in this round.
    char events[4096];
    while (read(watch, events, sizeof events) > 0) {
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) WriteForEver(big);
    // Odd rounds wait up to 5 s for a new file in the folder and kill within 0–2 ms of it, aiming
    // at the short stretch when the temporary file exists; even rounds kill after a random 1–100
    // ms.
    if (round % 2) {
      pollfd created{watch, POLLIN, 0};
      poll(&created, 1, 5000);
      usleep(std::uniform_int_distribution<useconds_t>(0, 2000)(random));
    } else {
      usleep(std::uniform_int_distribution<useconds_t>(1000, 100000)(random));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // names() also lists the profile file and decoys, so the difference is the number of leftover
    // temporary files.
    left = static_cast<int>(names().size() - expected.size());
  }
  close(watch);
  ASSERT_GT(left, 0) << "no kill left a temporary file to remove";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (expected.count(entry.path().filename())) continue;
    // Owner only from the moment it was made: it holds the whole profile.
    EXPECT_EQ(std::filesystem::status(entry.path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  SPropValue v = Value(PROP_TAG(PT_LONG, 0x6610));
  // One ordinary change must remove every leftover and touch nothing in expected, decoys included.
  ASSERT_EQ(Section()->SetProps(1, &v, nullptr), S_OK);
  EXPECT_EQ(names(), expected);
}

// Without PXAB_SERVICES the catalogue beside libpxmapi names the provider module of this tree.
TEST_F(ProfileTest, CatalogueBesideTheLibraryNamesTheProviderModule) {
  // The catalogue in the build tree must exist and carry the provider's display name for the
  // lookup below to mean anything.
  EXPECT_NE(ReadAll(PX_BINARY_DIR "/lib/pxab/services.conf").find("DisplayName = Pernix LDAP Address Book"),
            std::string::npos);
  // With PXAB_SERVICES removed, the library has to find the catalogue beside itself.
  unsetenv("PXAB_SERVICES");
  ASSERT_EQ(admin_->CreateProfile(const_cast<LPSTR>("real"), nullptr, 0, 0), S_OK);
  ASSERT_EQ(admin_->AdminServices(const_cast<LPSTR>("real"), nullptr, 0, 0, services_.put()), S_OK);
  const HRESULT hr = services_->CreateMsgService(const_cast<LPSTR>("PXBL"), nullptr, 0, 0);
  // The module is found; whether its service entry is there yet is the module's business.
  if (FAILED(hr)) {
    // A failure is accepted only if it comes from the module: the error must not mention the
    // catalogue and must name the module path.
    EXPECT_EQ(std::string(PxMAPILastError()).find("catalogue"), std::string::npos) << PxMAPILastError();
    EXPECT_NE(std::string(PxMAPILastError()).find(PX_MODULE), std::string::npos) << PxMAPILastError();
  }
}

// The fuzz target's seed is a profile as the writer makes them, readable through the admin.
TEST_F(ProfileTest, FuzzSeedIsAWellFormedProfile) {
  // No MakeProfile here, so the profiles folder is created before the seed is copied in as
  // seed.profile.
  std::filesystem::create_directories(dir_ / "profiles");
  std::filesystem::copy_file(PX_SOURCE_DIR "/tests/fuzz/seeds/profile_reader_fuzz/services.profile", File("seed"));
  ASSERT_EQ(admin_->AdminServices(const_cast<LPSTR>("seed"), nullptr, 0, 0, services_.put()), S_OK);
  MAPIUID uid;
  // The seed's section is keyed by the UID whose bytes run 0 to 15 in order; it must hold twelve
  // properties.
  for (BYTE i = 0; i < 16; ++i) uid.ab[i] = i;
  ComPtr<IProfSect> section;
  ASSERT_EQ(services_->OpenProfileSection(&uid, nullptr, 0, section.put()), S_OK) << PxMAPILastError();
  ULONG count = 0;
  MapiBuffer<SPropValue> got;
  ASSERT_EQ(section->GetProps(nullptr, 0, &count, got.put_typed()), S_OK);
  EXPECT_EQ(count, 12u);
}

}  // namespace
