// The provider's message boxes on Windows are the system's own: a CBT hook on this thread
// sees each box as it is activated, reads its text, and closes it with the answer that
// DirectoryMessages::Show gives, so the command runs without anyone at the screen.
#include <io.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "messages.h"

namespace {
thread_local DirectoryMessages* current = nullptr;
}  // namespace

// Without a display a box's window is created but never activated: MessageBoxA fails and the
// provider reads that as No. Boxes still opening when the hook goes are counted as unshown.
LRESULT CALLBACK AnswerMessageBox(int code, WPARAM wParam, LPARAM lParam) {
  DirectoryMessages* messages = current;
  const auto box = reinterpret_cast<HWND>(wParam);
  if ((code == HCBT_CREATEWND || code == HCBT_ACTIVATE) && messages) {
    char className[16] = {};
    GetClassNameA(box, className, sizeof className);
    auto& opening = messages->opening_;
    if (std::strcmp(className, "#32770") == 0 && code == HCBT_CREATEWND) {
      opening.push_back(box);
    } else if (std::strcmp(className, "#32770") == 0) {
      std::erase(opening, box);
      // A message box's text is the static control 0xFFFF; its buttons tell its kind.
      std::string text(8192, '\0');
      text.resize(static_cast<std::size_t>(GetDlgItemTextA(box, 0xFFFF, text.data(), static_cast<int>(text.size()))));
      const UINT type = GetDlgItem(box, IDYES) ? MB_YESNO : MB_OK;
      EndDialog(box, messages->Show(text.c_str(), type));
    }
  }
  return CallNextHookEx(messages ? messages->hook_ : nullptr, code, wParam, lParam);
}

DirectoryMessages::DirectoryMessages(std::string prefix, OfflineAnswer offline)
    : prefix_(std::move(prefix)), offline_(offline), outer_(current) {
  hook_ = SetWindowsHookExA(WH_CBT, AnswerMessageBox, nullptr, GetCurrentThreadId());
  current = this;
}

DirectoryMessages::~DirectoryMessages() {
  current = outer_;
  if (hook_) UnhookWindowsHookEx(hook_);
}

int DirectoryMessages::Unshown() const { return static_cast<int>(opening_.size()); }

int DirectoryMessages::Show(const char* text, UINT type) {
  ++boxes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::fprintf(stderr, "%s: %s\n", prefix_.c_str(), line.c_str());
  }
  if ((type & MB_TYPEMASK) != MB_YESNO) return IDOK;
  bool yes = false;
  if (offline_ == OfflineAnswer::Ask && _isatty(_fileno(stdin))) {
    for (;;) {
      std::fprintf(stderr, "%s: work offline from the cache file? [y/n] ", prefix_.c_str());
      std::fflush(stderr);
      std::string answer;
      int c;
      while ((c = std::fgetc(stdin)) != EOF && c != '\n') answer += static_cast<char>(c);
      if (!answer.empty() && answer.back() == '\r') answer.pop_back();
      if (c == EOF && answer.empty()) break;  // end of input: no
      if (answer == "y" || answer == "yes") yes = true;
      if (answer == "y" || answer == "yes" || answer == "n" || answer == "no") break;
    }
  } else {
    yes = offline_ == OfflineAnswer::Yes;
    const char* why = offline_ == OfflineAnswer::Ask ? "no terminal to ask; --offline=yes works offline"
                      : yes                          ? "--offline=yes"
                                                     : "--offline=no";
    std::fprintf(stderr, "%s: answer: %s (%s)\n", prefix_.c_str(), yes ? "yes, working offline" : "no", why);
  }
  workOffline = yes;
  return yes ? IDYES : IDNO;
}
