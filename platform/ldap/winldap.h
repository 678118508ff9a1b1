// The narrow-character LDAP client calls of the Windows LDAP API that the provider makes,
// written for this platform over OpenLDAP's libldap. Names, signatures and values follow the
// documented Windows API; result codes are the platform's (0x51 for an unreachable server,
// not libldap's negative codes).
//
// The declarations live in namespace winldap so that they never meet libldap's own
// ldap_* functions and LDAP types, which the implementation uses under the same names; every
// other includer gets them in the global namespace, as on the platform.
#pragma once

#include "windows.h"

namespace winldap {

using PCHAR = char*;
using PZPCHAR = char**;
using UCHAR = unsigned char;
using BOOLEAN = unsigned char;

// A connection handle and a search result (or one entry in it); both opaque.
struct ldap;
struct ldapmsg;
using LDAP = ldap;
using PLDAP = ldap*;
using LDAPMessage = ldapmsg;
using PLDAPMessage = ldapmsg*;

struct l_timeval {
  LONG tv_sec;
  LONG tv_usec;
};
using LDAP_TIMEVAL = l_timeval;
using PLDAP_TIMEVAL = l_timeval*;

// Binary data: a cookie, a control's value.
struct berval {
  ULONG bv_len;
  PCHAR bv_val;
};
using LDAP_BERVAL = berval;
using PLDAP_BERVAL = berval*;
using BERVAL = berval;
using PBERVAL = berval*;

// A request or response control: its OID, its encoded value, whether the server must know it.
struct ldapcontrolA {
  PCHAR ldctl_oid;
  berval ldctl_value;
  BOOLEAN ldctl_iscritical;
};
using LDAPControlA = ldapcontrolA;
using PLDAPControlA = ldapcontrolA*;
using LDAPControl = LDAPControlA;
using PLDAPControl = PLDAPControlA;

// The simple paged results control (RFC 2696), which the root DSE lists in supportedControl
// when the server offers it.
constexpr const char* LDAP_PAGED_RESULT_OID_STRING = "1.2.840.113556.1.4.319";

// Result codes: the protocol's codes as the server sends them, then the client's own.
enum LDAP_RETCODE : ULONG {
  LDAP_SUCCESS = 0x00,
  LDAP_OPERATIONS_ERROR = 0x01,
  LDAP_PROTOCOL_ERROR = 0x02,
  LDAP_TIMELIMIT_EXCEEDED = 0x03,
  LDAP_SIZELIMIT_EXCEEDED = 0x04,
  LDAP_COMPARE_FALSE = 0x05,
  LDAP_COMPARE_TRUE = 0x06,
  LDAP_AUTH_METHOD_NOT_SUPPORTED = 0x07,
  LDAP_STRONG_AUTH_REQUIRED = 0x08,
  LDAP_PARTIAL_RESULTS = 0x09,
  LDAP_REFERRAL = 0x0a,
  LDAP_ADMIN_LIMIT_EXCEEDED = 0x0b,
  LDAP_UNAVAILABLE_CRIT_EXTENSION = 0x0c,
  LDAP_CONFIDENTIALITY_REQUIRED = 0x0d,
  LDAP_SASL_BIND_IN_PROGRESS = 0x0e,
  LDAP_NO_SUCH_ATTRIBUTE = 0x10,
  LDAP_UNDEFINED_TYPE = 0x11,
  LDAP_INAPPROPRIATE_MATCHING = 0x12,
  LDAP_CONSTRAINT_VIOLATION = 0x13,
  LDAP_ATTRIBUTE_OR_VALUE_EXISTS = 0x14,
  LDAP_INVALID_SYNTAX = 0x15,
  LDAP_NO_SUCH_OBJECT = 0x20,
  LDAP_ALIAS_PROBLEM = 0x21,
  LDAP_INVALID_DN_SYNTAX = 0x22,
  LDAP_IS_LEAF = 0x23,
  LDAP_ALIAS_DEREF_PROBLEM = 0x24,
  LDAP_INAPPROPRIATE_AUTH = 0x30,
  LDAP_INVALID_CREDENTIALS = 0x31,
  LDAP_INSUFFICIENT_RIGHTS = 0x32,
  LDAP_BUSY = 0x33,
  LDAP_UNAVAILABLE = 0x34,
  LDAP_UNWILLING_TO_PERFORM = 0x35,
  LDAP_LOOP_DETECT = 0x36,
  LDAP_NAMING_VIOLATION = 0x40,
  LDAP_OBJECT_CLASS_VIOLATION = 0x41,
  LDAP_NOT_ALLOWED_ON_NONLEAF = 0x42,
  LDAP_NOT_ALLOWED_ON_RDN = 0x43,
  LDAP_ALREADY_EXISTS = 0x44,
  LDAP_NO_OBJECT_CLASS_MODS = 0x45,
  LDAP_RESULTS_TOO_LARGE = 0x46,
  LDAP_AFFECTS_MULTIPLE_DSAS = 0x47,
  LDAP_OTHER = 0x50,
  LDAP_SERVER_DOWN = 0x51,
  LDAP_LOCAL_ERROR = 0x52,
  LDAP_ENCODING_ERROR = 0x53,
  LDAP_DECODING_ERROR = 0x54,
  LDAP_TIMEOUT = 0x55,
  LDAP_AUTH_UNKNOWN = 0x56,
  LDAP_FILTER_ERROR = 0x57,
  LDAP_USER_CANCELLED = 0x58,
  LDAP_PARAM_ERROR = 0x59,
  LDAP_NO_MEMORY = 0x5a,
  LDAP_CONNECT_ERROR = 0x5b,
  LDAP_NOT_SUPPORTED = 0x5c,
  LDAP_CONTROL_NOT_FOUND = 0x5d,
  LDAP_NO_RESULTS_RETURNED = 0x5e,
  LDAP_MORE_RESULTS_TO_RETURN = 0x5f,
  LDAP_CLIENT_LOOP = 0x60,
  LDAP_REFERRAL_LIMIT_EXCEEDED = 0x61,
};

constexpr ULONG LDAP_PORT = 389;
constexpr ULONG LDAP_SSL_PORT = 636;

constexpr int LDAP_VERSION2 = 2;
constexpr int LDAP_VERSION3 = 3;

constexpr int LDAP_OPT_SIZELIMIT = 0x03;
constexpr int LDAP_OPT_TIMELIMIT = 0x04;
constexpr int LDAP_OPT_REFERRALS = 0x08;
constexpr int LDAP_OPT_VERSION = 0x11;
constexpr int LDAP_OPT_PROTOCOL_VERSION = LDAP_OPT_VERSION;
constexpr int LDAP_OPT_ERROR_STRING = 0x32;
constexpr int LDAP_OPT_SERVER_ERROR = 0x33;
// On/off options take these as the value pointer itself.
inline void* const LDAP_OPT_OFF = nullptr;
inline void* const LDAP_OPT_ON = reinterpret_cast<void*>(1);

constexpr ULONG LDAP_AUTH_SIMPLE = 0x80;

// ldap_result: how many results to wait for, and the message types it returns.
constexpr ULONG LDAP_MSG_ONE = 0;
constexpr ULONG LDAP_MSG_ALL = 1;
constexpr ULONG LDAP_RES_SEARCH_ENTRY = 0x64;
constexpr ULONG LDAP_RES_SEARCH_RESULT = 0x65;
constexpr ULONG LDAP_RES_SEARCH_REFERENCE = 0x73;
constexpr ULONG LDAP_RES_REFERRAL = LDAP_RES_SEARCH_REFERENCE;

constexpr ULONG LDAP_SCOPE_BASE = 0x00;
constexpr ULONG LDAP_SCOPE_ONELEVEL = 0x01;
constexpr ULONG LDAP_SCOPE_SUBTREE = 0x02;

// A handle for `HostName` (space-separated hosts, each optionally "host:port", whose port
// overrides `PortNumber`); `secure` non-zero means SSL from the first byte, with the server
// certificate checked against the trusted CAs. Nothing is sent before the first call that
// needs the server. Null on failure.
LDAP* ldap_sslinit(PCHAR HostName, ULONG PortNumber, int secure);
// LDAP_OPT_VERSION, LDAP_OPT_TIMELIMIT and LDAP_OPT_SIZELIMIT, each an int;
// LDAP_OPT_REFERRALS, LDAP_OPT_ON or LDAP_OPT_OFF as the value pointer itself, never read
// through (or a pointer to a ULONG: 0 off, anything else on). A handle starts with referrals
// on, as on the platform.
ULONG ldap_set_option(LDAP* ld, int option, const void* invalue);
// LDAP_OPT_VERSION, LDAP_OPT_TIMELIMIT, LDAP_OPT_SIZELIMIT and LDAP_OPT_REFERRALS into an int;
// LDAP_OPT_ERROR_STRING and LDAP_OPT_SERVER_ERROR into a PCHAR: the library's own words for
// why the handle's last call that talked to the server failed (a certificate that names
// another host, an issuer that is not trusted, the server's diagnostic), null when it has
// none or the call succeeded. LDAP_OPT_ERROR_STRING's text belongs to the library (valid until
// the next call on this thread; never released), LDAP_OPT_SERVER_ERROR's is a copy released
// with ldap_memfree. A null handle asks the same of the calling thread's last such call on
// any handle, also one since unbound.
ULONG ldap_get_option(LDAP* ld, int option, void* outvalue);
// Opens the connection, the TLS handshake included; `timeout` bounds each address's attempt
// (a null timeout means the library's default).
ULONG ldap_connect(LDAP* ld, l_timeval* timeout);
ULONG ldap_bind_s(LDAP* ld, PCHAR dn, PCHAR cred, ULONG method);
// Asynchronous simple bind: the message id to wait for with ldap_result, or (ULONG)-1 (the
// code then in LdapGetLastError).
ULONG ldap_simple_bind(LDAP* ld, PCHAR dn, PCHAR passwd);
// Gives up a request: no more of its results are read. 0, or (ULONG)-1 on failure.
ULONG ldap_abandon(LDAP* ld, ULONG msgid);
// Synchronous search; *res may hold a result also when a code other than LDAP_SUCCESS is
// returned (entries before a size limit), and is released with ldap_msgfree.
ULONG ldap_search_s(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PZPCHAR attrs, ULONG attrsonly, LDAPMessage** res);
// Searches with controls: ServerControls go to the server (null-terminated array, or null),
// TimeLimit is the server's time limit in seconds (0: the handle's), SizeLimit the most
// entries (0: the handle's). ldap_search_ext returns the message id in *MessageNumber;
// ldap_search_ext_s waits for the whole result, at most `timeout` (null: as long as it
// takes; when it runs out the request is abandoned and LDAP_TIMEOUT returned).
ULONG ldap_search_ext(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PZPCHAR attrs, ULONG attrsonly,
                      PLDAPControlA* ServerControls, PLDAPControlA* ClientControls, ULONG TimeLimit, ULONG SizeLimit,
                      ULONG* MessageNumber);
ULONG ldap_search_ext_s(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PZPCHAR attrs, ULONG attrsonly,
                        PLDAPControlA* ServerControls, PLDAPControlA* ClientControls, l_timeval* timeout,
                        ULONG SizeLimit, LDAPMessage** res);
// Waits (a null timeout: as long as it takes) for the next result of request `msgid`: one
// message with LDAP_MSG_ONE, all of them with LDAP_MSG_ALL. Returns the type of the message
// put in *res (LDAP_RES_SEARCH_ENTRY, LDAP_RES_SEARCH_RESULT, ...), 0 when the time ran
// out, or (ULONG)-1 on failure (the code then in LdapGetLastError).
ULONG ldap_result(LDAP* ld, ULONG msgid, ULONG all, l_timeval* timeout, LDAPMessage** res);
// The result code that a result message carries; releases it when `freeit` is non-zero.
ULONG ldap_result2error(LDAP* ld, LDAPMessage* res, ULONG freeit);
// The parts of a result message; each out argument may be null. *ServerControls is released
// with ldap_controls_free, the texts with ldap_memfree, *Referrals with ldap_value_free.
// Releases the message when `Freeit` is non-zero.
ULONG ldap_parse_result(LDAP* Connection, LDAPMessage* ResultMessage, ULONG* ReturnCode, PCHAR* MatchedDNs,
                        PCHAR* ErrorMessage, PCHAR** Referrals, PLDAPControlA** ServerControls, BOOLEAN Freeit);
// The paged results request control for pages of `PageSize` entries, continuing after
// `Cookie` (null or empty: from the start); released with ldap_control_free.
ULONG ldap_create_page_control(LDAP* ExternalHandle, ULONG PageSize, berval* Cookie, UCHAR IsCritical,
                               PLDAPControlA* Control);
// Finds the paged results response among `ServerControls`: the server's estimate of the total
// and the cookie for the next page (empty after the last), released with ber_bvfree.
// LDAP_CONTROL_NOT_FOUND when the response holds no such control.
ULONG ldap_parse_page_control(LDAP* ExternalHandle, PLDAPControlA* ServerControls, ULONG* TotalCount, berval** Cookie);
ULONG ldap_control_free(LDAPControlA* Control);
ULONG ldap_controls_free(LDAPControlA** Controls);
void ber_bvfree(berval* bv);
// Entry walk; a null result (or entry) gives null.
LDAPMessage* ldap_first_entry(LDAP* ld, LDAPMessage* res);
LDAPMessage* ldap_next_entry(LDAP* ld, LDAPMessage* entry);
// The entry's DN, released with ldap_memfree; null when there is none.
PCHAR ldap_get_dn(LDAP* ld, LDAPMessage* entry);
// The attribute's values as a null-terminated array of texts, released with ldap_value_free;
// null when the entry lacks the attribute.
PCHAR* ldap_get_values(LDAP* ld, LDAPMessage* entry, const PCHAR attr);
ULONG ldap_count_values(PCHAR* vals);
ULONG ldap_value_free(PCHAR* vals);
void ldap_memfree(PCHAR block);
ULONG ldap_msgfree(LDAPMessage* res);
// Entry controls, binary values, BER encoding and the directory synchronisation controls
// (winldap_controls.cpp). On Windows the ber_* calls are winber.h's and the DirSync names
// ntldap.h's.
//
// The controls the server attached to one entry of a search result (a null-terminated array,
// null when there are none), released with ldap_controls_free.
ULONG ldap_get_entry_controls(LDAP* ExternalHandle, LDAPMessage* Message, PLDAPControlA** ServerControls);
// The attribute's values as a null-terminated array of binary values (an objectGUID),
// released with ldap_value_free_len; null when the entry lacks the attribute.
berval** ldap_get_values_len(LDAP* ExternalHandle, LDAPMessage* Message, const PCHAR attr);
ULONG ldap_count_values_len(berval** vals);
ULONG ldap_value_free_len(berval** vals);

using PSTR = char*;
// A BER element being encoded or decoded; opaque.
struct berelement;
using BerElement = berelement;
constexpr ULONG LBER_ERROR = 0xFFFFFFFF;
constexpr ULONG LBER_DEFAULT = 0xFFFFFFFF;
constexpr int LBER_USE_DER = 0x01;
// An empty element to encode into; null on failure. Released with ber_free.
BerElement* ber_alloc_t(INT options);
// An element to decode, holding a copy of `pBerVal`'s bytes; null on failure.
BerElement* ber_init(berval* pBerVal);
void ber_free(BerElement* pBerElement, INT fbuf);
// The encoded bytes, released with ber_bvfree; 0, or -1 on failure.
INT ber_flatten(BerElement* pBerElement, PBERVAL* pBerVal);
// Encodes the arguments as `fmt` says: '{' '}' a sequence, '[' ']' a set, 'i' an int, 'e' an
// enumerated int, 'b' a boolean int, 'n' a null, 's' a zero-terminated text, 'o' a char* and
// its length (int), 'O' a berval*, 't' an int tag for the next element. -1 on failure.
INT ber_printf(BerElement* pBerElement, PSTR fmt, ...);
// Decodes as `fmt` says: '{' '[' enter a sequence or set, '}' ']' leave it, 'i' 'e' 'b' into
// an int*, 'n' a null, 'a' a text into a char** (released with ldap_memfree), 'O' into a
// berval** (released with ber_bvfree), 'x' skips an element, 't' the next element's tag into
// a ULONG* without taking it. LBER_ERROR on failure.
ULONG ber_scanf(BerElement* pBerElement, PSTR fmt, ...);
// The tag of the next element, and its length; LBER_DEFAULT at the end. ber_skip_tag also
// steps into the element.
ULONG ber_peek_tag(BerElement* pBerElement, ULONG* pLen);
ULONG ber_skip_tag(BerElement* pBerElement, ULONG* pLen);
// Walks the elements of a sequence or set: the first element's tag (LBER_DEFAULT when it is
// empty), then each next one's, LBER_DEFAULT after the last.
ULONG ber_first_element(BerElement* pBerElement, ULONG* pLen, CHAR** ppOpaque);
ULONG ber_next_element(BerElement* pBerElement, ULONG* pLen, CHAR* opaque);
void ber_bvecfree(PBERVAL* pBerVal);

// Active Directory's directory synchronisation: the request control's flags and the OIDs.
constexpr const char* LDAP_SERVER_DIRSYNC_OID = "1.2.840.113556.1.4.841";
constexpr const char* LDAP_SERVER_SHOW_DELETED_OID = "1.2.840.113556.1.4.417";
constexpr ULONG LDAP_DIRSYNC_OBJECT_SECURITY = 0x00000001;
constexpr ULONG LDAP_DIRSYNC_ANCESTORS_FIRST_ORDER = 0x00000800;
constexpr ULONG LDAP_DIRSYNC_PUBLIC_DATA_ONLY = 0x00002000;
constexpr ULONG LDAP_DIRSYNC_INCREMENTAL_VALUES = 0x80000000;

// Our own, Linux only: intermediate responses, which a search answered by a content
// synchronisation provider interleaves with its entries (the identifiers of entries present
// or deleted). ldap_result returns them with this type.
constexpr ULONG PX_LDAP_RES_INTERMEDIATE = 0x79;
// The response's name (an OID, released with ldap_memfree) and value (released with
// ber_bvfree; null when it has none). Each out argument may be null.
ULONG PxLdapParseIntermediate(LDAP* ld, LDAPMessage* message, PCHAR* name, berval** value);

// Closes the connection and releases the handle.
ULONG ldap_unbind(LDAP* ld);
// The result code of the calling thread's last failed call.
ULONG LdapGetLastError();

}  // namespace winldap

#ifndef PX_WINLDAP_IMPLEMENTATION
using namespace winldap;
#endif
