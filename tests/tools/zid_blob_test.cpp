// BLOB values and the zid tool, as real processes: `zid dump` shows memos as
// text and other BLOBs by size (or in hex), `zid blob` writes one value out,
// `zid check` follows every reference and page list and reads every value
// through, reporting what does not hold, and `zid repair` keeps every value
// byte for byte or, with the operator's word, empties the ones that cannot
// be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "access/database.h"
#include "access/database_rebuild.h"
#include "access/local_cursor.h"
#include "access/table_dataset.h"
#include "common/byte_order.h"
#include "compress/compression.h"
#include "disk/disk_page_manager.h"
#include "run_tool.h"
#include "support/temp_dir.h"
#include "table/database_data.h"
#include "table/field_types.h"
#include "table/user_locale.h"

namespace zid {
namespace {

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i % 5 ? static_cast<uint8_t>('A' + i % 26) : static_cast<uint8_t>(rng());
  return v;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ZidBlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserLocaleName("en_US");
    file_ = dir_ + "/d.zid";
    db_.SetDatabaseName("ZidBlobs");
    db_.SetDatabaseFileName(file_);
    db_.CreateDatabase();
    db_.Open();
    TZIDTableFieldDefinition memo{"Nota", kDtMemo, 0}, wide{"Texto", kDtWideMemo, 0}, photo{"Foto", kDtBlob, 0};
    photo.BlobCompressionAlgorithm = kCompressionZlib;
    photo.BlobCompressionMode = 6;
    photo.BlobBlockSize = 65536;
    TZIDTable t("T");
    t.SetDatabaseName("ZidBlobs");
    t.SetTableName("Docs");
    t.CreateTable({{"Id", kDtInteger, 0}, memo, wide, photo});
    t.Open();
    for (int i = 0; i < 4; ++i) {
      t.Append();
      const int32_t id = i + 1;
      t.SetData(t.FieldByName("Id"), &id);
      photos_.push_back(i == 3 ? std::vector<uint8_t>{} : Bytes(i == 2 ? 400000 : 40 + i, 7 + i));
      if (i != 3) t.SetMemoText(t.FieldByName("Nota"), "nota " + std::to_string(id));
      if (i == 1) t.SetWideMemoText(t.FieldByName("Texto"), u"Cami\u00e3o \u20ac");
      if (!photos_.back().empty()) t.SetBlob(t.FieldByName("Foto"), photos_.back());
      t.Post();
    }
  }
  void TearDown() override { db_.Close(); }
  test::ToolResult Zid(const std::vector<std::string>& args) { return test::RunTool("zid", args, dir_); }

  // Runs a change on the table's storage directly, then commits it.
  void Tamper(const std::function<void(TZIDLocalCursor&, TZIDDiskTableData&)>& change) {
    TZIDLocalCursor cursor(db_.SharedEngineSession(), "Docs", TZIDCursorOptions{});
    cursor.OpenTable();
    cursor.BuildFieldLists();
    change(cursor, cursor.TableData());
    cursor.TableData().Database().Commit(cursor.SessionId());
    cursor.CloseTable();
  }
  // The first record, read into the cursor's working record.
  static RecordID First(TZIDLocalCursor& cursor, int skip = 0) {
    cursor.GoToBeginning();
    std::vector<uint8_t> buffer = cursor.AllocRecordBuffer();
    for (int i = 0; i <= skip; ++i) cursor.ReadRecord(buffer.data(), 1);
    return cursor.CurrentRecordID;
  }

