// The join order chosen by cost: every join gives the rows the written
// order gives (inner, outer and cross joins, conditions in WHERE and ON,
// correlated subqueries, tables with and without indexes, up to past the
// exhaustive search), and the plans read the selective indexed side first.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sql/sql_plan.h"
#include "sql_fixture.h"

namespace zid::test {
namespace {

class SqlJoinOrderTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    Run("CREATE TABLE big (id INTEGER PRIMARY KEY, k INTEGER, v INTEGER, name VARCHAR(10));"
        "CREATE INDEX big_k ON big (k);"
        "CREATE TABLE mid (id INTEGER PRIMARY KEY, big_id INTEGER, w INTEGER);"
        "CREATE INDEX mid_big ON mid (big_id);"
        "CREATE TABLE small (id INTEGER PRIMARY KEY, tag VARCHAR(10));"
        "CREATE TABLE plain (a INTEGER, b INTEGER)");
    Run("BEGIN");
    for (int i = 0; i < 400; ++i)
      Run("INSERT INTO big VALUES (" + std::to_string(i) + ", " + (i % 13 == 0 ? "NULL" : std::to_string(i % 40)) +
          ", " + std::to_string(i % 7) + ", 'n" + std::to_string(i % 11) + "')");
    for (int i = 0; i < 120; ++i)
      Run("INSERT INTO mid VALUES (" + std::to_string(i) + ", " + (i % 17 == 0 ? "NULL" : std::to_string(i * 3)) +
          ", " + std::to_string(i % 5) + ")");
    for (int i = 0; i < 5; ++i)
      Run("INSERT INTO small VALUES (" + std::to_string(i) + ", 't" + std::to_string(i) + "')");
    for (int i = 0; i < 40; ++i)
      Run("INSERT INTO plain VALUES (" + std::to_string(i % 9) + ", " + (i % 6 == 0 ? "NULL" : std::to_string(i % 4)) +
          ")");
    Run("COMMIT");
  }

  void TearDown() override {
    SetSqlJoinReordering(true);
    SqlTest::TearDown();
  }

