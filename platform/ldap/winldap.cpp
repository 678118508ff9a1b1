// The Windows LDAP client calls over OpenLDAP's libldap. Inside this file the unqualified
// LDAP names and LDAP_* constants are libldap's; ours are reached through winldap::, and
// every code that leaves a call goes through PlatformCode.
#define PX_WINLDAP_IMPLEMENTATION
#include "winldap.h"

#include <gnutls/gnutls.h>
#include <ldap.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ldaphost.h"

namespace {
// Bumped by every message freed: an index built before it may describe freed memory.
std::atomic<unsigned long> freeGeneration{0};

// The one way a message is freed here, so that no path frees one behind the indexes' back.
void FreeMessage(::LDAPMessage* message) {
  ++freeGeneration;
  ::ldap_msgfree(message);
}

// The attributes of the entry whose values were last asked for, read in one pass. Callers ask
// for several attributes of every entry; finding each by a fresh scan of the entry costs
// more than all the rest of reading a search result. Names and values point into the entry.
struct AttributeIndex {
  ::LDAPMessage* entry = nullptr;
  unsigned long generation = 0;
  std::vector<std::pair<berval, berval*>> attributes;

  AttributeIndex() = default;
  AttributeIndex(const AttributeIndex&) = delete;
  AttributeIndex& operator=(const AttributeIndex&) = delete;
  ~AttributeIndex() { Clear(); }
  void Clear() {
    for (auto& attribute : attributes) ::ber_memfree(attribute.second);
    attributes.clear();
    entry = nullptr;
  }
};
}  // namespace

struct winldap::ldap {
  ::LDAP* session = nullptr;
  AttributeIndex index;
  // The library's own words for the handle's last failure.
  std::string reason;
  bool secure = false;
  // A failure found while the handle was prepared (the TLS context could not be built); it
  // is the answer of every call that would talk to the server, so that no connection is
  // ever made without the certificate check.
  int setupError = LDAP_SUCCESS;
  // Made while the host allowed no connections: no libldap session (starting libldap reads
  // its configuration, the resolver's and loads the SASL plug-ins, for a connection that
  // cannot happen). It takes options and answers LDAP_SERVER_DOWN to whatever would talk to a
  // server.
  bool offline = false;
};

namespace {
// libldap's macros hide our constants of the same names here; success is 0 on both sides.
constexpr ULONG kSuccess = 0;
thread_local ULONG lastError = kSuccess;

// Seconds a connection attempt to one host may take when the caller names no time-out.
constexpr long kDefaultConnectSeconds = 30;
constexpr const char* kSystemTrustStore = "/etc/ssl/certs/ca-certificates.crt";

// libldap's client-side codes are negative; the platform numbers the same list upwards from
// 0x51 (LDAP_SERVER_DOWN) in the same order. Server result codes are the protocol's on both.
ULONG PlatformCode(int rc) {
  if (rc >= 0) return static_cast<ULONG>(rc);
  if (rc >= LDAP_REFERRAL_LIMIT_EXCEEDED) return static_cast<ULONG>(0x50 - rc);
  return PlatformCode(LDAP_LOCAL_ERROR);
}

// Returns the platform code of `rc`, remembered as the thread's last error when it is one.
ULONG Report(int rc) {
  const ULONG code = PlatformCode(rc);
  if (code != kSuccess) lastError = code;
  return code;
}

// The thread's last failure in the library's words, kept past the handle it happened on.
thread_local std::string lastReason;

// Report for a call on `ld` that ended with `rc`: a failure also keeps why, in the words of
// the server's diagnostic message or libldap's (a TLS failure names the certificate problem),
// else libldap's text for the code; a success forgets the last reason.
ULONG Failed(winldap::ldap* ld, int rc, const char* diagnostic = nullptr) {
  const ULONG code = Report(rc);
  std::string reason;
  if (code == kSuccess) {
    // A call that went well leaves no reason behind for a later, unrelated message.
    if (ld) ld->reason.clear();
    lastReason.clear();
    return code;
  }
  char* own = nullptr;
  if (diagnostic && *diagnostic)
    reason = diagnostic;
  else if (ld && ld->session && ::ldap_get_option(ld->session, LDAP_OPT_DIAGNOSTIC_MESSAGE, &own) == LDAP_OPT_SUCCESS &&
           own && *own)
    reason = own;
  ::ldap_memfree(own);
  if (reason.empty() && rc != LDAP_SUCCESS) reason = ::ldap_err2string(rc);
  if (ld) ld->reason = reason;
  lastReason = reason;
  return code;
}

::LDAPMessage* Native(winldap::LDAPMessage* message) { return reinterpret_cast<::LDAPMessage*>(message); }
winldap::LDAPMessage* Ours(::LDAPMessage* message) { return reinterpret_cast<winldap::LDAPMessage*>(message); }

bool ParsePort(const std::string& text, unsigned long& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoul(text);
  return port >= 1 && port <= 65535;
}

// One host of the list as "scheme://host:port". Accepts "host", "host:port", "[v6]",
// "[v6]:port" and a bare IPv6 address (more than one colon, no port).
bool HostUri(const std::string& item, const char* scheme, unsigned long defaultPort, std::string& uri) {
  std::string host = item;
  unsigned long port = defaultPort;
  if (item.front() == '[') {
    const std::size_t close = item.find(']');
    if (close == std::string::npos) return false;
    host = item.substr(0, close + 1);
    const std::string rest = item.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), port))) return false;
  } else if (const std::size_t colon = item.find(':'); colon != std::string::npos) {
    if (item.find(':', colon + 1) == std::string::npos) {
      host = item.substr(0, colon);
      if (host.empty() || !ParsePort(item.substr(colon + 1), port)) return false;
    } else {
      host = "[" + item + "]";
    }
  }
  // A host name never holds URL syntax; refusing it keeps the list from being reread as more.
  if (host.find_first_of("/?#@%") != std::string::npos) return false;
  uri = std::string(scheme) + "://" + host + ":" + std::to_string(port);
  return true;
}

