// SQL statements on a database file: queries over joins, groups, compounds
// and subqueries; index seeks that find what a scan finds; changes atomic
// per statement in and out of transactions; prepared statements; views kept
// in the file; errors that name their place; tables shared with the rest of
// the engine; and what a statement sees of other connections' and other
// processes' commits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "access/table_dataset.h"
#include "common/exception.h"
#include "common/platform.h"
#include "disk/child_process.h"
#include "sql_fixture.h"
#include "table/user_locale.h"
#include "tools/run_tool.h"

namespace zid::test {
namespace {

class SqlSessionTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    Run("CREATE TABLE emp(id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, dept INTEGER, salary REAL);"
        "CREATE TABLE dept(id INTEGER, title VARCHAR(20));"
        "INSERT INTO dept VALUES (1, 'ops'), (2, 'dev'), (3, 'empty');"
        "INSERT INTO emp VALUES (1, 'ana', 1, 100.0), (2, 'bruno', 2, 200.0), (3, 'carla', 2, 300.0),"
        "  (4, 'duarte', NULL, 50.0)");
  }
};

struct QueryCase {
  const char* sql;
  const char* rows;
};

TEST_F(SqlSessionTest, QueriesGiveTheReferenceResults) {
  const QueryCase kCases[] = {
      {"SELECT name FROM emp WHERE salary > 150 ORDER BY name", "bruno\ncarla\n"},
      {"SELECT e.name, d.title FROM emp e JOIN dept d ON e.dept = d.id ORDER BY 1", "ana|ops\nbruno|dev\ncarla|dev\n"},
      {"SELECT e.name, d.title FROM emp AS e LEFT JOIN dept AS d ON e.dept = d.id WHERE e.id > 2 ORDER BY e.id",
       "carla|dev\nduarte|NULL\n"},
      {"SELECT d.title, COUNT(e.id) FROM dept d LEFT OUTER JOIN emp e ON e.dept = d.id GROUP BY d.title ORDER BY 1",
       "dev|2\nempty|0\nops|1\n"},
      {"SELECT dept, SUM(salary), AVG(salary), MIN(name), MAX(name) FROM emp GROUP BY dept HAVING COUNT(*) > 1",
       "2|500.0|250.0|bruno|carla\n"},
      {"SELECT COUNT(*), COUNT(dept), COUNT(DISTINCT dept), SUM(dept) FROM emp", "4|3|2|5\n"},
      {"SELECT COUNT(*), SUM(salary), MAX(id) FROM emp WHERE id < 0", "0|NULL|NULL\n"},
      {"SELECT name AS n FROM emp ORDER BY n DESC LIMIT 2 OFFSET 1", "carla\nbruno\n"},
      {"SELECT DISTINCT dept FROM emp ORDER BY dept", "NULL\n1\n2\n"},
      {"SELECT id FROM emp WHERE dept IN (SELECT id FROM dept WHERE title = 'dev') ORDER BY id", "2\n3\n"},
      {"SELECT title FROM dept d WHERE NOT EXISTS (SELECT 1 FROM emp e WHERE e.dept = d.id)", "empty\n"},
      {"SELECT name FROM emp e WHERE salary > (SELECT AVG(salary) FROM emp x WHERE x.dept = e.dept)", "carla\n"},
      {"SELECT name, (SELECT title FROM dept WHERE id = emp.dept) FROM emp WHERE id = 2", "bruno|dev\n"},
      {"SELECT t.n FROM (SELECT name AS n, salary FROM emp) AS t WHERE t.salary < 100", "duarte\n"},
      {"SELECT dept FROM emp UNION SELECT id FROM dept ORDER BY 1", "NULL\n1\n2\n3\n"},
      {"SELECT dept FROM emp UNION ALL SELECT id FROM dept ORDER BY 1 LIMIT 3", "NULL\n1\n1\n"},
      {"SELECT id FROM dept INTERSECT SELECT dept FROM emp", "1\n2\n"},
      {"SELECT id FROM dept EXCEPT SELECT dept FROM emp", "3\n"},
      {"SELECT * FROM dept WHERE id = 2", "2|dev\n"},
      {"SELECT d.*, e.id FROM dept d, emp e WHERE d.id = e.dept AND e.id = 1", "1|ops|1\n"},
      {"SELECT COUNT(*) FROM emp, dept", "12\n"},
      {"SELECT COUNT(*) FROM emp CROSS JOIN dept WHERE emp.dept = dept.id", "3\n"},
      {"SELECT name FROM emp WHERE name LIKE '%a' ORDER BY 1", "ana\ncarla\n"},
      {"SELECT CASE WHEN salary >= 200 THEN 'high' ELSE 'low' END, COUNT(*) FROM emp GROUP BY 1 ORDER BY 1",
       "high|2\nlow|2\n"},
      {"SELECT UPPER(SUBSTRING(name FROM 1 FOR 1)) || LOWER(name) FROM emp WHERE id = 1", "Aana\n"},
      {"VALUES (1, 'a'), (2, 'b')", "1|a\n2|b\n"},
      {"SELECT 1 + 1, 'x' || NULL", "2|NULL\n"},
  };
  for (const QueryCase& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(c.sql), c.rows);
  }
}

