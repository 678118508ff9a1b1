/*
 * Tells whether a profile's cache file is recent. It reads the cache file's name from the address
 * book's profile section and compares the file's modification time with the current time.
 */
#include "snapshot_age.h"

#include <sys/stat.h>

#include <ctime>

#include "config/profilesettings.h"
#include "mapiptr.h"
#include "mapix.h"
#include "profile_service.h"

namespace {
// The cache file named in the address book's section of `profile`, or "".
std::string CacheFileOf(const std::string& profile) {
  ComPtr<IProfAdmin> admin;
  if (FAILED(MAPIAdminProfiles(0, admin.put()))) return "";
  ComPtr<IMsgServiceAdmin> services;
  if (FAILED(admin->AdminServices(const_cast<LPSTR>(profile.c_str()), nullptr, 0, 0, services.put()))) return "";
  MAPIUID uid{};
  if (FAILED(FindAddressBookService(services.get(), uid))) return "";
  ComPtr<IProfSect> section;
  if (FAILED(services->OpenProfileSection(&uid, nullptr, 0, section.put()))) return "";
  StoredSettings settings;
  if (FAILED(settings.Read(section.get()))) return "";
  return settings.Text(PR_LDAP_CACHE_FILE_NAME);
}
}  // namespace

bool CacheIsYoung(const std::string& profile, long long maxAge) {
  // A limit of zero or less never uses the cache and skips opening the profile.
  if (maxAge <= 0) return false;
  const std::string path = CacheFileOf(profile);
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const long long age = static_cast<long long>(std::time(nullptr)) - static_cast<long long>(info.st_mtime);
  // With maxAge 600, a file written 599 s ago is young and one written 600 s ago is not; a
  // modification time in the future gives a negative age and false.
  return age >= 0 && age < maxAge;
}
