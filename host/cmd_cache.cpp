// pxab cache: the cache file as JSON lines, to look into a snapshot or to make one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "command.h"
#include "directory/ldapcon.h"
#include "itemlines.h"
#include "jsonline.h"
#include "windows.h"

namespace {
void PrintHelp() {
  std::printf(
      "Usage: pxab cache dump FILE\n"
      "       pxab cache write FILE\n"
      "\n"
      "dump   prints every item of the cache file FILE as one JSON object per line, with the\n"
      "       members DN, CommonName, FirstName, LastName, EMailAddress, Company, Department,\n"
      "       Title, TelephoneNumber, FaxNumber and Mobile in this order.\n"
      "write  reads such lines from standard input and writes them as the cache file FILE;\n"
      "       a member left out is an empty text, blank lines are skipped. Nothing is written\n"
      "       unless every line is good.\n"
      "\n"
      "Texts are bytes: valid UTF-8 stands as it is, and every other byte is written as the\n"
      "escape \\udc80 to \\udcff (U+DC00 plus the byte), so nothing is lost either way.\n"
      "\n"
      "A file that cannot be read whole is named on standard error with the reason the\n"
      "address book's own loader gives, such as \"No a LDAP cache file\".\n"
      "\n"
      "Exit status: 0 when the whole file was read or written, 1 when it was not (a damaged\n"
      "file still has the items before the damage printed), 2 for a wrong command line.\n");
}

// Returns kExitUsage so that each caller can end with `return Usage(...)`; the message names the
// mistake and the second line points to the help.
int Usage(const char* message) {
  std::fprintf(stderr, "pxab cache: %s\nRun 'pxab cache --help' for the usage.\n", message);
  return kExitUsage;
}

// Message boxes of the cache operations become lines on standard error.
struct BoxesToStderr {
  // The member initializer installs the handler and keeps the one it replaced in `previous`. Each
  // box's text goes to standard error, and the box gets the default answer for its type, so
  // nothing waits for a click.
  MessageBoxHandler previous = SetMessageBoxHandler([](const char* text, const char*, UINT type) {
    std::fprintf(stderr, "pxab cache: %s\n", text);
    return DefaultMessageBoxAnswer(type);
  });
  // Restores the earlier handler. In Dump and Write the object is declared before the manager, so
  // the manager is destroyed first and any box it raises then still reaches standard error.
  ~BoxesToStderr() { SetMessageBoxHandler(previous); }
};

// Why a file that failed to load did so, in the loader's words, and what of it was printed.
std::string Diagnosis(const LDAPListManager& manager) {
  // CacheFailure holds the reason the loader recorded; Count() tells how many items it kept.
  std::string diagnosis = manager.CacheFailure;
  // Only a damaged record leaves items behind: the ones before it.
  if (manager.Count() > 0)
    diagnosis += "; the " + std::to_string(manager.Count()) + " items before the damage were printed";
  return diagnosis;
}

int Dump(const std::string& path) {
  // The file is opened once and closed again only to report the system's errno text. A file that
  // cannot be opened at all never reaches the loader.
  if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    std::fprintf(stderr, "pxab cache dump: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return kExitFailure;
  }
  BoxesToStderr boxes;
  LDAPListManager manager;
  manager.CacheFileName = path;
  // The result is kept, but the items are printed first. A damaged file therefore still shows the
  // items read before the damage, and it exits with failure afterwards.
  const bool loaded = manager.LoadCache();
  if (!WriteItemLines(manager.Items, stdout)) {
    std::fprintf(stderr, "pxab cache dump: cannot write the output: %s\n", std::strerror(errno));
    return kExitFailure;
  }
  if (!loaded) {
    std::fprintf(stderr, "pxab cache dump: %s: %s\n", path.c_str(), Diagnosis(manager).c_str());
    return kExitFailure;
  }
  return kExitOk;
}

int Write(const std::string& path) {
  std::vector<LDAPItem> items;
  std::string line;
  // Counts every line read, blank ones included, so each message names the line as it stands in
  // the input.
  unsigned long number = 0;
  // Every error returns before SaveCache. The items exist only in the vector, so a bad line leaves
  // the file untouched.
  const auto bad = [&](const std::string& message) {
    std::fprintf(stderr, "pxab cache write: line %lu: %s; nothing written\n", number, message.c_str());
    return kExitFailure;
  };
  JsonMembers members;
  std::string error;
  while (std::getline(std::cin, line)) {
    ++number;
    // A line of only spaces, tabs or carriage returns is skipped. That covers CRLF input, where
    // each line ends in '\r'.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!ParseJsonObject(line, members, error)) return bad(error);
    LDAPItem item;
    // One flag per field for this line only, so a member repeated within one object is refused.
    std::vector<bool> seen(LDAPItem::kFieldCount);
    for (const auto& [name, value] : members) {
      std::size_t n = 0;
      while (n < LDAPItem::kFieldCount && name != LDAPItem::kFieldNames[n]) ++n;
      if (n == LDAPItem::kFieldCount) return bad("unknown member \"" + name + "\"");
      if (seen[n]) return bad("member \"" + name + "\" given twice");
      // The reader ends a text at a zero byte, so the file could not give it back.
      if (value.find('\0') != std::string::npos) return bad("member \"" + name + "\" holds a zero byte");
      seen[n] = true;
      *item.Fields()[n] = value;
    }
    items.push_back(std::move(item));
  }
  // getline ends the loop at end of input and on a read error alike; only bad() tells the error
  // apart.
  if (std::cin.bad()) {
    std::fprintf(stderr, "pxab cache write: cannot read standard input; nothing written\n");
    return kExitFailure;
  }
  BoxesToStderr boxes;
  LDAPListManager manager;
  manager.CacheFileName = path;
  manager.Items = std::move(items);
  if (!manager.SaveCache()) {
    std::fprintf(stderr, "pxab cache write: writing %s failed\n", path.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

// A help option anywhere wins, even beside arguments that would otherwise be refused.
int RunCache(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return kExitOk;
    }
  if (args.empty()) return Usage("missing action (dump or write)");
  // The temporary string lives until the end of the full expression, so the c_str() handed to
  // Usage stays valid while it prints.
  if (args[0] != "dump" && args[0] != "write") return Usage(("unknown action '" + args[0] + "'").c_str());
  if (args.size() < 2) return Usage("missing FILE");
  if (args.size() > 2) return Usage(("unexpected argument '" + args[2] + "'").c_str());
  if (args[1].empty()) return Usage("empty FILE");
  return args[0] == "dump" ? Dump(args[1]) : Write(args[1]);
}

// A namespace-scope object, so the command is registered during static initialisation, before any
// command runs.
const CommandRegistrar registrar({"cache", "print a cache file as JSON lines, or write one from them", RunCache});
}  // namespace
