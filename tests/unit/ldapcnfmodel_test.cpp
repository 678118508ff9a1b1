/*
 * Tests the LDAP configuration form's model without a window. LoadControls copies a profile record
 * into LDAPConfigControls and SaveControls copies them back, turning ShowNamesBy into one of three
 * radio buttons, clamping the timeout, splitting the schema mapping into rows and greying the
 * credentials for an anonymous bind. FormCloseQuery checks the required fields only after
 * ButtonOkClick, reports the first empty one through a message box and names the control to focus.
 * Further tests cover the cache file name proposal and the install path. That path is read from
 * the registry file named by PXAB_REGISTRY, falling back to the user's cache folder. The registry
 * and shell calls and the form's control table are tested as well.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/getpath.h"
#include "config/ldapcnfmodel.h"
#include "resources/configform.h"
#include "scripted_msgbox.h"
#include "tempdir.h"

namespace {

// A fully filled record. Several tests start from it, and Valid relies on it passing every
// required-field check.
CLDAPProfileData FilledRecord() {
  CLDAPProfileData data;
  data.DisplayName = "Company";
  data.ShowNamesBy = 1;
  data.Comment = "first\r\nsecond";
  data.ServerName = "ldap.example.org";
  data.Port = 1389;
  data.UseSSL = true;
  data.UseVersion3 = false;
  data.DeepSearch = true;
  data.SearchDN = "dc=example,dc=org";
  data.TimeOut = 120;
  // The text ends in CRLF, so the rows saved back join into exactly the same text: "First
  // Name=givenName" and "Last Name=sn", each followed by CRLF.
  data.SchemaMapping = "First Name=givenName\r\nLast Name=sn\r\n";
  data.CacheFileName = "/tmp/ab.pxb";
  data.SearchString = "(mail=*)";
  data.Authenticate = true;
  data.BindDN = "cn=reader,dc=example,dc=org";
  data.Password = "geheim";
  return data;
}

TEST(FormModel, LoadThenSaveKeepsEveryShownField) {
  TFormLDAPConfigModel model;
  const CLDAPProfileData original = FilledRecord();
  model.LoadControls(original);
  // ShowNamesBy 1 selects the last-name button. CBAuthenticate is the inverse of Authenticate, so
  // a ticked box means an anonymous bind, and the credential controls are enabled because this
  // record binds with them.
  EXPECT_TRUE(model.Controls.RadioButtonLastName);
  EXPECT_FALSE(model.Controls.CBAuthenticate);
  EXPECT_TRUE(model.Controls.AuthenticationEnabled);
  CLDAPProfileData saved;
  saved.Port = 4711;  // not shown: stays as the record had it
  model.SaveControls(saved);
  EXPECT_EQ(saved.DisplayName, original.DisplayName);
  EXPECT_EQ(saved.ShowNamesBy, 1);
  EXPECT_EQ(saved.Comment, original.Comment);
  EXPECT_EQ(saved.ServerName, original.ServerName);
  EXPECT_EQ(saved.Port, 4711);
  EXPECT_TRUE(saved.UseSSL);
  EXPECT_FALSE(saved.UseVersion3);
  EXPECT_TRUE(saved.DeepSearch);
  EXPECT_EQ(saved.SearchDN, original.SearchDN);
  EXPECT_EQ(saved.TimeOut, 120);
  EXPECT_EQ(saved.SchemaMapping, original.SchemaMapping);
  EXPECT_EQ(saved.CacheFileName, original.CacheFileName);
  EXPECT_EQ(saved.SearchString, original.SearchString);
  EXPECT_TRUE(saved.Authenticate);
  EXPECT_EQ(saved.BindDN, original.BindDN);
  EXPECT_EQ(saved.Password, original.Password);
}

// One stored ShowNamesBy value, the radio buttons expected after loading, and the value expected
// after saving.
struct ShowNamesCase {
  LONG stored;
  bool first, last, cn;
  LONG saved;
};

TEST(FormModel, ShowNamesByPicksOneRadioButtonAndUnknownValuesBecomeCommonName) {
  // 0, 1 and 2 select first name, last name and common name. Out-of-range values such as 7 and -1
  // fall to the common-name button and are therefore saved back as 2.
  for (const ShowNamesCase& c : {ShowNamesCase{0, true, false, false, 0}, ShowNamesCase{1, false, true, false, 1},
                                 ShowNamesCase{2, false, false, true, 2}, ShowNamesCase{7, false, false, true, 2},
                                 ShowNamesCase{-1, false, false, true, 2}}) {
    TFormLDAPConfigModel model;
    CLDAPProfileData data;
    data.ShowNamesBy = c.stored;
    model.LoadControls(data);
    EXPECT_EQ(model.Controls.RadioButtonFirstName, c.first) << c.stored;
    EXPECT_EQ(model.Controls.RadioButtonLastName, c.last) << c.stored;
    EXPECT_EQ(model.Controls.RadioButtonCN, c.cn) << c.stored;
    model.SaveControls(data);
    EXPECT_EQ(data.ShowNamesBy, c.saved) << c.stored;
  }
}

TEST(FormModel, TimeOutIsClampedOnLoadAndReadFromTheText) {
  // Pairs of stored TimeOut and the spin-edit text shown. Values below 30 (5, -4) show 30 and 601
  // shows 600, so the shown range is 30 to 600.
  const std::pair<LONG, std::string> loads[] = {{5, "30"},    {30, "30"},   {60, "60"},
                                                {600, "600"}, {601, "600"}, {-4, "30"}};
  for (const auto& [stored, shown] : loads) {
    TFormLDAPConfigModel model;
    CLDAPProfileData data;
    data.TimeOut = stored;
    model.LoadControls(data);
    EXPECT_EQ(model.Controls.CSpinEditTimeOut, shown) << stored;
  }
  // Only a whole decimal text is read. An empty text, letters, trailing junk ("12x") and a number
  // too large all give the default 30.
  EXPECT_EQ(TFormLDAPConfigModel::TimeOutFromText("45"), 45);
  EXPECT_EQ(TFormLDAPConfigModel::TimeOutFromText(""), 30);
  EXPECT_EQ(TFormLDAPConfigModel::TimeOutFromText("abc"), 30);
  EXPECT_EQ(TFormLDAPConfigModel::TimeOutFromText("12x"), 30);
  EXPECT_EQ(TFormLDAPConfigModel::TimeOutFromText("99999999999"), 30);
}

TEST(FormModel, EmptyMappingShowsTheNineDefaultRowsAndSavesThemWithCrLf) {
  TFormLDAPConfigModel model;
  CLDAPProfileData data;
  // A default record has an empty SchemaMapping, so the grid is filled with the nine default rows
  // below.
  model.LoadControls(data);
  const std::vector<std::string> rows{"First Name=givenname",
                                      "Last Name=sn",
                                      "Title=title",
                                      "Company=o",
                                      "Department=ou",
                                      "Telephone Number=telephoneNumber",
                                      "Fax Number=facsimileTelephoneNumber",
                                      "Mobile=mobile",
                                      "E-mail Address=mail"};
  EXPECT_EQ(model.Controls.VLESchema, rows);
  // The default rows are saved like any others, each ended by CRLF.
  model.SaveControls(data);
  std::string expected;
  for (const std::string& row : rows) expected += row + "\r\n";
  EXPECT_EQ(data.SchemaMapping, expected);
}

TEST(FormModel, LinesSplitLikeAStringList) {
  using V = std::vector<std::string>;
  // An empty text has no lines, and a trailing break ends the last line instead of opening an
  // empty one. \r\n, \n and \r each count as a single break, so "\r\n" is one empty line and
  // "a\n\nb" keeps its empty middle line.
  EXPECT_EQ(TFormLDAPConfigModel::SplitLines(""), V{});
  EXPECT_EQ(TFormLDAPConfigModel::SplitLines("a"), V{"a"});
  EXPECT_EQ(TFormLDAPConfigModel::SplitLines("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(TFormLDAPConfigModel::SplitLines("a\nb\rc"), (V{"a", "b", "c"}));
  EXPECT_EQ(TFormLDAPConfigModel::SplitLines("\r\n"), V{""});
  EXPECT_EQ(TFormLDAPConfigModel::SplitLines("a\n\nb"), (V{"a", "", "b"}));
  // Every line is ended with CRLF, the empty and the last one too, so splitting this joined text
  // gives the same three lines back.
  EXPECT_EQ(TFormLDAPConfigModel::JoinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
  // A mapping of one empty line is not empty: the defaults do not replace it.
  TFormLDAPConfigModel model;
  CLDAPProfileData data;
  data.SchemaMapping = "\r\n";
  model.LoadControls(data);
  EXPECT_EQ(model.Controls.VLESchema, V{""});
}

TEST(FormModel, AnonymousBindGreysTheCredentialsButKeepsAndSavesThem) {
  TFormLDAPConfigModel model;
  CLDAPProfileData data = FilledRecord();
  data.Authenticate = false;
  // With Authenticate false the anonymous box is ticked and the credential controls are disabled,
  // yet they still hold the record's DN and password.
  model.LoadControls(data);
  EXPECT_TRUE(model.Controls.CBAuthenticate);
  EXPECT_FALSE(model.Controls.AuthenticationEnabled);
  EXPECT_EQ(model.Controls.EditDN, data.BindDN);
  CLDAPProfileData saved;
  // Saving into an empty record shows that the credentials come from the controls, even when the
  // bind is anonymous.
  model.SaveControls(saved);
  EXPECT_FALSE(saved.Authenticate);
  EXPECT_EQ(saved.BindDN, "cn=reader,dc=example,dc=org");
  EXPECT_EQ(saved.Password, "geheim");
  // UpdateAuthenticationControls derives AuthenticationEnabled from CBAuthenticate, so unticking
  // it enables the credentials again.
  model.Controls.CBAuthenticate = false;
  model.UpdateAuthenticationControls();
  EXPECT_TRUE(model.Controls.AuthenticationEnabled);
}

TEST(FormModel, TrimRemovesBlanksAndControlCharactersOnly) {
  // Blanks, tabs, CR, LF and other control bytes such as 0x01 go from both ends while inner blanks
  // stay. Bytes above 0x7F are not taken for blanks.
  EXPECT_EQ(TFormLDAPConfigModel::Trim("  \t a b \r\n\x01"), "a b");
  EXPECT_EQ(TFormLDAPConfigModel::Trim("   "), "");
  EXPECT_EQ(TFormLDAPConfigModel::Trim("\xc3\xa4"), "\xc3\xa4");
  // SaveControls trims the display name only.
  TFormLDAPConfigModel model;
  CLDAPProfileData data = FilledRecord();
  model.LoadControls(data);
  model.Controls.EditDisplayName = "  Name ";
  model.Controls.EditServerName = " host ";
  model.SaveControls(data);
  EXPECT_EQ(data.DisplayName, "Name");
  EXPECT_EQ(data.ServerName, " host ");
}

// The controls of a record that passes every check.
TFormLDAPConfigModel Valid() {
  // FilledRecord passes every check, so each test only blanks the field it is about.
  TFormLDAPConfigModel model;
  model.LoadControls(FilledRecord());
  return model;
}

TEST(FormModel, CloseQueryLetsCancelGoWithoutChecks) {
  // Collects the message boxes raised while it exists; the test reads them through Boxes().
  ScriptedMessageBoxes boxes;
  TFormLDAPConfigModel model;  // every required field empty
  // Cancel leaves the OK flag unset, so FormCloseQuery runs no check even though every required
  // field is empty.
  model.ButtonCancelClick();
  EXPECT_TRUE(model.FormCloseQuery("Caption", nullptr).canClose);
  EXPECT_TRUE(boxes.Boxes().empty());
}

struct RequiredCase {
  const char* control;
  // The string member of LDAPConfigControls to blank, so that one loop covers all five fields.
  std::string LDAPConfigControls::*field;
  const char* message;
};

TEST(FormModel, CloseQueryChecksTheFiveFieldsInOrderAndTrimsFour) {
  const RequiredCase cases[] = {
      {"EditDisplayName", &LDAPConfigControls::EditDisplayName, "The display name field cannot be empty."},
      {"EditServerName", &LDAPConfigControls::EditServerName, "The server name field cannot be empty."},
      {"EditSearchDN", &LDAPConfigControls::EditSearchDN, "The search base field cannot be empty."},
      {"EditSearchString", &LDAPConfigControls::EditSearchString, "The search string field cannot be empty."},
      {"EditCacheFileName", &LDAPConfigControls::EditCacheFileName, "The cache file name cannot be empty."},
  };
  for (const RequiredCase& c : cases) {
    ScriptedMessageBoxes boxes;
    TFormLDAPConfigModel model = Valid();
    model.Controls.*c.field = "";
    model.ButtonOkClick();
    // The caption passed in becomes the message box caption. A refused close names the control to
    // focus and resets OkPressed to 0.
    const auto query = model.FormCloseQuery("Pernix LDAP Address Book", nullptr);
    EXPECT_FALSE(query.canClose) << c.control;
    ASSERT_NE(query.focusControl, nullptr);
    EXPECT_STREQ(query.focusControl, c.control);
    EXPECT_EQ(model.OkPressed, 0);
    ASSERT_EQ(boxes.Boxes().size(), 1u) << c.control;
    EXPECT_EQ(boxes.Boxes()[0].text, c.message);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Pernix LDAP Address Book");
    // Each failure raises exactly one box: an error icon with a single OK button.
    EXPECT_EQ(boxes.Boxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
  }

  // Blanks: the trimmed fields fail and come back trimmed, the other two pass.
  ScriptedMessageBoxes boxes;
  TFormLDAPConfigModel model = Valid();
  // Display name, notes, server name and search base are trimmed in place before the checks run.
  // The blank display name therefore becomes empty and fails first, while the other three come
  // back trimmed.
  model.Controls.EditDisplayName = "   ";
  model.Controls.MemoNotes = "  note \r\n";
  model.Controls.EditServerName = " host\t";
  model.Controls.EditSearchDN = " dc=x ";
  model.ButtonOkClick();
  EXPECT_FALSE(model.FormCloseQuery("", nullptr).canClose);
  EXPECT_EQ(model.Controls.EditDisplayName, "");
  EXPECT_EQ(model.Controls.MemoNotes, "note");
  EXPECT_EQ(model.Controls.EditServerName, "host");
  EXPECT_EQ(model.Controls.EditSearchDN, "dc=x");
  EXPECT_EQ(boxes.Boxes().at(0).caption, "");

  model.Controls.EditDisplayName = "Name";
  // Search string and cache file name are not trimmed, so blanks count as filled here and the
  // cache name keeps its spaces. No second box appears.
  model.Controls.EditSearchString = "  ";
  model.Controls.EditCacheFileName = "  ";
  model.ButtonOkClick();
  EXPECT_TRUE(model.FormCloseQuery("", nullptr).canClose);
  EXPECT_EQ(model.Controls.EditCacheFileName, "  ");
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST(FormModel, OnlyTheFirstEmptyFieldIsReportedPerOk) {
  ScriptedMessageBoxes boxes;
  TFormLDAPConfigModel model = Valid();
  // Two fields are empty, but one OK reports only the first in check order: the server name comes
  // before the search base.
  model.Controls.EditServerName.clear();
  model.Controls.EditSearchDN.clear();
  model.ButtonOkClick();
  EXPECT_FALSE(model.FormCloseQuery("c", nullptr).canClose);
  model.Controls.EditServerName = "host";
  // A close without OK after a refusal goes without checks: the flag was cleared.
  EXPECT_TRUE(model.FormCloseQuery("c", nullptr).canClose);
  model.ButtonOkClick();
  // With the server name filled in, the next OK reports the next empty field.
  EXPECT_FALSE(model.FormCloseQuery("c", nullptr).canClose);
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].text, "The server name field cannot be empty.");
  EXPECT_EQ(boxes.Boxes()[1].text, "The search base field cannot be empty.");
}

TEST(FormModel, CacheNameProposalTakesTheFirstFreeNumber) {
  TempDir dir;
  const std::string base = dir.path().string();
  // An empty folder gets number 00; once 00 and 01 exist, 02 is proposed.
  EXPECT_EQ(TFormLDAPConfigModel::ProposeCacheFileName(base), base + "/cache00.pxb");
  std::ofstream(dir / "cache00.pxb") << "x";
  std::ofstream(dir / "cache01.pxb") << "x";
  EXPECT_EQ(TFormLDAPConfigModel::ProposeCacheFileName(base), base + "/cache02.pxb");
  // This creates 02 to 39, so all forty names from 00 to 39 exist, and 39 is still proposed.
  for (int i = 2; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "cache%02d.pxb", i);
    std::ofstream(dir / name) << "x";
  }
  EXPECT_EQ(TFormLDAPConfigModel::ProposeCacheFileName(base), base + "/cache39.pxb");
  // An empty base still gets the slash, which puts the name at the root.
  EXPECT_EQ(TFormLDAPConfigModel::ProposeCacheFileName(""), "/cache00.pxb");
}

class InstallPath : public testing::Test {
 protected:
  // Points the registry calls at a file in this test's temporary folder. TearDown removes this
  // variable and XDG_CACHE_HOME, so later tests see neither.
  void SetUp() override { setenv("PXAB_REGISTRY", (dir_ / "registry").c_str(), 1); }
  void TearDown() override {
    unsetenv("PXAB_REGISTRY");
    unsetenv("XDG_CACHE_HOME");
  }
  // Truncates the registry file and writes the whole text anew.
  void Write(const std::string& text) { std::ofstream(dir_ / "registry") << text; }
  TempDir dir_;
};

TEST_F(InstallPath, ReadsThePathValueOfTheInstallKey) {
  // Section and value names match regardless of case, the ';' line is skipped, and a Path under
  // another key is ignored. Blanks around '=' and at the line end are dropped, while inner blanks
  // are kept.
  Write(
      "; written by the installer\n[HKEY_LOCAL_MACHINE\\Software\\Other]\nPath=/wrong\n\n"
      "[hkey_local_machine\\SOFTWARE\\Veskari Networks\\PXB]\npath = /opt/pernix dir \n");
  EXPECT_EQ(GetInstallPath(), "/opt/pernix dir");
}

// Where nothing registers an install folder, the answer is the user's cache folder, so that
// Browse proposes a snapshot file there and not at the root.
TEST_F(InstallPath, WithoutARegisteredPathIsTheUserCacheFolder) {
  setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  // The fallback folder is $XDG_CACHE_HOME/pxab.
  const std::string folder = (dir_ / "cache" / "pxab").string();
  struct Case {
    const char* registry;  // null: no file
    const char* why;
  };
  for (const Case& c :
       {Case{nullptr, "no file"},
        Case{"[HKEY_CURRENT_USER\\Software\\Veskari Networks\\PXB]\nPath=/user\n", "the key lies in another hive"},
        Case{"[HKEY_LOCAL_MACHINE\\Software\\Veskari Networks\\PXB]\nOther=1\n",
             "the key opens, the value is missing"}}) {
    SCOPED_TRACE(c.why);
    if (c.registry) Write(c.registry);
    EXPECT_EQ(GetInstallPath(), folder);
    // The proposal then lies in that folder, unlike the one for an empty base.
    EXPECT_EQ(TFormLDAPConfigModel::ProposeCacheFileName(GetInstallPath()), folder + "/cache00.pxb");
  }
  // ~/.cache without XDG_CACHE_HOME, or with a relative one.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // HOME was saved just above and is restored at the end, as an empty value if it had been unset.
  setenv("HOME", (dir_ / "home").c_str(), 1);
  // A relative XDG_CACHE_HOME is ignored like an unset one, giving $HOME/.cache/pxab.
  setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(GetInstallPath(), (dir_ / "home" / ".cache" / "pxab").string());
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(GetInstallPath(), (dir_ / "home" / ".cache" / "pxab").string());
  // Nothing to name a folder by: no answer.
  unsetenv("HOME");
  // With neither variable set there is no folder, and the result is empty.
  EXPECT_EQ(GetInstallPath(), "");
  setenv("HOME", home.c_str(), 1);
}

// Other keys than the install folder's are answered from the file only.
TEST_F(InstallPath, OtherKeysAreNotMadeUp) {
  HKEY key = nullptr;
  // No registry file is written here. The same key under HKEY_CURRENT_USER and any other key under
  // HKEY_LOCAL_MACHINE are reported missing.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Veskari Networks\\Other", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Veskari Networks\\PXB", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(InstallPath, RegistryCallsReportSizesAndErrorsAsWindowsDoes) {
  Write("[HKEY_LOCAL_MACHINE\\Software\\A]\nName=abc\n");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  // Leading and trailing backslashes in the subkey are ignored.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\Software\\A\\", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // Value names match regardless of case. Without a buffer the call only reports the size: 4 for
  // "abc", counting its terminating null.
  EXPECT_EQ(RegQueryValueExA(key, "name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 4u);
  BYTE small[2];
  size = sizeof small;
  // A 2-byte buffer is too small, so the call returns ERROR_MORE_DATA and sets size to the 4 bytes
  // needed.
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  BYTE data[8] = {};
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "abc");
  EXPECT_EQ(RegQueryValueExA(key, "None", nullptr, nullptr, data, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A predefined root key was not opened by RegOpenKeyExA, so closing it fails.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_INVALID_HANDLE);
}

TEST(Shell, OpenGoesToTheHandlerAndOtherVerbsAreRefused) {
  std::vector<std::string> opened;
  // Returns the handler it replaces, which is put back at the end so other tests keep it.
  ShellOpenHandler previous = SetShellOpenHandler([&](const char* file) {
    opened.emplace_back(file);
    return true;
  });
  auto code = [](HINSTANCE result) { return reinterpret_cast<UINT_PTR>(result); };
  // As on Windows, a result above 32 means success, and a null verb counts as open.
  EXPECT_GT(code(ShellExecuteA(nullptr, "open", "https://example.org/", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
  EXPECT_GT(code(ShellExecuteA(nullptr, nullptr, "/tmp/x", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
  EXPECT_EQ(code(ShellExecuteA(nullptr, "print", "/tmp/x", nullptr, nullptr, SW_SHOWNORMAL)),
            static_cast<UINT_PTR>(SE_ERR_NOASSOC));
  // An empty file name fails without reaching the handler, and a handler returning false turns
  // into a failure. The final check shows that neither call added to opened.
  EXPECT_LE(code(ShellExecuteA(nullptr, "open", "", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
  SetShellOpenHandler([](const char*) { return false; });
  EXPECT_LE(code(ShellExecuteA(nullptr, "open", "x", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
  SetShellOpenHandler(std::move(previous));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/", "/tmp/x"}));
}

TEST(FormResources, EveryControlLiesInAKnownParentWithinTheForm) {
  for (const FormControl& control : ConfigFormControls()) {
    // Top-level controls have an empty parent; any other parent must be found by name in the same
    // table.
    if (*control.parent) {
      EXPECT_NE(FindConfigFormControl(control.parent), nullptr) << control.name;
    }
  }
  EXPECT_EQ(FindConfigFormControl("NoSuchControl"), nullptr);
  // The default mapping is stored with bare line feeds; the CRLF seen after saving is added then.
  EXPECT_EQ(std::string(kDefaultSchemaMapping).find('\r'), std::string::npos);
}

}  // namespace
