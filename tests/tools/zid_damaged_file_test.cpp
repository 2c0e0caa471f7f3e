// zid as a real process on damaged copies of a file the engine wrote here
// (the queue table "Fila" and the indexed table "Pesos"): each damage is a
// byte or a field of the copy changed by the test. A command that exits 0
// printed every record the table's counters promise; one that cannot says
// why on standard error and exits 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "run_tool.h"
#include "table/corrupt_file_fixture.h"

namespace zid {
namespace {

constexpr int kQueueRows = 60;
constexpr int kWeightRows = 400;
// The sample dismisses every seventh truck from the fourth and deletes
// every fifth weight from the second.
constexpr int64_t kQueueRowsLeft = kQueueRows - (kQueueRows - 3 + 6) / 7;
constexpr int64_t kWeightRowsLeft = kWeightRows - (kWeightRows - 1 + 4) / 5;

int64_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The record count a table's counters file holds (its last four bytes),
// read with the raw view of a file of `pageSize` pages; -1 when the raw view
// cannot tell (a cut file, a damaged page size, an unreadable list or file).
int64_t PromisedRecords(std::vector<uint8_t>& bytes, uint16_t pageSize, const std::string& table) {
  if (bytes.size() < test::RawDatabase::kPageArea + 4 * size_t{pageSize} || LoadLE<uint16_t>(&bytes[26]) != pageSize)
    return -1;
  try {
    test::RawDatabase raw(bytes);
    const std::vector<uint8_t> content = raw.Content(raw.Table(table).counters);
    if (content.size() < 4) return -1;
    return LoadLE<int32_t>(&content[content.size() - 4]);
  } catch (const std::out_of_range&) {
    return -1;
  }
}

class ZidDamagedFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("ziddamaged");
    const std::string sample = dir_->File("sample.zid");
    test::BuildSampleDatabase(sample, kQueueRows, kWeightRows);
    sampleBytes_ = new std::vector<uint8_t>(test::ReadFileBytes(sample));
    test::BuildSampleDatabase(sample, kQueueRows, kWeightRows, 512);
    smallPageBytes_ = new std::vector<uint8_t>(test::ReadFileBytes(sample));
  }
  static void TearDownTestSuite() {
    delete smallPageBytes_;
    delete sampleBytes_;
    delete dir_;
  }

  // A copy of the sample changed by `damage`, named `name`.
  std::string Copy(const std::string& name, const std::function<void(test::RawDatabase&)>& damage) {
    std::vector<uint8_t> bytes = *sampleBytes_;
    test::RawDatabase raw(bytes);
    damage(raw);
    const std::string file = dir_->File(name);
    test::WriteFileBytes(file, bytes);
    return file;
  }
  // The root page of a table's record page index in the sample.
  static int32_t PageIndexRoot(const std::string& table) {
    const std::string file = dir_->File("root.zid");
    test::WriteFileBytes(file, *sampleBytes_);
    test::OpenedFile db(file, false);
    test::TestCursor cursor(db.Session(), db.Table(table));
    test::OpenCursor open(cursor);
    return db.Table(table).RecordManager()->PageIndexRoot();
  }
  test::ToolResult Zid(const std::vector<std::string>& args) { return test::RunTool("zid", args, dir_->File("")); }

  static test::TempDir* dir_;
  static std::vector<uint8_t>* sampleBytes_;
  static std::vector<uint8_t>* smallPageBytes_;
};

test::TempDir* ZidDamagedFileTest::dir_ = nullptr;
std::vector<uint8_t>* ZidDamagedFileTest::sampleBytes_ = nullptr;
std::vector<uint8_t>* ZidDamagedFileTest::smallPageBytes_ = nullptr;

