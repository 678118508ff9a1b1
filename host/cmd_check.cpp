// pxab check: tests a profile's directory settings step by step, with the LDAP calls the
// address book makes, and says which step fails and what to change.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client_args.h"
#include "client_session.h"
#include "command.h"
#include "config/profilesettings.h"
#include "directory/ldapattriblist.h"
#include "directory/ldapsteps.h"
#include "directory/ldapsync.h"
#include "mapiutil.h"
#include "netprobe.h"
#include "profile_service.h"
#include "translate.h"
#include "winldap.h"

namespace {
// Printed by RunCheck followed by ClientOptionsHelp().
const char* const kUsage =
    "Usage: pxab check [--profile NAME]\n"
    "\n"
    "Tests the address book's settings in the profile step by step, as the address book uses\n"
    "them at logon: name resolution, TCP connect, TLS (the certificate's names beside the\n"
    "server name, whether its issuer is trusted, its expiry), the LDAP connection, the bind,\n"
    "whether the server pages its results, which change tracking it offers and whether this\n"
    "account may use it (informational: without it each logon reads the whole directory), the\n"
    "search base, the search (how many entries it returns, and whether the server's size limit\n"
    "cuts it short) and, for every field of the attribute mapping, how many entries carry its\n"
    "attribute. A failing step says what to change; the steps that need it are skipped.\n"
    "\n"
    "Exit status: 0 every step passed, 1 a step failed, 2 wrong command line, 3 the profile\n"
    "cannot be read.\n";

// The settings the steps use, as the profile holds them.
struct Settings {
  std::string serverName;
  bool useSSL{};
  bool useVersion3{};
  bool deepSearch{};
  std::string searchDN;
  std::string searchString;
  // Kept as the profile's number and narrowed to 32 bits by Check::TimeOut().
  LONG timeOut{};
  std::string schemaMapping;
  bool authenticate{};
  std::string bindDN;
  std::string password;
};

// Returns kExitBroken (3 in the usage), which RunCheck passes on unchanged.
int Broken(const std::string& text) {
  std::fprintf(stderr, "pxab check: %s\n", text.c_str());
  return kExitBroken;
}

// Reads the address book's settings from the profile's message service.
int ReadSettings(const std::string& profile, Settings& settings) {
  // mapi is declared before the ComPtr objects below, so they are destroyed before it at every
  // return.
  MapiInitialized mapi;
  if (FAILED(mapi.Result())) return Broken("MAPI could not be initialised " + MapiFailureText(mapi.Result()));
  ComPtr<IProfAdmin> admin;
  HRESULT hr = MAPIAdminProfiles(0, admin.put());
  if (FAILED(hr)) return Broken("cannot administer profiles: " + MapiFailureText(hr));
  ComPtr<IMsgServiceAdmin> services;
  // const_cast because the call takes a non-const LPSTR for the profile name.
  hr = admin->AdminServices(const_cast<LPSTR>(profile.c_str()), nullptr, 0, 0, services.put());
  // MAPI_E_NOT_FOUND is tested before FAILED so that a missing profile gets its own message.
  if (hr == MAPI_E_NOT_FOUND) return Broken("no profile '" + profile + "'");
  if (FAILED(hr)) return Broken("cannot open the profile '" + profile + "': " + MapiFailureText(hr));
  MAPIUID uid{};
  hr = FindAddressBookService(services.get(), uid);
  if (hr == MAPI_E_NOT_FOUND) return Broken("the profile '" + profile + "' holds no Pernix LDAP Address Book service");
  if (FAILED(hr)) return Broken("cannot read the profile's services: " + MapiFailureText(hr));
  ComPtr<IProfSect> section;
  hr = services->OpenProfileSection(&uid, nullptr, 0, section.put());
  if (FAILED(hr)) return Broken("cannot open the address book's settings: " + MapiFailureText(hr));
  StoredSettings stored;
  hr = stored.Read(section.get());
  if (FAILED(hr)) return Broken("cannot read the address book's settings: " + MapiFailureText(hr));
  // Copies each stored property into Settings, so that the steps no longer touch MAPI.
  settings.serverName = stored.Text(PR_LDAP_SERVER_NAME);
  settings.useSSL = stored.Flag(PR_LDAP_USE_SSL);
  settings.useVersion3 = stored.Flag(PR_LDAP_VERSION3);
  settings.deepSearch = stored.Flag(PR_LDAP_DEEP_SEARCH);
  settings.searchDN = stored.Text(PR_LDAP_SEARCH_DN);
  settings.searchString = stored.Text(PR_LDAP_SEARCH_STRING);
  settings.timeOut = stored.Number(PR_LDAP_TIMEOUT);
  settings.schemaMapping = stored.Text(PR_LDAP_SCHEMA_MAPPING);
  settings.authenticate = stored.Flag(PR_LDAP_AUTHENTICATE);
  settings.bindDN = stored.Text(PR_LDAP_BIND_DN);
  settings.password = stored.Text(PR_LDAP_PASSWORD);
  return kExitOk;
}

// "2,500"
std::string Number(std::size_t n) {
  // Puts a comma before each digit whose remaining count, itself included, is a multiple of three.
  // For 2500 the digits are "2500": at i=1, 4-1=3 gives "2,500". 1000000 gets commas at i=1 and
  // i=4, giving "1,000,000", and 999 gets none.
  const std::string digits = std::to_string(n);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string Hex(ULONG code) {
  char text[16];
  // For example, code 81 becomes "0x51".
  std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(code));
  return text;
}

// The LDAP library's own words for why the handle's last call failed, after ": ", or nothing.
std::string Reason(LDAP* ld) {
  PCHAR text = nullptr;
  // A failed call or a null text gives an empty string, so callers can always append the result.
  if (ldap_get_option(ld, LDAP_OPT_ERROR_STRING, &text) != LDAP_SUCCESS || !text) return "";
  // The library's own text, as on Windows: not released here.
  return std::string(": ") + text;
}

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  // Puts ", " between the words only, never before the first; for example {"a","b"} gives "a, b".
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

// The steps' lines: "ok", "FAIL" with what to change, or "skip" with the step it needs.
class Report {
 public:
  // Every line has the form "mark  step: text". Only Fail counts toward the exit status, so Skip
  // and Note lines never change it.
  void Pass(const char* step, const std::string& text) { Line("ok  ", step, text); }
  void Fail(const char* step, const std::string& text, const std::string& change) {
    Line("FAIL", step, text);
    // The advice goes on its own indented line under the FAIL line, and an empty one prints
    // nothing.
    if (!change.empty()) std::printf("      %s\n", change.c_str());
    ++failures_;
  }
  void Skip(const char* step, const std::string& why) { Line("skip", step, why); }
  // What the user may want to know, which fails nothing.
  void Note(const char* step, const std::string& text) { Line("note", step, text); }
  // One failure is enough for exit status 1.
  int Status() const { return failures_ ? kExitFailure : kExitOk; }

