// MAPI's own cost: MAPILogonEx + Logoff of a profile whose provider does next to nothing, and
// opening, reading and writing a profile section; each beside the file work it cannot avoid.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mapiptr.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "profilefile.h"
#include "tempdir.h"

namespace {

// One profile "bench" with one test service, shared by every benchmark of the run.
struct Setup {
  // Holds the profile directory for the whole run; PXAB_PROFILE_DIR below points into it.
  TempDir dir;
  // The test service's uid, copied from the service table. BM_OpenAndReadSection and
  // BM_WriteSection open its section with it.
  MAPIUID service{};
  Setup() {
    // Set before MAPIInitialize, so every later MAPI call in the run sees them.
    setenv("PXAB_PROFILE_DIR", (dir / "profiles").c_str(), 1);
    setenv("PXAB_SERVICES", PX_TEST_SERVICES, 1);
    MAPIInitialize(nullptr);
    ComPtr<IProfAdmin> admin;
    ComPtr<IMsgServiceAdmin> services;
    // Any failure aborts the process, because every benchmark here needs this profile and service.
    if (MAPIAdminProfiles(0, admin.put()) != S_OK ||
        admin->CreateProfile(const_cast<LPSTR>("bench"), nullptr, 0, 0) != S_OK ||
        admin->AdminServices(const_cast<LPSTR>("bench"), nullptr, 0, 0, services.put()) != S_OK ||
        services->CreateMsgService(const_cast<LPSTR>("TESTA"), nullptr, 0, 0) != S_OK)
      std::abort();
    ComPtr<IMAPITable> table;
    LPSRowSet rows = nullptr;
    // Only the first row is read; the profile has just been created with its one service.
    if (services->GetMsgServiceTable(0, table.put()) != S_OK || table->QueryRows(1, 0, &rows) != S_OK) std::abort();
    // PR_SERVICE_UID is a 16-byte binary value, copied straight into the MAPIUID.
    std::memcpy(service.ab, PpropFindProp(rows->aRow[0].lpProps, rows->aRow[0].cValues, PR_SERVICE_UID)->Value.bin.lpb,
                16);
    FreeProws(rows);
    // A configured service holds the 17 settings of an address book.
    ComPtr<IProfSect> section;
    services->OpenProfileSection(&service, nullptr, MAPI_MODIFY, section.put());
    std::string texts[17];
    SPropValue values[17];
    // Tags run from 0x6600 to 0x6610 as string properties, and i = 3 stores "setting number 3 of
    // the address book". The texts array outlives SetProps, because lpszA points into it.
    for (int i = 0; i < 17; ++i) {
      texts[i] = "setting number " + std::to_string(i) + " of the address book";
      values[i].ulPropTag = PROP_TAG(PT_STRING8, 0x6600 + i);
      values[i].Value.lpszA = texts[i].data();
    }
    section->SetProps(17, values, nullptr);
  }
};
Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_LogonLogoff(benchmark::State& state) {
  // Calling Shared() before the loop keeps the one-time profile setup out of the timings.
  Shared();
  for (auto _ : state) {
    ComPtr<IMAPISession> session;
    if (MAPILogonEx(0, const_cast<LPSTR>("bench"), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION, session.put()) != S_OK)
      state.SkipWithError(PxMAPILastError());
    session->Logoff(0, 0, 0);
  }
}
BENCHMARK(BM_LogonLogoff)->Unit(benchmark::kMicrosecond);

// Baseline: what a logon cannot do without, reading the profile and resolving the module.
void BM_LogonBaseline_ReadProfileAndModule(benchmark::State& state) {
  Shared();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pxmapi::ReadProfile("bench"));
    // RTLD_NOW resolves all of the module's symbols at load, so each run pays for a full load,
    // lookup and unload.
    void* module = dlopen(PX_TEST_MODULE_A, RTLD_NOW | RTLD_LOCAL);
    benchmark::DoNotOptimize(dlsym(module, "ABProviderInit"));
    dlclose(module);
  }
}
BENCHMARK(BM_LogonBaseline_ReadProfileAndModule)->Unit(benchmark::kMicrosecond);

void BM_OpenAndReadSection(benchmark::State& state) {
  Setup& setup = Shared();
  ComPtr<IProfAdmin> admin;
  ComPtr<IMsgServiceAdmin> services;
  MAPIAdminProfiles(0, admin.put());
  admin->AdminServices(const_cast<LPSTR>("bench"), nullptr, 0, 0, services.put());
  for (auto _ : state) {
    ComPtr<IProfSect> section;
    // Opened without MAPI_MODIFY. GetProps with no tag array returns every property, the 17
    // settings included.
    services->OpenProfileSection(&setup.service, nullptr, 0, section.put());
    ULONG count = 0;
    LPSPropValue values = nullptr;
    section->GetProps(nullptr, 0, &count, &values);
    MAPIFreeBuffer(values);
  }
}
BENCHMARK(BM_OpenAndReadSection)->Unit(benchmark::kMicrosecond);

