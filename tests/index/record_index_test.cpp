// Record indexes on a real database file: order with equal keys, unique
// checks, stepping, record numbers, cut columns in big trees.
#include "index/record_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "common/exception.h"
#include "common/native_codes.h"
#include "index_fixture.h"
#include "record_host_fixture.h"

namespace zid {
namespace {

using test::RowHost;

class RecordIndexTest : public test::IndexFixture {
 protected:
  void SetUp() override {
    IndexFixture::SetUp();
    CreateDatabase();
  }

  std::unique_ptr<TZIDBTreeRecordIndex> Make(std::vector<TZIDRecordKeyColumnInfo> cols, bool unique = false) {
    TZIDRecordIndexInfo info;
    info.ObjectID = 501;
    info.Unique = unique;
    auto index = std::make_unique<TZIDBTreeRecordIndex>(Pages(), host, info, cols);
    index->Create(kSession, true);
    return index;
  }
  // Stores the row and enters its key.
  void Add(TZIDBTreeRecordIndex& index, RecordID id, const std::vector<uint8_t>& row) {
    host.rows[{id.pageNo, id.slot}] = row;
    index.InsertKey(kSession, row.data(), id);
  }
  std::vector<RecordID> Walk(TZIDBTreeRecordIndex& index, int32_t recordSize = -1) {
    std::vector<RecordID> out;
    std::vector<uint8_t> buf(static_cast<size_t>(recordSize < 0 ? host.MemoryRecordSize() : recordSize));
    TZIDGetRecordRequest r;
    r.Mode = grmNext;
    r.AtBeginning = true;
    r.RecordBuffer = buf.data();
    for (index.GetRecord(kSession, r, 0, nullptr); r.Result == grOK; index.GetRecord(kSession, r, 0, nullptr))
      out.push_back(r.Record);
    EXPECT_EQ(r.Result, grEOF);
    EXPECT_TRUE(r.AtEnd);
    return out;
  }

  RowHost host{40};
};

TEST_F(RecordIndexTest, EqualKeysAreOrderedByRecordIDAndDeletedOneByOne) {
  auto index = Make({host.IntColumn()});
  Add(*index, {9, 1}, host.Row("x", 5));
  Add(*index, {4, 2}, host.Row("y", 5));
  Add(*index, {4, 1}, host.Row("z", 5));
  Add(*index, {2, 0}, host.Row("w", 7));
  Add(*index, {3, 0}, host.Row("v", 1));
  EXPECT_EQ(Walk(*index), (std::vector<RecordID>{{3, 0}, {4, 1}, {4, 2}, {9, 1}, {2, 0}}));
  index->DeleteKey(kSession, host.Row("y", 5).data(), {4, 2});
  EXPECT_EQ(Walk(*index), (std::vector<RecordID>{{3, 0}, {4, 1}, {9, 1}, {2, 0}}));
  try {
    index->DeleteKey(kSession, host.Row("y", 5).data(), {4, 2});
    ADD_FAILURE();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeIndexDeleteKeyNotFound);
  }
  // Record numbers and the row at a number.
  EXPECT_EQ(index->RecordNo(kSession, host.Row("x", 5).data(), {9, 1}), 3);
  EXPECT_EQ(index->RecordNo(kSession, host.Row("x", 6).data(), {9, 1}), -1);
  EXPECT_EQ(index->RecordAtNo(kSession, 1), (RecordID{3, 0}));
  EXPECT_EQ(index->RecordAtNo(kSession, 4), (RecordID{2, 0}));
  try {
    index->RecordAtNo(kSession, 5);
    ADD_FAILURE();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeIndexRecNoTooLarge);
  }
}

TEST_F(RecordIndexTest, CaseInsensitiveUniqueIndexRejectsTheSecondSpelling) {
  auto index = Make({host.TextColumn(20, false, true)}, true);
  Add(*index, {5, 0}, host.Row("abc", 0));
  EXPECT_FALSE(index->KeyFreeForInsert(kSession, host.Row("ABC", 0).data()));
  EXPECT_TRUE(index->KeyFreeForInsert(kSession, host.Row("abd", 0).data()));
  // Changing only the letter case of the own key is no conflict.
  EXPECT_TRUE(index->KeyFreeForUpdate(kSession, host.Row("abc", 0).data(), host.Row("ABC", 0).data()));
  Add(*index, {5, 1}, host.Row("xyz", 0));
  EXPECT_FALSE(index->KeyFreeForUpdate(kSession, host.Row("xyz", 0).data(), host.Row("Abc", 0).data()));
  auto plain = Make({host.TextColumn(20)});
  Add(*plain, {5, 0}, host.Row("abc", 0));
  EXPECT_TRUE(plain->KeyFreeForInsert(kSession, host.Row("abc", 0).data()));
}

