// Subqueries and joins as the executor runs them faster, held against a
// reference that takes the plain path: an uncorrelated IN (SELECT ...)
// probed by hash against the same subquery made correlated (its rows
// compared one by one), with NULLs on both sides, duplicates, values of
// other types and an empty subquery; a prepared statement whose subquery's
// rows change between two runs; [NOT] EXISTS joined as a semi- or
// anti-join against the subquery run for each row.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sql_fixture.h"

namespace zid::test {
namespace {

class SqlSubqueryTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    Run("CREATE TABLE t (id INTEGER PRIMARY KEY, x INTEGER, r DOUBLE, s VARCHAR(10));"
        "CREATE INDEX t_x ON t (x);"
        "CREATE TABLE u (id INTEGER PRIMARY KEY, t_id INTEGER, y INTEGER, r DOUBLE, s VARCHAR(10), g INTEGER);"
        "CREATE INDEX u_t ON u (t_id);"
        "CREATE TABLE w (id INTEGER PRIMARY KEY, t_id INTEGER, z INTEGER)");
    Run("BEGIN");
    for (int i = 0; i < 60; ++i) {
      const std::string x = i % 11 == 0 ? "NULL" : std::to_string(i % 17);
      const std::string r = i % 13 == 0 ? "NULL" : std::to_string(i % 9) + (i % 2 ? ".5" : ".0");
      const std::string s = i % 7 == 0 ? "NULL" : "'" + std::to_string(i % 12) + "'";
      Run("INSERT INTO t VALUES (" + std::to_string(i) + ", " + x + ", " + r + ", " + s + ")");
    }
    for (int i = 0; i < 90; ++i) {
      const std::string tId = i % 10 == 0 ? "NULL" : std::to_string((i * 7) % 70);
      const std::string y = i % 9 == 0 ? "NULL" : std::to_string(i % 15);
      const std::string r = i % 8 == 0 ? "NULL" : std::to_string(i % 6) + (i % 3 ? ".5" : ".0");
      const std::string s = i % 5 == 0 ? "NULL" : "'" + std::to_string(i % 14) + "'";
      Run("INSERT INTO u VALUES (" + std::to_string(i) + ", " + tId + ", " + y + ", " + r + ", " + s + ", " +
          std::to_string(i % 4) + ")");
    }
    for (int i = 0; i < 40; ++i)
      Run("INSERT INTO w VALUES (" + std::to_string(i) + ", " + (i % 6 == 0 ? "NULL" : std::to_string(i % 25)) + ", " +
          std::to_string(i % 3) + ")");
    Run("COMMIT");
  }
};

// Every IN (SELECT ...) of random left operands, subquery columns and
// conditions gives, row by row (1, 0 or NULL), what the same subquery
// gives when made correlated, where its rows are compared one by one.
TEST_F(SqlSubqueryTest, InSubqueryProbeSetAgreesWithRowByRowComparison) {
  const char* lefts[] = {"t.x", "t.r", "t.s", "t.x + 0.5", "t.x * 1.0", "'3'", "3", "NULL", "t.id % 5"};
  const char* columns[] = {"u.y", "u.r", "u.s", "u.y * 1.0", "CAST(u.y AS TEXT)", "u.y + 0.5", "NULL", "u.g"};
  const char* wheres[] = {"1 = 1", "u.g = 1", "u.g > 100", "u.y IS NULL", "u.y IS NOT NULL", "u.id < 3"};
  std::mt19937 rng(7);
  for (int i = 0; i < 150; ++i) {
    const std::string left = lefts[rng() % std::size(lefts)];
    const std::string column = columns[rng() % std::size(columns)];
    const std::string where = wheres[rng() % std::size(wheres)];
    const std::string negated = rng() % 3 == 0 ? " NOT" : "";
    const std::string fast = left + negated + " IN (SELECT " + column + " FROM u WHERE " + where + ")";
    const std::string slow =
        left + negated + " IN (SELECT " + column + " FROM u WHERE " + where + " AND t.id IS NOT NULL)";
    EXPECT_EQ(Query("SELECT t.id, " + fast + " FROM t ORDER BY t.id"),
              Query("SELECT t.id, " + slow + " FROM t ORDER BY t.id"))
        << fast;
    EXPECT_EQ(Query("SELECT t.id FROM t WHERE " + fast + " ORDER BY t.id"),
              Query("SELECT t.id FROM t WHERE " + slow + " ORDER BY t.id"))
        << fast;
  }
}

