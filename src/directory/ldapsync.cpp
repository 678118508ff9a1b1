/*
 * Reads a server's root DSE to learn which change-tracking controls it offers, picks a mechanism,
 * and runs one request for the changes since a cookie. Exchange holds the handle, the search, the
 * offer and the SyncChanges answer it fills as messages arrive. ContentSync sends one search with
 * the synchronisation request control and reads entry state controls, intermediate sync
 * information and the final done control. DirSync runs DirSync rounds over the naming context that
 * holds the search base, then reads the user's search again through ldapsteps::Run. Every failure
 * goes through Fail, which records a reason and code in the answer before raising; RequestChanges
 * turns anything that escapes into a WholeReadRequired answer.
 */
#include "directory/ldapsync.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <ntldap.h>
#include <winber.h>
#endif

#include "base/guard.h"
#include "directory/ldapsteps.h"

namespace {
// The value ldap_result returns on an error, compared against its unsigned result in Next.
constexpr ULONG kFailed = static_cast<ULONG>(-1);
// The tag that ber_scanf and ber_peek_tag return on failure or when no element is left; the
// decoding loops stop on it.
constexpr ULONG kNoTag = 0xFFFFFFFF;  // LBER_DEFAULT, LBER_ERROR
// Identifiers a filter names at once when changed entries are read again.
constexpr std::size_t kIdsPerRead = 100;
// Bytes of changes the server puts in one DirSync answer before it says there is more.
constexpr int kDirSyncBytes = 1 << 20;

// The entry state control looked up on each entry, the done control on the final result, and the
// name of the intermediate response that carries sync information.
constexpr const char* kSyncStateOid = "1.3.6.1.4.1.4203.1.9.1.2";
constexpr const char* kSyncDoneOid = "1.3.6.1.4.1.4203.1.9.1.3";
constexpr const char* kSyncInfoOid = "1.3.6.1.4.1.4203.1.9.1.4";
// The protocol's result code for a cookie the server can no longer serve (e-syncRefreshRequired).
constexpr ULONG kSyncRefreshRequired = 0x1000;

// The states an entry of a content synchronisation comes in.
constexpr int kStatePresent = 0;
constexpr int kStateAdd = 1;
constexpr int kStateModify = 2;
constexpr int kStateDelete = 3;
// The request's mode: the changes up to now, then the end of the search.
constexpr int kRefreshOnly = 1;

// BER tags of the messages read here.
constexpr ULONG kTagBoolean = 0x01;
// The tag of a cookie or an identifier inside the synchronisation messages.
constexpr ULONG kTagOctetString = 0x04;
// The tag of the set of identifiers in a syncIdSet message.
constexpr ULONG kTagSet = 0x31;
// Context tags telling apart the choices of a sync information message: a bare new cookie
// (primitive [0]), or the constructed refreshDelete [1], refreshPresent [2] and syncIdSet [3].
constexpr ULONG kInfoNewCookie = 0x80;
constexpr ULONG kInfoRefreshDelete = 0xA1;
constexpr ULONG kInfoRefreshPresent = 0xA2;
constexpr ULONG kInfoIdSet = 0xA3;

// Deleters for the library's allocations, so every return and every Fail releases what was taken.
struct MessageRelease {
  void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};
using Message = std::unique_ptr<LDAPMessage, MessageRelease>;
struct ControlsRelease {
  void operator()(PLDAPControlA* controls) const { ldap_controls_free(controls); }
};
using Controls = std::unique_ptr<PLDAPControlA, ControlsRelease>;
// The second argument 1 also frees the element's buffer.
struct BerRelease {
  void operator()(BerElement* ber) const { ber_free(ber, 1); }
};
using Ber = std::unique_ptr<BerElement, BerRelease>;
struct BervalRelease {
  void operator()(berval* value) const { ber_bvfree(value); }
};
using Bytes = std::unique_ptr<berval, BervalRelease>;
// Binary values (objectGUID) are released with the _len call; text values (isDeleted, root DSE)
// with TextsRelease.
struct ValuesRelease {
  void operator()(berval** values) const { ldap_value_free_len(values); }
};
struct TextsRelease {
  void operator()(PCHAR* values) const { ldap_value_free(values); }
};

// Copies the raw bytes, zeros included; a null value or one of zero length gives an empty string.
std::string Text(const berval* value) {
  return value && value->bv_len ? std::string(value->bv_val, value->bv_len) : "";
}

using ldapsteps::ConnectionLost;
using ldapsteps::ServerWait;

// A DN compared as servers write it back: case, and blanks around separators, do not count.
std::string Normalized(const std::string& dn) {
  // Example: "CN=Ann , DC=x" becomes "cn=ann,dc=x": the blank after "Ann" is kept until the comma
  // arrives and removes it, and the blank after the comma is skipped.
  std::string out;
  out.reserve(dn.size());
  for (std::size_t i = 0; i < dn.size(); ++i) {
    const char c = dn[i];
    // Blanks at the start and right after a comma or equals sign are dropped.
    if (c == ' ' && (out.empty() || out.back() == ',' || out.back() == '=')) continue;
    // Blanks already copied before a separator are taken back once the separator shows they were
    // trailing.
    if ((c == ',' || c == '=') && !out.empty() && out.back() == ' ') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Whether `dn` lies at or below `context`.
bool Below(const std::string& dn, const std::string& context) {
  // Both sides are normalised so that case and blanks around separators make no difference.
  const std::string d = Normalized(dn), c = Normalized(context);
  // An empty context is the root, which holds every DN.
  if (c.empty()) return true;
  // A suffix match must stop at a comma. Example: "ou=a,dc=x" is below "dc=x" because d[4] is ',';
  // "ou=a,xdc=x" is not, since the character before the suffix is 'x'.
  return d == c ||
         (d.size() > c.size() && d.compare(d.size() - c.size(), c.size(), c) == 0 && d[d.size() - c.size() - 1] == ',');
}

// The user's filter as one parenthesised filter, to be combined with others.
std::string Parenthesised(const std::string& filter) {
  // An empty filter matches every entry.
  if (filter.empty()) return "(objectClass=*)";
  // Only the first character is checked: a filter already opening with '(' is taken as whole.
  return filter.front() == '(' ? filter : "(" + filter + ")";
}

// A filter for the entries whose objectGUID is one of `ids`.
std::string GuidFilter(const std::string& userFilter, const std::vector<std::string>& ids, std::size_t from,
                       std::size_t to) {
  // Every GUID byte is written as a backslash and two hex digits, so the binary identifier is
  // valid filter syntax (byte 0x3A gives "\3a"). The user's filter is ANDed in, so an entry read
  // again must still match it.
  static const char kHex[] = "0123456789abcdef";
  std::string filter = "(&" + Parenthesised(userFilter) + "(|";
  for (std::size_t i = from; i < to; ++i) {
    filter += "(objectGUID=";
    for (const unsigned char byte : ids[i]) {
      filter += '\\';
      filter += kHex[byte >> 4];
      filter += kHex[byte & 15];
    }
    filter += ')';
  }
  return filter + "))";
}

// The attribute names the filter tests, each once (ignoring case).
std::vector<std::string> FilterAttributes(const std::string& filter) {
  std::vector<std::string> names;
  // Scans each '(' for an attribute name followed by a filter operator. Example:
  // "(&(objectClass=user)(!(cn~=x)))" gives objectClass and cn; '&' and the '(' after '!' are not
  // name characters, so those positions are skipped.
  for (std::size_t at = filter.find('('); at != std::string::npos; at = filter.find('(', at + 1)) {
    std::size_t start = at + 1;
    while (start < filter.size() && (filter[start] == ' ' || filter[start] == '!')) ++start;
    std::size_t end = start;
    while (end < filter.size() && (std::isalnum(static_cast<unsigned char>(filter[end])) || filter[end] == '-' ||
                                   filter[end] == '.' || filter[end] == ';'))
      ++end;
    // A name must be followed by =, ~, <, > or ':' (the extensible match), so "(cn:dn:=x)" yields
    // cn.
    if (end == start || end >= filter.size() || std::strchr("=~<>:", filter[end]) == nullptr) continue;
    std::string name = filter.substr(start, end - start);
    const auto same = [&](const std::string& known) {
      return known.size() == name.size() && std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
             });
    };
    // Names differing only in case count once; the first spelling is kept.
    if (std::none_of(names.begin(), names.end(), same)) names.push_back(std::move(name));
  }
  return names;
}

// Returns the first control with that OID, or null; a null list is allowed.
PLDAPControlA Find(PLDAPControlA* controls, const char* oid) {
  for (PLDAPControlA* control = controls; control && *control; ++control)
    if ((*control)->ldctl_oid && std::strcmp((*control)->ldctl_oid, oid) == 0) return *control;
  return nullptr;
}

// Null when the value cannot be wrapped; each caller checks before decoding.
Ber Decoder(berval& value) { return Ber{ber_init(&value)}; }

// One request and the reading of its answers, for one RequestChanges call.
class Exchange {
 public:
  // Keeps references to the search, offer and answer; RequestChanges keeps them alive for the
  // whole Exchange. The attribute list is copied.
  Exchange(LDAP* ld, const SyncSearch& search, const SyncOffer& offer, SyncChanges& out)
      : ld_(ld), search_(search), offer_(offer), out_(out), attributes_(search.AttribList) {}

