// Tables in the memory database beside tables in a database file: one suite
// of table behaviour that both must pass (records, indexes, BLOBs,
// constraints, transactions), then what only the memory database does:
// no file, tables shared by every connection of the process and kept after
// the last dataset closes, any letter case of "MEMORY", sessions that roll
// back on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "access/local_session.h"
#include "access/session.h"
#include "dataset_fixture.h"
#include "disk/memory_database_data.h"

namespace zid {
namespace {

using test::ErrorText;

// Runs on the database the parameter names: "Db1" (the fixture's file) or
// "MEMORY".
class TableStoreTest : public test::DatasetFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    DatasetFixture::SetUp();
    db.SetFlushOnCommit(false);  // the file's commits need not reach the disk here
    Create("Store", {{"Id", kDtInteger, 0}, {"Name", kDtString, 20}, {"Data", kDtBlob, 0}});
  }
  void TearDown() override {
    // The memory database outlives the test: its tables go explicitly.
    for (const std::string& name : made_) {
      TZIDTable drop("Drop");
      drop.SetDatabaseName(GetParam());
      drop.SetTableName(name);
      try {
        drop.DeleteTable();
      } catch (...) {}
    }
  }
  void Create(const std::string& name, const std::vector<TZIDTableFieldDefinition>& fields) {
    TZIDTable maker("Maker");
    maker.SetDatabaseName(GetParam());
    maker.SetTableName(name);
    maker.CreateTable(fields);
    made_.push_back(name);
  }
  std::unique_ptr<TZIDTable> Open(const std::string& name = "Store") {
    auto t = MakeDataset(name, GetParam());
    t->Open();
    return t;
  }
  static void Add(TZIDTable& t, int32_t id, const std::string& name) {
    t.Append();
    t.SetData(t.FieldByName("Id"), &id);
    if (!name.empty()) t.SetText(t.FieldByName("Name"), name);
    t.Post();
  }
  static int32_t Id(TZIDTable& t) {
    int32_t id = 0;
    t.GetData(t.FieldByName("Id"), &id);
    return id;
  }
  static void AddIndex(TZIDTable& t, const std::string& name, const std::string& field, bool unique = false) {
    TZIDIndexDef def;
    def.Name = name;
    def.Columns.push_back({field, false});
    def.Unique = unique;
    t.Cursor()->AddIndex(def);
  }

  std::vector<std::string> made_;
};

TEST_P(TableStoreTest, RecordsIndexesAndNumbersAgreeWithAReferenceThroughEdits) {
  auto t = Open();
  AddIndex(*t, "ById", "Id");
  // Enough records for several record pages and index levels.
  std::map<int32_t, std::string> reference;
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    const int32_t id = static_cast<int32_t>(random() % 100000);
    if (reference.count(id)) continue;
    reference[id] = "n" + std::to_string(id);
    Add(*t, id, reference[id]);
  }
  // Every third record changes its name, every fifth goes.
  int n = 0;
  t->SetIndexName("ById");
  for (t->First(); !t->Eof();) {
    const int32_t id = Id(*t);
    if (++n % 5 == 0) {
      t->Delete();
      reference.erase(id);
      continue;
    }
    if (n % 3 == 0) {
      t->Edit();
      t->SetText(t->FieldByName("Name"), "e" + std::to_string(id));
      t->Post();
      reference[id] = "e" + std::to_string(id);
    }
    t->Next();
  }
  EXPECT_EQ(t->RecordCount(), static_cast<int64_t>(reference.size()));
  auto expected = reference.begin();
  int64_t recNo = 0;
  for (t->First(); !t->Eof(); t->Next(), ++expected) {
    ASSERT_NE(expected, reference.end());
    EXPECT_EQ(Id(*t), expected->first);
    EXPECT_EQ(Text(*t, "Name"), expected->second);
    EXPECT_EQ(t->RecNo(), ++recNo);
  }
  EXPECT_EQ(expected, reference.end());
  // A second dataset on the same table sees the same records.
  auto other = Open();
  EXPECT_EQ(other->RecordCount(), static_cast<int64_t>(reference.size()));
}

TEST_P(TableStoreTest, BlobValuesConstraintsAndUniqueIndexesHold) {
  auto t = Open();
  AddIndex(*t, "UniqueId", "Id", true);
  std::vector<uint8_t> big(20000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  t->Append();
  int32_t id = 1;
  t->SetData(t->FieldByName("Id"), &id);
  t->SetBlob(t->FieldByName("Data"), big);
  t->Post();
  Add(*t, 2, "b");
  t->First();
  EXPECT_EQ(t->GetBlob(t->FieldByName("Data")), big);

  // A duplicate key is refused and leaves nothing behind.
  EXPECT_NE(ErrorText([&] { Add(*t, 2, "dup"); }), "");
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 2);
  t->SetIndexName("UniqueId");
  EXPECT_EQ(Column(*t, "Name"), (std::vector<std::string>{"<null>", "b"}));
}

