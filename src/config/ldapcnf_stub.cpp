// The configuration dialog of a Windows build that lacks the native view: it shows nothing
// and reports Cancel, so the profile stays as it is.
#include "config/ldapcnf.h"

struct TFormLDAPConfig::View {
  std::string caption;
  HWND owner = nullptr;
};

TFormLDAPConfig::TFormLDAPConfig(HWND owner) : view_(std::make_unique<View>()) { view_->owner = owner; }
TFormLDAPConfig::~TFormLDAPConfig() = default;
void TFormLDAPConfig::SetCaption(const std::string& caption) { view_->caption = caption; }
std::string TFormLDAPConfig::Caption() const { return view_->caption; }
void TFormLDAPConfig::LoadControls(const CLDAPProfileData&) {}
void TFormLDAPConfig::SaveControls(CLDAPProfileData&) {}
int TFormLDAPConfig::ShowModal() { return mrCancel; }
HWND TFormLDAPConfig::Handle() { return view_->owner; }
