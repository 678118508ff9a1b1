// Cost of the table data and its views at address-book sizes: filling, restricting by a typed
// name, sorting and reading the first page.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "mapicode.h"
#include "mapiguid.h"
#include "mapiptr.h"
#include "mapitable.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "people.h"

namespace {

ComPtr<ITableData> NewTable() {
  SizedSPropTagArray(7, columns) = {
      7,
      {PR_DISPLAY_NAME, PR_DISPLAY_TYPE, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_ENTRYID, PR_INSTANCE_KEY, PR_OBJECT_TYPE}};
  ComPtr<ITableData> data;
  CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, TBLTYPE_DYNAMIC,
              PR_INSTANCE_KEY, reinterpret_cast<LPSPropTagArray>(&columns), data.put());
  return data;
}

// The contents rows of `count` people as the provider writes them, made once and kept outside
// what a benchmark measures: the address type, a name, the display type, the mail address, an
// entry identifier (a 32-byte header and the DN) that the instance key repeats, the object type.
class People {
 public:
  explicit People(ULONG count) : names_(count), mails_(count), entries_(count), values_(count), rows_(count) {
    for (ULONG i = 0; i < count; ++i) rows_[i] = Make(i, names_[i], mails_[i], entries_[i], values_[i].data());
  }
  // Row `i`, its values in `v` pointing into the other arguments.
  static SRow Make(ULONG i, std::string& name, std::string& mail, std::vector<BYTE>& entry, SPropValue* v) {
    name = GeneratedName(i);
    mail = Numbered("user", i) + "@example.org";
    const std::string dn = "uid=" + Numbered("user", i) + ",ou=people,dc=example,dc=com";
    entry.assign(32, 0);
    std::memcpy(entry.data(), &i, sizeof i);
    entry.insert(entry.end(), dn.begin(), dn.end());
    entry.push_back(0);
    v[0].ulPropTag = PR_ADDRTYPE;
    v[0].Value.lpszA = const_cast<LPSTR>("SMTP");
    v[1].ulPropTag = PR_DISPLAY_NAME;
    v[1].Value.lpszA = name.data();
    v[2].ulPropTag = PR_DISPLAY_TYPE;
    v[2].Value.l = DT_MAILUSER;
    v[3].ulPropTag = PR_EMAIL_ADDRESS;
    v[3].Value.lpszA = mail.data();
    v[4].ulPropTag = PR_ENTRYID;
    v[4].Value.bin = {static_cast<ULONG>(entry.size()), entry.data()};
    v[5].ulPropTag = PR_INSTANCE_KEY;
    v[5].Value.bin = v[4].Value.bin;
    v[6].ulPropTag = PR_OBJECT_TYPE;
    v[6].Value.l = MAPI_MAILUSER;
    return SRow{0, 7, v};
  }
  ULONG Count() const { return static_cast<ULONG>(rows_.size()); }

  // Puts every row in the table: one HrModifyRow per row when `setSize` is 1, else
  // HrModifyRows with sets of `setSize` rows.
  void Fill(ITableData* data, ULONG setSize) {
    if (setSize <= 1) {
      for (SRow& row : rows_) data->HrModifyRow(&row);
      return;
    }
    std::vector<BYTE> buffer(CbNewSRowSet(setSize));
    auto* set = reinterpret_cast<LPSRowSet>(buffer.data());
    for (ULONG start = 0; start < Count(); start += setSize) {
      set->cRows = std::min(setSize, Count() - start);
      std::copy_n(rows_.begin() + start, set->cRows, set->aRow);
      data->HrModifyRows(0, set);
    }
  }

 private:
  std::vector<std::string> names_, mails_;
  std::vector<std::vector<BYTE>> entries_;
  std::vector<std::array<SPropValue, 7>> values_;
  std::vector<SRow> rows_;
};

constexpr ULONG kPeople = 100000;

// The heap in use, blocks of their own mapping (large ones) included, once what is free has
// gone back.
double HeapInUse() {
  malloc_trim(0);
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}
People& HundredThousand() {
  static People people(kPeople);
  return people;
}

void PutUser(ITableData* data, ULONG i) {
  std::string name, mail;
  std::vector<BYTE> entry;
  SPropValue v[7];
  SRow row = People::Make(i, name, mail, entry, v);
  data->HrModifyRow(&row);
}

ComPtr<ITableData> Filled(ULONG rows, ULONG setSize = 1) {
  auto data = NewTable();
  if (rows == kPeople) {
    HundredThousand().Fill(data.get(), setSize);
    return data;
  }
  for (ULONG i = 0; i < rows; ++i) PutUser(data.get(), i);
  return data;
}