bool UriList(const char* hostName, ULONG portNumber, bool secure, std::string& uris) {
  const char* scheme = secure ? "ldaps" : "ldap";
  std::vector<std::string> items;
  std::string current;
  for (const char* p = hostName ? hostName : ""; *p; ++p) {
    if (*p == ' ' || *p == '\t') {
      if (!current.empty()) items.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  if (!current.empty()) items.push_back(current);
  if (items.empty()) items.push_back("localhost");
  for (const std::string& item : items) {
    std::string uri;
    if (!HostUri(item, scheme, portNumber, uri)) return false;
    if (!uris.empty()) uris += ' ';
    uris += uri;
  }
  return true;
}

// The handle's own TLS context: the server certificate must be valid and name the host we
// asked for, whatever the user's or the system's libldap configuration says about checking.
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

// The connect's time-out also bounds the TLS handshake: libldap bounds the TCP connect, then
// lets GnuTLS retry reads on the non-blocking socket until the server answers, which a silent
// one never does. While the connection opens, this layer sits between TLS and the socket and
// waits for each read at most until the deadline, then fails it, which ends the handshake.
// The server of the connection this thread opened last, and whether its handshake ran out of
// time: what a refused certificate is examined against.
struct HandshakeTarget {
  std::string host;
  sockaddr_storage address{};
  socklen_t length = 0;
  bool timedOut = false;
};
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

ldap_conncb handshakeBound{BoundHandshake, ConnectionClosed, nullptr};

// Our controls as libldap's, pointing into ours; null for none.
::LDAPControl** NativeControls(winldap::PLDAPControlA* controls, std::vector<::LDAPControl>& store,
                               std::vector<::LDAPControl*>& pointers) {
  if (!controls) return nullptr;
  std::size_t count = 0;
  while (controls[count]) ++count;
  store.resize(count);
  pointers.assign(count + 1, nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    store[i].ldctl_oid = controls[i]->ldctl_oid;
    store[i].ldctl_value.bv_len = controls[i]->ldctl_value.bv_len;
    store[i].ldctl_value.bv_val = controls[i]->ldctl_value.bv_val;
    store[i].ldctl_iscritical = controls[i]->ldctl_iscritical ? 1 : 0;
    pointers[i] = &store[i];
  }
  return pointers.data();
}

// One control as the platform hands it out: one block, the control, its OID and its value, so
// that ldap_control_free has a single thing to release.
winldap::LDAPControlA* OurControl(const char* oid, const char* value, std::size_t length, bool critical) {
  const std::size_t oidLength = std::strlen(oid);
  if (length > 0xFFFFFFFFu) return nullptr;
  auto* control =
      static_cast<winldap::LDAPControlA*>(std::malloc(sizeof(winldap::LDAPControlA) + oidLength + 1 + length + 1));
  if (!control) return nullptr;
  char* text = reinterpret_cast<char*>(control + 1);
  std::memcpy(text, oid, oidLength + 1);
  control->ldctl_oid = text;
  text += oidLength + 1;
  if (length) std::memcpy(text, value, length);
  text[length] = '\0';
  control->ldctl_value.bv_len = static_cast<ULONG>(length);
  control->ldctl_value.bv_val = text;
  control->ldctl_iscritical = critical ? 1 : 0;
  return control;
}

// Bytes as the platform's berval, in one block for ber_bvfree.
winldap::berval* OurBerval(const char* bytes, std::size_t length) {
  if (length > 0xFFFFFFFFu) return nullptr;
  auto* value = static_cast<winldap::berval*>(std::malloc(sizeof(winldap::berval) + length + 1));
  if (!value) return nullptr;
  char* text = reinterpret_cast<char*>(value + 1);
  if (length) std::memcpy(text, bytes, length);
  text[length] = '\0';
  value->bv_len = static_cast<ULONG>(length);
  value->bv_val = text;
  return value;
}

// Why the server's certificate was refused, in GnuTLS's words: libldap reports only that the
// handshake failed. Repeats the handshake against the same address with the same trusted CAs
// and host name, at most `seconds` long, and sends nothing after it. Empty when it tells
// nothing more.
std::string CertificateReason(::LDAP* session, long seconds) {
  const HandshakeTarget target = handshakeTarget;
  if (target.length == 0) return {};
  if (target.timedOut) return "TLS: the server did not complete the handshake in time";
  std::string reason;
  const int fd = ::socket(target.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_session_t tls = nullptr;
  timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.address), target.length) == 0 &&
      gnutls_certificate_allocate_credentials(&credentials) == GNUTLS_E_SUCCESS &&
      gnutls_init(&tls, GNUTLS_CLIENT) == GNUTLS_E_SUCCESS) {
    char* caFile = nullptr;
    char* caDir = nullptr;
    ::ldap_get_option(session, LDAP_OPT_X_TLS_CACERTFILE, &caFile);
    ::ldap_get_option(session, LDAP_OPT_X_TLS_CACERTDIR, &caDir);
    if (caFile) gnutls_certificate_set_x509_trust_file(credentials, caFile, GNUTLS_X509_FMT_PEM);
    if (caDir) gnutls_certificate_set_x509_trust_dir(credentials, caDir, GNUTLS_X509_FMT_PEM);
    ::ldap_memfree(caFile);
    ::ldap_memfree(caDir);
    gnutls_set_default_priority(tls);
    gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, credentials);
    const bool named =
        !target.host.empty() && target.host.find_first_not_of("0123456789.:[]abcdefABCDEF") != std::string::npos;
    if (named) gnutls_server_name_set(tls, GNUTLS_NAME_DNS, target.host.data(), target.host.size());
    gnutls_session_set_verify_cert(tls, target.host.c_str(), 0);
    gnutls_transport_set_int(tls, fd);
    gnutls_handshake_set_timeout(tls, static_cast<unsigned>(seconds * 1000));
    int rc;
    do rc = gnutls_handshake(tls);
    while (rc < 0 && !gnutls_error_is_fatal(rc));
    if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
      gnutls_datum_t text{};
      if (gnutls_certificate_verification_status_print(gnutls_session_get_verify_cert_status(tls), GNUTLS_CRT_X509,
                                                       &text, 0) == GNUTLS_E_SUCCESS) {
        reason = std::string("TLS: ") + reinterpret_cast<const char*>(text.data);
        gnutls_free(text.data);
        while (!reason.empty() && reason.back() == ' ') reason.pop_back();
      }
    } else if (rc < 0) {
      reason = std::string("TLS: ") + gnutls_strerror(rc);
    } else {
      gnutls_bye(tls, GNUTLS_SHUT_WR);
    }
  }
  if (tls) gnutls_deinit(tls);
  if (credentials) gnutls_certificate_free_credentials(credentials);
  ::close(fd);
  return reason;
}