  // Gives up: the answer is a whole read, for `reason` (and `code`, where one was the cause).
  [[noreturn]] void Fail(const char* reason, ULONG code = LDAP_SUCCESS) {
    // The answer is written before raising, so RequestChanges can copy Reason and Code into its
    // refused answer.
    out_.Reason = reason;
    out_.Code = code;
    RaiseFailure(reason);
  }

  void ContentSync(const std::string& cookie);
  void DirSync(const std::string& cookie);

 private:
  // DeepSearch reads the whole subtree, else only the base's direct children.
  ULONG Scope() const { return search_.DeepSearch ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_ONELEVEL; }
  // Sends a search; its message id.
  ULONG Send(const std::string& base, ULONG scope, const std::string& filter, char** attributes,
             PLDAPControlA* controls);
  // The next message of request `id`, awaited at most the server wait; gives up on silence.
  Message Next(ULONG id, ULONG& type);
  // The result's code and controls; gives up on a result that cannot be read.
  ULONG Result(LDAPMessage* message, Controls& controls);
  std::string Guid(LDAPMessage* entry);
  // The user's search (or `filter` instead of its own) in pages where the server offers them;
  // `take` gets every entry.
  template <class Take>
  void Read(const std::string& filter, char** attributes, Take take);
  // One DirSync exchange of the naming context above the search base, repeated while the
  // server has more: every entry goes to `take`; the last cookie comes back.
  template <class Take>
  std::string DirSyncRound(const std::string& cookie, const std::string& filter, char** attributes, Take take);
#if !defined(_WIN32)
  void IntermediateMessage(LDAPMessage* message, std::unordered_set<std::string>& present);
#endif

