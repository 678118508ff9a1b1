// Runs a command line as a user would in a shell, and splits what it printed into lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Runs `command` through the shell as it stands; its exit status, or -1 when it did not exit by
// itself.
int RunShell(const std::string& command);

// Runs `command` through the shell with no terminal (standard input from /dev/null), its output
// and errors caught in files of `dir` and returned in `out` and `err`. Returns the exit status,
// or -1 when the command did not exit by itself.
int RunCaptured(const std::filesystem::path& dir, const std::string& command, std::string& out, std::string& err);

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);