// Text columns are read in place from the record buffer, and rows offered to
// a sort with a limit borrow the row's values: every way a query keeps a row
// past the next record read (groups, MIN and MAX, a sort, a scan kept for a
// join, DISTINCT, the targets of an UPDATE) must keep the texts of its own
// row, not whatever record the buffer holds by then.
TEST_F(SqlSessionTest, TextsReadInPlaceOutliveTheirRecord) {
  Run("CREATE TABLE note(id INTEGER PRIMARY KEY, grp INTEGER, body VARCHAR(40));"
      "INSERT INTO note VALUES (1, 1, 'a first text longer than sixteen'), (2, 2, 'b second text, also long'),"
      "  (3, 1, 'c third text past the inline size'), (4, 2, 'short'), (5, 3, 'b second text, also long')");
  const QueryCase kCases[] = {
      {"SELECT grp, MIN(body), MAX(body) FROM note GROUP BY grp ORDER BY grp",
       "1|a first text longer than sixteen|c third text past the inline size\n"
       "2|b second text, also long|short\n3|b second text, also long|b second text, also long\n"},
      {"SELECT body FROM note ORDER BY body DESC LIMIT 2", "short\nc third text past the inline size\n"},
      {"SELECT id, body || '!' FROM note ORDER BY grp, body LIMIT 2 OFFSET 1",
       "3|c third text past the inline size!\n2|b second text, also long!\n"},
      {"SELECT grp, MAX(body) FROM note GROUP BY grp ORDER BY 2 DESC LIMIT 1", "2|short\n"},
      {"SELECT DISTINCT body FROM note WHERE id > 1 ORDER BY 1",
       "b second text, also long\nc third text past the inline size\nshort\n"},
      {"SELECT a.id, b.body FROM note a JOIN note b ON b.grp = a.grp AND b.id <> a.id ORDER BY a.id",
       "1|c third text past the inline size\n2|short\n3|a first text longer than sixteen\n"
       "4|b second text, also long\n"},
      {"SELECT grp, body FROM note GROUP BY grp HAVING COUNT(*) = 1", "3|b second text, also long\n"},
  };
  for (const QueryCase& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(c.sql), c.rows);
  }
  Run("UPDATE note SET grp = grp + 10 WHERE body LIKE '%long%'");
  EXPECT_EQ(Query("SELECT id, grp, body FROM note WHERE grp > 10 ORDER BY id"),
            "1|11|a first text longer than sixteen\n2|12|b second text, also long\n5|13|b second text, also long\n");
}

// A text column's values compare and sort as the engine's text fields and
// their indexes order them (the user's locale: lower case before upper,
// letters together), also against a text that is no column's; two texts
// that are no column's compare byte by byte.
TEST_F(SqlSessionTest, TextColumnsCompareInTheFieldsCollation) {
  SetUserLocaleName("en_US");
  Run("CREATE TABLE w(t VARCHAR(5)); INSERT INTO w VALUES ('b'), ('B'), ('a'), ('A')");
  const QueryCase kCases[] = {
      {"SELECT t FROM w ORDER BY t", "a\nA\nb\nB\n"},
      {"SELECT t FROM w ORDER BY 1 DESC", "B\nb\nA\na\n"},
      {"SELECT t FROM w WHERE t < 'b' ORDER BY t", "a\nA\n"},
      {"SELECT t FROM w WHERE 'b' <= t ORDER BY t", "b\nB\n"},
      {"SELECT t FROM w WHERE t = 'B'", "B\n"},
      {"SELECT 'B' < 'a', 'a' < 'B'", "1|0\n"},
  };
  for (const QueryCase& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(c.sql), c.rows);
  }
}

TEST_F(SqlSessionTest, AnIndexSeekFindsWhatAScanFinds) {
  const char* const kQueries[] = {
      "SELECT name FROM emp WHERE dept = 2 ORDER BY name",
      "SELECT e.name, d.title FROM dept d, emp e WHERE e.dept = d.id ORDER BY 1",
      "SELECT name FROM emp WHERE dept = '2' ORDER BY 1",
      "SELECT name FROM emp WHERE dept = 2.5",
      "SELECT name FROM emp WHERE dept = NULL",
      "SELECT name FROM emp e WHERE EXISTS (SELECT 1 FROM emp x WHERE x.dept = e.dept AND x.id <> e.id) ORDER BY 1",
      "SELECT name FROM emp WHERE dept > 1 ORDER BY 1",
      "SELECT name FROM emp WHERE dept >= 1 AND dept < 2",
      "SELECT name FROM emp WHERE 2 > dept",
      "SELECT name FROM emp WHERE dept BETWEEN 1 AND 2 ORDER BY 1",
      "SELECT name FROM emp WHERE dept <= '1'",
      "SELECT name FROM emp WHERE dept > 1.5",
      "SELECT name FROM emp WHERE dept < 'x'",
      "SELECT name FROM emp WHERE dept > NULL",
      "SELECT e.name FROM dept d, emp e WHERE e.dept > d.id AND d.title = 'ops'",
      "SELECT e.name, d.title FROM dept d JOIN emp e ON e.dept = d.id AND e.salary > 100 ORDER BY 1",
      "SELECT d.title, e.name FROM dept d LEFT JOIN emp e ON e.dept = d.id ORDER BY 1, 2",
      "SELECT name FROM emp WHERE dept IN (2, 'x') ORDER BY 1",
      "SELECT name FROM emp WHERE dept IN (1, 2.5, NULL) ORDER BY 1",
      "SELECT name FROM emp WHERE dept IN (2, 1, 2) ORDER BY 1",
  };
  std::vector<std::string> scanned;
  for (const char* q : kQueries) scanned.push_back(Query(q));
  Run("CREATE INDEX emp_dept ON emp (dept)");
  const std::string plan = Query("EXPLAIN SELECT name FROM emp WHERE dept = 2");
  EXPECT_NE(plan.find("INDEX SEEK emp USING INDEX emp_dept (dept = 2)"), std::string::npos) << plan;
  const std::string join = Query("EXPLAIN SELECT e.name FROM dept d, emp e WHERE e.dept = d.id");
  EXPECT_NE(join.find("INDEX SEEK emp AS e USING INDEX emp_dept (dept = d.id)"), std::string::npos) << join;
  // An inner join's ON condition leads the seek as a WHERE condition does.
  const std::string on = Query("EXPLAIN SELECT e.name FROM dept d JOIN emp e ON e.dept = d.id");
  EXPECT_NE(on.find("INDEX SEEK emp AS e USING INDEX emp_dept (dept = d.id)"), std::string::npos) << on;
  const std::string range = Query("EXPLAIN SELECT name FROM emp WHERE dept > 1 AND 3 >= dept");
  EXPECT_NE(range.find("INDEX RANGE emp USING INDEX emp_dept (dept > 1 AND dept <= 3)"), std::string::npos) << range;
  for (size_t i = 0; i < std::size(kQueries); ++i) {
    SCOPED_TRACE(kQueries[i]);
    EXPECT_EQ(Query(kQueries[i]), scanned[i]);
  }
}

