// A snapshot of 100,000 people from a local slapd, beside `ldapsearch -x` of the same base,
// scope, filter and attributes into /dev/null, in the same run.
//
// Both run as child processes, so that each one's wall time includes its start and its peak
// resident memory (from wait4) is its own: the fetch runs in this program started afresh
// with --fetch-child, which takes the snapshot as the provider does (cache file included)
// and reports the bytes of the texts it holds. Counters per run:
//   fetch_s, ldapsearch_s, ratio (fetch / ldapsearch)
//   fetch_peak_MB, ldapsearch_peak_MB, idle_peak_MB (this program doing nothing)
//   texts_MB (bytes of the eleven texts of every item), peak_per_text (fetch_peak / texts)
//
// The paged fetch, beside its two baselines in the same run: `ldapsearch -E pr=500/noprompt`
// of the same entries from a server with Active Directory's size limits, and the single
// unpaged search on a server without limits (the fetch with the paging control hidden from
// the root DSE, which is what a server without paging gives). Counters per run:
//   paged_s, ldapsearch_pr_s, unpaged_s, paged_per_ldapsearch, paged_per_unpaged
//
// A fresh logon's snapshot (no cache) of the server without limits, directly (argument 0) and
// over a wide-area link of 20 ms each way and 100 Mbit/s (argument 1, through wanproxy),
// beside `ldapsearch` of the same entries unpaged, with pages of 1,000 and with pages of 500,
// in the same run. Counters per run:
//   logon_s, ldapsearch_s, ldapsearch_pr1000_s, ldapsearch_pr500_s, logon_per_ldapsearch
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "directory/ldapcon.h"
#include "people.h"
#include "slapd.h"
#include "tempdir.h"
#include "wanlink.h"

