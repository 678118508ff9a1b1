// Saving and loading a snapshot of 100,000 directory entries (PX_BENCH_PEOPLE), beside reading the same file's
// bytes. Items/s and bytes/s per operation; peak_MB is the process's resident high-water mark
// over the operation's runs (reset before them).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "directory/ldapcon.h"
#include "people.h"
#include "pxport.h"
#include "tempdir.h"

namespace {
const int kItems = BenchPeople(100000);

// First names change with i % 8 and last names with (i / 8) % 8, so 64 combinations repeat: i = 9
// gives kFirst[1] with kLast[1].
const char* const kFirst[] = {"Anna", "Bernd", "Claudia", "Dieter", "Elif", "Frank", "Greta", "Hans"};
const char* const kLast[] = {"M\xC3\xBCller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker"};
// Department and title both follow i % 4, so each department always comes with the same title.
const char* const kDepartments[] = {"Research and Development", "Sales", "Human Resources", "Finance and Controlling"};
const char* const kTitles[] = {"Senior Software Engineer", "Account Manager", "Team Lead", "Controller"};

std::vector<LDAPItem> RealisticItems() {
  std::vector<LDAPItem> items(kItems);
  for (int i = 0; i < kItems; ++i) {
    LDAPItem& item = items[i];
    // n is 100000 + i, so every item gets its own DN, mail and phone numbers: i = 9 gives
    // uid=u100009 and +49 30 100009.
    const std::string n = std::to_string(100000 + i);
    item.FirstName = kFirst[i % 8];
    item.LastName = kLast[(i / 8) % 8];
    item.CommonName = item.FirstName + " " + item.LastName;
    item.DN = "uid=u" + n + ",ou=people,dc=example,dc=com";
    item.EMailAddress = item.FirstName + "." + n + "@example.com";
    item.Company = "Example Corporation GmbH";
    item.Department = kDepartments[i % 4];
    item.Title = kTitles[i % 4];
    item.TelephoneNumber = "+49 30 " + n;
    item.FaxNumber = "+49 30 " + n + "-99";
    // Only items whose index is not divisible by 3 get a mobile number, two in every three, so the
    // snapshot holds empty fields too.
    if (i % 3) item.Mobile = "+49 171 " + n;
  }
  return items;
}

// Built once, on the first call of Data(): it writes the snapshot that the load and read
// benchmarks share and keeps its size for the byte counters. A failed save throws instead of
// leaving them a missing file.
struct Fixture {
  TempDir dir;
  std::string file = (dir / "bench.pxb").string();
  std::uintmax_t bytes = 0;
  Fixture() {
    LDAPListManager manager;
    manager.CacheFileName = file;
    manager.Items = RealisticItems();
    if (!manager.SaveCache()) throw std::runtime_error("cannot write the benchmark's cache file");
    bytes = std::filesystem::file_size(file);
  }
};
Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

// Resets the resident high-water mark that PeakMB reads, so peak_MB covers only the runs after
// this call.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMB() {
  std::ifstream status("/proc/self/status");
  // The line is in kB: stod skips the spaces after the prefix and stops at the unit, so "VmHWM:
  // 204800 kB" gives 200 MB. Without the line the result is 0.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void Report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kItems);
  // Every benchmark counts the fixture file's size as its bytes, so the bytes/s of saving, loading
  // and plain reads share one scale.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Data().bytes));
  state.counters["file_MB"] = static_cast<double>(Data().bytes) / (1024.0 * 1024.0);
  state.counters["peak_MB"] = PeakMB();
}

void BM_SaveCache(benchmark::State& state) {
  LDAPListManager manager;
  manager.CacheFileName = (Data().dir / "save.pxb").string();
  // The items are built before ResetPeak and outside the timed loop. Each run rewrites save.pxb
  // from the same list.
  manager.Items = RealisticItems();
  ResetPeak();
  for (auto _ : state)
    if (!manager.SaveCache()) state.SkipWithError("SaveCache failed");
  Report(state);
}

void BM_LoadCache(benchmark::State& state) {
  LDAPListManager manager;
  manager.CacheFileName = Data().file;
  ResetPeak();
  for (auto _ : state) {
    if (!manager.LoadCache() || manager.Count() != static_cast<unsigned>(kItems))
      state.SkipWithError("LoadCache failed");
    // The next run starts from an empty list, as a fresh process does.
    state.PauseTiming();
    manager.Items.clear();
    state.ResumeTiming();
  }
  Report(state);
}

// The floor: the same file's bytes into one buffer.
void BM_ReadFileBytes(benchmark::State& state) {
  std::vector<char> buffer;
  ResetPeak();
  for (auto _ : state) {
    std::FILE* file = std::fopen(Data().file.c_str(), "rb");
    // Resizing inside the timed region makes each run pay for allocating and zeroing the buffer,
    // because buffer = {} frees it between runs.
    buffer.resize(Data().bytes);
    if (!file || std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size()) state.SkipWithError("read failed");
    if (file) std::fclose(file);
    benchmark::DoNotOptimize(buffer.data());
    state.PauseTiming();
    buffer = {};
    state.ResumeTiming();
  }
  Report(state);
}

// The same read into a buffer that asks for large pages, as the cache reader's does: the
// difference to BM_LoadCache is the reading of the records alone.
void BM_ReadFileBytesLargePages(benchmark::State& state) {
  ResetPeak();
  for (auto _ : state) {
    std::FILE* file = std::fopen(Data().file.c_str(), "rb");
    // make_unique_for_overwrite leaves the bytes uninitialized, so unlike the resize in
    // BM_ReadFileBytes no zeroing is timed.
    auto buffer = std::make_unique_for_overwrite<char[]>(Data().bytes);
    px::port::PreferLargePages(buffer.get(), Data().bytes);
    if (!file || std::fread(buffer.get(), 1, Data().bytes, file) != Data().bytes) state.SkipWithError("read failed");
    if (file) std::fclose(file);
    benchmark::DoNotOptimize(buffer.get());
    state.PauseTiming();
    buffer.reset();
    state.ResumeTiming();
  }
  Report(state);
}
}  // namespace

// Registered in this order: the two plain reads first, then the load they bound, then the save.
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileBytesLargePages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveCache)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
