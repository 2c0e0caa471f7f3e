// Subqueries and joins as the executor runs them faster, held against a
// reference that takes the plain path: an uncorrelated IN (SELECT ...)
// probed by hash against the same subquery made correlated (its rows
// compared one by one), with NULLs on both sides, duplicates, values of
// other types and an empty subquery; a prepared statement whose subquery's
// rows change between two runs.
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

}  // namespace
}  // namespace zid::test
