// pxab profile: MAPI profiles holding the address book's message service, made and configured
// as MAPI clients do it (IProfAdmin, IMsgServiceAdmin).
#include <cstdio>
#include <string>
#include <vector>

#include "client_args.h"
#include "client_session.h"
#include "command.h"
#include "config/profilesettings.h"
#include "jsonline.h"
#include "mapiutil.h"
#include "output.h"
#include "profile_fields.h"
#include "profile_service.h"
#include "properties.h"

namespace {
// The display name that create gives to the message service it adds; CreateMsgService is handed
// kServiceName as the service itself.
constexpr const char* kServiceDisplayName = "Pernix LDAP Address Book";

// With --help this goes to stdout and with no sub-command to stderr, in both cases followed by the
// shared client options.
const char* const kUsage =
    "Usage: pxab profile create NAME [--set FIELD=VALUE]... [--password-file FILE] [--dialog]\n"
    "       pxab profile configure NAME [--set FIELD=VALUE]... [--password-file FILE] [--dialog]\n"
    "       pxab profile show NAME\n"
    "       pxab profile list [--format json|table|tsv]\n"
    "       pxab profile delete NAME\n"
    "\n"
    "create makes a MAPI profile holding the address book's message service and configures it\n"
    "with the values given; configure changes an existing one. FIELD is a setting of the\n"
    "address book: DisplayName, ShowNamesBy (0 first, 1 last, 2 cn), Comment, ServerName,\n"
    "Port, UseSSL, UseVersion3, DeepSearch, SearchDN, TimeOut, SchemaMapping (the text, or\n"
    "@FILE), CacheFileName, SearchString, Authenticate, BindDN; flags take true or false.\n"
    "Without SchemaMapping, create stores the configuration dialog's default mapping; without\n"
    "CacheFileName, $XDG_CACHE_HOME/pxab/NAME.pxb (~/.cache/pxab/NAME.pxb when it is not set).\n"
    "  --password-file FILE the bind password: the file's first line\n"
    "  --dialog             show the configuration dialog as well (SERVICE_UI_ALWAYS)\n"
    "NAME defaults to --profile's. show prints the 17 settings as one JSON object (a set\n"
    "password as \"********\"); list prints the profiles as a table on a terminal, else one\n"
    "JSON line per profile (--format chooses).\n"
    "\n"
    "Exit status: 0 done, 1 no such profile, 2 wrong command line (nothing is written), 3 the\n"
    "profile or the message service failed.\n";

// Holds the MAPI objects that one sub-command works with. Admin fills admin_, Service fills
// services_ and uid_, and Configure uses both services_ and uid_, so each of these needs the
// earlier step to have succeeded. what_ names the sub-command in every message.
class ProfileCommand {
 public:
  explicit ProfileCommand(std::string what) : what_(std::move(what)) {}

  // Returns kExitBroken (exit status 3) so that callers can return the result of printing the
  // message directly.
  int Broken(const std::string& text) {
    std::fprintf(stderr, "pxab profile %s: %s\n", what_.c_str(), text.c_str());
    return kExitBroken;
  }

  // The failure of MAPI initialisation is checked before profile administration is requested; on
  // success admin_ is set.
  int Admin() {
    if (FAILED(mapi_.Result())) return Broken("MAPI could not be initialised " + MapiFailureText(mapi_.Result()));
    const HRESULT hr = MAPIAdminProfiles(0, admin_.put());
    if (FAILED(hr)) return Broken("cannot administer profiles: " + MapiFailureText(hr));
    return kExitOk;
  }