void BM_WriteSection(benchmark::State& state) {
  Setup& setup = Shared();
  ComPtr<IProfAdmin> admin;
  ComPtr<IMsgServiceAdmin> services;
  MAPIAdminProfiles(0, admin.put());
  admin->AdminServices(const_cast<LPSTR>("bench"), nullptr, 0, 0, services.put());
  ComPtr<IProfSect> section;
  services->OpenProfileSection(&setup.service, nullptr, MAPI_MODIFY, section.put());
  SPropValue value{};
  // The tag lies past the 17 settings, so these writes leave them intact. Incrementing before each
  // SetProps writes a changed value on every run, starting at 1.
  value.ulPropTag = PROP_TAG(PT_LONG, 0x6680);
  for (auto _ : state) {
    ++value.Value.l;
    section->SetProps(1, &value, nullptr);
  }
}
BENCHMARK(BM_WriteSection)->Unit(benchmark::kMicrosecond);

// Baseline: writing the same bytes atomically (temporary file, fsync, rename), nothing else.
void BM_WriteBaseline_AtomicFile(benchmark::State& state) {
  Setup& setup = Shared();
  // The profile as the profile file formats it, read once, so the loop only writes these bytes.
  const std::string text = pxmapi::FormatProfile(pxmapi::ReadProfile("bench"));
  const std::string path = (setup.dir / "baseline").string();
  for (auto _ : state) {
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the XXXXXX in place, so the template is rebuilt on each run. The fsync
    // before rename puts the data on disk before the name is swapped.
    const int fd = mkstemp(temp.data());
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) state.SkipWithError("write");
    fsync(fd);
    close(fd);
    rename(temp.c_str(), path.c_str());
  }
}
BENCHMARK(BM_WriteBaseline_AtomicFile)->Unit(benchmark::kMicrosecond);

// Ordering texts the way Windows does (LPropCompareProp on PT_STRING8, which compares as
// CompareStringA without flags), beside the case-folding comparison that lands by the C
// library's collation and a plain byte comparison.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  const char* first[] = {"anna", "Bernd", "cl\xC3\xA9ment", "Dora", "eve", "Fran\xC3\xA7ois", "gus", "Hilde"};
  const char* last[] = {"M\xC3\xBCller", "meyer", "Smith", "smithers", "O'Brien", "van Dijk", "Zuse", "\u00C5berg"};
  // Eight first names by eight last names give 64 "last, first" texts with mixed case, punctuation
  // and escaped bytes.
  for (const char* f : first)
    for (const char* l : last) names.push_back(std::string(l) + ", " + f);
  return names;
}

void BM_LPropComparePropStrings(benchmark::State& state) {
  const std::vector<std::string> names = Names();
  std::size_t i = 0;
  for (auto _ : state) {
    // Both values carry PR_DISPLAY_NAME, so LPropCompareProp compares them as PT_STRING8.
    SPropValue a{PR_DISPLAY_NAME, 0, {}}, b{PR_DISPLAY_NAME, 0, {}};
    a.Value.lpszA = const_cast<LPSTR>(names[i % names.size()].c_str());
    // The index (i * 7 + 3) mod 64 never equals i mod 64, because 6i + 3 is odd, so no name is
    // compared with itself; i = 1 pairs name 1 with name 10.
    b.Value.lpszA = const_cast<LPSTR>(names[(i * 7 + 3) % names.size()].c_str());
    benchmark::DoNotOptimize(LPropCompareProp(&a, &b));
    ++i;
  }
}
BENCHMARK(BM_LPropComparePropStrings);

void BM_CompareBaseline_IgnoreCase(benchmark::State& state) {
  const std::vector<std::string> names = Names();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& a = names[i % names.size()];
    const std::string& b = names[(i * 7 + 3) % names.size()];
    // A length of -1 makes CompareStringA measure each null-terminated string itself.
    benchmark::DoNotOptimize(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1));
    ++i;
  }
}
BENCHMARK(BM_CompareBaseline_IgnoreCase);

void BM_CompareBaseline_Bytes(benchmark::State& state) {
  const std::vector<std::string> names = Names();
  std::size_t i = 0;
  for (auto _ : state) {
    // A plain byte order, with no locale and no case folding.
    benchmark::DoNotOptimize(std::strcmp(names[i % names.size()].c_str(), names[(i * 7 + 3) % names.size()].c_str()));
    ++i;
  }
}
BENCHMARK(BM_CompareBaseline_Bytes);

}  // namespace

// Supplies main; the benchmarks run in the order they are registered above.
BENCHMARK_MAIN();
