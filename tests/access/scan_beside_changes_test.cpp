// A scan in storage order, or in the order of an index that follows it,
// reads the records of one page from a copy of the page. Every change that
// reaches that page between two steps of the scan (an update, a delete, an
// insert, a transaction's uncommitted change, its commit and its rollback)
// is seen exactly as a fresh read of the table sees it at that moment. Run
// on a database file, changed by a second dataset of the same connection,
// and on the memory database, changed by a second session of the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/session.h"
#include "dataset_fixture.h"
#include "table/index_def.h"

namespace zid {
namespace {

using Row = std::pair<std::int64_t, std::int64_t>;  // Id, Count

class ScanBesideChangesTest : public test::DatasetFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    DatasetFixture::SetUp();
    db.SetFlushOnCommit(false);
    TZIDTable maker("Maker");
    maker.SetDatabaseName(GetParam());
    maker.SetTableName("Scan");
    // About a dozen records a page: the scan crosses several pages.
    maker.CreateTable({{"Id", kDtLargeInt, 0}, {"Count", kDtLargeInt, 0}, {"Pad", kDtString, 300}});
    auto t = Dataset(nullptr);
    t->Open();
    for (std::int64_t id = 1; id <= kRows; ++id) Append(*t, id);
  }
  void TearDown() override {
    writer.reset();
    readerSet.reset();
    TZIDTable drop("Drop");
    drop.SetDatabaseName(GetParam());
    drop.SetTableName("Scan");
    try {
      drop.DeleteTable();
    } catch (...) {}
  }
  bool Memory() const { return std::string(GetParam()) == "MEMORY"; }
  // The session changes are made in: a second one in memory; the file's
  // connection (one session for the process) otherwise.
  const char* WriterSession() const { return Memory() ? "Second" : nullptr; }

  std::unique_ptr<TZIDTable> Dataset(const char* session) {
    auto t = std::make_unique<TZIDTable>("T");
    if (session) t->SetSessionName(session);
    t->SetDatabaseName(GetParam());
    t->SetTableName("Scan");
    t->SetIndexName(index_);
    return t;
  }
  static void Set(TZIDTable& t, const char* field, std::int64_t value) { t.SetData(t.FieldByName(field), &value); }
  static std::int64_t Get(TZIDTable& t, const char* field) {
    std::int64_t value = 0;
    t.GetData(t.FieldByName(field), &value);
    return value;
  }
  static void Append(TZIDTable& t, std::int64_t id) {
    t.Append();
    Set(t, "Id", id);
    Set(t, "Count", 0);
    t.SetText(t.FieldByName("Pad"), std::string(250, char('a' + id % 26)));
    t.Post();
  }
  static void Seek(TZIDTable& t, std::int64_t id) {
    for (t.First(); !t.Eof(); t.Next())
      if (Get(t, "Id") == id) return;
    FAIL() << "no record " << id;
  }
  void SetCount(std::int64_t id, std::int64_t count) {
    Seek(*writer, id);
    writer->Edit();
    Set(*writer, "Count", count);
    writer->Post();
  }
  void Delete(std::int64_t id) {
    Seek(*writer, id);
    writer->Delete();
  }

  // The table in storage order as a fresh dataset of the reader's session
  // reads it now.
  std::vector<Row> Fresh() {
    auto t = Dataset(nullptr);
    t->Open();
    std::vector<Row> rows;
    for (t->First(); !t->Eof(); t->Next()) rows.emplace_back(Get(*t, "Id"), Get(*t, "Count"));
    return rows;
  }
  Row Read() const {
    return {reader->GetFieldValue(0, buffer.data()).GetLargeInt(),
            reader->GetFieldValue(1, buffer.data()).GetLargeInt()};
  }
  // The reader's next record is the one after its current record in a
  // fresh read, with the values the fresh read gives it.
  void Step() {
    const std::vector<Row> fresh = Fresh();
    const std::int64_t current = Read().first;
    const auto at = std::find_if(fresh.begin(), fresh.end(), [&](const Row& r) { return r.first == current; });
    ASSERT_NE(at, fresh.end());
    if (at + 1 == fresh.end()) {
      EXPECT_EQ(reader->ReadRecord(buffer.data(), 1), 2);
      return;
    }
    ASSERT_EQ(reader->ReadRecord(buffer.data(), 1), 0);
    EXPECT_EQ(Read(), *(at + 1));
  }
  // The reader's current record read again is as a fresh read gives it.
  void ReadCurrentAgain() {
    const std::vector<Row> fresh = Fresh();
    const std::int64_t current = Read().first;
    ASSERT_EQ(reader->ReadRecord(buffer.data(), 0), 0);
    const auto at = std::find_if(fresh.begin(), fresh.end(), [&](const Row& r) { return r.first == current; });
    ASSERT_NE(at, fresh.end());
    EXPECT_EQ(Read(), *at);
  }

