// HrModifyRows: a whole set of rows in one call gives the table, the views and the
// notifications that the same rows through HrModifyRow one by one give; a set that cannot go
// in changes nothing; values the rows share in memory are handed out as copies of their own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mapicode.h"
#include "mapiguid.h"
#include "mapiptr.h"
#include "mapitable.h"
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "people.h"
#include "stack_sink.h"

using ::testing::ElementsAreArray;

namespace {

// A contents row as the provider writes it: the address type, a name, a display type, and an
// entry identifier that the instance key (the index column) repeats.
struct Person {
  ULONG key;
  std::string name;
  LONG type = 0;
};

// The values of a person and the memory they point to.
struct PersonRow {
  std::string type = "SMTP";
  std::string name;
  std::vector<BYTE> entry;
  std::vector<SPropValue> props;

  // The key goes in with memcpy: GCC 12 at -O3 takes an insert at the end of the vector for a
  // write beyond it.
  explicit PersonRow(const Person& person) : name(person.name), entry(32 + sizeof person.key, 0) {
    std::memcpy(entry.data() + 32, &person.key, sizeof person.key);
    props.resize(5);
    props[0].ulPropTag = PR_ADDRTYPE;
    props[0].Value.lpszA = type.data();
    props[1].ulPropTag = PR_DISPLAY_NAME;
    props[1].Value.lpszA = name.data();
    props[2].ulPropTag = PR_DISPLAY_TYPE;
    props[2].Value.l = person.type;
    props[3].ulPropTag = PR_ENTRYID;
    props[3].Value.bin = {static_cast<ULONG>(entry.size()), entry.data()};
    props[4] = props[3];
    props[4].ulPropTag = PR_INSTANCE_KEY;
  }
  PersonRow(const PersonRow&) = delete;

  // Overwrites the memory the values point to: the table must have kept copies of its own.
  void Scribble() {
    std::fill(type.begin(), type.end(), 'Z');
    std::fill(name.begin(), name.end(), 'Z');
    std::fill(entry.begin(), entry.end(), BYTE{0xEE});
  }
};

// A set of rows built from people, kept alive with the memory the rows point to.
struct PersonSet {
  std::vector<std::unique_ptr<PersonRow>> rows;
  std::vector<BYTE> buffer;

  explicit PersonSet(const std::vector<Person>& people) : buffer(CbNewSRowSet(people.size())) {
    auto* set = Set();
    set->cRows = static_cast<ULONG>(people.size());
    for (std::size_t i = 0; i < people.size(); ++i) {
      rows.push_back(std::make_unique<PersonRow>(people[i]));
      set->aRow[i] = SRow{0, static_cast<ULONG>(rows[i]->props.size()), rows[i]->props.data()};
    }
  }
  LPSRowSet Set() { return reinterpret_cast<LPSRowSet>(buffer.data()); }
  void Scribble() {
    for (auto& row : rows) row->Scribble();
  }
};

SPropValue KeyOf(ULONG key, std::vector<BYTE>& bytes) {
  bytes.assign(32, 0);
  const auto* raw = reinterpret_cast<const BYTE*>(&key);
  bytes.insert(bytes.end(), raw, raw + sizeof key);
  SPropValue value{};
  value.ulPropTag = PR_INSTANCE_KEY;
  value.Value.bin = {static_cast<ULONG>(bytes.size()), bytes.data()};
  return value;
}

// A value as text, enough to tell rows apart.
std::string Show(const SPropValue& value) {
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_STRING8: return value.Value.lpszA;
    case PT_LONG: return std::to_string(value.Value.l);
    case PT_ERROR: return "error";
    case PT_BINARY: {
      std::string text;
      for (ULONG i = 0; i < value.Value.bin.cb; ++i) text += std::to_string(value.Value.bin.lpb[i]) + ".";
      return text;
    }
    default: return "?";
  }
}

std::string Show(const SRow& row) {
  std::string text;
  for (ULONG i = 0; i < row.cValues; ++i)
    text += std::to_string(row.lpProps[i].ulPropTag) + "=" + Show(row.lpProps[i]) + ";";
  return text;
}

// Records every table notification as text: event, index value, prior row's index, row.
class RecordingSink final : public StackAdviseSink {
 public:
  ULONG STDMETHODCALLTYPE OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    for (ULONG i = 0; i < count; ++i) {
      const TABLE_NOTIFICATION& t = notifications[i].info.tab;
      events.push_back(std::to_string(t.ulTableEvent) + " index " + Show(t.propIndex) + " prior " +
                       (t.propPrior.ulPropTag == PR_NULL ? std::string("-") : Show(t.propPrior)) + " row " +
                       Show(t.row));
    }
    return 0;
  }

  std::vector<std::string> events;
};