  LDAP* ld_;
  const SyncSearch& search_;
  const SyncOffer& offer_;
  SyncChanges& out_;
  LDAPAttribList attributes_;
};

// Sends asynchronously with no size limit; a negative TimeOut is clamped to 0, which asks the
// server for no time limit.
ULONG Exchange::Send(const std::string& base, ULONG scope, const std::string& filter, char** attributes,
                     PLDAPControlA* controls) {
  ULONG id = 0;
  const ULONG rc =
      ldap_search_ext(ld_, const_cast<char*>(base.c_str()), scope, const_cast<char*>(filter.c_str()), attributes, 0,
                      controls, nullptr, static_cast<ULONG>(std::max(search_.TimeOut, 0)), 0, &id);
  if (rc != LDAP_SUCCESS) Fail("the search could not be sent", rc);
  return id;
}

Message Exchange::Next(ULONG id, ULONG& type) {
  // Each answer is awaited at most the server wait; a server that keeps sending is read on.
  l_timeval wait = ServerWait(search_.TimeOut);
  LDAPMessage* message = nullptr;
  // LDAP_MSG_ONE returns one message at a time, so entries are handled as they arrive.
  type = ldap_result(ld_, id, LDAP_MSG_ONE, &wait, &message);
  Message held{message};
  // Zero means the wait ran out; the request is abandoned so the server stops working on it before
  // giving up.
  if (type == 0) {
    ldap_abandon(ld_, id);
    Fail("the server did not answer in time", LDAP_TIMEOUT);
  }
  if (type == kFailed || !held) {
    const ULONG code = LdapGetLastError();
    // An error with no recorded code falls back to LDAP_LOCAL_ERROR, so Code never reads as
    // success for this failure.
    Fail("the answer ended early", code != LDAP_SUCCESS ? code : ULONG{LDAP_LOCAL_ERROR});
  }
  return held;
}

ULONG Exchange::Result(LDAPMessage* message, Controls& controls) {
  ULONG code = LDAP_SUCCESS;
  PLDAPControlA* returned = nullptr;
  // The final 0 leaves the message to its Message owner; the returned controls are taken even when
  // parsing fails, so they are released either way.
  const ULONG rc = ldap_parse_result(ld_, message, &code, nullptr, nullptr, nullptr, &returned, 0);
  controls.reset(returned);
  if (rc != LDAP_SUCCESS) Fail("the search result could not be read", rc);
  return code;
}

// Fails the whole request unless the first objectGUID value is exactly 16 bytes; returns those raw
// bytes.
std::string Exchange::Guid(LDAPMessage* entry) {
  char name[] = "objectGUID";
  const std::unique_ptr<berval*, ValuesRelease> values{ldap_get_values_len(ld_, entry, name)};
  if (!values || !values.get()[0] || values.get()[0]->bv_len != 16) Fail("an entry came without its identifier");
  return Text(values.get()[0]);
}

template <class Take>
void Exchange::Read(const std::string& filter, char** attributes, Take take) {
  // The logon's own paged search, so that page sizes and waits follow one rule everywhere.
  ldapsteps::Search search;
  search.base = search_.SearchDN;
  search.scope = Scope();
  search.filter = filter;
  // Copies the names up to the null, then adds the terminator ldapsteps::Search expects.
  for (char** name = attributes; *name; ++name) search.attributes.push_back(*name);
  search.attributes.push_back(nullptr);
  search.timeOut = search_.TimeOut;
  search.paged = offer_.Paging;
  // Captures `take` by reference; Run is synchronous, so it is still alive during every call.
  search.entry = [&](LDAP*, LDAPMessage* entry) { take(entry); };
  const ULONG rc = ldapsteps::Run(ld_, search);
  // Each code maps to its own reason; any other non-success, a size or time limit included, also
  // fails, since a partial result would be inexact.
  if (rc == LDAP_TIMEOUT) Fail("the server did not answer in time", rc);
  if (ConnectionLost(rc)) Fail("the answer ended early", rc);
  if (rc != LDAP_SUCCESS) Fail("the server refused the search", rc);
}

template <class Take>
std::string Exchange::DirSyncRound(const std::string& cookie, const std::string& filter, char** attributes, Take take) {
  // DirSync answers for a whole naming context only: the one that holds the search base.
  std::string context;
  // The longest naming context holding the base is the deepest one. Example: with "dc=x" and
  // "dc=child,dc=x", base "ou=a,dc=child,dc=x" is below both and "dc=child,dc=x" is chosen.
  for (const std::string& candidate : offer_.NamingContexts)
    if (Below(search_.SearchDN, candidate) && candidate.size() > context.size()) context = candidate;
  if (context.empty()) Fail("the search base lies in no naming context of the server");
  std::string state = cookie;
  for (;;) {
    // Each round encodes {flags, maximum bytes, cookie} afresh in DER with the latest cookie.
    const Ber encoder{ber_alloc_t(LBER_USE_DER)};
    berval value{static_cast<ULONG>(state.size()), state.data()};
    char format[] = "{iiO}";
    if (!encoder ||
        ber_printf(encoder.get(), format, static_cast<int>(LDAP_DIRSYNC_OBJECT_SECURITY), kDirSyncBytes, &value) == -1)
      Fail("the synchronisation request could not be made");
    berval* encoded = nullptr;
    if (ber_flatten(encoder.get(), &encoded) != 0) Fail("the synchronisation request could not be made");
    const Bytes request{encoded};
    LDAPControlA control{};
    control.ldctl_oid = const_cast<char*>(static_cast<const char*>(LDAP_SERVER_DIRSYNC_OID));
    // The control points into `request`, which outlives the Send of this round.
    control.ldctl_value = *request;
    // Critical, so a server that cannot honour DirSync refuses rather than answering a plain
    // search.
    control.ldctl_iscritical = 1;
    PLDAPControlA controls[] = {&control, nullptr};
    const ULONG id = Send(context, LDAP_SCOPE_SUBTREE, filter, attributes, controls);
    bool more = false;
    for (;;) {
      ULONG type = 0;
      Message message = Next(id, type);
      if (type == LDAP_RES_SEARCH_ENTRY) {
        // Entries go to `take` as they arrive; references and other message types are passed over.
        if (LDAPMessage* entry = ldap_first_entry(ld_, message.get())) take(entry);
        continue;
      }
      if (type != LDAP_RES_SEARCH_RESULT) continue;
      Controls returned;
      const ULONG code = Result(message.get(), returned);
      // The reason tells whether a first request or a given cookie was refused.
      if (code != LDAP_SUCCESS)
        Fail(state.empty() ? "the server refused the synchronisation" : "the server refused the cookie", code);
      PLDAPControlA answer = Find(returned.get(), LDAP_SERVER_DIRSYNC_OID);
      if (!answer) Fail("the server said nothing of the synchronisation state");
      const Ber decoder = Decoder(answer->ldctl_value);
      int flag = 0;
      int unused = 0;
      berval* next = nullptr;
      char scan[] = "{iiO}";
      // The answer holds the more-data flag, a size the code ignores, and the new cookie.
      if (!decoder || ber_scanf(decoder.get(), scan, &flag, &unused, &next) == kNoTag)
        Fail("the synchronisation state could not be read");
      const Bytes nextCookie{next};
      state = Text(nextCookie.get());
      // A nonzero flag means more changes wait: the outer loop sends again with the new cookie.
      more = flag != 0;
      break;
    }
    // The cookie of the last round, the one with nothing more to send.
    if (!more) return state;
  }
}

void Exchange::DirSync(const std::string& cookie) {
  char guidName[] = "objectGUID";
  char deletedName[] = "isDeleted";
  std::vector<char*> full = attributes_.RequestedAttributes();
  // Inserted before the null terminator at end() - 1, so the list must come back null-terminated.
  full.insert(full.end() - 1, guidName);
  std::unordered_set<std::string> present;
  // Records each identifier once: an entry arriving twice adds one Changed item. Every gathered
  // identifier is also present now.
  const auto gather = [&](LDAPMessage* entry) {
    std::string id = Guid(entry);
    if (!present.insert(id).second) return;
    SyncedEntry& changed = out_.Changed.emplace_back();
    changed.Id = std::move(id);
    changed.Item.FillFromEntry(ld_, entry, attributes_);
  };
  // Without a cookie, the whole result is the answer.
  if (cookie.empty()) {
    // The cookie first, then the whole result: a change between the two is in the result and
    // comes again with the next request, which does no harm.
    char* onlyGuid[] = {guidName, nullptr};
    // This round is only for the cookie: entries are dropped and only objectGUID is asked for.
    out_.Cookie = DirSyncRound(cookie, Parenthesised(search_.SearchString), onlyGuid, [](LDAPMessage*) {});
    // The user's own search gives every entry, as Changed and as Present.
    Read(search_.SearchString, full.data(), gather);
    out_.PresentPhase = true;
    out_.Present.assign(present.begin(), present.end());
    return;
  }
  // Every object that changed, whatever it is: one that left the filter or the search base
  // changed too. The server tells an object only when an attribute asked for changed: those
  // the mapping and the filter name, and the name, which a move or rename changes. Each one
  // still in the result is read again as the user's search reads it.
  std::vector<std::string> watched = FilterAttributes(search_.SearchString);
  for (char* name : full)
    if (name) watched.emplace_back(name);
  watched.emplace_back("name");
  watched.emplace_back(deletedName);
  // `marks` points into the strings of `watched`, which must not change while it is in use.
  std::vector<char*> marks;
  for (std::string& name : watched) marks.push_back(name.data());
  marks.push_back(nullptr);
  std::vector<std::string> changed;
  std::unordered_set<std::string> seen;
  // Any object class is asked for, so objects that no longer match the user's filter are told too.
  out_.Cookie = DirSyncRound(cookie, "(objectClass=*)", marks.data(), [&](LDAPMessage* entry) {
    std::string id = Guid(entry);
    const std::unique_ptr<PCHAR, TextsRelease> deleted{ldap_get_values(ld_, entry, deletedName)};
    // An object flagged deleted goes to Deleted; any other is kept once to be read again.
    if (deleted && deleted.get()[0] && std::strcmp(deleted.get()[0], "TRUE") == 0)
      out_.Deleted.push_back(std::move(id));
    else if (seen.insert(id).second)
      changed.push_back(std::move(id));
  });
  // Deleted objects may be hidden from the reader: the identifiers in the result now say which
  // entries are gone, whatever the server shows of them.
  char* onlyGuid[] = {guidName, nullptr};
  std::unordered_set<std::string> now;
  // The identifiers the user's search holds now; an entry absent from them has left the result.
  Read(search_.SearchString, onlyGuid, [&](LDAPMessage* entry) { now.insert(Guid(entry)); });
  // Changed objects no longer in the result are dropped; Present already covers them.
  changed.erase(std::remove_if(changed.begin(), changed.end(), [&](const std::string& id) { return !now.count(id); }),
                changed.end());
  // Reads the rest in batches of kIdsPerRead. Example: 250 identifiers give reads of 0–100,
  // 100–200 and 200–250.
  for (std::size_t from = 0; from < changed.size(); from += kIdsPerRead)
    Read(GuidFilter(search_.SearchString, changed, from, std::min(changed.size(), from + kIdsPerRead)), full.data(),
         gather);
  out_.PresentPhase = true;
  // All current identifiers, so any snapshot entry absent from them counts as gone.
  out_.Present.assign(now.begin(), now.end());
}

#if !defined(_WIN32)
void Exchange::IntermediateMessage(LDAPMessage* message, std::unordered_set<std::string>& present) {
  PCHAR name = nullptr;
  berval* value = nullptr;
  const ULONG rc = PxLdapParseIntermediate(ld_, message, &name, &value);
  const Bytes held{value};
  // Decided before `name` is freed, which must happen before any Fail.
  const bool syncInfo = rc == LDAP_SUCCESS && name && std::strcmp(name, kSyncInfoOid) == 0;
  ldap_memfree(name);
  if (rc != LDAP_SUCCESS) Fail("an intermediate answer could not be read", rc);
  // Intermediate responses other than sync information are ignored.
  if (!syncInfo) return;
  if (!value) Fail("the synchronisation information could not be read");
  const Ber decoder = Decoder(*value);
  if (!decoder) Fail("the synchronisation information could not be read");
  ULONG length = 0;
  // The first tag chooses which form of sync information this is.
  const ULONG kind = ber_peek_tag(decoder.get(), &length);
  // A bare new cookie replaces the current one; nothing else is carried.
  if (kind == kInfoNewCookie) {
    berval* cookie = nullptr;
    char scan[] = "O";
    if (ber_scanf(decoder.get(), scan, &cookie) == kNoTag) Fail("the synchronisation information could not be read");
    const Bytes held{cookie};
    out_.Cookie = Text(cookie);
    return;
  }
  if (kind != kInfoRefreshDelete && kind != kInfoRefreshPresent && kind != kInfoIdSet)
    Fail("the synchronisation information could not be read");
  // Steps into the constructed choice to read its optional cookie, boolean and set.
  if (ber_skip_tag(decoder.get(), &length) == kNoTag) Fail("the synchronisation information could not be read");
  bool deletes = false;
  for (ULONG tag = ber_peek_tag(decoder.get(), &length); tag != kNoTag; tag = ber_peek_tag(decoder.get(), &length)) {
    if (tag == kTagOctetString) {
      berval* cookie = nullptr;
      char scan[] = "O";
      if (ber_scanf(decoder.get(), scan, &cookie) == kNoTag) Fail("the synchronisation information could not be read");
      const Bytes held{cookie};
      out_.Cookie = Text(cookie);
    } else if (tag == kTagBoolean) {
      int flag = 0;
      char scan[] = "b";
      if (ber_scanf(decoder.get(), scan, &flag) == kNoTag) Fail("the synchronisation information could not be read");
      // In a syncIdSet, the boolean says whether the set names deleted entries or present ones.
      deletes = flag != 0;
    } else if (tag == kTagSet && kind == kInfoIdSet) {
      char* last = nullptr;
      for (ULONG item = ber_first_element(decoder.get(), &length, &last); item != kNoTag;
           item = ber_next_element(decoder.get(), &length, last)) {
        berval* id = nullptr;
        char scan[] = "O";
        if (ber_scanf(decoder.get(), scan, &id) == kNoTag) Fail("the synchronisation information could not be read");
        const Bytes held{id};
        // Each identifier must be 16 bytes, as in the entry state controls.
        if (id->bv_len != 16) Fail("an identifier of the synchronisation information is damaged");
        if (deletes)
          out_.Deleted.push_back(Text(id));
        else
          present.insert(Text(id));
      }
      break;
    } else {
      break;
    }
  }
}
#endif

void Exchange::ContentSync(const std::string& cookie) {
#if defined(_WIN32)
  (void)cookie;
  // This build always fails here, so the caller falls back to a whole read.
  Fail("content synchronisation needs intermediate responses, which this system's LDAP client does not read");
#else
  // The request is {mode, cookie}, with the cookie left out on a first request.
  const Ber encoder{ber_alloc_t(LBER_USE_DER)};
  berval value{static_cast<ULONG>(cookie.size()), const_cast<char*>(cookie.data())};
  char withCookie[] = "{eO}";
  char without[] = "{e}";
  if (!encoder || (cookie.empty() ? ber_printf(encoder.get(), without, kRefreshOnly)
                                  : ber_printf(encoder.get(), withCookie, kRefreshOnly, &value)) == -1)
    Fail("the synchronisation request could not be made");
  berval* encoded = nullptr;
  if (ber_flatten(encoder.get(), &encoded) != 0) Fail("the synchronisation request could not be made");
  const Bytes request{encoded};
  LDAPControlA control{};
  control.ldctl_oid = const_cast<char*>(kContentSyncControlOid);
  control.ldctl_value = *request;
  control.ldctl_iscritical = 1;
  PLDAPControlA controls[] = {&control, nullptr};
  std::vector<char*> attributes = attributes_.RequestedAttributes();
  // A single search with the user's base, scope and filter; all answers come back on this id.
  const ULONG id = Send(search_.SearchDN, Scope(), search_.SearchString, attributes.data(), controls);
  std::unordered_set<std::string> present;
  // A server with nothing new to tell sends no new cookie: the old one stands.
  out_.Cookie = cookie;
  for (;;) {
    ULONG type = 0;
    Message message = Next(id, type);
    if (type == LDAP_RES_SEARCH_ENTRY) {
      LDAPMessage* entry = ldap_first_entry(ld_, message.get());
      if (!entry) continue;
      PLDAPControlA* returned = nullptr;
      const ULONG rc = ldap_get_entry_controls(ld_, entry, &returned);
      const Controls held{returned};
      if (rc != LDAP_SUCCESS) Fail("an entry's controls could not be read", rc);
      // Every entry of a synchronisation must carry its state; one without it fails the request.
      PLDAPControlA state = Find(returned, kSyncStateOid);
      if (!state) Fail("an entry came without its synchronisation state");
      const Ber decoder = Decoder(state->ldctl_value);
      int kind = 0;
      berval* uuid = nullptr;
      // The sequence is left open so an optional cookie can be peeked for after the identifier.
      char scan[] = "{eO";
      if (!decoder || ber_scanf(decoder.get(), scan, &kind, &uuid) == kNoTag)
        Fail("an entry's synchronisation state could not be read");
      const Bytes heldId{uuid};
      if (uuid->bv_len != 16) Fail("an entry's identifier is damaged");
      ULONG length = 0;
      if (ber_peek_tag(decoder.get(), &length) == kTagOctetString) {
        berval* next = nullptr;
        char cookieScan[] = "O";
        if (ber_scanf(decoder.get(), cookieScan, &next) == kNoTag)
          Fail("an entry's synchronisation state could not be read");
        const Bytes heldCookie{next};
        out_.Cookie = Text(next);
      }
      std::string identifier = Text(uuid);
      // Deleted entries go to Deleted; present ones only mark their identifier; added or changed
      // ones are marked and also filled in as a whole read would.
      if (kind == kStateDelete) {
        out_.Deleted.push_back(std::move(identifier));
      } else if (kind == kStatePresent) {
        present.insert(std::move(identifier));
      } else if (kind == kStateAdd || kind == kStateModify) {
        present.insert(identifier);
        SyncedEntry& changed = out_.Changed.emplace_back();
        changed.Id = std::move(identifier);
        changed.Item.FillFromEntry(ld_, entry, attributes_);
      } else {
        Fail("an entry's synchronisation state is unknown");
      }
    } else if (type == PX_LDAP_RES_INTERMEDIATE) {
      IntermediateMessage(message.get(), present);
    } else if (type == LDAP_RES_SEARCH_RESULT) {
      Controls returned;
      const ULONG code = Result(message.get(), returned);
      // A refresh-required code gets its own reason, since the cookie is stale rather than
      // refused.
      if (code == kSyncRefreshRequired) Fail("the server can no longer tell the changes since the cookie", code);
      if (code != LDAP_SUCCESS)
        Fail(cookie.empty() ? "the server refused the synchronisation" : "the server refused the cookie", code);
      // The final result must carry the done control, or the state is unknown.
      PLDAPControlA done = Find(returned.get(), kSyncDoneOid);
      if (!done) Fail("the server said nothing of the synchronisation state");
      const Ber decoder = Decoder(done->ldctl_value);
      ULONG length = 0;
      char enter[] = "{";
      if (!decoder || ber_scanf(decoder.get(), enter) == kNoTag) Fail("the synchronisation state could not be read");
      bool deletes = false;
      for (ULONG tag = ber_peek_tag(decoder.get(), &length); tag != kNoTag;
           tag = ber_peek_tag(decoder.get(), &length)) {
        if (tag == kTagOctetString) {
          berval* next = nullptr;
          char scan[] = "O";
          if (ber_scanf(decoder.get(), scan, &next) == kNoTag) Fail("the synchronisation state could not be read");
          const Bytes held{next};
          out_.Cookie = Text(next);
        } else if (tag == kTagBoolean) {
          int flag = 0;
          char scan[] = "b";
          if (ber_scanf(decoder.get(), scan, &flag) == kNoTag) Fail("the synchronisation state could not be read");
          deletes = flag != 0;
        } else {
          break;
        }
      }
      // A final answer with no cookie at all, old or new, leaves nothing for the next request.
      if (out_.Cookie.empty()) Fail("the server gave no cookie");
      // Without deletions told one by one, the server told every entry present instead.
      out_.PresentPhase = !deletes;
      if (out_.PresentPhase) out_.Present.assign(present.begin(), present.end());
      return;
    }
  }
#endif
}
}  // namespace

