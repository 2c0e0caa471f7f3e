// INSERT ... SELECT, UPDATE and DELETE over more rows than a page holds:
// a source that reads the target table sees it as it was before the
// statement, rows from other tables go in as they are read, and a statement
// that fails part way leaves nothing of itself, alone or inside a
// transaction.
#include <string>

#include "sql_fixture.h"

namespace zid::test {
namespace {

class SqlChangeTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    Run("CREATE TABLE src (id INTEGER PRIMARY KEY, k INTEGER, v VARCHAR(40));"
        "CREATE INDEX src_k ON src (k);"
        "CREATE TABLE dst (id INTEGER PRIMARY KEY, k INTEGER, v VARCHAR(40));"
        "CREATE INDEX dst_k ON dst (k);"
        "CREATE VIEW src_view AS SELECT id, k, v FROM src");
    Run("BEGIN");
    for (int id = 1; id <= kRows; ++id)
      sql_->Execute("INSERT INTO src VALUES (?, ?, ?)",
                    {SqlInteger(id), SqlInteger(id % 97), SqlText("value " + std::to_string(id))});
    Run("COMMIT");
  }
  std::string Count(const std::string& table) { return Query("SELECT COUNT(*), SUM(id), SUM(k) FROM " + table); }

  static constexpr int kRows = 3000;
};

TEST_F(SqlChangeTest, InsertSelectReadsTheTargetAsItWasBeforeTheStatement) {
  // Each source reads the target (directly, in a subquery, through a view
  // or a derived table): the rows it gives are the ones there before the
  // first went in, so the count doubles exactly once.
  const struct {
    const char* name;
    const char* sql;
  } cases[] = {
      {"the table", "INSERT INTO src SELECT id + 100000, k, v FROM src"},
      {"a subquery", "INSERT INTO src SELECT id + 100000, k, v FROM src WHERE id <= (SELECT MAX(id) FROM src)"},
      {"a view", "INSERT INTO src SELECT id + 100000, k, v FROM src_view"},
      {"a derived table", "INSERT INTO src SELECT id + 100000, k, v FROM (SELECT id, k, v FROM src) AS d"},
      {"an IN list's subquery", "INSERT INTO src SELECT id + 100000, k, v FROM src WHERE id IN (SELECT id FROM src)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Run("BEGIN");
    EXPECT_EQ(sql_->Execute(c.sql).rowsAffected, kRows);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM src"), std::to_string(2 * kRows) + "\n");
    Run("ROLLBACK");
  }
  // Another table's rows, and the target read only in a subquery of the
  // other table's: each row goes in once.
  Run("INSERT INTO dst SELECT id, k, v FROM src");
  EXPECT_EQ(Count("dst"), Count("src"));
  Run("INSERT INTO dst SELECT id + 100000, k, v FROM src WHERE id > (SELECT COUNT(*) FROM dst) - 10");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dst"), std::to_string(kRows + 10) + "\n");
}

TEST_F(SqlChangeTest, InsertSelectFromAnotherTableGoesInWholeOrNotAtAll) {
  Run("INSERT INTO dst VALUES (2500, 0, 'taken')");
  const std::string before = Count("dst");
  // The rows go in as they are read: the duplicate key at the 2500th
  // undoes the 2499 before it, in a statement of its own and in a
  // transaction that goes on.
  EXPECT_NE(ErrorOf("INSERT INTO dst SELECT id, k, v FROM src"), "");
  EXPECT_EQ(Count("dst"), before);
  EXPECT_FALSE(db_->InTransaction());
  Run("BEGIN; INSERT INTO dst VALUES (9000, 1, 'kept')");
  const std::string inTransaction = Count("dst");
  EXPECT_NE(ErrorOf("INSERT INTO dst SELECT id, k, v FROM src ORDER BY id DESC"), "");
  EXPECT_NE(ErrorOf("INSERT INTO dst SELECT id, k, v FROM src"), "");
  EXPECT_TRUE(db_->InTransaction());
  EXPECT_EQ(Count("dst"), inTransaction);
  Run("COMMIT");
  // The index went back with the records.
  EXPECT_EQ(Query("SELECT id FROM dst WHERE k BETWEEN 0 AND 96"), "2500\n9000\n");
  Run("DELETE FROM dst WHERE id = 2500");
  EXPECT_EQ(sql_->Execute("INSERT INTO dst SELECT id, k, v FROM src").rowsAffected, kRows);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM dst WHERE k = 5"), "31\n");
  Disconnect();
  Connect();
  EXPECT_EQ(Count("dst WHERE id <= 3000"), Count("src"));
}

TEST_F(SqlChangeTest, AQueryRunAgainSeesTheChangesBetweenItsRuns) {
  // A prepared query keeps no rows of its last run.
  auto count = sql_->Prepare("SELECT id, v FROM src WHERE k = ?");
  EXPECT_EQ(sql_->Execute(*count, {SqlInteger(3)}).rows.size(), 31u);
  Run("DELETE FROM src WHERE k = 3 AND id > 1000");
  EXPECT_EQ(sql_->Execute(*count, {SqlInteger(3)}).rows.size(), 11u);
  auto insert = sql_->Prepare("INSERT INTO dst SELECT id, k, v FROM src WHERE k = ?");
  EXPECT_EQ(sql_->Execute(*insert, {SqlInteger(3)}).rowsAffected, 11);
  Run("UPDATE src SET k = 3 WHERE k = 4");
  Run("DELETE FROM dst");
  EXPECT_EQ(sql_->Execute(*insert, {SqlInteger(3)}).rowsAffected, 11 + 31);
}

TEST_F(SqlChangeTest, DeleteAndUpdateAlongAnIndexRange) {
  Run("BEGIN");
  EXPECT_EQ(sql_->Execute("DELETE FROM src WHERE k BETWEEN ? AND ?", {SqlInteger(10), SqlInteger(19)}).rowsAffected,
            310);
  EXPECT_EQ(sql_->Execute("UPDATE src SET k = k + 10, v = v || '!' WHERE k BETWEEN 0 AND 9").rowsAffected, 309);
  Run("COMMIT");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM src WHERE k BETWEEN 0 AND 9"), "0\n");
  EXPECT_EQ(Query("SELECT COUNT(*), MIN(id) FROM src WHERE k BETWEEN 10 AND 19"), "309|1\n");
  EXPECT_EQ(Query("SELECT v FROM src WHERE id = 97"), "value 97!\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM src"), std::to_string(kRows - 310) + "\n");
}