TEST_F(SqlSessionTest, AFailedChangeLeavesNothingOutsideOrInsideATransaction) {
  // A unique key broken half-way through: ids 1..4 become 2..5, and 2 exists.
  const std::string before = Query("SELECT * FROM emp ORDER BY id");
  EXPECT_NE(ErrorOf("UPDATE emp SET id = id + 1"), "");
  EXPECT_EQ(Query("SELECT * FROM emp ORDER BY id"), before);
  EXPECT_NE(ErrorOf("INSERT INTO emp VALUES (9, 'x', 1, 1.0), (1, 'dup', 1, 1.0)"), "");
  EXPECT_EQ(Query("SELECT * FROM emp ORDER BY id"), before);
  EXPECT_NE(ErrorOf("INSERT INTO emp (id) VALUES (10)"), "") << "name is NOT NULL";
  EXPECT_EQ(Query("SELECT * FROM emp ORDER BY id"), before);

  Run("BEGIN; DELETE FROM emp WHERE id = 4; INSERT INTO dept VALUES (7, 'new')");
  EXPECT_NE(ErrorOf("UPDATE emp SET id = id + 1"), "");
  EXPECT_NE(ErrorOf("INSERT INTO dept VALUES (8, 'a'), (9, 'this title is far too long for it')"), "");
  EXPECT_NE(ErrorOf("DELETE FROM emp WHERE 1 / 0 IS NULL AND CAST('x' AS DATE) IS NULL"), "");
  EXPECT_TRUE(db_->InTransaction());
  EXPECT_EQ(Query("SELECT id FROM emp ORDER BY id"), "1\n2\n3\n");
  EXPECT_EQ(Query("SELECT COUNT(*), MAX(id) FROM dept"), "4|7\n");
  Run("ROLLBACK");
  EXPECT_EQ(Query("SELECT * FROM emp ORDER BY id"), before);
  Run("START TRANSACTION; UPDATE emp SET salary = salary * 2 WHERE dept = 2; COMMIT");
  EXPECT_EQ(Query("SELECT SUM(salary) FROM emp"), "1150.0\n");
}

TEST_F(SqlSessionTest, PreparedStatementsRunManyTimes) {
  auto insert = sql_->Prepare("INSERT INTO dept (id, title) VALUES (?, ?)");
  EXPECT_EQ(insert->ParamCount(), 2);
  for (int i = 10; i < 20; ++i)
    EXPECT_EQ(sql_->Execute(*insert, {SqlInteger(i), SqlText("t" + std::to_string(i))}).rowsAffected, 1);
  auto select = sql_->Prepare("SELECT title FROM dept WHERE id BETWEEN :low AND :high OR id = :low * 100");
  EXPECT_EQ(select->ParamCount(), 2);
  EXPECT_EQ(select->ParamIndex(":HIGH"), 1);
  EXPECT_EQ(Text(sql_->Execute(*select, {SqlInteger(12), SqlInteger(13)})), "t12\nt13\n");
  EXPECT_EQ(Text(sql_->Execute(*select, {SqlInteger(19), SqlInteger(30)})), "t19\n");
  EXPECT_THROW(sql_->Execute(*select, {SqlInteger(1)}), EZIDException);
  // A schema change plans the statement again.
  Run("CREATE INDEX dept_id ON dept (id)");
  EXPECT_EQ(Text(sql_->Execute(*select, {SqlInteger(1), SqlInteger(2)})), "ops\ndev\n");
  EXPECT_EQ(sql_->Execute("UPDATE dept SET title = ? WHERE id >= ?", {SqlText("x"), SqlInteger(15)}).rowsAffected, 5);
  EXPECT_EQ(sql_->Execute("DELETE FROM dept WHERE title = 'x'").rowsAffected, 5);
}