// Filling a table of N rows: the cost per row must not grow with N.
void BM_FillTable(benchmark::State& state) {
  const auto rows = static_cast<ULONG>(state.range(0));
  for (auto _ : state) {
    auto data = Filled(rows);
    benchmark::DoNotOptimize(data.get());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FillTable)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The provider's 100,000 contents rows as HrModifyRows sets of the given size, beside
// HrModifyRow one by one (size 1, the baseline): time and heap per row.
void BM_FillProviderRows(benchmark::State& state) {
  const auto setSize = static_cast<ULONG>(state.range(0));
  People& people = HundredThousand();
  double heapPerRow = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = HeapInUse();
    state.ResumeTiming();
    auto data = NewTable();
    people.Fill(data.get(), setSize);
    state.PauseTiming();
    heapPerRow = (HeapInUse() - before) / people.Count();
    data.reset();
    state.ResumeTiming();
  }
  state.counters["heap_bytes_per_row"] = heapPerRow;
  state.counters["time_per_row"] =
      benchmark::Counter(people.Count(), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FillProviderRows)->ArgName("set")->Arg(1)->Arg(500)->Arg(100000)->Unit(benchmark::kMillisecond);

// One more HrModifyRow (alternately a new row and a replacement) on a table of N rows.
void BM_ModifyRowOnTableOfSize(benchmark::State& state) {
  const auto rows = static_cast<ULONG>(state.range(0));
  auto data = Filled(rows);
  ULONG next = rows;
  for (auto _ : state) PutUser(data.get(), next++ % (rows * 2));
}
BENCHMARK(BM_ModifyRowOnTableOfSize)->Arg(1000)->Arg(10000)->Arg(100000);

SRestriction Substring(SPropValue& value, const char* text) {
  value.ulPropTag = PR_DISPLAY_NAME;
  value.Value.lpszA = const_cast<LPSTR>(text);
  SRestriction r{};
  r.rt = RES_CONTENT;
  r.res.resContent = {FL_SUBSTRING | FL_IGNORECASE, PR_DISPLAY_NAME, &value};
  return r;
}

// What an open view of the 100,000-row table adds to the heap per table row once it has
// listed its rows: the whole table (0), sorted by display name (1), restricted to the names
// that hold "ANB" (2).
void BM_OpenViewHeap(benchmark::State& state) {
  auto data = Filled(kPeople, kPeople);
  SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
  SPropValue value;
  SRestriction restriction = Substring(value, "ANB");
  double heapPerRow = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = HeapInUse();
    state.ResumeTiming();
    ComPtr<IMAPITable> view;
    data->HrGetView(state.range(0) == 1 ? reinterpret_cast<LPSSortOrderSet>(&byName) : nullptr, nullptr, 0, view.put());
    if (state.range(0) == 2) view->Restrict(&restriction, 0);
    ULONG count = 0;
    view->GetRowCount(0, &count);
    state.PauseTiming();
    if (count == 0 || (state.range(0) != 2 && count != kPeople)) state.SkipWithError("the view lacks rows");
    heapPerRow = (HeapInUse() - before) / kPeople;
    view.reset();
    state.ResumeTiming();
  }
  state.counters["heap_bytes_per_row"] = heapPerRow;
}
BENCHMARK(BM_OpenViewHeap)->ArgName("view")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// What a search by typed name costs: restrict 100,000 rows on a three-letter substring and
// read the first 50 matches; the rows put one by one (set 1) or as one set.
void BM_RestrictFirstPage(benchmark::State& state) {
  auto data = Filled(kPeople, static_cast<ULONG>(state.range(0)));
  ComPtr<IMAPITable> view;
  data->HrGetView(nullptr, nullptr, 0, view.put());
  SPropValue value;
  SRestriction restriction = Substring(value, "ANB");
  for (auto _ : state) {
    view->Restrict(&restriction, 0);
    LPSRowSet rows = nullptr;
    view->QueryRows(50, 0, &rows);
    benchmark::DoNotOptimize(rows);
    FreeProws(rows);
  }
}
BENCHMARK(BM_RestrictFirstPage)->ArgName("set")->Arg(1)->Arg(100000)->Unit(benchmark::kMillisecond);

// Sorting 100,000 rows by display name.
void BM_SortTable(benchmark::State& state) {
  auto data = Filled(kPeople, kPeople);
  ComPtr<IMAPITable> view;
  data->HrGetView(nullptr, nullptr, 0, view.put());
  SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
  for (auto _ : state) view->SortTable(reinterpret_cast<LPSSortOrderSet>(&byName), 0);
}
BENCHMARK(BM_SortTable)->Unit(benchmark::kMillisecond);

// Restrict, sort and read every page of 50 rows, as a client scrolling the whole result does.
void BM_RestrictSortReadAllPages(benchmark::State& state) {
  auto data = Filled(kPeople, kPeople);
  ComPtr<IMAPITable> view;
  data->HrGetView(nullptr, nullptr, 0, view.put());
  SPropValue value;
  SRestriction restriction = Substring(value, "ANB");
  SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
  for (auto _ : state) {
    view->Restrict(&restriction, 0);
    view->SortTable(reinterpret_cast<LPSSortOrderSet>(&byName), 0);
    for (;;) {
      LPSRowSet rows = nullptr;
      view->QueryRows(50, 0, &rows);
      const bool done = !rows || rows->cRows == 0;
      FreeProws(rows);
      if (done) break;
    }
  }
}
BENCHMARK(BM_RestrictSortReadAllPages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