// Resets `offer` first, so any early return offers nothing.
ULONG ReadSyncOffer(LDAP* ld, const SyncSearch& search, SyncOffer& offer) {
  offer = SyncOffer{};
  char supportedControl[] = "supportedControl";
  char namingContexts[] = "namingContexts";
  char vendorName[] = "vendorName";
  char vendorVersion[] = "vendorVersion";
  char dsServiceName[] = "dsServiceName";
  char* attributes[] = {supportedControl, namingContexts, vendorName, vendorVersion, dsServiceName, nullptr};
  char noBase[] = "";
  char anything[] = "(objectClass=*)";
  l_timeval wait = ServerWait(search.TimeOut);
  LDAPMessage* message = nullptr;
  // A synchronous base search on the empty DN (the root DSE), bounded by the same server wait.
  const ULONG rc =
      ldap_search_ext_s(ld, noBase, LDAP_SCOPE_BASE, anything, attributes, 0, nullptr, nullptr, &wait, 0, &message);
  const Message result{message};
  if (ConnectionLost(rc)) return rc;
  // Only a lost connection is reported; a refused or empty root DSE means nothing is offered.
  if (rc != LDAP_SUCCESS || !result) return LDAP_SUCCESS;
  LDAPMessage* entry = ldap_first_entry(ld, result.get());
  if (!entry) return LDAP_SUCCESS;
  // Copies the text values of one attribute and frees the library's array; a missing attribute
  // gives none.
  const auto values = [&](char* name) {
    std::vector<std::string> texts;
    if (PCHAR* found = ldap_get_values(ld, entry, name)) {
      for (PCHAR* value = found; *value; ++value) texts.emplace_back(*value);
      ldap_value_free(found);
    }
    return texts;
  };
  for (const std::string& oid : values(supportedControl)) {
    if (oid == kContentSyncControlOid) offer.ContentSync = true;
    if (oid == LDAP_SERVER_DIRSYNC_OID) offer.DirSync = true;
    if (oid == LDAP_PAGED_RESULT_OID_STRING) offer.Paging = true;
  }
  offer.NamingContexts = values(namingContexts);
  // A sorted copy, so the identity does not depend on the order the server lists contexts;
  // NamingContexts keeps the server's order.
  std::vector<std::string> contexts = offer.NamingContexts;
  std::sort(contexts.begin(), contexts.end());
  for (char* name : {vendorName, vendorVersion, dsServiceName})
    for (const std::string& value : values(name)) offer.ServerIdentity += std::string(name) + "=" + value + "\n";
  for (const std::string& context : contexts) offer.ServerIdentity += "namingContexts=" + context + "\n";
  return LDAP_SUCCESS;
}

