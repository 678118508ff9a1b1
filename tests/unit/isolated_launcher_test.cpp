// The launcher every test runs through: a network of its own, and the program it starts in its
// place, so that exit codes, signals and timeouts reach the test runner unchanged.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {
const std::string kLauncher = PX_BINARY_DIR "/bin/isolated";

std::string NetworkOf(const char* process) {
  std::error_code error;
  return std::filesystem::read_symlink(std::string("/proc/") + process + "/ns/net", error).string();
}

// Runs the launcher with `arguments`; the wait status, and what it printed on standard output.
int Launch(const std::vector<std::string>& arguments, std::string* out = nullptr) {
  int pipes[2];
  if (pipe(pipes) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipes[1], 1);
    close(pipes[0]);
    close(pipes[1]);
    std::vector<char*> argv{const_cast<char*>(kLauncher.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(126);
  }
  close(pipes[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(pipes[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(pipes[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text;
  return status;
}
}  // namespace

TEST(IsolatedLauncher, RunsTheProgramInANetworkOfItsOwnWithALoopback) {
  std::string inside;
  const int status = Launch({"/bin/sh", "-c", "readlink /proc/self/ns/net; cat /sys/class/net/lo/operstate"}, &inside);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << inside;
  const std::string own = NetworkOf("self");
  ASSERT_FALSE(own.empty());
  // Where the system allows no namespace the launcher says so and shares the loopback.
  if (inside.rfind(own + "\n", 0) == 0) GTEST_SKIP() << "no network namespace here: " << inside;
  EXPECT_EQ(inside.substr(inside.find('\n') + 1), "unknown\n") << inside;  // lo is up: "unknown", never "down"
}

TEST(IsolatedLauncher, ExitCodesAndSignalsReachTheCallerUnchanged) {
  int status = Launch({"/bin/sh", "-c", "exit 7"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
  status = Launch({"/bin/sh", "-c", "kill -TERM $$"});
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // The program takes the launcher's place: its process is the one the caller started.
  std::string pid;
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipes[1], 1);
    execl(kLauncher.c_str(), kLauncher.c_str(), "/bin/sh", "-c", "echo $$", static_cast<char*>(nullptr));
    _exit(126);
  }
  close(pipes[1]);
  char buffer[32] = {};
  const ssize_t n = read(pipes[0], buffer, sizeof buffer - 1);
  close(pipes[0]);
  waitpid(child, nullptr, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::stol(buffer), child);
  // A program that cannot be started.
  status = Launch({"/nonexistent/program"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}
