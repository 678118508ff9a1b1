// TLS: the handle's own certificate check, the deadline that bounds the handshake, and the
// examination of a server's certificate that says why it was refused.
#include "winldap_internal.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <new>

#include "ldapdiagnosis.h"

namespace pxldap {
namespace {
constexpr const char* kSystemTrustStore = "/etc/ssl/certs/ca-certificates.crt";
}  // namespace

// The trusted CAs are the configured ones (LDAPTLS_CACERT / LDAPTLS_CACERTDIR, read at every
// call so that a process may change them, or ldap.conf), else the system's store.
int PrepareTls(::LDAP* session) {
  int demand = LDAP_OPT_X_TLS_DEMAND;
  int rc = ::ldap_set_option(session, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  const char* caFile = std::getenv("LDAPTLS_CACERT");
  const char* caDir = std::getenv("LDAPTLS_CACERTDIR");
  if (rc == LDAP_SUCCESS && caFile && *caFile) rc = ::ldap_set_option(session, LDAP_OPT_X_TLS_CACERTFILE, caFile);
  if (rc == LDAP_SUCCESS && caDir && *caDir) rc = ::ldap_set_option(session, LDAP_OPT_X_TLS_CACERTDIR, caDir);
  if (rc != LDAP_SUCCESS) return rc;
  char* configuredFile = nullptr;
  char* configuredDir = nullptr;
  ::ldap_get_option(session, LDAP_OPT_X_TLS_CACERTFILE, &configuredFile);
  ::ldap_get_option(session, LDAP_OPT_X_TLS_CACERTDIR, &configuredDir);
  if (!configuredFile && !configuredDir) rc = ::ldap_set_option(session, LDAP_OPT_X_TLS_CACERTFILE, kSystemTrustStore);
  ::ldap_memfree(configuredFile);
  ::ldap_memfree(configuredDir);
  if (rc != LDAP_SUCCESS) return rc;
  int isServer = 0;
  return ::ldap_set_option(session, LDAP_OPT_X_TLS_NEWCTX, &isServer);
}

namespace {
// The connect's time-out also bounds the TLS handshake: libldap bounds the TCP connect, then
// lets GnuTLS retry reads on the non-blocking socket until the server answers, which a silent
// one never does. While the connection opens, this layer sits between TLS and the socket and
// waits for each read at most until the deadline, then fails it, which ends the handshake.
// The server of the connection this thread opened last.
thread_local HandshakeTarget handshakeTarget;

struct HandshakeDeadline {
  std::chrono::steady_clock::time_point end;
};

int DeadlineSetup(Sockbuf_IO_Desc* layer, void* arg) {
  layer->sbiod_pvt = new (std::nothrow) HandshakeDeadline{*static_cast<std::chrono::steady_clock::time_point*>(arg)};
  return layer->sbiod_pvt ? 0 : -1;
}

int DeadlineRemove(Sockbuf_IO_Desc* layer) {
  delete static_cast<HandshakeDeadline*>(layer->sbiod_pvt);
  layer->sbiod_pvt = nullptr;
  return 0;
}

int DeadlineControl(Sockbuf_IO_Desc* layer, int option, void* arg) { return LBER_SBIOD_CTRL_NEXT(layer, option, arg); }

// Set while ldap_connect opens the connection on this thread: the deadline applies then only,
// so that a connection libldap opens by itself later is never cut off by a stale deadline.
thread_local bool connecting = false;

ber_slen_t DeadlineRead(Sockbuf_IO_Desc* layer, void* buffer, ber_len_t length) {
  const auto* deadline = static_cast<HandshakeDeadline*>(layer->sbiod_pvt);
  ber_socket_t fd = -1;
  if (deadline && connecting && ::ber_sockbuf_ctrl(layer->sbiod_sb, LBER_SB_OPT_GET_FD, &fd) == 1 && fd >= 0) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline->end - std::chrono::steady_clock::now());
      pollfd wait{fd, POLLIN, 0};
      const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
      if (ready > 0) break;
      if (ready < 0 && errno == EINTR) continue;
      handshakeTarget.timedOut = true;
      errno = ETIMEDOUT;
      return -1;
    }
  }
  return LBER_SBIOD_READ_NEXT(layer, buffer, length);
}

ber_slen_t DeadlineWrite(Sockbuf_IO_Desc* layer, void* buffer, ber_len_t length) {
  return LBER_SBIOD_WRITE_NEXT(layer, buffer, length);
}

int DeadlineClose(Sockbuf_IO_Desc*) { return 0; }

Sockbuf_IO handshakeDeadline{DeadlineSetup, DeadlineRemove, DeadlineControl,
                             DeadlineRead,  DeadlineWrite,  DeadlineClose};