// Makes ld's index describe `entry`; false when the entry cannot be read that way.
bool Indexed(winldap::ldap* ld, ::LDAPMessage* entry) {
  AttributeIndex& index = ld->index;
  const unsigned long generation = freeGeneration.load();
  if (index.entry == entry && index.generation == generation) return true;
  index.Clear();
  BerElement* ber = nullptr;
  berval dn{};
  if (::ldap_get_dn_ber(ld->session, entry, &ber, &dn) != LDAP_SUCCESS) {
    if (ber) ::ber_free(ber, 0);
    return false;
  }
  bool ok = true;
  try {
    for (;;) {
      berval name{};
      berval* values = nullptr;
      if (::ldap_get_attribute_ber(ld->session, entry, ber, &name, &values) != LDAP_SUCCESS) {
        ok = false;
        break;
      }
      if (!name.bv_val) break;
      if (!values) {
        ok = false;
        break;
      }
      try {
        index.attributes.emplace_back(name, values);
      } catch (...) {
        ::ber_memfree(values);
        throw;
      }
    }
  } catch (...) {
    ok = false;
  }
  ::ber_free(ber, 0);
  if (!ok) {
    index.Clear();
    return false;
  }
  index.entry = entry;
  index.generation = generation;
  return true;
}

// The values as the platform hands them out: one block, the pointer array and then every
// value with a terminating zero, so that ldap_value_free has a single thing to release.
template <class ValueAt>
winldap::PCHAR* ValueBlock(std::size_t count, ValueAt valueAt) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) bytes += valueAt(i)->bv_len + 1;
  const std::size_t table = (count + 1) * sizeof(winldap::PCHAR);
  void* block = std::malloc(table + bytes);
  if (!block) {
    Report(LDAP_NO_MEMORY);
    return nullptr;
  }
  winldap::PCHAR* array = static_cast<winldap::PCHAR*>(block);
  char* text = static_cast<char*>(block) + table;
  for (std::size_t i = 0; i < count; ++i) {
    const berval* value = valueAt(i);
    array[i] = text;
    if (value->bv_len) std::memcpy(text, value->bv_val, value->bv_len);
    text[value->bv_len] = '\0';
    text += value->bv_len + 1;
  }
  array[count] = nullptr;
  return array;
}

// The session of a handle that may talk to the server, or null with the code recorded.
::LDAP* Usable(winldap::LDAP* ld, ULONG& code) {
  if (ld && ld->offline) {
    code = Report(LDAP_SERVER_DOWN);
    return nullptr;
  }
  if (!ld || !ld->session) {
    code = Report(LDAP_PARAM_ERROR);
    return nullptr;
  }
  if (ld->setupError != LDAP_SUCCESS) {
    code = Report(ld->setupError);
    return nullptr;
  }
  return ld->session;
}
}  // namespace