SyncMechanism ChooseMechanism(const SyncOffer& offer) {
#if !defined(_WIN32)
  // Content synchronisation needs intermediate responses, read only off Windows.
  if (offer.ContentSync) return SyncMechanism::ContentSync;
#endif
  return offer.DirSync ? SyncMechanism::DirSync : SyncMechanism::None;
}

SyncChanges RequestChanges(LDAP* ld, const SyncSearch& search, const SyncOffer& offer, SyncMechanism mechanism,
                           const std::string& cookie) {
  SyncChanges out;
  try {
    // The Exchange writes into `out`, read below even after a failure.
    Exchange exchange(ld, search, offer, out);
    if (mechanism == SyncMechanism::ContentSync)
      exchange.ContentSync(cookie);
    else if (mechanism == SyncMechanism::DirSync)
      exchange.DirSync(cookie);
    else
      exchange.Fail("the server offers no way to tell its changes");
    // On success, `out` carries the changes and new cookie exactly as filled.
    return out;
  } catch (const MapiFailure&) {
  } catch (const std::bad_alloc&) {
    // A failure while allocating gets its own reason; other failures keep one Fail already set.
    out.Reason = "out of memory";
  } catch (...) {
    if (out.Reason.empty()) out.Reason = "the changes could not be read";
  }
  // A fresh answer, so changes and cookies gathered before the failure are dropped; only Reason
  // and Code carry over.
  SyncChanges refused;
  refused.WholeReadRequired = true;
  refused.Reason = out.Reason;
  refused.Code = out.Code;
  return refused;
}
