// The engine-backed queue table against the queue table contract, on a
// real database file in a scratch directory.
#include "engine_queue_table.h"

#include <unistd.h>

#include "access/local_session.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "queue_table_contract.h"
#include "record_line.h"
#include "support/temp_dir.h"
#include "table/field_types.h"

namespace {

constexpr int kLength = 40;

class EngineEnv : public QueueTableEnv {
 public:
  // Each environment has its own connection name: the suite makes the next
  // one before the last one goes.
  EngineEnv()
      : database_(QString::fromStdString(dir_.File("Fila.zid")), QStringLiteral("DB1"), NextName()), table_(database_) {
    database_.Engine().CreateDatabase();
    database_.Connect();
    std::vector<zid::TZIDTableFieldDefinition> fields;
    for (const char* name : kQueueFields) fields.push_back({name, zid::kDtString, kLength});
    zid::TZIDTable maker("Maker");
    maker.SetDatabaseName(database_.Engine().DatabaseName());
    maker.SetTableName("Fila");
    maker.CreateTable(fields);
  }
  ~EngineEnv() override {
    table_.Close();
    database_.Disconnect();
  }
  QueueDatabase& Database() override { return database_; }
  QueueTable& Table() override { return table_; }
  int FieldLength() const override { return kLength; }

 private:
  static QString NextName() {
    static int count = 0;
    return QStringLiteral("Db1_%1").arg(++count);
  }

  zid::test::TempDir dir_{"zidqueue"};
  EngineQueueDatabase database_;
  EngineQueueTable table_;
};

struct EngineFactory {
  static std::unique_ptr<QueueTableEnv> Make() { return std::make_unique<EngineEnv>(); }
};

// A rollback that fails once the records are thrown away still has the
// tables read again: none goes on showing or editing a record that is not
// stored.
TEST(EngineQueueDatabaseTest, TablesReadAgainWhenTheRollbackFails) {
  EngineEnv env;
  QueueTable& t = env.Table();
  t.Open();
  env.Database().StartTransaction();
  t.Append();
  t.SetField(QStringLiteral("Matricula"), QStringLiteral("AA-00-01"));
  t.Post();
  ASSERT_EQ(t.RecordCount(), 1);
  t.Append();  // a second one being typed
  t.SetField(QStringLiteral("Matricula"), QStringLiteral("AA-00-02"));
  zid::TZIDDatabase& engine = static_cast<EngineQueueDatabase&>(env.Database()).Engine();
  zid::TZIDDiskDatabaseData& data = engine.EngineSession()->Database();
  // The tables' own step after the rollback runs, then a failure.
  data.SetRollbackHook([tables = data.RollbackHook()](zid::SessionID session) {
    tables(session);
    throw zid::EZIDException(zid::kNativeFileFlush, "Cannot flush file buffers");
  });
  EXPECT_ANY_THROW(env.Database().Rollback());
  EXPECT_FALSE(t.IsPending());
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(t.CurrentRow(), -1);
}

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Engine, QueueTableContract, ::testing::Types<EngineFactory>);
