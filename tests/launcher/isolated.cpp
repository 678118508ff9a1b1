// Runs a test program in a network namespace of its own, with a loopback of its own, so that
// no other process on the machine (another test, a second test run, a pxab in use) reaches
// the trace port or the servers the test starts, and the test reaches none of theirs:
//
//   isolated PROGRAM [ARGUMENTS...]
//
// The program replaces this one (same process, same signals, same exit code), so a timeout
// that kills the test kills the test itself. Where the system refuses a namespace (not root,
// no user namespaces), the program runs on the machine's loopback instead, one at a time
// among all programs started this way, and a line on standard error says so.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {
constexpr const char* kName = "isolated";

bool BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return up;
}

// A namespace of our own: as root directly, otherwise inside a user namespace of our own in
// which we keep our user and group ids.
bool EnterOwnNetwork(std::string& why) {
  if (unshare(CLONE_NEWNET) == 0) return true;
  why = std::strerror(errno);
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  const auto write = [](const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return done;
  };
  return write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
         write("/proc/self/setgroups", "deny\n") &&
         write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

// Without a namespace: one program at a time on the shared loopback. The lock stays held by
// the program that replaces us and ends with it. The wait is bounded; a test's own timeout
// is far shorter.
bool WaitForSharedLoopback() {
  const char* folder = std::getenv("TMPDIR");
  const std::string path = std::string(folder && *folder ? folder : "/tmp") + "/pxab-tests-loopback.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  fchmod(fd, 0666);  // shared by every user's test runs
  const auto until = std::chrono::steady_clock::now() + std::chrono::hours(2);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", kName);
    return 2;
  }
  // Listing a program's tests neither sends nor listens: no namespace and no wait for it.
  bool listing = false;
  for (int i = 2; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing) {
    std::string why;
    if (EnterOwnNetwork(why)) {
      if (!BringLoopbackUp()) {
        std::fprintf(stderr, "%s: cannot bring up the loopback of the test's own network: %s\n", kName,
                     std::strerror(errno));
        return 1;
      }
    } else {
      std::fprintf(stderr,
                   "%s: no network namespace of its own (%s): the test shares the machine's loopback and "
                   "runs alone among the tests started this way\n",
                   kName, why.c_str());
      if (!WaitForSharedLoopback()) {
        std::fprintf(stderr, "%s: cannot take the shared loopback's lock: %s\n", kName, std::strerror(errno));
        return 1;
      }
    }
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", kName, argv[1], std::strerror(errno));
  return 127;
}