// Called once the TCP connection stands, before TLS starts: puts the deadline layer in.
int BoundHandshake(::LDAP* session, Sockbuf* buffer, LDAPURLDesc* server, sockaddr* address, ldap_conncb*) {
  handshakeTarget = HandshakeTarget{};
  if (server && server->lud_host) handshakeTarget.host = server->lud_host;
  if (address) {
    handshakeTarget.length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    std::memcpy(&handshakeTarget.address, address, handshakeTarget.length);
  }
  timeval* limit = nullptr;
  if (::ldap_get_option(session, LDAP_OPT_NETWORK_TIMEOUT, &limit) == LDAP_OPT_SUCCESS && limit && limit->tv_sec >= 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit->tv_sec) +
               std::chrono::microseconds(limit->tv_usec);
    ::ber_sockbuf_add_io(buffer, &handshakeDeadline, LBER_SBIOD_LEVEL_TRANSPORT, &end);
  }
  ::ldap_memfree(limit);
  return 0;
}

void ConnectionClosed(::LDAP*, Sockbuf*, ldap_conncb*) {}
}  // namespace

ldap_conncb handshakeBound{BoundHandshake, ConnectionClosed, nullptr};

namespace {
std::string TrustProblem(unsigned status) {
  if (status & GNUTLS_CERT_SIGNER_NOT_FOUND) return "its issuer is not among the trusted CAs";
  if (status & GNUTLS_CERT_SIGNER_NOT_CA) return "its issuer is not a CA";
  if (status & GNUTLS_CERT_INSECURE_ALGORITHM) return "it is signed with an insecure algorithm";
  if (status & GNUTLS_CERT_REVOKED) return "it has been revoked";
  if (status & GNUTLS_CERT_SIGNATURE_FAILURE) return "its signature does not verify";
  // A certificate for another name or out of its time is named as such, not as untrusted.
  status &= ~(GNUTLS_CERT_INVALID | GNUTLS_CERT_UNEXPECTED_OWNER | GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED);
  return status ? "it does not verify" : "";
}

// The server's certificate (the first of its chain) and what it says.
void ReadCertificate(gnutls_session_t tls, PxLdapCertificate& out) {
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(tls, &count);
  if (!chain || count == 0) {
    out.trustError = "the server sent no certificate";
    return;
  }
  gnutls_x509_crt_t certificate = nullptr;
  if (gnutls_x509_crt_init(&certificate) != GNUTLS_E_SUCCESS) return;
  const std::unique_ptr<gnutls_x509_crt_int, void (*)(gnutls_x509_crt_t)> owner(certificate, gnutls_x509_crt_deinit);
  if (gnutls_x509_crt_import(certificate, &chain[0], GNUTLS_X509_FMT_DER) < 0) {
    out.trustError = "its certificate cannot be read";
    return;
  }
  for (unsigned i = 0;; ++i) {
    char value[256];
    std::size_t size = sizeof value;
    unsigned critical = 0;
    const int type = gnutls_x509_crt_get_subject_alt_name(certificate, i, value, &size, &critical);
    if (type == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    if (type == GNUTLS_SAN_DNSNAME) out.names.emplace_back(value, size);
    if (type == GNUTLS_SAN_IPADDRESS && (size == 4 || size == 16)) {
      char text[INET6_ADDRSTRLEN] = "";
      inet_ntop(size == 4 ? AF_INET : AF_INET6, value, text, sizeof text);
      out.names.emplace_back(text);
    }
  }
  if (out.names.empty()) {
    char name[256];
    std::size_t size = sizeof name;
    if (gnutls_x509_crt_get_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, 0, name, &size) == 0)
      out.names.emplace_back(name, size);
  }
  out.nameMatches = gnutls_x509_crt_check_hostname(certificate, out.host.c_str()) != 0;
  gnutls_datum_t issuer{};
  if (gnutls_x509_crt_get_issuer_dn2(certificate, &issuer) == 0) {
    out.issuer.assign(reinterpret_cast<const char*>(issuer.data), issuer.size);
    gnutls_free(issuer.data);
  }
  const time_t until = gnutls_x509_crt_get_expiration_time(certificate);
  const time_t from = gnutls_x509_crt_get_activation_time(certificate);
  const time_t now = std::time(nullptr);
  out.expired = until != static_cast<time_t>(-1) && until < now;
  out.notYetValid = from != static_cast<time_t>(-1) && from > now;
  tm day{};
  gmtime_r(&until, &day);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", &day);
  out.notAfter = date;
  // The check the connection made: the chain against the trusted CAs, and the host name.
  unsigned status = 0;
  if (gnutls_certificate_verify_peers3(tls, out.host.c_str(), &status) < 0) status = GNUTLS_CERT_INVALID;
  out.trustError = TrustProblem(status);
  out.issuerTrusted = out.trustError.empty();
  gnutls_datum_t text{};
  if (status && gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) == GNUTLS_E_SUCCESS) {
    out.verification = reinterpret_cast<const char*>(text.data);
    gnutls_free(text.data);
    while (!out.verification.empty() && out.verification.back() == ' ') out.verification.pop_back();
  }
}

