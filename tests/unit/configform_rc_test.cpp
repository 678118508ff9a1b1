// The Windows module's dialog resource of the configuration form is written from the form's
// control table: this test renders it again and compares it with the file in the tree, so the
// two cannot drift apart. After a change of the table, run it with PX_UPDATE_RESOURCES=1 to
// write the file anew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "resources/configform.h"
#include "tempdir.h"

namespace {
const std::filesystem::path kResourceFile = std::filesystem::path(PX_SOURCE_DIR) / "src/resources/configform.rc";

// Dialog units of "MS Sans Serif" 8 point: a character cell is 6 by 13 pixels at 96 dpi, a
// dialog unit a quarter of its width and an eighth of its height. The view places every
// control at its exact pixel rectangle when the dialog opens; these are only its first guess.
int HorizontalUnits(int pixels) { return static_cast<int>(std::lround(pixels * 4.0 / 6.0)); }
int VerticalUnits(int pixels) { return static_cast<int>(std::lround(pixels * 8.0 / 13.0)); }

std::string Quoted(const char* text) {
  std::string quoted = "\"";
  for (const char* c = text; *c; ++c) quoted += *c == '"' ? std::string("\"\"") : std::string(1, *c);
  return quoted + "\"";
}

std::string Rect(const FormControl& control) {
  const FormRect r = ConfigFormControlRect(control);
  std::ostringstream out;
  out << HorizontalUnits(r.left) << ", " << VerticalUnits(r.top) << ", " << HorizontalUnits(r.width) << ", "
      << VerticalUnits(r.height);
  return out.str();
}

std::string ControlLine(const FormControl& c) {
  using K = FormControlKind;
  const std::string id = std::to_string(ConfigFormControlId(c.name));
  const std::string at = ", " + id + ", " + Rect(c);
  const std::string comment = "  // " + std::string(c.name) + "\n";
  auto is = [&](const char* name) { return std::strcmp(c.name, name) == 0; };
  switch (c.kind) {
    case K::Page:
      return "  CONTROL \"\", " + id + ", \"SysTabControl32\", WS_TABSTOP | WS_CLIPSIBLINGS | WS_GROUP, " + Rect(c) +
             comment;
    case K::GroupBox: return "  GROUPBOX " + Quoted(c.caption) + at + ", WS_GROUP" + comment;
    case K::Label:
      if (is("LabelVersion")) return "  CTEXT " + Quoted(c.caption) + at + comment;
      if (is("Label3")) return "  LTEXT " + Quoted(c.caption) + at + ", SS_NOTIFY" + comment;
      return "  LTEXT " + Quoted(c.caption) + at + comment;
    case K::Edit:
      return "  EDITTEXT " + id + ", " + Rect(c) + ", ES_AUTOHSCROLL" + (is("EditPassword") ? " | ES_PASSWORD" : "") +
             comment;
    case K::Memo:
      return "  EDITTEXT " + id + ", " + Rect(c) + ", ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL" +
             comment;
    case K::RadioButton:
      return "  AUTORADIOBUTTON " + Quoted(c.caption) + at +
             (is("RadioButtonFirstName") ? ", WS_GROUP | WS_TABSTOP" : "") + comment;
    case K::CheckBox: return "  AUTOCHECKBOX " + Quoted(c.caption) + at + ", WS_TABSTOP" + comment;
    case K::SpinEdit:
      // The arrows follow their edit directly: they take the control before them as buddy.
      return "  EDITTEXT " + id + ", " + Rect(c) + ", ES_NUMBER | ES_AUTOHSCROLL" + comment + "  CONTROL \"\", " +
             std::to_string(kConfigFormUpDownId) +
             ", \"msctls_updown32\", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS | "
             "UDS_NOTHOUSANDS, 0, 0, 0, 0\n";
    case K::Button: {
      // The mapping file buttons exist but are never shown.
      const std::string hidden = is("ButtonLoadSchema") || is("ButtonSaveSchema") ? ", NOT WS_VISIBLE" : "";
      return std::string(is("ButtonOk") ? "  DEFPUSHBUTTON " : "  PUSHBUTTON ") + Quoted(c.caption) + at + hidden +
             comment;
    }
    case K::ValueList:
      return "  CONTROL \"\", " + id + ", \"SysListView32\", " +
             "LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, " + Rect(c) + comment;
    case K::Panel: return "  CONTROL \"\", " + id + ", \"Static\", SS_SUNKEN, " + Rect(c) + comment;
    case K::Image: return "  CONTROL \"\", " + id + ", \"Static\", SS_OWNERDRAW | SS_NOTIFY, " + Rect(c) + comment;
  }
  return {};
}

std::string RenderResource() {
  std::ostringstream out;
  out << "// The configuration form of the Windows module. Written from the form's control table\n"
         "// (configform.cpp) by tests/unit/configform_rc_test.cpp: change the table, not this file.\n"
         "#include <windows.h>\n#include <commctrl.h>\n\n";
  out << kConfigFormResourceId << " DIALOGEX 0, 0, " << HorizontalUnits(kConfigFormWidth) << ", "
      << VerticalUnits(kConfigFormHeight) << "\n";
  out << "STYLE DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU\n";
  out << "CAPTION " << Quoted(kConfigFormCaption) << "\n";
  out << "FONT 8, " << Quoted(kConfigFormFont) << "\n";
  out << "BEGIN\n";
  std::string closing;
  for (const FormControl& control : ConfigFormControls()) {
    // The tab sheets are the page control's tabs, not windows of their own.
    if (control.kind == FormControlKind::Page && *control.parent) continue;
    // The buttons that close the form come last, so that the keyboard reaches them last.
    if (!*control.parent && control.kind == FormControlKind::Button) {
      closing += ControlLine(control);
      continue;
    }
    out << ControlLine(control);
  }
  out << closing << "END\n";
  return out.str();
}
}  // namespace

