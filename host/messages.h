// How pxab shows the provider's message boxes: as lines on standard error, with the offline
// question answered as the command line says.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "windows.h"

enum class OfflineAnswer { Ask, Yes, No };

// While it lives, message boxes become lines on standard error, prefixed with `prefix`, and
// the offline question is answered as the options say: asked on a terminal with Ask
// (otherwise No), Yes or No given. On Linux through the platform's message-box handler; on
// Windows the provider's boxes are real ones, answered by a hook on the calling thread as they
// open (messages_win32.cpp).
class DirectoryMessages {
 public:
  DirectoryMessages(std::string prefix, OfflineAnswer offline);
  ~DirectoryMessages();
  DirectoryMessages(const DirectoryMessages&) = delete;
  DirectoryMessages& operator=(const DirectoryMessages&) = delete;

  int boxes = 0;                     // boxes shown so far
  std::function<void()> beforeShow;  // run before a box is shown (the progress line goes)
  std::optional<bool> workOffline;   // the answer to the last offline question
  // Boxes the provider opened that never came up (no display): neither read nor answered, and
  // the provider took each failed box for a No. Always 0 on Linux, where the handler shows them.
  int Unshown() const;

 private:
  int Show(const char* text, UINT type);
  std::string prefix_;
  OfflineAnswer offline_;
#if defined(_WIN32)
  HHOOK hook_ = nullptr;
  DirectoryMessages* outer_ = nullptr;
  std::vector<HWND> opening_;  // boxes created and not yet activated
  friend LRESULT CALLBACK AnswerMessageBox(int code, WPARAM wParam, LPARAM lParam);
#else
  MessageBoxHandler previous_;
  std::string lastReason_;  // the library's reason printed last
#endif
};
