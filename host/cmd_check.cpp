// pxab check: tests a profile's directory settings step by step, with the LDAP calls the
// address book makes, and says which step fails and what to change.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client_args.h"
#include "client_session.h"
#include "command.h"
#include "config/profilesettings.h"
#include "directory/ldapattriblist.h"
#include "mapiutil.h"
#include "netprobe.h"
#include "profile_service.h"
#include "winldap.h"

namespace {
const char* const kUsage =
    "Usage: pxab check [--profile NAME]\n"
    "\n"
    "Tests the address book's settings in the profile step by step, as the address book uses\n"
    "them at logon: name resolution, TCP connect, TLS (the certificate's names beside the\n"
    "server name, whether its issuer is trusted, its expiry), the LDAP connection, the bind,\n"
    "whether the server pages its results, the search base, the search (how many entries it\n"
    "returns, and whether the server's size limit cuts it short) and, for every field of the\n"
    "attribute mapping, how many entries carry its attribute. A failing step says what to\n"
    "change; the steps that need it are skipped.\n"
    "\n"
    "Exit status: 0 every step passed, 1 a step failed, 2 wrong command line, 3 the profile\n"
    "cannot be read.\n";

// Entries per page of a paged search: below Active Directory's MaxPageSize of 1,000.
constexpr ULONG kPageSize = 500;
// The longest wait for an answer below LDAP, per address.
constexpr int kConnectSeconds = 10;

// The settings the steps use, as the profile holds them.
struct Settings {
  std::string serverName;
  bool useSSL{};
  bool useVersion3{};
  bool deepSearch{};
  std::string searchDN;
  std::string searchString;
  LONG timeOut{};
  std::string schemaMapping;
  bool authenticate{};
  std::string bindDN;
  std::string password;
};

int Broken(const std::string& text) {
  std::fprintf(stderr, "pxab check: %s\n", text.c_str());
  return kExitBroken;
}

// Reads the address book's settings from the profile's message service.
int ReadSettings(const std::string& profile, Settings& settings) {
  MapiInitialized mapi;
  if (FAILED(mapi.Result())) return Broken("MAPI could not be initialised " + MapiFailureText(mapi.Result()));
  ComPtr<IProfAdmin> admin;
  HRESULT hr = MAPIAdminProfiles(0, admin.put());
  if (FAILED(hr)) return Broken("cannot administer profiles: " + MapiFailureText(hr));
  ComPtr<IMsgServiceAdmin> services;
  hr = admin->AdminServices(const_cast<LPSTR>(profile.c_str()), nullptr, 0, 0, services.put());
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
  std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(code));
  return text;
}

// The LDAP library's own words for why the handle's last call failed, after ": ", or nothing.
std::string Reason(LDAP* ld) {
  PCHAR text = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_ERROR_STRING, &text) != LDAP_SUCCESS || !text) return "";
  // The library's own text, as on Windows: not released here.
  return std::string(": ") + text;
}

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text;
}

// The steps' lines: "ok", "FAIL" with what to change, or "skip" with the step it needs.
class Report {
 public:
  void Pass(const char* step, const std::string& text) { Line("ok  ", step, text); }
  void Fail(const char* step, const std::string& text, const std::string& change) {
    Line("FAIL", step, text);
    if (!change.empty()) std::printf("      %s\n", change.c_str());
    ++failures_;
  }
  void Skip(const char* step, const std::string& why) { Line("skip", step, why); }
  int Status() const { return failures_ ? kExitFailure : kExitOk; }

 private:
  static void Line(const char* mark, const char* step, const std::string& text) {
    std::printf("%s  %s: %s\n", mark, step, text.c_str());
  }
  int failures_ = 0;
};

// The first host of the server name and its port, as the LDAP calls read them.
void FirstHost(const Settings& settings, std::string& host, unsigned short& port) {
  const std::string& name = settings.serverName;
  const std::size_t start = name.find_first_not_of(' ');
  host = start == std::string::npos ? "" : name.substr(start, name.find(' ', start) - start);
  port = settings.useSSL ? 636 : 389;
  const std::size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(':') == colon) {
    port = static_cast<unsigned short>(std::atoi(host.c_str() + colon + 1));
    host.erase(colon);
  }
  if (host.empty()) host = "localhost";
}

// Advice for a failed LDAP call.
std::string WhatToChange(ULONG code, bool tls) {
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
      return tls ? "See the TLS step above: the certificate must carry the server name and be trusted."
                 : "Check ServerName and whether the server runs.";
    case LDAP_TIMEOUT: return "The server did not answer in time: check that it is not stopped or overloaded.";
    default: return "";
  }
}

// A search result, released with it.
class Result {
 public:
  ~Result() {
    if (message_) ldap_msgfree(message_);
  }
  LDAPMessage** put() { return &message_; }
  LDAPMessage* get() const { return message_; }

