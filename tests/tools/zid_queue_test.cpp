// `zid create-queue` and `zid schema` as real processes, and the queue
// table they make used through the engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "disk/base_session.h"
#include "disk/disk_database_data.h"
#include "run_tool.h"
#include "support/temp_dir.h"
#include "table/base_cursor.h"
#include "table/database_data.h"
#include "table/disk_table_data.h"
#include "table/queue_table_fields.h"
#include "table/user_locale.h"

namespace zid {
namespace {

// The queue table as files made since the first station hold it, field by
// field: the station and every file on a site depend on these names, their
// order and their lengths, so this is written out here on its own rather
// than read from the list the tool builds the table from.
const char kQueueSchema[] =
    "DataEnt\tSTRING\t10\n"
    "HoraEnt\tSTRING\t8\n"
    "Matricula\tSTRING\t15\n"
    "Tipo\tSTRING\t30\n"
    "Produto\tSTRING\t40\n"
    "Origem\tSTRING\t40\n"
    "Basc1\tSTRING\t5\n"
    "DataEntBasc1\tSTRING\t10\n"
    "HoraEntBasc1\tSTRING\t8\n"
    "DataSaiBasc1\tSTRING\t10\n"
    "HoraSaiBasc1\tSTRING\t8\n"
    "Vostr\tSTRING\t5\n"
    "DataEntVostr\tSTRING\t10\n"
    "HoraEntVostr\tSTRING\t8\n"
    "DataSaiVostr\tSTRING\t10\n"
    "HoraSaiVostr\tSTRING\t8\n"
    "Basc2\tSTRING\t5\n"
    "DataEntBasc2\tSTRING\t10\n"
    "HoraEntBasc2\tSTRING\t8\n"
    "DataSaiBasc2\tSTRING\t10\n"
    "HoraSaiBasc2\tSTRING\t8\n"
    "Cont\tSTRING\t20\n"
    "DataSaida\tSTRING\t10\n"
    "HoraSaida\tSTRING\t8\n"
    "Posicao\tSTRING\t15\n";

class ZidQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { file_ = dir_ + "/Fila.zid"; }
  test::TempDir scratch_{"zidqueue"};
  std::string dir_ = scratch_.String();
  std::string file_;
};

TEST_F(ZidQueueTest, CreatesTheQueueTableWithItsFieldsInOrder) {
  const test::ToolResult created = test::RunTool("zid", {"create-queue", file_}, dir_);
  ASSERT_EQ(created.exitCode, 0) << created.err;
  const test::ToolResult schema = test::RunTool("zid", {"schema", file_, "Fila"}, dir_);
  ASSERT_EQ(schema.exitCode, 0) << schema.err;
  EXPECT_EQ(schema.out, kQueueSchema);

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
  const char* const values[25] = {"12-12-2026", "14:05:31", "AB-12-CD",   "Carga",    "Cimento",
                                  "Lisboa",     "Sim",      "12-12-2026", "14:10:02", "12-12-2026",
                                  "14:12:45",   "Sim",      "00-00-0000", "00:00:00", "00-00-0000",
                                  "00:00:00",   "Nao",      "00-00-0000", "00:00:00", "00-00-0000",
                                  "00:00:00",   "C-1",      "00-00-0000", "00:00:00", "Vostr"};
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
          EXPECT_STREQ(v.c_str(), values[i]) << kQueueTableFields[i].name;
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