TEST_F(RecordIndexTest, InsertsRightAfterTheUniqueCheckKeepTheTreeInOrder) {
  // The insert after a unique check goes straight to the leaf the check
  // found; with splits, and with deletes that leave separators equal to
  // keys entered again later, the tree must stay the sorted set of keys.
  auto index = Make({host.IntColumn()}, true);
  std::set<int32_t> model;
  std::mt19937 random(20261213);
  auto idOf = [](int32_t key) { return RecordID{key / 100 + 1, static_cast<uint16_t>(key % 100)}; };
  for (int step = 0; step < 4000; ++step) {
    const int32_t key = static_cast<int32_t>(random() % 1500);
    const std::vector<uint8_t> row = host.Row("r", key);
    if (model.count(key)) {
      EXPECT_FALSE(index->KeyFreeForInsert(kSession, row.data())) << key;
      if (random() % 2) {
        index->DeleteKey(kSession, row.data(), idOf(key));
        model.erase(key);
      }
      continue;
    }
    ASSERT_TRUE(index->KeyFreeForInsert(kSession, row.data())) << key;
    Add(*index, idOf(key), row);
    model.insert(key);
  }
  index->Tree().Check(kSession);
  std::vector<RecordID> expected;
  for (int32_t key : model) expected.push_back(idOf(key));
  EXPECT_EQ(Walk(*index), expected);
}

// Deletes in the order of the index (keys shared by many rows, runs of
// them taken out leaf after leaf) try the leaf the last one left before a
// descent: with merges, inserts between them and keys the leaf no longer
// holds, every entry goes and the tree stays in order.
TEST_F(RecordIndexTest, DeletesInKeyOrderEmptyTheTreeInOrder) {
  auto index = Make({host.IntColumn()});
  // (key, page, slot): the index's order.
  using Entry = std::tuple<int32_t, int32_t, int>;
  auto idOf = [](const Entry& e) { return RecordID{std::get<1>(e), static_cast<uint16_t>(std::get<2>(e))}; };
  std::vector<Entry> rows;
  for (int32_t n = 0; n < 3000; ++n) {
    const int32_t key = (n * 7919) % 500;  // six rows a key
    rows.emplace_back(key, n % 37 + 1, n);
    Add(*index, idOf(rows.back()), host.Row("r", key));
  }
  std::sort(rows.begin(), rows.end());
  std::set<Entry> model(rows.begin(), rows.end());
  for (size_t i = 0; i < rows.size(); ++i) {
    // Every other row first, then the rest: the path kept is tried for
    // keys behind it too.
    const size_t at = i < rows.size() / 2 ? i * 2 : (i - rows.size() / 2) * 2 + 1;
    const Entry& e = rows[at];
    index->DeleteKey(kSession, host.Row("r", std::get<0>(e)).data(), idOf(e));
    model.erase(e);
    if (i % 400 == 0) {
      // An insert between the deletes changes the leaves under the path.
      const Entry extra{std::get<0>(e), 99, static_cast<int>(i)};
      Add(*index, idOf(extra), host.Row("r", std::get<0>(e)));
      model.insert(extra);
    }
  }
  index->Tree().Check(kSession);
  std::vector<RecordID> expected;
  for (const Entry& e : model) expected.push_back(idOf(e));
  EXPECT_EQ(Walk(*index), expected);
  for (const Entry& e : model) index->DeleteKey(kSession, host.Row("r", std::get<0>(e)).data(), idOf(e));
  index->Tree().Check(kSession);
  EXPECT_TRUE(Walk(*index).empty());
  EXPECT_THROW(index->DeleteKey(kSession, host.Row("r", std::get<0>(rows[0])).data(), idOf(rows[0])), EZIDException);
}

