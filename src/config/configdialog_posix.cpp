#include "config/configdialog.h"

#include <dlfcn.h>

namespace {
using ShowFunction = int (*)(const char* caption, CLDAPProfileData* data);

// The module's entry point, looked up once; it stays loaded, as Qt does once it runs.
ShowFunction LoadDialogModule() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ShowConfigDialog), &info) || !info.dli_fname) return nullptr;
  std::string folder = info.dli_fname;
  folder.erase(folder.rfind('/') + 1);
  // Beside the provider's module; a program of the build tree that carries the provider's code
  // itself (a test) finds it in the build's library folder.
  for (const std::string& path : {folder + "libpxbl-dialog.so", folder + PX_PROGRAMS_TO_LIBRARIES "/libpxbl-dialog.so"})
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
      return reinterpret_cast<ShowFunction>(dlsym(module, "PxblShowConfigDialog"));
  return nullptr;
}
}  // namespace

DialogEnd ShowConfigDialog(const std::string& caption, CLDAPProfileData& data) {
  static const ShowFunction show = LoadDialogModule();
  if (!show) return DialogEnd::Missing;
  return static_cast<DialogEnd>(show(caption.c_str(), &data));
}