TEST_F(SqlSessionTest, ViewsAreKeptInTheFile) {
  Run("CREATE VIEW rich (who, pay) AS SELECT name, salary FROM emp WHERE salary >= 200");
  EXPECT_EQ(Query("SELECT who FROM rich ORDER BY pay DESC"), "carla\nbruno\n");
  Disconnect();
  Connect();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM rich r JOIN emp e ON e.name = r.who"), "2\n");
  EXPECT_EQ(sql_->ViewNames(), std::vector<std::string>{"rich"});
  EXPECT_NE(ErrorOf("CREATE VIEW rich AS SELECT 1"), "");
  EXPECT_NE(ErrorOf("INSERT INTO rich VALUES ('x', 1)"), "");
  EXPECT_NE(ErrorOf("CREATE VIEW bad AS SELECT nothing FROM emp"), "");
  // A view names only what exists when it is made, so views make no cycle.
  Run("CREATE VIEW v1 AS SELECT who FROM rich; CREATE VIEW v2 AS SELECT who FROM v1; DROP VIEW v1");
  EXPECT_NE(ErrorOf("CREATE VIEW v1 AS SELECT who FROM v2"), "");
  Run("DROP VIEW v2; DROP VIEW rich");
  EXPECT_NE(ErrorOf("SELECT * FROM rich"), "");
  Run("DROP VIEW IF EXISTS rich");
  EXPECT_NE(ErrorOf("DROP VIEW rich"), "");
}

TEST_F(SqlSessionTest, ErrorsNameTheirPlace) {
  const QueryCase kErrors[] = {
      {"SELECT * FORM emp", "near 'FORM' at line 1, column 10: expected FROM"},
      {"SELECT name\nFROM emp\nWHERE nosuch = 1", "No such column: nosuch at line 3, column 7"},
      {"SELECT x.name FROM emp e", "No such column: x.name at line 1, column 8"},
      {"SELECT id FROM emp, dept", "Ambiguous column name: id at line 1, column 8"},
      {"SELECT * FROM nowhere", "No such table: nowhere at line 1, column 15"},
      {"SELECT COUNT(*) FROM emp WHERE SUM(id) > 1", "Misuse of aggregate function SUM() at line 1, column 32"},
      {"SELECT name FROM emp ORDER BY 3", "ORDER BY term out of range at line 1, column 31"},
      {"SELECT id FROM emp UNION SELECT id, title FROM dept", "do not have the same number of result columns"},
      {"INSERT INTO emp VALUES (1)", "Table emp takes 4 values, the statement gives 1"},
      {"INSERT INTO emp (nope) VALUES (1)", "Table emp has no column named nope"},
      {"CREATE TABLE emp (x INTEGER)", "Table emp already exists at line 1, column 14"},
      {"CREATE TABLE t (x WHATEVER)", "Unknown type WHATEVER of column x at line 1, column 17"},
      {"DROP TABLE nowhere", "No such table: nowhere"},
      {"DROP INDEX nowhere", "No such index: nowhere"},
      {"SELECT 'a' + CAST('2024-01-01' AS DATE)", "Operator '+' cannot take TEXT and DATE"},
      {"INSERT INTO emp VALUES (5, 'e', 'two', 1.0)", "Cannot store TEXT 'two' in INTEGER column dept"},
      {"INSERT INTO emp VALUES (5.5, 'e', 1, 1.0)", "Cannot store 5.5 in INTEGER column id"},
      {"COMMIT", "No transaction is active"},
      {"SELECT (SELECT id, name FROM emp)", "A subquery here must give one column, not 2"},
      {"SELECT nofunc(1)", "No such function: NOFUNC at line 1, column 8"},
  };
  for (const QueryCase& c : kErrors) {
    SCOPED_TRACE(c.sql);
    const std::string message = ErrorOf(c.sql);
    EXPECT_NE(message.find(c.rows), std::string::npos) << message;
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM emp"), "4\n");
  std::string deep = "SELECT 1";
  for (int i = 0; i < 300; ++i) deep = "SELECT * FROM (" + deep + ")";
  EXPECT_NE(ErrorOf(deep).find("nested too deeply"), std::string::npos);
}

TEST_F(SqlSessionTest, SqlTablesAreTheEnginesTables) {
  Run("CREATE TABLE kinds (i INT, s SMALLINT, b BIGINT, r DOUBLE PRECISION, d DECIMAL(10,2), c CHAR(3),"
      " v VARCHAR(10), t TEXT, l BOOLEAN, dt DATE, tm TIME, ts TIMESTAMP, x LARGEINT DEFAULT 7,"
      " w STRING(5) DEFAULT 'dflt', UNIQUE (i))");
  Run("INSERT INTO kinds (i, s, b, r, d, c, v, t, l, dt, tm, ts) VALUES (1, 2, 3000000000, 1.5, 2.25, 'abc', 'v',"
      " 'text', 1, '2024-02-29', '12:34:56', '2024-02-29 12:34:56')");
  EXPECT_EQ(Query("SELECT i, s, b, r, d, c, v, t, l, dt, tm, ts, x, w FROM kinds"),
            "1|2|3000000000|1.5|2.25|abc|v|text|1|2024-02-29|12:34:56|2024-02-29 12:34:56|7|dflt\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM kinds WHERE dt = CAST('2024-02-29' AS DATE) AND l"), "1\n");
  EXPECT_NE(ErrorOf("INSERT INTO kinds (i) VALUES (1)"), "") << "UNIQUE (i)";

  // The dataset of the station's kind reads the table SQL made.
  TZIDTable table("T");
  table.SetDatabaseName("sqltest");
  table.SetTableName("emp");
  table.Open();
  EXPECT_EQ(table.RecordCount(), 4);
  table.First();
  EXPECT_EQ(table.GetText(table.FieldByName("name")), std::optional<std::string>("ana"));
  table.Close();
}

}  // namespace
}  // namespace zid::test

