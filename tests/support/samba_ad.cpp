#include "samba_ad.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "command.h"
#include "tempdir.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kNamespacePrefix = "pxad-";
// Provisioning, loading and starting each take up to a few minutes on a loaded machine.
constexpr auto kReadyWait = std::chrono::minutes(5);

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Runs a shell command with its output appended to `log`; its exit status.
int Shell(const std::string& command, const fs::path& log) {
  return RunShell("(" + command + ") >>" + Quoted(log.string()) + " 2>&1 </dev/null");
}

void MustShell(const std::string& command, const fs::path& log) {
  if (Shell(command, log) != 0) throw std::runtime_error("failed: " + command + "\n" + ReadAll(log));
}

std::string Base64(const std::string& bytes) {
  static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[v >> shift & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// One LDIF line; values beyond ASCII go base64-encoded.
std::string Attribute(const char* name, const std::string& value) {
  for (char c : value)
    if (static_cast<unsigned char>(c) >= 0x80) return std::string(name) + ":: " + Base64(value) + "\n";
  return std::string(name) + ": " + value + "\n";
}

std::string UsersLdif() {
  std::string ldif;
  for (int i = 0; i < SambaAd::kUsers; ++i) {
    const std::string account = "user" + std::to_string(10000 + i);
    const std::string given = SambaAd::GivenName(i), sn = SambaAd::Surname(i);
    const std::string phone = "+1 555 " + std::to_string(100000 + i);
    ldif += "dn: CN=" + account + ",CN=Users," + SambaAd::kBaseDN +
            "\nobjectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\nobjectClass: user\n"
            "sAMAccountName: " +
            account + "\nuserPrincipalName: " + account + "@example.test\n" + Attribute("givenName", given) +
            Attribute("sn", sn) + Attribute("displayName", given + " " + sn) + "mail: " + SambaAd::Mail(i) +
            "\ntitle: Clerk\ncompany: " + SambaAd::kCompany + "\n" + Attribute("department", SambaAd::Department(i)) +
            "telephoneNumber: " + phone + "1\nmobile: " + phone + "2\nfacsimileTelephoneNumber: " + phone + "3\n\n";
  }
  // Accounts that are no people with a mailbox: the filter leaves them out.
  ldif += std::string("dn: CN=nomail,CN=Users,") + SambaAd::kBaseDN +
          "\nobjectClass: user\nsAMAccountName: nomail\ncompany: " + SambaAd::kCompany + "\n\n";
  return ldif;
}

// Removes a namespace with everything running in it, and its files under /etc/netns.
void RemoveNamespace(const std::string& name) {
  // Best effort: a namespace that is already gone is what we want.
  [[maybe_unused]] const int status =
      std::system(("ip netns pids " + Quoted(name) + " 2>/dev/null | xargs -r kill -9; ip netns del " + Quoted(name) +
                   " >/dev/null 2>&1")
                      .c_str());
  std::error_code ignored;
  fs::remove_all(fs::path("/etc/netns") / name, ignored);
}

// Removes what programs that ended without cleaning up left. A program holds a lock on its
// folder's owner.lock while it lives (the kernel lets go when it dies, however it dies).
void RemoveLeftovers() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kNamespacePrefix, 0) != 0) continue;
    const int lock = open((entry.path() / "owner.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (lock < 0) continue;
    const bool ownerGone = flock(lock, LOCK_EX | LOCK_NB) == 0;
    close(lock);
    if (!ownerGone) continue;
    RemoveNamespace(name);
    fs::remove_all(entry.path(), ignored);
  }
}
}  // namespace

std::string SambaAd::GivenName(int i) {
  static const char* const kNames[] = {"J\xC3\xBCrgen", "Anna", "Bert",  "Clara",  "David",
                                       "Zo\xC3\xAB",    "Emil", "Frida", "Gustav", "Hanna"};
  return kNames[i % 10];
}

std::string SambaAd::Surname(int i) {
  const std::string number = std::to_string(10000 + i);
  if (i % 10 == 0) return "M\xC3\xBCller" + number;
  if (i % 10 == 5)
    return "\xC3\x98"
           "deg\xC3\xA5rd" +
           number;
  return "Person" + number;
}

std::string SambaAd::Department(int i) {
  static const char* const kDepartments[] = {"Sales", "Research", "Verk\xC3\xA4uf", "Accounts"};
  return kDepartments[i % 4];
}

std::string SambaAd::Mail(int i) { return "user" + std::to_string(10000 + i) + "@example.test"; }

