// The configuration dialog on Windows, driven as a user would: the form runs modally on the
// main thread while a second thread finds its window, types into its controls, clicks its
// buttons, answers the boxes it shows and reads what they say. Exit code 0 when every check
// holds. Runs under Wine: scripts/test windows.
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/ldapcnf.h"
#include "config/ldapcnfmodel.h"
#include "resources/configform.h"

namespace {
// Atomic because checks run both on the dialog's main thread and on the driver thread.
std::atomic<int> failures{0};

#define CHECK(condition) Check((condition), #condition, __LINE__)
// The actual expression is turned into text for the failure message; the expected one is printed
// by value.
#define CHECK_EQ(actual, expected) CheckEqual((actual), (expected), #actual, __LINE__)

void Check(bool ok, const char* what, int line) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "configdialog_test.cpp:%d: failed: %s\n", line, what);
}

// Both sides are converted to std::string only for the message, so this overload suits string-like
// values; callers cast numbers to long on both sides, and then the non-template overload wins the
// tie in overload resolution.
template <typename A, typename B>
void CheckEqual(const A& actual, const B& expected, const char* what, int line) {
  if (actual == expected) return;
  ++failures;
  std::fprintf(stderr, "configdialog_test.cpp:%d: %s is \"%s\", expected \"%s\"\n", line, what,
               std::string(actual).c_str(), std::string(expected).c_str());
}
void CheckEqual(long actual, long expected, const char* what, int line) {
  if (actual == expected) return;
  ++failures;
  std::fprintf(stderr, "configdialog_test.cpp:%d: %s is %ld, expected %ld\n", line, what, actual, expected);
}

// The driver finds the form by this caption, and the form's message boxes carry it as their title.
constexpr const char* kCaption = "Pernix test book";