  // Flips one bit of the first block of the Foto value of each record
  // given (counted from 0), `at` bytes into the value's stored form, in the
  // file itself where the engine stored it (found by the bytes around it).
  // at < 0: the middle of the block's compressed bytes. The database is
  // closed afterwards.
  void FlipBitsInFotoBlocks(const std::vector<std::pair<int, int>>& flips) {
    std::vector<std::vector<uint8_t>> stored;
    Tamper([&](TZIDLocalCursor& c, TZIDDiskTableData&) {
      for (const auto& [skip, at] : flips) {
        First(c, skip);
        TZIDBlobValue value;
        ASSERT_TRUE(c.ReadBlobRaw(3, c.RecordBuffer.data(), value));
        stored.push_back(value.Data);
      }
    });
    db_.Close();
    std::string bytes = Slurp(file_);
    for (size_t i = 0; i < flips.size(); ++i) {
      const std::vector<uint8_t>& data = stored[i];
      const size_t at = flips[i].second >= 0 ? static_cast<size_t>(flips[i].second)
                                             : 20 + static_cast<size_t>(LoadLE<int32_t>(data.data())) / 2;
      ASSERT_LE(at + 6, data.size());
      const size_t from = at < 6 ? 0 : at - 6;
      const std::string around(data.begin() + static_cast<std::ptrdiff_t>(from),
                               data.begin() + static_cast<std::ptrdiff_t>(at + 6));
      const size_t found = bytes.find(around);
      ASSERT_NE(found, std::string::npos);
      ASSERT_EQ(bytes.find(around, found + 1), std::string::npos);
      bytes[found + (at - from)] = static_cast<char>(bytes[found + (at - from)] ^ 0x10);
    }
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
  }

  test::TempDir scratch_{"zidblob"};
  std::string dir_ = scratch_.String();
  std::string file_;
  std::vector<std::vector<uint8_t>> photos_;
  TZIDDatabase db_{"ZB"};
};