namespace winldap {

LDAP* ldap_sslinit(PCHAR HostName, ULONG PortNumber, int secure) {
  std::string uris;
  if (!UriList(HostName, PortNumber, secure != 0, uris)) {
    Report(LDAP_PARAM_ERROR);
    return nullptr;
  }
  LDAP* ld = new (std::nothrow) LDAP;
  if (!ld) {
    Report(LDAP_NO_MEMORY);
    return nullptr;
  }
  ld->secure = secure != 0;
  if (!PxLdapConnectionsAllowed()) {
    ld->offline = true;
    return ld;
  }
  const int rc = ::ldap_initialize(&ld->session, uris.c_str());
  if (rc != LDAP_SUCCESS || !ld->session) {
    Report(rc != LDAP_SUCCESS ? rc : LDAP_LOCAL_ERROR);
    delete ld;
    return nullptr;
  }
  // libldap starts at version 2, which today's servers (slapd 2.5 among them) refuse; a
  // handle speaks version 3 unless the caller asks for 2.
  const int version = LDAP_VERSION3;
  ::ldap_set_option(ld->session, LDAP_OPT_PROTOCOL_VERSION, &version);
  timeval connectTimeout{kDefaultConnectSeconds, 0};
  ::ldap_set_option(ld->session, LDAP_OPT_NETWORK_TIMEOUT, &connectTimeout);
  ::ldap_set_option(ld->session, LDAP_OPT_CONNECT_CB, &handshakeBound);
  if (secure && PrepareTls(ld->session) != LDAP_SUCCESS) ld->setupError = LDAP_CONNECT_ERROR;
  return ld;
}

ULONG ldap_set_option(LDAP* ld, int option, const void* invalue) {
  if (!ld || (!ld->session && !ld->offline)) return Report(LDAP_PARAM_ERROR);
  int native = 0;
  int value = 0;
  const void* nativeValue = &value;
  if (option == LDAP_OPT_REFERRALS) {
    const bool on = invalue == LDAP_OPT_ON || (invalue && *static_cast<const ULONG*>(invalue) != 0);
    native = LDAP_OPT_REFERRALS;
    nativeValue = on ? LDAP_OPT_ON : LDAP_OPT_OFF;
  } else {
    if (!invalue) return Report(LDAP_PARAM_ERROR);
    value = *static_cast<const int*>(invalue);
    switch (option) {
      case LDAP_OPT_VERSION:
        if (value != LDAP_VERSION2 && value != LDAP_VERSION3) return Report(LDAP_PARAM_ERROR);
        native = LDAP_OPT_PROTOCOL_VERSION;
        break;
      case LDAP_OPT_TIMELIMIT:
        if (value < 0) return Report(LDAP_PARAM_ERROR);
        native = LDAP_OPT_TIMELIMIT;
        break;
      case LDAP_OPT_SIZELIMIT:
        if (value < 0) return Report(LDAP_PARAM_ERROR);
        native = LDAP_OPT_SIZELIMIT;
        break;
      default: return Report(LDAP_PARAM_ERROR);
    }
  }
  // An offline handle has no session to keep the option in; no connection will need it.
  if (!ld->session) return Report(LDAP_SUCCESS);
  return Report(::ldap_set_option(ld->session, native, nativeValue));
}

ULONG ldap_get_option(LDAP* ld, int option, void* outvalue) {
  if (!outvalue) return Report(LDAP_PARAM_ERROR);
  if (option == LDAP_OPT_ERROR_STRING || option == LDAP_OPT_SERVER_ERROR) {
    const std::string& reason = ld ? ld->reason : lastReason;
    if (option == LDAP_OPT_ERROR_STRING) {
      // The library's own text, not to be released: valid until the next call on this thread.
      *static_cast<PCHAR*>(outvalue) = reason.empty() ? nullptr : const_cast<PCHAR>(reason.c_str());
      return kSuccess;
    }
    PCHAR text = nullptr;
    if (!reason.empty()) {
      text = static_cast<PCHAR>(::ber_memalloc(reason.size() + 1));
      if (!text) return Report(LDAP_NO_MEMORY);
      std::memcpy(text, reason.c_str(), reason.size() + 1);
    }
    *static_cast<PCHAR*>(outvalue) = text;
    return kSuccess;
  }
  if (!ld || !ld->session) return Report(LDAP_PARAM_ERROR);
  int value = 0;
  int rc = LDAP_SUCCESS;
  switch (option) {
    case LDAP_OPT_VERSION: rc = ::ldap_get_option(ld->session, LDAP_OPT_PROTOCOL_VERSION, &value); break;
    case LDAP_OPT_TIMELIMIT: rc = ::ldap_get_option(ld->session, LDAP_OPT_TIMELIMIT, &value); break;
    case LDAP_OPT_SIZELIMIT: rc = ::ldap_get_option(ld->session, LDAP_OPT_SIZELIMIT, &value); break;
    case LDAP_OPT_REFERRALS: rc = ::ldap_get_option(ld->session, LDAP_OPT_REFERRALS, &value); break;
    default: return Report(LDAP_PARAM_ERROR);
  }
  if (rc != LDAP_OPT_SUCCESS) return Report(LDAP_LOCAL_ERROR);
  *static_cast<int*>(outvalue) = option == LDAP_OPT_REFERRALS ? (value ? 1 : 0) : value;
  return kSuccess;
}

ULONG ldap_connect(LDAP* ld, l_timeval* timeout) {
  ULONG code = LDAP_SUCCESS;
  ::LDAP* session = Usable(ld, code);
  if (!session) return code;
  if (!PxLdapConnectionsAllowed()) return Report(LDAP_SERVER_DOWN);
  if (timeout) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Report(LDAP_PARAM_ERROR);
    timeval limit{timeout->tv_sec, timeout->tv_usec};
    ::ldap_set_option(session, LDAP_OPT_NETWORK_TIMEOUT, &limit);
  }
  handshakeTarget = HandshakeTarget{};
  connecting = true;
  const int rc = ::ldap_connect(session);
  connecting = false;
  Sockbuf* buffer = nullptr;
  if (::ldap_get_option(session, LDAP_OPT_SOCKBUF, &buffer) != LDAP_OPT_SUCCESS) buffer = nullptr;
  // The connection is open (or gone): from here on every wait is a poll with its own time-out.
  if (buffer && ::ber_sockbuf_ctrl(buffer, LBER_SB_OPT_HAS_IO, &handshakeDeadline))
    ::ber_sockbuf_remove_io(buffer, &handshakeDeadline, LBER_SBIOD_LEVEL_TRANSPORT);
  if (rc != LDAP_SUCCESS) {
    // libldap says only that a refused certificate failed the handshake; GnuTLS says why.
    std::string reason;
    if (ld->secure && handshakeTarget.length) {
      timeval* limit = nullptr;
      long seconds = kDefaultConnectSeconds;
      if (::ldap_get_option(session, LDAP_OPT_NETWORK_TIMEOUT, &limit) == LDAP_OPT_SUCCESS && limit)
        seconds = std::max<long>(limit->tv_sec, 1);
      ::ldap_memfree(limit);
      reason = CertificateReason(session, seconds);
    }
    return Failed(ld, rc, reason.empty() ? nullptr : reason.c_str());
  }
  // Read the connection in blocks: libldap alone reads each message in two reads, each after a
  // poll, which costs more than the message itself when a search returns many small entries.
  if (buffer && !::ber_sockbuf_ctrl(buffer, LBER_SB_OPT_HAS_IO, &::ber_sockbuf_io_readahead))
    ::ber_sockbuf_add_io(buffer, &::ber_sockbuf_io_readahead, LBER_SBIOD_LEVEL_PROVIDER, nullptr);
  return Failed(ld, rc);
}