 private:
  static void Line(const char* mark, const char* step, const std::string& text) {
    std::printf("%s  %s: %s\n", mark, step, text.c_str());
  }
  int failures_ = 0;
};

// Advice for a failed LDAP call.
std::string WhatToChange(ULONG code, bool tls) {
  // Codes not listed give an empty string, and Report::Fail then prints no advice line.
  switch (code) {
    case LDAP_INVALID_CREDENTIALS: return "Check BindDN (a full DN, user@domain or DOMAIN\\user) and the password.";
    case LDAP_STRONG_AUTH_REQUIRED:
    case LDAP_CONFIDENTIALITY_REQUIRED:
      return "The server requires a secure connection for this bind: set UseSSL to true.";
    case LDAP_INAPPROPRIATE_AUTH:
    case LDAP_UNWILLING_TO_PERFORM:
      return "The server does not accept this bind: check BindDN and the password (an empty password is refused).";
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
      // With UseSSL on, Connect has already reported the certificate, so the advice points there
      // instead of at the server.
      return tls ? "See the TLS step above: the certificate must carry the server name and be trusted."
                 : "Check ServerName and whether the server runs.";
    case LDAP_TIMEOUT: return "The server did not answer in time: check that it is not stopped or overloaded.";
    default: return "";
  }
}

// The logon's steps (ldapsteps.h), each reported: what it found, or what to change.
class Check {
 public:
  // Holds a reference: the Settings must outlive the Check, as they do in RunCheck.
  explicit Check(const Settings& settings) : settings_(settings) {}
  ~Check() {
    // Unbinds the handle Open made, whichever step stopped the run.
    if (ld_) ldap_unbind(ld_);
  }
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  int Run() {
    // The network probe runs before any LDAP call. The && chain stops at the first of Below,
    // Connect and Bind to fail. ChangeTracking only reports and gates nothing, and Search runs
    // only after Base found the search base, using the paging answer.
    const NetProbe probe = Probe(settings_.serverName, settings_.useSSL, ldapsteps::kConnectSeconds);
    if (Below(probe) && Connect(probe) && Bind()) {
      const bool pages = Paging();
      ChangeTracking();
      if (Base()) Search(pages);
    }
    return report_.Status();
  }