// One flipped byte in the table list's identifier of "Pesos": its record
// pages carry the old identifier, so the first page of the walk is none of
// the table's. dump and check say so instead of finding an empty table.
TEST_F(ZidDamagedFileTest, AWrongTableIdentifierFailsDumpAndCheck) {
  const std::string sound = Copy("sound.zid", [](test::RawDatabase&) {});
  const auto whole = Zid({"dump", sound, "Pesos"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_EQ(Lines(whole.out), kWeightRowsLeft);

  const std::string file = Copy("wrong-id.zid", [](test::RawDatabase& raw) {
    ASSERT_TRUE(raw.ChangeTableEntry("Pesos", [](uint8_t* entry) { entry[256] ^= 0x04; }));
  });
  const auto dump = Zid({"dump", file, "Pesos"});
  EXPECT_EQ(dump.exitCode, 1);
  EXPECT_EQ(dump.out, "");
  EXPECT_NE(dump.err.find("Record not found - Native error: 20145"), std::string::npos) << dump.err;
  const auto check = Zid({"check", file});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.out.find("table Pesos"), std::string::npos) << check.out;
  // The other table reads whole.
  EXPECT_EQ(Lines(Zid({"dump", file, "Fila"}).out), kQueueRowsLeft);
}

// Damage to the table list that leaves every table readable by name or
// not at all: check names each entry at fault.
TEST_F(ZidDamagedFileTest, CheckValidatesTheTableList) {
  ASSERT_EQ(Zid({"check", Copy("sound.zid", [](test::RawDatabase&) {})}).exitCode, 0);
  struct Case {
    const char* name;
    std::function<void(uint8_t* pesos, const uint8_t* fila)> damage;
    const char* fault;
  };
  const Case cases[] = {
      {"empty-name", [](uint8_t* e, const uint8_t*) { e[0] = 0; }, "(''): the name is empty"},
      {"name-into-padding", [](uint8_t* e, const uint8_t*) { e[0] = 9; },
       "('Pesos\\x00\\x00\\x00\\x00'): the name holds control characters"},
      {"same-id", [](uint8_t* e, const uint8_t* f) { std::memcpy(e + 256, f + 256, 4); },
       "belongs to another table as well"},
      {"shared-counters", [](uint8_t* e, const uint8_t* f) { std::memcpy(e + 264, f + 264, 4); },
       "counters file at page"},
      {"metadata-is-locks", [](uint8_t* e, const uint8_t*) { std::memcpy(e + 260, e + 268, 4); },
       "is named twice in the table list"},
      {"metadata-off-type", [](uint8_t* e, const uint8_t*) { StoreLE<int32_t>(e + 260, 2); },
       "metadata file at page 2 is no metadata file (page type 4, expected 8)"},
      {"locks-outside", [](uint8_t* e, const uint8_t*) { StoreLE<int32_t>(e + 268, 1 << 24); },
       "locks file at page 16777216 lies outside the file"},
  };
  for (const Case& c : cases) {
    const std::string file = Copy(std::string(c.name) + ".zid", [&](test::RawDatabase& raw) {
      std::vector<uint8_t> fila(272);
      ASSERT_TRUE(raw.ChangeTableEntry("Fila", [&](uint8_t* e) { std::memcpy(fila.data(), e, 272); }));
      ASSERT_TRUE(raw.ChangeTableEntry("Pesos", [&](uint8_t* e) { c.damage(e, fila.data()); }));
    });
    const auto check = Zid({"check", file});
    EXPECT_EQ(check.exitCode, 1) << c.name << "\n" << check.out << check.err;
    EXPECT_NE(check.out.find(c.fault), std::string::npos) << c.name << "\n" << check.out;
  }
}

// A table list name that holds control characters, which check reports:
// the repair copies the table under a safe name, says so, and leaves a
// file that checks clean with every record under the new name.
TEST_F(ZidDamagedFileTest, RepairGivesANameWithControlCharactersASafeName) {
  struct Case {
    const char* file;
    std::function<void(uint8_t* pesos)> damage;
    const char* renamed;
  };
  const Case cases[] = {
      {"name-into-padding", [](uint8_t* e) { e[0] = 9; }, "table 'Pesos\\x00\\x00\\x00\\x00' renamed to 'Pesos'"},
      {"name-with-control", [](uint8_t* e) { e[2] = 0x01; }, "table 'P\\x01sos' renamed to 'P_sos'"},
      {"name-like-another",
       [](uint8_t* e) {
         std::memcpy(e,
                     "\x05"
                     "Fila\x00",
                     6);
       },
       "table 'Fila\\x00' renamed to 'Fila_2'"},
  };
  for (const Case& c : cases) {
    const std::string file = Copy(std::string(c.file) + ".zid", [&](test::RawDatabase& raw) {
      ASSERT_TRUE(raw.ChangeTableEntry("Pesos", c.damage));
    });
    ASSERT_EQ(Zid({"check", file}).exitCode, 1) << c.file;
    const auto repair = Zid({"repair", file});
    EXPECT_EQ(repair.exitCode, 0) << c.file << "\n" << repair.out << repair.err;
    EXPECT_NE(repair.out.find(std::string(c.renamed) + ": its name held control characters\n"), std::string::npos)
        << c.file << "\n"
        << repair.out;
    EXPECT_NE(repair.out.find("repaired " + file + ": 1 table renamed, 0 BLOB values emptied\n"), std::string::npos)
        << repair.out;
    const auto check = Zid({"check", file});
    EXPECT_EQ(check.exitCode, 0) << c.file << "\n" << check.out << check.err;
    const std::string newName = std::string(c.renamed).substr(std::string(c.renamed).rfind(" '") + 2);
    EXPECT_EQ(Lines(Zid({"dump", file, newName.substr(0, newName.size() - 1)}).out), kWeightRowsLeft) << c.file;
    EXPECT_EQ(Lines(Zid({"dump", file, "Fila"}).out), kQueueRowsLeft) << c.file;
  }
}

// Two table list entries with one name: a table is opened by name, so a
// rebuild would copy the first twice and lose the records of the second.
// The repair refuses and says why, and the file stays as it was.
TEST_F(ZidDamagedFileTest, RepairRefusesATableListWhereTwoEntriesShareAName) {
  const std::string file = Copy("same-name.zid", [](test::RawDatabase& raw) {
    ASSERT_TRUE(raw.ChangeTableEntry("Pesos", [](uint8_t* e) {
      std::memcpy(e,
                  "\x04"
                  "FILA",
                  5);
    }));
  });
  const std::vector<uint8_t> before = test::ReadFileBytes(file);
  const auto repair = Zid({"repair", file});
  EXPECT_EQ(repair.exitCode, 1);
  EXPECT_EQ(repair.err,
            "table list entry 2 ('FILA') has the name of entry 1: only that one can be opened by name\n"
            "Error: the rebuild would lose 1 table (listed above); the file stays as it was\n");
  EXPECT_EQ(test::ReadFileBytes(file), before);
}

// A leaf of the record index "PorNome" that counts one entry fewer: the
// tree still looks sound, and only its walk finds the record missing.
TEST_F(ZidDamagedFileTest, CheckCountsTheRecordsEachIndexLists) {
  std::vector<int32_t> leaves;
  {
    const std::string file = dir_->File("leaves.zid");
    test::WriteFileBytes(file, *sampleBytes_);
    test::OpenedFile db(file, false);
    TZIDDiskTableData& table = db.Table("Pesos");
    test::TestCursor cursor(db.Session(), table);
    test::OpenCursor open(cursor);
    const TZIDIndexDefs& defs = table.IndexManager()->IndexDefs();
    table.IndexManager()
        ->GetIndex(defs[defs.IndexOfName("PorNome")].ObjectID)
        .Tree()
        .ForEachPage(cursor.SessionId(), [&](PageNo p) { leaves.push_back(p); });
  }
  const std::string file = Copy("short-index.zid", [&](test::RawDatabase& raw) {
    for (const int32_t p : leaves)
      if (raw.Data(p)[1] == 1 && LoadLE<uint16_t>(raw.Data(p) + 14) > 1) {
        StoreLE<uint16_t>(raw.Data(p) + 14, LoadLE<uint16_t>(raw.Data(p) + 14) - 1);
        return;
      }
    FAIL() << "no leaf";
  });
  const auto check = Zid({"check", file});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.out.find("table Pesos: index PorNome lists " + std::to_string(kWeightRowsLeft - 1) +
                           " records, the counters say " + std::to_string(kWeightRowsLeft)),
            std::string::npos)
      << check.out;
}

