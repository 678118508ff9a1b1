/*
 * Builds and runs a private slapd for one test. The constructor works in a fixed order: make a
 * temp folder, generate a CA and a server certificate with openssl, write slapd.conf, seed the mdb
 * database offline with slapadd from the base entry plus options.ldif, then start slapd on two
 * loopback ports, trying up to five times. Every child process goes through Spawn, which sends its
 * output to a log in the folder, and Run waits for it and throws with that log on a nonzero exit.
 * Stop kills the server and deletes the folder; both the destructor and the constructor's failure
 * path call it.
 */
#include "slapd.h"
#include "tempdir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {
// execv does no PATH search, so these must be absolute install locations.
constexpr const char* kSlapd = "/usr/sbin/slapd";
constexpr const char* kSlapadd = "/usr/sbin/slapadd";
constexpr const char* kSchemaDir = "/etc/ldap/schema";
constexpr const char* kModuleDir = "/usr/lib/ldap";

// The stream sets failbit when the open or a write fails, so a false flush reports either as an
// exception.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Starts `argv` with stdin from /dev/null and stdout and stderr to `log`; the child dies with
// the thread that started it, so a crashed test leaves no server behind.
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& log) {
  // The pointers into argv's strings are taken before fork and stay valid while argv lives;
  // execv's signature needs non-const char*, though it does not write through them.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Converted before fork so the child only opens, dups and execs, with no allocation.
  const std::string logPath = log.string();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // The death signal is tied to the parent; if the parent already died before prctl ran, no
    // signal would come, so the reparented child sees a different getppid and exits instead.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Any setup failure exits with 127, which Wait returns as a nonzero status, so Run throws.
    if (in < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Retries waitpid on EINTR; returns the exit code, or -1 when waiting fails or the child died from
// a signal, so a crashed tool also counts as a failure.
int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a tool to its end; throws with its output when it fails.
void Run(const std::vector<std::string>& argv, const fs::path& log) {
  // Spawn opens logs with O_APPEND, so without this removal a second use of the same log
  // (openssl.log is used twice) would mix old output into the error message.
  fs::remove(log);
  if (Wait(Spawn(argv, log)) != 0) throw std::runtime_error(argv[0] + " failed:\n" + ReadAll(log));
}

// True only when a blocking connect succeeds, meaning something listens on that loopback port.
bool Accepts(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

const char* BaseEntry() {
  return "dn: dc=example,dc=com\n"
         "objectClass: dcObject\n"
         "objectClass: organization\n"
         "dc: example\n"
         "o: Example\n\n";
}
}  // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back; the socket is
// closed before returning, so the port is free but can be taken by anyone.
unsigned short SlapdServer::UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    throw std::system_error(errno, std::generic_category(), "bind");
  }
  close(fd);
  return ntohs(address.sin_port);
}