TEST_F(ZidBlobTest, DumpShowsMemosAsTextAndOtherBlobsBySize) {
  db_.Close();
  test::ToolResult r = Zid({"dump", file_, "Docs"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "1,nota 1,,<blob 40 bytes>\n"
            "2,nota 2,Cami\xC3\xA3o \xE2\x82\xAC,<blob 41 bytes>\n"
            "3,nota 3,,<blob 400000 bytes>\n"
            "4,,,\n");
  r = Zid({"dump", file_, "Docs", "--hex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 16), "1,6e6f74612031,,");
  db_.Open();
}

TEST_F(ZidBlobTest, BlobWritesOneValueOut) {
  db_.Close();
  test::ToolResult r = Zid({"blob", file_, "Docs", "Foto", "3", dir_ + "/photo.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string written = Slurp(dir_ + "/photo.bin");
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), photos_[2]);
  r = Zid({"blob", file_, "Docs", "Nota", "2"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "nota 2");
  EXPECT_EQ(Zid({"blob", file_, "Docs", "Foto", "4"}).exitCode, 1);  // NULL
  EXPECT_EQ(Zid({"blob", file_, "Docs", "Foto", "9"}).exitCode, 1);
  EXPECT_EQ(Zid({"blob", file_, "Docs", "Id", "1"}).exitCode, 1);
  EXPECT_EQ(Zid({"blob", file_, "Docs", "Foto", "x"}).exitCode, 2);
  db_.Open();
}

TEST_F(ZidBlobTest, CheckFollowsEveryReferenceAndPageList) {
  db_.Close();
  test::ToolResult r = Zid({"check", file_});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  db_.Open();

  struct Damage {
    const char* fault;
    std::function<void(TZIDLocalCursor&, TZIDDiskTableData&)> apply;
  };
  const Damage damages[] = {
      {"is used by no record",
       [](TZIDLocalCursor& c, TZIDDiskTableData& t) {
         TZIDBlobValue orphan;  // too big for the shared page: a page of its own
         orphan.PlainSize = 4000;
         orphan.Data = Bytes(4000, 1);
         t.BlobManager().StoreValue(c.SessionId(), orphan);
       }},
      {"items, records name",
       [](TZIDLocalCursor& c, TZIDDiskTableData& t) {
         TZIDBlobValue orphan;  // an item no record names, among theirs
         orphan.PlainSize = 10;
         orphan.Data = Bytes(10, 1);
         t.BlobManager().StoreValue(c.SessionId(), orphan);
       }},
      {"Cannot find blob field",
       [](TZIDLocalCursor& c, TZIDDiskTableData& t) {
         const RecordID id = First(c);
         std::vector<uint8_t> record = c.RecordBuffer;
         TZIDBlobReference memo = t.BlobManager().GetReference(record.data(), 1);
         memo.ItemID = 77;
         t.BlobManager().SetReference(record.data(), 1, memo);
         t.RecordManager()->UpdateRecord(c.SessionId(), record.data(), id);
       }},
      {"Invalid page type",
       [](TZIDLocalCursor& c, TZIDDiskTableData& t) {
         const RecordID id = First(c);
         std::vector<uint8_t> record = c.RecordBuffer;
         t.BlobManager().SetReference(record.data(), 3, {id.pageNo, -1});  // its own record page
         t.RecordManager()->UpdateRecord(c.SessionId(), record.data(), id);
       }},
      {"Cannot read page",
       [](TZIDLocalCursor& c, TZIDDiskTableData& t) {
         First(c, 2);
         const TZIDBlobReference large = t.BlobManager().GetReference(c.RecordBuffer.data(), 3);
         std::vector<PageNo> pages = t.BlobManager().ValuePages(c.SessionId(), large);
         TZIDDiskPageManager& pm = *t.Database().DiskPageManager();
         PagePin first = PagePin::Get(pm, c.SessionId(), large.Page, true, kTableBlobPage);
         const PageNo listPage = LoadLE<int32_t>(first.Data() + 22);
         const uint16_t listOffset = LoadLE<uint16_t>(first.Data() + 26);
         PagePin list = PagePin::Get(pm, c.SessionId(), listPage, true, kTableBlobPage);
         StoreLE<int32_t>(list.Data() + listOffset + 4, pm.PageCount() + 500);  // runs outside the file
         list.MarkDirty();
       }},
  };
  std::filesystem::copy_file(file_, dir_ + "/clean.zid");
  for (const Damage& damage : damages) {
    db_.Close();
    std::filesystem::copy_file(dir_ + "/clean.zid", file_, std::filesystem::copy_options::overwrite_existing);
    db_.Open();
    Tamper(damage.apply);
    db_.Close();
    r = Zid({"check", file_});
    EXPECT_EQ(r.exitCode, 1) << damage.fault << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(damage.fault), std::string::npos) << r.out;
    db_.Open();
  }
}

TEST_F(ZidBlobTest, RepairKeepsEveryValueByteForByte) {
  db_.Close();
  test::ToolResult r = Zid({"repair", file_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Zid({"check", file_});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  for (int i = 0; i < 3; ++i) {
    r = Zid({"blob", file_, "Docs", "Foto", std::to_string(i + 1), dir_ + "/p.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string written = Slurp(dir_ + "/p.bin");
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), photos_[static_cast<size_t>(i)]) << i;
  }
  r = Zid({"dump", file_, "Docs"});
  EXPECT_NE(r.out.find("2,nota 2,Cami\xC3\xA3o \xE2\x82\xAC,<blob 41 bytes>\n"), std::string::npos) << r.out;
  db_.Open();
}

// A record whose memo names an item its page does not hold: the repair
// cannot copy the value, and rather than a rebuilt file with NULL in its
// place it fails and leaves the file as it was; on the operator's word it
// keeps the record with the memo emptied.
TEST_F(ZidBlobTest, RepairThatCannotReadAValueFailsAndKeepsTheFile) {
  Tamper([](TZIDLocalCursor& c, TZIDDiskTableData& t) {
    const RecordID id = First(c);
    std::vector<uint8_t> record = c.RecordBuffer;
    TZIDBlobReference memo = t.BlobManager().GetReference(record.data(), 1);
    memo.ItemID = 77;
    t.BlobManager().SetReference(record.data(), 1, memo);
    t.RecordManager()->UpdateRecord(c.SessionId(), record.data(), id);
  });
  db_.Close();
  // check names the value once, by the number `zid blob` takes.
  const test::ToolResult checked = Zid({"check", file_});
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_NE(checked.out.find("table Docs, record 1, field Nota: "), std::string::npos) << checked.out;
  EXPECT_EQ(checked.out.find(", field Nota"), checked.out.rfind(", field Nota")) << checked.out;
  const std::string before = Slurp(file_);
  test::ToolResult r = Zid({"repair", file_});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("table Docs, record 1, field Nota: the value cannot be read: Cannot read BLOB field value"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Error: 1 BLOB value cannot be read"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(file_), before);
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));

  r = Zid({"repair", file_, "--empty-unreadable"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("table Docs, record 1, field Nota: emptied (NULL)"), std::string::npos) << r.out;
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0);
  EXPECT_EQ(Zid({"dump", file_, "Docs"}).out.substr(0, 24), "1,,,<blob 40 bytes>\n2,no");
  db_.Open();
}

// One flipped bit inside the compressed bytes of a small value's block
// (record 1, zlib fails on it) and in the checksum of a large one's first
// block (record 3, the block decodes to bytes whose checksum differs): dump
// fails on them, so check reports both,
// naming record and field; the repair lists both and fails, keeping the
// file, and only with --empty-unreadable keeps the records with the field
// emptied, saying so line by line. The rebuild the connection offers fails
// on them too.
TEST_F(ZidBlobTest, ADamagedCompressedBlockIsReportedAndEmptiedOnlyOnTheOperatorsWord) {
  FlipBitsInFotoBlocks({{0, -1}, {2, 9}});
  // dump and export name the table, the record and the field they stop at.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"dump", file_, "Docs", "--hex"}, {"export", file_, "Docs", dir_ + "/o.csv"}}) {
    const test::ToolResult stopped = Zid(args);
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_EQ(stopped.err.find("Error: table Docs, record 1, field Foto: the value cannot be read: Decompress buffer "
                               "failed. CompAlg = 1, InSize = "),
              0u)
        << stopped.err;
  }
  test::ToolResult r = Zid({"check", file_});
  EXPECT_EQ(r.exitCode, 1);
  const std::string faults[] = {
      "table Docs, record 1, field Foto: the value cannot be read: Decompress buffer failed. CompAlg = 1, InSize = ",
      "table Docs, record 3, field Foto: the value cannot be read: Decompress buffer failed. CheckSum = "};
  for (const std::string& fault : faults) EXPECT_NE(r.out.find(fault), std::string::npos) << r.out;
  // One line for each value, numbered as `zid blob` takes it.
  size_t lines = 0;
  for (size_t at = r.out.find(", field Foto"); at != std::string::npos; at = r.out.find(", field Foto", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << r.out;
  EXPECT_NE(r.out.find("Native error: 10089"), std::string::npos) << r.out;

  const std::string before = Slurp(file_);
  TZIDRebuildSettings settings;
  settings.fileName = file_;
  EXPECT_NE(ZIDRebuildDatabaseFile(settings, {}).find("Cannot copy table 'Docs': a BLOB value cannot be read"),
            std::string::npos);
  r = Zid({"repair", file_});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  for (const std::string& fault : faults) EXPECT_NE(r.err.find(fault), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: 2 BLOB values cannot be read (listed above); the file stays as it was. `zid repair " +
                       file_ + " --empty-unreadable` keeps their records"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Slurp(file_), before);
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));

  r = Zid({"repair", file_, "--empty-unreadable"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("table Docs, record 1, field Foto: emptied (NULL), the value could not be read: Decompress "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("table Docs, record 3, field Foto: emptied (NULL), the value could not be read: Decompress "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("repaired " + file_ + ": 0 tables renamed, 2 BLOB values emptied\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  r = Zid({"check", file_});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  r = Zid({"dump", file_, "Docs"});
  EXPECT_EQ(r.out,
            "1,nota 1,,\n"
            "2,nota 2,Cami\xC3\xA3o \xE2\x82\xAC,<blob 41 bytes>\n"
            "3,nota 3,,\n"
            "4,,,\n");
  r = Zid({"blob", file_, "Docs", "Foto", "2", dir_ + "/p.bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string written = Slurp(dir_ + "/p.bin");
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), photos_[1]);
  db_.Open();
}

}  // namespace
}  // namespace zid