TEST_P(TableStoreTest, ARolledBackTransactionLeavesTheTableAsItWas) {
  auto t = Open();
  AddIndex(*t, "ById", "Id");
  for (int32_t i = 0; i < 50; ++i) Add(*t, i, "k");
  TZIDDatabase& database = *t->Database();
  database.StartTransaction();
  for (int32_t i = 50; i < 500; ++i) Add(*t, i, "t");
  t->First();
  t->Delete();
  EXPECT_EQ(t->RecordCount(), 499);
  database.Rollback();
  t->Close();
  t->Open();
  t->SetIndexName("ById");
  EXPECT_EQ(t->RecordCount(), 50);
  std::vector<std::string> names = Column(*t, "Name");
  EXPECT_EQ(names, std::vector<std::string>(50, "k"));
  t->First();
  EXPECT_EQ(Id(*t), 0);
}

TEST_P(TableStoreTest, TablesAreListedAndDropped) {
  Create("Second", {{"A", kDtString, 5}});
  {
    auto s = Open("Second");
    s->Append();
    s->SetText(s->FieldByName("A"), "x");
    s->Post();
  }
  auto names = [&] {
    auto t = Open();
    return t->Database()->GetTableNames();
  };
  auto has = [&](const std::string& name) {
    auto all = names();
    return std::find(all.begin(), all.end(), name) != all.end();
  };
  EXPECT_TRUE(has("Second"));
  {
    TZIDTable drop("Drop");
    drop.SetDatabaseName(GetParam());
    drop.SetTableName("Second");
    drop.DeleteTable();
  }
  EXPECT_FALSE(has("Second"));
  EXPECT_TRUE(has("Store"));
  auto gone = MakeDataset("Second", GetParam());
  EXPECT_NE(ErrorText([&] { gone->Open(); }), "");
}

INSTANTIATE_TEST_SUITE_P(Stores, TableStoreTest, ::testing::Values("Db1", "MEMORY"),
                         [](const auto& info) { return std::string(info.param) == "Db1" ? "File" : "Memory"; });

// ---------------------------------------------------------------------------
// What only the memory database does

class MemoryDatabaseTest : public test::DatasetFixture {
 protected:
  void TearDown() override {
    TZIDTable drop("Drop");
    drop.SetDatabaseName("MEMORY");
    drop.SetTableName("Mem");
    try {
      drop.DeleteTable();
    } catch (...) {}
  }
  static void MakeMem(const std::string& databaseName) {
    TZIDTable maker("Maker");
    maker.SetDatabaseName(databaseName);
    maker.SetTableName("Mem");
    maker.CreateTable({{"Name", kDtString, 20}});
  }
};

TEST_F(MemoryDatabaseTest, TablesLiveForTheProcessSharedByConnectionsWithoutAFile) {
  const auto before = std::distance(std::filesystem::directory_iterator(dir.Path()), {});
  MakeMem("memory");  // any letter case
  {
    TZIDTable t("T");
    t.SetInMemory(true);
    EXPECT_EQ(t.DatabaseName(), "MEMORY");
    t.SetTableName("Mem");
    t.Open();
    AppendText(t, "Name", "kept");
  }
  // Every connection named MEMORY is gone now; the table is not.
  TZIDDatabase mine{"Mine"};
  mine.SetDatabaseName("Memory");
  mine.Open();
  const std::vector<std::string> names = mine.GetTableNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Mem"), 1);
  auto t = MakeDataset("Mem", "Memory");
  t->Open();
  EXPECT_EQ(Column(*t, "Name"), std::vector<std::string>{"kept"});
  // A second dataset through another session sees changes at once.
  TZIDTable other("Other");
  other.SetDatabaseName("MEMORY");
  other.SetTableName("Mem");
  other.Open();
  AppendText(*t, "Name", "more");
  EXPECT_EQ(other.RecordCount(), 2);
  // Nothing was written beside the test's own database file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), before);
  // A table in memory is not renamed under an open dataset.
  EXPECT_NE(ErrorText([&] { t->Cursor()->RenameTable("Other"); }).find("10150"), std::string::npos);
}