  // The profile's service administration and the address book's service in it.
  int Service(const std::string& profile, bool mustHaveService = true) {
    // Service calls Admin itself, so its callers never call Admin first.
    if (const int status = Admin()) return status;
    HRESULT hr = admin_->AdminServices(const_cast<LPSTR>(profile.c_str()), nullptr, 0, 0, services_.put());
    // A missing profile is exit 1 ("no such profile"), kept apart from other failures, which are
    // exit 3.
    if (hr == MAPI_E_NOT_FOUND) {
      std::fprintf(stderr, "pxab profile %s: no profile '%s'\n", what_.c_str(), profile.c_str());
      return kExitFailure;
    }
    if (FAILED(hr)) return Broken("cannot open the profile '" + profile + "': " + MapiFailureText(hr));
    // Sets uid_ to the UID of the address book's service. MAPI_E_NOT_FOUND means the profile holds
    // no such service, and that is an error only when mustHaveService is true.
    hr = FindAddressBookService(services_.get(), uid_);
    if (FAILED(hr) && hr != MAPI_E_NOT_FOUND)
      return Broken("cannot read the profile's services: " + MapiFailureText(hr));
    haveService_ = SUCCEEDED(hr);
    if (mustHaveService && !haveService_)
      return Broken("the profile '" + profile + "' holds no Pernix LDAP Address Book service");
    return kExitOk;
  }

  // uid_ must already have been set by Service. The array from values is passed straight into the
  // call, so values must outlive it. Without dialog the flags are 0 and no dialog is asked for.
  int Configure(ProfileValues& values, bool dialog) {
    const HRESULT hr = services_->ConfigureMsgService(
        &uid_, 0, dialog ? SERVICE_UI_ALWAYS : 0, static_cast<ULONG>(values.Values().size()), values.Values().data());
    // The service entry refuses its dialog when this process cannot show a window.
    if (dialog && hr == MAPI_E_NO_SUPPORT)
      return Broken(
          "the configuration dialog needs a display: set DISPLAY or WAYLAND_DISPLAY (or run without --dialog)");
    if (FAILED(hr)) return Broken("cannot configure the address book: " + MapiFailureText(hr));
    return kExitOk;
  }

