// pxab: the command-line MAPI client and host of the provider.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "pxport.h"
#include "translate.h"
#include "windows.h"

namespace {
// A function-local static is built on first use, so registrations made while other files' statics
// are being initialised find it ready, whatever order those files run in.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: pxab COMMAND [ARGS...]\n"
               "\n"
               "pxab plays the mail client for the Pernix LDAP address book: it drives the\n"
               "provider the way a MAPI client would and shows what it answers.\n"
               "\n"
               "Commands:\n");
  // Commands are listed in registration order; names are padded to 12 columns, and a longer name
  // pushes its summary to the right.
  for (const Command& command : Registry()) std::fprintf(out, "  %-12s %s\n", command.name, command.summary);
  std::fprintf(out,
               "\nRun 'pxab help COMMAND' for the options of one command, 'pxab --version' for the\n"
               "version and 'man pxab' for the manual.\n");
}
}  // namespace

CommandRegistrar::CommandRegistrar(const Command& command) { Registry().push_back(command); }

const std::vector<Command>& Commands() { return Registry(); }

int main(int argc, char** argv) {
  // A program sets its own locale from the user's settings; the libraries never do.
  std::setlocale(LC_ALL, "");
  px::port::GrowHeapInLargeSteps();
  // With no command at all, the usage goes to standard error and the exit status marks a usage
  // error.
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  // "pxab help COMMAND" is "pxab COMMAND --help".
  if (name == "help" && argc > 2) {
    // The matched command runs with just "--help", so it prints its own options; its return value
    // becomes pxab's exit status.
    for (const Command& command : Registry()) {
      if (command.name == std::string(argv[2])) return command.run({"--help"});
    }
    std::fprintf(stderr, "pxab help: %s\n\n", Filled(Tr("unknown command '%s'"), argv[2]).c_str());
    PrintUsage(stderr);
    return kExitUsage;
  }
  // A bare "help" with no command after it lands here, because the branch above needs argc greater
  // than 2.
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (name == "--version" || name == "-V") {
    std::printf("pxab %s\n", PX_VERSION);
    return kExitOk;
  }
  // Everything after the command name is passed on unparsed; matching is exact, and the first
  // registered command with that name wins.
  for (const Command& command : Registry()) {
    if (name == command.name) return command.run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "pxab: %s\n\n", Filled(Tr("unknown command '%s'"), name).c_str());
  PrintUsage(stderr);
  return kExitUsage;
}
