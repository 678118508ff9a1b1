// Search and paging: the searches, their results, the paged results control and the controls'
// memory.
#include "winldap_internal.h"

#include "ldaphost.h"

namespace pxldap {
namespace {
// Our controls as libldap's, pointing into ours; null for none.
::LDAPControl** NativeControls(winldap::PLDAPControlA* controls, std::vector<::LDAPControl>& store,
                               std::vector<::LDAPControl*>& pointers) {
  // The returned array borrows the caller's OIDs and values; store and pointers hold the control
  // headers and must outlive the libldap call that uses them. A list whose first entry is null
  // still yields an array holding just the terminator.
  if (!controls) return nullptr;
  std::size_t count = 0;
  while (controls[count]) ++count;
  // store is sized before any address is taken, so the pointers into it stay valid.
  store.resize(count);
  pointers.assign(count + 1, nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    store[i].ldctl_oid = controls[i]->ldctl_oid;
    store[i].ldctl_value.bv_len = controls[i]->ldctl_value.bv_len;
    store[i].ldctl_value.bv_val = controls[i]->ldctl_value.bv_val;
    // Any nonzero critical flag becomes 1.
    store[i].ldctl_iscritical = controls[i]->ldctl_iscritical ? 1 : 0;
    pointers[i] = &store[i];
  }
  return pointers.data();
}

}  // namespace

// One control as the platform hands it out: one block, the control, its OID and its value, so
// that ldap_control_free has a single thing to release.
winldap::LDAPControlA* OurControl(const char* oid, const char* value, std::size_t length, bool critical) {
  // oid must not be null. With oid "1.2" and a 5-byte value, the block is the control plus 4 bytes
  // for the OID and its zero plus 6 for the value and its zero.
  const std::size_t oidLength = std::strlen(oid);
  // Lengths past the range of the platform's ULONG bv_len are refused, answered with null as when
  // memory runs out.
  if (length > 0xFFFFFFFFu) return nullptr;
  auto* control =
      static_cast<winldap::LDAPControlA*>(std::malloc(sizeof(winldap::LDAPControlA) + oidLength + 1 + length + 1));
  if (!control) return nullptr;
  char* text = reinterpret_cast<char*>(control + 1);
  std::memcpy(text, oid, oidLength + 1);
  control->ldctl_oid = text;
  text += oidLength + 1;
  if (length) std::memcpy(text, value, length);
  // Binary values get a terminating zero too, so the value can also be read as a C string.
  text[length] = '\0';
  control->ldctl_value.bv_len = static_cast<ULONG>(length);
  control->ldctl_value.bv_val = text;
  control->ldctl_iscritical = critical ? 1 : 0;
  return control;
}

// Bytes as the platform's berval, in one block for ber_bvfree.
winldap::berval* OurBerval(const char* bytes, std::size_t length) {
  // Same layout and limit as OurControl without the OID: the berval, then the bytes and a zero.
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
// libldap's controls as one array in the platform's form; null for none or on failure.
winldap::PLDAPControlA* OurControls(::LDAPControl** controls, bool& failed) {
  failed = false;
  if (!controls) return nullptr;
  std::size_t count = 0;
  while (controls[count]) ++count;
  // calloc leaves every slot null, so when OurControl fails partway, ldap_controls_free stops at
  // that null slot after releasing the controls already made.
  auto* ours = static_cast<winldap::PLDAPControlA*>(std::calloc(count + 1, sizeof(winldap::PLDAPControlA)));
  for (std::size_t i = 0; ours && i < count; ++i) {
    ours[i] = OurControl(controls[i]->ldctl_oid, controls[i]->ldctl_value.bv_val, controls[i]->ldctl_value.bv_len,
                         controls[i]->ldctl_iscritical != 0);
    if (!ours[i]) {
      winldap::ldap_controls_free(ours);
      ours = nullptr;
    }
  }
  // failed is true whenever controls were given but no array came out, including a failed calloc;
  // an empty native list gives an array holding only the terminator.
  failed = !ours;
  return ours;
}
}  // namespace pxldap

namespace winldap {
using namespace pxldap;

ULONG ldap_abandon(LDAP* ld, ULONG msgid) {
  // Answers -1 or 0, not a result code; the reason for a failure is left to Report and
  // LdapGetLastError.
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

// A null base searches from the empty root DN; only base, one-level and subtree scopes pass the
// check.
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
  // *res carries whatever libldap returned, even alongside a failure code, so the caller frees it
  // whenever it is not null; Failed also clears the kept reason on success.
  return Failed(ld, rc);
}

ULONG ldap_search_ext(LDAP* ld, PCHAR base, ULONG scope, PCHAR filter, PZPCHAR attrs, ULONG attrsonly,
                      PLDAPControlA* ServerControls, PLDAPControlA* ClientControls, ULONG TimeLimit, ULONG SizeLimit,
                      ULONG* MessageNumber) {
  ULONG code = LDAP_SUCCESS;
  ::LDAP* session = Usable(ld, code);
  if (!session) return code;
  // The limits go to libldap as int, so values above 0x7FFFFFFF are refused rather than turning
  // negative.
  if (!MessageNumber || scope > LDAP_SCOPE_SUBTREE || SizeLimit > 0x7FFFFFFF || TimeLimit > 0x7FFFFFFF)
    return Report(LDAP_PARAM_ERROR);
  // An empty or missing filter becomes one that matches every entry.
  if (!filter || !*filter) filter = const_cast<PCHAR>("(objectClass=*)");
  // The control headers live in these vectors until the function returns, which covers the call
  // that encodes them.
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
  // Negative time-out fields are refused; a null time-out passes null, taking the handle's limit.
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

// Answers the message type, 0 when the time-out ran out, or -1 on failure, with codes and reasons
// going through Failed. A nonzero all waits for a search's complete result; zero returns each
// message as it comes.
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
    // LDAP_SERVER_DOWN stands if the option cannot be read, and a stored success becomes
    // LDAP_LOCAL_ERROR, so a failed wait is never recorded as success.
    int error = LDAP_SERVER_DOWN;
    ::ldap_get_option(session, LDAP_OPT_RESULT_CODE, &error);
    Failed(ld, error != LDAP_SUCCESS ? error : LDAP_LOCAL_ERROR);
    return kFailed;
  }
  // A time-out still returns 0 but leaves LDAP_TIMEOUT and a reason behind for LdapGetLastError.
  if (type == 0) Failed(ld, LDAP_TIMEOUT, "the server did not answer in time");
  if (type == LDAP_RES_SEARCH_ENTRY) PxLdapCountEntry();
  return static_cast<ULONG>(type);
}

// Hands out the parsed pieces in the platform's forms: controls and referrals copied into single
// blocks, the matched DN and message as libldap's own strings. The return says whether parsing and
// copying worked; the server's code goes to ReturnCode.
ULONG ldap_parse_result(LDAP* Connection, LDAPMessage* ResultMessage, ULONG* ReturnCode, PCHAR* MatchedDNs,
                        PCHAR* ErrorMessage, PCHAR** Referrals, PLDAPControlA** ServerControls, BOOLEAN Freeit) {
  if (ReturnCode) *ReturnCode = LDAP_SUCCESS;
  if (MatchedDNs) *MatchedDNs = nullptr;
  if (ErrorMessage) *ErrorMessage = nullptr;
  if (Referrals) *Referrals = nullptr;
  if (ServerControls) *ServerControls = nullptr;
  // A message to be freed is freed even when the arguments are refused.
  if (!Connection || !Connection->session || !ResultMessage) {
    if (Freeit) FreeMessage(Native(ResultMessage));
    return Report(LDAP_PARAM_ERROR);
  }
  int error = LDAP_SUCCESS;
  char* matched = nullptr;
  char* message = nullptr;
  char** referrals = nullptr;
  ::LDAPControl** controls = nullptr;
  // Referrals and controls are asked for only when the caller wants them; libldap's freeit is 0
  // because freeing goes through FreeMessage, the one path that keeps the attribute index in step.
  const int rc = ::ldap_parse_result(Connection->session, Native(ResultMessage), &error, &matched, &message,
                                     Referrals ? &referrals : nullptr, ServerControls ? &controls : nullptr, 0);
  if (Freeit) FreeMessage(Native(ResultMessage));
  // On a parse failure every piece libldap may have filled is released and no output is handed
  // out.
  if (rc != LDAP_SUCCESS) {
    ::ldap_memfree(matched);
    ::ldap_memfree(message);
    ::ldap_memvfree(reinterpret_cast<void**>(referrals));
    ::ldap_controls_free(controls);
    return Failed(Connection, rc);
  }
  ULONG result = kSuccess;
  if (controls) {
    bool failed = false;
    PLDAPControlA* ours = OurControls(controls, failed);
    // Running out of memory while copying controls sets the answer but still lets the remaining
    // outputs be filled.
    if (failed) result = Report(LDAP_NO_MEMORY);
    *ServerControls = ours;
    ::ldap_controls_free(controls);
  }
  if (referrals) {
    std::size_t count = 0;
    while (referrals[count]) ++count;
    std::vector<::berval> values(count);
    // The views point into libldap's referral strings, which stay alive until ValueBlock has
    // copied them.
    for (std::size_t i = 0; i < count; ++i) values[i] = {std::strlen(referrals[i]), referrals[i]};
    *Referrals = ValueBlock(count, [&](std::size_t i) { return &values[i]; });
    ::ldap_memvfree(reinterpret_cast<void**>(referrals));
  }
  // A server error is recorded with its diagnostic message as the reason, while the call itself
  // still answers success.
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
  // PageSize goes to libldap as ber_int_t, so values above 0x7FFFFFFF are refused.
  if (!ExternalHandle || !ExternalHandle->session || !Control || PageSize > 0x7FFFFFFF) return Report(LDAP_PARAM_ERROR);
  ::berval cookie{Cookie ? Cookie->bv_len : 0, Cookie ? Cookie->bv_val : nullptr};
  ::berval value{};
  // A missing or empty cookie is passed as null, which asks for the first page.
  const int rc = ::ldap_create_page_control_value(ExternalHandle->session, static_cast<ber_int_t>(PageSize),
                                                  cookie.bv_len ? &cookie : nullptr, &value);
  if (rc != LDAP_SUCCESS) return Failed(ExternalHandle, rc);
  *Control = OurControl(LDAP_CONTROL_PAGEDRESULTS, value.bv_val, value.bv_len, IsCritical != 0);
  ::ber_memfree(value.bv_val);
  // The encoded value libldap allocated was copied into the one-block control under the paged
  // results OID and freed, whatever the copy's outcome.
  return *Control ? kSuccess : Report(LDAP_NO_MEMORY);
}

ULONG ldap_parse_page_control(LDAP* ExternalHandle, PLDAPControlA* ServerControls, ULONG* TotalCount, berval** Cookie) {
  if (Cookie) *Cookie = nullptr;
  if (!ExternalHandle || !ExternalHandle->session || !ServerControls || !TotalCount || !Cookie)
    return Report(LDAP_PARAM_ERROR);
  PLDAPControlA found = nullptr;
  // Every control is scanned, and the last one with the paged results OID is the one parsed.
  for (PLDAPControlA* control = ServerControls; *control; ++control)
    if ((*control)->ldctl_oid && std::strcmp((*control)->ldctl_oid, LDAP_CONTROL_PAGEDRESULTS) == 0) found = *control;
  if (!found) return Report(LDAP_CONTROL_NOT_FOUND);
  ::LDAPControl native{};
  // A view in libldap's form over the found control; its OID and value are not copied.
  native.ldctl_oid = found->ldctl_oid;
  native.ldctl_value = {found->ldctl_value.bv_len, found->ldctl_value.bv_val};
  native.ldctl_iscritical = found->ldctl_iscritical ? 1 : 0;
  ber_int_t count = 0;
  ::berval cookie{};
  const int rc = ::ldap_parse_pageresponse_control(ExternalHandle->session, &native, &count, &cookie);
  // After a successful parse, a negative total from the server becomes 0, and the cookie is copied
  // even when empty, which is how the server marks the last page.
  if (rc != LDAP_SUCCESS) return Failed(ExternalHandle, rc);
  *TotalCount = count > 0 ? static_cast<ULONG>(count) : 0;
  *Cookie = OurBerval(cookie.bv_val, cookie.bv_len);
  ::ber_memfree(cookie.bv_val);
  return *Cookie ? kSuccess : Report(LDAP_NO_MEMORY);
}

ULONG ldap_control_free(LDAPControlA* Control) {
  // One free releases the whole control, since OurControl builds it as a single block.
  std::free(Control);
  return kSuccess;
}

ULONG ldap_controls_free(LDAPControlA** Controls) {
  if (Controls)
    for (LDAPControlA** control = Controls; *control; ++control) std::free(*control);
  std::free(Controls);
  return kSuccess;
}

// OurBerval's bervals are single malloc blocks, so std::free releases the struct and its bytes
// together.
void ber_bvfree(berval* bv) { std::free(bv); }

}  // namespace winldap