namespace zid::test {
namespace {

// Another process reads with `zid sql` while this one holds a transaction
// with changes not yet committed: the read is not held up and sees the
// committed records only.
TEST_F(SqlSessionTest, AnotherProcessReadsCommittedRecordsBesideAWriter) {
  Run("BEGIN; INSERT INTO emp VALUES (9, 'pending', 1, 1.0); DELETE FROM emp WHERE id = 1");
  const ToolResult r = RunTool("zid", {"sql", file_, "SELECT id FROM emp ORDER BY id", "--mode", "list"}, dir_);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1\n2\n3\n4\n");
  Run("COMMIT");
  EXPECT_EQ(RunTool("zid", {"sql", file_, "SELECT id FROM emp ORDER BY id", "--mode", "list"}, dir_).out,
            "2\n3\n4\n9\n");
}

}  // namespace
}  // namespace zid::test

namespace zid::test {
namespace {

class SqlVisibilityTest : public SqlSessionTest {
 protected:
  // This test's own connection and SQL session, opened anew.
  void Reconnect(bool multiUser) {
    Disconnect();
    db_ = OpenConnection("db", multiUser);
    sql_ = std::make_unique<TZIDSqlSession>(*db_);
  }
  // The ids of emp as one prepared statement reads them, run again and
  // again: each run must see every commit made before it.
  static std::string Ids(TZIDSqlSession& session, TZIDSqlPrepared& select) {
    return Text(session.Execute(select, {SqlInteger(0)}));
  }
};

// Two connections of one process, on a file one user has open and on a
// multi-user one: a prepared query run again after the other connection's
// commit sees it, seek and scan alike; in a multi-user file it never sees
// what the other has not committed.
TEST_F(SqlVisibilityTest, APreparedQuerySeesAnotherConnectionsCommit) {
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single user");
    Reconnect(multiUser);
    std::unique_ptr<TZIDDatabase> otherDb = OpenConnection("other", multiUser);
    TZIDSqlSession other(*otherDb);
    auto scan = sql_->Prepare("SELECT id FROM emp WHERE id > ? ORDER BY id");
    auto seek = sql_->Prepare("SELECT name FROM emp WHERE id = ?");
    EXPECT_EQ(Ids(*sql_, *scan), "1\n2\n3\n4\n");
    EXPECT_EQ(Text(sql_->Execute(*seek, {SqlInteger(7)})), "");
    other.Execute("INSERT INTO emp VALUES (7, 'eva', 1, 10.0)");
    EXPECT_EQ(Ids(*sql_, *scan), "1\n2\n3\n4\n7\n");
    EXPECT_EQ(Text(sql_->Execute(*seek, {SqlInteger(7)})), "eva\n");
    other.Execute("BEGIN");
    other.Execute("UPDATE emp SET name = 'eve' WHERE id = 7");
    other.Execute("DELETE FROM emp WHERE id = 1");
    if (multiUser) {
      EXPECT_EQ(Ids(*sql_, *scan), "1\n2\n3\n4\n7\n");
      EXPECT_EQ(Text(sql_->Execute(*seek, {SqlInteger(7)})), "eva\n");
    }
    other.Execute("COMMIT");
    EXPECT_EQ(Ids(*sql_, *scan), "2\n3\n4\n7\n");
    EXPECT_EQ(Text(sql_->Execute(*seek, {SqlInteger(7)})), "eve\n");
    other.Execute("INSERT INTO emp VALUES (1, 'ana', 1, 100.0)");
    other.Execute("DELETE FROM emp WHERE id = 7");
  }
}

// Prepared DELETEs and INSERTs of one connection between another's
// commits, on a file one user has open and on a multi-user one: a delete
// takes out the records as they are stored then (one the other deleted is
// passed over, one it changed goes with its new keys), and a key inserted
// twice, by the other or twice in one statement, is refused whole.
TEST_F(SqlVisibilityTest, PreparedChangesBesideAnotherConnectionsCommits) {
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single user");
    Reconnect(multiUser);
    std::unique_ptr<TZIDDatabase> otherDb = OpenConnection("other", multiUser);
    TZIDSqlSession other(*otherDb);
    other.Execute("CREATE TABLE job (id INTEGER PRIMARY KEY, tag VARCHAR(10), n INTEGER)");
    other.Execute("CREATE INDEX job_n ON job (n)");
    auto remove = sql_->Prepare("DELETE FROM job WHERE n BETWEEN ? AND ?");
    auto insert = sql_->Prepare("INSERT INTO job VALUES (?, ?, ?)");
    auto ids = sql_->Prepare("SELECT id FROM job WHERE n >= ? ORDER BY id");
    for (int id = 1; id <= 12; ++id)
      other.Execute("INSERT INTO job VALUES (?, 'j', ?)", {SqlInteger(id), SqlInteger(id)});
    EXPECT_EQ(sql_->Execute(*remove, {SqlInteger(1), SqlInteger(3)}).rowsAffected, 3);
    other.Execute("DELETE FROM job WHERE id = 4");
    other.Execute("UPDATE job SET n = 50 WHERE id = 5");
    other.Execute("UPDATE job SET n = 6 WHERE id = 12");
    EXPECT_EQ(sql_->Execute(*remove, {SqlInteger(4), SqlInteger(6)}).rowsAffected, 2);
    EXPECT_EQ(Text(sql_->Execute(*ids, {SqlInteger(0)})), "5\n7\n8\n9\n10\n11\n");
    EXPECT_EQ(sql_->Execute(*insert, {SqlInteger(4), SqlText("again"), SqlInteger(4)}).rowsAffected, 1);
    other.Execute("INSERT INTO job VALUES (20, 'other', 20)");
    EXPECT_THROW(sql_->Execute(*insert, {SqlInteger(20), SqlText("mine"), SqlInteger(21)}), EZIDException);
    EXPECT_THROW(sql_->Execute("INSERT INTO job VALUES (21, 'a', 21), (22, 'b', 22), (21, 'c', 23)"), EZIDException);
    EXPECT_THROW(sql_->Execute("INSERT INTO job SELECT id + 30, tag, n FROM job WHERE n < 9 UNION ALL "
                               "SELECT 34, 'dup', 34"),
                 EZIDException);
    EXPECT_EQ(Text(sql_->Execute(*ids, {SqlInteger(0)})), "4\n5\n7\n8\n9\n10\n11\n20\n");
    EXPECT_EQ(Text(other.Execute("SELECT id, tag FROM job WHERE n BETWEEN 4 AND 50 ORDER BY n")),
              "4|again\n7|j\n8|j\n9|j\n10|j\n11|j\n20|other\n5|j\n");
    EXPECT_EQ(sql_->Execute(*remove, {SqlInteger(0), SqlInteger(100)}).rowsAffected, 8);
    EXPECT_EQ(Text(other.Execute("SELECT COUNT(*) FROM job")), "0\n");
    remove.reset();
    insert.reset();
    ids.reset();
    sql_.reset();
    other.Execute("DROP TABLE job");
  }
}