 private:
  std::int32_t TimeOut() const { return static_cast<std::int32_t>(settings_.timeOut); }

  // Name resolution and TCP connect; false when the LDAP calls cannot succeed.
  bool Below(const NetProbe& probe) {
    // Without a probe on this system, true lets the LDAP connection step report instead.
    if (!probe.available) {
      report_.Skip("name resolution, TCP connect, TLS", "not looked at on this system; the LDAP connection shows");
      return true;
    }
    // A server name the LDAP calls refuse is the LDAP connection's failure.
    if (!probe.parsed) return true;
    const std::string& host = probe.host;
    if (!probe.resolved) {
      report_.Fail("name resolution", "'" + host + "' cannot be resolved: " + probe.resolveError,
                   "Set ServerName to the directory server's name or address.");
      return false;
    }
    report_.Pass("name resolution", host + " is " + Join(probe.addresses));
    const std::string where = host + " port " + std::to_string(probe.port);
    if (!probe.connected) {
      report_.Fail("TCP connect", "nothing answers on " + where + " (" + probe.connectError + ")",
                   settings_.useSSL ? "Check that the server runs and offers LDAPS on this port (host:port in "
                                      "ServerName, 3269 for a global catalog)."
                                    : "Check that the server runs and listens on this port (host:port in ServerName).");
      return false;
    }
    report_.Pass("TCP connect", where + " accepts connections (" + probe.connectedTo + ")");
    // With UseSSL on, the TLS lines come later, from Connect, once the LDAP connection exists.
    if (!settings_.useSSL) report_.Skip("TLS", "UseSSL is off: the connection and the bind are not encrypted");
    return true;
  }