// The handshake with the server of `target`, trusting what `session` trusts; false when no
// connection to it opened.
bool Examine(::LDAP* session, const HandshakeTarget& target, long seconds, PxLdapCertificate& out) {
  out = PxLdapCertificate{};
  out.host = target.host;
  char* caFile = nullptr;
  char* caDir = nullptr;
  ::ldap_get_option(session, LDAP_OPT_X_TLS_CACERTFILE, &caFile);
  ::ldap_get_option(session, LDAP_OPT_X_TLS_CACERTDIR, &caDir);
  if (caFile) out.trustSource = caFile;
  if (caDir) out.trustSource += (out.trustSource.empty() ? "" : ", ") + std::string(caDir);
  if (target.timedOut) {
    out.timedOut = true;
    ::ldap_memfree(caFile);
    ::ldap_memfree(caDir);
    return true;
  }
  const int fd = ::socket(target.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_session_t tls = nullptr;
  timeval limit{seconds, 0};
  if (fd >= 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  const bool reached = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&target.address), target.length) == 0;
  if (!reached) {
    out.handshakeError = std::strerror(errno);
  } else if (gnutls_certificate_allocate_credentials(&credentials) == GNUTLS_E_SUCCESS &&
             gnutls_init(&tls, GNUTLS_CLIENT) == GNUTLS_E_SUCCESS) {
    if (caFile) gnutls_certificate_set_x509_trust_file(credentials, caFile, GNUTLS_X509_FMT_PEM);
    if (caDir) gnutls_certificate_set_x509_trust_dir(credentials, caDir, GNUTLS_X509_FMT_PEM);
    gnutls_set_default_priority(tls);
    gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, credentials);
    // The name asked for, as libldap sends it; an address is never sent as a name.
    in6_addr scratch{};
    if (inet_pton(AF_INET, out.host.c_str(), &scratch) != 1 && inet_pton(AF_INET6, out.host.c_str(), &scratch) != 1)
      gnutls_server_name_set(tls, GNUTLS_NAME_DNS, out.host.data(), out.host.size());
    gnutls_transport_set_int(tls, fd);
    gnutls_handshake_set_timeout(tls, static_cast<unsigned>(seconds * 1000));
    int rc;
    do rc = gnutls_handshake(tls);
    while (rc < 0 && !gnutls_error_is_fatal(rc));
    if (rc < 0) {
      out.timedOut = rc == GNUTLS_E_TIMEDOUT;
      out.handshakeError = gnutls_strerror(rc);
    } else {
      out.handshake = true;
      ReadCertificate(tls, out);
      gnutls_bye(tls, GNUTLS_SHUT_WR);
    }
  }
  if (tls) gnutls_deinit(tls);
  if (credentials) gnutls_certificate_free_credentials(credentials);
  if (fd >= 0) ::close(fd);
  ::ldap_memfree(caFile);
  ::ldap_memfree(caDir);
  return reached;
}

// Why the server's certificate was refused, in GnuTLS's words: libldap reports only that the
// handshake failed. Empty when the examination tells nothing more.
std::string CertificateReason(::LDAP* session, const HandshakeTarget& target, long seconds) {
  if (target.length == 0) return {};
  if (target.timedOut) return "TLS: the server did not complete the handshake in time";
  PxLdapCertificate certificate;
  if (!Examine(session, target, seconds, certificate)) return {};
  if (!certificate.handshake) return certificate.handshakeError.empty() ? "" : "TLS: " + certificate.handshakeError;
  return certificate.verification.empty() ? "" : "TLS: " + certificate.verification;
}

// The connect's time-out in seconds (at least one), else the library's default.
long ConnectSeconds(::LDAP* session) {
  timeval* limit = nullptr;
  long seconds = kDefaultConnectSeconds;
  if (::ldap_get_option(session, LDAP_OPT_NETWORK_TIMEOUT, &limit) == LDAP_OPT_SUCCESS && limit)
    seconds = std::max<long>(limit->tv_sec, 1);
  ::ldap_memfree(limit);
  return seconds;
}
}  // namespace

int ConnectBounded(winldap::ldap* ld, ::LDAP* session, std::string& reason) {
  handshakeTarget = HandshakeTarget{};
  connecting = true;
  const int rc = ::ldap_connect(session);
  connecting = false;
  ld->target = handshakeTarget;
  Sockbuf* buffer = nullptr;
  if (::ldap_get_option(session, LDAP_OPT_SOCKBUF, &buffer) != LDAP_OPT_SUCCESS) buffer = nullptr;
  // The connection is open (or gone): from here on every wait is a poll with its own time-out.
  if (buffer && ::ber_sockbuf_ctrl(buffer, LBER_SB_OPT_HAS_IO, &handshakeDeadline))
    ::ber_sockbuf_remove_io(buffer, &handshakeDeadline, LBER_SBIOD_LEVEL_TRANSPORT);
  // libldap says only that a refused certificate failed the handshake; GnuTLS says why.
  if (rc != LDAP_SUCCESS && ld->secure) reason = CertificateReason(session, ld->target, ConnectSeconds(session));
  return rc;
}

}  // namespace pxldap

bool PxLdapExamineCertificate(winldap::LDAP* ld, long seconds, PxLdapCertificate& certificate) {
  certificate = PxLdapCertificate{};
  if (!ld || !ld->session || !ld->secure || ld->target.length == 0) return false;
  pxldap::Examine(ld->session, ld->target, std::max<long>(seconds, 1), certificate);
  return true;
}