 private:
  LDAPMessage* message_ = nullptr;
};

// The values of one attribute of the root DSE.
std::vector<std::string> RootDseValues(LDAP* ld, const char* attribute, l_timeval timeout) {
  std::vector<std::string> values;
  char name[64];
  std::snprintf(name, sizeof name, "%s", attribute);
  char* attributes[] = {name, nullptr};
  char empty[] = "";
  char filter[] = "(objectClass=*)";
  Result result;
  if (ldap_search_ext_s(ld, empty, LDAP_SCOPE_BASE, filter, attributes, 0, nullptr, nullptr, &timeout, 0,
                        result.put()) != LDAP_SUCCESS)
    return values;
  LDAPMessage* entry = ldap_first_entry(ld, result.get());
  if (!entry) return values;
  char** found = ldap_get_values(ld, entry, name);
  for (char** value = found; value && *value; ++value) values.emplace_back(*value);
  if (found) ldap_value_free(found);
  return values;
}

class Check {
 public:
  explicit Check(const Settings& settings) : settings_(settings) {}
  ~Check() {
    if (ld_) ldap_unbind(ld_);
  }
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  int Run() {
    std::string host;
    unsigned short port = 0;
    FirstHost(settings_, host, port);
    if (Below(host, port) && Connect() && Bind()) {
      const bool pages = Paging();
      if (Base()) Search(pages);
    }
    return report_.Status();
  }

 private:
  // Name resolution, TCP connect and TLS; false when the LDAP calls cannot succeed.
  bool Below(const std::string& host, unsigned short port) {
    const NetProbe probe = Probe(host, port, settings_.useSSL, kConnectSeconds);
    if (!probe.available) {
      report_.Skip("name resolution, TCP connect, TLS", "not looked at on this system; the LDAP connection shows");
      return true;
    }
    if (!probe.resolved) {
      report_.Fail("name resolution", "'" + host + "' cannot be resolved: " + probe.resolveError,
                   "Set ServerName to the directory server's name or address.");
      return false;
    }
    report_.Pass("name resolution", host + " is " + Join(probe.addresses));
    const std::string where = host + " port " + std::to_string(port);
    if (!probe.connected) {
      report_.Fail("TCP connect", "nothing answers on " + where + " (" + probe.connectError + ")",
                   settings_.useSSL ? "Check that the server runs and offers LDAPS on this port (host:port in "
                                      "ServerName, 3269 for a global catalog)."
                                    : "Check that the server runs and listens on this port (host:port in ServerName).");
      return false;
    }
    report_.Pass("TCP connect", where + " accepts connections (" + probe.connectedTo + ")");
    if (!settings_.useSSL) {
      report_.Skip("TLS", "UseSSL is off: the connection and the bind are not encrypted");
      return true;
    }
    if (!probe.handshake) {
      report_.Fail("TLS", probe.tlsError, "Check that the port speaks LDAPS (636, or 3269 for a global catalog).");
      return false;
    }
    bool good = true;
    const std::string names = probe.names.empty() ? "no names" : Join(probe.names);
    if (probe.nameMatches) {
      report_.Pass("TLS certificate name", "the certificate names " + names + ", which includes '" + host + "'");
    } else {
      report_.Fail("TLS certificate name", "the certificate names " + names + ", not '" + host + "'",
                   "Set ServerName to a name on the certificate, exactly as written there.");
      good = false;
    }
    if (probe.issuerTrusted) {
      report_.Pass("TLS issuer", "'" + probe.issuer + "' is trusted (" + probe.trustSource + ")");
    } else {
      report_.Fail("TLS issuer",
                   "'" + probe.issuer + "': " + probe.trustError + " (trusted: " + probe.trustSource + ")",
                   "Trust the CA that issued the server's certificate: LDAPTLS_CACERT=/path/ca.pem, or TLS_CACERT "
                   "in ldap.conf.");
      good = false;
    }
    if (probe.expired || probe.notYetValid) {
      report_.Fail("TLS validity",
                   probe.expired ? "the certificate expired on " + probe.notAfter : "the certificate is not valid yet",
                   "Have the server's certificate renewed, and check this machine's clock.");
      good = false;
    } else {
      report_.Pass("TLS validity", "the certificate is valid until " + probe.notAfter);
    }
    return good;
  }