SlapdServer::SlapdServer(SlapdOptions options) {
  // mkdtemp replaces the XXXXXX in place, hence the mutable string.
  std::string pattern = (fs::temp_directory_path() / "pxslapd-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  dir_ = pattern;
  try {
    WriteCertificates();
    // A non-empty sizeLimits string wins; otherwise sizeLimit 10 becomes the line "sizelimit 10".
    WriteConfig(options.sizeLimits.empty() ? std::to_string(options.sizeLimit) : options.sizeLimits, options);
    fs::create_directory(dir_ / "db");
    WriteFile(dir_ / "seed.ldif", BaseEntry() + options.ldif);
    Run({kSlapadd, "-q", "-f", (dir_ / "slapd.conf").string(), "-l", (dir_ / "seed.ldif").string()},
        dir_ / "slapadd.log");
    // Another process may take a port between our pick and slapd's bind; pick again then.
    bool started = false;
    // Each attempt picks new ports; Start returns false when slapd exits early, while a timeout
    // throws and ends the loop.
    for (int attempt = 0; attempt < 5 && !started; ++attempt) started = Start();
    if (!started) throw std::runtime_error("slapd did not start:\n" + ReadAll(dir_ / "slapd.log"));
  } catch (...) {
    // Stop handles a half-built server: it skips the kill while pid_ is -1 and removes whatever
    // the folder holds.
    Stop();
    throw;
  }
}

SlapdServer::~SlapdServer() { Stop(); }

void SlapdServer::WriteCertificates() {
  const std::string ca = (dir_ / "ca.pem").string();
  const std::string caKey = (dir_ / "ca.key").string();
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> caArgs = {"/usr/bin/openssl", "req", "-x509"};
  caArgs.insert(caArgs.end(), ec.begin(), ec.end());
  caArgs.insert(caArgs.end(),
                {"-keyout", caKey, "-out", ca, "-days", "2", "-subj", "/CN=Pernix Test CA", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  Run(caArgs, dir_ / "openssl.log");
  std::vector<std::string> serverArgs = {"/usr/bin/openssl", "req", "-x509"};
  serverArgs.insert(serverArgs.end(), ec.begin(), ec.end());
  serverArgs.insert(serverArgs.end(),
                    {"-keyout", (dir_ / "server.key").string(), "-out", (dir_ / "server.pem").string(), "-days", "2",
                     "-subj", "/CN=127.0.0.1", "-CA", ca, "-CAkey", caKey, "-addext", "subjectAltName=IP:127.0.0.1",
                     "-addext", "basicConstraints=critical,CA:FALSE", "-addext", "extendedKeyUsage=serverAuth"});
  Run(serverArgs, dir_ / "openssl.log");
}

// Global directives come first, then the caller's lines, then TLS file paths and the mdb database
// section; the syncprov module is loaded globally, while its index and overlay must follow the
// database line.
void SlapdServer::WriteConfig(const std::string& sizeLimits, const SlapdOptions& options) {
  const std::string& config = options.config;
  const std::string dir = dir_.string();
  std::ostringstream conf;
  conf << "include " << kSchemaDir << "/core.schema\n"
       << "include " << kSchemaDir << "/cosine.schema\n"
       << "include " << kSchemaDir << "/inetorgperson.schema\n"
       << "modulepath " << kModuleDir << "\n"
       << "moduleload back_mdb\n"
       << (options.syncProvider ? "moduleload syncprov\n" : "") << "pidfile " << dir << "/slapd.pid\n"
       << "sizelimit " << sizeLimits << "\n"
       << config << (config.empty() || config.back() == '\n' ? "" : "\n") << "TLSCACertificateFile " << dir
       << "/ca.pem\n"
       << "TLSCertificateFile " << dir << "/server.pem\n"
       << "TLSCertificateKeyFile " << dir << "/server.key\n"
       << "database mdb\n"
       << "maxsize 8589934592\n"  // room for a million people; the file grows as used
       << "suffix \"" << kBaseDN << "\"\n"
       << "rootdn \"" << kAdminDN << "\"\n"
       << "rootpw " << kAdminPassword << "\n"
       << "directory " << dir << "/db\n";
  if (options.syncProvider) {
    conf << "index entryUUID,entryCSN eq\n"
         << "overlay syncprov\n";
    // The session log line is written only for a positive sessionLog.
    if (options.sessionLog > 0) conf << "syncprov-sessionlog " << options.sessionLog << "\n";
  }
  WriteFile(dir_ / "slapd.conf", conf.str());
}

bool SlapdServer::Start() {
  // The first port's socket is already closed, so the kernel may hand out the same port again; the
  // loop repeats until the two differ.
  port_ = UnusedPort();
  do sslPort_ = UnusedPort();
  while (sslPort_ == port_);
  const std::string urls =
      "ldap://127.0.0.1:" + std::to_string(port_) + "/ ldaps://127.0.0.1:" + std::to_string(sslPort_) + "/";
  // Cleared before each attempt, so a failure message shows only this attempt's output.
  fs::remove(dir_ / "slapd.log");
  // -d keeps slapd in the foreground as our child; level 0 logs only what goes wrong.
  pid_ = Spawn({kSlapd, "-f", (dir_ / "slapd.conf").string(), "-h", urls, "-d", "0"}, dir_ / "slapd.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG reaps a slapd that has already exited, for example after losing a port; false lets
    // the constructor retry with fresh ports.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // Ready only when both the LDAP and the LDAPS listener accept; otherwise the loop polls again
    // after 5 ms.
    if (Accepts(port_) && Accepts(sslPort_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // pid_ still names the hung slapd here, so the constructor's catch calls Stop, which kills it.
  throw std::runtime_error("slapd did not answer within 20 s:\n" + ReadAll(dir_ / "slapd.log"));
}

void SlapdServer::AddLdif(const std::string& ldif) {
  // The fixed file name is overwritten on each call; -x makes a simple bind as the admin over the
  // plain LDAP URL.
  const fs::path file = dir_ / "add.ldif";
  WriteFile(file, ldif);
  Run({"/usr/bin/ldapadd", "-x", "-H", Url(), "-D", kAdminDN, "-w", kAdminPassword, "-f", file.string()},
      dir_ / "ldapadd.log");
}

void SlapdServer::ModifyLdif(const std::string& ldif) {
  const fs::path file = dir_ / "modify.ldif";
  WriteFile(file, ldif);
  Run({"/usr/bin/ldapmodify", "-x", "-H", Url(), "-D", kAdminDN, "-w", kAdminPassword, "-f", file.string()},
      dir_ / "ldapmodify.log");
}

// SIGKILL followed by Wait reaps the child; resetting pid_ and dir_ makes a second call do
// nothing.
void SlapdServer::Stop() {
  if (pid_ > 0) {
    // The database goes with the folder, so there is nothing for a graceful stop to save.
    kill(pid_, SIGKILL);
    Wait(pid_);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    // Errors are swallowed because Stop runs from the destructor, which must not throw.
    fs::remove_all(dir_, ignored);
    dir_.clear();
  }
}

// These use the ports of the last successful Start.
std::string SlapdServer::HostPort() const { return std::string(kHost) + ":" + std::to_string(port_); }
std::string SlapdServer::SslHostPort() const { return std::string(kHost) + ":" + std::to_string(sslPort_); }
std::string SlapdServer::Url() const { return "ldap://" + HostPort(); }
std::string SlapdServer::SslUrl() const { return "ldaps://" + SslHostPort(); }