// Counters that promise one record more or fewer than the walk meets: dump
// prints what it read and fails with the difference; export fails with it
// too, and the CSV it was to replace stays as it was, with no part of the
// new one left beside it.
TEST_F(ZidDamagedFileTest, DumpAndExportFailWhenTheWalkDisagreesWithTheCounters) {
  const std::string out = dir_->File("out.csv");
  test::WriteFileBytes(out, {'o', 'l', 'd', '\n'});
  for (const int delta : {-1, 1}) {
    const std::string file = Copy("counters.zid", [&](test::RawDatabase& raw) {
      const int32_t counters = raw.Table("Pesos").counters;
      std::vector<uint8_t> content = raw.Content(counters);
      StoreLE<int32_t>(&content[content.size() - 4], static_cast<int32_t>(kWeightRowsLeft + delta));
      ASSERT_TRUE(raw.SetContent(counters, content));
    });
    const std::string difference = "Error: table Pesos: " + std::to_string(kWeightRowsLeft) +
                                   " records read, the counters promise " + std::to_string(kWeightRowsLeft + delta) +
                                   "\n";
    const auto dump = Zid({"dump", file, "Pesos"});
    EXPECT_EQ(dump.exitCode, 1);
    EXPECT_EQ(dump.err, difference);
    EXPECT_EQ(Lines(dump.out), kWeightRowsLeft);
    const auto exported = Zid({"export", file, "Pesos", out});
    EXPECT_EQ(exported.exitCode, 1);
    EXPECT_EQ(exported.err, difference.substr(0, difference.size() - 1) + "; " + out + " was not written\n");
    EXPECT_EQ(test::ReadFileBytes(out), (std::vector<uint8_t>{'o', 'l', 'd', '\n'}));
    for (const auto& entry : std::filesystem::directory_iterator(dir_->File("")))
      EXPECT_EQ(entry.path().filename().string().find(".out.csv"), std::string::npos) << entry.path();
  }
}