  bool Connect() {
    std::vector<char> server(settings_.serverName.begin(), settings_.serverName.end());
    server.push_back('\0');
    ld_ = ldap_sslinit(server.data(), settings_.useSSL ? LDAP_SSL_PORT : LDAP_PORT, settings_.useSSL ? 1 : 0);
    if (!ld_) {
      report_.Fail("LDAP connection", "the LDAP library refused the server name (" + Hex(LdapGetLastError()) + ")",
                   "Set ServerName to a host name or address, optionally host:port.");
      return false;
    }
    int version = LDAP_VERSION3;
    if (settings_.useVersion3) ldap_set_option(ld_, LDAP_OPT_VERSION, &version);
    if (settings_.timeOut != 0) ldap_set_option(ld_, LDAP_OPT_TIMELIMIT, &settings_.timeOut);
    // The directory configured is the one read: referrals lead elsewhere.
    ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    l_timeval timeout{kConnectSeconds, 0};
    const ULONG code = ldap_connect(ld_, &timeout);
    if (code != LDAP_SUCCESS) {
      report_.Fail("LDAP connection", "the LDAP library could not connect (" + Hex(code) + ")" + Reason(ld_),
                   WhatToChange(code, settings_.useSSL));
      return false;
    }
    report_.Pass("LDAP connection", std::string("connected") + (settings_.useSSL ? " over TLS" : ""));
    return true;
  }

