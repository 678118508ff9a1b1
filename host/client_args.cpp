/*
 * Turns a client command's argument vector into a ClientArgs. The shared --profile, --offline and
 * --max-age options land in their own fields, options a command declares through OptionSpec are
 * kept as name/value pairs, and everything else becomes a word. The environment fills the profile
 * before the loop and the maximum age after it, so a value on the command line always takes
 * precedence. ParseDuration turns duration text into seconds for both sources, and ClientUsage
 * reports a parse error with the usage exit status.
 */
#include "client_args.h"

#include <cstdio>
#include <cstdlib>

#include "command.h"
#include "translate.h"

// Flags are stored with an empty value, so whether one was given has to be tested here rather than
// through Value.
bool ClientArgs::Has(const std::string& name) const {
  for (const auto& option : options)
    if (option.first == name) return true;
  return false;
}

// Scans every pair without stopping, so when an option is repeated the last occurrence wins: --set
// a --set b gives "b".
std::string ClientArgs::Value(const std::string& name, const std::string& fallback) const {
  std::string value = fallback;
  for (const auto& option : options)
    if (option.first == name) value = option.second;
  return value;
}

bool ParseClientArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, ClientArgs& parsed,
                     std::string& error) {
  const char* fromEnvironment = std::getenv("PXAB_PROFILE");
  // An unset or empty PXAB_PROFILE falls back to "default"; a later --profile replaces either.
  parsed.profile = fromEnvironment && *fromEnvironment ? fromEnvironment : "default";
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-", anything not starting with a dash and every argument after "--" are words, so a
    // name such as "-x" can be passed after "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    // For "--profile=work" the name is "--profile"; with no '=', substr with npos takes the whole
    // argument as the name.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    // The three shared options are known to every command; a spec of the same name replaces
    // takesValue.
    bool takesValue = name == "--profile" || name == "--offline" || name == "--max-age";
    bool known = takesValue;
    for (const OptionSpec& spec : specs) {
      if (name == spec.name) {
        known = true;
        takesValue = spec.takesValue;
      }
    }
    if (!known) {
      error = Filled(Tr("unknown option '%s'"), name);
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      if (!takesValue) {
        error = Filled(Tr("the option %s takes no value"), name);
        return false;
      }
      value = arg.substr(equals + 1);
    } else if (takesValue) {
      if (i + 1 >= args.size()) {
        error = Filled(Tr("the option %s needs a value"), name);
        return false;
      }
      // The separated form consumes the next argument even when it starts with a dash: "--profile
      // --offline" sets the profile to "--offline".
      value = args[++i];
    }
    if (name == "--profile") {
      if (value.empty()) {
        error = Tr("--profile needs a profile name");
        return false;
      }
      parsed.profile = value;
    } else if (name == "--offline") {
      if (value == "ask") {
        parsed.offline = OfflineAnswer::Ask;
      } else if (value == "yes") {
        parsed.offline = OfflineAnswer::Yes;
      } else if (value == "no") {
        parsed.offline = OfflineAnswer::No;
      } else {
        error = Filled(Tr("--offline is ask, yes or no, not '%s'"), value);
        return false;
      }
    } else if (name == "--max-age") {
      long long seconds = 0;
      if (!ParseDuration(value, seconds)) {
        error = Filled(Tr("--max-age takes a duration such as 90s, 10m, 1h or 1d, not '%s'"), value);
        return false;
      }
      parsed.maxAge = seconds;
    } else {
      parsed.options.emplace_back(name, value);
    }
  }
  // The environment is consulted only when no --max-age was given, and an empty PXAB_MAX_AGE
  // counts as unset.
  if (!parsed.maxAge) {
    const char* fromEnvironment = std::getenv("PXAB_MAX_AGE");
    long long seconds = 0;
    if (fromEnvironment && *fromEnvironment) {
      if (!ParseDuration(fromEnvironment, seconds)) {
        error = Filled(Tr("PXAB_MAX_AGE takes a duration such as 90s, 10m, 1h or 1d, not '%s'"), fromEnvironment);
        return false;
      }
      parsed.maxAge = seconds;
    }
  }
  return true;
}

bool ParseDuration(const std::string& text, long long& seconds) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Only digits and at most one trailing unit letter pass, so "-5", "1.5h" and "" fail; nine
  // digits bound the result, as 999999999d is 86399999913600 seconds, well inside long long.
  if (digits == 0 || digits > 9 || text.size() > digits + 1) return false;
  long long unit = 1;
  // No unit letter means seconds: "90" gives 90, "10m" gives 600, "2d" gives 172800.
  if (digits < text.size()) {
    switch (text[digits]) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = 86400; break;
      default: return false;
    }
  }
  seconds = std::stoll(text.substr(0, digits)) * unit;
  return true;
}

const char* ClientOptionsHelp() {
  return "Options of every command:\n"
         "  --profile NAME       the MAPI profile (default: $PXAB_PROFILE, else \"default\")\n"
         "  --offline=ask|yes|no when the directory server cannot be used: ask whether to work\n"
         "                       offline from the cache file (ask: on a terminal, else no)\n"
         "  --max-age DURATION   answer from the profile's cache file, without the server,\n"
         "                       when it is younger than DURATION (90s, 10m, 1h, 1d; default:\n"
         "                       $PXAB_MAX_AGE, else always log on to the server)\n"
         "Options may stand before or after the names; \"--\" ends the options.\n";
}

int ClientUsage(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "pxab %s: %s\n", what.c_str(), message.c_str());
  return kExitUsage;
}