// A record page index entry that sends one page of records outside the
// file: the repair cannot copy them, and instead of a rebuilt file without
// them it fails with the difference and leaves the file as it was.
TEST_F(ZidDamagedFileTest, ARepairThatCannotKeepEveryRecordFailsAndKeepsTheFile) {
  const int32_t root = PageIndexRoot("Pesos");
  const std::string file = Copy("lost-page.zid", [&](test::RawDatabase& raw) {
    uint8_t* data = raw.Data(root);
    ASSERT_EQ(data[1], 1);  // a leaf: the table has few pages
    StoreLE<int32_t>(data + 18 + 6, 2000000000);
  });
  const std::vector<uint8_t> before = test::ReadFileBytes(file);
  const auto repair = Zid({"repair", file});
  EXPECT_EQ(repair.exitCode, 1);
  EXPECT_NE(repair.err.find("Cannot copy table 'Pesos':"), std::string::npos) << repair.err;
  EXPECT_NE(repair.err.find("records read, the counters promise " + std::to_string(kWeightRowsLeft)), std::string::npos)
      << repair.err;
  EXPECT_EQ(test::ReadFileBytes(file), before);
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  EXPECT_EQ(Zid({"dump", file, "Pesos"}).exitCode, 1);
}

// The rule over many damaged copies (ZID_CORRUPT_SEEDS widens the search):
// a dump that exits 0 printed exactly the records the counters hold, as
// the raw view of the file reads them.
TEST_F(ZidDamagedFileTest, ADumpThatExitsZeroPrintedEveryRecordTheCountersPromise) {
  const char* seeds = std::getenv("ZID_CORRUPT_SEEDS");
  const uint32_t count = seeds && *seeds ? static_cast<uint32_t>(std::strtoul(seeds, nullptr, 10)) / 4 : 120;
  const std::string file = dir_->File("damaged.zid");
  int dumped = 0;
  for (uint32_t seed = 1; seed <= count; ++seed) {
    std::vector<uint8_t> bytes = seed % 2 ? *smallPageBytes_ : *sampleBytes_;
    const std::string what = test::FileDamage(bytes, seed).Apply();
    test::WriteFileBytes(file, bytes);
    for (const char* table : {"Fila", "Pesos"}) {
      const auto dump = Zid({"dump", file, table});
      const int64_t promised = PromisedRecords(bytes, seed % 2 ? 512 : 4096, table);
      if (dump.exitCode != 0 || promised < 0) continue;
      ++dumped;
      EXPECT_EQ(Lines(dump.out), promised) << "seed " << seed << ", " << table << ": " << what << "\n" << dump.err;
    }
  }
  EXPECT_GT(dumped, 0);
}

}  // namespace
}  // namespace zid