// A join whose inner table is sought along an index, beside another
// connection's commits that add and take out entries of the leaves its
// seeks read (on a file one user has open and on a multi-user one): a run
// after the commit, and in a file one user has open the rows after a commit
// made while the run hands out its rows, read the committed entries - the
// entries a seek read on a leaf are never taken for the leaf's after the
// tree changed.
TEST_F(SqlVisibilityTest, AJoinsSeeksSeeAnotherConnectionsCommit) {
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single user");
    Reconnect(multiUser);
    std::unique_ptr<TZIDDatabase> otherDb = OpenConnection("other", multiUser);
    TZIDSqlSession other(*otherDb);
    other.Execute("CREATE TABLE p (id INTEGER PRIMARY KEY, k INTEGER)");
    other.Execute("CREATE INDEX p_k ON p (k)");
    other.Execute("CREATE TABLE c (id INTEGER PRIMARY KEY, p_id INTEGER)");
    other.Execute("CREATE INDEX c_p ON c (p_id)");
    // The children of each parent, as the other connection leaves them.
    std::map<int64_t, std::set<int64_t>> children;
    other.Execute("BEGIN");
    for (int64_t id = 1; id <= 200; ++id) {
      other.Execute("INSERT INTO p VALUES (?, ?)", {SqlInteger(id), SqlInteger(id)});
      for (int64_t j = 0; j < 3; ++j) {
        other.Execute("INSERT INTO c VALUES (?, ?)", {SqlInteger(3 * id + j), SqlInteger(id)});
        children[id].insert(3 * id + j);
      }
    }
    other.Execute("COMMIT");
    auto change = [&](int64_t round) {
      const int64_t added = 100000 + 10 * round;
      for (int64_t j = 0; j < 4; ++j) {
        other.Execute("INSERT INTO c VALUES (?, ?)", {SqlInteger(added + j), SqlInteger(20 + round)});
        children[20 + round].insert(added + j);
      }
      other.Execute("DELETE FROM c WHERE p_id = ?", {SqlInteger(30 + round)});
      children.erase(30 + round);
      other.Execute("DELETE FROM c WHERE id = ?", {SqlInteger(3 * (40 + round) + 1)});
      children[40 + round].erase(3 * (40 + round) + 1);
    };
    auto expected = [&](int64_t from, int64_t to) {
      std::vector<std::pair<int64_t, int64_t>> rows;
      for (const auto& [parent, ids] : children)
        if (parent >= from && parent <= to)
          for (int64_t child : ids) rows.emplace_back(parent, child);
      return rows;
    };
    auto join = sql_->Prepare("SELECT p.id, c.id FROM p JOIN c ON c.p_id = p.id WHERE p.k BETWEEN ? AND ?");
    auto run = [&](const std::function<void(int64_t)>& during) {
      std::vector<std::pair<int64_t, int64_t>> rows;
      sql_->ExecuteEach(*join, {SqlInteger(1), SqlInteger(60)}, [&](std::vector<TZIDVariant>& row) {
        rows.emplace_back(SqlIntegerOf(row[0]), SqlIntegerOf(row[1]));
        if (during) during(rows.back().first);
        return true;
      });
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    EXPECT_EQ(run(nullptr), expected(1, 60));
    change(0);
    EXPECT_EQ(run(nullptr), expected(1, 60));
    if (!multiUser) {
      // The commit comes while the rows of parent 10 are handed out, the
      // parents read in k order: what is read after it is as committed.
      bool changed = false;
      std::vector<std::pair<int64_t, int64_t>> before;
      const auto rows = run([&](int64_t parent) {
        if (parent != 10 || changed) return;
        changed = true;
        before = expected(1, 60);
        change(1);
      });
      ASSERT_TRUE(changed);
      std::vector<std::pair<int64_t, int64_t>> want;
      for (const auto& r : before)
        if (r.first <= 10) want.push_back(r);
      for (const auto& r : expected(11, 60)) want.push_back(r);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(rows, want);
    }
    join.reset();
    sql_.reset();
    other.Execute("DROP TABLE p");
    other.Execute("DROP TABLE c");
  }
}

