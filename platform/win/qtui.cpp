#include "qtui.h"

#include <dlfcn.h>

#include <string>

namespace {
// The Qt side (libpxqtui.so beside this library), loaded the first time it can be needed.
struct QtSide {
  bool (*guiOnThisThread)() = nullptr;
  int (*messageBox)(const char*, const char*, UINT) = nullptr;
  bool (*openUrl)(const char*) = nullptr;
};

// Null while Qt is not in the process: then no Qt application can run, and loading the Qt side
// (and Qt with it) would only cost every program that never shows a window.
const QtSide* LoadedQtSide() {
  void* widgets = dlopen(PX_QT_WIDGETS_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
  if (!widgets) return nullptr;
  dlclose(widgets);
  static const QtSide side = [] {
    QtSide found;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&QtGuiOnThisThread), &info) || !info.dli_fname) return found;
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "libpxqtui.so";
    // Kept for the life of the process, as Qt is.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return found;
    found.guiOnThisThread = reinterpret_cast<bool (*)()>(dlsym(module, "PxQtGuiOnThisThread"));
    found.messageBox = reinterpret_cast<int (*)(const char*, const char*, UINT)>(dlsym(module, "PxQtMessageBox"));
    found.openUrl = reinterpret_cast<bool (*)(const char*)>(dlsym(module, "PxQtOpenUrl"));
    if (!found.messageBox || !found.openUrl) found.guiOnThisThread = nullptr;
    return found;
  }();
  return side.guiOnThisThread ? &side : nullptr;
}
}  // namespace

bool QtGuiOnThisThread() {
  const QtSide* side = LoadedQtSide();
  return side && side->guiOnThisThread();
}

int QtMessageBox(const char* text, const char* caption, UINT type) {
  const QtSide* side = LoadedQtSide();
  return side ? side->messageBox(text, caption, type) : DefaultMessageBoxAnswer(type);
}

bool QtOpenUrl(const char* file) {
  const QtSide* side = LoadedQtSide();
  return side && side->openUrl(file);
}