  std::string Written(const std::string& query) {
    SetSqlJoinReordering(false);
    const std::string rows = Query(query);
    SetSqlJoinReordering(true);
    return rows;
  }
  std::string Plan(const std::string& query, bool reorder = true) {
    SetSqlJoinReordering(reorder);
    const std::string plan = Query("EXPLAIN " + query);
    SetSqlJoinReordering(true);
    return plan;
  }
  // The line of the plan that reads a table first.
  static std::string FirstRead(const std::string& plan) {
    for (size_t at = 0; at < plan.size();) {
      const size_t end = plan.find('\n', at);
      const std::string line = plan.substr(at, end - at);
      if (line.find("SCAN ") != std::string::npos || line.find("INDEX ") != std::string::npos ||
          line.find("DERIVED TABLE") != std::string::npos)
        return line.substr(line.find_first_not_of(' '));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return {};
  }
};

TEST_F(SqlJoinOrderTest, EveryOrderGivesTheRowsOfTheWrittenOne) {
  const char* kQueries[] = {
      // Two tables: indexed, hashed, nested, cross.
      "SELECT b.id, m.id FROM big b JOIN mid m ON m.big_id = b.id WHERE m.w = 2 ORDER BY 1, 2",
      "SELECT b.id, m.id FROM big b, mid m WHERE m.big_id = b.id AND m.id = 7",
      "SELECT b.id, s.tag FROM big b, small s WHERE b.k = s.id ORDER BY 1, 2",
      "SELECT p.a, s.id FROM plain p CROSS JOIN small s WHERE p.b = 1 ORDER BY 1, 2",
      "SELECT b.id, p.b FROM big b JOIN plain p ON p.a = b.v AND p.b > b.v WHERE b.k BETWEEN 3 AND 5 ORDER BY 1, 2",
      "SELECT COUNT(*) FROM big b, plain p WHERE b.v < p.a",
      // Three to five tables.
      "SELECT b.id, m.id, s.tag FROM big b JOIN mid m ON m.big_id = b.id JOIN small s ON s.id = m.w "
      "WHERE s.tag = 't3' ORDER BY 1, 2",
      "SELECT s.tag, COUNT(*), SUM(b.v) FROM small s, mid m, big b WHERE b.id = m.big_id AND m.w = s.id "
      "GROUP BY s.tag ORDER BY 1",
      "SELECT b.id, p.a FROM big b, plain p, small s WHERE s.id = 2 AND p.a = s.id AND b.k = p.a + 10 ORDER BY 1, 2",
      "SELECT x.id, y.id, z.id, m.id FROM big x JOIN big y ON y.id = x.k JOIN big z ON z.k = y.v "
      "JOIN mid m ON m.big_id = z.id WHERE x.name = 'n3' ORDER BY 1, 2, 3, 4",
      "SELECT COUNT(*), MAX(m.w) FROM plain p, small s, mid m, big b, big c "
      "WHERE s.id = p.a AND m.w = s.id AND b.id = m.big_id AND c.id = b.k AND p.b = 1",
      // Outer joins: the right side stays after its left side; a condition
      // on it in WHERE sees its NULLs.
      "SELECT s.id, m.id FROM small s LEFT JOIN mid m ON m.w = s.id AND m.big_id < 30 ORDER BY 1, 2",
      "SELECT b.id, m.id, s.tag FROM big b LEFT JOIN mid m ON m.big_id = b.id JOIN small s ON s.id = b.v "
      "WHERE b.k = 9 ORDER BY 1, 2",
      "SELECT b.id, m.id FROM big b LEFT JOIN mid m ON m.big_id = b.id WHERE m.id IS NULL AND b.k = 4 ORDER BY 1",
      "SELECT p.a, b.id, m.id FROM plain p LEFT JOIN big b ON b.k = p.a LEFT JOIN mid m ON m.big_id = b.id "
      "WHERE p.b = 2 ORDER BY 1, 2, 3",
      "SELECT s.id, b.id FROM small s LEFT JOIN big b ON b.k = s.id AND b.v = 1, mid m "
      "WHERE m.id = s.id + 100 ORDER BY 1, 2",
      // Subqueries: correlated ones see the columns they name wherever
      // those now sit; a derived table joins like a table.
      "SELECT b.id, (SELECT COUNT(*) FROM mid x WHERE x.big_id = b.id OR x.w = s.id) FROM big b, small s "
      "WHERE b.k = s.id ORDER BY 1, 2",
      "SELECT b.id FROM plain p, big b WHERE b.k = p.a AND EXISTS (SELECT 1 FROM mid m WHERE m.big_id = b.id AND m.w = "
      "p.b) "
      "ORDER BY 1",
      "SELECT d.n, b.id FROM (SELECT a + 1 AS n FROM plain WHERE b = 3) AS d JOIN big b ON b.k = d.n ORDER BY 1, 2",
      "SELECT b.*, s.* FROM big b, small s WHERE b.id = s.id * 10 ORDER BY b.id",
      "SELECT s.tag, b.name FROM big b JOIN small s ON s.id = b.v WHERE b.k IN (1, 2, 3) ORDER BY b.id DESC LIMIT 5",
      // An order an index of the first source may give, through the join.
      "SELECT b.id, s.tag FROM small s JOIN big b ON b.v = s.id WHERE b.k > 30 ORDER BY b.id LIMIT 20",
      "SELECT m.id, b.id FROM mid m JOIN big b ON b.id = m.big_id ORDER BY m.id DESC LIMIT 7",
      "SELECT b.k, b.id, m.id FROM big b LEFT JOIN mid m ON m.big_id = b.id WHERE b.k = 9 ORDER BY b.k, b.id",
  };
  int moved = 0;
  for (const char* q : kQueries) {
    SCOPED_TRACE(q);
    const std::string written = Written(q);
    EXPECT_EQ(Query(q), written);
    if (Plan(q) != Plan(q, false)) ++moved;
  }
  EXPECT_GE(moved, 8) << "the table should try orders other than the written one";
}

// Joins made at random over three small tables (indexed on one field, on
// two, and not at all, with NULLs), each table linked to an earlier one by
// an equality in ON or WHERE, with outer and cross joins, conditions on
// constants and correlated subqueries: each gives what the written order
// gives.
TEST_F(SqlJoinOrderTest, RandomJoinsGiveTheRowsOfTheWrittenOrder) {
  Run("CREATE TABLE r1 (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER); CREATE INDEX r1_a ON r1 (a);"
      "CREATE TABLE r2 (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER); CREATE INDEX r2_ab ON r2 (a, b);"
      "CREATE TABLE r3 (id INTEGER, a INTEGER, b INTEGER)");
  Run("BEGIN");
  const int sizes[] = {30, 20, 10};
  for (int t = 0; t < 3; ++t)
    for (int i = 0; i < sizes[t]; ++i)
      Run("INSERT INTO r" + std::to_string(t + 1) + " VALUES (" + std::to_string(i) + ", " +
          (i % 7 == 3 ? "NULL" : std::to_string((i * (t + 2)) % 6)) + ", " +
          (i % 5 == 1 ? "NULL" : std::to_string((i + t) % 5)) + ")");
  Run("COMMIT");
  std::mt19937 random(20261214);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* kColumns[] = {"id", "a", "b"};
  int moved = 0;
  for (int round = 0; round < 150; ++round) {
    const int n = 2 + pick(4);
    std::string from, where = "1 = 1";
    for (int i = 0; i < n; ++i) {
      const std::string t = "t" + std::to_string(i), table = "r" + std::to_string(1 + pick(3));
      const std::string link =
          i == 0 ? "" : t + "." + kColumns[pick(3)] + " = t" + std::to_string(pick(i)) + "." + kColumns[1 + pick(2)];
      const int how = i == 0 ? -1 : pick(4);
      if (i == 0) from = table + " " + t;
      else if (how == 0) from += ", " + table + " " + t, where += " AND " + link;
      else if (how == 1) from += " JOIN " + table + " " + t + " ON " + link;
      else if (how == 2)
        from += " LEFT JOIN " + table + " " + t + " ON " + link + (pick(2) ? " AND " + t + ".b > 1" : "");
      else from += " CROSS JOIN " + table + " " + t, where += " AND " + link;
      switch (pick(6)) {
        case 0:
          where += " AND " + t + ".a > " + std::to_string(pick(4));
          break;
        case 1:
          where += " AND " + t + ".b IS NULL";
          break;
        case 2:
          where += " AND " + t + ".a IN (1, 3, 4)";
          break;
        case 3:
          where += " AND EXISTS (SELECT 1 FROM r3 z WHERE z.a = " + t + ".b)";
          break;
        default:
          break;
      }
    }
    const std::string last = "t" + std::to_string(n - 1);
    const std::string q =
        pick(2) ? "SELECT COUNT(*), SUM(t0.id), SUM(" + last + ".a), MAX(t1.b) FROM " + from + " WHERE " + where
                : "SELECT t0.id, t1.id, " + last + ".b FROM " + from + " WHERE " + where + " ORDER BY 1, 2, 3 LIMIT 40";
    SCOPED_TRACE(q);
    EXPECT_EQ(Query(q), Written(q));
    if (Plan(q) != Plan(q, false)) ++moved;
  }
  EXPECT_GE(moved, 20);
}

// An index nested loop seeks its inner side once per outer row, from where
// the last seek left it when the keys ascend: over trees of several levels,
// with runs of equal keys across leaves, keys absent, NULLs, outer rows read
// in either order, and the trees changed between runs of the prepared
// statements (in and out of a transaction), every join gives what the same
// join on an index-free copy of the inner table gives.
TEST_F(SqlJoinOrderTest, IndexNestedLoopsGiveWhatAnIndexFreeCopyGives) {
  Run("CREATE TABLE o (id INTEGER PRIMARY KEY, k INTEGER); CREATE INDEX o_k ON o (k);"
      "CREATE TABLE i (id INTEGER PRIMARY KEY, o_id INTEGER, w VARCHAR(8)); CREATE INDEX i_o ON i (o_id);"
      "CREATE TABLE ip (id INTEGER PRIMARY KEY, o_id INTEGER, w VARCHAR(8))");
  std::mt19937 random(141402);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Run("BEGIN");
  for (int id = 0; id < 1500; ++id)
    Run("INSERT INTO o VALUES (" + std::to_string(id) + ", " + std::to_string(pick(300)) + ")");
  int nextId = 0;
  auto insertInner = [&](int count) {
    for (int n = 0; n < count; ++n, ++nextId) {
      // Runs of equal keys (a few outer ids have many inner rows), gaps, NULLs.
      const int r = pick(20);
      const std::string o = r == 0 ? "NULL" : r < 4 ? std::to_string(7 * pick(10)) : std::to_string(pick(1600));
      const std::string values = std::to_string(nextId) + ", " + o + ", 'w" + std::to_string(pick(50)) + "'";
      Run("INSERT INTO i VALUES (" + values + "); INSERT INTO ip VALUES (" + values + ")");
    }
  };
  insertInner(4000);
  Run("COMMIT");
  ASSERT_NE(Query("EXPLAIN SELECT o.id, i.id FROM o JOIN i ON i.o_id = o.id WHERE o.k BETWEEN 3 AND 9")
                .find("USING INDEX i_o"),
            std::string::npos);
  const char* kShapes[] = {
      "SELECT o.id, {t}.id, {t}.w FROM o JOIN {t} ON {t}.o_id = o.id WHERE o.k BETWEEN ? AND ? ORDER BY 1, 2",
      "SELECT o.id, {t}.id FROM o JOIN {t} ON {t}.o_id = o.id WHERE o.id BETWEEN ? AND ? ORDER BY o.id DESC, 2",
      "SELECT o.id, {t}.w FROM o LEFT JOIN {t} ON {t}.o_id = o.id WHERE o.id >= ? AND o.id < ? ORDER BY 1, 2",
      "SELECT COUNT(*), SUM({t}.id) FROM o JOIN {t} ON {t}.o_id = o.id WHERE o.k BETWEEN ? AND ?",
      "SELECT id, k FROM o WHERE id IN (SELECT o_id FROM {t} WHERE w = 'w' || ?) AND k < ? ORDER BY id",
      "SELECT id FROM o WHERE k BETWEEN ? AND ? AND EXISTS (SELECT 1 FROM {t} WHERE {t}.o_id = o.id AND {t}.w < 'w3')"
      " ORDER BY id",
  };
  auto shaped = [](std::string text, const char* table) {
    for (size_t at; (at = text.find("{t}")) != std::string::npos;) text.replace(at, 3, table);
    return text;
  };
  std::vector<std::unique_ptr<TZIDSqlPrepared>> indexed, plain;
  for (const char* shape : kShapes) {
    indexed.push_back(sql_->Prepare(shaped(shape, "i")));
    plain.push_back(sql_->Prepare(shaped(shape, "ip")));
  }
  for (int round = 0; round < 60; ++round) {
    const size_t q = static_cast<size_t>(pick(static_cast<int>(indexed.size())));
    const int low = pick(1500);
    const std::vector<TZIDVariant> params = {SqlInteger(q == 4             ? pick(50)
                                                        : q == 1 || q == 2 ? low
                                                                           : pick(300)),
                                             SqlInteger(q == 4             ? 300
                                                        : q == 1 || q == 2 ? low + pick(400)
                                                                           : pick(300))};
    SCOPED_TRACE(std::string(kShapes[q]) + " round " + std::to_string(round));
    EXPECT_EQ(Text(sql_->Execute(*indexed[q], params)), Text(sql_->Execute(*plain[q], params)));
    // The inner trees change between runs: rows added (leaves split) and
    // taken away, sometimes inside a transaction the next runs read in.
    switch (pick(4)) {
      case 0:
        insertInner(1 + pick(60));
        break;
      case 1: {
        const std::string gone =
            " WHERE o_id BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + pick(30));
        Run("DELETE FROM i" + gone + "; DELETE FROM ip" + gone);
        break;
      }
      case 2:
        if (db_->InTransaction()) Run(pick(2) ? "COMMIT" : "ROLLBACK");
        else Run("BEGIN");
        break;
      default:
        break;
    }
  }
  if (db_->InTransaction()) Run("COMMIT");
}

// The equality a seek was taken from is decided by the seek alone only
// for a key that is an integer its field holds as it is: keys that are
// texts (numeric or not), reals, NULL or past a small field's range, keys
// computed, and ONs with more conditions beside the equality (inner, left
// and semi-joins) give what the same join on an index-free copy gives.
TEST_F(SqlJoinOrderTest, AnEqualityTheSeekDecidesGivesWhatTheConditionGives) {
  Run("CREATE TABLE ko (id INTEGER PRIMARY KEY, n BIGINT, r DOUBLE, t VARCHAR(12));"
      "CREATE TABLE ki (id INTEGER PRIMARY KEY, s SMALLINT, w INTEGER); CREATE INDEX ki_s ON ki (s);"
      "CREATE TABLE kp (id INTEGER PRIMARY KEY, s SMALLINT, w INTEGER)");
  Run("BEGIN");
  const char* outer[] = {
      "5, 5.0, '5'",       "6, 5.5, '5x'", "-3, -3.0, ' 5'", "NULL, NULL, NULL", "70005, 70005.0, '70005'",
      "4469, 1e300, '05'", "7, 7.25, '7'", "0, -0.0, '0.0'"};
  int id = 0;
  for (const char* o : outer) Run("INSERT INTO ko VALUES (" + std::to_string(id++) + ", " + o + ")");
  for (int i = 0; i < 60; ++i) {
    const std::string s = i % 9 == 0 ? "NULL" : std::to_string(i % 12 - 4);
    const std::string w = i % 5 == 0 ? "NULL" : std::to_string(i % 7);
    const std::string values = std::to_string(i) + ", " + s + ", " + w;
    Run("INSERT INTO ki VALUES (" + values + "); INSERT INTO kp VALUES (" + values + ")");
  }
  Run("INSERT INTO ki VALUES (100, 4469, 1); INSERT INTO kp VALUES (100, 4469, 1)");
  Run("COMMIT");
  const char* kShapes[] = {
      "SELECT ko.id, {t}.id FROM ko JOIN {t} ON {t}.s = ko.n ORDER BY 1, 2",
      "SELECT ko.id, {t}.id FROM ko JOIN {t} ON {t}.s = ko.r ORDER BY 1, 2",
      "SELECT ko.id, {t}.id FROM ko JOIN {t} ON {t}.s = ko.t ORDER BY 1, 2",
      "SELECT ko.id, {t}.id FROM ko JOIN {t} ON {t}.s = ko.n + 1 ORDER BY 1, 2",
      "SELECT ko.id, {t}.id FROM ko JOIN {t} ON ko.n - 2 = {t}.s AND {t}.w > ? ORDER BY 1, 2",
      "SELECT ko.id, {t}.id FROM ko JOIN {t} ON {t}.w IS NULL AND {t}.s = ko.n ORDER BY 1, 2",
      "SELECT ko.id, {t}.w FROM ko LEFT JOIN {t} ON {t}.s = ko.n AND {t}.w < ? ORDER BY 1, 2",
      "SELECT ko.id FROM ko WHERE EXISTS (SELECT 1 FROM {t} WHERE {t}.s = ko.n AND {t}.w = ?) ORDER BY 1",
      "SELECT ko.id, {t}.id FROM ko JOIN {t} ON {t}.s = ? ORDER BY 1, 2",
  };
  auto shaped = [](std::string text, const char* table) {
    for (size_t at; (at = text.find("{t}")) != std::string::npos;) text.replace(at, 3, table);
    return text;
  };
  ASSERT_NE(Query("EXPLAIN " + shaped(kShapes[0], "ki")).find("USING INDEX ki_s"), std::string::npos);
  const std::vector<TZIDVariant> params[] = {{SqlInteger(3)}, {SqlText("3")},      {SqlReal(2.0)},
                                             {SqlNull()},     {SqlInteger(70001)}, {SqlText("x")}};
  for (const char* shape : kShapes) {
    auto indexed = sql_->Prepare(shaped(shape, "ki"));
    auto plain = sql_->Prepare(shaped(shape, "kp"));
    for (const auto& p : params) {
      SCOPED_TRACE(std::string(shape) + " with " + (p[0].IsNull() ? "NULL" : SqlToText(p[0])));
      const size_t count = std::string(shape).find('?') == std::string::npos ? 0 : 1;
      const std::vector<TZIDVariant> used(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(count));
      EXPECT_EQ(Text(sql_->Execute(*indexed, used)), Text(sql_->Execute(*plain, used)));
    }
  }
}

// Past the exhaustive search the order is found greedily; a chain of ten
// tables finds what the written order finds.
TEST_F(SqlJoinOrderTest, ManyTablesJoinGreedily) {
  // Each table's key equals the one before's value modulo 5: big by v,
  // small by id, plain by a; written from the last, the one whose
  // equality picks a few rows of big at the end.
  std::string from = "big t0", where = "t0.k = 5", value = "t0.v";
  for (int i = 1; i < 10; ++i) {
    const std::string t = "t" + std::to_string(i);
    const bool plain = i % 3 == 0;
    from = (plain ? "plain " : "small ") + t + ", " + from;
    where += " AND " + t + (plain ? ".a" : ".id") + " = " + value + " % 5";
    value = t + (plain ? ".a" : ".id");
  }
  const std::string q = "SELECT COUNT(*), SUM(t0.id) FROM " + from + " WHERE " + where;
  EXPECT_EQ(Query(q), Written(q));
  EXPECT_NE(Query(q), "0|NULL\n");
  EXPECT_NE(Plan(q), Plan(q, false));
}

TEST_F(SqlJoinOrderTest, TheSelectiveIndexedSideIsReadFirst) {
  // Written from the big side, read from the one row of mid.
  const std::string a = Plan("SELECT b.id FROM big b, mid m WHERE m.big_id = b.id AND m.id = 7");
  EXPECT_EQ(FirstRead(a), "INDEX SEEK mid AS m USING INDEX mid_pk (id = 7)") << a;
  EXPECT_NE(a.find("INDEX SEEK big AS b USING INDEX big_pk (id = m.big_id) [index nested loop]"), std::string::npos)
      << a;
  // The few rows of an equality on big's index first, then mid's by its
  // index on what they give.
  const std::string b = Plan("SELECT m.id FROM mid m JOIN big b ON b.id = m.big_id WHERE b.k = 12");
  EXPECT_EQ(FirstRead(b), "INDEX SEEK big AS b USING INDEX big_k (k = 12)") << b;
  EXPECT_NE(b.find("INDEX SEEK mid AS m USING INDEX mid_big (big_id = b.id) [index nested loop]"), std::string::npos)
      << b;
  // An outer join's right side never moves before its left side.
  const std::string c = Plan("SELECT b.id FROM plain p LEFT JOIN big b ON b.k = p.a WHERE p.b = 1");
  EXPECT_EQ(FirstRead(c), "SCAN plain AS p (storage order)") << c;
  EXPECT_NE(c.find("INDEX SEEK big AS b USING INDEX big_k (k = p.a) [index nested loop]"), std::string::npos) << c;
  // The index counts the records of a constant key: of two seeks, the one
  // with fewer records leads, whichever is written first.
  Run("CREATE INDEX mid_w ON mid (w); UPDATE big SET k = 7 WHERE id < 300; UPDATE mid SET w = 9 WHERE id = 33");
  const std::string q = "SELECT b.id, m.id FROM big b JOIN mid m ON m.big_id = b.id WHERE b.k = 7 AND m.w = 9";
  const std::string d = Plan(q);
  EXPECT_EQ(FirstRead(d), "INDEX SEEK mid AS m USING INDEX mid_w (w = 9)") << d;
  EXPECT_EQ(Query(q), Written(q));
  EXPECT_EQ(FirstRead(Plan("SELECT b.id FROM big b, mid m WHERE m.big_id = b.id AND b.k = 8 AND m.w = 1")),
            "INDEX SEEK big AS b USING INDEX big_k (k = 8)");
  // Tables of a few rows each: near a tie the written order stays.
  EXPECT_EQ(Plan("SELECT 1 FROM small x, small y WHERE x.id = y.id"),
            Plan("SELECT 1 FROM small x, small y WHERE x.id = y.id", false));
}

}  // namespace
}  // namespace zid::test