// A prepared statement's uncorrelated subquery runs again at each run: its
// probe set follows the rows changed between two runs.
TEST_F(SqlSubqueryTest, PreparedInSubquerySeesRowsChangedBetweenRuns) {
  auto prepared = sql_->Prepare("SELECT id FROM t WHERE x IN (SELECT y FROM u WHERE g = ?) ORDER BY id");
  auto probe = sql_->Prepare("SELECT id, x IN (SELECT y FROM u WHERE g = ?) FROM t WHERE id < 12 ORDER BY id");
  const std::string before = Text(sql_->Execute(*prepared, {SqlInteger(1)}));
  const std::string probedBefore = Text(sql_->Execute(*probe, {SqlInteger(1)}));
  EXPECT_EQ(before, Query("SELECT id FROM t WHERE x IN (SELECT y FROM u WHERE g = 1 AND t.id >= 0) ORDER BY id"));
  Run("UPDATE u SET y = NULL WHERE g = 1 AND y = 5; UPDATE u SET y = 16 WHERE id = 1");
  const std::string after = Text(sql_->Execute(*prepared, {SqlInteger(1)}));
  EXPECT_NE(before, after);
  EXPECT_EQ(after, Query("SELECT id FROM t WHERE x IN (SELECT y FROM u WHERE g = 1 AND t.id >= 0) ORDER BY id"));
  const std::string probedAfter = Text(sql_->Execute(*probe, {SqlInteger(1)}));
  EXPECT_NE(probedBefore, probedAfter);  // a NULL among the rows: no match is NULL now
  EXPECT_EQ(probedAfter,
            Query("SELECT id, x IN (SELECT y FROM u WHERE g = 1 AND t.id >= 0) FROM t WHERE id < 12 ORDER BY id"));
  Run("DELETE FROM u WHERE g = 1");
  EXPECT_EQ(Text(sql_->Execute(*prepared, {SqlInteger(1)})), "");
  EXPECT_EQ(Text(sql_->Execute(*probe, {SqlInteger(1)})),
            Query("SELECT id, 0 FROM t WHERE id < 12 ORDER BY id"));  // empty: 0 even for a NULL x
}

// [NOT] EXISTS over one table joins it (a semi- or anti-join) instead of
// running the subquery for each row: random conditions (correlated with
// one or two outer tables, a LEFT JOIN's NULLs among them, on indexed and
// unindexed fields, texts, NULL tests, constants, none matching) give what
// the subquery run row by row gives (a LIMIT keeps it a subquery), with the
// table kept in memory or, past a budget of one byte, read for each row.
TEST_F(SqlSubqueryTest, ExistsJoinedAgreesWithTheSubqueryRunForEachRow) {
  const char* froms[] = {"t", "t JOIN w ON w.t_id = t.id", "t LEFT JOIN w ON w.t_id = t.id", "t, w"};
  const char* tables[] = {"u", "w AS v"};
  const char* correlations[] = {"%.t_id = t.id",
                                "%.t_id = t.x",
                                "%.t_id > t.x",
                                "%.t_id = w.z",
                                "%.t_id = t.id AND %.id > w.id",
                                "%.t_id = t.id OR %.id = t.x",
                                "t.x IS NULL",
                                "%.t_id + 1 = t.id AND t.x > 3",
                                "%.id = t.id AND w.z IS NULL"};
  const char* more[] = {
      "", " AND u.y IS NULL", " AND u.g = 1", " AND u.g > 100", " AND u.s = t.s", " AND u.r < t.r", " AND u.y = ?"};
  const char* moreV[] = {"", " AND v.z = 1", " AND v.z > 100", " AND v.t_id IS NOT NULL"};
  std::mt19937 rng(11);
  for (int i = 0; i < 160; ++i) {
    const std::string from = froms[rng() % std::size(froms)];
    const bool v = rng() % 3 == 0;
    std::string correlation = correlations[rng() % std::size(correlations)];
    if (correlation.find("w.") != std::string::npos && from == "t") correlation = "%.t_id = t.id";
    for (size_t at; (at = correlation.find('%')) != std::string::npos;) correlation.replace(at, 1, v ? "v" : "u");
    const std::string extra = v ? moreV[rng() % std::size(moreV)] : more[rng() % std::size(more)];
    const std::string negated = rng() % 2 ? "NOT " : "";
    const std::string outer = rng() % 3 == 0 ? " AND t.id % 3 <> 1" : "";
    const std::string subquery = std::string("SELECT 1 FROM ") + tables[v ? 1 : 0] + " WHERE " + correlation + extra;
    const std::string columns = from == "t" ? "t.id, t.x" : "t.id, w.id";
    const std::string joined =
        "SELECT " + columns + " FROM " + from + " WHERE " + negated + "EXISTS (" + subquery + ")" + outer;
    const std::string perRow =
        "SELECT " + columns + " FROM " + from + " WHERE " + negated + "EXISTS (" + subquery + " LIMIT 1)" + outer;
    const std::vector<TZIDVariant> params = {SqlInteger(static_cast<int64_t>(rng() % 6))};
    const std::string order = " ORDER BY 1, 2";
    const std::string expected = Query(perRow + order, params);
    EXPECT_EQ(Query(joined + order, params), expected) << joined;
    if (i % 8 == 0) {
      db_->SetTempMemoryBudget(1);
      EXPECT_EQ(Query(joined + order, params), expected) << joined << " (past the budget)";
      db_->SetTempMemoryBudget(16 << 20);
    }
  }
  // As EXPLAIN shows it; aggregates, grouping and SELECT * over the core.
  const std::string plan = Query("EXPLAIN SELECT id FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.t_id = t.id)");
  EXPECT_NE(plan.find("ANTI JOIN (NOT EXISTS) ON (u.t_id = t.id)"), std::string::npos) << plan;
  EXPECT_NE(plan.find("INDEX SEEK u USING INDEX u_t (t_id = t.id)"), std::string::npos) << plan;
  EXPECT_EQ(Query("SELECT * FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.t_id = t.id) ORDER BY id"),
            Query("SELECT * FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.t_id = t.id LIMIT 1) ORDER BY id"));
  EXPECT_EQ(Query("SELECT t.x % 3, COUNT(*), SUM(t.id) FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.t_id = t.id) "
                  "AND t.x IS NOT NULL GROUP BY t.x % 3 ORDER BY 1"),
            Query("SELECT t.x % 3, COUNT(*), SUM(t.id) FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.t_id = t.id "
                  "LIMIT 1) AND t.x IS NOT NULL GROUP BY t.x % 3 ORDER BY 1"));
  // A prepared statement's join follows the table's rows changed between
  // two runs.
  for (const char* negated : {"", "NOT "}) {
    const std::string joined = std::string("SELECT id FROM t WHERE ") + negated +
                               "EXISTS (SELECT 1 FROM u WHERE u.t_id = t.id AND u.g = ?) ORDER BY id";
    const std::string perRow = std::string("SELECT id FROM t WHERE ") + negated +
                               "EXISTS (SELECT 1 FROM u WHERE u.t_id = t.id AND u.g = ? LIMIT 1) ORDER BY id";
    auto prepared = sql_->Prepare(joined);
    const std::string before = Text(sql_->Execute(*prepared, {SqlInteger(2)}));
    EXPECT_EQ(before, Query(perRow, {SqlInteger(2)}));
    Run("BEGIN; UPDATE u SET g = 2 WHERE g = 3; DELETE FROM u WHERE id % 4 = 2 AND id < 40");
    const std::string after = Text(sql_->Execute(*prepared, {SqlInteger(2)}));
    EXPECT_NE(before, after);
    EXPECT_EQ(after, Query(perRow, {SqlInteger(2)}));
    Run("ROLLBACK");
  }
  // An aggregate subquery always has its one row: no join.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE EXISTS (SELECT COUNT(*) FROM u WHERE u.t_id = t.id)"), "60\n");
}