// Inserts in key order try the leaf the last insert went to before a
// descent, for the unique check and the insert alike. Runs that ascend,
// descend, jump back, repeat keys, bring NULLs, split the hinted leaf and
// alternate with deletes must leave the
// tree the sorted set of entries, and a key entered twice must be refused.
TEST_F(RecordIndexTest, InsertsInKeyOrderKeepTheTreeInOrder) {
  const struct {
    const char* name;
    bool unique;
    // The key of the n-th insert (INT32_MIN: NULL).
    int32_t (*key)(int32_t n);
  } cases[] = {
      {"ascending, unique", true, [](int32_t n) { return n * 3; }},
      {"ascending with a jump back every 500, unique", true,
       [](int32_t n) { return n % 500 == 499 ? n * 3 - 700 : n * 3; }},
      {"descending, unique", true, [](int32_t n) { return 100000 - n; }},
      {"two runs ascending side by side, unique", true, [](int32_t n) { return n % 2 ? 50000 + n : n; }},
      {"ascending, each key four times", false, [](int32_t n) { return n / 4; }},
      {"ascending with NULLs between", false, [](int32_t n) { return n % 7 == 3 ? INT32_MIN : n; }},
      {"a few keys over and over", false, [](int32_t n) { return n % 5; }},
      {"ascending, then the same keys again", false, [](int32_t n) { return n % 1500; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.rows.clear();
    auto index = Make({host.IntColumn()}, c.unique);
    // (key, id) in the index's order; NULL first.
    std::set<std::tuple<int64_t, int32_t, int>> model;
    auto rowOf = [&](int32_t key) { return key == INT32_MIN ? host.Row("r", nullptr) : host.Row("r", key); };
    for (int32_t n = 0; n < 3000; ++n) {
      const int32_t key = c.key(n);
      const std::vector<uint8_t> row = rowOf(key);
      const RecordID id{n / 100 + 1, static_cast<uint16_t>(n % 100)};
      if (c.unique) {
        ASSERT_TRUE(index->KeyFreeForInsert(kSession, row.data())) << n;
        // The key just entered is refused again, on the leaf it went to.
        if (n > 0 && n % 250 == 0) {
          const int32_t again = c.key(n - 1);
          EXPECT_FALSE(index->KeyFreeForInsert(kSession, rowOf(again).data())) << n;
          ASSERT_TRUE(index->KeyFreeForInsert(kSession, row.data()));
        }
      }
      host.rows[{id.pageNo, id.slot}] = row;
      index->InsertKey(kSession, row.data(), id);
      model.emplace(key == INT32_MIN ? INT64_MIN : key, id.pageNo, id.slot);
      // A delete now and then: the leaf the inserts go to changes under
      // them.
      if (n % 333 == 200) {
        const auto victim = std::next(model.begin(), static_cast<long>(model.size() / 2));
        const int64_t k = std::get<0>(*victim);
        index->DeleteKey(kSession, rowOf(k == INT64_MIN ? INT32_MIN : static_cast<int32_t>(k)).data(),
                         {std::get<1>(*victim), static_cast<uint16_t>(std::get<2>(*victim))});
        model.erase(victim);
      }
    }
    index->Tree().Check(kSession);
    std::vector<RecordID> expected;
    for (const auto& [key, page, slot] : model) expected.push_back({page, static_cast<uint16_t>(slot)});
    EXPECT_EQ(Walk(*index), expected);
  }
}

TEST_F(RecordIndexTest, PlainIntegerKeysOrderAsTheGeneralComparison) {
  // An integer key compared inline must give the tree the order, the unique
  // answers and the rows that the host's comparison gives: NULLs first,
  // negative values, the extremes, descending columns, 32- and 64-bit keys.
  for (const auto& [desc, intSize] :
       {std::pair{false, 4}, std::pair{true, 4}, std::pair{false, 8}, std::pair{true, 8}}) {
    RowHost generalHost{40, intSize};
    RowHost plainHost{40, intSize};
    plainHost.plainIntegers = true;
    TZIDRecordIndexInfo info;
    info.Unique = true;
    TZIDBTreeRecordIndex general(Pages(), generalHost, info, {generalHost.IntColumn(desc)});
    TZIDBTreeRecordIndex plain(Pages(), plainHost, info, {plainHost.IntColumn(desc)});
    general.Create(kSession, false);
    plain.Create(kSession, false);
    std::mt19937 random(desc ? 7 : 8);
    std::set<int64_t> entered;
    for (int step = 0; step < 3000; ++step) {
      const int pick = static_cast<int>(random() % 1000);
      const int64_t low = intSize == 8 ? INT64_MIN + 1 : INT32_MIN, high = intSize == 8 ? INT64_MAX : INT32_MAX;
      const int64_t spread = intSize == 8 ? int64_t{1} << 40 : 1;
      const int64_t value = pick == 0   ? low
                            : pick == 1 ? high
                                        : (static_cast<int64_t>(random() % 4001) - 2000) * spread;
      const std::vector<uint8_t> row = pick == 2 ? generalHost.Row("r", nullptr) : generalHost.Row("r", value);
      const int64_t model = pick == 2 ? INT64_MIN : value;
      const RecordID id{step / 100 + 1, static_cast<uint16_t>(step % 100)};
      const bool free = general.KeyFreeForInsert(kSession, row.data());
      ASSERT_EQ(plain.KeyFreeForInsert(kSession, row.data()), free) << value;
      ASSERT_EQ(free, entered.count(model) == 0) << value;
      if (!free) continue;
      generalHost.rows[{id.pageNo, id.slot}] = row;
      plainHost.rows[{id.pageNo, id.slot}] = row;
      general.InsertKey(kSession, row.data(), id);
      plain.InsertKey(kSession, row.data(), id);
      entered.insert(model);
    }
    const std::vector<RecordID> order = Walk(general, generalHost.MemoryRecordSize());
    ASSERT_EQ(order.size(), entered.size());
    EXPECT_EQ(Walk(plain, plainHost.MemoryRecordSize()), order);
    EXPECT_EQ(plainHost.comparisons, 0) << "the checks, inserts and steps compared inline";
    general.Tree().Check(kSession);
    plain.Tree().Check(kSession);
    const auto first = generalHost.rows[{order.front().pageNo, order.front().slot}];
    EXPECT_EQ(first[0] & 2, desc ? 0 : 2) << "NULL sorts first ascending, last descending";
    // Searches of every kind, from either end, land on the same entry and
    // hand back its row as read on the way down: for each key entered (the
    // first and last of a leaf among them), its neighbours and the extremes.
    std::vector<int64_t> probes(entered.begin(), entered.end());
    for (const int64_t v : entered) {
      if (v > INT64_MIN + 1) probes.push_back(v - 1);
      if (v < INT64_MAX) probes.push_back(v + 1);
    }
    probes.push_back(intSize == 8 ? INT64_MAX : INT32_MAX);
    const TZIDSearchKind kinds[] = {TZIDSearchKind::skEqual, TZIDSearchKind::skGreaterEqual, TZIDSearchKind::skGreater,
                                    TZIDSearchKind::skLess, TZIDSearchKind::skLessEqual};
    for (const int64_t v : probes) {
      if (intSize == 4 && v != INT64_MIN && (v < INT32_MIN || v > INT32_MAX)) continue;
      const std::vector<uint8_t> row = v == INT64_MIN ? generalHost.Row("r", nullptr) : generalHost.Row("r", v);
      for (const TZIDSearchKind kind : kinds) {
        for (const bool last : {false, true}) {
          const TZIDScanSearchCondition condition{row.data(), -1, kind, false};
          TZIDKeyPath a, b;
          RecordID foundA, foundB;
          const bool hitA = general.Search(kSession, condition, last, a, nullptr, &foundA);
          ASSERT_EQ(plain.Search(kSession, condition, last, b, nullptr, &foundB), hitA) << v;
          if (!hitA) continue;
          ASSERT_EQ(foundB, foundA) << v;
          ASSERT_EQ(general.RecordAtPath(kSession, a), foundA) << v;
        }
      }
    }
  }
}

TEST_F(RecordIndexTest, SteppingFromEndsAndVanishedRows) {
  auto index = Make({host.IntColumn()});
  for (int i = 0; i < 5; ++i) Add(*index, {10, static_cast<uint16_t>(i)}, host.Row("r", i * 10));
  std::vector<uint8_t> buf(static_cast<size_t>(host.MemoryRecordSize()));
  TZIDGetRecordRequest r;
  r.RecordBuffer = buf.data();
  r.Mode = grmPrior;
  r.AtBeginning = true;  // at the beginning the first row comes whatever the mode
  index->GetRecord(kSession, r, 0, nullptr);
  EXPECT_EQ(r.Result, grOK);
  EXPECT_EQ(r.Record, (RecordID{10, 0}));
  r.Mode = grmPrior;
  index->GetRecord(kSession, r, 0, nullptr);
  EXPECT_EQ(r.Result, grBOF);
  EXPECT_TRUE(r.AtBeginning);

  r = {};
  r.RecordBuffer = buf.data();
  r.Mode = grmNext;
  r.AtEnd = true;
  index->GetRecord(kSession, r, 0, nullptr);
  EXPECT_EQ(r.Record, (RecordID{10, 4}));
  index->GetRecord(kSession, r, 0, nullptr);
  EXPECT_EQ(r.Result, grEOF);
  EXPECT_TRUE(r.AtEnd);

  // The neighbour of a row that left: by its last values.
  index->DeleteKey(kSession, host.Row("r", 20).data(), {10, 2});
  host.rows.erase({10, 2});
  buf = host.Row("r", 20);
  for (int mode : {grmNext, grmPrior}) {
    r = {};
    r.RecordBuffer = buf.data();
    r.Record = {10, 2};
    r.Mode = mode;
    index->GetRecord(kSession, r, 0, nullptr);
    EXPECT_EQ(r.Result, grNotFound);
    index->GetNeighbour(kSession, r, 0, nullptr);
    EXPECT_EQ(r.Result, grOK);
    EXPECT_EQ(r.Record, (RecordID{10, static_cast<uint16_t>(mode == grmNext ? 3 : 1)}));
    buf = host.Row("r", 20);
  }
  r.Mode = grmCurrent;
  try {
    index->GetRecord(kSession, r, 0, nullptr);
    ADD_FAILURE();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeIndexGetCurrent);
  }
}

TEST_F(RecordIndexTest, PositionCacheSkipsTheSearchUntilTheTableChanges) {
  auto index = Make({host.IntColumn()});
  for (int i = 0; i < 50; ++i) Add(*index, {20, static_cast<uint16_t>(i)}, host.Row("r", i));
  std::vector<uint8_t> buf(static_cast<size_t>(host.MemoryRecordSize()));
  TZIDIndexPositionCache cache;
  TZIDGetRecordRequest r;
  r.RecordBuffer = buf.data();
  r.Mode = grmNext;
  r.AtBeginning = true;
  index->GetRecord(kSession, r, 7, &cache);
  EXPECT_EQ(cache.ObjectID, 501);
  EXPECT_EQ(cache.Record, r.Record);
  // With a cache that holds the row, stepping needs no comparison at all.
  host.comparisons = 0;
  for (int i = 1; i < 50; ++i) {
    index->GetRecord(kSession, r, 7, &cache);
    ASSERT_EQ(r.Record.slot, i);
  }
  EXPECT_EQ(host.comparisons, 0);
  // Another change count: the path is searched again, still correctly.
  r.Mode = grmPrior;
  index->GetRecord(kSession, r, 8, &cache);
  EXPECT_EQ(r.Record.slot, 48);
  EXPECT_GT(host.comparisons, 0);
}

TEST_F(RecordIndexTest, LongTextsSharingTheirCutPrefixKeepLeafOrder) {
  // Small pages so the tree has several levels; every text shares its
  // first 8 bytes, so the cut keys are all equal and the rows decide.
  auto index = Make({host.TextColumn(8), host.IntColumn()});
  std::vector<std::pair<std::string, RecordID>> expected;
  uint16_t slot = 0;
  for (int i = 0; i < 400; ++i) {
    const int v = (i * 7919) % 400;
    char text[32];
    std::snprintf(text, sizeof text, "PREFIX__%05d", v);
    const RecordID id{30 + slot / 100, static_cast<uint16_t>(slot % 100)};
    ++slot;
    Add(*index, id, host.Row(text, 1));
    expected.emplace_back(text, id);
  }
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RecordID> order;
  for (const auto& e : expected) order.push_back(e.second);
  EXPECT_EQ(Walk(*index), order);
  index->Tree().Check(kSession);
  // Deleting by a row's values removes that row's entry.
  const auto& victim = expected[123];
  index->DeleteKey(kSession, host.Row(victim.first.c_str(), 1).data(), victim.second);
  order.erase(order.begin() + 123);
  EXPECT_EQ(Walk(*index), order);
  EXPECT_EQ(index->RecordNo(kSession, host.Row(expected[200].first.c_str(), 1).data(), expected[200].second), 200);
}

TEST_F(RecordIndexTest, EmptyRebuildAndDrop) {
  auto index = Make({host.IntColumn(true)});
  for (int i = 0; i < 30; ++i) Add(*index, {40, static_cast<uint16_t>(i)}, host.Row("r", i));
  EXPECT_EQ(Walk(*index).front(), (RecordID{40, 29}));  // descending
  index->Empty(kSession);
  EXPECT_TRUE(Walk(*index).empty());
  index->Rebuild(kSession);  // from the host's rows
  EXPECT_EQ(Walk(*index).size(), 30u);
  EXPECT_EQ(index->EntriesPerPage(), 4056 / (5 + 4));
  index->Drop(kSession);
  EXPECT_EQ(index->RootPageNo(), -1);
  try {
    index->Drop(kSession);
    ADD_FAILURE();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeIndexDropNoRoot);
  }
}

