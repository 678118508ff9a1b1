/*
 * Holds the configuration form as constant tables and answers lookups on them by name with a
 * linear strcmp scan. A control's index in kControls is its dialog identifier, and its chain of
 * parent names gives its tab page and its place in the client area. The table's order and parent
 * names therefore have to stay consistent: pages first, each control after its parent, every
 * parent named exactly as some control.
 */
#include "resources/configform.h"

#include <cstring>

namespace {
using K = FormControlKind;

// clang-format off
constexpr FormControl kControls[] = {
    {"PageControl", K::Page, "", "", 0, 0, 393, 317},
    {"TabSheetGeneral", K::Page, "PageControl", "General", 0, 0, 0, 0},
    {"TabSheetConnection", K::Page, "PageControl", "Connection", 0, 0, 0, 0},
    {"TabSheetSearchOptions", K::Page, "PageControl", "Search Options", 0, 0, 0, 0},
    {"TabSheetSchema", K::Page, "PageControl", "Schema Mapping", 0, 0, 0, 0},
    {"TabSheetAbout", K::Page, "PageControl", "About", 0, 0, 0, 0},
    {"ButtonOk", K::Button, "", "&OK", 220, 324, 75, 25},
    {"ButtonCancel", K::Button, "", "&Cancel", 308, 324, 75, 25},
    // General
    {"GroupBox1", K::GroupBox, "TabSheetGeneral", "  Display Name  ", 8, 8, 369, 73},
    {"Label1", K::Label, "GroupBox1", "The display name as it appears in Outlook", 16, 20, 197, 13},
    {"EditDisplayName", K::Edit, "GroupBox1", "", 16, 40, 333, 21},
    {"GroupBox8", K::GroupBox, "TabSheetGeneral", "  Show Names By  ", 8, 84, 369, 93},
    {"RadioButtonFirstName", K::RadioButton, "GroupBox8", "First Name ( e.g. John Smith )", 16, 20, 333, 17},
    {"RadioButtonLastName", K::RadioButton, "GroupBox8", "Last Name ( e.g. Smith, John )", 16, 44, 329, 17},
    {"RadioButtonCN", K::RadioButton, "GroupBox8", "Common Name ( Kolab Servers )", 16, 68, 329, 17},
    {"GroupBox2", K::GroupBox, "TabSheetGeneral", "  Comment  ", 8, 184, 369, 97},
    {"MemoNotes", K::Memo, "GroupBox2", "", 16, 24, 333, 57},
    // Connection
    {"GroupBox3", K::GroupBox, "TabSheetConnection", "  Server Information  ", 8, 8, 369, 101},
    {"Label2", K::Label, "GroupBox3", "Server Name:", 16, 24, 65, 13},
    {"EditServerName", K::Edit, "GroupBox3", "", 88, 20, 265, 21},
    {"CheckBoxUseSSL", K::CheckBox, "GroupBox3", "Use Secure Socket Layer (SSL)", 16, 50, 181, 17},
    {"CheckBoxVersion3", K::CheckBox, "GroupBox3", "Use LDAP version 3", 16, 74, 181, 17},
    {"GroupBox4", K::GroupBox, "TabSheetConnection", " Authentication ", 8, 116, 369, 117},
    {"CBAuthenticate", K::CheckBox, "GroupBox4", "Do not authenticate to the server. (Anonymous Bind)", 16, 20, 341, 17},
    {"LabelDN", K::Label, "GroupBox4", "Distinguished Name:", 16, 48, 97, 13},
    {"EditDN", K::Edit, "GroupBox4", "", 120, 44, 233, 21},
    {"LabelPassword", K::Label, "GroupBox4", "Password:", 16, 80, 49, 13},
    {"EditPassword", K::Edit, "GroupBox4", "", 120, 76, 233, 21},
    // Search Options
    {"GroupBox5", K::GroupBox, "TabSheetSearchOptions", "  Search Options  ", 8, 4, 369, 141},
    {"Label5", K::Label, "GroupBox5", "Seach DN:", 16, 24, 53, 13},
    {"EditSearchDN", K::Edit, "GroupBox5", "", 88, 20, 265, 21},
    {"Label7", K::Label, "GroupBox5", "Example: ou=people,dc=example,dc=org", 88, 44, 201, 13},
    {"Label4", K::Label, "GroupBox5", "Seach String:", 16, 68, 64, 13},
    {"EditSearchString", K::Edit, "GroupBox5", "", 88, 64, 265, 21},
    {"Label6", K::Label, "GroupBox5", "Example: (&&(objectClass=inetOrgPerson)(mail=*))", 88, 88, 225, 13},
    {"CheckBoxDeepSearch", K::CheckBox, "GroupBox5", "Search Subtrees ( Deep Search )", 16, 112, 181, 17},
    {"GroupBox6", K::GroupBox, "TabSheetSearchOptions", "  Search Limits  ", 8, 148, 369, 57},
    {"LabelTimeOut", K::Label, "GroupBox6", "Search Timeout (seconds):", 16, 28, 127, 13},
    {"CSpinEditTimeOut", K::SpinEdit, "GroupBox6", "", 236, 20, 101, 22},
    {"GroupBox7", K::GroupBox, "TabSheetSearchOptions", "  Cache File  ", 8, 208, 369, 65},
    {"LabelCacheFileName", K::Label, "GroupBox7", "Cache File Name:", 16, 32, 84, 13},
    {"EditCacheFileName", K::Edit, "GroupBox7", "", 108, 29, 181, 21},
    {"ButtonCache", K::Button, "GroupBox7", "Browse", 300, 28, 57, 25},
    // Schema Mapping
    {"Label8", K::Label, "TabSheetSchema", "This maps the LDAP attributes to the Outlook address fields. This should only be done by an expert user.", 12, 8, 361, 33},
    {"VLESchema", K::ValueList, "TabSheetSchema", "", 12, 48, 365, 197},
    {"ButtonLoadSchema", K::Button, "TabSheetSchema", "Load ...", 216, 256, 75, 21},
    {"ButtonSaveSchema", K::Button, "TabSheetSchema", "Save ...", 300, 256, 75, 21},
    // About
    {"Panel1", K::Panel, "TabSheetAbout", "", 8, 28, 152, 232},
    {"Image1", K::Image, "Panel1", "", 1, 1, 150, 230},
    {"Label9", K::Label, "TabSheetAbout", "Pernix LDAP Address Book on the Internet", 172, 28, 202, 13},
    {"Label3", K::Label, "TabSheetAbout", kWebAddress, 232, 44, 82, 13},
    {"LabelVersion", K::Label, "TabSheetAbout", kVersionLabel, 173, 72, 201, 13},
};

// One "key=value" entry per row of the value list, the key being the address book field and the
// value the directory attribute.
constexpr const char* kDesignRows[] = {
    "First Name=firstname", "Last Name=lastname", "Title=title", "Company=o", "Department=ou",
    "Telephone Number=telephoneNumber", "Fax Number=facsimileTelephoneNumber", "E-mail Address=mail"};

// Each entry gives the name, whether the dialog saves, the default extension, the filter as
// Description|pattern, whether to ask before overwriting and whether the chosen file must exist.
// The two schema dialogs share .pxm; the cache dialog only saves.
constexpr FormFileDialog kFileDialogs[] = {
    {"OpenDialogSchema", false, "pxm", "Pernix Address Mapping (*.pxm)|*.pxm", false, true},
    {"SaveDialogSchema", true, "pxm", "Pernix Address Mapping (*.pxm)|*.pxm", true, false},
    {"SaveDialogCache", true, "pxb", "Pernix LDAP Address Book ( *.pxb)|*.pxb", true, false},
};
// clang-format on
}  // namespace

