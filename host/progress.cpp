/*
 * Draws the progress line from a second thread, which exists only when standard error is a
 * terminal. The mutex and the condition variable let Stop, which the destructor also calls, wake
 * Run early and then join it.
 */
#include "progress.h"

#include <cstdio>

#include "translate.h"
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>

#include "ldaphost.h"
#endif

namespace {
bool ErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

unsigned long EntriesReceived() {
#if defined(_WIN32)
  return 0;  // Windows' own LDAP library does not count for us
#else
  return PxLdapEntriesReceived();
#endif
}
}  // namespace

LogonProgress::LogonProgress(std::string line)
    : line_(std::move(line)), start_(std::chrono::steady_clock::now()), entriesAtStart_(EntriesReceived()) {
  if (ErrorIsTerminal()) thread_ = std::thread([this] { Run(); });
}

LogonProgress::~LogonProgress() { Stop(); }

void LogonProgress::Stop() {
  {
    std::lock_guard guard(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LogonProgress::Run() {
  std::unique_lock lock(mutex_);
  // A logon that ends within the first second returns here and prints nothing.
  if (wake_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) return;
  do {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The counter is process-wide, so only the entries since this object was made are shown.
    const unsigned long people = EntriesReceived() - entriesAtStart_;
    char time[32];
    // Example: "pxab list: logging on to the profile 'work': 2.3 s, 120 people received".
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    std::string text = line_ + ": " + time;
    if (people > 0)
      text += ", " + Filled(TrN("%s person received", "%s people received", people), std::to_string(people));
    // Back to the line's start, the text, the rest of the line cleared.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
  } while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; }));
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}
