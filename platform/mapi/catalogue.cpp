/*
 * Reads the service catalogue, a line-based file of [service] sections holding key = value
 * settings, into CatalogueService records, and looks one up by name. ReadCatalogue opens the file
 * at CataloguePath, trims each line and skips blanks and # comments. It starts a record at each
 * section header and fills the latest record from the settings that follow, then checks that every
 * record is complete. Each read or syntax problem goes to Fail with the path, and the line number
 * where one applies. FindService re-reads the whole file on every call, so an edit takes effect at
 * the next lookup.
 */
#include "catalogue.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mapiobject.h"
#include "sysfiles.h"

namespace pxmapi {
namespace {
// Strips spaces, tabs and carriage returns at both ends, so CRLF files read like LF ones;
// all-blank text becomes empty.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Splits at the last slash or backslash: "conf/services.conf" gives "conf", and a bare file name
// gives ".".
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}
}  // namespace

std::string CataloguePath() {
  // A nonempty PXAB_SERVICES replaces the default path under the library folder.
  if (const char* path = std::getenv("PXAB_SERVICES"); path && *path) return path;
  return LibraryFolder() + "/pxab/services.conf";
}

std::vector<CatalogueService> ReadCatalogue() {
  const std::string path = CataloguePath();
  std::ifstream file(path);
  if (!file) Fail(MAPI_E_NOT_FOUND, "cannot read the service catalogue " + path);
  std::vector<CatalogueService> services;
  std::string line;
  int number = 0;
  const auto broken = [&](const std::string& what) {
    Fail(MAPI_E_CORRUPT_DATA,
         "the service catalogue " + path + " is broken at line " + std::to_string(number) + ": " + what);
  };
  while (std::getline(file, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      // The line is already trimmed, so "[]" and "[x" fail here and "[ ldap ]" names the service
      // "ldap"; "[ ]" passes but is caught by the empty-name check after reading.
      if (line.back() != ']' || line.size() < 3) broken("a service name must stand in brackets");
      services.push_back(CatalogueService{Trim(line.substr(1, line.size() - 2)), {}, {}, {}, {}});
      continue;
    }
    const auto equals = line.find('=');
    if (equals == std::string::npos) broken("expected key = value");
    if (services.empty()) broken("a setting before the first [service]");
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    CatalogueService& service = services.back();
    if (key == "DisplayName") {
      service.displayName = value;
    } else if (key == "Module") {
      // A relative Module is resolved against the catalogue's own folder: with the catalogue at
      // /x/pxab/services.conf, Module = ../lib/ab.so becomes /x/lib/ab.so.
      service.module = value.empty() || std::filesystem::path(value).is_absolute()
                           ? value
                           : std::filesystem::path(FolderOf(path) + "/" + value).lexically_normal().string();
    } else if (key == "ServiceEntry") {
      service.serviceEntry = value;
    } else if (key == "AddressBookProvider") {
      // Each AddressBookProvider line adds one more provider, while a repeated DisplayName, Module
      // or ServiceEntry keeps only its last value.
      service.providers.push_back(CatalogueProvider{MAPI_AB_PROVIDER, value});
    } else {
      broken("unknown key \"" + key + "\"");
    }
  }
  // Completeness is checked only once the whole file is read, because a section's settings may
  // come in any order.
  for (const CatalogueService& service : services) {
    if (service.name.empty() || service.displayName.empty() || service.module.empty() || service.serviceEntry.empty() ||
        service.providers.empty())
      Fail(MAPI_E_CORRUPT_DATA, "the service catalogue " + path + " is broken: service [" + service.name +
                                    "] needs DisplayName, Module, ServiceEntry and AddressBookProvider");
  }
  return services;
}

CatalogueService FindService(const std::string& name) {
  for (CatalogueService& service : ReadCatalogue())
    if (service.name == name) return std::move(service);
  Fail(MAPI_E_NOT_FOUND, "the service catalogue " + CataloguePath() + " has no service \"" + name + "\"");
}

}  // namespace pxmapi