// Defined outside the anonymous namespace so that the header's extern declaration binds to it. The
// span covers all eight rows and stays valid for the program's life, because the array has static
// storage.
const std::span<const char* const> kDesignSchemaRows{kDesignRows};

// Nine lines joined by LF with no LF after the last one. Unlike the design rows, it includes a
// Mobile line.
const char* const kDefaultSchemaMapping =
    "First Name=givenname\nLast Name=sn\nTitle=title\nCompany=o\nDepartment=ou\n"
    "Telephone Number=telephoneNumber\nFax Number=facsimileTelephoneNumber\nMobile=mobile\nE-mail Address=mail";

// The span views the static array directly in table order, so callers may keep it.
std::span<const FormControl> ConfigFormControls() { return kControls; }

// The name must not be null. "" matches nothing because every control has a non-empty name, and
// that is what ends the parent walks below at the form.
const FormControl* FindConfigFormControl(const char* name) {
  for (const FormControl& control : kControls)
    if (std::strcmp(control.name, name) == 0) return &control;
  return nullptr;
}

std::span<const FormFileDialog> ConfigFormFileDialogs() { return kFileDialogs; }

// Never fails: an unknown name yields the first entry, OpenDialogSchema, rather than an error.
const FormFileDialog& FindConfigFormFileDialog(const char* name) {
  for (const FormFileDialog& dialog : kFileDialogs)
    if (std::strcmp(dialog.name, name) == 0) return dialog;
  return kFileDialogs[0];
}