// Inserts in key order go on at the leaf the last insert left: beside
// another connection's commits into the same leaves, after a rollback that
// took that leaf back, with keys out of order, shared and NULL, and with a
// duplicate refused whole, every row is found along each index as by a
// scan.
TEST_F(SqlVisibilityTest, InsertsInKeyOrderBesideAnotherConnectionsCommitsAndRollbacks) {
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single user");
    Reconnect(multiUser);
    std::unique_ptr<TZIDDatabase> otherDb = OpenConnection("other", multiUser);
    TZIDSqlSession other(*otherDb);
    other.Execute("CREATE TABLE q (id INTEGER PRIMARY KEY, k INTEGER, v VARCHAR(20))");
    other.Execute("CREATE INDEX q_k ON q (k)");
    auto insert = sql_->Prepare("INSERT INTO q VALUES (?, ?, 'mine')");
    auto add = [&](TZIDSqlSession& session, int from, int to, int step) {
      for (int id = from; id != to; id += step)
        session.Execute(*insert, {SqlInteger(id), id % 11 == 0 ? SqlNull() : SqlInteger(id / 3)});
    };
    auto agree = [&](const std::string& expected) {
      EXPECT_EQ(Query("SELECT COUNT(*), SUM(id) FROM q WHERE id > 0"), expected);
      EXPECT_EQ(Query("SELECT COUNT(*), SUM(id) FROM q WHERE id + 0 > 0"), expected);
      EXPECT_EQ(Query("SELECT COUNT(*), SUM(id) FROM q WHERE k >= 0 OR k IS NULL"), expected);
      EXPECT_EQ(Query("SELECT COUNT(*) FROM q WHERE k IS NULL"),
                Query("SELECT COUNT(*) FROM q WHERE k + 0 IS NULL AND id + 0 > 0"));
    };
    Run("BEGIN");
    add(*sql_, 1, 801, 2);
    Run("COMMIT");
    // The other connection fills the gaps and goes past the end; this one
    // goes on where it was.
    other.Execute("BEGIN");
    for (int id = 2; id <= 900; id += 2)
      other.Execute("INSERT INTO q VALUES (?, ?, 'other')", {SqlInteger(id), SqlInteger(id / 3)});
    other.Execute("COMMIT");
    EXPECT_THROW(sql_->Execute(*insert, {SqlInteger(900), SqlInteger(1)}), EZIDException);
    add(*sql_, 901, 1201, 1);
    agree("1150|678100\n");
    // Rolled back: the leaf the inserts went to is as it was before them.
    Run("BEGIN");
    add(*sql_, 1201, 1801, 1);
    Run("ROLLBACK");
    add(*sql_, 1201, 1301, 1);
    // Out of order, and a statement refused at its last row.
    add(*sql_, 2000, 1900, -1);
    EXPECT_THROW(sql_->Execute("INSERT INTO q SELECT id + 3000, k, v FROM q WHERE id <= 400 UNION ALL "
                               "SELECT 3001, 0, 'dup'"),
                 EZIDException);
    agree("1350|998200\n");
    EXPECT_EQ(Text(other.Execute("SELECT COUNT(*), SUM(id) FROM q WHERE id > 0")), "1350|998200\n");
    insert.reset();
    sql_.reset();
    other.Execute("DROP TABLE q");
  }
}

