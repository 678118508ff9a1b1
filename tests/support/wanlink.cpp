/*
 * Runs the proxy tool as a child process with its standard output piped back. It reads the first
 * line to learn the listening address, and the destructor terminates and reaps the child, as does
 * the constructor when that line is wrong.
 */
#include "wanlink.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

bool WanLink::Available() { return access(kTool, X_OK) == 0; }

WanLink::WanLink(const std::string& to, int delayMs, int mbit) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const std::string delay = std::to_string(delayMs), rate = std::to_string(mbit);
  pid_ = fork();
  if (pid_ == 0) {
    // The tool's standard output becomes the pipe, so the parent reads the tool's own line.
    dup2(fds[1], 1);
    close(fds[0]);
    execl(kTool, kTool, "--to", to.c_str(), "--listen", "127.0.0.1:0", "--delay-ms", delay.c_str(), "--mbit",
          rate.c_str(), static_cast<char*>(nullptr));
    // When exec fails the child ends, the parent reads an empty line and throws.
    _exit(127);
  }
  close(fds[1]);
  // It says "listening 127.0.0.1:PORT" once it accepts connections.
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  const std::size_t space = line.find(' ');
  if (line.rfind("listening ", 0) != 0 || space == std::string::npos) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("wanproxy: " + line);
  }
  hostPort = line.substr(space + 1);
}

WanLink::~WanLink() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}
