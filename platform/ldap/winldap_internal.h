// What the files of the Windows LDAP client calls share: the handle behind winldap::LDAP, the
// way codes and reasons leave a call, and the helpers more than one of them needs. Inside these
// files the unqualified LDAP names and LDAP_* constants are libldap's; ours are reached through
// winldap::, and every code that leaves a call goes through PlatformCode.
#pragma once

#define PX_WINLDAP_IMPLEMENTATION
#include "winldap.h"

#include <ldap.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pxldap {

// libldap's macros hide our constants of the same names here; success is 0 on both sides.
constexpr ULONG kSuccess = 0;
// Seconds a connection attempt to one host may take when the caller names no time-out.
constexpr long kDefaultConnectSeconds = 30;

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

// The server a connection reached (TCP open, before TLS), and whether its handshake ran out of
// time: what a refused certificate is examined against.
struct HandshakeTarget {
  std::string host;
  sockaddr_storage address{};
  socklen_t length = 0;
  bool timedOut = false;
};

}  // namespace pxldap

struct winldap::ldap {
  ::LDAP* session = nullptr;
  pxldap::AttributeIndex index;
  // The library's own words for the handle's last failure.
  std::string reason;
  bool secure = false;
  // The server of the handle's last ldap_connect.
  pxldap::HandshakeTarget target;
  // A failure found while the handle was prepared (the TLS context could not be built); it
  // is the answer of every call that would talk to the server, so that no connection is
  // ever made without the certificate check.
  int setupError = LDAP_SUCCESS;
};

namespace pxldap {

// Errors (winldap_errors.cpp).
// libldap's client-side codes are negative; the platform numbers the same list upwards from
// 0x51 (LDAP_SERVER_DOWN) in the same order. Server result codes are the protocol's on both.
ULONG PlatformCode(int rc);
// Returns the platform code of `rc`, remembered as the thread's last error when it is one.
ULONG Report(int rc);
// Report for a call on `ld` that ended with `rc`: a failure also keeps why, in the words of
// the server's diagnostic message or libldap's (a TLS failure names the certificate problem),
// else libldap's text for the code; a success forgets the last reason.
ULONG Failed(winldap::ldap* ld, int rc, const char* diagnostic = nullptr);
// The thread's last failure in the library's words, kept past the handle it happened on.
const std::string& LastReason();

// Connection (winldap_connection.cpp).
// The session of a handle that may talk to the server, or null with the code recorded.
::LDAP* Usable(winldap::LDAP* ld, ULONG& code);

// TLS (winldap_tls.cpp).
// The handle's own TLS context: the server certificate must be valid and name the host we
// asked for, whatever the user's or the system's libldap configuration says about checking.
int PrepareTls(::LDAP* session);
// The callback that bounds the TLS handshake of every connection the session opens by the
// connect's time-out, and notes the server it reached.
extern ldap_conncb handshakeBound;
// libldap's connect, its handshake bounded; the server reached goes to ld->target, and on a
// failure over TLS `reason` says why the certificate was refused where GnuTLS can tell.
int ConnectBounded(winldap::ldap* ld, ::LDAP* session, std::string& reason);

// Search (winldap_search.cpp): controls and bytes as the platform hands them out, each in one
// block that ldap_control_free, ldap_controls_free or ber_bvfree releases; null when memory ran out.
winldap::LDAPControlA* OurControl(const char* oid, const char* value, std::size_t length, bool critical);
winldap::berval* OurBerval(const char* bytes, std::size_t length);
// libldap's controls as one array in the platform's form; null for none or on failure.
winldap::PLDAPControlA* OurControls(::LDAPControl** controls, bool& failed);

// Messages and values (winldap_values.cpp).
// The one way a message is freed here, so that no path frees one behind the indexes' back.
void FreeMessage(::LDAPMessage* message);
// Makes ld's index describe `entry`; false when the entry cannot be read that way.
bool Indexed(winldap::ldap* ld, ::LDAPMessage* entry);

inline ::LDAPMessage* Native(winldap::LDAPMessage* message) { return reinterpret_cast<::LDAPMessage*>(message); }
inline winldap::LDAPMessage* Ours(::LDAPMessage* message) { return reinterpret_cast<winldap::LDAPMessage*>(message); }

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

}  // namespace pxldap
