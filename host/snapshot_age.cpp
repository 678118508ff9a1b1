#include "snapshot_age.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "mapiptr.h"
#include "mapiutil.h"
#include "mapix.h"

namespace {
constexpr const char* kServiceName = "PXBL";
constexpr ULONG kCacheFileName = PROP_TAG(PT_STRING8, 0x6616);

// The cache file named in the address book's section of `profile`, or "".
std::string CacheFileOf(const std::string& profile) {
  ComPtr<IProfAdmin> admin;
  if (FAILED(MAPIAdminProfiles(0, admin.put()))) return "";
  ComPtr<IMsgServiceAdmin> services;
  if (FAILED(admin->AdminServices(const_cast<LPSTR>(profile.c_str()), nullptr, 0, 0, services.put()))) return "";
  ComPtr<IMAPITable> table;
  if (FAILED(services->GetMsgServiceTable(0, table.put()))) return "";
  LPSRowSet rows = nullptr;
  if (FAILED(table->QueryRows(0x7FFFFFFF, 0, &rows))) return "";
  MAPIUID uid{};
  bool found = false;
  for (ULONG i = 0; rows && i < rows->cRows && !found; ++i) {
    const SRow& row = rows->aRow[i];
    const SPropValue* name = PpropFindProp(row.lpProps, row.cValues, PR_SERVICE_NAME);
    const SPropValue* id = PpropFindProp(row.lpProps, row.cValues, PR_SERVICE_UID);
    if (name && id && name->Value.lpszA && std::strcmp(name->Value.lpszA, kServiceName) == 0 &&
        id->Value.bin.cb == sizeof(MAPIUID)) {
      std::memcpy(&uid, id->Value.bin.lpb, sizeof(MAPIUID));
      found = true;
    }
  }
  FreeProws(rows);
  if (!found) return "";
  ComPtr<IProfSect> section;
  if (FAILED(services->OpenProfileSection(&uid, nullptr, 0, section.put()))) return "";
  SizedSPropTagArray(1, tags) = {1, {kCacheFileName}};
  ULONG count = 0;
  MapiBuffer<SPropValue> values;
  if (FAILED(section->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, values.put_typed())) ||
      count != 1 || values.get()[0].ulPropTag != kCacheFileName || !values.get()[0].Value.lpszA)
    return "";
  return values.get()[0].Value.lpszA;
}
}  // namespace

bool CacheIsYoung(const std::string& profile, long long maxAge) {
  if (maxAge <= 0) return false;
  const std::string path = CacheFileOf(profile);
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const long long age = static_cast<long long>(std::time(nullptr)) - static_cast<long long>(info.st_mtime);
  return age >= 0 && age < maxAge;
}
