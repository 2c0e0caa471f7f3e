// CREATE TEMPORARY TABLE: a table in the process's memory database that
// only its connection's SQL sees, hiding a file table of its name for that
// connection, filled from the file's tables, joined with them, changed in
// and out of transactions (a ROLLBACK takes its changes back, a failed
// statement leaves nothing), indexed, and dropped by DROP TABLE or when its
// connection closes. The memory database lasts for the process: every test
// leaves it as it found it.
#include <gtest/gtest.h>

#include "access/local_session.h"
#include "disk/memory_database_data.h"
#include "sql_fixture.h"

namespace zid::test {
namespace {

class SqlTempTableTest : public SqlTest {
 protected:
  void SetUp() override {
    memoryTablesBefore_ = MemoryTables();
    SqlTest::SetUp();
    Run("CREATE TABLE truck (id INTEGER PRIMARY KEY, plate VARCHAR(10), axles INTEGER);"
        "INSERT INTO truck VALUES (1, 'AA-01', 2), (2, 'BB-02', 3), (3, 'CC-03', 5), (4, 'DD-04', 3)");
  }
  void TearDown() override {
    SqlTest::TearDown();
    // The connection closed: its temporary tables are gone with it.
    EXPECT_EQ(MemoryTables(), memoryTablesBefore_);
  }
  static std::vector<std::string> MemoryTables() { return TZIDMemoryDatabaseData::Instance()->ListTableNames(); }
  // A second connection to the same file, with its own SQL.
  struct Other {
    TZIDDatabase db{"other"};
    std::unique_ptr<TZIDSqlSession> sql;
    explicit Other(const std::string& file) {
      db.SetDatabaseName("sqlother");
      db.SetDatabaseFileName(file);
      db.SetSilentMode(true);
      db.Open();
      sql = std::make_unique<TZIDSqlSession>(db);
    }
    ~Other() { sql.reset(); }
  };
  std::vector<std::string> memoryTablesBefore_;
};

TEST_F(SqlTempTableTest, FilledFromFileTablesJoinedAndChanged) {
  Run("CREATE TEMPORARY TABLE pick (id INTEGER, note VARCHAR(20));"
      "INSERT INTO pick SELECT id, 'axles ' || axles FROM truck WHERE axles >= 3;"
      "CREATE INDEX pick_id ON pick (id)");
  EXPECT_EQ(Query("SELECT t.plate, p.note FROM truck t JOIN pick p ON p.id = t.id ORDER BY t.id"),
            "BB-02|axles 3\nCC-03|axles 5\nDD-04|axles 3\n");
  EXPECT_NE(Query("EXPLAIN SELECT note FROM pick WHERE id = 3").find("INDEX SEEK pick USING INDEX pick_id"),
            std::string::npos);
  EXPECT_EQ(Query("SELECT note FROM pick WHERE id = 3"), "axles 5\n");
  EXPECT_EQ(
      sql_->Execute("UPDATE pick SET note = 'big' WHERE id IN (SELECT id FROM truck WHERE axles > 4)").rowsAffected, 1);
  EXPECT_EQ(sql_->Execute("DELETE FROM pick WHERE id = 2").rowsAffected, 1);
  // Back into the file from the temporary table.
  Run("INSERT INTO truck SELECT id + 10, note, 0 FROM pick");
  EXPECT_EQ(Query("SELECT id, plate FROM truck WHERE id > 10 ORDER BY id"), "13|big\n14|axles 3\n");
  EXPECT_NE(sql_->SchemaText("pick").find("CREATE TEMPORARY TABLE pick"), std::string::npos);
  const auto names = sql_->TableNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "pick"), names.end());
  // A view is kept in the file, for every connection: not over it.
  EXPECT_NE(ErrorOf("CREATE VIEW v AS SELECT t.plate FROM truck t WHERE t.id IN (SELECT id FROM pick)")
                .find("reads a temporary table"),
            std::string::npos);
  EXPECT_TRUE(sql_->ViewNames().empty());
  Run("DROP TABLE pick");
  EXPECT_NE(ErrorOf("SELECT * FROM pick"), "");
}

TEST_F(SqlTempTableTest, SeenOnlyByItsConnectionAndHidingAFileTable) {
  Run("CREATE TEMP TABLE truck (plate VARCHAR(10)); INSERT INTO truck VALUES ('MINE')");
  EXPECT_EQ(Query("SELECT * FROM truck"), "MINE\n");
  {
    Other other(file_);
    EXPECT_EQ(Text(other.sql->Execute("SELECT COUNT(*) FROM truck")), "4\n");
    EXPECT_NE(ErrorOf("CREATE TEMP TABLE truck (x INTEGER)"), "") << "the name is taken for this connection";
    other.sql->Execute("CREATE TEMP TABLE truck (x INTEGER)");
    other.sql->Execute("INSERT INTO truck VALUES (7)");
    EXPECT_EQ(Text(other.sql->Execute("SELECT * FROM truck")), "7\n");
    EXPECT_EQ(Query("SELECT * FROM truck"), "MINE\n");
  }                         // the other connection closes: its table goes
  Run("DROP TABLE truck");  // the temporary one
  EXPECT_EQ(Query("SELECT COUNT(*) FROM truck"), "4\n");
  // Left for the connection's close to drop (TearDown checks it went).
  Run("CREATE TEMP TABLE kept (x INTEGER); INSERT INTO kept VALUES (1)");
}

TEST_F(SqlTempTableTest, TransactionsTakeItsChangesAlong) {
  Run("CREATE TEMP TABLE t (id INTEGER PRIMARY KEY, v INTEGER); INSERT INTO t VALUES (1, 10), (2, 20)");
  Run("BEGIN; INSERT INTO t VALUES (3, 30); UPDATE truck SET axles = 9 WHERE id = 1");
  // A failing statement inside the transaction undoes its own work only.
  EXPECT_NE(ErrorOf("UPDATE t SET id = 2"), "");
  EXPECT_EQ(Query("SELECT * FROM t ORDER BY id"), "1|10\n2|20\n3|30\n");
  Run("ROLLBACK");
  EXPECT_EQ(Query("SELECT * FROM t ORDER BY id"), "1|10\n2|20\n");
  EXPECT_EQ(Query("SELECT axles FROM truck WHERE id = 1"), "2\n");
  Run("BEGIN; DELETE FROM t WHERE id = 1; COMMIT");
  EXPECT_EQ(Query("SELECT * FROM t"), "2|20\n");
  // Outside a transaction a failing statement leaves nothing either.
  EXPECT_NE(ErrorOf("INSERT INTO t VALUES (5, 50), (2, 0)"), "");
  EXPECT_EQ(Query("SELECT * FROM t"), "2|20\n");
  Run("DROP TABLE t");
}

}  // namespace
}  // namespace zid::test