// A table data with three advised views: the whole table, sorted by name descending, and
// restricted to the names that contain "a".
struct Watched {
  ComPtr<ITableData> data;
  ComPtr<IMAPITable> views[3];
  RecordingSink sinks[3];
  SPropValue text{};
  SRestriction restriction{};

  Watched() {
    SizedSPropTagArray(5, columns) = {5, {PR_ADDRTYPE, PR_DISPLAY_NAME, PR_DISPLAY_TYPE, PR_ENTRYID, PR_INSTANCE_KEY}};
    EXPECT_EQ(CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                          TBLTYPE_DYNAMIC, PR_INSTANCE_KEY, reinterpret_cast<LPSPropTagArray>(&columns), data.put()),
              S_OK);
    for (auto& view : views) EXPECT_EQ(data->HrGetView(nullptr, nullptr, 0, view.put()), S_OK);
    SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_DESCEND}}};
    EXPECT_EQ(views[1]->SortTable(reinterpret_cast<LPSSortOrderSet>(&byName), 0), S_OK);
    text.ulPropTag = PR_DISPLAY_NAME;
    text.Value.lpszA = const_cast<LPSTR>("a");
    restriction.rt = RES_CONTENT;
    restriction.res.resContent = {FL_SUBSTRING | FL_IGNORECASE, PR_DISPLAY_NAME, &text};
    EXPECT_EQ(views[2]->Restrict(&restriction, 0), S_OK);
    for (int i = 0; i < 3; ++i) {
      ULONG_PTR connection = 0;
      EXPECT_EQ(views[i]->Advise(fnevTableModified, &sinks[i], &connection), S_OK);
    }
  }
  ~Watched() {
    for (auto& view : views) view.reset();
    data.reset();
  }

  HRESULT PutOneByOne(const std::vector<Person>& people) {
    PersonSet set(people);
    for (ULONG i = 0; i < set.Set()->cRows; ++i)
      if (const HRESULT hr = data->HrModifyRow(&set.Set()->aRow[i]); FAILED(hr)) return hr;
    set.Scribble();
    return S_OK;
  }
  void Delete(ULONG key) {
    std::vector<BYTE> bytes;
    SPropValue value = KeyOf(key, bytes);
    EXPECT_EQ(data->HrDeleteRow(&value), S_OK);
  }

  // The table's rows through HrEnumRow.
  std::vector<std::string> Enumerated() {
    std::vector<std::string> rows;
    for (ULONG i = 0;; ++i) {
      LPSRow row = nullptr;
      EXPECT_EQ(data->HrEnumRow(i, &row), S_OK);
      if (!row) break;
      rows.push_back(Show(*row));
      MAPIFreeBuffer(row);
    }
    return rows;
  }
  // What view `v` shows from its first row.
  std::vector<std::string> Shown(int v) {
    std::vector<std::string> rows;
    EXPECT_EQ(views[v]->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    LPSRowSet set = nullptr;
    EXPECT_EQ(views[v]->QueryRows(1000, 0, &set), S_OK);
    for (ULONG i = 0; set && i < set->cRows; ++i) rows.push_back(Show(set->aRow[i]));
    FreeProws(set);
    return rows;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& row : Enumerated()) {
      const auto start = row.find(std::to_string(PR_DISPLAY_NAME) + "=") + std::to_string(PR_DISPLAY_NAME).size() + 1;
      names.push_back(row.substr(start, row.find(';', start) - start));
    }
    return names;
  }
};

struct ModifyRowsCase {
  const char* what;
  std::vector<Person> before;      // put one by one first
  std::vector<ULONG> deleted;      // then deleted
  std::vector<Person> set;         // the set
  std::vector<std::string> names;  // the table's names afterwards, in its order
};

