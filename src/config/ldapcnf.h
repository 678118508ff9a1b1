// TFormLDAPConfig: the configuration dialog, a Qt Widgets view of TFormLDAPConfigModel built
// from the form's resources. The dialog never touches the profile: Configure loads it from a
// record, shows it modally and, after OK, saves it back into the record.
#pragma once

#include <memory>
#include <new>
#include <string>

#include "config/configdialog.h"
#include "config/ldapcnfmodel.h"
#include "config/ldapproviderdata.h"
#include "windows.h"

// Modal results, as the form reports them.
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

#if defined(_WIN32)
// On Windows the dialog is a native one built from the module's dialog resource.
#include "config/ldapcnf_win32.h"
#else
#include <QDialog>

class QApplication;

class TFormLDAPConfig : public QDialog {
 public:
  // A form with no owner is a top-level window centred on the screen.
  explicit TFormLDAPConfig(QWidget* owner = nullptr);
  ~TFormLDAPConfig() override;

  void SetCaption(const std::string& caption);
  std::string Caption() const;
  void LoadControls(const CLDAPProfileData& data);
  void SaveControls(CLDAPProfileData& data);
  // Runs the dialog modally; mrOk after a validated OK, mrCancel otherwise.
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

  // The window handle that the form's message boxes and shell calls name as their owner.
  HWND Handle();

 protected:
  void done(int result) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void ReadControls();   // widgets into the model
  void WriteControls();  // the model into the widgets
  void OpenWebPage();

  TFormLDAPConfigModel model_;
  bool linkPressed_ = false;
};

// True when this process can show a window: a Qt application runs on the calling thread, or
// the environment names a display (or a display-less Qt platform such as offscreen).
bool DialogDisplayAvailable();

// The QApplication the dialog runs in for as long as this object lives: the host's own when it
// runs one on the calling thread, else one made here when a display can be had. Without
// either, Available() is false and no window may be made.
class DialogApplication {
 public:
  DialogApplication();
  ~DialogApplication();
  DialogApplication(const DialogApplication&) = delete;
  DialogApplication& operator=(const DialogApplication&) = delete;
  bool Available() const { return available_; }

 private:
  std::unique_ptr<QApplication> own_;
  bool available_ = false;
};
#endif

// ShowConfigDialog where the dialog's view is at hand: in pxbl.dll on Windows, in the dialog's
// module on Linux.
inline DialogEnd ShowConfigDialogHere(const std::string& caption, CLDAPProfileData& data) {
  // The application outlives the form it hosts: made first, destroyed last. A process without
  // a display must never try to open a window: Qt would end it.
  DialogApplication application;
  if (!application.Available()) return DialogEnd::NoDisplay;
  std::unique_ptr<TFormLDAPConfig> form(new (std::nothrow) TFormLDAPConfig());
  if (!form) return DialogEnd::OutOfMemory;
  form->SetCaption(caption);
  form->LoadControls(data);
  if (form->ShowModal() != mrOk) return DialogEnd::Cancelled;
  form->SaveControls(data);
  return DialogEnd::Ok;
}
