// Connection and options: the handle for a host list, its options, the connect and the unbind.
#include "winldap_internal.h"

#include <new>
#include <string>
#include <vector>

#include "ldapdiagnosis.h"

namespace pxldap {
namespace {
bool ParsePort(const std::string& text, unsigned long& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoul(text);
  return port >= 1 && port <= 65535;
}

// One host of the list: `host` as a URI names it (an IPv6 address in brackets) and its port.
// Accepts "host", "host:port", "[v6]", "[v6]:port" and a bare IPv6 address (more than one
// colon, no port).
bool ParseHost(const std::string& item, unsigned long defaultPort, std::string& host, unsigned long& port) {
  host = item;
  port = defaultPort;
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
  return host.find_first_of("/?#@%") == std::string::npos;
}

// Calls `each` with every host of the list and its port; false at the first that is unusable.
template <class Each>
bool ForEachHost(const char* hostName, unsigned long defaultPort, Each each) {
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
    std::string host;
    unsigned long port = 0;
    if (!ParseHost(item, defaultPort, host, port)) return false;
    each(host, port);
  }
  return true;
}

bool UriList(const char* hostName, ULONG portNumber, bool secure, std::string& uris) {
  const char* scheme = secure ? "ldaps" : "ldap";
  return ForEachHost(hostName, portNumber, [&](const std::string& host, unsigned long port) {
    if (!uris.empty()) uris += ' ';
    uris += std::string(scheme) + "://" + host + ":" + std::to_string(port);
  });
}

// LDAP_OPT_ON as the platform passes it: the value 1 as the pointer itself. (libldap's macro of
// the same name is the address of a flag.)
const void* const kOptionOn = reinterpret_cast<const void*>(1);
}  // namespace

// The session of a handle that may talk to the server, or null with the code recorded.
::LDAP* Usable(winldap::LDAP* ld, ULONG& code) {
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
}  // namespace pxldap

bool PxLdapServers(const char* hostName, unsigned long defaultPort, std::vector<PxLdapServer>& servers) {
  servers.clear();
  const bool usable = pxldap::ForEachHost(hostName, defaultPort, [&](const std::string& host, unsigned long port) {
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    servers.push_back({bracketed ? host.substr(1, host.size() - 2) : host, static_cast<unsigned short>(port)});
  });
  if (!usable) servers.clear();
  return usable;
}

namespace winldap {
using namespace pxldap;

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
  if (!ld || !ld->session) return Report(LDAP_PARAM_ERROR);
  int native = 0;
  int value = 0;
  const void* nativeValue = &value;
  if (option == LDAP_OPT_REFERRALS) {
    // LDAP_OPT_ON and LDAP_OPT_OFF are values, never read through; any other pointer points to
    // a ULONG.
    const bool on = invalue == kOptionOn || (invalue && *static_cast<const ULONG*>(invalue) != 0);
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
  return Report(::ldap_set_option(ld->session, native, nativeValue));
}

ULONG ldap_get_option(LDAP* ld, int option, void* outvalue) {
  if (!outvalue) return Report(LDAP_PARAM_ERROR);
  if (option == LDAP_OPT_ERROR_STRING || option == LDAP_OPT_SERVER_ERROR) {
    const std::string& reason = ld ? ld->reason : LastReason();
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
  if (timeout) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Report(LDAP_PARAM_ERROR);
    timeval limit{timeout->tv_sec, timeout->tv_usec};
    ::ldap_set_option(session, LDAP_OPT_NETWORK_TIMEOUT, &limit);
  }
  std::string reason;
  const int rc = ConnectBounded(ld, session, reason);
  if (rc != LDAP_SUCCESS) return Failed(ld, rc, reason.empty() ? nullptr : reason.c_str());
  Sockbuf* buffer = nullptr;
  if (::ldap_get_option(session, LDAP_OPT_SOCKBUF, &buffer) != LDAP_OPT_SUCCESS) buffer = nullptr;
  // Read the connection in blocks: libldap alone reads each message in two reads, each after a
  // poll, which costs more than the message itself when a search returns many small entries.
  if (buffer && !::ber_sockbuf_ctrl(buffer, LBER_SB_OPT_HAS_IO, &::ber_sockbuf_io_readahead))
    ::ber_sockbuf_add_io(buffer, &::ber_sockbuf_io_readahead, LBER_SBIOD_LEVEL_PROVIDER, nullptr);
  return Failed(ld, rc);
}

ULONG ldap_unbind(LDAP* ld) {
  if (!ld) return Report(LDAP_PARAM_ERROR);
  const int rc = ::ldap_unbind_ext(ld->session, nullptr, nullptr);
  delete ld;
  // Closing a connection that never opened is no failure.
  return rc == LDAP_SERVER_DOWN ? kSuccess : Report(rc);
}

}  // namespace winldap
