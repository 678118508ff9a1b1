// What a program may ask the LDAP calls beside the API, to explain a connection before or
// after it fails: how a server name reads, and what the server's TLS certificate shows beside
// what the handle trusts. Our own extras; the Windows LDAP library has no such calls.
#pragma once

#include <string>
#include <vector>

#include "winldap.h"

// One server of a host list as ldap_sslinit reads it: the host (an IPv6 address without its
// brackets) and the port.
struct PxLdapServer {
  std::string host;
  unsigned short port = 0;
};

// The servers `hostName` names, in the order ldap_sslinit(hostName, defaultPort, ...) tries
// them: space-separated, each "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address;
// none given is "localhost". False, with no servers, exactly where ldap_sslinit refuses the name.
bool PxLdapServers(const char* hostName, unsigned long defaultPort, std::vector<PxLdapServer>& servers);

// What the server of a handle's last ldap_connect over SSL shows in a TLS handshake, checked
// against the handle's trusted CAs and the host name it connected to.
struct PxLdapCertificate {
  std::string host;                // the name the certificate must carry
  bool timedOut = false;           // the connect's handshake ran out of time (not repeated)
  bool handshake = false;          // the handshake completed (whatever the certificate)
  std::string handshakeError;      // why it did not, in GnuTLS's words
  std::vector<std::string> names;  // the certificate's DNS names and IP addresses (else its CN)
  bool nameMatches = false;
  std::string issuer;
  std::string trustSource;  // the CA file and folder trusted
  bool issuerTrusted = false;
  std::string trustError;    // why the chain is not trusted
  std::string verification;  // GnuTLS's words for everything wrong with it; empty when it passes
  std::string notAfter;      // "2027-12-13"
  bool expired = false;
  bool notYetValid = false;
};

// Repeats the TLS handshake of the handle's last ldap_connect against the server it reached,
// with the handle's trusted CAs, at most `seconds` long, and sends nothing after it. False
// when that connect reached no server over SSL.
bool PxLdapExamineCertificate(winldap::LDAP* ld, long seconds, PxLdapCertificate& certificate);