TEST(ConfigFormResource, TheResourceScriptIsTheOneTheControlTableGives) {
  const std::string expected = RenderResource();
  if (std::getenv("PX_UPDATE_RESOURCES")) {
    std::ofstream(kResourceFile, std::ios::binary) << expected;
  }
  EXPECT_EQ(ReadAll(kResourceFile), expected)
      << "src/resources/configform.rc differs from the control table: run this test with PX_UPDATE_RESOURCES=1";
}

TEST(ConfigFormResource, EveryControlHasItsOwnIdentifier) {
  std::set<int> seen{kConfigFormUpDownId};
  for (const FormControl& control : ConfigFormControls()) {
    const int id = ConfigFormControlId(control.name);
    EXPECT_GT(id, 0) << control.name;
    EXPECT_TRUE(seen.insert(id).second) << control.name;
  }
  EXPECT_EQ(ConfigFormControlId("ButtonOk"), 1);
  EXPECT_EQ(ConfigFormControlId("ButtonCancel"), 2);
  EXPECT_EQ(ConfigFormControlId("NoSuchControl"), 0);
}

TEST(ConfigFormResource, ControlsLieOnTheirPagesAtTheirPlace) {
  const struct {
    const char* control;
    const char* page;
    FormRect rect;
  } cases[] = {
      {"ButtonOk", nullptr, {220, 324, 75, 25}},
      {"TabSheetGeneral", nullptr, {4, 24, 0, 0}},
      {"GroupBox1", "TabSheetGeneral", {12, 32, 369, 73}},
      {"EditDisplayName", "TabSheetGeneral", {28, 72, 333, 21}},  // page 4,24 + box 8,8 + 16,40
      {"EditDN", "TabSheetConnection", {132, 184, 233, 21}},
      {"CSpinEditTimeOut", "TabSheetSearchOptions", {248, 192, 101, 22}},
      {"VLESchema", "TabSheetSchema", {16, 72, 365, 197}},
      {"Image1", "TabSheetAbout", {13, 53, 150, 230}},  // inside Panel1
  };
  for (const auto& c : cases) {
    const FormControl* control = FindConfigFormControl(c.control);
    ASSERT_NE(control, nullptr) << c.control;
    const char* page = ConfigFormPageOf(*control);
    EXPECT_EQ(page ? std::string(page) : std::string(), c.page ? std::string(c.page) : std::string()) << c.control;
    if (control->kind != FormControlKind::Page) {
      EXPECT_EQ(ConfigFormControlRect(*control), c.rect) << c.control;
    }
  }
}
