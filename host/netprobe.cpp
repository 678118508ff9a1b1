/*
 * Probes servers below LDAP. Probe splits the server name with PxLdapServers. ProbeServer then
 * resolves each host with getaddrinfo, records its distinct addresses and tries a bounded
 * non-blocking connect on each address in turn until one succeeds. ExamineTls copies the findings
 * of PxLdapExamineCertificate into a TlsProbe and words why a handshake failed. On Windows both
 * functions return a probe with available false.
 */
#include "netprobe.h"

#ifdef _WIN32

NetProbe Probe(const std::string&, bool, int) {
  NetProbe probe;
  probe.available = false;
  return probe;
}

TlsProbe ExamineTls(LDAP*, int) { return {}; }

#else

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "ldapdiagnosis.h"

namespace {
// A socket closed on every way out.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

std::string AddressText(const sockaddr* address) {
  // The text stays empty for families other than IPv4 and IPv6.
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

// Connects within the time. Empty on success, else why not.
std::string Connect(const addrinfo* address, int timeoutSeconds, Socket& socket_) {
  // The socket is non-blocking so that poll can bound the connect; close-on-exec keeps it out of
  // programs started later.
  socket_.fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
  if (socket_.fd < 0) return std::strerror(errno);
  if (connect(socket_.fd, address->ai_addr, address->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::strerror(errno);
    pollfd waiting{socket_.fd, POLLOUT, 0};
    // Writable means the connect finished, well or badly, and SO_ERROR below tells which; for
    // example, a timeout of 5 waits at most 5000 ms.
    const int ready = poll(&waiting, 1, timeoutSeconds * 1000);
    if (ready == 0) return "no answer within " + std::to_string(timeoutSeconds) + " seconds";
    if (ready < 0) return std::strerror(errno);
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(socket_.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error) return std::strerror(error);
  }
  return {};
}

// Resolves one server and connects to its addresses in turn until one answers.
void ProbeServer(const PxLdapServer& server, int timeoutSeconds, NetProbe& probe) {
  probe.host = server.host;
  probe.port = server.port;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // AI_ADDRCONFIG leaves out address families this host has no configured address for.
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(server.host.c_str(), std::to_string(server.port).c_str(), &hints, &found);
  if (resolved != 0) {
    probe.resolveError = gai_strerror(resolved);
    return;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
  probe.resolved = true;
  for (const addrinfo* address = found; address; address = address->ai_next) {
    const std::string text = AddressText(address->ai_addr);
    bool seen = false;
    // The same address can come back more than once; the list keeps each text once, in the order
    // found.
    for (const std::string& known : probe.addresses) seen = seen || known == text;
    if (!seen) probe.addresses.push_back(text);
  }
  // Stops at the first address that connects; failures build up as "address: reason" joined by ";
  // ".
  for (const addrinfo* address = found; address && !probe.connected; address = address->ai_next) {
    // A fresh Socket for each attempt closes it at the end of the iteration, the connected one
    // included, since only the result is kept.
    Socket socket_;
    const std::string error = Connect(address, timeoutSeconds, socket_);
    const std::string where = AddressText(address->ai_addr);
    if (!error.empty()) {
      probe.connectError += (probe.connectError.empty() ? "" : "; ") + where + ": " + error;
      continue;
    }
    probe.connected = true;
    probe.connectedTo = where;
  }
}
}  // namespace

NetProbe Probe(const std::string& serverName, bool tls, int timeoutSeconds) {
  NetProbe first;
  std::vector<PxLdapServer> servers;
  if (!PxLdapServers(serverName.c_str(), tls ? LDAP_SSL_PORT : LDAP_PORT, servers)) return first;
  first.parsed = true;
  // The LDAP calls go on to the next server when one cannot be reached: so does the probe.
  for (std::size_t i = 0; i < servers.size(); ++i) {
    NetProbe probe;
    probe.parsed = true;
    ProbeServer(servers[i], timeoutSeconds, probe);
    if (probe.connected) return probe;
    // When none connects, the first server's findings are reported: with servers a and b both
    // unreachable, host is a.
    if (i == 0) first = probe;
  }
  return first;
}

TlsProbe ExamineTls(LDAP* ld, int timeoutSeconds) {
  TlsProbe tls;
  PxLdapCertificate certificate;
  // When the certificate cannot be examined, the probe stays unavailable with every other field at
  // its default.
  if (!PxLdapExamineCertificate(ld, timeoutSeconds, certificate)) return tls;
  tls.available = true;
  tls.host = certificate.host;
  tls.handshake = certificate.handshake;
  if (certificate.timedOut)
    tls.tlsError = "the server did not finish the TLS handshake within " + std::to_string(timeoutSeconds) + " seconds";
  else if (!certificate.handshake)
    tls.tlsError = "the TLS handshake failed: " + certificate.handshakeError;
  tls.names = certificate.names;
  tls.nameMatches = certificate.nameMatches;
  tls.issuer = certificate.issuer;
  tls.trustSource = certificate.trustSource;
  tls.issuerTrusted = certificate.issuerTrusted;
  tls.trustError = certificate.trustError;
  tls.notAfter = certificate.notAfter;
  tls.expired = certificate.expired;
  tls.notYetValid = certificate.notYetValid;
  return tls;
}

#endif