TEST_F(RecordIndexTest, RangeScansAndEstimates) {
  auto index = Make({host.IntColumn()});
  for (int i = 0; i < 100; ++i) Add(*index, {50 + i / 40, static_cast<uint16_t>(i % 40)}, host.Row("r", i));
  const auto low = host.Row("r", 20), high = host.Row("r", 29);
  const TZIDScanSearchCondition from{low.data(), -1, TZIDSearchKind::skGreaterEqual, false};
  const TZIDScanSearchCondition to{high.data(), -1, TZIDSearchKind::skLessEqual, false};
  auto scan = [&](bool forward) {
    std::vector<int32_t> values;
    TZIDIndexScanState state;
    RecordID id;
    std::vector<uint8_t> current;
    for (bool first = true; index->ScanStep(kSession, &state, first, forward ? &from : &to, forward ? &to : &from,
                                            current.empty() ? nullptr : current.data(), id, forward, id);
         first = false) {
      current = host.rows[{id.pageNo, id.slot}];
      values.push_back(LoadLE<int32_t>(current.data() + host.IntOffset()));
    }
    return values;
  };
  EXPECT_EQ(scan(true), (std::vector<int32_t>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
  EXPECT_EQ(scan(false), (std::vector<int32_t>{29, 28, 27, 26, 25, 24, 23, 22, 21, 20}));
  const int64_t estimate = index->Estimate(kSession, to, from, 100);
  EXPECT_GE(estimate, 5);
  EXPECT_LE(estimate, 15);
  TZIDIndexScanState started;
  started.Started = true;
  RecordID out;
  try {
    index->ScanStep(kSession, &started, true, &from, &to, nullptr, out, true, out);
    ADD_FAILURE();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeIndexScanParams);
  }
  try {
    index->ScanStep(kSession, nullptr, true, &from, &to, nullptr, out, true, out);
    ADD_FAILURE();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeIndexScanNil);
  }
}

TEST_F(RecordIndexTest, ThinningKeepsOneRowPerKeyAndEntryPathsFindRows) {
  auto index = Make({host.TextColumn(20), host.IntColumn()});
  int slot = 0;
  for (const char* t : {"a", "a", "b", "c", "c", "c"})
    Add(*index, {60, static_cast<uint16_t>(slot)}, host.Row(t, slot)), ++slot;
  std::set<int64_t> bits;
  TZIDKeyPath path;
  ASSERT_TRUE(index->Tree().First(kSession, path));
  const int64_t radix = index->EntriesPerPage() + 1;
  do {
    bits.insert(path.ToNumber(radix));
    TZIDKeyPath byNumber;
    byNumber.FromNumber(path.ToNumber(radix), radix);
    EXPECT_EQ(index->RecordAtEntryPath(kSession, byNumber), index->RecordAtPath(kSession, path));
  } while (index->Tree().Next(kSession, path));
  index->ThinOut(
      kSession, 1, [&](int64_t b) { return bits.count(b) > 0; }, [&](int64_t b) { bits.erase(b); });
  EXPECT_EQ(bits.size(), 3u);  // one "a", one "b", one "c"
}

}  // namespace
}  // namespace zid
