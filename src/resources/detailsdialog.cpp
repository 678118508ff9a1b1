/*
 * Builds the user details template once, from the macro description shared with the resource
 * script. Outside Windows it also registers that template under each module handle at most once;
 * on Windows both registration calls do nothing.
 */
#include "resources/detailsdialog.h"

#include <mutex>
#include <set>

namespace {
// Expands the description in two passes. First the page macro becomes a DialogTemplate with no
// controls; then each control row becomes one initializer, in template order, which is also the
// tab order.
DialogTemplate MakeUserDetailsDialog() {
#define PX_DETAILS_PAGE(caption, x, y, cx, cy, style, font, points) \
  DialogTemplate {                                                  \
    caption, x, y, cx, cy, style, font, points, {}                  \
  }
  DialogTemplate dialog = PX_DETAILS_DIALOG(PX_DETAILS_PAGE);
#undef PX_DETAILS_PAGE
#define PX_DETAILS_CONTROL(kind, name, id, text, x, y, cx, cy, style) \
  {DialogControlClass::kind, id, text, x, y, cx, cy, style},
  dialog.controls = {PX_DETAILS_CONTROLS(PX_DETAILS_CONTROL)};
#undef PX_DETAILS_CONTROL
  return dialog;
}

#if !defined(_WIN32)
std::mutex registeredMutex;
// The set of handles registered so far, read and changed only while registeredMutex is held.
std::set<HINSTANCE>& Registered() {
  static auto* registered = new std::set<HINSTANCE>();  // used until the process ends
  return *registered;
}
#endif
}  // namespace

const DialogTemplate& UserDetailsDialog() {
  static const DialogTemplate dialog = MakeUserDetailsDialog();
  return dialog;
}

#if defined(_WIN32)
// On Windows the template is a DIALOG resource of the module itself (pxbl.rc), found by the
// module's handle without registration.
void RegisterModuleResources(HINSTANCE) {}
void UnregisterModuleResources(HINSTANCE) {}
#else
void RegisterModuleResources(HINSTANCE instance) {
  std::lock_guard guard(registeredMutex);
  if (Registered().count(instance)) return;
  RegisterDialogTemplate(instance, IDD_USER_DETAILS, UserDetailsDialog());
  Registered().insert(instance);
}

void UnregisterModuleResources(HINSTANCE instance) {
  std::lock_guard guard(registeredMutex);
  UnregisterDialogTemplate(instance, IDD_USER_DETAILS);
  // Erasing the handle lets a later RegisterModuleResources for the same handle register again.
  Registered().erase(instance);
}
#endif
