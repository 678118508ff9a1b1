/*
 * Runs the LDAP configuration form as a native modal dialog built from this module's dialog
 * resource, with TFormLDAPConfigModel holding the values and rules. ShowModal passes the form
 * through DialogBoxParamA, and DialogProc routes each message to Message, which hands commands,
 * notifications, drawing and colouring to the handlers. Controls and model meet only in
 * ReadControls (controls into model_.Controls) and WriteControls (model into controls);
 * LoadControls and SaveControls wrap them around the model's conversion to and from
 * CLDAPProfileData. Closing goes through FormCloseQuery, and the dialog ends only when the model
 * allows it. Values of the schema list are edited in place by a temporary subclassed edit, whose
 * end is posted back as kEndValueEdit.
 */
#include "config/ldapcnf.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "config/getpath.h"
#include "pxport.h"
#include "resources/configform.h"

namespace {
// Command recognises the editor's EN_KILLFOCUS by this id, after testing the form's own ids, so it
// must not equal any id ConfigFormControlId returns.
constexpr int kValueEditId = 1998;          // the in-place editor of a value-list row
// The end of an edit is posted, never handled at once, so the edit is not destroyed while it is
// still inside its own key or focus handling.
constexpr UINT kEndValueEdit = WM_APP + 1;  // wParam: keep the edited text; lParam: the edit
// FormCreate inserts the tabs in table order, so these names must follow the order of the Page
// entries in ConfigFormControls; ShowPage and FormCloseQuery match a tab index to a page by this
// array.
constexpr const char* kPages[] = {"TabSheetGeneral", "TabSheetConnection", "TabSheetSearchOptions", "TabSheetSchema",
                                  "TabSheetAbout"};

// A user-visible text in the user's language, in the ANSI code page the narrow calls read.
std::string Tr(const char* text) { return px::port::Translate(text); }

// The module whose resources hold the form: the one this code is linked into.
HINSTANCE ThisModule() {
  // With FROM_ADDRESS the address of this function names the module that contains it;
  // UNCHANGED_REFCOUNT means no FreeLibrary is owed.
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

std::string WindowText(HWND window) {
  // The ANSI length can exceed the real text, so the string is cut afterwards to what
  // GetWindowTextA reports as copied; an empty or failing control gives an empty string.
  const int length = GetWindowTextLengthA(window);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int copied = GetWindowTextA(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

// Starts at 256 chars and doubles until the text leaves a spare slot: a 300-char value returns 255
// into 256, too full, so the buffer grows to 512 and the call returns 300.
std::string ItemText(HWND list, int row, int column) {
  std::vector<char> buffer(256);
  for (;;) {
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = buffer.data();
    item.cchTextMax = static_cast<int>(buffer.size());
    const auto length = static_cast<std::size_t>(
        SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
    // A text that fills the buffer may have been cut: ask again with more room.
    if (length + 1 < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

void SetItemText(HWND list, int row, int column, const std::string& text) {
  LVITEMA item{};
  item.iSubItem = column;
  item.pszText = const_cast<char*>(text.c_str());
  SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

bool Checked(HWND button) { return SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }
void SetChecked(HWND button, bool on) { SendMessageA(button, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }

// Runs one of the form's file dialogs starting at `file`; the chosen file, or empty when the
// user cancels.
std::string RunFileDialog(HWND owner, const char* name, const std::string& file) {
  // The filter, default extension and flags come from the form's dialog description named `name`.
  const FormFileDialog& resource = FindConfigFormFileDialog(name);
  // "Description|pattern" as the dialog's list of pairs, each text ended by a NUL.
  std::string filter = Tr(resource.filter);
  // "Text|*.x" becomes "Text\0*.x\0" plus the extra NULs, so the list ends with the double NUL the
  // dialog needs.
  std::replace(filter.begin(), filter.end(), '|', '\0');
  filter.append(2, '\0');
  // The buffer is zero-filled, so a copied start file stays terminated; a longer name is cut to
  // leave its last byte NUL.
  std::vector<char> path(32768, '\0');
  file.copy(path.data(), std::min(file.size(), path.size() - 1));
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrDefExt = resource.defaultExtension;
  // OFN_NOCHANGEDIR keeps the process's current directory as it was after the user browses.
  dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (resource.promptOverwrite) dialog.Flags |= OFN_OVERWRITEPROMPT;
  if (resource.fileMustExist) dialog.Flags |= OFN_FILEMUSTEXIST;
  // Zero on cancel and on error alike, so both give an empty result.
  const BOOL chosen = resource.save ? GetSaveFileNameA(&dialog) : GetOpenFileNameA(&dialog);
  return chosen ? std::string(path.data()) : std::string();
}

// Writes `text` beside `target`, flushes it to the disk and renames it over the target, so that
// a failed write loses nothing.
bool ReplaceFile(const std::string& target, const std::string& text) {
  // Kept in the target's directory so that the rename stays on one volume; CREATE_ALWAYS
  // overwrites a leftover temporary.
  const std::string temporary = target + ".tmp";
  HANDLE file =
      CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as failure, and the flush comes before the rename so the name never
  // points at unwritten data.
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(file);
  // Closed before the move, since the handle was opened without sharing.
  CloseHandle(file);
  if (ok && MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  // On any failure the temporary goes and the target is left untouched.
  DeleteFileA(temporary.c_str());
  return false;
}
}  // namespace

// The translated caption is kept until the dialog exists; SetCaption may replace it beforehand.
TFormLDAPConfig::TFormLDAPConfig(HWND owner) : owner_(owner), caption_(Tr(kConfigFormCaption)) {}

TFormLDAPConfig::~TFormLDAPConfig() {
  // The fonts are made in PrepareControls and owned here; the labels using them are gone once
  // ShowModal has returned.
  if (linkFont_) DeleteObject(linkFont_);
  if (boldFont_) DeleteObject(boldFont_);
}

HWND TFormLDAPConfig::Item(const char* name) const {
  // Null while no dialog is shown, so every Item-based call before WM_INITDIALOG or after
  // WM_NCDESTROY acts on no window.
  return window_ ? GetDlgItem(window_, ConfigFormControlId(name)) : nullptr;
}

void TFormLDAPConfig::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (window_) SetWindowTextA(window_, caption_.c_str());
}

// The live title while shown, else the stored caption.
std::string TFormLDAPConfig::Caption() const { return window_ ? WindowText(window_) : caption_; }

int TFormLDAPConfig::ShowModal() {
  // DialogBoxParamA gives -1 when the dialog cannot be made, else the EndDialog value; anything
  // but mrOk becomes mrCancel.
  const INT_PTR result = DialogBoxParamA(ThisModule(), MAKEINTRESOURCEA(kConfigFormResourceId), owner_, DialogProc,
                                         reinterpret_cast<LPARAM>(this));
  return result == mrOk ? mrOk : mrCancel;
}

INT_PTR CALLBACK TFormLDAPConfig::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // WM_INITDIALOG carries the form passed by ShowModal; messages before it find no form and
    // return FALSE.
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    reinterpret_cast<TFormLDAPConfig*>(lParam)->window_ = window;
  }
  auto* form = reinterpret_cast<TFormLDAPConfig*>(GetWindowLongPtrA(window, DWLP_USER));
  if (!form) return FALSE;
  const INT_PTR handled = form->Message(message, wParam, lParam);
  // Cleared after the last message, so ReadControls then leaves the model as the close left it.
  if (message == WM_NCDESTROY) form->window_ = nullptr;
  return handled;
}

INT_PTR TFormLDAPConfig::Message(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // The controls first hold what LoadControls gave (or the design values): FormCreate
      // reads the authentication switch from them.
      PrepareControls();
      // WriteControls here, not in LoadControls before showing: earlier the window did not exist
      // and WriteControls returned at once.
      WriteControls();
      FormCreate();
      return TRUE;
    case WM_COMMAND: Command(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)); return TRUE;
    // Notify returns FALSE in each case, so default handling continues after it.
    case WM_NOTIFY: return Notify(*reinterpret_cast<const NMHDR*>(lParam));
    case WM_DRAWITEM:
      // Image1 is the only owner-drawn control this handles.
      if (static_cast<int>(wParam) != ConfigFormControlId("Image1")) return FALSE;
      DrawPicture(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_CTLCOLORSTATIC:
      // The web address shows as a link: navy and underlined.
      if (reinterpret_cast<HWND>(lParam) != Item("Label3")) return FALSE;
      SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 128));
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      // The returned brush paints the label's background with the dialog's face colour.
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_SETCURSOR: {
      const auto over = reinterpret_cast<HWND>(wParam);
      if (over != Item("Label3") && over != Item("Image1")) return FALSE;
      SetCursor(LoadCursor(nullptr, IDC_HAND));
      // A dialog procedure reports a message result through DWLP_MSGRESULT; TRUE here stops the
      // default cursor from replacing the hand.
      SetWindowLongPtrA(window_, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case kEndValueEdit:
      // Only for the edit that asked: a new one may be open by the time this arrives.
      if (reinterpret_cast<HWND>(lParam) == valueEdit_) EndValueEdit(wParam != 0);
      return TRUE;
    default: return FALSE;
  }
}

void TFormLDAPConfig::Command(int id, int code, HWND from) {
  auto is = [id](const char* name) { return id == ConfigFormControlId(name); };
  if (id == IDOK) {
    // The model hears of the button before Close asks FormCloseQuery; a refused query leaves the
    // dialog open.
    ButtonOkClick();
    Close(mrOk);
  } else if (id == IDCANCEL) {
    // Also the Escape key and the window's close button.
    ButtonCancelClick();
    Close(mrCancel);
  } else if (code == BN_CLICKED && is("CBAuthenticate")) {
    CBAuthenticateClick();
  } else if (code == BN_CLICKED && is("ButtonCache")) {
    ButtonCacheClick();
  } else if (code == BN_CLICKED && is("ButtonLoadSchema")) {
    ButtonLoadSchemaClick();
  } else if (code == BN_CLICKED && is("ButtonSaveSchema")) {
    ButtonSaveSchemaClick();
  } else if (is("Label3") && (code == STN_CLICKED || code == STN_DBLCLK)) {
    code == STN_CLICKED ? Label3Click() : Label3DblClick();
  } else if (is("Image1") && (code == STN_CLICKED || code == STN_DBLCLK)) {
    code == STN_CLICKED ? Image1Click() : Image1DblClick();
  } else if (id == kValueEditId && code == EN_KILLFOCUS) {
    // Leaving the editor keeps its text; the handle lets Message ignore a request from an editor
    // already replaced.
    PostMessageA(window_, kEndValueEdit, TRUE, reinterpret_cast<LPARAM>(from));
  }
}

INT_PTR TFormLDAPConfig::Notify(const NMHDR& header) {
  const int id = static_cast<int>(header.idFrom);
  if (id == ConfigFormControlId("PageControl") && header.code == TCN_SELCHANGE) {
    // ShowPage also ends an open value edit, keeping its text.
    ShowPage(static_cast<int>(SendMessageA(header.hwndFrom, TCM_GETCURSEL, 0, 0)));
  } else if (id == ConfigFormControlId("VLESchema") && header.code == NM_DBLCLK) {
    // iItem is -1 when the double click hits no row.
    const int row = reinterpret_cast<const NMITEMACTIVATE&>(header).iItem;
    if (row >= 0) BeginValueEdit(row);
  } else if (id == ConfigFormControlId("VLESchema") && header.code == LVN_KEYDOWN &&
             reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey == VK_F2) {
    // Starting from -1 finds the first selected row; none gives -1 and no edit.
    const int row =
        static_cast<int>(SendMessageA(header.hwndFrom, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (row >= 0) BeginValueEdit(row);
  }
  return FALSE;
}

// What the controls need before they can hold values: the value list's columns, the spin
// edit's limits, the fonts of the link and the version, every control's place.
void TFormLDAPConfig::PrepareControls() {
  HWND list = Item("VLESchema");
  // Column 0 holds the key and column 1 the value, the indices ItemText and SetItemText use
  // throughout.
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  const struct {
    const char* title;
    int width;
  } columns[] = {{kSchemaKeyTitle, kSchemaKeyWidth}, {kSchemaValueTitle, kSchemaValueWidth}};
  for (int i = 0; i < 2; ++i) {
    const std::string title = Tr(columns[i].title);
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<char*>(title.c_str());
    column.cx = columns[i].width;
    column.iSubItem = i;
    SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
  // The up-down is addressed by its resource id, not by a form name.
  SendMessageA(GetDlgItem(window_, kConfigFormUpDownId), UDM_SETRANGE32, kTimeOutMinimum, kTimeOutMaximum);

  // The link is underlined and the version bold, in the form's own font.
  LOGFONTA font{};
  // Both fonts derive from the dialog font; if it cannot be read, the labels keep their resource
  // font and the destructor has nothing to delete.
  if (GetObjectA(reinterpret_cast<HFONT>(SendMessageA(window_, WM_GETFONT, 0, 0)), sizeof font, &font)) {
    font.lfUnderline = TRUE;
    linkFont_ = CreateFontIndirectA(&font);
    font.lfUnderline = FALSE;
    font.lfWeight = FW_BOLD;
    boldFont_ = CreateFontIndirectA(&font);
    if (linkFont_) SendMessageA(Item("Label3"), WM_SETFONT, reinterpret_cast<WPARAM>(linkFont_), FALSE);
    if (boldFont_) SendMessageA(Item("LabelVersion"), WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_), FALSE);
  }
  // Placed before FormCreate sets the translated texts, so that FitLabels measures from the final
  // positions.
  PlaceControls();
}

void TFormLDAPConfig::FormCreate() {
  // The texts of the form in the user's language.
  SetWindowTextA(window_, caption_.c_str());
  HWND pages = Item("PageControl");
  int tab = 0;
  for (const FormControl& control : ConfigFormControls()) {
    // A control with an empty caption keeps the text from the resource.
    if (!*control.caption) continue;
    const std::string text = Tr(control.caption);
    if (control.kind == FormControlKind::Page) {
      TCITEMA item{};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<char*>(text.c_str());
      // Tab indices follow the order of the Page entries, one per translated page.
      SendMessageA(pages, TCM_INSERTITEMA, static_cast<WPARAM>(tab++), reinterpret_cast<LPARAM>(&item));
    } else {
      SetWindowTextA(Item(control.name), text.c_str());
    }
  }
  // Reset on each opening of the dialog.
  model_.OkPressed = 0;
  ShowPage(0);
  SetWindowTextA(Item("LabelVersion"), (Tr(kVersionLabel) + kVersionNumber).c_str());
  // After the texts are translated, since the widths come from them.
  FitLabels();
  // Reads the checkbox WriteControls set from the model.
  UpdateAuthenticationControls();
}

// Labels grow to their text, as the form's labels size themselves: the desktop's font or a
// translation may be wider than the design's. The wrapping text and the centred version keep
// their size.
void TFormLDAPConfig::FitLabels() {
  HDC dc = GetDC(window_);
  for (const FormControl& control : ConfigFormControls()) {
    // Only labels are fitted, except the two named.
    if (control.kind != FormControlKind::Label || std::strcmp(control.name, "Label8") == 0 ||
        std::strcmp(control.name, "LabelVersion") == 0)
      continue;
    HWND label = Item(control.name);
    const std::string text = WindowText(label);
    // The label's own font is selected so the measured width matches what it draws.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(label, WM_GETFONT, 0, 0)));
    RECT extent{0, 0, 0, 0};
    DrawTextA(dc, text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    RECT at{};
    GetWindowRect(label, &at);
    // Screen coordinates into the dialog's client area, where SetWindowPos sizes a child.
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&at), 2);
    const int room = kConfigFormWidth - 4 - at.left;
    // A label never shrinks and never passes a point 4 pixels inside the form's right edge: at
    // left 300, design width 80 and text 150 wide, it gets min(kConfigFormWidth - 304, 150).
    const int width = std::min<int>(room, std::max<int>(at.right - at.left, extent.right - extent.left));
    SetWindowPos(label, nullptr, 0, 0, width, at.bottom - at.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ReleaseDC(window_, dc);
}

// Every control at its exact pixel place: dialog units only approximate it, by font.
void TFormLDAPConfig::PlaceControls() {
  RECT client{0, 0, kConfigFormWidth, kConfigFormHeight};
  // The exact client size grows by the frame and caption of the dialog's styles into its outer
  // size.
  AdjustWindowRectEx(&client, static_cast<DWORD>(GetWindowLongPtrA(window_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(window_, GWL_EXSTYLE)));
  const int width = client.right - client.left, height = client.bottom - client.top;
  RECT area{};
  const HWND owner = owner_ ? owner_ : GetDesktopWindow();
  GetWindowRect(owner, &area);
  // Centred on the owner or the desktop: an owner 800 wide at x 100 and a dialog 500 wide put its
  // left edge at 100 + 150 = 250.
  SetWindowPos(window_, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  HWND pages = Item("PageControl");
  const FormControl& pageControl = *FindConfigFormControl("PageControl");
  MoveWindow(pages, pageControl.left, pageControl.top, pageControl.width, pageControl.height, FALSE);
  RECT inside{0, 0, pageControl.width, pageControl.height};
  // With FALSE, TCM_ADJUSTRECT shrinks the tab control's rectangle to its display area, whose
  // offset goes to each page control's position.
  SendMessageA(pages, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&inside));
  for (const FormControl& control : ConfigFormControls()) {
    // Pages are tabs of the page control, not windows of their own.
    if (control.kind == FormControlKind::Page) continue;
    const FormRect r = ConfigFormControlRect(control, inside.left, inside.top);
    MoveWindow(Item(control.name), r.left, r.top, r.width, r.height, FALSE);
  }
  // The arrows sit at the right end of their edit once it has its place.
  SendMessageA(GetDlgItem(window_, kConfigFormUpDownId), UDM_SETBUDDY,
               reinterpret_cast<WPARAM>(Item("CSpinEditTimeOut")), 0);
  // The page control lies under the pages' controls: they, not it, take the clicks.
  SetWindowPos(pages, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TFormLDAPConfig::ShowPage(int index) {
  // Before the list may be hidden, an open value edit is kept; an index out of range still ends
  // it.
  EndValueEdit(true);
  if (index < 0 || index >= static_cast<int>(std::size(kPages))) return;
  SendMessageA(Item("PageControl"), TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  for (const FormControl& control : ConfigFormControls()) {
    const char* page = ConfigFormPageOf(control);
    // Controls on no page are left as they are.
    if (!page) continue;
    const bool hidden = std::strcmp(control.name, "ButtonLoadSchema") == 0 ||
                        std::strcmp(control.name, "ButtonSaveSchema") == 0;  // never shown
    const int show = !hidden && std::strcmp(page, kPages[index]) == 0 ? SW_SHOW : SW_HIDE;
    ShowWindow(Item(control.name), show);
    // The up-down has no form name, so it follows its edit.
    if (std::strcmp(control.name, "CSpinEditTimeOut") == 0) ShowWindow(GetDlgItem(window_, kConfigFormUpDownId), show);
  }
  // The erase clears what hidden controls left painted.
  InvalidateRect(window_, nullptr, TRUE);
}

void TFormLDAPConfig::ReadControls() {
  if (!window_) return;  // closed: the model holds what the controls held
  // An open value edit is kept first, so its text is read with its row.
  EndValueEdit(true);
  LDAPConfigControls& c = model_.Controls;
  auto text = [this](const char* name) { return WindowText(Item(name)); };
  auto checked = [this](const char* name) { return Checked(Item(name)); };
  c.EditDisplayName = text("EditDisplayName");
  c.RadioButtonFirstName = checked("RadioButtonFirstName");
  c.RadioButtonLastName = checked("RadioButtonLastName");
  c.RadioButtonCN = checked("RadioButtonCN");
  c.MemoNotes = text("MemoNotes");  // a multi-line edit separates its lines with CR LF already
  c.EditServerName = text("EditServerName");
  c.CheckBoxUseSSL = checked("CheckBoxUseSSL");
  c.CheckBoxVersion3 = checked("CheckBoxVersion3");
  c.EditSearchDN = text("EditSearchDN");
  c.EditSearchString = text("EditSearchString");
  c.CheckBoxDeepSearch = checked("CheckBoxDeepSearch");
  c.CSpinEditTimeOut = text("CSpinEditTimeOut");
  c.EditCacheFileName = text("EditCacheFileName");
  c.VLESchema.clear();
  HWND list = Item("VLESchema");
  const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < rows; ++row) {
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    // The row's lParam is the flag WriteControls stored: whether its line had "=".
    SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    const std::string key = ItemText(list, row, 0), value = ItemText(list, row, 1);
    // A row read from a line without "=" goes back as it came unless it got a value.
    const bool separated = !value.empty() || item.lParam != 0;
    c.VLESchema.push_back(separated ? key + "=" + value : key);
  }
  c.CBAuthenticate = checked("CBAuthenticate");
  c.EditDN = text("EditDN");
  c.EditPassword = text("EditPassword");
}

void TFormLDAPConfig::WriteControls() {
  if (!window_) return;
  // The open edit is dropped: the rows it belongs to are about to be replaced.
  EndValueEdit(false);
  const LDAPConfigControls& c = model_.Controls;
  auto text = [this](const char* name, const std::string& value) { SetWindowTextA(Item(name), value.c_str()); };
  auto check = [this](const char* name, bool on) { SetChecked(Item(name), on); };
  text("EditDisplayName", c.EditDisplayName);
  check("RadioButtonFirstName", c.RadioButtonFirstName);
  check("RadioButtonLastName", c.RadioButtonLastName);
  check("RadioButtonCN", c.RadioButtonCN);
  text("MemoNotes", c.MemoNotes);
  text("EditServerName", c.EditServerName);
  check("CheckBoxUseSSL", c.CheckBoxUseSSL);
  check("CheckBoxVersion3", c.CheckBoxVersion3);
  text("EditSearchDN", c.EditSearchDN);
  text("EditSearchString", c.EditSearchString);
  check("CheckBoxDeepSearch", c.CheckBoxDeepSearch);
  // The spin edit holds a number within its limits, whatever it is given.
  const LONG timeOut =
      std::clamp<LONG>(TFormLDAPConfigModel::TimeOutFromText(c.CSpinEditTimeOut), kTimeOutMinimum, kTimeOutMaximum);
  SendMessageA(GetDlgItem(window_, kConfigFormUpDownId), UDM_SETPOS32, 0, timeOut);
  text("CSpinEditTimeOut", std::to_string(timeOut));
  text("EditCacheFileName", c.EditCacheFileName);
  HWND list = Item("VLESchema");
  SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
  for (std::size_t row = 0; row < c.VLESchema.size(); ++row) {
    const std::string& line = c.VLESchema[row];
    // Split at the first "=", so "a=b=c" gives key "a" and value "b=c".
    const std::size_t equals = line.find('=');
    const std::string key = line.substr(0, equals);
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(row);
    item.pszText = const_cast<char*>(key.c_str());
    // Nonzero when the line had "=", so ReadControls can restore "key=" with an empty value.
    item.lParam = equals != std::string::npos;
    const int at = static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    if (at >= 0 && equals != std::string::npos) SetItemText(list, at, 1, line.substr(equals + 1));
  }
  check("CBAuthenticate", c.CBAuthenticate);
  text("EditDN", c.EditDN);
  text("EditPassword", c.EditPassword);
  // Enabled from the model's stored AuthenticationEnabled, not recomputed from the checkbox.
  for (const char* name : {"EditDN", "EditPassword", "LabelDN", "LabelPassword"})
    EnableWindow(Item(name), c.AuthenticationEnabled);
}

void TFormLDAPConfig::LoadControls(const CLDAPProfileData& data) {
  // Before the dialog exists WriteControls does nothing; WM_INITDIALOG writes the loaded model
  // into the controls later.
  model_.LoadControls(data);
  WriteControls();
}

void TFormLDAPConfig::SaveControls(CLDAPProfileData& data) {
  // After the dialog has closed this reads nothing, and the model keeps what FormCloseQuery read
  // at closing.
  ReadControls();
  model_.SaveControls(data);
}

void TFormLDAPConfig::UpdateAuthenticationControls() {
  // The checkbox goes into the model first; the model then derives AuthenticationEnabled.
  model_.Controls.CBAuthenticate = Checked(Item("CBAuthenticate"));
  model_.UpdateAuthenticationControls();
  for (const char* name : {"EditDN", "EditPassword", "LabelDN", "LabelPassword"})
    EnableWindow(Item(name), model_.Controls.AuthenticationEnabled);
}

void TFormLDAPConfig::CBAuthenticateClick() { UpdateAuthenticationControls(); }
void TFormLDAPConfig::ButtonOkClick() { model_.ButtonOkClick(); }
void TFormLDAPConfig::ButtonCancelClick() { model_.ButtonCancelClick(); }

bool TFormLDAPConfig::FormCloseQuery() {
  ReadControls();
  // The model validates the values just read and may trim them; query names the control to focus
  // when something is wrong.
  const TFormLDAPConfigModel::CloseQuery query = model_.FormCloseQuery(Caption(), window_);
  // The trimmed texts go back into their controls.
  const LDAPConfigControls& c = model_.Controls;
  // The trimmed texts are written back whether or not the close is allowed.
  SetWindowTextA(Item("EditDisplayName"), c.EditDisplayName.c_str());
  SetWindowTextA(Item("MemoNotes"), c.MemoNotes.c_str());
  SetWindowTextA(Item("EditServerName"), c.EditServerName.c_str());
  SetWindowTextA(Item("EditSearchDN"), c.EditSearchDN.c_str());
  if (query.focusControl) {
    // The control's page comes to the front first, so that the focus is seen.
    if (const FormControl* control = FindConfigFormControl(query.focusControl))
      if (const char* page = ConfigFormPageOf(*control))
        for (std::size_t i = 0; i < std::size(kPages); ++i)
          if (std::strcmp(page, kPages[i]) == 0) ShowPage(static_cast<int>(i));
    // With lParam TRUE, wParam is a handle, and the dialog moves the focus as for a tab step.
    SendMessageA(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(query.focusControl)), TRUE);
  }
  return query.canClose;
}

void TFormLDAPConfig::Close(int result) {
  try {
    // An exception from reading or validation is swallowed before EndDialog, so the dialog stays.
    if (FormCloseQuery()) EndDialog(window_, result);
  } catch (...) {
    // A failure in the handler keeps the dialog open.
  }
}

void TFormLDAPConfig::ButtonCacheClick() {
  try {
    ReadControls();
    const std::string& current = model_.Controls.EditCacheFileName;
    // An empty field proposes a name derived from the install path.
    const std::string proposal =
        current.empty() ? TFormLDAPConfigModel::ProposeCacheFileName(GetInstallPath()) : current;
    const std::string chosen = RunFileDialog(window_, "SaveDialogCache", proposal);
    // Only the edit changes; the model takes the name at the next ReadControls.
    if (!chosen.empty()) SetWindowTextA(Item("EditCacheFileName"), chosen.c_str());
  } catch (...) {
    // The dialog stays open as it was.
  }
}

void TFormLDAPConfig::ButtonLoadSchemaClick() {
  try {
    const std::string chosen = RunFileDialog(window_, "OpenDialogSchema", std::string());
    if (chosen.empty()) return;
    // The whole file is read as bytes; one that cannot be opened is ignored silently.
    std::ifstream in(chosen, std::ios::binary);
    if (!in) return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The controls are read first, so WriteControls, which rewrites every control, keeps the other
    // fields' unsaved changes.
    ReadControls();
    model_.Controls.VLESchema = TFormLDAPConfigModel::SplitLines(text);
    WriteControls();
  } catch (...) {
  }
}

void TFormLDAPConfig::ButtonSaveSchemaClick() {
  try {
    const std::string chosen = RunFileDialog(window_, "SaveDialogSchema", std::string());
    if (chosen.empty()) return;
    // The rows are read first, including an open value edit, so the file holds what the list
    // shows.
    ReadControls();
    ReplaceFile(chosen, TFormLDAPConfigModel::JoinLines(model_.Controls.VLESchema));
  } catch (...) {
  }
}

// The web address and the picture share one action on click and double click.
void TFormLDAPConfig::OpenWebPage() { ShellExecuteA(window_, "open", kWebAddress, nullptr, nullptr, SW_SHOWNORMAL); }
void TFormLDAPConfig::Label3Click() { OpenWebPage(); }
void TFormLDAPConfig::Label3DblClick() { OpenWebPage(); }
void TFormLDAPConfig::Image1Click() { OpenWebPage(); }
void TFormLDAPConfig::Image1DblClick() { OpenWebPage(); }

// The value of a row is edited in place: an edit over its cell, Enter or leaving it keeps the
// text, Escape drops it. The names are fixed.
void TFormLDAPConfig::BeginValueEdit(int row) {
  // An edit already open keeps its text before the new one replaces it.
  EndValueEdit(true);
  HWND list = Item("VLESchema");
  RECT cell{};
  // For LVM_GETSUBITEMRECT the list reads the subitem from top and the part from left.
  cell.top = 1;  // the value column
  cell.left = LVIR_LABEL;
  if (!SendMessageA(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell))) return;
  // The editor is a child of the dialog, so the cell's list coordinates become dialog coordinates.
  MapWindowPoints(list, window_, reinterpret_cast<POINT*>(&cell), 2);
  valueEdit_ = CreateWindowExA(0, "EDIT", ItemText(list, row, 1).c_str(), WS_CHILD | WS_BORDER | ES_AUTOHSCROLL,
                               cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top, window_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kValueEditId)), ThisModule(), nullptr);
  if (!valueEdit_) return;
  valueEditRow_ = row;
  SendMessageA(valueEdit_, WM_SETFONT, SendMessageA(window_, WM_GETFONT, 0, 0), FALSE);
  // The form rides along as reference data for ValueEditProc.
  SetWindowSubclass(valueEdit_, ValueEditProc, 1, reinterpret_cast<DWORD_PTR>(this));
  // Above the list, then shown.
  SetWindowPos(valueEdit_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  // All text selected, so typing replaces the value.
  SendMessageA(valueEdit_, EM_SETSEL, 0, -1);
  SetFocus(valueEdit_);
}

void TFormLDAPConfig::EndValueEdit(bool keep) {
  if (!valueEdit_) return;
  HWND edit = valueEdit_;
  valueEdit_ = nullptr;  // first: destroying the edit moves the focus, which asks to end again
  if (keep) SetItemText(Item("VLESchema"), valueEditRow_, 1, WindowText(edit));
  // Checked before destroying, while the edit can still have the focus.
  const bool hadFocus = GetFocus() == edit;
  DestroyWindow(edit);
  // The focus returns to the list only if the edit had it, so a click elsewhere keeps its target.
  if (hadFocus) SetFocus(Item("VLESchema"));
  valueEditRow_ = -1;
}

LRESULT CALLBACK TFormLDAPConfig::ValueEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                                DWORD_PTR data) {
  auto* form = reinterpret_cast<TFormLDAPConfig*>(data);
  switch (message) {
    case WM_GETDLGCODE:
      // Enter and Escape end the edit, not the dialog.
      return DefSubclassProc(edit, message, wParam, lParam) | DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
        // Enter posts keep, Escape posts drop; the dialog handles it once this message is done.
        PostMessageA(form->window_, kEndValueEdit, wParam == VK_RETURN, reinterpret_cast<LPARAM>(edit));
        return 0;
      }
      break;
    case WM_CHAR:
      if (wParam == '\r' || wParam == 0x1b) return 0;  // no beep
      break;
    // The subclass is removed on the edit's last message.
    case WM_NCDESTROY: RemoveWindowSubclass(edit, ValueEditProc, id); break;
    default: break;
  }
  return DefSubclassProc(edit, message, wParam, lParam);
}

// The product picture: the name on a blue gradient, drawn at any size.
void TFormLDAPConfig::DrawPicture(const DRAWITEMSTRUCT& item) {
  const RECT& r = item.rcItem;
  // At least 1, so the shading never divides by zero.
  const int height = std::max<int>(1, r.bottom - r.top);
  for (int y = 0; y < height; y += 2) {
    // Bands 2 pixels high brighten downward: at height 100 and y 50 the shade is 64, giving
    // RGB(32, 72, 192).
    const int shade = 128 * y / height;
    HBRUSH band = CreateSolidBrush(RGB(shade / 2, 40 + shade / 2, 128 + shade));
    // The last band is cut at the bottom edge.
    const RECT line{r.left, r.top + y, r.right, std::min<LONG>(r.bottom, r.top + y + 2)};
    FillRect(item.hDC, &line, band);
    DeleteObject(band);
  }
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, RGB(255, 255, 255));
  // A negative height asks for a character height of 28 pixels.
  HFONT big = CreateFontA(-28, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
  HGDIOBJ old = SelectObject(item.hDC, big);
  RECT title{r.left, r.top + height / 3, r.right, r.top + height / 2};
  DrawTextA(item.hDC, "Pernix", -1, &title, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
  // The old font goes back into the DC before the new one is deleted.
  SelectObject(item.hDC, old);
  DeleteObject(big);
  // The subtitle uses whatever font the DC held before.
  RECT subtitle{r.left, r.top + height / 2, r.right, r.top + height / 2 + 40};
  DrawTextA(item.hDC, "LDAP Address Book", -1, &subtitle, DT_CENTER | DT_SINGLELINE | DT_TOP);
}

bool DialogDisplayAvailable() {
  // A service's hidden window station has no desktop a user could see.
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  HWINSTA station = GetProcessWindowStation();
  // When the station or its flags cannot be read, a display is assumed.
  if (!station || !GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

DialogApplication::DialogApplication() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  // The tab, list view and up-down classes the dialog uses are registered before any dialog is
  // made.
  controls.dwICC = ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES | ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&controls);
  // Computed once, when the object is made.
  available_ = DialogDisplayAvailable();
}

DialogEnd ShowConfigDialog(const std::string& caption, CLDAPProfileData& data) {
  return ShowConfigDialogHere(caption, data);
}