ULONG ldap_bind_s(LDAP* ld, PCHAR dn, PCHAR cred, ULONG method) {
  ULONG code = LDAP_SUCCESS;
  ::LDAP* session = Usable(ld, code);
  if (!session) return code;
  if (method != LDAP_AUTH_SIMPLE) return Report(LDAP_AUTH_METHOD_NOT_SUPPORTED);
  ::berval password{cred ? std::strlen(cred) : 0, cred};
  return Failed(ld, ::ldap_sasl_bind_s(session, dn ? dn : "", LDAP_SASL_SIMPLE, &password, nullptr, nullptr, nullptr));
}

ULONG ldap_simple_bind(LDAP* ld, PCHAR dn, PCHAR passwd) {
  constexpr ULONG kFailed = static_cast<ULONG>(-1);
  ULONG code = LDAP_SUCCESS;
  ::LDAP* session = Usable(ld, code);
  if (!session) return kFailed;
  ::berval password{passwd ? std::strlen(passwd) : 0, passwd};
  int msgid = -1;
  const int rc = ::ldap_sasl_bind(session, dn ? dn : "", LDAP_SASL_SIMPLE, &password, nullptr, nullptr, &msgid);
  if (rc != LDAP_SUCCESS) {
    Failed(ld, rc);
    return kFailed;
  }
  return static_cast<ULONG>(msgid);
}

ULONG ldap_abandon(LDAP* ld, ULONG msgid) {
  constexpr ULONG kFailed = static_cast<ULONG>(-1);
  ULONG code = LDAP_SUCCESS;
  ::LDAP* session = Usable(ld, code);
  if (!session) return kFailed;
  const int rc = ::ldap_abandon_ext(session, static_cast<int>(msgid), nullptr, nullptr);
  if (rc != LDAP_SUCCESS) {
    Report(rc);
    return kFailed;
  }
  return kSuccess;
}

ULONG ldap_search_s(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PZPCHAR attrs, ULONG attrsonly,
                    LDAPMessage** res) {
  if (res) *res = nullptr;
  ULONG code = LDAP_SUCCESS;
  ::LDAP* session = Usable(ld, code);
  if (!session) return code;
  if (!res || scope > LDAP_SCOPE_SUBTREE) return Report(LDAP_PARAM_ERROR);
  ::LDAPMessage* result = nullptr;
  // A size limit of -1 takes the handle's LDAP_OPT_SIZELIMIT, a null time-out its
  // LDAP_OPT_TIMELIMIT.
  const int rc = ::ldap_search_ext_s(session, base ? base : "", static_cast<int>(scope), filter, attrs,
                                     attrsonly ? 1 : 0, nullptr, nullptr, nullptr, -1, &result);
  *res = Ours(result);
  return Failed(ld, rc);
}

