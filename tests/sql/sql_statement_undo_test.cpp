// A statement that fails inside the session's transaction is undone
// exactly: every record keeps its record ID (the bookmarks others hold stay
// good), the indexes find what they found, BLOB values and counts are back,
// the transaction's earlier work stays, and all of it holds after the
// commit and a reopen. The savepoint under it is also driven directly with
// deletes through a dataset, since an SQL DELETE finds its records before
// it deletes any and so fails half-way only on a failing disk.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "access/local_session.h"
#include "access/table_dataset.h"
#include "sql_fixture.h"
#include "tools/run_tool.h"

namespace zid::test {
namespace {

class SqlStatementUndoTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    Run("CREATE TABLE t (id INTEGER PRIMARY KEY, code VARCHAR(10) UNIQUE, n INTEGER, b BLOB)");
    // Enough records for several record pages; every fifth has no BLOB.
    std::string insert = "INSERT INTO t VALUES ";
    for (int i = 1; i <= 300; ++i)
      insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'c" + std::to_string(i) + "', " + std::to_string(i) +
                (i % 5 == 0 ? ", NULL)" : ", X'00" + std::string(i % 2 ? "FF" : "41") + "00')");
    Run(insert);
  }
  std::unique_ptr<TZIDTable> Dataset() {
    auto t = std::make_unique<TZIDTable>("t");
    t->SetDatabaseName("sqltest");
    t->SetTableName("t");
    t->Open();
    return t;
  }
  static int32_t Id(TZIDTable& t) {
    int32_t id = 0;
    t.GetData(t.FieldByName("id"), &id);
    return id;
  }
  // Each record's id with its bookmark, through the dataset of the same
  // session (it sees the transaction's work).
  std::map<int32_t, TZIDBookmark> Bookmarks() {
    std::map<int32_t, TZIDBookmark> out;
    auto t = Dataset();
    for (t->First(); !t->Eof(); t->Next()) out[Id(*t)] = t->GetBookmark();
    return out;
  }
  // What a check compares: the rows, the counts, and lookups through both
  // indexes.
  std::string State() {
    return Query("SELECT id, code, n, b, typeof(b) FROM t ORDER BY id") + Query("SELECT COUNT(*), SUM(n) FROM t") +
           Query("SELECT id FROM t WHERE code = 'c150'") + Query("SELECT code FROM t WHERE id = 299");
  }
};

TEST_F(SqlStatementUndoTest, AFailedUpdateOrInsertInATransactionKeepsEveryRecordID) {
  EXPECT_NE(Query("EXPLAIN SELECT id FROM t WHERE code = 'c150'").find("INDEX SEEK"), std::string::npos);
  Run("BEGIN; DELETE FROM t WHERE id % 7 = 0; UPDATE t SET n = n + 1000 WHERE id % 11 = 0");
  const std::string before = State();
  const auto marks = Bookmarks();
  ASSERT_EQ(marks.size(), 300u - 42u);
  const char* failing[] = {
      // A unique key broken on the second record.
      "UPDATE t SET code = 'same', b = X'EE00EE'",
      // A type error on a late record, after the others took new BLOBs.
      "UPDATE t SET b = X'00DD', n = CASE WHEN id = 290 THEN 'bad' ELSE n + 1 END",
      // New records, then a duplicate key.
      "INSERT INTO t SELECT id + 1000, 'x' || id, n, b FROM t WHERE id < 200 UNION ALL SELECT 1, 'dup', 0, NULL",
  };
  for (const char* statement : failing) {
    SCOPED_TRACE(statement);
    EXPECT_NE(ErrorOf(statement), "");
    EXPECT_TRUE(db_->InTransaction());
    EXPECT_EQ(State(), before);
    EXPECT_EQ(Bookmarks(), marks);
  }
  // The transaction goes on and commits what it did before.
  Run("UPDATE t SET n = -1 WHERE id = 1; COMMIT");
  const std::string committed = State();
  EXPECT_NE(committed.find("1|c1|-1|"), std::string::npos);
  Disconnect();
  Connect();
  EXPECT_EQ(State(), committed);
  EXPECT_EQ(Bookmarks(), marks);
  const ToolResult check = RunTool("zid", {"check", file_}, dir_);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

TEST_F(SqlStatementUndoTest, DeletesUnderARolledBackSavepointComeBackAtTheirIDs) {
  const auto marks = Bookmarks();
  Run("BEGIN; DELETE FROM t WHERE id > 290");
  const std::string before = State();
  TZIDLocalSession& session = *db_->EngineSession();
  session.BeginStatement();
  {
    // Whole pages emptied, then a record written in their place.
    auto t = Dataset();
    t->First();
    while (!t->Eof() && Id(*t) != 250) t->Delete();
    t->Append();
    const int32_t id = 5000;
    t->SetData(t->FieldByName("id"), &id);
    t->SetText(t->FieldByName("code"), "c1");  // free again once c1 was deleted
    t->SetBlob(t->FieldByName("b"), {0, 1, 0});
    t->Post();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), "42\n");
  }
  session.RollbackStatement();
  EXPECT_EQ(State(), before);
  auto kept = marks;
  for (int32_t id = 291; id <= 300; ++id) kept.erase(id);
  EXPECT_EQ(Bookmarks(), kept);
  // A savepoint released keeps the statement's work.
  session.BeginStatement();
  {
    auto t = Dataset();
    t->First();
    t->Delete();
  }
  session.EndStatement();
  Run("COMMIT");
  kept.erase(1);
  Disconnect();
  Connect();
  EXPECT_EQ(Bookmarks(), kept);
  EXPECT_EQ(Query("SELECT COUNT(*), MIN(id), MAX(id) FROM t"), "289|2|290\n");
  EXPECT_EQ(Query("SELECT id, b FROM t WHERE code = 'c3'"), std::string("3|\x00\xFF\x00\n", 6));
  const ToolResult check = RunTool("zid", {"check", file_}, dir_);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

}  // namespace
}  // namespace zid::test
