// A mail client's address query at 100,000 people, as the user meets it: a fresh pxab process
// for each query. Beside it, in the same run, the same query that logs on (the snapshot from
// slapd included), and the query answered from a fresh cache file (--max-age).
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "command.h"
#include "people.h"
#include "slapd.h"
#include "tempdir.h"

namespace {
const int kPeople = BenchPeople(100000);

struct Setup {
  SlapdServer server{{.ldif = PeopleLdif(kPeople), .sizeLimit = 2 * kPeople}};
  TempDir dir;
  bool ok = false;
  Setup() {
    setenv("PXAB_PROFILE_DIR", (dir / "profiles").c_str(), 1);
    setenv("PXAB_PROFILE", "bench", 1);
    unsetenv("PXAB_MAX_AGE");
    unsetenv("PXBL_CACHE_MAX_AGE");
    const std::string create = std::string(PX_PXAB) + " profile create bench --set ServerName=" + server.HostPort() +
                               " --set SearchDN=" + kPeopleBase + " --set 'SearchString=" + kPeopleFilter +
                               "' --set CacheFileName=" + (dir / "people.pxb").string() + " >/dev/null";
    // The first query logs on and writes the cache file.
    ok = RunShell(create) == 0 && RunShell(std::string(PX_PXAB) + " query --offline=no qxy >/dev/null") == 0;
  }
};
Setup& Data() {
  static Setup setup;
  return setup;
}

// PX_BENCH_WRAP, when set, is put in front of every measured command (e.g. "perf record -g").
void Process(benchmark::State& state, const std::string& command) {
  if (!Data().ok) state.SkipWithError("no profile");
  const char* wrap = std::getenv("PX_BENCH_WRAP");
  const std::string wrapped = wrap && *wrap ? std::string(wrap) + " " + command : command;
  for (auto _ : state)
    if (RunShell(wrapped) != 0) state.SkipWithError(command.c_str());
}

// The baseline: a query that logs on, as without --max-age.
void BM_QueryLoggingOn(benchmark::State& state) {
  Process(state, std::string(PX_PXAB) + " query --offline=no qxy > /dev/null");
}
// The same query answered from the cache file, which the logons above keep fresh.
void BM_QueryFromFreshSnapshot(benchmark::State& state) {
  Process(state, std::string(PX_PXAB) + " query --offline=no --max-age 1d qxy > /dev/null");
}
}  // namespace

BENCHMARK(BM_QueryLoggingOn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_QueryFromFreshSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK_MAIN();