ULONG ldap_search(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PZPCHAR attrs, ULONG attrsonly) {
  constexpr ULONG kFailed = static_cast<ULONG>(-1);
  ULONG code = LDAP_SUCCESS;
  ::LDAP* session = Usable(ld, code);
  if (!session) return kFailed;
  if (scope > LDAP_SCOPE_SUBTREE) {
    Report(LDAP_PARAM_ERROR);
    return kFailed;
  }
  // An empty filter matches every entry. libldap would encode it as a malformed request,
  // which the server answers with a protocol error and a dropped connection.
  if (!filter || !*filter) filter = const_cast<PCHAR>("(objectClass=*)");
  int msgid = -1;
  const int rc = ::ldap_search_ext(session, base ? base : "", static_cast<int>(scope), filter, attrs, attrsonly ? 1 : 0,
                                   nullptr, nullptr, nullptr, -1, &msgid);
  if (rc != LDAP_SUCCESS) {
    Report(rc);
    return kFailed;
  }
  return static_cast<ULONG>(msgid);
}

ULONG ldap_search_ext(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PZPCHAR attrs, ULONG attrsonly,
                      PLDAPControlA* ServerControls, PLDAPControlA* ClientControls, ULONG TimeLimit, ULONG SizeLimit,
                      ULONG* MessageNumber) {
  ULONG code = LDAP_SUCCESS;
  ::LDAP* session = Usable(ld, code);
  if (!session) return code;
  if (!MessageNumber || scope > LDAP_SCOPE_SUBTREE || SizeLimit > 0x7FFFFFFF || TimeLimit > 0x7FFFFFFF)
    return Report(LDAP_PARAM_ERROR);
  if (!filter || !*filter) filter = const_cast<PCHAR>("(objectClass=*)");
  std::vector<::LDAPControl> serverStore, clientStore;
  std::vector<::LDAPControl*> serverPointers, clientPointers;
  ::LDAPControl** server = NativeControls(ServerControls, serverStore, serverPointers);
  ::LDAPControl** client = NativeControls(ClientControls, clientStore, clientPointers);
  // A time limit of 0 takes the handle's LDAP_OPT_TIMELIMIT; the async call waits for nothing.
  timeval limit{static_cast<long>(TimeLimit), 0};
  int msgid = -1;
  const int rc = ::ldap_search_ext(session, base ? base : "", static_cast<int>(scope), filter, attrs, attrsonly ? 1 : 0,
                                   server, client, TimeLimit ? &limit : nullptr, static_cast<int>(SizeLimit), &msgid);
  if (rc != LDAP_SUCCESS) return Failed(ld, rc);
  *MessageNumber = static_cast<ULONG>(msgid);
  return kSuccess;
}

ULONG ldap_search_ext_s(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PZPCHAR attrs, ULONG attrsonly,
                        PLDAPControlA* ServerControls, PLDAPControlA* ClientControls, l_timeval* timeout,
                        ULONG SizeLimit, LDAPMessage** res) {
  if (res) *res = nullptr;
  ULONG code = LDAP_SUCCESS;
  ::LDAP* session = Usable(ld, code);
  if (!session) return code;
  if (!res || scope > LDAP_SCOPE_SUBTREE || SizeLimit > 0x7FFFFFFF ||
      (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0)))
    return Report(LDAP_PARAM_ERROR);
  if (!filter || !*filter) filter = const_cast<PCHAR>("(objectClass=*)");
  std::vector<::LDAPControl> serverStore, clientStore;
  std::vector<::LDAPControl*> serverPointers, clientPointers;
  ::LDAPControl** server = NativeControls(ServerControls, serverStore, serverPointers);
  ::LDAPControl** client = NativeControls(ClientControls, clientStore, clientPointers);
  timeval limit{};
  if (timeout) limit = {timeout->tv_sec, timeout->tv_usec};
  ::LDAPMessage* result = nullptr;
  const int rc =
      ::ldap_search_ext_s(session, base ? base : "", static_cast<int>(scope), filter, attrs, attrsonly ? 1 : 0, server,
                          client, timeout ? &limit : nullptr, static_cast<int>(SizeLimit), &result);
  *res = Ours(result);
  return Failed(ld, rc);
}

ULONG ldap_result(LDAP* ld, ULONG msgid, ULONG all, l_timeval* timeout, LDAPMessage** res) {
  constexpr ULONG kFailed = static_cast<ULONG>(-1);
  if (res) *res = nullptr;
  ULONG code = LDAP_SUCCESS;
  ::LDAP* session = Usable(ld, code);
  if (!session) return kFailed;
  if (!res || (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0))) {
    Report(LDAP_PARAM_ERROR);
    return kFailed;
  }
  timeval limit{};
  if (timeout) limit = {timeout->tv_sec, timeout->tv_usec};
  ::LDAPMessage* message = nullptr;
  const int type = ::ldap_result(session, static_cast<int>(msgid), all ? LDAP_MSG_ALL : LDAP_MSG_ONE,
                                 timeout ? &limit : nullptr, &message);
  *res = Ours(message);
  if (type < 0) {
    int error = LDAP_SERVER_DOWN;
    ::ldap_get_option(session, LDAP_OPT_RESULT_CODE, &error);
    Failed(ld, error != LDAP_SUCCESS ? error : LDAP_LOCAL_ERROR);
    return kFailed;
  }
  if (type == 0) Failed(ld, LDAP_TIMEOUT, "the server did not answer in time");
  if (type == LDAP_RES_SEARCH_ENTRY) PxLdapCountEntry();
  return static_cast<ULONG>(type);
}