// A correlated x IN (SELECT y ...) in WHERE joins its table as EXISTS
// does, `x = y` among its conditions: random operands of other types and
// with NULLs give what the subquery run row by row gives (LIMIT -1 keeps
// it a subquery); NOT IN and IN under NOT stay subqueries.
TEST_F(SqlSubqueryTest, CorrelatedInJoinedAgreesWithTheSubqueryRunForEachRow) {
  const char* lefts[] = {"t.x", "t.r", "t.s", "t.id", "t.x + 1", "3", "w.z"};
  const char* columns[] = {"u.y", "u.r", "u.s", "u.t_id", "u.y + 0.5", "u.g + t.x", "CAST(u.y AS TEXT)"};
  const char* correlations[] = {"u.t_id = t.id", "u.g = t.x % 4", "u.id > t.id + 80", "u.g = w.z", "t.r IS NULL"};
  const char* froms[] = {"t", "t JOIN w ON w.t_id = t.id", "t LEFT JOIN w ON w.t_id = t.id"};
  std::mt19937 rng(5);
  for (int i = 0; i < 120; ++i) {
    const std::string from = froms[rng() % std::size(froms)];
    std::string left = lefts[rng() % std::size(lefts)];
    std::string correlation = correlations[rng() % std::size(correlations)];
    if (from == "t" && left == "w.z") left = "t.x";
    if (from == "t" && correlation == "u.g = w.z") correlation = "u.t_id = t.id";
    const char* negation[] = {"", "", " NOT"};
    const std::string negated = negation[rng() % 3];
    const std::string in =
        left + negated + " IN (SELECT " + columns[rng() % std::size(columns)] + " FROM u WHERE " + correlation;
    const std::string head = "SELECT t.id, " + std::string(from == "t" ? "t.x" : "w.id") + " FROM " + from + " WHERE ";
    EXPECT_EQ(Query(head + in + ") ORDER BY 1, 2"), Query(head + in + " LIMIT -1) ORDER BY 1, 2")) << in;
  }
  const std::string plan = Query("EXPLAIN SELECT id FROM t WHERE x IN (SELECT y FROM u WHERE u.t_id = t.id)");
  EXPECT_NE(plan.find("SEMI JOIN (EXISTS) ON ((u.t_id = t.id) AND (x = y))"), std::string::npos) << plan;
}

}  // namespace
}  // namespace zid::test