  bool Bind() {
    if (!settings_.authenticate) {
      report_.Pass("bind", "none: Authenticate is off, the search runs anonymously");
      return true;
    }
    std::vector<char> dn(settings_.bindDN.begin(), settings_.bindDN.end()),
        password(settings_.password.begin(), settings_.password.end());
    dn.push_back('\0');
    password.push_back('\0');
    // Bounded as every wait for the server: a server that never answers fails the bind.
    ULONG code = LDAP_SUCCESS;
    const ULONG id = ldap_simple_bind(ld_, dn.data(), password.data());
    if (id == static_cast<ULONG>(-1)) {
      code = LdapGetLastError();
    } else {
      l_timeval timeout = Wait();
      LDAPMessage* answer = nullptr;
      const ULONG type = ldap_result(ld_, id, LDAP_MSG_ALL, &timeout, &answer);
      if (type == 0 || type == static_cast<ULONG>(-1)) {
        code = type == 0 ? static_cast<ULONG>(LDAP_TIMEOUT) : LdapGetLastError();
        ldap_abandon(ld_, id);
        if (answer) ldap_msgfree(answer);
      } else {
        code = ldap_result2error(ld_, answer, 1);
      }
    }
    if (code != LDAP_SUCCESS) {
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
    for (const std::string& control : RootDseValues(ld_, "supportedControl", Wait()))
      pages = pages || control == LDAP_PAGED_RESULT_OID_STRING;
    if (pages)
      report_.Pass("paging", "the server pages search results (simple paged results control)");
    else
      report_.Pass("paging", "the server does not page search results: the address book reads it with one search");
    return pages;
  }

  bool Base() {
    std::vector<char> base(settings_.searchDN.begin(), settings_.searchDN.end());
    base.push_back('\0');
    char filter[] = "(objectClass=*)";
    char noAttributes[] = "1.1";
    char* attributes[] = {noAttributes, nullptr};
    Result result;
    l_timeval timeout = Wait();
    const ULONG code = ldap_search_ext_s(ld_, base.data(), LDAP_SCOPE_BASE, filter, attributes, 0, nullptr, nullptr,
                                         &timeout, 0, result.put());
    if (code == LDAP_SUCCESS && ldap_first_entry(ld_, result.get())) {
      report_.Pass("search base", "'" + settings_.searchDN + "' exists");
      return true;
    }
    std::vector<std::string> contexts = RootDseValues(ld_, "namingContexts", Wait());
    const std::string change =
        "Set SearchDN to an entry that holds the people" +
        (contexts.empty() ? std::string(".") : " (the server's naming contexts: " + Join(contexts) + ").");
    report_.Fail("search base",
                 code == LDAP_NO_SUCH_OBJECT ? "'" + settings_.searchDN + "' does not exist on the server"
                                             : "'" + settings_.searchDN + "' cannot be read (" + Hex(code) + ")",
                 change);
    return false;
  }

  // How long to wait for one answer (a page, a bind): the search time limit and some grace.
  l_timeval Wait() const { return l_timeval{settings_.timeOut > 0 ? settings_.timeOut + 10 : 60, 0}; }

  // The entries found and how many of them carry each mapped attribute.
  struct Tally {
    struct Field {
      const char* label;
      std::string* name;
      std::size_t carried = 0;
    };
    std::vector<Field> fields;
    std::size_t entries = 0;

    void Add(LDAP* ld, LDAPMessage* result) {
      for (LDAPMessage* entry = ldap_first_entry(ld, result); entry; entry = ldap_next_entry(ld, entry)) {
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
    }
  };

  // One search as the address book makes it; every page's entries go into the tally.
  ULONG Run(char* base, ULONG scope, char* filter, char** attributes, bool paged, Tally& tally) {
    l_timeval timeout = Wait();
    if (!paged) {
      Result result;
      const ULONG code =
          ldap_search_ext_s(ld_, base, scope, filter, attributes, 0, nullptr, nullptr, &timeout, 0, result.put());
      tally.Add(ld_, result.get());
      return code;
    }
    berval* cookie = nullptr;
    for (;;) {
      PLDAPControlA control = nullptr;
      ULONG code = ldap_create_page_control(ld_, kPageSize, cookie, 1, &control);
      if (cookie) ber_bvfree(cookie);
      cookie = nullptr;
      if (code != LDAP_SUCCESS) return code;
      PLDAPControlA controls[] = {control, nullptr};
      Result result;
      code = ldap_search_ext_s(ld_, base, scope, filter, attributes, 0, controls, nullptr, &timeout, 0, result.put());
      ldap_control_free(control);
      tally.Add(ld_, result.get());
      if (code != LDAP_SUCCESS) return code;
      PLDAPControlA* returned = nullptr;
      ULONG answer = LDAP_SUCCESS;
      code = ldap_parse_result(ld_, result.get(), &answer, nullptr, nullptr, nullptr, &returned, 0);
      if (code == LDAP_SUCCESS) {
        ULONG total = 0;
        code = ldap_parse_page_control(ld_, returned, &total, &cookie);
      }
      if (returned) ldap_controls_free(returned);
      if (code != LDAP_SUCCESS) return code;
      if (!cookie || cookie->bv_len == 0) {
        if (cookie) ber_bvfree(cookie);
        return LDAP_SUCCESS;
      }
    }
  }

  void Search(bool pages) {
    LDAPAttribList mapping;
    mapping.Parse(settings_.schemaMapping);
    std::vector<char*> attributes = mapping.RequestedAttributes();
    std::vector<char> base(settings_.searchDN.begin(), settings_.searchDN.end()),
        filter(settings_.searchString.begin(), settings_.searchString.end());
    base.push_back('\0');
    filter.push_back('\0');
    const ULONG scope = settings_.deepSearch ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_ONELEVEL;
    const std::string what = std::string("the filter '") + filter.data() + "' " +
                             (settings_.deepSearch ? "below" : "directly below") + " the search base";
    // The server's size limit, as an unpaged search without attributes meets it.
    char noAttributes[] = "1.1";
    char* none[] = {noAttributes, nullptr};
    Tally probe;
    const ULONG probed = Run(base.data(), scope, filter.data(), none, false, probe);
    const bool limited = probed == LDAP_SIZELIMIT_EXCEEDED;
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
    const ULONG code = Run(base.data(), scope, filter.data(), attributes.data(), pages, tally);
    if (code == LDAP_SIZELIMIT_EXCEEDED) {
      report_.Fail("size limit",
                   "the server stops a search after " + Number(probe.entries) + " entries, a paged one too (after " +
                       Number(tally.entries) + ", " + Hex(code) + ")" + Reason(ld_),
                   "Raise the server's size limit for paged searches (slapd: size.prtotal), or narrow SearchString "
                   "or SearchDN.");
      return;
    }
    if (limited && code != LDAP_SUCCESS && code != LDAP_TIMELIMIT_EXCEEDED && code != LDAP_TIMEOUT) {
      report_.Fail("size limit",
                   "the server stops an unpaged search after " + Number(probe.entries) + " entries, and refuses to " +
                       "page it (" + Hex(code) + ")" + Reason(ld_),
                   "Let the bind DN page its searches (slapd: size.prtotal), or raise the server's size limit for it.");
      return;
    }
    if (limited)
      report_.Pass("size limit", "the server stops an unpaged search after " + Number(probe.entries) +
                                     " entries; paged, the address book reads past it");
    else if (probed == LDAP_SUCCESS)
      report_.Pass("size limit", "the search is not cut short");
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
  if (!ParseClientArgs(args, {}, parsed, error)) return ClientUsage("check", error);
  if (parsed.help) {
    std::printf("%s\n%s", kUsage, ClientOptionsHelp());
    return kExitOk;
  }
  if (!parsed.words.empty()) return ClientUsage("check", "unexpected argument '" + parsed.words[0] + "'");
  Settings settings;
  if (const int status = ReadSettings(parsed.profile, settings)) return status;
  std::printf("Checking the profile '%s': %s%s\n", parsed.profile.c_str(),
              settings.serverName.empty() ? "localhost" : settings.serverName.c_str(),
              settings.useSSL ? " over LDAPS" : "");
  Check check(settings);
  const int status = check.Run();
  std::fflush(stdout);
  return status;
}

const CommandRegistrar checkCommand({"check", "test a profile's directory settings step by step", RunCheck});
}  // namespace