namespace {
constexpr int kPeople = 100000;
const std::vector<std::string> kAttributes = {
    "cn", "givenName", "sn", "title", "o", "ou", "telephoneNumber", "facsimileTelephoneNumber", "mail", "mobile"};

struct Run {
  double seconds = 0;
  double peakMB = 0;
  std::string output;
};

// Runs `argv` with stdout to `out` (a pipe's text is returned when `out` is empty), waits,
// and returns its wall time and peak resident memory.
Run Spawn(const std::vector<std::string>& argv, const char* out) {
  int pipeFds[2] = {-1, -1};
  if (!out && pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = out ? open(out, O_WRONLY) : pipeFds[1];
    dup2(fd, 1);
    if (!out) close(pipeFds[0]);
    execv(args[0], args.data());
    _exit(127);
  }
  Run run;
  if (!out) {
    close(pipeFds[1]);
    char buffer[256];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, got);
    close(pipeFds[0]);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMB = usage.ru_maxrss / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return run;
}

std::string self;

struct Directory {
  SlapdServer server{{.ldif = PeopleLdif(kPeople), .sizeLimit = kPeople + 1}};
  TempDir dir;
};
Directory& Data() {
  static Directory directory;
  return directory;
}

// The same people behind Active Directory's limits: only a paged search reads them all.
struct LimitedDirectory {
  SlapdServer server{
      {.ldif = PeopleLdif(kPeople), .sizeLimits = "size.soft=1000 size.hard=1000 size.prtotal=unlimited"}};
  TempDir dir;
};
LimitedDirectory& LimitedData() {
  static LimitedDirectory directory;
  return directory;
}

// Set in the fetch child that stands for a server without paging.
bool hidePaging = false;

void BM_FetchBesideLdapsearch(benchmark::State& state) {
  Directory& data = Data();
  const std::string cache = (data.dir / "people.pxb").string();
  std::vector<std::string> ldapsearch = {"/usr/bin/ldapsearch", "-x", "-H",  data.server.Url(), "-b",
                                         kPeopleBase,           "-s", "one", kPeopleFilter};
  ldapsearch.insert(ldapsearch.end(), kAttributes.begin(), kAttributes.end());
  const std::vector<std::string> fetch = {self, "--fetch-child", data.server.HostPort(), cache};
  const double idle = Spawn({self, "--idle-child"}, "/dev/null").peakMB;
  double fetchSeconds = 0, searchSeconds = 0, fetchPeak = 0, searchPeak = 0, textBytes = 0;
  for (auto _ : state) {
    const Run search = Spawn(ldapsearch, "/dev/null");
    const Run fetched = Spawn(fetch, nullptr);
    unsigned long count = 0, bytes = 0;
    if (std::sscanf(fetched.output.c_str(), "%lu %lu", &count, &bytes) != 2 || count != kPeople)
      state.SkipWithError(("the fetch took " + fetched.output).c_str());
    state.SetIterationTime(fetched.seconds);
    fetchSeconds += fetched.seconds;
    searchSeconds += search.seconds;
    fetchPeak = std::max(fetchPeak, fetched.peakMB);
    searchPeak = std::max(searchPeak, search.peakMB);
    textBytes = static_cast<double>(bytes);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["fetch_s"] = fetchSeconds / runs;
  state.counters["ldapsearch_s"] = searchSeconds / runs;
  state.counters["ratio"] = fetchSeconds / searchSeconds;
  state.counters["fetch_peak_MB"] = fetchPeak;
  state.counters["ldapsearch_peak_MB"] = searchPeak;
  state.counters["idle_peak_MB"] = idle;
  state.counters["texts_MB"] = textBytes / (1024 * 1024);
  state.counters["peak_per_text"] = fetchPeak * 1024 * 1024 / textBytes;
  state.SetItemsProcessed(state.iterations() * kPeople);
}
BENCHMARK(BM_FetchBesideLdapsearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PagedFetchBesideBaselines(benchmark::State& state) {
  LimitedDirectory& limited = LimitedData();
  Directory& open = Data();
  std::vector<std::string> ldapsearch = {
      "/usr/bin/ldapsearch", "-x", "-E",  "pr=500/noprompt", "-H", limited.server.Url(), "-b",
      kPeopleBase,           "-s", "one", kPeopleFilter};
  ldapsearch.insert(ldapsearch.end(), kAttributes.begin(), kAttributes.end());
  const std::vector<std::string> paged = {self, "--fetch-child", limited.server.HostPort(),
                                          (limited.dir / "people.pxb").string()};
  const std::vector<std::string> unpaged = {self, "--unpaged-fetch-child", open.server.HostPort(),
                                            (open.dir / "people.pxb").string()};
  double pagedSeconds = 0, searchSeconds = 0, unpagedSeconds = 0;
  const auto expectAll = [&](const Run& run, const char* what) {
    unsigned long count = 0, bytes = 0;
    if (std::sscanf(run.output.c_str(), "%lu %lu", &count, &bytes) != 2 || count != kPeople)
      state.SkipWithError((std::string(what) + " took " + run.output).c_str());
  };
  for (auto _ : state) {
    const Run search = Spawn(ldapsearch, "/dev/null");
    const Run pagedRun = Spawn(paged, nullptr);
    const Run unpagedRun = Spawn(unpaged, nullptr);
    expectAll(pagedRun, "the paged fetch");
    expectAll(unpagedRun, "the unpaged fetch");
    state.SetIterationTime(pagedRun.seconds);
    pagedSeconds += pagedRun.seconds;
    searchSeconds += search.seconds;
    unpagedSeconds += unpagedRun.seconds;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["paged_s"] = pagedSeconds / runs;
  state.counters["ldapsearch_pr_s"] = searchSeconds / runs;
  state.counters["unpaged_s"] = unpagedSeconds / runs;
  state.counters["paged_per_ldapsearch"] = pagedSeconds / searchSeconds;
  state.counters["paged_per_unpaged"] = pagedSeconds / unpagedSeconds;
  state.SetItemsProcessed(state.iterations() * kPeople);
}
BENCHMARK(BM_PagedFetchBesideBaselines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FreshLogonOverTheWire(benchmark::State& state) {
  Directory& data = Data();
  std::unique_ptr<WanLink> link;
  if (state.range(0) == 1) {
    if (!WanLink::Available()) {
      state.SkipWithError("no wanproxy");
      return;
    }
    link = std::make_unique<WanLink>(data.server.HostPort(), 20, 100);
  }
  const std::string hostPort = link ? link->hostPort : data.server.HostPort();
  const std::string url = "ldap://" + hostPort;
  const auto ldapsearch = [&](const char* pages) {
    std::vector<std::string> argv = {"/usr/bin/ldapsearch", "-x", "-H", url, "-b", kPeopleBase, "-s", "one"};
    if (pages) argv.insert(argv.end(), {"-E", pages});
    argv.push_back(kPeopleFilter);
    argv.insert(argv.end(), kAttributes.begin(), kAttributes.end());
    return argv;
  };
  const std::vector<std::string> unpaged = ldapsearch(nullptr);
  const std::vector<std::string> pages1000 = ldapsearch("pr=1000/noprompt");
  const std::vector<std::string> pages500 = ldapsearch("pr=500/noprompt");
  const std::string cache = (data.dir / "fresh.pxb").string();
  const std::vector<std::string> logon = {self, "--fetch-child", hostPort, cache};
  double logonSeconds = 0, searchSeconds = 0, pr1000Seconds = 0, pr500Seconds = 0;
  for (auto _ : state) {
    // No usable cache: the logon reads the whole directory.
    std::remove(cache.c_str());
    const Run search = Spawn(unpaged, "/dev/null");
    const Run search1000 = Spawn(pages1000, "/dev/null");
    const Run search500 = Spawn(pages500, "/dev/null");
    const Run fetched = Spawn(logon, nullptr);
    unsigned long count = 0, bytes = 0;
    if (std::sscanf(fetched.output.c_str(), "%lu %lu", &count, &bytes) != 2 || count != kPeople)
      state.SkipWithError(("the logon took " + fetched.output).c_str());
    state.SetIterationTime(fetched.seconds);
    logonSeconds += fetched.seconds;
    searchSeconds += search.seconds;
    pr1000Seconds += search1000.seconds;
    pr500Seconds += search500.seconds;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["logon_s"] = logonSeconds / runs;
  state.counters["ldapsearch_s"] = searchSeconds / runs;
  state.counters["ldapsearch_pr1000_s"] = pr1000Seconds / runs;
  state.counters["ldapsearch_pr500_s"] = pr500Seconds / runs;
  state.counters["logon_per_ldapsearch"] = logonSeconds / searchSeconds;
  state.SetItemsProcessed(state.iterations() * kPeople);
}
BENCHMARK(BM_FreshLogonOverTheWire)
    ->ArgName("wan")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The snapshot itself, as the provider takes it; prints the item count and the text bytes.
int FetchChild(const char* server, const char* cache) {
  LDAPListManager manager;
  manager.ServerName = server;
  manager.SearchDN = kPeopleBase;
  manager.SearchString = kPeopleFilter;
  manager.GetAttribList().Parse(kPeopleMapping);
  manager.CacheFileName = cache;
  if (!manager.Fetch()) return 1;
  unsigned long bytes = 0;
  for (std::size_t i = 0; i < manager.Items.size(); ++i)
    for (const std::string_view* field : manager.Items.Texts(i).Fields()) bytes += field->size();
  std::printf("%u %lu\n", manager.Count(), bytes);
  return 0;
}
}  // namespace

// A server without paging, for the unpaged baseline: the root DSE's supportedControl is not
// seen (the executable's symbol comes before libpxplatform's).
namespace winldap {
PCHAR* ldap_get_values(LDAP* ld, LDAPMessage* entry, const PCHAR attr) {
  static auto* real = reinterpret_cast<decltype(ldap_get_values)*>(
      dlsym(RTLD_NEXT, "_ZN7winldap15ldap_get_valuesEPNS_4ldapEPNS_7ldapmsgEPc"));
  if (hidePaging && std::strcmp(attr, "supportedControl") == 0) return nullptr;
  return real(ld, entry, attr);
}
}  // namespace winldap

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--fetch-child") return FetchChild(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--unpaged-fetch-child") {
    hidePaging = true;
    return FetchChild(argv[2], argv[3]);
  }
  if (argc == 2 && std::string(argv[1]) == "--idle-child") return 0;
  self = "/proc/self/exe";
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) self.assign(path, n);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
