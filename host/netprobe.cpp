#include "netprobe.h"

#ifdef _WIN32

NetProbe Probe(const std::string&, unsigned short, bool, int) {
  NetProbe probe;
  probe.available = false;
  return probe;
}

#else

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ldap.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace {
// A socket closed on every way out.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

// Connects within the time; the socket is left blocking. Empty on success, else why not.
std::string Connect(const addrinfo* address, int timeoutSeconds, Socket& socket_) {
  socket_.fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
  if (socket_.fd < 0) return std::strerror(errno);
  if (connect(socket_.fd, address->ai_addr, address->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::strerror(errno);
    pollfd waiting{socket_.fd, POLLOUT, 0};
    const int ready = poll(&waiting, 1, timeoutSeconds * 1000);
    if (ready == 0) return "no answer within " + std::to_string(timeoutSeconds) + " seconds";
    if (ready < 0) return std::strerror(errno);
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(socket_.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error) return std::strerror(error);
  }
  fcntl(socket_.fd, F_SETFL, fcntl(socket_.fd, F_GETFL) & ~O_NONBLOCK);
  return {};
}

// The CAs libldap trusts for this process: its own settings (LDAPTLS_CACERT, ldap.conf),
// else the system's store, as libldap does with GnuTLS.
std::string LoadTrust(gnutls_certificate_credentials_t credentials) {
  char* file = nullptr;
  char* folder = nullptr;
  ::ldap_get_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, &file);
  ::ldap_get_option(nullptr, LDAP_OPT_X_TLS_CACERTDIR, &folder);
  std::string source;
  if (file) {
    gnutls_certificate_set_x509_trust_file(credentials, file, GNUTLS_X509_FMT_PEM);
    source = file;
  }
  if (folder) {
    gnutls_certificate_set_x509_trust_dir(credentials, folder, GNUTLS_X509_FMT_PEM);
    source += (source.empty() ? "" : ", ") + std::string(folder);
  }
  if (source.empty()) {
    gnutls_certificate_set_x509_system_trust(credentials);
    source = "the system's certificate store";
  }
  ::ldap_memfree(file);
  ::ldap_memfree(folder);
  return source;
}

std::string TrustProblem(unsigned status) {
  if (status & GNUTLS_CERT_SIGNER_NOT_FOUND) return "its issuer is not among the trusted CAs";
  if (status & GNUTLS_CERT_SIGNER_NOT_CA) return "its issuer is not a CA";
  if (status & GNUTLS_CERT_INSECURE_ALGORITHM) return "it is signed with an insecure algorithm";
  if (status & GNUTLS_CERT_REVOKED) return "it has been revoked";
  if (status & GNUTLS_CERT_SIGNATURE_FAILURE) return "its signature does not verify";
  if (status & (GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED)) return "";
  return status ? "it does not verify" : "";
}

void ReadCertificate(gnutls_session_t session, const std::string& host, NetProbe& probe) {
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (!chain || count == 0) {
    probe.trustError = "the server sent no certificate";
    return;
  }
  gnutls_x509_crt_t certificate = nullptr;
  gnutls_x509_crt_init(&certificate);
  std::unique_ptr<gnutls_x509_crt_int, void (*)(gnutls_x509_crt_t)> owner(certificate, gnutls_x509_crt_deinit);
  if (gnutls_x509_crt_import(certificate, &chain[0], GNUTLS_X509_FMT_DER) < 0) {
    probe.trustError = "its certificate cannot be read";
    return;
  }
  for (unsigned i = 0;; ++i) {
    char value[256];
    std::size_t size = sizeof value;
    unsigned critical = 0;
    const int type = gnutls_x509_crt_get_subject_alt_name(certificate, i, value, &size, &critical);
    if (type == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    if (type == GNUTLS_SAN_DNSNAME) probe.names.emplace_back(value, size);
    if (type == GNUTLS_SAN_IPADDRESS && (size == 4 || size == 16)) {
      char text[INET6_ADDRSTRLEN] = "";
      inet_ntop(size == 4 ? AF_INET : AF_INET6, value, text, sizeof text);
      probe.names.emplace_back(text);
    }
  }
  if (probe.names.empty()) {
    char name[256];
    std::size_t size = sizeof name;
    if (gnutls_x509_crt_get_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, 0, name, &size) == 0)
      probe.names.emplace_back(name, size);
  }
  probe.nameMatches = gnutls_x509_crt_check_hostname(certificate, host.c_str()) != 0;
  gnutls_datum_t issuer{};
  if (gnutls_x509_crt_get_issuer_dn2(certificate, &issuer) == 0) {
    probe.issuer.assign(reinterpret_cast<const char*>(issuer.data), issuer.size);
    gnutls_free(issuer.data);
  }
  const time_t until = gnutls_x509_crt_get_expiration_time(certificate);
  const time_t from = gnutls_x509_crt_get_activation_time(certificate);
  const time_t now = std::time(nullptr);
  probe.expired = until != static_cast<time_t>(-1) && until < now;
  probe.notYetValid = from != static_cast<time_t>(-1) && from > now;
  tm day{};
  gmtime_r(&until, &day);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", &day);
  probe.notAfter = date;
  unsigned status = 0;
  if (gnutls_certificate_verify_peers2(session, &status) < 0) status = GNUTLS_CERT_INVALID;
  probe.trustError = TrustProblem(status);
  probe.issuerTrusted = probe.trustError.empty();
}

void Handshake(int fd, const std::string& host, int timeoutSeconds, NetProbe& probe) {
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_certificate_allocate_credentials(&credentials);
  std::unique_ptr<gnutls_certificate_credentials_st, void (*)(gnutls_certificate_credentials_t)> credentialsOwner(
      credentials, gnutls_certificate_free_credentials);
  probe.trustSource = LoadTrust(credentials);
  gnutls_session_t session = nullptr;
  gnutls_init(&session, GNUTLS_CLIENT);
  std::unique_ptr<gnutls_session_int, void (*)(gnutls_session_t)> sessionOwner(session, gnutls_deinit);
  gnutls_set_default_priority(session);
  gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
  // The name the client asks for, as libldap sends it; an address is never sent as a name.
  in6_addr scratch{};
  if (inet_pton(AF_INET, host.c_str(), &scratch) != 1 && inet_pton(AF_INET6, host.c_str(), &scratch) != 1)
    gnutls_server_name_set(session, GNUTLS_NAME_DNS, host.data(), host.size());
  gnutls_transport_set_int(session, fd);
  gnutls_handshake_set_timeout(session, static_cast<unsigned>(timeoutSeconds) * 1000);
  int result = 0;
  do {
    result = gnutls_handshake(session);
  } while (result < 0 && gnutls_error_is_fatal(result) == 0);
  if (result < 0) {
    probe.tlsError = result == GNUTLS_E_TIMEDOUT ? "the server did not finish the TLS handshake within " +
                                                       std::to_string(timeoutSeconds) + " seconds"
                                                 : std::string("the TLS handshake failed: ") + gnutls_strerror(result);
    return;
  }
  probe.handshake = true;
  ReadCertificate(session, host, probe);
  gnutls_bye(session, GNUTLS_SHUT_WR);
}
}  // namespace

NetProbe Probe(const std::string& host, unsigned short port, bool tls, int timeoutSeconds) {
  NetProbe probe;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (resolved != 0) {
    probe.resolveError = gai_strerror(resolved);
    return probe;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
  probe.resolved = true;
  for (const addrinfo* address = found; address; address = address->ai_next) {
    const std::string text = AddressText(address->ai_addr);
    bool seen = false;
    for (const std::string& known : probe.addresses) seen = seen || known == text;
    if (!seen) probe.addresses.push_back(text);
  }
  for (const addrinfo* address = found; address && !probe.connected; address = address->ai_next) {
    Socket socket_;
    const std::string error = Connect(address, timeoutSeconds, socket_);
    const std::string where = AddressText(address->ai_addr);
    if (!error.empty()) {
      probe.connectError += (probe.connectError.empty() ? "" : "; ") + where + ": " + error;
      continue;
    }
    probe.connected = true;
    probe.connectedTo = where;
    if (tls) Handshake(socket_.fd, host, timeoutSeconds, probe);
  }
  return probe;
}

#endif
