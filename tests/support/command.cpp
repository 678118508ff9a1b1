/*
 * Runs command lines through std::system and turns the wait status into an exit code, catching
 * output through files in a given folder.
 */
#include "command.h"

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "tempdir.h"

int RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command killed by a signal yields -1, not its signal number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunCaptured(const std::filesystem::path& dir, const std::string& command, std::string& out, std::string& err) {
  const std::filesystem::path output = dir / "stdout", errors = dir / "stderr";
  const int status = RunShell(command + " </dev/null >'" + output.string() + "' 2>'" + errors.string() + "'");
  out = ReadAll(output);
  err = ReadAll(errors);
  return status;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each newline, and a last line without one is still kept; empty text gives no
  // lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
