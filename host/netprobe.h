// What `pxab check` learns about a server below LDAP: whether its name resolves, whether a TCP
// connection opens, and what its TLS certificate says (names, issuer, validity) beside what
// the connection trusts. Every wait is bounded by `timeoutSeconds`. On Windows only the LDAP
// calls are checked: Probe and ExamineTls report `available` false.
#pragma once

#include <string>
#include <vector>

#include "windows.h"  // first: winldap.h relies on it on Windows
#include "winldap.h"

struct NetProbe {
  bool available = true;
  // The server name reads as the LDAP calls read it; else nothing below was looked at.
  bool parsed = false;
  // The server reported on: the first of the list that accepts a connection, else the first.
  std::string host;
  unsigned short port = 0;
  // Name resolution.
  bool resolved = false;
  std::vector<std::string> addresses;
  std::string resolveError;
  // TCP connect, to the addresses in turn.
  bool connected = false;
  std::string connectedTo;
  std::string connectError;
};

// Looks at the servers `serverName` names, read as the LDAP calls read it (with the LDAPS port
// where `tls`, else the LDAP port), in turn until one accepts a TCP connection.
NetProbe Probe(const std::string& serverName, bool tls, int timeoutSeconds);

struct TlsProbe {
  bool available = false;  // the LDAP connect reached a server over TLS, and it was examined
  std::string host;        // the name the certificate must carry
  bool handshake = false;
  std::string tlsError;            // why the handshake failed
  std::vector<std::string> names;  // the certificate's DNS names and IP addresses
  bool nameMatches = false;        // one of them is the host
  std::string issuer;
  std::string trustSource;  // the CA file or folder trusted
  bool issuerTrusted = false;
  std::string trustError;  // why the chain is not trusted
  std::string notAfter;    // "2027-12-13"
  bool expired = false;
  bool notYetValid = false;
};

// The certificate of the server that the last ldap_connect on `ld` reached over TLS, examined
// by the LDAP calls with the trusted CAs of that connection.
TlsProbe ExamineTls(LDAP* ld, int timeoutSeconds);