  // The certificate of the server the connection reached; false when it is refused.
  bool Tls() {
    // Examines the certificate over ld_ after ldapsteps::Connect. Without TLS examination on this
    // system, true leaves the verdict to the connect code.
    const TlsProbe tls = ExamineTls(ld_, ldapsteps::kConnectSeconds);
    if (!tls.available) return true;
    if (!tls.handshake) {
      report_.Fail("TLS", tls.tlsError, "Check that the port speaks LDAPS (636, or 3269 for a global catalog).");
      return false;
    }
    // The name, issuer and validity steps are all reported before returning, so every certificate
    // problem shows in one run.
    bool good = true;
    const std::string names = tls.names.empty() ? "no names" : Join(tls.names);
    if (tls.nameMatches) {
      report_.Pass("TLS certificate name", "the certificate names " + names + ", which includes '" + tls.host + "'");
    } else {
      report_.Fail("TLS certificate name", "the certificate names " + names + ", not '" + tls.host + "'",
                   "Set ServerName to a name on the certificate, exactly as written there.");
      good = false;
    }
    if (tls.issuerTrusted) {
      report_.Pass("TLS issuer", "'" + tls.issuer + "' is trusted (" + tls.trustSource + ")");
    } else {
      report_.Fail("TLS issuer", "'" + tls.issuer + "': " + tls.trustError + " (trusted: " + tls.trustSource + ")",
                   "Trust the CA that issued the server's certificate: LDAPTLS_CACERT=/path/ca.pem, or TLS_CACERT "
                   "in ldap.conf.");
      good = false;
    }
    if (tls.expired || tls.notYetValid) {
      // Expiry is named with its date; a certificate that is not valid yet gets the same advice.
      report_.Fail("TLS validity",
                   tls.expired ? "the certificate expired on " + tls.notAfter : "the certificate is not valid yet",
                   "Have the server's certificate renewed, and check this machine's clock.");
      good = false;
    } else {
      report_.Pass("TLS validity", "the certificate is valid until " + tls.notAfter);
    }
    return good;
  }

  bool Connect(const NetProbe& probe) {
    // Open creates ld_ and sets its options. UnusableName means the server name itself was
    // refused; any other result besides Yes means an option was refused.
    const ldapsteps::Opened opened =
        ldapsteps::Open({settings_.serverName, settings_.useSSL, settings_.useVersion3, TimeOut()}, ld_);
    if (opened == ldapsteps::Opened::UnusableName) {
      report_.Fail("LDAP connection", "the LDAP library refused the server name (" + Hex(LdapGetLastError()) + ")",
                   "Set ServerName to a host name or address, optionally host:port.");
      return false;
    }
    if (opened != ldapsteps::Opened::Yes) {
      report_.Fail("LDAP connection", "the LDAP library refused an option (" + Hex(LdapGetLastError()) + ")", "");
      return false;
    }
    const ULONG code = ldapsteps::Connect(ld_);
    // With UseSSL on and the probe available, a refused certificate ends the step here, ahead of
    // the connect code. The TLS lines then explain a failure that would otherwise show only as a
    // code.
    if (settings_.useSSL && probe.available && !Tls()) return false;
    if (code != LDAP_SUCCESS) {
      report_.Fail("LDAP connection", "the LDAP library could not connect (" + Hex(code) + ")" + Reason(ld_),
                   WhatToChange(code, settings_.useSSL));
      return false;
    }
    report_.Pass("LDAP connection", std::string("connected") + (settings_.useSSL ? " over TLS" : ""));
    return true;
  }

  bool Bind() {
    // With Authenticate off no bind call is made, and the step still passes.
    if (!settings_.authenticate) {
      report_.Pass("bind", "none: Authenticate is off, the search runs anonymously");
      return true;
    }
    const ULONG code = ldapsteps::Bind(ld_, settings_.bindDN, settings_.password, TimeOut());
    if (code != LDAP_SUCCESS) {
      // Picks the wording from the code: bad credentials, a required secure connection, or a
      // general failure.
      const char* what = code == LDAP_INVALID_CREDENTIALS ? "the server refused the bind DN or password"
                         : code == LDAP_STRONG_AUTH_REQUIRED || code == LDAP_CONFIDENTIALITY_REQUIRED
                             ? "the server refuses this bind without a secure connection"
                             : "the bind failed";
      report_.Fail("bind", std::string(what) + " as '" + settings_.bindDN + "' (" + Hex(code) + ")" + Reason(ld_),
                   WhatToChange(code, settings_.useSSL));
      return false;
    }
    report_.Pass("bind", "bound as '" + settings_.bindDN + "'");
    return true;
  }