TEST_F(MemoryDatabaseTest, EachSessionsTransactionIsItsOwn) {
  MakeMem("MEMORY");
  TZIDSession second("Second");
  second.SetSessionName("Second");
  TZIDTable ta("TA"), tb("TB");
  ta.SetDatabaseName("MEMORY");
  ta.SetTableName("Mem");
  tb.SetSessionName("Second");
  tb.SetDatabaseName("MEMORY");
  tb.SetTableName("Mem");
  ta.Open();
  tb.Open();
  AppendText(tb, "Name", "other");
  ta.Database()->StartTransaction();
  AppendText(ta, "Name", "uncommitted");
  EXPECT_EQ(ta.RecordCount(), 2);
  // The other session goes on beside the open transaction.
  AppendText(tb, "Name", "other2");
  ta.Database()->Rollback();
  ta.Close();
  ta.Open();
  EXPECT_EQ(Column(ta, "Name"), (std::vector<std::string>{"other", "other2"}));
}

// Index pages are pinned to read only while a search or a walk passes
// them: a reader walking an index while another session splits its pages
// and commits reads every record once and in order, and the writing
// session's own readers see its uncommitted pages.
TEST_F(MemoryDatabaseTest, AReaderWalksAnIndexWhileAnotherSessionChangesIt) {
  MakeMem("MEMORY");
  TZIDSession second("Second");
  second.SetSessionName("Second");
  auto inSession = [](TZIDTable& t, const char* session) {
    if (session) t.SetSessionName(session);
    t.SetDatabaseName("MEMORY");
    t.SetTableName("Mem");
  };
  TZIDTable writer("W"), reader("R"), own("Own");
  inSession(writer, "Second");
  inSession(reader, nullptr);
  inSession(own, "Second");
  writer.Open();
  TZIDIndexDef byName;
  byName.Name = "ByName";
  byName.Columns.push_back({"Name", false});
  writer.Cursor()->AddIndex(byName);
  auto key = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "k%06d", i);
    return std::string(text);
  };
  constexpr int kKeys = 2000;
  for (int i = 0; i < kKeys; ++i) AppendText(writer, "Name", key(2 * i));
  reader.Open();
  reader.SetIndexName("ByName");
  std::vector<std::string> seen;
  int step = 0;
  writer.Database()->StartTransaction();
  for (reader.First(); !reader.Eof(); reader.Next()) {
    seen.push_back(Text(reader, "Name"));
    if (++step == 500) {
      // Between every two keys, splitting the index's pages, uncommitted.
      for (int i = 0; i < kKeys; ++i) AppendText(writer, "Name", key(2 * i + 1));
      own.Open();
      own.SetIndexName("ByName");
      const std::vector<std::string> mine = Column(own, "Name");
      EXPECT_EQ(mine.size(), size_t{2 * kKeys});
      EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
      own.Close();
    }
    if (step == 900) writer.Database()->Commit();
  }
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  for (int i = 0; i < kKeys; ++i) EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), key(2 * i))) << key(2 * i);
  const std::vector<std::string> after = Column(reader, "Name");
  EXPECT_EQ(after.size(), size_t{2 * kKeys});
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
}

}  // namespace
}  // namespace zid

namespace zid {
namespace {

// A temporary index past the connection's memory budget (its pages partly
// in a temporary file) and one kept in memory by DisableTempFiles give the
// same order as a sort of the records.
TEST_F(MemoryDatabaseTest, TemporaryIndexesPastTheBudgetKeepTheirOrder) {
  for (const bool disable : {false, true}) {
    SCOPED_TRACE(disable ? "memory only" : "budget of 4 pages");
    db.Close();
    db.SetTempMemoryBudget(4 * 4096);
    db.SetDisableTempFiles(disable);
    db.SetFlushOnCommit(false);
    db.Open();
    CreateTable("Temp" + std::to_string(disable), {{"Name", kDtString, 30}});
    auto t = MakeDataset("Temp" + std::to_string(disable));
    t->Open();
    std::vector<std::string> names;
    std::mt19937 random(3);
    for (int i = 0; i < 3000; ++i) {
      names.push_back("name" + std::to_string(random() % 100000));
      AppendText(*t, "Name", names.back());
    }
    const std::string index = t->Cursor()->CreateTemporaryIndex({"Name"}, {"DESC"}, {"CASE"});
    t->SetIndexName(index);
    std::vector<std::string> shown = Column(*t, "Name");
    std::vector<std::string> sorted = names;
    std::sort(sorted.rbegin(), sorted.rend());
    EXPECT_EQ(shown, sorted);
  }
}

}  // namespace
}  // namespace zid