ULONG ldap_result2error(LDAP* ld, LDAPMessage* res, ULONG freeit) {
  if (!ld || !ld->session || !res) {
    if (freeit) FreeMessage(Native(res));
    return Report(LDAP_PARAM_ERROR);
  }
  int error = LDAP_SUCCESS;
  char* message = nullptr;
  const int rc = ::ldap_parse_result(ld->session, Native(res), &error, nullptr, &message, nullptr, nullptr, 0);
  if (freeit) FreeMessage(Native(res));
  const ULONG code = Failed(ld, rc != LDAP_SUCCESS ? rc : error, message);
  ::ldap_memfree(message);
  return code;
}

ULONG ldap_parse_result(LDAP* Connection, LDAPMessage* ResultMessage, ULONG* ReturnCode, PCHAR* MatchedDNs,
                        PCHAR* ErrorMessage, PCHAR** Referrals, PLDAPControlA** ServerControls, BOOLEAN Freeit) {
  if (ReturnCode) *ReturnCode = LDAP_SUCCESS;
  if (MatchedDNs) *MatchedDNs = nullptr;
  if (ErrorMessage) *ErrorMessage = nullptr;
  if (Referrals) *Referrals = nullptr;
  if (ServerControls) *ServerControls = nullptr;
  if (!Connection || !Connection->session || !ResultMessage) {
    if (Freeit) FreeMessage(Native(ResultMessage));
    return Report(LDAP_PARAM_ERROR);
  }
  int error = LDAP_SUCCESS;
  char* matched = nullptr;
  char* message = nullptr;
  char** referrals = nullptr;
  ::LDAPControl** controls = nullptr;
  const int rc = ::ldap_parse_result(Connection->session, Native(ResultMessage), &error, &matched, &message,
                                     Referrals ? &referrals : nullptr, ServerControls ? &controls : nullptr, 0);
  if (Freeit) FreeMessage(Native(ResultMessage));
  if (rc != LDAP_SUCCESS) {
    ::ldap_memfree(matched);
    ::ldap_memfree(message);
    ::ldap_memvfree(reinterpret_cast<void**>(referrals));
    ::ldap_controls_free(controls);
    return Failed(Connection, rc);
  }
  ULONG result = kSuccess;
  if (controls) {
    std::size_t count = 0;
    while (controls[count]) ++count;
    auto* ours = static_cast<PLDAPControlA*>(std::calloc(count + 1, sizeof(PLDAPControlA)));
    for (std::size_t i = 0; ours && i < count; ++i) {
      ours[i] = OurControl(controls[i]->ldctl_oid, controls[i]->ldctl_value.bv_val, controls[i]->ldctl_value.bv_len,
                           controls[i]->ldctl_iscritical != 0);
      if (!ours[i]) {
        ldap_controls_free(ours);
        ours = nullptr;
      }
    }
    if (!ours) result = Report(LDAP_NO_MEMORY);
    *ServerControls = ours;
    ::ldap_controls_free(controls);
  }
  if (referrals) {
    std::size_t count = 0;
    while (referrals[count]) ++count;
    std::vector<::berval> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = {std::strlen(referrals[i]), referrals[i]};
    *Referrals = ValueBlock(count, [&](std::size_t i) { return &values[i]; });
    ::ldap_memvfree(reinterpret_cast<void**>(referrals));
  }
  if (error != LDAP_SUCCESS) Failed(Connection, error, message);
  if (ReturnCode) *ReturnCode = PlatformCode(error);
  if (MatchedDNs)
    *MatchedDNs = matched;
  else
    ::ldap_memfree(matched);
  if (ErrorMessage)
    *ErrorMessage = message;
  else
    ::ldap_memfree(message);
  return result;
}

ULONG ldap_create_page_control(LDAP* ExternalHandle, ULONG PageSize, berval* Cookie, UCHAR IsCritical,
                               PLDAPControlA* Control) {
  if (Control) *Control = nullptr;
  if (!ExternalHandle || !ExternalHandle->session || !Control || PageSize > 0x7FFFFFFF) return Report(LDAP_PARAM_ERROR);
  ::berval cookie{Cookie ? Cookie->bv_len : 0, Cookie ? Cookie->bv_val : nullptr};
  ::berval value{};
  const int rc = ::ldap_create_page_control_value(ExternalHandle->session, static_cast<ber_int_t>(PageSize),
                                                  cookie.bv_len ? &cookie : nullptr, &value);
  if (rc != LDAP_SUCCESS) return Failed(ExternalHandle, rc);
  *Control = OurControl(LDAP_CONTROL_PAGEDRESULTS, value.bv_val, value.bv_len, IsCritical != 0);
  ::ber_memfree(value.bv_val);
  return *Control ? kSuccess : Report(LDAP_NO_MEMORY);
}