  bool Paging() {
    bool pages = false;
    // A connection lost here fails the steps after it.
    ldapsteps::OffersPaging(ld_, TimeOut(), pages);
    if (pages)
      report_.Pass("paging", "the server pages search results (simple paged results control)");
    else
      report_.Pass("paging", "the server does not page search results: the address book reads it with one search");
    return pages;
  }

  // Which way of telling its changes the server offers, and whether it takes from this account
  // the request a logon would make (for an empty part of the directory, so that it costs little).
  void ChangeTracking() {
    SyncSearch search;
    search.SearchDN = settings_.searchDN;
    // Every entry has objectClass, so this filter matches nothing and the request only tests
    // whether the server takes it.
    search.SearchString = "(!(objectClass=*))";
    search.AttribList.Parse(settings_.schemaMapping);
    search.TimeOut = TimeOut();
    SyncOffer offer;
    // A connection lost here fails the steps after it.
    if (ReadSyncOffer(ld_, search, offer) != LDAP_SUCCESS) return;
    const SyncMechanism mechanism = ChooseMechanism(offer);
    const char* const step = "change tracking";
    if (mechanism == SyncMechanism::None) {
      report_.Pass(step, Tr("the server offers none: each logon reads the whole directory"));
      return;
    }
    const std::string name = mechanism == SyncMechanism::ContentSync ? Tr("content synchronisation (RFC 4533)")
                                                                     : Tr("DirSync with object security");
    const SyncChanges changes = RequestChanges(ld_, search, offer, mechanism, "");
    if (!changes.WholeReadRequired) {
      report_.Pass(step, Filled(Tr("the server offers %s and accepts it from this account: a logon with a cache "
                                   "reads only the changes"),
                                name));
      return;
    }
    // The reason, the hex code when the call did not succeed, and the library's text except after
    // LDAP_TIMEOUT. The result is a Note, since the address book still works by reading the whole
    // directory.
    const std::string why = changes.Reason + (changes.Code != LDAP_SUCCESS ? " (" + Hex(changes.Code) + ")" : "") +
                            (changes.Code != LDAP_SUCCESS && changes.Code != LDAP_TIMEOUT ? Reason(ld_) : "");
    report_.Note(
        step, Filled(Tr("the server offers %s but refuses it: %s; each logon reads the whole directory"), name, why));
  }

  // The entries found and how many of them carry each mapped attribute.
  struct Tally {
    // name points into the LDAPAttribList that Search fills, which must outlive the tally; an
    // empty name means the field is not mapped.
    struct Field {
      const char* label;
      std::string* name;
      std::size_t carried = 0;
    };
    std::vector<Field> fields;
    std::size_t entries = 0;

    // Counts the entry, then for each mapped field asks for the attribute's values. A non-null
    // result means the entry carries it, and the values are freed at once.
    void Add(LDAP* ld, LDAPMessage* entry) {
      ++entries;
      for (Field& field : fields) {
        if (field.name->empty()) continue;
        char** values = ldap_get_values(ld, entry, field.name->data());
        if (values) {
          ++field.carried;
          ldap_value_free(values);
        }
      }
    }
  };

  // The logon's search step with these parts; every entry goes into the tally.
  ULONG Run(const std::string& base, ULONG scope, const std::string& filter, std::vector<char*> attributes, bool paged,
            Tally& tally) {
    ldapsteps::Search search;
    search.base = base;
    search.scope = scope;
    search.filter = filter;
    search.attributes = std::move(attributes);
    search.timeOut = TimeOut();
    search.paged = paged;
    search.entry = [&tally](LDAP* ld, LDAPMessage* entry) { tally.Add(ld, entry); };
    return ldapsteps::Run(ld_, search);
  }

  // Attributes asked for where only the entries count: none.
  static std::vector<char*> NoAttributes() {
    // "1.1" is LDAP's request for no attributes. The array is static so that the pointer outlives
    // the call, and the list ends in nullptr.
    static char noAttributes[] = "1.1";
    return {noAttributes, nullptr};
  }