SambaAd* SambaAd::Shared(std::string& why) {
  static std::unique_ptr<SambaAd> shared;
  // A domain controller that could not be set up is not tried again by every test.
  static std::string failure;
  if (shared) return shared.get();
  if (!failure.empty()) throw std::runtime_error(failure);
  if (geteuid() != 0) {
    why = "a Samba domain controller needs a network namespace of its own, which needs root";
    return nullptr;
  }
  RemoveLeftovers();
  std::unique_ptr<SambaAd> ad(new SambaAd);
  // The folder's name is the namespace's: unique on this machine, so that runs at the same time
  // do not meet.
  std::string pattern =
      (fs::temp_directory_path() / (kNamespacePrefix + std::to_string(getpid()) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  ad->dir_ = pattern;
  ad->namespace_ = ad->dir_.filename().string();
  ad->lock_ = open((ad->dir_ / "owner.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (ad->lock_ < 0 || flock(ad->lock_, LOCK_EX) != 0)
    throw std::system_error(errno, std::generic_category(), "owner.lock");
  const fs::path log = ad->dir_ / "setup.log";
  if (Shell("ip netns add " + Quoted(ad->namespace_), log) != 0) {
    why = "this machine cannot make a network namespace: " + ReadAll(log);
    ad->namespace_.clear();
    return nullptr;
  }
  try {
    ad->Provision();
    ad->Start();
  } catch (const std::exception& e) {
    failure = std::string("the domain controller could not be set up: ") + e.what();
    ad->Stop();
    throw;
  }
  shared = std::move(ad);
  return shared.get();
}

void SambaAd::Provision() {
  const fs::path log = dir_ / "setup.log";
  const std::string exec = "ip netns exec " + Quoted(namespace_) + " ";
  MustShell(exec + "ip link set lo up && " + exec + "ip addr add " + kAddress + "/8 dev lo", log);
  // These files replace /etc/hosts and /etc/resolv.conf inside the namespace only.
  const fs::path etc = fs::path("/etc/netns") / namespace_;
  fs::create_directories(etc);
  WriteFile(etc / "hosts", std::string("127.0.0.1 localhost\n") + kAddress + " " + kHost + " dc1\n");
  WriteFile(etc / "resolv.conf", std::string("nameserver ") + kAddress + "\nsearch example.test\n");
  fs::create_directories(dir_ / "run");
  fs::create_directories(dir_ / "log");
  const std::string d = dir_.string();
  // The domain's databases need no flush to disk: they live as long as the test.
  MustShell(exec + "env TDB_NO_FSYNC=1 samba-tool domain provision --realm=EXAMPLE.TEST --domain=EXAMPLE" +
                " --server-role=dc --dns-backend=SAMBA_INTERNAL --adminpass=" + kAdminPassword +
                " --host-name=dc1 --host-ip=" + kAddress + " --targetdir=" + Quoted(d) +
                " --option=" + Quoted(std::string("interfaces=") + kAddress) + " --option='bind interfaces only=yes'" +
                " --option=" + Quoted("pid directory=" + d + "/run") +
                " --option=" + Quoted("ncalrpc dir=" + d + "/run/ncalrpc") +
                " --option=" + Quoted("winbindd socket directory=" + d + "/run/winbindd") +
                " --option=" + Quoted("ntp signd socket directory=" + d + "/run/ntp_signd") +
                " --option=" + Quoted("log file=" + d + "/log/log.%m") +
                " --option=" + Quoted(std::string("dns forwarder=") + kAddress),
            log);
  // Loaded straight into the database while the server is down: fast, unlike adding over LDAP.
  WriteFile(dir_ / "users.ldif", UsersLdif());
  MustShell("env TDB_NO_FSYNC=1 ldbadd --nosync -H " + Quoted(d + "/private/sam.ldb") + " " + Quoted(d + "/users.ldif"),
            log);
  MustShell(std::string("env TDB_NO_FSYNC=1 samba-tool user add reader ") + kReaderPassword + " -s " +
                Quoted(d + "/etc/smb.conf") + " -H " + Quoted(d + "/private/sam.ldb"),
            log);
}

void SambaAd::Start() {
  const std::string conf = (dir_ / "etc/smb.conf").string();
  const std::string logPath = (dir_ / "log/samba.log").string();
  std::vector<std::string> argv = {"/usr/bin/ip",        "netns",           "exec", namespace_, "/usr/bin/env",
                                   "TDB_NO_FSYNC=1",     "/usr/sbin/samba", "-s",   conf,       "--foreground",
                                   "--no-process-group", "--debug-stdout"};
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    // Dies with the test program; its own session, so that Stop reaches all its processes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  // Ready when the root DSE answers over LDAPS with the domain's CA trusted; the first start
  // makes the TLS certificate.
  const fs::path probeLog = dir_ / "ready.log";
  const std::string probe =
      InNamespace(std::string("timeout 30 ldapsearch -x -H ldaps://") + kHost + " -s base -b '' defaultNamingContext");
  const auto deadline = std::chrono::steady_clock::now() + kReadyWait;
  while (Shell(probe, probeLog) != 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("samba ended at its start:\n" + ReadAll(logPath));
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("samba did not answer over LDAPS within 5 minutes:\n" + ReadAll(logPath));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

std::string SambaAd::InNamespace(const std::string& command) const {
  return "ip netns exec " + Quoted(namespace_) + " env LDAPTLS_CACERT=" + Quoted(CaFile().string()) + " sh -c " +
         Quoted(command);
}

void SambaAd::Stop() {
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Anything still running inside goes with the namespace.
  if (!namespace_.empty()) RemoveNamespace(namespace_);
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  if (lock_ >= 0) close(lock_);
  lock_ = -1;
}

SambaAd::~SambaAd() { Stop(); }
