// TFormLDAPConfig on Windows: the configuration dialog as a native dialog (the module's dialog
// resource of the form), a view of TFormLDAPConfigModel like the Qt one elsewhere. The dialog
// never touches the profile: Configure loads it from a record, shows it modally and, after OK,
// saves it back into the record.
#pragma once
// Included by config/ldapcnf.h, which defines the modal results.

#include <windows.h>

#include <string>

#include "config/ldapcnfmodel.h"
#include "config/ldapproviderdata.h"

class TFormLDAPConfig {
 public:
  // A form with no owner is a top-level window centred on the screen.
  explicit TFormLDAPConfig(HWND owner = nullptr);
  ~TFormLDAPConfig();
  TFormLDAPConfig(const TFormLDAPConfig&) = delete;
  TFormLDAPConfig& operator=(const TFormLDAPConfig&) = delete;

  void SetCaption(const std::string& caption);
  std::string Caption() const;
  void LoadControls(const CLDAPProfileData& data);
  void SaveControls(CLDAPProfileData& data);
  // Runs the dialog modally; mrOk after a validated OK, mrCancel otherwise (also when the
  // dialog cannot be made).
  int ShowModal();

  // The form's event handlers.
  void FormCreate();
  bool FormCloseQuery();
  void ButtonOkClick();
  void ButtonCancelClick();
  void CBAuthenticateClick();
  void ButtonCacheClick();
  void ButtonLoadSchemaClick();
  void ButtonSaveSchemaClick();
  void Label3Click();
  void Label3DblClick();
  void Image1Click();
  void Image1DblClick();
  void UpdateAuthenticationControls();

  // The dialog's window while it is shown, else its owner.
  HWND Handle() const { return window_ ? window_ : owner_; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ValueEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                        DWORD_PTR data);
  INT_PTR Message(UINT message, WPARAM wParam, LPARAM lParam);
  void Command(int id, int code, HWND from);
  INT_PTR Notify(const NMHDR& header);
  void PrepareControls();
  void FitLabels();
  void PlaceControls();
  void ShowPage(int index);
  void Close(int result);
  void ReadControls();   // controls into the model
  void WriteControls();  // the model into the controls
  void BeginValueEdit(int row);
  void EndValueEdit(bool keep);
  void DrawPicture(const DRAWITEMSTRUCT& item);
  void OpenWebPage();
  HWND Item(const char* name) const;

  TFormLDAPConfigModel model_;
  HWND owner_ = nullptr;
  HWND window_ = nullptr;
  HWND valueEdit_ = nullptr;  // the in-place editor of a value while it is open
  int valueEditRow_ = -1;
  std::string caption_;
  HFONT linkFont_ = nullptr;
  HFONT boldFont_ = nullptr;
};

// True when this process can show a window: on Windows, an interactive desktop.
bool DialogDisplayAvailable();

// What the dialog needs around it while this object lives: on Windows, the common controls.
class DialogApplication {
 public:
  DialogApplication();
  DialogApplication(const DialogApplication&) = delete;
  DialogApplication& operator=(const DialogApplication&) = delete;
  bool Available() const { return available_; }

 private:
  bool available_ = false;
};