TEST(ModifyRowsTest, ASetGivesWhatTheSameRowsOneByOneGive) {
  const std::vector<ModifyRowsCase> cases = {
      {"an empty table",
       {},
       {},
       {{1, "Carla"}, {2, "bert"}, {3, "Anna", 1}, {4, "dora"}},
       {"Carla", "bert", "Anna", "dora"}},
      {"rows replaced in their place, some leaving and some entering a restricted view",
       {{1, "Carla"}, {2, "bert"}, {3, "Anna"}, {4, "dora"}},
       {},
       {{3, "Otto", 7}, {5, "emma"}, {2, "Frank"}, {6, "Gus"}},
       {"Carla", "Frank", "Otto", "dora", "emma", "Gus"}},
      {"the same key twice in one set: the later wins, in the place the first took",
       {{1, "Carla"}},
       {},
       {{2, "bert"}, {1, "Hanna"}, {2, "Ida"}, {3, "Jan"}, {2, "Kai"}},
       {"Hanna", "Kai", "Jan"}},
      {"a set after deletions: a deleted key comes back at the end",
       {{1, "Carla"}, {2, "bert"}, {3, "Anna"}, {4, "dora"}, {5, "emma"}},
       {2, 4},
       {{2, "bert again"}, {5, "Emma"}, {6, "Lars"}},
       {"Carla", "Anna", "Emma", "bert again", "Lars"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Watched single, whole;
    for (Watched* table : {&single, &whole}) {
      ASSERT_EQ(table->PutOneByOne(c.before), S_OK);
      for (ULONG key : c.deleted) table->Delete(key);
      for (auto& sink : table->sinks) sink.events.clear();
    }
    ASSERT_EQ(single.PutOneByOne(c.set), S_OK);
    PersonSet set(c.set);
    ASSERT_EQ(whole.data->HrModifyRows(0, set.Set()), S_OK);
    set.Scribble();

    EXPECT_THAT(whole.Names(), ElementsAreArray(c.names));
    EXPECT_THAT(whole.Enumerated(), ElementsAreArray(single.Enumerated()));
    for (int v = 0; v < 3; ++v) {
      SCOPED_TRACE(v);
      EXPECT_THAT(whole.Shown(v), ElementsAreArray(single.Shown(v)));
      EXPECT_FALSE(single.sinks[v].events.empty());
      EXPECT_THAT(whole.sinks[v].events, ElementsAreArray(single.sinks[v].events));
    }
    // Both find every row by its index value.
    for (const auto& person : c.set) {
      std::vector<BYTE> bytes;
      SPropValue key = KeyOf(person.key, bytes);
      LPSRow a = nullptr, b = nullptr;
      ULONG at = 0, bt = 0;
      ASSERT_EQ(single.data->HrQueryRow(&key, &a, &at), S_OK);
      ASSERT_EQ(whole.data->HrQueryRow(&key, &b, &bt), S_OK);
      EXPECT_EQ(Show(*a), Show(*b));
      EXPECT_EQ(at, bt);
      MAPIFreeBuffer(a);
      MAPIFreeBuffer(b);
    }
  }
}

TEST(ModifyRowsTest, ASetThatCannotGoInChangesNothing) {
  struct Case {
    const char* what;
    ULONG flags;
    bool nullSet;
    void (*spoil)(SRowSet& set);
    HRESULT expected;
  };
  const Case cases[] = {
      {"no set", 0, true, nullptr, MAPI_E_INVALID_PARAMETER},
      {"unknown flags", 1, false, nullptr, MAPI_E_UNKNOWN_FLAGS},
      {"a row without the index column", 0, false,
       [](SRowSet& set) {
         SRow* rows = set.aRow;
         rows[1].cValues = 4;
       },
       MAPI_E_INVALID_PARAMETER},
      {"a row whose index value has no bytes", 0, false,
       [](SRowSet& set) {
         SRow* rows = set.aRow;
         rows[2].lpProps[4].Value.bin.lpb = nullptr;
       },
       MAPI_E_INVALID_PARAMETER},
      {"a row with values but no array of them", 0, false,
       [](SRowSet& set) {
         SRow* rows = set.aRow;
         rows[1].lpProps = nullptr;
       },
       MAPI_E_INVALID_PARAMETER},
      {"an empty set", 0, false, [](SRowSet& set) { set.cRows = 0; }, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Watched table;
    ASSERT_EQ(table.PutOneByOne({{1, "Carla"}, {2, "bert"}}), S_OK);
    for (auto& sink : table.sinks) sink.events.clear();
    const auto before = table.Enumerated();
    const auto shownBefore = table.Shown(1);

    PersonSet set({{2, "Anna"}, {3, "dora"}, {4, "emma"}});
    if (c.spoil) c.spoil(*set.Set());
    EXPECT_EQ(table.data->HrModifyRows(c.flags, c.nullSet ? nullptr : set.Set()), c.expected);

    EXPECT_THAT(table.Enumerated(), ElementsAreArray(before));
    EXPECT_THAT(table.Shown(1), ElementsAreArray(shownBefore));
    for (auto& sink : table.sinks) EXPECT_TRUE(sink.events.empty());
  }
}

// Rows of one set keep equal values once; what the table hands out are copies of their own.
TEST(ModifyRowsTest, SharedValuesAreHandedOutAsCopiesOfTheirOwn) {
  Watched table;
  PersonSet set({{1, "Anna"}, {2, "bert"}, {3, "Carla"}});
  ASSERT_EQ(table.data->HrModifyRows(0, set.Set()), S_OK);
  set.Scribble();
  const auto before = table.Enumerated();
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[2], Show(PersonSet({{3, "Carla"}}).Set()->aRow[0]));

  std::vector<BYTE> bytes;
  SPropValue key = KeyOf(2, bytes);
  LPSRow row = nullptr;
  ASSERT_EQ(table.data->HrQueryRow(&key, &row, nullptr), S_OK);
  LPSPropValue entry = PpropFindProp(row->lpProps, row->cValues, PR_ENTRYID);
  LPSPropValue instance = PpropFindProp(row->lpProps, row->cValues, PR_INSTANCE_KEY);
  ASSERT_TRUE(entry && instance);
  EXPECT_NE(entry->Value.bin.lpb, instance->Value.bin.lpb);
  entry->Value.bin.lpb[0] = 99;
  EXPECT_EQ(instance->Value.bin.lpb[0], 0) << "the instance key of the row handed out changed with its entry id";
  PpropFindProp(row->lpProps, row->cValues, PR_ADDRTYPE)->Value.lpszA[0] = 'X';
  MAPIFreeBuffer(row);

  LPSRowSet rows = nullptr;
  ASSERT_EQ(table.views[0]->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  ASSERT_EQ(table.views[0]->QueryRows(3, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 3u);
  SRow* got = rows->aRow;
  PpropFindProp(got[0].lpProps, got[0].cValues, PR_ADDRTYPE)->Value.lpszA[0] = 'Y';
  EXPECT_STREQ(PpropFindProp(got[1].lpProps, got[1].cValues, PR_ADDRTYPE)->Value.lpszA, "SMTP");
  PpropFindProp(got[2].lpProps, got[2].cValues, PR_INSTANCE_KEY)->Value.bin.lpb[0] = 77;
  FreeProws(rows);

  EXPECT_THAT(table.Enumerated(), ElementsAreArray(before));
}

// The index must find every row, and no other, through any mix of sets, single rows,
// insertions, deletions and the compaction that follows many deletions.
TEST(ModifyRowsTest, TheIndexFollowsAModelThroughAnyMixOfChanges) {
  Watched table;
  for (auto& view : table.views) view.reset();  // no sinks: many changes
  std::map<ULONG, std::string> model;
  std::mt19937 random(12345);
  std::vector<Person> pending;
  for (int step = 0; step < 6000; ++step) {
    const ULONG key = random() % 1500;
    const std::string name = Numbered("p", step);
    switch (random() % 5) {
      case 0:
      case 1: pending.push_back({key, name}); break;  // goes in with the next set
      case 2: {
        ASSERT_EQ(table.PutOneByOne({{key, name}}), S_OK);
        model[key] = name;
        break;
      }
      case 3: {
        if (!model.count(key)) break;
        table.Delete(key);
        model.erase(key);
        break;
      }
      default: {
        PersonSet set(pending);
        ASSERT_EQ(table.data->HrModifyRows(0, set.Set()), S_OK);
        for (const auto& person : pending) model[person.key] = person.name;
        pending.clear();
        if (step % 7 == 0 && !model.count(key + 2000)) {
          PersonRow row({key + 2000, name});
          SRow srow{0, static_cast<ULONG>(row.props.size()), row.props.data()};
          ASSERT_EQ(table.data->HrInsertRow(key % 50, &srow), S_OK);
          model[key + 2000] = name;
        }
      }
    }
  }
  for (ULONG key = 0; key < 3500; ++key) {
    std::vector<BYTE> bytes;
    SPropValue value = KeyOf(key, bytes);
    LPSRow row = nullptr;
    const HRESULT hr = table.data->HrQueryRow(&value, &row, nullptr);
    if (!model.count(key)) {
      EXPECT_EQ(hr, MAPI_E_NOT_FOUND) << key;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << key;
    EXPECT_STREQ(PpropFindProp(row->lpProps, row->cValues, PR_DISPLAY_NAME)->Value.lpszA, model[key].c_str());
    MAPIFreeBuffer(row);
  }
  EXPECT_EQ(table.Enumerated().size(), model.size());
}

}  // namespace

// Blocks go when their last row goes, whichever thread lets go of it: a writer replaces and
// deletes rows set by set while a reader reads them through a sorted view.
TEST(ModifyRowsTest, SetsAndReadersWorkFromSeveralThreads) {
  Watched table;
  for (auto& view : table.views) view.reset();
  ComPtr<IMAPITable> view;
  ASSERT_EQ(table.data->HrGetView(nullptr, nullptr, 0, view.put()), S_OK);
  SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_DESCEND}}};
  ASSERT_EQ(view->SortTable(reinterpret_cast<LPSSortOrderSet>(&byName), 0), S_OK);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (ULONG round = 0; round < 60; ++round) {
      std::vector<Person> people;
      for (ULONG i = 0; i < 50; ++i) people.push_back({(round * 37 + i * 11) % 300, Numbered("n", round * 50 + i)});
      PersonSet set(people);
      EXPECT_EQ(table.data->HrModifyRows(0, set.Set()), S_OK);
      if (round % 3 == 0) table.Delete(people[round % 50].key);
    }
    done = true;
  });
  do {
    ASSERT_EQ(view->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(view->QueryRows(100, 0, &rows), S_OK);
    for (ULONG i = 0; i < rows->cRows; ++i) {
      SRow* got = rows->aRow;
      EXPECT_EQ(PpropFindProp(got[i].lpProps, got[i].cValues, PR_DISPLAY_NAME)->Value.lpszA[0], 'n');
    }
    FreeProws(rows);
  } while (!done);
  writer.join();
  ULONG count = 0;
  ASSERT_EQ(view->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, table.Enumerated().size());
  EXPECT_LE(count, 300u);
}

