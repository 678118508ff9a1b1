// The snapshot as a user meets it: a fresh `pxab search` of a name nobody has (one whole logon)
// beside ldapsearch fetching the same entries and attributes into /dev/null, the two run
// alternately in the same loop so that both see the same machine. 100,000 people
// (PX_BENCH_PEOPLE for other sizes).
//
// Counters: the mean wall time of each command, the ratio, the peak resident memory of each
// process, the peak of a pxab whose address book is empty (same server, a filter that finds
// nobody) and the bytes per person above it, and how often a logon that found the directory
// unchanged rewrote the cache file (it should not).
//
// PX_BENCH_WRAP, when set, is put in front of every pxab command (e.g. "heaptrack -o /tmp/h"
// or "perf record -g -o /tmp/p.data") to look inside one of the measured processes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
  std::string cache = (dir / "people.pxb").string();
  bool ok = false;
  Setup() {
    setenv("PXAB_PROFILE_DIR", (dir / "profiles").c_str(), 1);
    unsetenv("PXAB_MAX_AGE");
    unsetenv("PXBL_CACHE_MAX_AGE");
    const auto create = [&](const std::string& name, const std::string& filter, const std::string& cacheFile) {
      return RunShell(std::string(PX_PXAB) + " profile create " + name + " --set ServerName=" + server.HostPort() +
                      " --set SearchDN=" + kPeopleBase + " --set 'SearchString=" + filter +
                      "' --set CacheFileName=" + cacheFile + " >/dev/null") == 0;
    };
    ok = create("bench", kPeopleFilter, cache) &&
         create("empty", "(&(objectClass=inetOrgPerson)(cn=nobody at all))", (dir / "empty.pxb").string());
  }
};
Setup& Data() {
  static Setup setup;
  return setup;
}

std::string Wrapped(const std::string& command) {
  const char* wrap = std::getenv("PX_BENCH_WRAP");
  return wrap && *wrap ? std::string(wrap) + " " + command : command;
}

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};
// One fresh process, timed, with its own peak resident memory (not that of earlier children).
Run Measure(const std::string& command) {
  Run run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

std::string Ldapsearch(bool paged) {
  return std::string("ldapsearch -x -LLL -o ldif-wrap=no -z 0 ") + (paged ? "-E pr=500/noprompt " : "") + "-H " +
         Data().server.Url() + " -b " + kPeopleBase + " -s one '" + kPeopleFilter + "' " + kPeopleAttributes +
         " > /dev/null";
}
std::string PxabSearch(const char* profile) {
  return Wrapped(std::string(PX_PXAB) + " search --profile " + profile + " --offline=no qxyzzy-nobody > /dev/null");
}

timespec Modified(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mtim;
}

// ldapsearch (unpaged, as the whole result in one search; and in pages of 500, as the provider
// asks a server that offers paging), then the logon; over and over.
void BM_LogonBesideLdapsearch(benchmark::State& state) {
  Setup& data = Data();
  if (!data.ok) return state.SkipWithError("no profile");
  // The first logon writes the cache file; later ones find the directory unchanged.
  if (Measure(PxabSearch("bench")).status > 1) return state.SkipWithError("first logon failed");
  const Run empty = Measure(PxabSearch("empty"));
  const timespec written = Modified(data.cache);
  double plain = 0, paged = 0, logon = 0;
  long plainPeak = 0, logonPeak = 0;
  int rewrites = 0;
  for (auto _ : state) {
    const Run a = Measure(Ldapsearch(false));
    const Run b = Measure(Ldapsearch(true));
    const Run c = Measure(PxabSearch("bench"));
    if (a.status != 0 || b.status != 0 || c.status > 1) return state.SkipWithError("a command failed");
    plain += a.seconds;
    paged += b.seconds;
    logon += c.seconds;
    plainPeak = std::max(plainPeak, a.peakKiB);
    logonPeak = std::max(logonPeak, c.peakKiB);
    const timespec now = Modified(data.cache);
    if (now.tv_sec != written.tv_sec || now.tv_nsec != written.tv_nsec) ++rewrites;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ldapsearch_ms"] = 1000 * plain / n;
  state.counters["ldapsearch_paged_ms"] = 1000 * paged / n;
  state.counters["logon_ms"] = 1000 * logon / n;
  state.counters["logon_per_ldapsearch"] = logon / plain;
  state.counters["logon_per_paged"] = logon / paged;
  state.counters["ldapsearch_peak_MiB"] = static_cast<double>(plainPeak) / 1024;
  state.counters["logon_peak_MiB"] = static_cast<double>(logonPeak) / 1024;
  state.counters["empty_book_peak_MiB"] = static_cast<double>(empty.peakKiB) / 1024;
  state.counters["peak_B_per_person"] = static_cast<double>(logonPeak - empty.peakKiB) * 1024 / kPeople;
  state.counters["cache_rewrites"] = rewrites;
}
}  // namespace

// PX_BENCH_ROUNDS rounds (5 unless set), each of the three commands.
BENCHMARK(BM_LogonBesideLdapsearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations([] {
  const char* rounds = std::getenv("PX_BENCH_ROUNDS");
  return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 5;
}());
BENCHMARK_MAIN();