  // The reader walks in this index's order; "" for storage order.
  void OrderBy(const std::string& index) {
    auto t = Dataset(nullptr);
    t->Open();
    TZIDIndexDef def;
    def.Name = index;
    TZIDIndexColumn column;
    column.FieldName = "Id";
    def.Columns.push_back(column);
    t->Cursor()->AddIndex(def);
    index_ = index;
  }
  void Walk();

  static constexpr std::int64_t kRows = 40;
  std::string index_;
  std::unique_ptr<TZIDSession> second;
  std::unique_ptr<TZIDTable> readerSet, writer;
  TZIDCursor* reader = nullptr;
  std::vector<std::uint8_t> buffer;
};

void ScanBesideChangesTest::Walk() {
  if (Memory()) {
    second = std::make_unique<TZIDSession>("Second");
    second->SetSessionName("Second");
  }
  readerSet = Dataset(nullptr);
  readerSet->Open();
  writer = Dataset(WriterSession());
  writer->Open();
  reader = readerSet->Cursor();
  buffer = reader->AllocRecordBuffer();
  reader->GoToBeginning();
  ASSERT_EQ(reader->ReadRecord(buffer.data(), 1), 0);
  Step();
  // Records are where the pages had room (the memory database's pages are
  // reused from earlier tables): the changes name them by their place in
  // storage order, a few places after the reader, on its page.
  const std::vector<Row> order = Fresh();
  ASSERT_EQ(Read(), order[1]);

  SetCount(order[2].first, 33);  // the next record, changed and committed
  Step();
  EXPECT_EQ(Read(), Row(order[2].first, 33));
  Delete(order[4].first);  // one further on
  Step();
  Step();
  EXPECT_EQ(Read().first, order[5].first);
  Append(*writer, 1000);  // into the room the delete left, or a later page
  for (int i = 0; i < 3; ++i) Step();

  // A transaction's changes: uncommitted (seen by its own session only),
  // then committed.
  std::vector<Row> now = Fresh();
  auto after = [&](int k) {
    const std::int64_t current = Read().first;
    const auto at = std::find_if(now.begin(), now.end(), [&](const Row& r) { return r.first == current; });
    return (at + k)->first;
  };
  const std::int64_t first = after(1), second = after(2);
  writer->Database()->StartTransaction();
  SetCount(first, 71);
  SetCount(second, 72);
  Step();
  writer->Database()->Commit();
  Step();
  EXPECT_EQ(Read(), Row(second, 72));

  // A change rolled back: the record read again is as stored.
  now = Fresh();
  const std::int64_t third = after(1);
  writer->Database()->StartTransaction();
  SetCount(third, 81);
  Step();
  writer->Database()->Rollback();
  ReadCurrentAgain();
  EXPECT_EQ(Read(), Row(third, 0));

  // On to the end, each step as a fresh read.
  for (int i = 0; i < kRows && !HasFatalFailure(); ++i) {
    if (Read().first == Fresh().back().first) break;
    Step();
  }
  EXPECT_EQ(Read().first, Fresh().back().first);
  EXPECT_EQ(reader->ReadRecord(buffer.data(), 1), 2);
}

TEST_P(ScanBesideChangesTest, EveryChangeBetweenTwoStepsOnOnePageIsSeenAsAFreshReadSeesIt) { Walk(); }

// Through an index whose order is the records' storage order, the records
// of a page are read from a copy of it as well.
TEST_P(ScanBesideChangesTest, AWalkInIndexOrderSeesThemSoToo) {
  OrderBy("ById");
  Walk();
}

INSTANTIATE_TEST_SUITE_P(Stores, ScanBesideChangesTest, ::testing::Values("Db1", "MEMORY"),
                         [](const auto& info) { return std::string(info.param) == "Db1" ? "File" : "Memory"; });

}  // namespace
}  // namespace zid
