// SQL beside schema changes made outside it: tables created, replaced and
// deleted through the dataset, seen by the next statement and by prepared
// statements, which bind again rather than read by a stale layout.
#include <gtest/gtest.h>

#include "access/table_dataset.h"
#include "common/exception.h"
#include "sql_fixture.h"
#include "table/field_types.h"

namespace zid::test {
namespace {

class SqlSchemaChangeTest : public SqlTest {
 protected:
  void Make(const std::string& name, const std::vector<TZIDTableFieldDefinition>& fields) {
    TZIDTable t("maker");
    t.SetDatabaseName("sqltest");
    t.SetTableName(name);
    t.CreateTable(fields);
  }
};

TEST_F(SqlSchemaChangeTest, DatasetChangesAreSeen) {
  Run("CREATE TABLE t(a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (1, 'one')");
  auto all = sql_->Prepare("SELECT * FROM t");
  EXPECT_EQ(Text(sql_->Execute(*all)), "1|one\n");
  EXPECT_THROW(Query("SELECT * FROM u"), EZIDException);
  // A new table, then t replaced by one of another layout.
  Make("u", {{"x", kDtInteger, 0}});
  EXPECT_EQ(Query("SELECT COUNT(*) FROM u"), "0\n");
  sql_->ReleaseTables();
  Make("t", {{"x", kDtString, 20}, {"y", kDtInteger, 0}, {"z", kDtInteger, 0}});
  Run("INSERT INTO t VALUES ('new', 2, 3)");
  EXPECT_EQ(Query("SELECT * FROM t"), "new|2|3\n");
  EXPECT_EQ(Text(sql_->Execute(*all)), "new|2|3\n");
  sql_->ReleaseTables();
  {
    TZIDTable t("deleter");
    t.SetDatabaseName("sqltest");
    t.SetTableName("u");
    t.DeleteTable();
  }
  EXPECT_THROW(Query("SELECT * FROM u"), EZIDException);
}

// An index a prepared statement seeks through, deleted through a dataset:
// the statement binds again and scans.
TEST_F(SqlSchemaChangeTest, AnIndexDeletedUnderAPreparedStatement) {
  Run("CREATE TABLE t(a INTEGER, b VARCHAR(10)); CREATE INDEX t_a ON t(a);"
      "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  auto seek = sql_->Prepare("SELECT b FROM t WHERE a = ?");
  // A key given as a 32-bit integer seeks as SQL's own integer does.
  TZIDVariant two;
  two.SetInteger(2);
  EXPECT_EQ(Text(sql_->Execute(*seek, {two})), "two\n");
  sql_->ReleaseTables();
  {
    TZIDTable t("indexer");
    t.SetDatabaseName("sqltest");
    t.SetTableName("t");
    t.Open();
    t.Cursor()->DeleteIndex("t_a");
    t.Close();
  }
  EXPECT_EQ(Text(sql_->Execute(*seek, {SqlInteger(3)})), "three\n");
  EXPECT_EQ(Query("EXPLAIN SELECT b FROM t WHERE a = 3").find("t_a"), std::string::npos);
}

}  // namespace
}  // namespace zid::test