// Reads at most 4095 characters; a window that answers nothing yields an empty string.
std::string Text(HWND window) {
  char buffer[4096] = {};
  SendMessageA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

// Waits for a top-level window of the dialog's thread that `match` accepts.
HWND WaitForWindow(DWORD thread, const std::function<bool(HWND)>& match) {
  struct Search {
    const std::function<bool(HWND)>* match;
    HWND found;
  } search{&match, nullptr};
  // Up to 1000 rounds of 20 ms, about 20 seconds; nullptr when nothing matched by then.
  for (int i = 0; i < 1000 && !search.found; ++i) {
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM data) CALLBACK -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          // Windows not yet shown are passed over, so the driver acts only on what a user could
          // see.
          if (!IsWindowVisible(window) || !(*s->match)(window)) return TRUE;
          s->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (!search.found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return search.found;
}

// The texts of a window's static children: what a message box says.
std::vector<std::string> StaticTexts(HWND window) {
  std::vector<std::string> texts;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) CALLBACK -> BOOL {
        char name[32] = {};
        GetClassNameA(child, name, sizeof name);
        // Class names are compared without regard to case; other children, such as buttons, are
        // skipped.
        if (lstrcmpiA(name, "Static") == 0) reinterpret_cast<std::vector<std::string>*>(data)->push_back(Text(child));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// True when any static child shows exactly `text`; a partial match does not count.
bool Says(HWND box, const std::string& text) {
  for (const std::string& shown : StaticTexts(box))
    if (shown == text) return true;
  return false;
}

// With PX_SCREENSHOT_DIR set, a picture of the form's window as configform-NAME.bmp there.
void Screenshot(HWND window, const char* name) {
  const char* folder = std::getenv("PX_SCREENSHOT_DIR");
  if (!folder) return;
  // Repaints and waits so that the copy below takes a fully drawn window rather than a
  // half-painted one.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RECT r{};
  GetWindowRect(window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  // A positive height makes a bottom-up DIB at 24 bits per pixel, the row order a BMP file stores,
  // so the bits can be written out as they are.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  // Each row is padded to a multiple of four bytes: a width of 101 gives 303 bytes, rounded up to
  // 304.
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u, size = stride * static_cast<DWORD>(height);
  // The pixel data starts right after the two headers, which is the offset given here.
  BITMAPFILEHEADER file{0x4d42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + size), 0, 0,
                        sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
  std::ofstream out(std::filesystem::path(folder) / (std::string("configform-") + name + ".bmp"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), size);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

// One run of the form as Configure runs it, with `drive` acting on the window meanwhile.
struct Run {
  int result = 0;
  // A copy of the record; SaveControls overwrites it only when the form closed with OK.
  CLDAPProfileData data;
};

// Acts on the form from the driver thread through window messages; `thread_` is the dialog's
// thread, used to find boxes it shows and to read its focus.
class Driver {
 public:
  Driver(HWND form, DWORD thread) : form_(form), thread_(thread) {}
  // ConfigFormControlId maps a control's name to its id; an unknown name leads to a null window.
  HWND Control(const char* name) const { return GetDlgItem(form_, ConfigFormControlId(name)); }
  std::string TextOf(const char* name) const { return Text(Control(name)); }
  void Type(const char* name, const std::string& text) const {
    SendMessageA(Control(name), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  bool IsChecked(const char* name) const { return SendMessageA(Control(name), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  bool IsEnabled(const char* name) const { return IsWindowEnabled(Control(name)) != FALSE; }
  bool IsShown(const char* name) const { return IsWindowVisible(Control(name)) != FALSE; }
  // A click whose handler returns before the next step.
  void Click(const char* name) const { SendMessageA(Control(name), BM_CLICK, 0, 0); }
  // A click whose handler may open a modal window: it must not wait for the handler.
  void PostClick(const char* name) const { PostMessageA(Control(name), BM_CLICK, 0, 0); }
  // What clicking a tab does: select it and tell the form.
  void SelectPage(int index) const {
    HWND pages = Control("PageControl");
    // TCM_SETCURSEL changes the tab without sending TCN_SELCHANGE, so the notification is sent to
    // the form by hand to make it swap pages.
    SendMessageA(pages, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    NMHDR header{pages, static_cast<UINT_PTR>(ConfigFormControlId("PageControl")), TCN_SELCHANGE};
    SendMessageA(form_, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
  }
  int Rows() const { return static_cast<int>(SendMessageA(Control("VLESchema"), LVM_GETITEMCOUNT, 0, 0)); }
  std::string Cell(int row, int column) const {
    char buffer[512] = {};
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = sizeof buffer;
    // Column 0 holds the field name and column 1 the attribute; for example, row 7 of the default
    // mapping reads "Mobile" and "mobile".
    SendMessageA(Control("VLESchema"), LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buffer;
  }
  // What a double click on a row does: the value editor opens over it.
  HWND EditValue(int row) const {
    NMITEMACTIVATE activate{};
    activate.hdr = {Control("VLESchema"), static_cast<UINT_PTR>(ConfigFormControlId("VLESchema")), NM_DBLCLK};
    activate.iItem = row;
    // Sub-item 1 aims the edit at the attribute column.
    activate.iSubItem = 1;
    SendMessageA(form_, WM_NOTIFY, activate.hdr.idFrom, reinterpret_cast<LPARAM>(&activate));
    // The editor is looked up by its fixed id; null when the double click opened none.
    return GetDlgItem(form_, 1998);
  }
  // Waits for a box or dialog over the form that `match` accepts.
  HWND WaitForBox(const std::function<bool(HWND)>& match) const {
    // The form itself is excluded, so a matcher that accepts any window still finds only what
    // opened over it.
    return WaitForWindow(thread_, [&](HWND window) { return window != form_ && match(window); });
  }
  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // The window that has the keyboard focus on the dialog's thread, or null when the query fails.
    return GetGUIThreadInfo(thread_, &info) ? info.hwndFocus : nullptr;
  }
  // Waits until the form has handled what it posted to itself: a sent message is taken before
  // posted ones, so the form first gets the time to reach its queue.
  void Settle() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // SendMessage returns only once the form's thread has handled WM_NULL, and the 50 ms before it
    // lets that thread first reach its queue.
    SendMessageA(form_, WM_NULL, 0, 0);
  }
  // Presses a box's button and waits until the handler that showed the box has gone on.
  void Answer(HWND box, int button) const {
    // Sent as though the button with that id had been pressed.
    SendMessageA(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
    // Waits up to 5 seconds for the box to be destroyed before settling.
    for (int i = 0; i < 500 && IsWindow(box); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Settle();
  }

 private:
  HWND form_;
  DWORD thread_;
};

// The form runs modally on the calling thread while the driver thread looks for it by caption and
// runs `drive`. If the form never appears the process exits with 3; if the scenario does not close
// it within 5 seconds, with 4. `done` is set only after ShowModal has returned.
Run Show(const CLDAPProfileData& record, const std::function<void(const Driver&)>& drive) {
  Run run;
  run.data = record;
  const DWORD thread = GetCurrentThreadId();
  std::atomic<bool> done{false};
  std::thread driver([&] {
    HWND form = WaitForWindow(thread, [](HWND window) { return Text(window) == kCaption; });
    if (!form) {
      Check(false, "the form appears", __LINE__);
      // _Exit, because the main thread sits inside the modal loop and the driver thread could
      // never be joined.
      std::_Exit(3);
    }
    drive(Driver(form, thread));
    // Whatever the scenario left open ends here, so a failed step cannot hang the run.
    for (int i = 0; i < 250 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!done) {
      Check(false, "the scenario closes the form", __LINE__);
      std::_Exit(4);
    }
  });
  TFormLDAPConfig form;
  // The caption is set before the form is shown, since the driver finds it by this text.
  form.SetCaption(kCaption);
  form.LoadControls(run.data);
  run.result = form.ShowModal();
  // Only OK writes the controls back; after Cancel `run.data` stays the record that was passed in.
  if (run.result == mrOk) form.SaveControls(run.data);
  done = true;
  driver.join();
  return run;
}

// Every required field is filled, so pressing OK without edits passes validation.
CLDAPProfileData SoundRecord() {
  CLDAPProfileData data;
  data.DisplayName = "Staff";
  data.ShowNamesBy = 0;
  data.ServerName = "ldap.example.org";
  data.SearchDN = "ou=people,dc=example,dc=org";
  data.SearchString = "(mail=*)";
  data.CacheFileName = "C:\\pxb\\cache00.pxb";
  data.TimeOut = 120;
  data.SchemaMapping = "First Name=givenname\r\nE-mail Address=mail\r\n";
  data.Authenticate = true;
  data.BindDN = "cn=reader,dc=example,dc=org";
  data.Password = "secret";
  data.Comment = "line one\r\nline two";
  data.UseSSL = false;
  data.UseVersion3 = false;
  data.DeepSearch = false;
  return data;
}

void RecordToControlsAndBack() {
  CLDAPProfileData record = SoundRecord();
  // Out-of-range and empty values show how loading handles them: ShowNamesBy 7 checks the CN
  // button, a timeout of 5 shows as 30, an empty mapping shows the 9 default rows, and
  // Authenticate false checks CBAuthenticate, which is the anonymous box.
  record.ShowNamesBy = 7;
  record.TimeOut = 5;
  record.SchemaMapping.clear();
  record.Authenticate = false;
  const Run run = Show(record, [](const Driver& d) {
    CHECK(d.IsShown("EditDisplayName"));  // the General page is in front
    CHECK(!d.IsShown("EditServerName"));
    CHECK_EQ(d.TextOf("EditDisplayName"), "Staff");
    CHECK(d.IsChecked("RadioButtonCN"));
    CHECK(!d.IsChecked("RadioButtonFirstName"));
    CHECK_EQ(d.TextOf("MemoNotes"), "line one\r\nline two");
    CHECK_EQ(d.TextOf("LabelVersion"), "Version: 1.1.6");
    d.SelectPage(1);
    CHECK(d.IsShown("EditServerName"));
    CHECK(!d.IsShown("EditDisplayName"));
    CHECK(d.IsChecked("CBAuthenticate"));
    CHECK(!d.IsEnabled("EditDN"));  // anonymous: greyed out, contents kept
    CHECK(!d.IsEnabled("LabelPassword"));
    CHECK_EQ(d.TextOf("EditDN"), "cn=reader,dc=example,dc=org");
    d.SelectPage(2);
    CHECK_EQ(d.TextOf("CSpinEditTimeOut"), "30");  // clamped to the spin edit's minimum
    d.SelectPage(3);
    CHECK_EQ(static_cast<long>(d.Rows()), 9L);  // the default mapping
    CHECK_EQ(d.Cell(7, 0), "Mobile");
    CHECK_EQ(d.Cell(7, 1), "mobile");
    CHECK(!d.IsShown("ButtonLoadSchema"));
    d.SelectPage(0);
    const char* names[] = {"general", "connection", "search", "schema", "about"};
    for (int page = 0; page < 5; ++page) {
      d.SelectPage(page);
      Screenshot(GetParent(d.Control("ButtonOk")), names[page]);
    }
    d.SelectPage(0);
    // The blanks and tab around the name are trimmed on OK, giving "Staff book".
    d.Type("EditDisplayName", "  Staff book \t");
    // The last-name button saves as ShowNamesBy 1.
    d.Click("RadioButtonLastName");
    // A sent click is enough here, since valid fields make OK open no box.
    d.Click("ButtonOk");
  });
  CHECK_EQ(static_cast<long>(run.result), static_cast<long>(mrOk));
  CHECK_EQ(run.data.DisplayName, "Staff book");
  CHECK_EQ(static_cast<long>(run.data.ShowNamesBy), 1L);
  CHECK_EQ(static_cast<long>(run.data.TimeOut), 30L);
  // The default mapping that was only shown is saved, so the record no longer holds an empty
  // mapping.
  CHECK_EQ(run.data.SchemaMapping,
           "First Name=givenname\r\nLast Name=sn\r\nTitle=title\r\nCompany=o\r\nDepartment=ou\r\n"
           "Telephone Number=telephoneNumber\r\nFax Number=facsimileTelephoneNumber\r\nMobile=mobile\r\n"
           "E-mail Address=mail\r\n");
  CHECK(!run.data.Authenticate);
  CHECK_EQ(run.data.BindDN, "cn=reader,dc=example,dc=org");  // saved although disabled
  CHECK_EQ(run.data.Password, "secret");
}

void EditingEveryKindOfControl() {
  const Run run = Show(SoundRecord(), [](const Driver& d) {
    d.SelectPage(1);
    d.Click("CheckBoxUseSSL");
    d.Click("CheckBoxVersion3");
    d.Click("CBAuthenticate");  // now anonymous
    CHECK(!d.IsEnabled("EditDN"));
    CHECK(!d.IsEnabled("LabelDN"));
    // Clicked twice, the box is back where it began, so Authenticate stays true.
    d.Click("CBAuthenticate");
    CHECK(d.IsEnabled("EditDN"));
    d.Type("EditPassword", "new secret");
    d.SelectPage(2);
    d.Type("CSpinEditTimeOut", "450");
    d.Click("CheckBoxDeepSearch");
    d.Type("EditSearchString", "(objectClass=person)");
    d.SelectPage(3);
    HWND editor = d.EditValue(1);
    CHECK(editor != nullptr);
    if (editor) {
      CHECK_EQ(Text(editor), "mail");
      SendMessageA(editor, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("rfc822Mailbox"));
      // Enter commits the edited attribute into row 1, the E-mail Address row of the two-line
      // mapping.
      SendMessageA(editor, WM_KEYDOWN, VK_RETURN, 0);  // Enter keeps the text
      d.Settle();
      CHECK_EQ(d.Cell(1, 1), "rfc822Mailbox");
    }
    editor = d.EditValue(0);
    if (editor) {
      SendMessageA(editor, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("dropped"));
      SendMessageA(editor, WM_KEYDOWN, VK_ESCAPE, 0);  // Escape drops it
      d.Settle();
      CHECK_EQ(d.Cell(0, 1), "givenname");
    }
    d.Click("ButtonOk");
  });
  CHECK_EQ(static_cast<long>(run.result), static_cast<long>(mrOk));
  CHECK(run.data.UseSSL);
  CHECK(run.data.UseVersion3);
  CHECK(run.data.DeepSearch);
  CHECK(run.data.Authenticate);
  CHECK_EQ(run.data.Password, "new secret");
  CHECK_EQ(static_cast<long>(run.data.TimeOut), 450L);
  CHECK_EQ(run.data.SearchString, "(objectClass=person)");
  // Only the E-mail line changed; the Escape edit on row 0 left givenname in place.
  CHECK_EQ(run.data.SchemaMapping, "First Name=givenname\r\nE-mail Address=rfc822Mailbox\r\n");
}

// Checks run in a fixed order: display name, then server name, then search base. Each failure
// shows one box, and after it the field's page comes to the front with the focus on the field.
void EmptyFieldsAreRefusedOneAtATime() {
  CLDAPProfileData record = SoundRecord();
  record.ServerName.clear();
  record.SearchDN.clear();
  record.CacheFileName = "   ";  // blanks pass: not trimmed
  const Run run = Show(record, [](const Driver& d) {
    d.Type("EditDisplayName", "   ");
    // Posted, because the handler opens a modal box and a sent click would block the driver until
    // the box closed.
    d.PostClick("ButtonOk");
    HWND box = d.WaitForBox([](HWND w) { return Says(w, "The display name field cannot be empty."); });
    CHECK(box != nullptr);
    if (box) {
      CHECK_EQ(Text(box), kCaption);
      // The box is owned by the form's window, the parent of the OK button.
      CHECK(GetWindow(box, GW_OWNER) == GetParent(d.Control("ButtonOk")));
      d.Answer(box, IDOK);
    }
    CHECK(d.Focus() == d.Control("EditDisplayName"));
    CHECK_EQ(d.TextOf("EditDisplayName"), "");  // trimmed in place
    d.Type("EditDisplayName", "Staff");
    d.PostClick("ButtonOk");
    // Both the server name and the search base are empty: only the first is reported.
    box = d.WaitForBox([](HWND w) { return Says(w, "The server name field cannot be empty."); });
    CHECK(box != nullptr);
    if (box) d.Answer(box, IDOK);
    CHECK(d.IsShown("EditServerName"));  // its page came to the front
    CHECK(d.Focus() == d.Control("EditServerName"));
    d.Type("EditServerName", "ldap.example.org");
    d.PostClick("ButtonOk");
    box = d.WaitForBox([](HWND w) { return Says(w, "The search base field cannot be empty."); });
    CHECK(box != nullptr);
    if (box) d.Answer(box, IDOK);
    d.Type("EditSearchDN", "dc=example,dc=org");
    d.Click("ButtonOk");
  });
  CHECK_EQ(static_cast<long>(run.result), static_cast<long>(mrOk));
  CHECK_EQ(run.data.ServerName, "ldap.example.org");
  // The blank cache file name passed validation and was saved without trimming.
  CHECK_EQ(run.data.CacheFileName, "   ");
}

void CancelLeavesTheRecord() {
  const CLDAPProfileData record = SoundRecord();
  // Both ways of cancelling are tried, with fields left empty that OK would refuse.
  for (const bool escape : {false, true}) {
    const Run run = Show(record, [escape](const Driver& d) {
      d.Type("EditDisplayName", "");
      d.SelectPage(1);
      d.Type("EditServerName", "");
      if (escape) {
        // The window's close button and the Escape key both arrive as IDCANCEL.
        SendMessageA(GetParent(d.Control("ButtonOk")), WM_CLOSE, 0, 0);
      } else {
        d.Click("ButtonCancel");
      }
    });
    CHECK_EQ(static_cast<long>(run.result), static_cast<long>(mrCancel));
    // Cancel neither validates nor saves, so the emptied fields never reach the record.
    CHECK_EQ(run.data.DisplayName, "Staff");
    CHECK_EQ(run.data.ServerName, "ldap.example.org");
  }
}

void BrowseProposesTheFirstFreeCacheFile() {
  char base[MAX_PATH] = {};
  GetTempPathA(sizeof base, base);
  const std::filesystem::path folder = std::filesystem::path(base) / "pxb-configdialog-test";
  std::filesystem::create_directories(folder);
  // With cache00 and cache01 already present in the folder the registry points to, the first free
  // name is cache02.
  for (const char* name : {"cache00.pxb", "cache01.pxb"}) std::ofstream(folder / name) << "taken";
  HKEY key = nullptr;
  CHECK(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Veskari Networks\\PXB", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) == ERROR_SUCCESS);
  const std::string path = folder.string();
  RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>(path.size() + 1));
  RegCloseKey(key);

  CLDAPProfileData record = SoundRecord();
  record.CacheFileName.clear();
  std::string proposed;
  const Run run = Show(record, [&](const Driver& d) {
    d.SelectPage(2);
    d.PostClick("ButtonCache");
    HWND save = d.WaitForBox([](HWND) { return true; });
    CHECK(save != nullptr);
    if (save) {
      proposed = Text(GetDlgItem(save, 0x47c));  // the file name box
      // Accepting the save dialog puts the full path of the proposed name into the cache file
      // field.
      d.Answer(save, IDOK);
    }
    CHECK_EQ(d.TextOf("EditCacheFileName"), (folder / "cache02.pxb").string());
    d.Click("ButtonOk");
  });
  CHECK_EQ(proposed, "cache02.pxb");
  CHECK_EQ(run.data.CacheFileName, (folder / "cache02.pxb").string());
  std::error_code ignored;
  // Takes an error code so that a failed cleanup cannot throw out of the scenario.
  std::filesystem::remove_all(folder, ignored);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Veskari Networks\\PXB");
}
// Run with the argument "de": the user's language is German. The texts come from the German
// catalogue beside the program, in the ANSI code page (1252 here).
void GermanTexts() {
  std::string browse, tab;
  const Run run = Show(SoundRecord(), [&](const Driver& d) {
    char text[64] = {};
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    // TCM_GETITEMA with TCIF_TEXT copies the first tab's caption into `text`.
    SendMessageA(d.Control("PageControl"), TCM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    tab = text;
    browse = d.TextOf("ButtonCache");
    d.Type("EditDisplayName", "");
    // Emptying the name and pressing OK brings up the German form of the empty-name message.
    d.PostClick("ButtonOk");
    HWND box = d.WaitForBox([](HWND w) { return Says(w, "Der Anzeigename darf nicht leer sein."); });
    CHECK(box != nullptr);
    if (box) d.Answer(box, IDOK);
    d.Click("ButtonCancel");
  });
  CHECK_EQ(static_cast<long>(run.result), static_cast<long>(mrCancel));
  CHECK_EQ(tab, "Allgemein");
  CHECK_EQ(browse, "W\xe4hlen");  // "Wählen" in code page 1252
}
}  // namespace

int main(int argc, char** argv) {
  DialogApplication application;
  CHECK(application.Available());
  // "de" runs only the German scenario, with LANGUAGE set before any form is created.
  if (argc > 1 && std::string(argv[1]) == "de") {
    _putenv("LANGUAGE=de");
    GermanTexts();
    std::printf("%s german texts\n", failures ? "FAIL" : "ok  ");
    return failures ? 1 : 0;
  }
  const struct {
    const char* name;
    void (*run)();
  } scenarios[] = {
      {"record to controls and back", RecordToControlsAndBack},
      {"editing every kind of control", EditingEveryKindOfControl},
      {"empty fields are refused one at a time", EmptyFieldsAreRefusedOneAtATime},
      {"cancel leaves the record", CancelLeavesTheRecord},
      {"browse proposes the first free cache file", BrowseProposesTheFirstFreeCacheFile},
  };
  for (const auto& scenario : scenarios) {
    // Failures are counted before and after each scenario so that each one is marked ok or FAIL,
    // while the exit code reflects all of them.
    const int before = failures;
    scenario.run();
    std::printf("%s %s\n", failures == before ? "ok  " : "FAIL", scenario.name);
  }
  std::printf("%s\n", failures ? "configdialog_test: failed" : "configdialog_test: all passed");
  return failures ? 1 : 0;
}