  bool Base() {
    Tally found;
    // A base-scope search with (objectClass=*) finds the search base itself when it exists and can
    // be read.
    const ULONG code = Run(settings_.searchDN, LDAP_SCOPE_BASE, "(objectClass=*)", NoAttributes(), false, found);
    if (code == LDAP_SUCCESS && found.entries > 0) {
      report_.Pass("search base", "'" + settings_.searchDN + "' exists");
      return true;
    }
    std::vector<std::string> contexts;
    // The root DSE's naming contexts become a hint in the advice; with none found the advice ends
    // at a full stop.
    ldapsteps::RootDse(ld_, "namingContexts", TimeOut(), contexts);
    const std::string change =
        "Set SearchDN to an entry that holds the people" +
        (contexts.empty() ? std::string(".") : " (the server's naming contexts: " + Join(contexts) + ").");
    report_.Fail("search base",
                 code == LDAP_NO_SUCH_OBJECT ? "'" + settings_.searchDN + "' does not exist on the server"
                                             : "'" + settings_.searchDN + "' cannot be read (" + Hex(code) + ")",
                 change);
    return false;
  }

  void Search(bool pages) {
    LDAPAttribList mapping;
    mapping.Parse(settings_.schemaMapping);
    // DeepSearch takes in the whole subtree; otherwise only the entries directly below the base.
    const ULONG scope = settings_.deepSearch ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_ONELEVEL;
    const std::string& filter = settings_.searchString;
    const std::string what =
        "the filter '" + filter + "' " + (settings_.deepSearch ? "below" : "directly below") + " the search base";
    // The server's size limit, as an unpaged search without attributes meets it.
    Tally probe;
    // probe.entries is how many entries came back before any limit, and it is used in every
    // size-limit message.
    const ULONG probed = Run(settings_.searchDN, scope, filter, NoAttributes(), false, probe);
    const bool limited = probed == LDAP_SIZELIMIT_EXCEEDED;
    // Cut short and unable to page: the address book could not read past the limit, so the step
    // ends here.
    if (limited && !pages) {
      report_.Fail("size limit",
                   "the server stops the search at its size limit, after " + Number(probe.entries) + " entries (" +
                       Hex(probed) + "), and does not page",
                   "Raise the server's size limit for the bind DN, or narrow SearchString or SearchDN.");
      return;
    }
    Tally tally;
    tally.fields = {{"Display name", &mapping.CommonName},
                    {"First Name", &mapping.FirstName},
                    {"Last Name", &mapping.LastName},
                    {"Title", &mapping.Title},
                    {"Company", &mapping.Company},
                    {"Department", &mapping.Department},
                    {"Telephone Number", &mapping.TelephoneNumber},
                    {"Fax Number", &mapping.FaxNumber},
                    {"Mobile", &mapping.Mobile},
                    {"E-mail Address", &mapping.EMailAddress}};
    // The real search asks for the mapped attributes and pages when the server does, so each entry
    // is counted in the tally.
    const ULONG code = Run(settings_.searchDN, scope, filter, mapping.RequestedAttributes(), pages, tally);
    if (code == LDAP_SIZELIMIT_EXCEEDED) {
      report_.Fail("size limit",
                   "the server stops a search after " + Number(probe.entries) + " entries, a paged one too (after " +
                       Number(tally.entries) + ", " + Hex(code) + ")" + Reason(ld_),
                   "Raise the server's size limit for paged searches (slapd: size.prtotal), or narrow SearchString "
                   "or SearchDN.");
      return;
    }
    // Cut short unpaged, and the paged search then failed with something other than a time limit:
    // the server refuses to page past its limit.
    if (limited && code != LDAP_SUCCESS && code != LDAP_TIMELIMIT_EXCEEDED && code != LDAP_TIMEOUT) {
      report_.Fail("size limit",
                   "the server stops an unpaged search after " + Number(probe.entries) + " entries, and refuses to " +
                       "page it (" + Hex(code) + ")" + Reason(ld_),
                   "Let the bind DN page its searches (slapd: size.prtotal), or raise the server's size limit for it.");
      return;
    }
    // If the probe ended with some other error, no size-limit line is printed; the search line
    // reports the real search.
    if (limited)
      report_.Pass("size limit", "the server stops an unpaged search after " + Number(probe.entries) +
                                     " entries; paged, the address book reads past it");
    else if (probed == LDAP_SUCCESS)
      report_.Pass("size limit", "the search is not cut short");
    // A time limit is reported with the entries counted so far, and the mapping counts are not
    // printed.
    if (code == LDAP_TIMELIMIT_EXCEEDED || code == LDAP_TIMEOUT) {
      report_.Fail("search",
                   "the search ran out of time after " + Number(tally.entries) + " entries (" + Hex(code) + ")",
                   "Raise TimeOut (0 leaves the server's own limit), or narrow SearchString or SearchDN.");
      return;
    }
    if (code != LDAP_SUCCESS) {
      report_.Fail("search", what + " failed (" + Hex(code) + ")" + Reason(ld_),
                   code == LDAP_FILTER_ERROR ? "Set SearchString to a valid LDAP filter, such as (objectClass=person)."
                                             : WhatToChange(code, settings_.useSSL));
      return;
    }
    if (tally.entries == 0) {
      report_.Fail("search", what + " finds no entries",
                   "Check SearchDN, SearchString and DeepSearch (on for people in folders below the search base).");
      return;
    }
    report_.Pass("search", what + " finds " + Number(tally.entries) + " entries" + (pages ? ", in pages" : ""));
    // For each field: unmapped ones are skipped, and a mapped attribute that no entry carries
    // fails. For example, 0 of 2,500 fails, while 1 of 2,500 passes.
    for (const Tally::Field& field : tally.fields) {
      if (field.name->empty()) {
        report_.Skip("mapping", std::string(field.label) + ": not mapped");
        continue;
      }
      const std::string text = std::string(field.label) + ": " + Number(field.carried) + " of " +
                               Number(tally.entries) + " entries carry '" + *field.name + "'";
      if (field.carried == 0)
        report_.Fail("mapping", text,
                     "If the directory keeps " + std::string(field.label) +
                         " in another attribute, map it there (Active Directory's are in the shipped "
                         "active-directory.pxm).");
      else
        report_.Pass("mapping", text);
    }
  }