// The closing buttons are tested first so that they get IDOK and IDCANCEL instead of 1006 and
// 1007. Any other control gets 1000 plus its index, e.g. PageControl gives 1000 and
// EditDisplayName (index 10) gives 1010. Inserting a control earlier in kControls renumbers every
// control after it.
int ConfigFormControlId(const char* name) {
  if (std::strcmp(name, "ButtonOk") == 0) return 1;
  if (std::strcmp(name, "ButtonCancel") == 0) return 2;
  const std::span<const FormControl> controls = kControls;
  for (std::size_t i = 0; i < controls.size(); ++i)
    if (std::strcmp(controls[i].name, name) == 0) return 1000 + static_cast<int>(i);
  return 0;
}

// Climbs the parent chain until it meets a Page whose parent is PageControl, i.e. a tab sheet:
// Image1 goes to Panel1, then TabSheetAbout, and returns TabSheetAbout. PageControl, the tab
// sheets themselves and OK and Cancel all reach the parent "" and get null.
const char* ConfigFormPageOf(const FormControl& control) {
  for (const FormControl* parent = FindConfigFormControl(control.parent); parent;
       parent = FindConfigFormControl(parent->parent))
    if (parent->kind == K::Page && std::strcmp(parent->parent, "PageControl") == 0) return parent->name;
  return nullptr;
}

// Adds every ancestor's offset to the control's own left and top; width and height pass through
// unchanged. A tab sheet contributes pageLeft and pageTop instead of its own zero offset, and the
// page control adds its (0, 0). With the defaults, Label1 at (16, 20) in GroupBox1 at (8, 8) on
// TabSheetGeneral gives (16+8+4, 20+8+24) = (28, 52), size 197 by 13.
FormRect ConfigFormControlRect(const FormControl& control, int pageLeft, int pageTop) {
  FormRect rect{control.left, control.top, control.width, control.height};
  for (const FormControl* parent = FindConfigFormControl(control.parent); parent;
       parent = FindConfigFormControl(parent->parent)) {
    if (parent->kind == K::Page && std::strcmp(parent->parent, "PageControl") == 0) {
      // A tab sheet fills the inside of the page control.
      rect.left += pageLeft;
      rect.top += pageTop;
    } else {
      rect.left += parent->left;
      rect.top += parent->top;
    }
  }
  return rect;
}