TEST_F(SqlChangeTest, AWholeNumberOutOfAnIntegerFieldsRangeIsRefused) {
  // INTEGER holds 32 bits: a wider number is refused, never cut to its low
  // bytes (5000000000 would go in as 705032704).
  Run("INSERT INTO dst VALUES (1, 2147483647, 'top'), (2, -2147483648, 'bottom')");
  EXPECT_EQ(Query("SELECT k FROM dst ORDER BY id"), "2147483647\n-2147483648\n");
  for (const char* statement :
       {"INSERT INTO dst VALUES (3, 5000000000, 'wide')", "INSERT INTO dst VALUES (3, -2147483649, 'wide')",
        "INSERT INTO dst SELECT id + 10, k * 100000000, v FROM src", "UPDATE dst SET k = k + 1 WHERE id = 1",
        "INSERT INTO dst VALUES (3, 4.0e12, 'wide')"}) {
    SCOPED_TRACE(statement);
    EXPECT_NE(ErrorOf(statement).find("out of range"), std::string::npos);
  }
  EXPECT_EQ(Query("SELECT id, k FROM dst ORDER BY id"), "1|2147483647\n2|-2147483648\n");
}

struct QueryCase {
  const char* sql;
  const char* rows;
};

// A seek along an index unique on the fields it names reads one record a
// key and stops: every key of a list found once, texts too (each key held
// apart from the buffer it was stored in), none past the key's record.
TEST_F(SqlChangeTest, SeeksAlongAUniqueIndexFindEachKeysOneRecord) {
  Run("CREATE TABLE u (id INTEGER PRIMARY KEY, code VARCHAR(10) UNIQUE, a INTEGER, b INTEGER, v INTEGER);"
      "CREATE UNIQUE INDEX u_ab ON u (a, b);"
      "INSERT INTO u VALUES (1, 'kiwi', 1, 1, 10), (2, 'apple', 1, 2, 20), (3, 'fig', 2, 1, 30),"
      "  (4, NULL, 2, 2, 40), (5, 'lime', 3, 1, 50), (6, 'pear', 3, 2, 60)");
  const QueryCase kCases[] = {
      {"SELECT id FROM u WHERE id = 3", "3\n"},
      {"SELECT id FROM u WHERE id = 7", ""},
      {"SELECT id FROM u WHERE id IN (6, 2, 6, 9, 1) ORDER BY id", "1\n2\n6\n"},
      {"SELECT id FROM u WHERE code IN ('pear', 'kiwi', 'plum', 'apple', 'kiwi') ORDER BY id", "1\n2\n6\n"},
      {"SELECT id FROM u WHERE code = 'fig'", "3\n"},
      {"SELECT id FROM u WHERE code IS NULL", "4\n"},
      {"SELECT v FROM u WHERE a = 2 AND b = 2", "40\n"},
      {"SELECT v FROM u WHERE a = 3 AND b IN (2, 1) ORDER BY v", "50\n60\n"},
      {"SELECT v FROM u WHERE a = 1 ORDER BY v", "10\n20\n"},
      {"SELECT u.v, s.id FROM src s JOIN u ON u.id = s.k WHERE s.id BETWEEN 1 AND 7 ORDER BY s.id",
       "10|1\n20|2\n30|3\n40|4\n50|5\n60|6\n"},
  };
  for (const QueryCase& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(c.sql), c.rows);
  }
  // A prepared seek run again after a change finds the key's new record.
  auto seek = sql_->Prepare("SELECT v FROM u WHERE code = ?");
  EXPECT_EQ(Text(sql_->Execute(*seek, {SqlText("pear")})), "60\n");
  Run("DELETE FROM u WHERE id = 6; INSERT INTO u VALUES (7, 'pear', 4, 1, 70)");
  EXPECT_EQ(Text(sql_->Execute(*seek, {SqlText("pear")})), "70\n");
}

