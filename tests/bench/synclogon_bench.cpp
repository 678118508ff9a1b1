// A logon that follows the directory's changes, as the user meets it: a fresh `pxab query`
// against slapd with the content synchronisation provider and a session log, at 100,000 people
// (PX_BENCH_PEOPLE for other sizes). Beside it in the same loop, the baseline: the same query
// with neither the cache file nor its sync state, which reads the whole directory.
//
// Before each round, untimed: ten changes on the server (five new titles, one person renamed,
// two added, two deleted), so that the delta logon has exactly those to follow. Directly
// (argument wan 0) and over a wide-area link of 20 ms each way and 100 Mbit/s (wan 1,
// through wanproxy). Beside them the floor of any logon from the cache file: the same query
// answered from the delta profile's fresh cache file (--max-age), which asks no server.
// Counters per run:
//   whole_ms, delta_ms, delta_per_whole, cache_ms, delta_per_cache
//
// Before the rounds, `pxab status` after one batch of changes must say the logon took the
// changes (and not a whole read), or the run is an error.
//
// PX_BENCH_WRAP, when set, is put in front of every delta logon (e.g. "perf record -g -o
// /tmp/p.data") to look inside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "command.h"
#include "people.h"
#include "slapd.h"
#include "tempdir.h"
#include "wanlink.h"

namespace {
const int kPeople = BenchPeople(100000);
constexpr int kSessionLog = 10000;

struct Setup {
  SlapdServer server{
      {.ldif = PeopleLdif(kPeople), .sizeLimit = 2 * kPeople, .syncProvider = true, .sessionLog = kSessionLog}};
  std::unique_ptr<WanLink> link;
  TempDir dir;
  bool ok = false;
  // Rounds of changes made so far; each round touches people no earlier one did.
  int rounds = 0;

  Setup() {
    setenv("PXAB_PROFILE_DIR", (dir / "profiles").c_str(), 1);
    unsetenv("PXAB_PROFILE");
    unsetenv("PXAB_MAX_AGE");
    unsetenv("PXBL_CACHE_MAX_AGE");
    if (WanLink::Available()) link = std::make_unique<WanLink>(server.HostPort(), 20, 100);
    const auto create = [&](const std::string& name, const std::string& hostPort) {
      return RunShell(std::string(PX_PXAB) + " profile create " + name + " --set ServerName=" + hostPort +
                      " --set SearchDN=" + kPeopleBase + " --set 'SearchString=" + kPeopleFilter +
                      "' --set CacheFileName=" + Cache(name) + " >/dev/null") == 0;
    };
    ok = create("whole", server.HostPort()) && create("delta", server.HostPort()) &&
         (!link || (create("whole-wan", link->hostPort) && create("delta-wan", link->hostPort)));
  }
  std::string Cache(const std::string& profile) const { return (dir / (profile + ".pxb")).string(); }

  // Ten changes that keep every name unique (a new or renamed person whose name another has
  // makes the logon read whole) and the number of people as it was.
  void Change() {
    const int r = rounds++;
    const auto person = [](int i) { return "uid=u" + std::to_string(100000 + i) + "," + kPeopleBase; };
    std::string ldif;
    for (int k = 0; k < 5; ++k)
      ldif += "dn: " + person(1 + r * 6 + k) + "\nchangetype: modify\nreplace: title\ntitle: Changed in round " +
              std::to_string(r) + "\n\n";
    const std::string renamed = "Renamed" + std::to_string(r);
    ldif += "dn: " + person(1 + r * 6 + 5) + "\nchangetype: modify\nreplace: sn\nsn: " + renamed +
            "\n-\nreplace: cn\ncn: Bench " + renamed + "\n\n";
    for (int k = 0; k < 2; ++k) {
      const std::string uid = "n" + std::to_string(r) + "x" + std::to_string(k);
      const std::string sn = "Added" + std::to_string(r) + "x" + std::to_string(k);
      ldif += "dn: uid=" + uid + "," + kPeopleBase + "\nchangetype: add\nobjectClass: inetOrgPerson\nuid: " + uid +
              "\ncn: Bench " + sn + "\ngivenName: Bench\nsn: " + sn + "\nmail: " + uid + "@example.com\n\n";
    }
    for (int k = 0; k < 2; ++k) ldif += "dn: " + person(kPeople - 1 - r * 2 - k) + "\nchangetype: delete\n\n";
    server.ModifyLdif(ldif);
  }
};
Setup& Data() {
  static Setup setup;
  return setup;
}

std::string Query(const std::string& profile, bool wrap = false, const std::string& options = "") {
  const char* wrapper = std::getenv("PX_BENCH_WRAP");
  return (wrap && wrapper && *wrapper ? std::string(wrapper) + " " : std::string()) + PX_PXAB + " query --profile " +
         profile + " --offline=no " + options + "qxy > /dev/null";
}

// Runs `command`; its wall time in seconds, or a negative number when it failed.
double Timed(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = RunShell(command);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status == 0 ? seconds : -1;
}

void BM_DeltaLogonBesideWhole(benchmark::State& state) {
  Setup& data = Data();
  if (!data.ok) return state.SkipWithError("no profile");
  const bool wan = state.range(0) == 1;
  if (wan && !data.link) return state.SkipWithError("no wanproxy");
  const std::string whole = wan ? "whole-wan" : "whole", delta = wan ? "delta-wan" : "delta";
  const std::string wholeCache = data.Cache(whole);
  // The delta profile's first logon reads whole; then one batch of changes, which its next
  // logon must follow.
  if (RunShell(Query(delta)) != 0) return state.SkipWithError("first logon failed");
  data.Change();
  std::string out, err;
  RunCaptured(data.dir.path(), std::string(PX_PXAB) + " status --profile " + delta + " --offline=no", out, err);
  if (out.find("changes: 2 added / 6 changed / 2 removed") == std::string::npos)
    return state.SkipWithError(("the logon did not follow the changes: " + out + err).c_str());
  double wholeSeconds = 0, deltaSeconds = 0, cacheSeconds = 0;
  for (auto _ : state) {
    data.Change();
    std::remove(wholeCache.c_str());
    std::remove((wholeCache + ".sync").c_str());
    const double a = Timed(Query(whole));
    const double b = Timed(Query(delta, true));
    const double c = Timed(Query(delta, false, "--max-age 1d "));
    if (a < 0 || b < 0 || c < 0) return state.SkipWithError("a logon failed");
    state.SetIterationTime(b);
    wholeSeconds += a;
    deltaSeconds += b;
    cacheSeconds += c;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["whole_ms"] = 1000 * wholeSeconds / n;
  state.counters["delta_ms"] = 1000 * deltaSeconds / n;
  state.counters["delta_per_whole"] = deltaSeconds / wholeSeconds;
  state.counters["cache_ms"] = 1000 * cacheSeconds / n;
  state.counters["delta_per_cache"] = deltaSeconds / cacheSeconds;
  state.counters["people"] = kPeople;
}
}  // namespace

// PX_BENCH_ROUNDS rounds (5 unless set) of changes, whole logon and delta logon.
BENCHMARK(BM_DeltaLogonBesideWhole)
    ->ArgName("wan")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations([] {
      const char* rounds = std::getenv("PX_BENCH_ROUNDS");
      return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 5;
    }());
BENCHMARK_MAIN();