// A set of many rows is one block of several megabytes, which goes only when neither the table
// nor a view holds any of its rows.
TEST(ModifyRowsTest, ALargeSetLivesAsLongAsAnyOfItsRows) {
  SizedSPropTagArray(5, columns) = {5, {PR_ADDRTYPE, PR_DISPLAY_NAME, PR_DISPLAY_TYPE, PR_ENTRYID, PR_INSTANCE_KEY}};
  ComPtr<ITableData> data;
  ASSERT_EQ(CreateTable(&IID_IMAPITableData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr,
                        TBLTYPE_DYNAMIC, PR_INSTANCE_KEY, reinterpret_cast<LPSPropTagArray>(&columns), data.put()),
            S_OK);
  std::vector<Person> people, later;
  for (ULONG key = 0; key < 20000; ++key) {
    people.push_back({key, std::string(100, static_cast<char>('a' + key % 26)) + std::to_string(key)});
    if (key % 2) later.push_back({key, "later " + std::to_string(key)});
  }
  {
    PersonSet set(people);
    ASSERT_EQ(data->HrModifyRows(0, set.Set()), S_OK);
    set.Scribble();
  }
  ComPtr<IMAPITable> view;
  ASSERT_EQ(data->HrGetView(nullptr, nullptr, 0, view.put()), S_OK);
  // Half the rows replaced by a second set: the first block still holds the other half.
  {
    PersonSet set(later);
    ASSERT_EQ(data->HrModifyRows(0, set.Set()), S_OK);
  }
  LPSRowSet rows = nullptr;
  ASSERT_EQ(view->QueryRows(20000, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, people.size());
  for (const ULONG key : {0u, 1u, 12344u, 19999u})
    EXPECT_EQ(Show(rows->aRow[key]), Show(PersonSet({key % 2 ? later[key / 2] : people[key]}).Set()->aRow[0])) << key;
  FreeProws(rows);
  // The table lets the first set's rows go; the view outlives the table data and keeps the rest.
  for (ULONG key = 0; key < 20000; key += 2) {
    std::vector<BYTE> bytes;
    SPropValue value = KeyOf(key, bytes);
    ASSERT_EQ(data->HrDeleteRow(&value), S_OK);
  }
  data.reset();
  ASSERT_EQ(view->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  ASSERT_EQ(view->QueryRows(1, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  FreeProws(rows);
}