// Another process writes a multi-user file between two runs of this
// process's prepared queries: each run sees every commit made before it.
TEST_F(SqlVisibilityTest, APreparedQuerySeesAnotherProcesssCommit) {
  Disconnect();
  // Forked before this process opens the file: the child's connection is
  // its own from the start.
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    for (int round = 0; round < 3; ++round) {
      if (channel.Receive() != 'w') return 1;
      std::unique_ptr<TZIDDatabase> db = OpenConnection("writer", true);
      TZIDSqlSession writer(*db);
      const int id = 10 + round;
      writer.Execute("INSERT INTO emp VALUES (?, ?, 2, 1.0)", {SqlInteger(id), SqlText("p" + std::to_string(id))});
      writer.Execute("UPDATE emp SET salary = salary + 1 WHERE id = 2");
      db->Close();
      channel.Send('d');
    }
    return 0;
  });
  Reconnect(true);
  auto scan = sql_->Prepare("SELECT id FROM emp WHERE id > ? ORDER BY id");
  auto seek = sql_->Prepare("SELECT salary FROM emp WHERE id = ?");
  auto join = sql_->Prepare("SELECT COUNT(*) FROM emp JOIN dept ON dept.id = emp.dept WHERE emp.id > ?");
  std::string expected = "1\n2\n3\n4\n";
  EXPECT_EQ(Ids(*sql_, *scan), expected);
  EXPECT_EQ(Text(sql_->Execute(*seek, {SqlInteger(2)})), "200.0\n");
  for (int round = 0; round < 3; ++round) {
    child.channel().Send('w');
    ASSERT_EQ(child.channel().Receive(), 'd');
    expected += std::to_string(10 + round) + "\n";
    EXPECT_EQ(Ids(*sql_, *scan), expected);
    EXPECT_EQ(Text(sql_->Execute(*seek, {SqlInteger(2)})), std::to_string(201 + round) + ".0\n");
    EXPECT_EQ(Text(sql_->Execute(*join, {SqlInteger(0)})), std::to_string(4 + round) + "\n");
  }
  EXPECT_EQ(child.Wait(), 0);
}

// A query on a multi-user file holds the file's commit lock for its
// snapshot; another process that has the table's write lock for its commit
// waits for it, so the query's next read cannot have the table's read lock.
// The query says so ("Table is locked") instead of ending as if the table
// had no more records, and the writer's commit goes through after it.
TEST_F(SqlVisibilityTest, AScanRefusedItsReadLockSaysSoInsteadOfEnding) {
  Disconnect();
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    // Opened before the query begins: an open waits for the query's
    // snapshot as a commit does.
    std::unique_ptr<TZIDDatabase> db = OpenConnection("writer", true);
    TZIDSqlSession writer(*db);
    channel.Send('o');
    if (channel.Receive() != 'c') return 1;
    writer.Execute("BEGIN");
    writer.Execute("UPDATE emp SET salary = 51.0 WHERE id = 4");
    channel.Send('u');
    writer.Execute("COMMIT");  // holds emp's write lock, waits for the query's snapshot
    db->Close();
    return 0;
  });
  ASSERT_EQ(child.channel().Receive(), 'o');
  Reconnect(true);
  int rows = 0, native = 0;
  try {
    sql_->ExecuteEach("SELECT id FROM emp", {}, [&](std::vector<TZIDVariant>&) {
      if (++rows == 1) {
        child.channel().Send('c');
        EXPECT_EQ(child.channel().Receive(), 'u');
        // The writer's COMMIT takes the table's write lock at once (no
        // survey of the file can show it: it would have to open the file,
        // which waits for this query's snapshot as well).
        ZIDSleep(1500);
      }
      return true;
    });
  } catch (const EZIDException& e) {
    native = e.NativeCode();
  }
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(native, kSqlTableLocked);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Text(sql_->Execute("SELECT salary FROM emp WHERE id = 4")), "51.0\n");
}

// Another process changes records of a multi-user file in a transaction
// while this process's UPDATE or DELETE begins: the statement waits for the
// commit before it chooses its records, so it changes the records that
// match its conditions as committed (a record changed away from them is
// left, a changed one that still matches is changed from its new values),
// never the ones that matched before.
TEST_F(SqlVisibilityTest, ChangesChooseTheirRecordsAfterAnotherProcesssCommit) {
  Disconnect();
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    std::unique_ptr<TZIDDatabase> db = OpenConnection("writer", true);
    TZIDSqlSession writer(*db);
    channel.Send('o');
    for (const char* change : {"UPDATE emp SET salary = 1000.0 WHERE id = 4",
                               "UPDATE emp SET salary = CASE id WHEN 1 THEN 500.0 ELSE 60.0 END WHERE id IN (1, 4)"}) {
      if (channel.Receive() != 'b') return 1;
      writer.Execute("BEGIN");
      writer.Execute(change);
      channel.Send('u');
      // The other process's statement begins meanwhile and must wait.
      ZIDSleep(1500);
      writer.Execute("COMMIT");
    }
    db->Close();
    return 0;
  });
  ASSERT_EQ(child.channel().Receive(), 'o');
  Reconnect(true);

  child.channel().Send('b');
  ASSERT_EQ(child.channel().Receive(), 'u');
  EXPECT_EQ(sql_->Execute("DELETE FROM emp WHERE salary < 150").rowsAffected, 1);  // ana; duarte now earns 1000
  EXPECT_EQ(Text(sql_->Execute("SELECT id, salary FROM emp ORDER BY id")), "2|200.0\n3|300.0\n4|1000.0\n");

  Run("INSERT INTO emp VALUES (1, 'ana', 1, 100.0); UPDATE emp SET salary = 50.0 WHERE id = 4");
  child.channel().Send('b');
  ASSERT_EQ(child.channel().Receive(), 'u');
  EXPECT_EQ(sql_->Execute("UPDATE emp SET salary = salary + 1 WHERE salary < 150").rowsAffected, 1);
  EXPECT_EQ(Text(sql_->Execute("SELECT id, salary FROM emp ORDER BY id")), "1|500.0\n2|200.0\n3|300.0\n4|61.0\n");
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace zid::test
