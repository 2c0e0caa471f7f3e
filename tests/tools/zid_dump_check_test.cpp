// `zid dump`, `zid check` and `zid repair` as real processes on files the
// engine wrote in this test.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "../table/raw_file_reader.h"
#include "access/database.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "access/table_dataset.h"
#include "disk/disk_page_manager.h"
#include "disk/free_space.h"
#include "run_tool.h"
#include "support/temp_dir.h"
#include "table/field_types.h"
#include "table/user_locale.h"

namespace zid {
namespace {

class ZidDumpCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserLocaleName("en_US");
    file_ = dir_ + "/q.zid";
    db_.SetDatabaseName("ZidTools");
    db_.SetDatabaseFileName(file_);
    db_.CreateDatabase();
    db_.Open();
    TZIDTable t("T");
    t.SetDatabaseName("ZidTools");
    t.SetTableName("Q");
    t.CreateTable({{"Name", kDtString, 10}, {"Weight", kDtInteger, 0}, {"Note", kDtString, 5}});
    t.Open();
    for (int i = 1; i <= 3; ++i) {
      t.Append();
      t.SetText(t.FieldByName("Name"), "truck" + std::to_string(i));
      const int32_t weight = i * 1000;
      if (i != 2) t.SetData(t.FieldByName("Weight"), &weight);
      t.Post();
    }
  }
  void TearDown() override { db_.Close(); }
  test::ToolResult Zid(const std::vector<std::string>& args) { return test::RunTool("zid", args, dir_); }
  // The index ByWeight on Q: Weight descending.
  void AddWeightIndex() {
    TZIDTable t("T");
    t.SetDatabaseName("ZidTools");
    t.SetTableName("Q");
    t.Open();
    TZIDIndexDef def;
    def.Name = "ByWeight";
    def.Columns.push_back({"Weight", true});  // descending
    t.Cursor()->AddIndex(def);
  }
  // `zid dump FILE Q` with options, and what it prints.
  struct DumpCase {
    std::vector<std::string> options;
    std::string out;
  };
  void ExpectDumps(const std::vector<DumpCase>& cases) {
    for (const DumpCase& c : cases) {
      std::vector<std::string> args = {"dump", file_, "Q"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const auto dump = Zid(args);
      SCOPED_TRACE(::testing::PrintToString(c.options));
      EXPECT_EQ(dump.exitCode, 0) << dump.err;
      EXPECT_EQ(dump.out, c.out);
    }
  }

  test::TempDir scratch_{"ziddump"};
  std::string dir_ = scratch_.String();
  std::string file_;
  TZIDDatabase db_{"ZT"};
};

TEST_F(ZidDumpCheckTest, DumpWritesOneLineARecordWithNullsEmpty) {
  db_.Close();
  const auto dump = Zid({"dump", file_, "Q"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, "truck1,1000,\ntruck2,,\ntruck3,3000,\n");
  EXPECT_EQ(Zid({"dump", file_, "Nope"}).exitCode, 1);
  EXPECT_EQ(Zid({"dump", file_}).exitCode, 2);
}

TEST_F(ZidDumpCheckTest, DumpWalksAnIndexBetweenFromAndTo) {
  AddWeightIndex();
  ExpectDumps({
      {{"--index", "ByWeight"}, "truck3,3000,\ntruck1,1000,\ntruck2,,\n"},
      {{"--index", "ByWeight", "--from", "3000", "--to", "1000"}, "truck3,3000,\ntruck1,1000,\n"},
      {{"--index", "ByWeight", "--from", "2000"}, "truck1,1000,\ntruck2,,\n"},
      {{"--index", "ByWeight", "--to", "2500"}, "truck3,3000,\n"},
      {{"--index", "ByWeight", "--from", "500", "--to", "900"}, ""},
  });
  EXPECT_EQ(Zid({"dump", file_, "Q", "--from", "1"}).exitCode, 2);
  EXPECT_EQ(Zid({"dump", file_, "Q", "--index", "Nope"}).exitCode, 1);
}

// --where keeps the records for which the condition is true (NULL is not),
// alone and within an index's range; a condition that does not parse or
// names no field exits 2 and names its place or the name.
TEST_F(ZidDumpCheckTest, DumpKeepsTheRecordsAConditionAccepts) {
  AddWeightIndex();
  ExpectDumps({
      {{"--where", "Weight >= 2000"}, "truck3,3000,\n"},
      {{"--where", "Weight < 2000 OR Weight IS NULL"}, "truck1,1000,\ntruck2,,\n"},
      {{"--where", "Name = 'truck*' AND Weight <> 1000"}, "truck3,3000,\n"},
      {{"--where", "Name LIKE '%2'"}, "truck2,,\n"},
      {{"--where", "Weight > 5000"}, ""},
      {{"--index", "ByWeight", "--from", "2000", "--where", "Name <> 'truck3'"}, "truck1,1000,\ntruck2,,\n"},
      {{"--index", "ByWeight", "--to", "1000", "--where", "Weight > 1500"}, "truck3,3000,\n"},
  });
  auto bad = Zid({"dump", file_, "Q", "--where", "Weight > AND 1"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("line 1, column 10"), std::string::npos) << bad.err;
  EXPECT_TRUE(bad.out.empty());
  bad = Zid({"dump", file_, "Q", "--where", "Peso > 1"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("No such field: Peso"), std::string::npos) << bad.err;
  EXPECT_EQ(Zid({"dump", file_, "Q", "--where", " "}).exitCode, 2);
}

// --where with --index seeks along the index when the condition's leading
// terms fall on the index's first fields, and walks every record when they
// cannot (an OR, another field, no index); with --from and --to the range
// is sought and the condition tested within it. Either way the rows are
// those of a brute-force reference, in the index's order.
TEST_F(ZidDumpCheckTest, DumpWhereSeeksOrScansAndPrintsTheReferencesRows) {
  struct Row {
    std::string name;
    int32_t weight;
  };
  std::vector<Row> rows;
  {
    TZIDTable t("T");
    t.SetDatabaseName("ZidTools");
    t.SetTableName("R");
    t.CreateTable({{"Name", kDtString, 10}, {"Weight", kDtInteger, 0}});
    t.Open();
    for (int32_t i = 1; i <= 300; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "t%03d", (i * 7) % 300);
      const Row r{name, (i * 37) % 300};
      t.Append();
      t.SetText(t.FieldByName("Name"), r.name);
      t.SetData(t.FieldByName("Weight"), &r.weight);
      t.Post();
      rows.push_back(r);
    }
    for (const char* field : {"Weight", "Name"}) {
      TZIDIndexDef def;
      def.Name = std::string("By") + field;
      def.Columns.push_back({field, false});
      t.Cursor()->AddIndex(def);
    }
  }
  db_.Close();
  struct Case {
    std::vector<std::string> options;
    std::function<bool(const Row&)> passes;
    bool byName;  // the order: by Name, else by Weight (storage order without --index)
  };
  const Case cases[] = {
      // Sought: bounds and an equality on the index's first field, a prefix.
      {{"--index", "ByWeight", "--where", "Weight >= 100 AND Weight < 140"},
       [](const Row& r) { return r.weight >= 100 && r.weight < 140; },
       false},
      {{"--index", "ByWeight", "--where", "Weight = 77 AND Name <> 'x'"},
       [](const Row& r) { return r.weight == 77; },
       false},
      {{"--index", "ByName", "--where", "Name = 't01*'"}, [](const Row& r) { return r.name.starts_with("t01"); }, true},
      {{"--index", "ByName", "--where", "Name BETWEEN 't100' AND 't120' AND Weight > 150"},
       [](const Row& r) { return r.name >= "t100" && r.name <= "t120" && r.weight > 150; },
       true},
      // Walked: an OR, a condition on another field, a value the field does
      // not hold exactly.
      {{"--index", "ByWeight", "--where", "Weight < 20 OR Weight > 280"},
       [](const Row& r) { return r.weight < 20 || r.weight > 280; },
       false},
      {{"--index", "ByName", "--where", "Weight BETWEEN 10 AND 30"},
       [](const Row& r) { return r.weight >= 10 && r.weight <= 30; },
       true},
      {{"--index", "ByWeight", "--where", "Weight < 12.5"}, [](const Row& r) { return r.weight <= 12; }, false},
      // The user's range sought, the condition tested within it.
      {{"--index", "ByWeight", "--from", "50", "--to", "90", "--where", "Name >= 't150'"},
       [](const Row& r) { return r.weight >= 50 && r.weight <= 90 && r.name >= "t150"; },
       false},
      {{"--index", "ByName", "--from", "t2", "--where", "Name = 't25*'"},
       [](const Row& r) { return r.name.starts_with("t25"); },
       true},
      // Storage order.
      {{"--where", "Weight >= 100 AND Weight < 110"},
       [](const Row& r) { return r.weight >= 100 && r.weight < 110; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<Row> expected;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(expected), c.passes);
    const bool indexed = std::find(c.options.begin(), c.options.end(), "--index") != c.options.end();
    if (indexed)
      std::sort(expected.begin(), expected.end(),
                [&](const Row& x, const Row& y) { return c.byName ? x.name < y.name : x.weight < y.weight; });
    std::string want;
    for (const Row& r : expected) want += r.name + "," + std::to_string(r.weight) + "\n";
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> args = {"dump", file_, "R"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto dump = Zid(args);
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.out, want);
  }
}

// Byte fields print as "0x" and their digits, so that a value of zero
// bytes ("0x") differs from NULL (empty); the plain form reads back.
TEST_F(ZidDumpCheckTest, DumpWritesByteFieldsInHexadecimalAndNullEmpty) {
  db_.Close();
  ASSERT_EQ(Zid({"create-table", file_, "B", "Id:INTEGER", "Tag:BYTES:4", "Raw:VARBYTES:6"}).exitCode, 0);
  {
    std::ofstream csv(dir_ + "/b.csv", std::ios::binary);
    csv << "Id,Tag,Raw\r\n1,0a0b0c0d,01ff02\r\n2,,\r\n3,00,0x\r\n";
  }
  const auto imported = Zid({"import", file_, "B", dir_ + "/b.csv"});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  const auto dump = Zid({"dump", file_, "B"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, "1,0x0a0b0c0d,0x01ff02\n2,,\n3,0x,0x\n");
  EXPECT_EQ(Zid({"dump", file_, "B", "--csv"}).out, "Id,Tag,Raw\r\n1,0a0b0c0d,01ff02\r\n2,,\r\n3,\"\",\"\"\r\n");
}

TEST_F(ZidDumpCheckTest, CheckFindsASoundFileSoundAndAFreedRecordPage) {
  db_.Close();
  auto check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("no faults found"), std::string::npos);

  // Mark the table's record page free in the free-space map.
  db_.Open();
  {
    TZIDLocalCursor cursor(db_.SharedEngineSession(), "Q", TZIDCursorOptions{});
    cursor.OpenTable();
    int32_t page = -1;
    cursor.TableData().RecordManager()->PageIndex().ForEach(cursor.SessionId(), [&](int32_t p, uint16_t) {
      page = p;
      return false;
    });
    ASSERT_GE(page, 0);
    db_.EngineSession()->Database().PageManager().FreeSpace().MarkPFS(page, false);
  }
  db_.Close();
  check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 1) << check.err;
  EXPECT_NE(check.out.find("is free in the free-space map"), std::string::npos) << check.out;
}

// A used page that nothing was ever written in and nothing reaches is what
// an allocation leaves whose commit never came (a multi-user transaction in
// progress, or one whose process died): check names it as reclaimable
// without failing, and repair gives it back.
TEST_F(ZidDumpCheckTest, CheckNamesAUsedPageThatHoldsNothingAsReclaimable) {
  TZIDDatabaseFreeSpaceManager& freeSpace = db_.EngineSession()->Database().PageManager().FreeSpace();
  PageNo unused = kNoPage;
  for (PageNo p = freeSpace.TotalPageCount() - 1; p > 0 && unused == kNoPage; --p)
    if (!freeSpace.IsMapPage(p) && !freeSpace.IsPageUsed(p)) unused = p;
  ASSERT_NE(unused, kNoPage);
  freeSpace.MarkPFS(unused, true);
  db_.Close();
  auto check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_NE(check.out.find("1 page allocated and never written, reached by nothing (" + std::to_string(unused) + ")"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("reclaimable"), std::string::npos) << check.out;
  const auto repair = Zid({"repair", file_});
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_EQ(check.out.find("reclaimable"), std::string::npos) << check.out;
}

TEST_F(ZidDumpCheckTest, RepairRebuildsAndKeepsTheRecords) {
  db_.Close();
  const auto before = Zid({"dump", file_, "Q"});
  const auto repair = Zid({"repair", file_});
  ASSERT_EQ(repair.exitCode, 0) << repair.err;
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
  EXPECT_EQ(Zid({"dump", file_, "Q"}).out, before.out);
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0);
  EXPECT_EQ(Zid({"repair", dir_ + "/none.zid"}).exitCode, 1);
}

// A record page whose header is damaged: check names the damage; repair
// reads the pages with their owner ignored, keeps every record, and the
// rebuilt file checks sound.
TEST_F(ZidDumpCheckTest, RepairRecoversADamagedRecordPage) {
  {
    TZIDTable t("T");
    t.SetDatabaseName("ZidTools");
    t.SetTableName("Big");
    t.CreateTable({{"Text", kDtString, 200}});
    t.Open();
    for (int i = 0; i < 200; ++i) {
      t.Append();
      t.SetText(t.FieldByName("Text"), "record " + std::to_string(i));
      t.Post();
    }
  }
  int32_t victim = -1, pages = 0;
  {
    TZIDLocalCursor cursor(db_.SharedEngineSession(), "Big", TZIDCursorOptions{});
    cursor.OpenTable();
    cursor.TableData().RecordManager()->PageIndex().ForEach(cursor.SessionId(), [&](int32_t p, uint16_t) {
      if (++pages == 3) victim = p;
      return true;
    });
  }
  db_.Close();
  ASSERT_GT(pages, 5);
  ASSERT_GE(victim, 0);
  // The page's type becomes garbage: the page is no record page any more.
  const std::streamoff pageStart = static_cast<std::streamoff>(std::filesystem::file_size(file_)) -
                                   static_cast<std::streamoff>(test::RawDatabaseFile(file_).PageCount()) * 4096;
  {
    std::fstream f(file_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(pageStart + static_cast<std::streamoff>(victim) * 4096 + 8);
    const char garbage[2] = {0x77, 0x00};
    f.write(garbage, 2);
  }
  const auto damaged = Zid({"check", file_});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.out.find("table Big"), std::string::npos) << damaged.out;
  const auto repair = Zid({"repair", file_});
  ASSERT_EQ(repair.exitCode, 0) << repair.err;
  const auto dump = Zid({"dump", file_, "Big"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), 200);
  EXPECT_NE(dump.out.find("record 199\n"), std::string::npos);
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0) << Zid({"check", file_}).out;
  EXPECT_EQ(Zid({"dump", file_, "Q"}).out, "truck1,1000,\ntruck2,,\ntruck3,3000,\n");
}

// Another program that follows the format: it edits a stored record in its
// record page with plain file I/O, knowing only the byte layout (page
// header, slot bitmap, null bitmap, the field offsets of the table's
// definition), and zid dump reads the edit. The engine's records are found
// by the independent reader as well.
TEST_F(ZidDumpCheckTest, RecordsWrittenByTheFormatAloneAreReadByDump) {
  int32_t tableID = 0, storedSize = 0, nameAt = 0, weightAt = 0;
  {
    TZIDLocalCursor cursor(db_.SharedEngineSession(), "Q", TZIDCursorOptions{});
    cursor.OpenTable();
    const TZIDBaseFieldManager& fields = *cursor.TableData().FieldManager();
    tableID = cursor.TableData().TableID();
    storedSize = fields.StoredRecordSize();
    nameAt = fields.FieldDefs()[0].DiskOffset;
    weightAt = fields.FieldDefs()[1].DiskOffset;
  }
  db_.Close();

  test::RawDatabaseFile raw(file_);
  ASSERT_TRUE(raw.Valid());
  const auto records = raw.Records(tableID, storedSize);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(records[1].data() + nameAt), "truck2");
  EXPECT_EQ(records[1][0] & 0x02, 0x02);  // Weight is NULL: its null bit is set
  EXPECT_EQ(records[0][0] & 0x02, 0x00);

  // The second record as the other program writes it: "TRUCK9", 777.
  std::vector<uint8_t> record = records[1];
  std::memset(record.data() + nameAt, 0, static_cast<size_t>(weightAt - nameAt));
  std::memcpy(record.data() + nameAt, "TRUCK9", 6);
  const int32_t weight = 777;
  std::memcpy(record.data() + weightAt, &weight, 4);  // little-endian like the file
  record[0] = static_cast<uint8_t>(record[0] & ~0x02);
  {
    std::fstream f(file_, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string from(reinterpret_cast<const char*>(records[1].data()), records[1].size());
    const auto at = std::string(bytes.begin(), bytes.end()).find(from);
    ASSERT_NE(at, std::string::npos);
    f.clear();
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
  }
  const auto dump = Zid({"dump", file_, "Q"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, "truck1,1000,\nTRUCK9,777,\ntruck3,3000,\n");
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0);
}

// A table page that the free-space map marks used and that nothing links
// to is a leaked page; check names it. Before it, a file full of tables,
// indexes and internal files has no page check cannot place.
TEST_F(ZidDumpCheckTest, CheckFindsALeakedPage) {
  {
    TZIDTable t("T");
    t.SetDatabaseName("ZidTools");
    t.SetTableName("Other");
    t.CreateTable({{"Text", kDtString, 100}, {"N", kDtInteger, 0}});
  }
  db_.Close();
  ASSERT_EQ(Zid({"add-index", file_, "Other", "ByText:Text:nocase"}).exitCode, 0);
  ASSERT_EQ(Zid({"add-index", file_, "Q", "PK:Name:primary"}).exitCode, 0);
  const auto clean = Zid({"check", file_});
  ASSERT_EQ(clean.exitCode, 0) << clean.out;

  db_.Open();
  PageNo leaked = kNoPage;
  {
    TZIDDiskPageManager& pages = db_.EngineSession()->Database().PageManager();
    PagePin page = PagePin::Add(pages, 0, kTableRecordPage);
    leaked = page->GetPageNo();
    page.MarkDirty();
    page.Release();
    pages.Commit(0);
  }
  db_.Close();
  const auto check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_EQ(check.out, "page " + std::to_string(leaked) +
                           " (type 10) is used in the free-space map but no table, index or internal file "
                           "reaches it: a leaked page\n");
  // A rebuild leaves the leaked page behind.
  ASSERT_EQ(Zid({"compact", file_}).exitCode, 0);
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0);
}

// compact after most records were deleted: the file shrinks, every record,
// index and constraint stays, and check finds nothing.
TEST_F(ZidDumpCheckTest, CompactShrinksTheFileAndKeepsEverything) {
  db_.Close();
  ASSERT_EQ(Zid({"create-table", file_, "Big", "Id:INTEGER", "Text:STRING:200", "--index", "PK:Id:primary", "--index",
                 "ByText:Text:nocase:desc"})
                .exitCode,
            0);
  {
    std::ofstream csv(dir_ + "/big.csv", std::ios::binary);
    csv << "Id,Text\r\n";
    for (int i = 0; i < 3000; ++i) csv << i << ",Évora record " << (i * 7919 % 3000) << "\r\n";
  }
  ASSERT_EQ(Zid({"import", file_, "Big", dir_ + "/big.csv"}).exitCode, 0);
  db_.Open();
  {
    TZIDTable t("T");
    t.SetDatabaseName("ZidTools");
    t.SetTableName("Big");
    t.Open();
    db_.StartTransaction();
    t.First();
    int64_t n = 0;
    while (!t.Eof()) {
      if (n++ % 10 == 0) t.Next();
      else t.Delete();
    }
    db_.Commit();
  }
  db_.Close();
  const auto dump = Zid({"dump", file_, "Big", "--csv"}).out;
  const auto schema = Zid({"schema", file_, "Big"}).out;
  const auto queue = Zid({"dump", file_, "Q"}).out;
  ASSERT_EQ(std::count(dump.begin(), dump.end(), '\n'), 301);
  const auto before = std::filesystem::file_size(file_);
  const auto compact = Zid({"compact", file_});
  ASSERT_EQ(compact.exitCode, 0) << compact.err;
  const auto after = std::filesystem::file_size(file_);
  EXPECT_LT(after * 3, before) << before << " -> " << after;
  EXPECT_EQ(compact.out, "compacted " + file_ + ": " + std::to_string(before) + " bytes before, " +
                             std::to_string(after) + " bytes after\n");
  EXPECT_EQ(Zid({"dump", file_, "Big", "--csv"}).out, dump);
  EXPECT_EQ(Zid({"schema", file_, "Big"}).out, schema);
  EXPECT_EQ(Zid({"dump", file_, "Q"}).out, queue);
  const auto check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
}

// sessions reads who holds what from another process's locks, without
// taking any: the holder keeps its record lock through it.
TEST_F(ZidDumpCheckTest, SessionsShowsAnotherProcesssLocksUndisturbed) {
  db_.Close();
  auto none = Zid({"sessions", file_});
  ASSERT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out, "no sessions (500 slots)\n");

  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    char c = 0;
    try {
      TZIDDatabase db("Child");
      db.SetDatabaseName("ChildDb");
      db.SetDatabaseFileName(file_);
      db.SetMultiUser(true);
      db.Open();
      TZIDTable t("T");
      t.SetDatabaseName("ChildDb");
      t.SetTableName("Q");
      t.Open();
      t.Next();
      t.Edit();  // holds the record lock of the second record
      c = 1;
      (void)!::write(ready[1], &c, 1);
      (void)!::read(done[0], &c, 1);
      t.SetText(t.FieldByName("Name"), "edited");
      t.Post();  // the lock was never lost
      c = 2;
      t.Close();
      db.Close();
    } catch (...) {}
    (void)!::write(ready[1], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 1);
  const auto seen = Zid({"sessions", file_});
  EXPECT_EQ(seen.exitCode, 0) << seen.err;
  EXPECT_EQ(Zid({"sessions", file_}).out, seen.out);
  (void)!::write(done[1], &c, 1);
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 2);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(done[1]);
  EXPECT_EQ(seen.out.rfind("sessions: 0 (1 of 500 slots)\n", 0), 0u) << seen.out;
  EXPECT_NE(seen.out.find("table Q: session 0: open edit record (record page "), std::string::npos) << seen.out;
  EXPECT_EQ(Zid({"dump", file_, "Q"}).out, "truck1,1000,\nedited,,\ntruck3,3000,\n");

  // A single-user process holds every slot.
  db_.Open();
  EXPECT_EQ(Zid({"sessions", file_}).out, "single-user: one process has the file open (all 500 slots held)\n");
}

}  // namespace
}  // namespace zid