// A DELETE takes each record out of every index by the keys stored with
// it: NULL keys and keys many records share too. Read along each index and
// in storage order, the table then agrees.
TEST_F(SqlChangeTest, DeleteTakesRecordsWithNullAndSharedKeysOutOfEveryIndex) {
  Run("CREATE TABLE d (id INTEGER PRIMARY KEY, k INTEGER, t VARCHAR(10));"
      "CREATE INDEX d_k ON d (k); CREATE INDEX d_t ON d (t)");
  Run("BEGIN");
  for (int id = 1; id <= 900; ++id)
    sql_->Execute("INSERT INTO d VALUES (?, ?, ?)", {SqlInteger(id), id % 3 == 0 ? SqlNull() : SqlInteger(id % 7),
                                                     id % 5 == 0 ? SqlNull() : SqlText("t" + std::to_string(id % 4))});
  Run("COMMIT");
  auto consistent = [&](const std::string& where) {
    SCOPED_TRACE(where);
    const std::string byScan = Query("SELECT COUNT(*) FROM d WHERE id + 0 > 0 AND (" + where + ")");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM d WHERE " + where), byScan);
    return byScan;
  };
  EXPECT_EQ(sql_->Execute("DELETE FROM d WHERE k IS NULL AND id < 450").rowsAffected, 149);
  EXPECT_EQ(sql_->Execute("DELETE FROM d WHERE k = 4").rowsAffected, 86);
  EXPECT_EQ(sql_->Execute("DELETE FROM d WHERE t IS NULL").rowsAffected, 134);
  EXPECT_EQ(sql_->Execute("DELETE FROM d WHERE t = 't1' AND k BETWEEN 1 AND 2").rowsAffected, 35);
  EXPECT_EQ(consistent("k IS NULL"), "120\n");
  EXPECT_EQ(consistent("k = 4"), "0\n");
  EXPECT_EQ(consistent("t IS NULL"), "0\n");
  EXPECT_EQ(consistent("t = 't1'"), "98\n");
  EXPECT_EQ(consistent("k BETWEEN 1 AND 6"), "307\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM d"), "496\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM d WHERE id BETWEEN 1 AND 900"), "496\n");
}

}  // namespace
}  // namespace zid::test