ULONG ldap_parse_page_control(LDAP* ExternalHandle, PLDAPControlA* ServerControls, ULONG* TotalCount, berval** Cookie) {
  if (Cookie) *Cookie = nullptr;
  if (!ExternalHandle || !ExternalHandle->session || !ServerControls || !TotalCount || !Cookie)
    return Report(LDAP_PARAM_ERROR);
  PLDAPControlA found = nullptr;
  for (PLDAPControlA* control = ServerControls; *control; ++control)
    if ((*control)->ldctl_oid && std::strcmp((*control)->ldctl_oid, LDAP_CONTROL_PAGEDRESULTS) == 0) found = *control;
  if (!found) return Report(LDAP_CONTROL_NOT_FOUND);
  ::LDAPControl native{};
  native.ldctl_oid = found->ldctl_oid;
  native.ldctl_value = {found->ldctl_value.bv_len, found->ldctl_value.bv_val};
  native.ldctl_iscritical = found->ldctl_iscritical ? 1 : 0;
  ber_int_t count = 0;
  ::berval cookie{};
  const int rc = ::ldap_parse_pageresponse_control(ExternalHandle->session, &native, &count, &cookie);
  if (rc != LDAP_SUCCESS) return Failed(ExternalHandle, rc);
  *TotalCount = count > 0 ? static_cast<ULONG>(count) : 0;
  *Cookie = OurBerval(cookie.bv_val, cookie.bv_len);
  ::ber_memfree(cookie.bv_val);
  return *Cookie ? kSuccess : Report(LDAP_NO_MEMORY);
}

ULONG ldap_control_free(LDAPControlA* Control) {
  std::free(Control);
  return kSuccess;
}

ULONG ldap_controls_free(LDAPControlA** Controls) {
  if (Controls)
    for (LDAPControlA** control = Controls; *control; ++control) std::free(*control);
  std::free(Controls);
  return kSuccess;
}

void ber_bvfree(berval* bv) { std::free(bv); }

LDAPMessage* ldap_first_entry(LDAP* ld, LDAPMessage* res) {
  if (!ld || !ld->session || !res) {
    Report(LDAP_PARAM_ERROR);
    return nullptr;
  }
  return Ours(::ldap_first_entry(ld->session, Native(res)));
}

LDAPMessage* ldap_next_entry(LDAP* ld, LDAPMessage* entry) {
  if (!ld || !ld->session || !entry) {
    Report(LDAP_PARAM_ERROR);
    return nullptr;
  }
  return Ours(::ldap_next_entry(ld->session, Native(entry)));
}

PCHAR ldap_get_dn(LDAP* ld, LDAPMessage* entry) {
  if (!ld || !ld->session || !entry) {
    Report(LDAP_PARAM_ERROR);
    return nullptr;
  }
  return ::ldap_get_dn(ld->session, Native(entry));
}

PCHAR* ldap_get_values(LDAP* ld, LDAPMessage* entry, const PCHAR attr) {
  if (!ld || !ld->session || !entry || !attr) {
    Report(LDAP_PARAM_ERROR);
    return nullptr;
  }
  if (Indexed(ld, Native(entry))) {
    // Attribute names match as libldap matches them: the whole name, ignoring case.
    const std::size_t length = std::strlen(attr);
    for (const auto& attribute : ld->index.attributes) {
      const auto& name = attribute.first;
      const auto& found = attribute.second;  // a lambda may not capture a structured binding in clang 14
      if (name.bv_len == length && ::strncasecmp(name.bv_val, attr, length) == 0) {
        std::size_t count = 0;
        while (found[count].bv_val) ++count;
        return ValueBlock(count, [&](std::size_t i) { return &found[i]; });
      }
    }
    return nullptr;
  }
  ::berval** values = ::ldap_get_values_len(ld->session, Native(entry), attr);
  if (!values) return nullptr;
  std::size_t count = 0;
  while (values[count]) ++count;
  PCHAR* array = ValueBlock(count, [&](std::size_t i) { return values[i]; });
  ::ldap_value_free_len(values);
  return array;
}

ULONG ldap_count_values(PCHAR* vals) {
  ULONG count = 0;
  if (vals)
    while (vals[count]) ++count;
  return count;
}

ULONG ldap_value_free(PCHAR* vals) {
  std::free(vals);
  return LDAP_SUCCESS;
}

void ldap_memfree(PCHAR block) { ::ldap_memfree(block); }

ULONG ldap_msgfree(LDAPMessage* res) {
  FreeMessage(Native(res));
  return LDAP_SUCCESS;
}

ULONG ldap_unbind(LDAP* ld) {
  if (!ld) return Report(LDAP_PARAM_ERROR);
  const int rc = ld->session ? ::ldap_unbind_ext(ld->session, nullptr, nullptr) : LDAP_SUCCESS;
  delete ld;
  // Closing a connection that never opened is no failure.
  return rc == LDAP_SERVER_DOWN ? kSuccess : Report(rc);
}

ULONG LdapGetLastError() { return lastError; }

}  // namespace winldap

// What the layer's other files share with this one (winldap_access.h).
namespace winldap::access {
::LDAP* Session(LDAP* ld, ULONG& code) { return Usable(ld, code); }
ULONG Fail(LDAP* ld, int rc, const char* diagnostic) { return Failed(ld, rc, diagnostic); }
ULONG Code(int rc) { return Report(rc); }
LDAPControlA* Control(const char* oid, const char* value, std::size_t length, bool critical) {
  return OurControl(oid, value, length, critical);
}
berval* Berval(const char* bytes, std::size_t length) { return OurBerval(bytes, length); }
}  // namespace winldap::access
