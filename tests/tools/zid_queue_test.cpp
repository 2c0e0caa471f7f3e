// `zid create-queue` and `zid schema` as real processes, and the queue
// table they make used through the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "disk/base_session.h"
#include "disk/disk_database_data.h"
#include "run_tool.h"
#include "table/base_cursor.h"
#include "table/database_data.h"
#include "table/disk_table_data.h"
#include "table/user_locale.h"

namespace zid {
namespace {

const char* const kFieldNames[25] = {
    "DataEnt",      "HoraEnt",      "Matricula",    "Tipo",         "Produto",      "Origem",       "Basc1",
    "DataEntBasc1", "HoraEntBasc1", "DataSaiBasc1", "HoraSaiBasc1", "Vostr",        "DataEntVostr", "HoraEntVostr",
    "DataSaiVostr", "HoraSaiVostr", "Basc2",        "DataEntBasc2", "HoraEntBasc2", "DataSaiBasc2", "HoraSaiBasc2",
    "Cont",         "DataSaida",    "HoraSaida",    "Posicao"};

class ZidQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zidqueue-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/Fila.zid";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, file_;
};

TEST_F(ZidQueueTest, CreatesTheQueueTableWithItsFieldsInOrder) {
  const test::ToolResult created = test::RunTool("zid", {"create-queue", file_}, dir_);
  ASSERT_EQ(created.exitCode, 0) << created.err;
  const test::ToolResult schema = test::RunTool("zid", {"schema", file_, "Fila"}, dir_);
  ASSERT_EQ(schema.exitCode, 0) << schema.err;
  std::istringstream lines(schema.out);
  std::string line;
  int i = 0;
  for (; std::getline(lines, line); ++i) {
    ASSERT_LT(i, 25);
    std::istringstream parts(line);
    std::string name, type;
    int size = 0;
    parts >> name >> type >> size;
    EXPECT_EQ(name, kFieldNames[i]);
    EXPECT_EQ(type, "STRING");
    const std::string n = name;
    const int needed = n.rfind("Data", 0) == 0 ? 10 : n.rfind("Hora", 0) == 0 ? 8 : 3;
    EXPECT_GE(size, needed) << name;
  }
  EXPECT_EQ(i, 25);

  // Neither command overwrites or invents.
  const auto again = test::RunTool("zid", {"create-queue", file_}, dir_);
  EXPECT_EQ(again.exitCode, 1);
  const auto missing = test::RunTool("zid", {"schema", file_, "Nope"}, dir_);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("30396"), std::string::npos) << missing.err;
  EXPECT_EQ(test::RunTool("zid", {"schema", file_}, dir_).exitCode, 2);
}

TEST_F(ZidQueueTest, QueueTableKeepsAWholeTruckRecord) {
  ASSERT_EQ(test::RunTool("zid", {"create-queue", file_}, dir_).exitCode, 0);
  SetUserLocaleName("en_US");
  const char* const values[25] = {"12-12-2026", "14:05:31", "AB-12-CD", "Carga", "Cimento", "Lisboa", "Sim",
                                  "12-12-2026", "14:10:02", "12-12-2026", "14:12:45", "Sim", "00-00-0000",
                                  "00:00:00", "00-00-0000", "00:00:00", "Nao", "00-00-0000", "00:00:00",
                                  "00-00-0000", "00:00:00", "C-1", "00-00-0000", "00:00:00", "Vostr"};
  for (int round = 0; round < 2; ++round) {
    TZIDDiskDatabaseSettings settings;
    settings.fileName = file_;
    TZIDDiskDatabaseData disk(settings);
    TZIDBaseSession session;
    disk.ConnectSession(session);
    {
      TZIDDatabaseData tables(disk);
      TZIDDiskTableData& fila = tables.FindOrCreateTableData("Fila");
      TZIDBaseCursor cursor;
      cursor.Session = &session;
      fila.OpenTable(cursor);
      TZIDBaseFieldManager& fields = *fila.FieldManager();
      if (round == 0) {
        fields.InitRecord(cursor.RecordBuffer.data(), true);
        for (int i = 0; i < 25; ++i) {
          std::string v(static_cast<size_t>(fields.FieldDefs()[i].MemoryDataSize()), '\0');
          v.replace(0, std::strlen(values[i]), values[i]);
          fields.SetFieldData(i, cursor.RecordBuffer.data(), v.data());
        }
        ASSERT_TRUE(fila.InsertRecord(cursor));
      } else {
        cursor.AtBeginning = true;
        ASSERT_EQ(fila.GetRecord(cursor, grmNext), grOK);
        for (int i = 0; i < 25; ++i) {
          std::string v(static_cast<size_t>(fields.FieldDefs()[i].MemoryDataSize()) + 1, '\0');
          ASSERT_TRUE(fields.GetFieldData(i, cursor.RecordBuffer.data(), v.data()));
          EXPECT_STREQ(v.c_str(), values[i]) << kFieldNames[i];
        }
        EXPECT_EQ(fila.GetRecord(cursor, grmNext), grEOF);
      }
      fila.CloseTable(cursor);
    }
    disk.DisconnectSession(session);
  }
}

}  // namespace
}  // namespace zid