  std::string what_;
  // Members are destroyed in reverse order, so services_ and admin_ are released before mapi_
  // goes.
  MapiInitialized mapi_;
  ComPtr<IProfAdmin> admin_;
  ComPtr<IMsgServiceAdmin> services_;
  // Stays all zeros until Service finds the service.
  MAPIUID uid_{};
  bool haveService_ = false;
};

// The settings of the command line; nothing is written when they are not valid.
int Values(const char* what, const ClientArgs& parsed, ProfileValues& values) {
  std::string error;
  for (const auto& [name, value] : parsed.options) {
    if (name == "--set" && !values.Set(value, error)) return ClientUsage(std::string("profile ") + what, error);
    if (name == "--password-file" && !values.SetPasswordFromFile(value, error))
      return ClientUsage(std::string("profile ") + what, error);
  }
  return kExitOk;
}

// The steps are: parse the values, add defaults, create the profile, open it without requiring the
// service, add the service, open it again to find the service's UID, then configure. A failure
// after the profile exists deletes it again.
int Create(const ClientArgs& parsed, const std::string& profile) {
  ProfileValues values;
  if (const int status = Values("create", parsed, values)) return status;
  // What pressing OK in the dialog stores: without it every display name would be empty.
  values.DefaultMapping();
  // Without one no logon keeps an offline copy.
  values.DefaultCacheFile(profile);
  ProfileCommand command("create");
  // Service cannot be used yet because the profile does not exist, so only Admin is opened here.
  if (const int status = command.Admin()) return status;
  HRESULT hr = command.admin_->CreateProfile(const_cast<LPSTR>(profile.c_str()), nullptr, 0, 0);
  // This returns before the cleanup below, so a failed CreateProfile never deletes a profile that
  // this call did not make.
  if (FAILED(hr)) return command.Broken("cannot create the profile '" + profile + "': " + MapiFailureText(hr));
  // mustHaveService is false because the new profile has no address book service yet; only
  // services_ is needed to add one.
  int status = command.Service(profile, false);
  if (status == kExitOk) {
    hr = command.services_->CreateMsgService(const_cast<LPSTR>(kServiceName), const_cast<LPSTR>(kServiceDisplayName), 0,
                                             0);
    // The second Service call looks up the UID of the service just added, and now requires that
    // service to exist.
    status = FAILED(hr) ? command.Broken("cannot add the address book's service: " + MapiFailureText(hr))
                        : command.Service(profile);
  }
  if (status == kExitOk) status = command.Configure(values, parsed.Has("--dialog"));
  if (status != kExitOk) {
    // A profile that could not be set up is not left behind half made.
    command.services_.reset();
    // The result of the delete is not checked; status keeps the first failure.
    command.admin_->DeleteProfile(const_cast<LPSTR>(profile.c_str()), 0);
  }
  return status;
}

// Unlike create, no default mapping or cache file is added, so only the fields given on the
// command line are passed. The profile must already hold the service: a missing profile is exit 1
// and a missing service is exit 3.
int ConfigureExisting(const ClientArgs& parsed, const std::string& profile) {
  ProfileValues values;
  if (const int status = Values("configure", parsed, values)) return status;
  ProfileCommand command("configure");
  if (const int status = command.Service(profile)) return status;
  return command.Configure(values, parsed.Has("--dialog"));
}

// A setting as `show` prints it: as stored, else its default; a set password hidden.
std::string SettingJson(const ProfileSetting& setting, const StoredSettings& stored) {
  // The property type within the tag decides how the value is printed; any type not listed is
  // treated as text.
  switch (PROP_TYPE(setting.tag)) {
    case PT_LONG: return std::to_string(stored.Number(setting.tag));
    case PT_BOOLEAN: return stored.Flag(setting.tag) ? "true" : "false";
    case PT_BINARY: {
      const SPropValue* value = stored.Stored(setting.tag);
      // A missing or zero-length binary value prints as a JSON string of 32 '0' characters.
      const std::string hex = value && value->Value.bin.cb ? HexBytes(value->Value.bin.lpb, value->Value.bin.cb) : "";
      return JsonString(hex.empty() ? std::string(32, '0') : hex);
    }
    default: {
      const std::string text = stored.Text(setting.tag);
      // Any non-empty stored password prints as eight asterisks and an empty one as "", so show
      // reveals only whether a password is set.
      if (setting.tag == PR_LDAP_PASSWORD) return JsonString(text.empty() ? "" : "********");
      return JsonString(text);
    }
  }
}

// Requires the address book's service, opens its profile section through uid_, and reads the
// settings once. It then prints every entry of kProfileSettings, in that order, as one JSON object
// on one line.
int Show(const std::string& profile) {
  ProfileCommand command("show");
  if (const int status = command.Service(profile)) return status;
  ComPtr<IProfSect> section;
  HRESULT hr = command.services_->OpenProfileSection(&command.uid_, nullptr, 0, section.put());
  if (FAILED(hr)) return command.Broken("cannot open the address book's settings: " + MapiFailureText(hr));
  StoredSettings stored;
  hr = stored.Read(section.get());
  if (FAILED(hr)) return command.Broken("cannot read the address book's settings: " + MapiFailureText(hr));
  std::string line = "{";
  for (const ProfileSetting& setting : kProfileSettings) {
    // line holds only "{" until the first field is added, so the separator goes before every field
    // except the first, as in {"DisplayName": "x", "Port": 389}.
    if (line.size() > 1) line += ", ";
    line += JsonString(setting.name) + ": " + SettingJson(setting, stored);
  }
  std::printf("%s}\n", line.c_str());
  return kExitOk;
}

int List(Format format) {
  ProfileCommand command("list");
  if (const int status = command.Admin()) return status;
  ComPtr<IMAPITable> table;
  HRESULT hr = command.admin_->GetProfileTable(0, table.put());
  if (FAILED(hr)) return command.Broken("cannot read the profiles: " + MapiFailureText(hr));
  LPSRowSet rows = nullptr;
  // Asking for up to 0x7FFFFFFF rows reads the whole profile table in one call.
  hr = table->QueryRows(0x7FFFFFFF, 0, &rows);
  if (FAILED(hr)) return command.Broken("cannot read the profiles: " + MapiFailureText(hr));
  TextTable out({"Name", "Default"});
  // rows is checked for null before its count is read.
  for (ULONG i = 0; rows && i < rows->cRows; ++i) {
    const SRow& row = rows->aRow[i];
    const SPropValue* name = PpropFindProp(row.lpProps, row.cValues, PR_DISPLAY_NAME);
    const SPropValue* isDefault = PpropFindProp(row.lpProps, row.cValues, PROP_TAG(PT_BOOLEAN, 0x3D04));
    // A row without a display name prints an empty name, and a missing flag prints false.
    const std::string text = name && name->Value.lpszA ? name->Value.lpszA : "";
    const char* flag = isDefault && isDefault->Value.b ? "true" : "false";
    // JSON lines are printed as each row is read; the table and tsv formats are collected and
    // printed after the loop.
    if (format == Format::Json)
      std::printf("{\"name\": %s, \"default\": %s}\n", JsonString(text).c_str(), flag);
    else
      out.Add({text, flag});
  }
  // Frees the row set from QueryRows. This happens after every row has been read from it.
  FreeProws(rows);
  if (format != Format::Json) out.Print(format);
  return kExitOk;
}

int Delete(const std::string& profile) {
  ProfileCommand command("delete");
  if (const int status = command.Admin()) return status;
  const HRESULT hr = command.admin_->DeleteProfile(const_cast<LPSTR>(profile.c_str()), 0);
  if (hr == MAPI_E_NOT_FOUND) {
    std::fprintf(stderr, "pxab profile delete: no profile '%s'\n", profile.c_str());
    return kExitFailure;
  }
  if (FAILED(hr)) return command.Broken("cannot delete the profile '" + profile + "': " + MapiFailureText(hr));
  return kExitOk;
}

// Validation runs in this order: parse, help, sub-command, options that belong to the sub-command,
// --format, word count. All of it happens before any MAPI call, so a wrong command line writes
// nothing.
int RunProfile(const std::vector<std::string>& args) {
  ClientArgs parsed;
  std::string error;
  if (!ParseClientArgs(args, {{"--set", true}, {"--password-file", true}, {"--dialog", false}, {"--format", true}},
                       parsed, error))
    return ClientUsage("profile", error);
  if (parsed.help || parsed.words.empty()) {
    std::fputs(kUsage, parsed.help ? stdout : stderr);
    std::fputs(ClientOptionsHelp(), parsed.help ? stdout : stderr);
    // --help exits 0. No words at all counts as a wrong command line (exit 2).
    return parsed.help ? kExitOk : kExitUsage;
  }
  const std::string sub = parsed.words[0];
  const bool takesSettings = sub == "create" || sub == "configure";
  if (!takesSettings && sub != "show" && sub != "list" && sub != "delete")
    return ClientUsage("profile", "unknown sub-command '" + sub + "'");
  for (const auto& option : parsed.options) {
    // --format is allowed only with list, and every other option only with create and configure.
    // For example, "profile show work --dialog" reports that --dialog belongs to create and
    // configure.
    if (option.first == "--format" ? sub != "list" : !takesSettings)
      return ClientUsage("profile " + sub, "the option " + option.first + " belongs to " +
                                               (option.first == "--format" ? "list" : "create and configure"));
  }
  // The check above lets --format through only for list, so the format chosen here matters only
  // there.
  Format format = DefaultFormat();
  if (parsed.Has("--format") &&
      !ParseFormat(parsed.Value("--format"), {Format::Json, Format::Table, Format::Tsv}, format, error))
    return ClientUsage("profile list", error);
  // list takes no NAME; the other sub-commands take at most one. For example, "profile show work
  // extra" reports 'extra'.
  const std::size_t maxWords = sub == "list" ? 1 : 2;
  if (parsed.words.size() > maxWords)
    return ClientUsage("profile " + sub, "unexpected argument '" + parsed.words[maxWords] + "'");
  // Without a NAME the value of --profile is used.
  const std::string profile = parsed.words.size() > 1 ? parsed.words[1] : parsed.profile;
  if (sub == "create") return Create(parsed, profile);
  if (sub == "configure") return ConfigureExisting(parsed, profile);
  if (sub == "show") return Show(profile);
  if (sub == "list") return List(format);
  // After the checks above, only delete is left.
  return Delete(profile);
}

// This namespace-scope object is built before main runs, and it pairs the name and summary of
// "profile" with RunProfile.
const CommandRegistrar profileCommand({"profile", "create, configure, show, list and delete profiles", RunProfile});
}  // namespace
