// A progress line on standard error while a logon takes its snapshot: shown after a second,
// only when standard error is a terminal, and rubbed out when the logon is done (or when the
// provider shows a message, which must not be overwritten).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class LogonProgress {
 public:
  // `line` starts every update ("pxab list: logging on to the profile 'work'").
  explicit LogonProgress(std::string line);
  ~LogonProgress();
  LogonProgress(const LogonProgress&) = delete;
  LogonProgress& operator=(const LogonProgress&) = delete;
  // Ends the updates and rubs out the line; safe to call more than once.
  void Stop();

 private:
  void Run();
  std::string line_;
  std::chrono::steady_clock::time_point start_;
  unsigned long entriesAtStart_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};
