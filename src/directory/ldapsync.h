// The directory's changes since a snapshot: what the server offers to tell them (RFC 4533
// content synchronisation in refresh-only mode, or Active Directory's DirSync), and one
// request for the changes since a cookie. A connected, bound handle comes in; the answer is
// either the changes and a new cookie, or the word that only a whole read is exact now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "directory/ldapattriblist.h"
#include "directory/ldapitem.h"
#include "windows.h"  // first: winldap.h relies on it on Windows
#include "winldap.h"

enum class SyncMechanism : std::uint8_t {
  None = 0,
  ContentSync = 1,  // RFC 4533, OpenLDAP's syncprov
  DirSync = 2,      // Active Directory's, with object security
};

// RFC 4533's request control, which the root DSE lists in supportedControl when offered.
constexpr const char* kContentSyncControlOid = "1.3.6.1.4.1.4203.1.9.1.1";

// The search whose result the snapshot is, as the settings give it.
struct SyncSearch {
  std::string SearchDN;
  bool DeepSearch = false;
  std::string SearchString;
  LDAPAttribList AttribList;
  // The server's time limit in seconds (0: none); every wait for the server is bounded by it
  // and a few seconds (a minute when it is 0).
  std::int32_t TimeOut = 60;
};

// What the root DSE says.
struct SyncOffer {
  bool ContentSync = false;
  bool DirSync = false;
  bool Paging = false;
  std::vector<std::string> NamingContexts;
  // The server as its root DSE describes it (vendor, version, directory service, naming
  // contexts): a cookie is only shown to the server it came from.
  std::string ServerIdentity;
};

// Reads the root DSE; LDAP_SUCCESS, or the code of a lost connection or a silent server. A
// root DSE the server does not show offers nothing.
ULONG ReadSyncOffer(LDAP* ld, const SyncSearch& search, SyncOffer& offer);
// The mechanism this system uses with that server: content synchronisation where offered (not
// on Windows, whose LDAP client lacks the intermediate responses it needs), else DirSync
// where offered, else None.
SyncMechanism ChooseMechanism(const SyncOffer& offer);

// One entry of the result that was added or changed: its identifier (the 16 bytes of its
// entryUUID or objectGUID) and its texts as a whole read gives them.
struct SyncedEntry {
  std::string Id;
  LDAPItem Item;
};

struct SyncChanges {
  // Set when the changes cannot be known exactly (the cookie refused or expired, the stream
  // cut short, the connection lost, a server that says nothing of the state): only a whole
  // read gives the snapshot then. Reason says why; Code is the server's or the connection's
  // code where one was the cause.
  bool WholeReadRequired = false;
  std::string Reason;
  ULONG Code = LDAP_SUCCESS;

  // Entries added or changed since the cookie (every entry, without a cookie), in the order
  // they came.
  std::vector<SyncedEntry> Changed;
  // Identifiers of entries that left the result (deleted, moved away or no longer matching).
  // May name entries the snapshot never had.
  std::vector<std::string> Deleted;
  // When set, the server told every identifier the result holds now (Present, which includes
  // those of Changed): every entry of the snapshot whose identifier is not among them left it.
  bool PresentPhase = false;
  std::vector<std::string> Present;
  // The state after these changes, for the next request.
  std::string Cookie;
};

// Asks for the changes since `cookie` (empty: the whole result with a first cookie) with
// `mechanism`. Never throws; a failure of any kind is a WholeReadRequired answer.
SyncChanges RequestChanges(LDAP* ld, const SyncSearch& search, const SyncOffer& offer, SyncMechanism mechanism,
                           const std::string& cookie);
