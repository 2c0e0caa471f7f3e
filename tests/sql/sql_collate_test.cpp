// COLLATE NOCASE and COLLATE BINARY in expressions and ORDER BY: which
// operand's collation a comparison takes (SQLite's rule: the left one's
// COLLATE, else the right one's, carried up through operators; IN takes the
// left one's alone), in =, <, IN, IN (SELECT), BETWEEN, CASE, NULLIF,
// GROUP BY and DISTINCT, on a table whose index must not answer a
// comparison in another order. The expected results are SQLite's
// (DISTINCT's choice of the row that stands for equal ones aside: the first
// one met here).
#include <gtest/gtest.h>

#include "sql_fixture.h"

namespace zid::test {
namespace {

class SqlCollateTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    Run("CREATE TABLE w (id INTEGER, n VARCHAR(10)); CREATE INDEX w_n ON w (n);"
        "INSERT INTO w VALUES (1, 'abc'), (2, 'ABC'), (3, 'Abd'), (4, 'b'), (5, NULL), (6, 'B')");
  }
};

struct CollateCase {
  const char* sql;
  const char* rows;
};

const CollateCase kCases[] = {
    {"SELECT 'abc' = 'ABC' COLLATE NOCASE, 'abc' COLLATE NOCASE = 'ABC', 'abc' COLLATE BINARY = 'ABC' COLLATE NOCASE,"
     " 'abc' COLLATE NOCASE = 'ABC' COLLATE BINARY",
     "1|1|0|1\n"},
    {"SELECT 'a' COLLATE NOCASE < 'B', 'a' < 'B', 'a' COLLATE BINARY < 'B'", "1|0|0\n"},
    {"SELECT 'ABC' IN ('x', 'abc' COLLATE NOCASE), 'ABC' COLLATE NOCASE IN ('x', 'abc'), 'ABC' IN ('x', 'abc')",
     "0|1|0\n"},
    {"SELECT 'B' BETWEEN 'a' COLLATE NOCASE AND 'c', 'B' COLLATE NOCASE BETWEEN 'a' AND 'c', 'B' BETWEEN 'a' AND 'c'",
     "1|1|0\n"},
    {"SELECT CASE 'a' COLLATE NOCASE WHEN 'A' THEN 1 ELSE 0 END, CASE 'a' WHEN 'A' COLLATE NOCASE THEN 1 ELSE 0 END,"
     " NULLIF('a' COLLATE NOCASE, 'A') IS NULL",
     "1|1|1\n"},
    // Carried up through an operator.
    {"SELECT 'a' COLLATE NOCASE || 'b' = 'AB', -1 COLLATE NOCASE", "1|-1\n"},
    // On a column, with an index that orders otherwise.
    {"SELECT id FROM w WHERE n = 'ABC' COLLATE NOCASE ORDER BY id", "1\n2\n"},
    {"SELECT id FROM w WHERE n COLLATE NOCASE = 'abc' ORDER BY id", "1\n2\n"},
    {"SELECT id FROM w WHERE n COLLATE BINARY = 'abc'", "1\n"},
    {"SELECT id FROM w WHERE n COLLATE NOCASE IN ('b', 'abd') ORDER BY id", "3\n4\n6\n"},
    {"SELECT id FROM w WHERE n COLLATE NOCASE IN (SELECT 'ABD') ORDER BY id", "3\n"},
    {"SELECT id FROM w WHERE n COLLATE NOCASE BETWEEN 'abc' AND 'abd' ORDER BY id", "1\n2\n3\n"},
    // ORDER BY: NULL first, ties in the order asked next.
    {"SELECT id FROM w ORDER BY n COLLATE NOCASE, id", "5\n1\n2\n3\n4\n6\n"},
    {"SELECT id FROM w ORDER BY n COLLATE BINARY DESC, id", "4\n1\n6\n3\n2\n5\n"},
    {"SELECT id, n AS m FROM w ORDER BY m COLLATE NOCASE DESC, id", "4|b\n6|B\n3|Abd\n1|abc\n2|ABC\n5|NULL\n"},
    {"SELECT n FROM w WHERE id < 3 UNION SELECT 'ABD' ORDER BY 1 COLLATE NOCASE DESC", "ABD\nABC\nabc\n"},
    // Grouping and DISTINCT under NOCASE: texts that differ in case fall together.
    {"SELECT upper(n), count(*) FROM w GROUP BY n COLLATE NOCASE ORDER BY 1", "NULL|1\nABC|2\nABD|1\nB|2\n"},
    {"SELECT DISTINCT n COLLATE NOCASE FROM w ORDER BY 1 COLLATE NOCASE", "NULL\nabc\nAbd\nb\n"},
    {"SELECT COUNT(*) FROM (SELECT DISTINCT n COLLATE BINARY FROM w)", "6\n"},
};

TEST_F(SqlCollateTest, ComparisonsAndOrderTakeSqlitesCollation) {
  for (const CollateCase& c : kCases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(c.sql), c.rows);
  }
  EXPECT_EQ(Query("EXPLAIN SELECT id FROM w WHERE n = 'ABC' COLLATE NOCASE").find("INDEX SEEK"), std::string::npos);
  EXPECT_NE(ErrorOf("SELECT 'a' COLLATE RTRIM"), "");
}

}  // namespace
}  // namespace zid::test
