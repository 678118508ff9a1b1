// What `pxab check` learns about a server below LDAP: whether its name resolves, whether a TCP
// connection opens, and what its TLS certificate says (names, issuer, validity) beside what
// this machine trusts. Every wait is bounded by `timeoutSeconds`. On Windows only the LDAP
// calls are checked: Probe reports `available` false.
#pragma once

#include <string>
#include <vector>

struct NetProbe {
  bool available = true;
  // Name resolution.
  bool resolved = false;
  std::vector<std::string> addresses;
  std::string resolveError;
  // TCP connect, to the addresses in turn.
  bool connected = false;
  std::string connectedTo;
  std::string connectError;
  // TLS, when asked for.
  bool handshake = false;
  std::string tlsError;            // why the handshake failed
  std::vector<std::string> names;  // the certificate's DNS names and IP addresses
  bool nameMatches = false;        // one of them is the configured host
  std::string issuer;
  std::string trustSource;  // the CA file or folder trusted, or the system's store
  bool issuerTrusted = false;
  std::string trustError;  // why the chain is not trusted
  std::string notAfter;    // "2027-12-13"
  bool expired = false;
  bool notYetValid = false;
};

NetProbe Probe(const std::string& host, unsigned short port, bool tls, int timeoutSeconds);