  const Settings& settings_;
  Report report_;
  LDAP* ld_ = nullptr;
};

int RunCheck(const std::vector<std::string>& args) {
  ClientArgs parsed;
  std::string error;
  // Arguments are parsed first, so a malformed command line is refused even when it asks for help.
  if (!ParseClientArgs(args, {}, parsed, error)) return ClientUsage("check", error);
  if (parsed.help) {
    std::printf("%s\n%s", kUsage, ClientOptionsHelp());
    return kExitOk;
  }
  if (!parsed.words.empty()) return ClientUsage("check", "unexpected argument '" + parsed.words[0] + "'");
  Settings settings;
  // Any nonzero status from reading the profile ends the command before any step runs.
  if (const int status = ReadSettings(parsed.profile, settings)) return status;
  // An empty ServerName is shown as localhost.
  std::printf("Checking the profile '%s': %s%s\n", parsed.profile.c_str(),
              settings.serverName.empty() ? "localhost" : settings.serverName.c_str(),
              settings.useSSL ? " over LDAPS" : "");
  Check check(settings);
  const int status = check.Run();
  // Flushes the report so that all its lines are written before the status is returned.
  std::fflush(stdout);
  return status;
}

// Registers the command during static initialisation, as the cache command does.
const CommandRegistrar checkCommand({"check", "test a profile's directory settings step by step", RunCheck});
}  // namespace
