// The planner's access paths: a table read along its indexes (seeks, IN
// lists and IN (SELECT ...) as several seeks, ranges, UPDATE and DELETE
// through the same paths) finds exactly what a copy without indexes finds
// by scanning; and the plans EXPLAIN shows for the benchmark's queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sql_fixture.h"

namespace zid::test {
namespace {

class SqlPlanTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    // t has indexes, s the same rows and none.
    for (const char* table : {"t", "s"}) {
      Run(std::string("CREATE TABLE ") + table +
          " (id INTEGER PRIMARY KEY, k INTEGER, r DOUBLE, name VARCHAR(10), tag VARCHAR(10))");
    }
    Run("CREATE INDEX t_k ON t (k); CREATE INDEX t_r ON t (r DESC); CREATE INDEX t_name ON t (name);"
        "CREATE INDEX t_tag ON t (tag COLLATE NOCASE)");
    Run("BEGIN");
    const char* names[] = {"ana", "Ana", "bruno", "b", "carla", "Carla", "z", "ä"};
    for (int i = 0; i < 60; ++i) {
      const std::string values = std::to_string(i) + ", " + (i % 7 == 0 ? "NULL" : std::to_string(i % 9)) + ", " +
                                 std::to_string(i % 5) + ".5, '" + names[i % 8] + "', '" + names[(i + 3) % 8] + "'";
      Run("INSERT INTO t VALUES (" + values + "); INSERT INTO s VALUES (" + values + ")");
    }
    Run("COMMIT");
  }

  // The query on t and on s (the name t replaced) give the same rows.
  void ExpectSameAsScan(const std::string& query) {
    std::string onS = query;
    for (size_t at = 0; (at = onS.find(" t ", at)) != std::string::npos;) onS.replace(at, 3, " s ");
    for (size_t at = 0; (at = onS.find("t.", at)) != std::string::npos;) onS.replace(at, 2, "s.");
    EXPECT_EQ(Query(query), Query(onS)) << query;
  }
};

TEST_F(SqlPlanTest, SeeksAndRangesFindWhatAScanFinds) {
  const char* kQueries[] = {
      "SELECT id FROM t WHERE k = 3 ORDER BY id",
      "SELECT id FROM t WHERE k = '3' ORDER BY id",
      "SELECT id FROM t WHERE k = 2.5 ORDER BY id",
      "SELECT id FROM t WHERE k IN (3, 1, '1', 1.0, NULL, 99) ORDER BY id",
      "SELECT id FROM t WHERE k IN (SELECT k FROM t WHERE id < 10) ORDER BY id",
      "SELECT id FROM t WHERE id IN (SELECT id * 2 FROM t WHERE k = 4) ORDER BY id",
      "SELECT id FROM t WHERE k NOT IN (1, 2) ORDER BY id",
      "SELECT id FROM t WHERE k BETWEEN 2 AND 4 AND id > 10 ORDER BY id",
      "SELECT id FROM t WHERE k > 2.5 AND k <= 7 ORDER BY id",
      "SELECT id FROM t WHERE r >= 2.5 ORDER BY id",
      "SELECT id FROM t WHERE name = 'ana' ORDER BY id",
      "SELECT id FROM t WHERE name IN ('Ana', 'carla', 'ä', 'x') ORDER BY id",
      "SELECT id FROM t WHERE tag = 'ANA' ORDER BY id",
      "SELECT id FROM t WHERE tag IN ('ana', 'B') ORDER BY id",
      "SELECT id FROM t WHERE k IS NULL ORDER BY id",
      "SELECT id FROM t WHERE k IS NULL AND id > 20 ORDER BY id",
      "SELECT id FROM t WHERE r IS NULL",
      "SELECT id FROM t WHERE k IS NOT NULL AND k < 2 ORDER BY id",
      "SELECT t.id, x.id FROM t JOIN t AS x ON x.k IS NULL AND x.id = t.id + 1 ORDER BY 1, 2",
      "SELECT t.id, x.id FROM t JOIN t AS x ON x.k = t.id WHERE t.id IN (1, 2, 3) ORDER BY 1, 2",
  };
  for (const char* q : kQueries) ExpectSameAsScan(q);
  const std::string isNull = Query("EXPLAIN SELECT id FROM t WHERE k IS NULL");
  EXPECT_NE(isNull.find("INDEX SEEK t USING INDEX t_k (k IS NULL)"), std::string::npos) << isNull;
  EXPECT_NE(Query("SELECT COUNT(*) FROM t WHERE k IS NULL"), "0\n");
}

// Equalities on a multi-field index's leading fields with an equality or
// a range on the next, and ranges on a text field whose letter case counts,
// find what a scan finds: values the field cannot hold, NULL, bounds that
// are no texts, a COLLATE and a case-insensitive index included.
TEST_F(SqlPlanTest, SeeksAlongMoreThanTheFirstFieldFindWhatAScanFinds) {
  Run("CREATE INDEX t_k_name ON t (k, name); CREATE INDEX t_name_id ON t (name DESC, id);"
      "CREATE INDEX t_name_k ON t (name, k DESC)");
  const char* kQueries[] = {
      "SELECT id FROM t WHERE k = 3 AND name = 'ana' ORDER BY id",
      "SELECT id FROM t WHERE name = 'ä' AND k = 7 ORDER BY id",
      "SELECT id FROM t WHERE k = 3 AND name > 'b' ORDER BY id",
      "SELECT id FROM t WHERE k = '4' AND name BETWEEN 'A' AND 'c' ORDER BY id",
      "SELECT id FROM t WHERE k = 5 AND name <= 'Carla' AND name > 'Ana' ORDER BY id",
      "SELECT id FROM t WHERE name = 'Ana' AND id >= 10 AND id < 40 ORDER BY id",
      "SELECT id FROM t WHERE name = 'carla' AND id > 2.5 ORDER BY id",
      "SELECT id FROM t WHERE name = 'z' AND id < 'x' ORDER BY id",
      "SELECT id FROM t WHERE k = 2.5 AND name = 'b'",
      "SELECT id FROM t WHERE k = NULL AND name = 'b'",
      "SELECT id FROM t WHERE k = 1 AND name < 5 ORDER BY id",
      "SELECT id FROM t WHERE k = 3 AND name = 'ANA' COLLATE NOCASE ORDER BY id",
      "SELECT id FROM t WHERE k = 3 AND name IN ('ana', 'b', 'Ana', 3, NULL) ORDER BY id",
      "SELECT id FROM t WHERE name = 'Ana' AND id IN (8, 1, 2.5, '33', 57) ORDER BY id",
      "SELECT id FROM t WHERE name > 'b' ORDER BY id",
      "SELECT id FROM t WHERE name >= 'Ana' AND name < 'carla' ORDER BY id",
      "SELECT id FROM t WHERE name < 'ä' ORDER BY id",
      "SELECT id FROM t WHERE name > NULL",
      "SELECT id FROM t WHERE tag > 'b' ORDER BY id",
      "SELECT t.id, x.id FROM t JOIN t AS x ON x.k = t.k AND x.name = t.name WHERE t.id < 20 ORDER BY 1, 2",
      "SELECT t.id, x.id FROM t JOIN t AS x ON x.k = t.k AND x.name > t.name WHERE t.id < 20 ORDER BY 1, 2",
      // Descending fields: from the high bound down.
      "SELECT id FROM t WHERE r > 1 AND r < 3.5 ORDER BY id",
      "SELECT id FROM t WHERE r <= 2.5 ORDER BY id",
      "SELECT id FROM t WHERE r >= 4.5 ORDER BY id",
      "SELECT id FROM t WHERE r BETWEEN 0 AND 1.5 ORDER BY id",
      "SELECT id FROM t WHERE r < 0",
      "SELECT id FROM t WHERE name = 'ana' AND k > 2 ORDER BY id",
      "SELECT id FROM t WHERE name = 'Carla' AND k BETWEEN 1 AND 6 ORDER BY id",
      "SELECT id FROM t WHERE name = 'b' AND k < 5 ORDER BY id",
      "SELECT id FROM t WHERE name = 'z' AND k >= 0 AND k < 8.5 ORDER BY id",
  };
  for (const char* q : kQueries) ExpectSameAsScan(q);
  const std::string seek = Query("EXPLAIN SELECT id FROM t WHERE name = 'ana' AND k = 3");
  EXPECT_NE(seek.find("INDEX SEEK t USING INDEX t_k_name (k = 3 AND name = 'ana')"), std::string::npos) << seek;
  const std::string range = Query("EXPLAIN SELECT id FROM t WHERE name = 'ana' AND id > 5");
  EXPECT_NE(range.find("INDEX RANGE t USING INDEX t_name_id (name = 'ana' AND id > 5)"), std::string::npos) << range;
  const std::string text = Query("EXPLAIN SELECT id FROM t WHERE name > 'b' AND name <= 'c'");
  EXPECT_NE(text.find("INDEX RANGE t USING INDEX t_name (name > 'b' AND name <= 'c')"), std::string::npos) << text;
  const std::string in = Query("EXPLAIN SELECT id FROM t WHERE k = 3 AND name IN ('ana', 'b')");
  EXPECT_NE(in.find("INDEX SEEK t USING INDEX t_k_name (k = 3 AND name IN ('ana', 'b'))"), std::string::npos) << in;
  const std::string join = Query("EXPLAIN SELECT 1 FROM s JOIN t ON t.k = s.k AND t.name = s.name");
  EXPECT_NE(join.find("INDEX SEEK t USING INDEX t_k_name (k = s.k AND name = s.name)"), std::string::npos) << join;
  EXPECT_NE(Query("EXPLAIN SELECT id FROM t WHERE tag > 'b'").find("SCAN t"), std::string::npos);
  const std::string down = Query("EXPLAIN SELECT id FROM t WHERE name = 'ana' AND k > 2");
  EXPECT_NE(down.find("INDEX RANGE t USING INDEX t_name_k (name = 'ana' AND k > 2)"), std::string::npos) << down;
  const std::string r = Query("EXPLAIN SELECT id FROM t WHERE r > 1 AND r < 3.5");
  EXPECT_NE(r.find("INDEX RANGE t USING INDEX t_r (r > 1 AND r < 3.5)"), std::string::npos) << r;
}

// An ORDER BY the outermost source's index gives is not sorted: the rows
// come as a sort would give them (NULL first), and with a LIMIT the reading
// stops early. Only the ordered columns are shown, so rows that tie are
// alike whichever comes first.
TEST_F(SqlPlanTest, AnIndexOrderStandsForTheSort) {
  Run("CREATE INDEX t_k_name ON t (k, name); CREATE INDEX t_name_k ON t (name, k DESC);"
      "CREATE INDEX t_kd ON t (k DESC)");
  const char* kQueries[] = {
      "SELECT k FROM t ORDER BY k LIMIT 10",
      "SELECT k, name FROM t ORDER BY k, name LIMIT 20 OFFSET 5",
      "SELECT name FROM t WHERE k = 3 ORDER BY name",
      "SELECT k, name FROM t WHERE k = 3 ORDER BY k, name LIMIT 2",
      "SELECT k, name FROM t WHERE k IN (5, 3, 8) ORDER BY k, name",
      "SELECT k FROM t WHERE k > 3 ORDER BY k LIMIT 7",
      "SELECT k FROM t WHERE k > 2.5 ORDER BY k",
      "SELECT k FROM t WHERE k BETWEEN 2 AND 6 ORDER BY k DESC",
      "SELECT name FROM t WHERE name > 'b' ORDER BY name",
      "SELECT tag FROM t ORDER BY tag LIMIT 5",
      "SELECT r FROM t ORDER BY r LIMIT 5",
      "SELECT k, name FROM t ORDER BY name, k LIMIT 9",
      "SELECT t.k, x.k FROM t JOIN s AS x ON x.id = t.k ORDER BY t.k LIMIT 12",
      "SELECT DISTINCT k FROM t ORDER BY k LIMIT 4",
      "SELECT k, COUNT(*) FROM t GROUP BY k ORDER BY k LIMIT 4",
      // Groups met in the index's order come out in it.
      "SELECT k, COUNT(*), MIN(id) FROM t WHERE k > 2 GROUP BY k ORDER BY k",
      "SELECT name, COUNT(*) FROM t WHERE name > 'a' GROUP BY name ORDER BY name",
      "SELECT name, SUM(id) FROM t WHERE k = 3 GROUP BY name HAVING SUM(id) > 10 ORDER BY name",
      "SELECT k, COUNT(*) FROM t WHERE k < 7 GROUP BY k ORDER BY 2, 1",
      // Descending terms along descending fields, and read from the end of
      // ascending ones.
      "SELECT r FROM t ORDER BY r DESC LIMIT 8",
      "SELECT k, name FROM t ORDER BY k DESC, name DESC LIMIT 15",
      "SELECT name FROM t ORDER BY name DESC LIMIT 9",
      "SELECT r FROM t ORDER BY r LIMIT 8",
      "SELECT r FROM t WHERE r < 3 ORDER BY r DESC",
      "SELECT k FROM t ORDER BY k DESC LIMIT 12",
      "SELECT k, name FROM t WHERE name = 'ana' ORDER BY k DESC",
      "SELECT name, k FROM t WHERE name = 'carla' AND k IN (3, 4, 5) ORDER BY name, k DESC",
      "SELECT r FROM t WHERE r IN (1.5, 3.5, 0.5) ORDER BY r DESC",
      "SELECT k, name FROM t WHERE name = 'bruno' AND k < 6 ORDER BY name, k DESC",
  };
  for (const char* q : kQueries) ExpectSameAsScan(q);
  // Groups past the budget come in the order of their keys after the
  // others: then the rows are sorted after all.
  db_->SetTempMemoryBudget(1);
  for (const char* q : kQueries) ExpectSameAsScan(q);
  db_->SetTempMemoryBudget(16 << 20);
  const std::string groups = Query("EXPLAIN SELECT k, COUNT(*) FROM t WHERE k > 2 GROUP BY k ORDER BY k");
  EXPECT_EQ(groups.find("SORT"), std::string::npos) << groups;
  const std::string scan = Query("EXPLAIN SELECT k FROM t ORDER BY k LIMIT 10");
  EXPECT_NE(scan.find("INDEX SCAN t USING INDEX t_k (in its order)"), std::string::npos) << scan;
  EXPECT_EQ(scan.find("SORT"), std::string::npos) << scan;
  const std::string seek = Query("EXPLAIN SELECT name FROM t WHERE k = 3 ORDER BY name");
  EXPECT_NE(seek.find("INDEX SEEK t USING INDEX t_k_name (k = 3)"), std::string::npos) << seek;
  EXPECT_EQ(seek.find("SORT"), std::string::npos) << seek;
  const std::string range = Query("EXPLAIN SELECT name FROM t WHERE name > 'b' ORDER BY name");
  EXPECT_EQ(range.find("SORT"), std::string::npos) << range;
  // Without a LIMIT a scan reads in storage order and sorts; a descending
  // order is sorted.
  EXPECT_NE(Query("EXPLAIN SELECT k FROM t ORDER BY k").find("SORT"), std::string::npos);
  EXPECT_NE(Query("EXPLAIN SELECT k FROM t WHERE k > 1 ORDER BY k DESC").find("SORT"), std::string::npos);
  const std::string down = Query("EXPLAIN SELECT r FROM t WHERE r < 3 ORDER BY r DESC");
  EXPECT_NE(down.find("INDEX RANGE t USING INDEX t_r (r < 3)"), std::string::npos) << down;
  EXPECT_EQ(down.find("SORT"), std::string::npos) << down;
  const std::string back = Query("EXPLAIN SELECT k, name FROM t ORDER BY k DESC, name DESC LIMIT 15");
  EXPECT_NE(back.find("INDEX SCAN t USING INDEX t_k_name (from its end)"), std::string::npos) << back;
  EXPECT_EQ(back.find("SORT"), std::string::npos) << back;
  const std::string nulls = Query("EXPLAIN SELECT k FROM t ORDER BY k DESC LIMIT 12");
  EXPECT_NE(nulls.find("INDEX SCAN t USING INDEX t_kd (in its order)"), std::string::npos) << nulls;
  EXPECT_EQ(nulls.find("SORT"), std::string::npos) << nulls;
  EXPECT_NE(Query("EXPLAIN SELECT name FROM t WHERE name > 'b' ORDER BY name COLLATE NOCASE").find("SORT"),
            std::string::npos);
}

// COUNT(*) of a whole table comes from its record count where that is what
// the session reads, in a file opened by one user or by many: its own
// uncommitted changes counted, and another connection's uncommitted
// inserts counted exactly when a scan would read them.
TEST_F(SqlPlanTest, CountOfAWholeTableIsWhatTheSessionReads) {
  EXPECT_NE(Query("EXPLAIN SELECT COUNT(*) FROM t").find("RECORD COUNT t"), std::string::npos);
  EXPECT_EQ(Query("EXPLAIN SELECT COUNT(*) FROM t WHERE k > 1").find("RECORD COUNT"), std::string::npos);
  EXPECT_EQ(Query("EXPLAIN SELECT COUNT(k) FROM t").find("RECORD COUNT"), std::string::npos);
  EXPECT_EQ(Query("SELECT COUNT(*), COUNT(*) * 2 FROM t"), "60|120\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t HAVING COUNT(*) > 100"), "");
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single user");
    Disconnect();
    auto open = [&](const char* name) {
      auto db = std::make_unique<TZIDDatabase>(name);
      db->SetDatabaseName(std::string("count_") + name);
      db->SetDatabaseFileName(file_);
      db->SetSilentMode(true);
      db->SetMultiUser(multiUser);
      db->Open();
      return db;
    };
    db_ = open("db");
    sql_ = std::make_unique<TZIDSqlSession>(*db_);
    Run("BEGIN; INSERT INTO t (id) VALUES (1000), (1001), (1002); DELETE FROM t WHERE id < 5");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), "58\n");
    Run("ROLLBACK");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), "60\n");
    {
      std::unique_ptr<TZIDDatabase> otherDb = open("other");
      TZIDSqlSession other(*otherDb);
      other.Execute("BEGIN");
      other.Execute("INSERT INTO t (id) VALUES (2000), (2001)");
      EXPECT_EQ(Text(other.Execute("SELECT COUNT(*) FROM t")), "62\n");
      // What a scan reads: in a multi-user file the committed records; in
      // a file one user has open, two connections of the process share
      // its records, uncommitted ones too.
      const std::string scanned = Query("SELECT COUNT(id) FROM t");
      if (multiUser) {
        EXPECT_EQ(scanned, "60\n");
      }
      EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), scanned);
      Run("BEGIN; INSERT INTO s (id) VALUES (3000)");
      EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), scanned);
      Run("ROLLBACK");
      other.Execute("ROLLBACK");
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), "60\n");
  }
}

// Conditions made at random on the indexed fields (equalities, IN lists,
// ranges, BETWEEN, IS NULL, on numbers and texts, against parameters of
// any kind), with orders and limits the indexes may give: t, with indexes
// on one field, on two, ascending and descending, finds and orders what its
// index-free copy s finds and sorts.
TEST_F(SqlPlanTest, RandomConditionsFindWhatAScanFinds) {
  Run("CREATE INDEX t_k_name ON t (k, name); CREATE INDEX t_name_k ON t (name, k DESC);"
      "CREATE INDEX t_kd_r ON t (k DESC, r)");
  std::mt19937 random(1412);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* kNumbers[] = {"0", "3", "5", "8", "2.5", "'4'", "NULL", "-1"};
  const char* kTexts[] = {"'ana'", "'Ana'", "'b'", "'carla'", "'Carla'", "'z'", "'ä'", "3", "NULL"};
  const char* kOps[] = {"=", "=", "<", "<=", ">", ">="};
  auto term = [&](const std::string& field, bool text) {
    const std::string value = text ? kTexts[pick(9)] : kNumbers[pick(8)];
    switch (pick(5)) {
      case 0:
        return field + " IN (" + value + ", " + (text ? kTexts[pick(9)] : kNumbers[pick(8)]) + ")";
      case 1:
        return field + " BETWEEN " + value + " AND " + (text ? kTexts[pick(9)] : kNumbers[pick(8)]);
      case 2:
        return field + (pick(2) ? " IS NULL" : " IS NOT NULL");
      default:
        return field + " " + kOps[pick(6)] + " " + value;
    }
  };
  // Each order with the columns shown: the ordered ones alone, so that rows
  // tying on the order come alike (no order: every column, by id).
  const std::pair<const char*, const char*> kOrders[] = {{" ORDER BY id", "k, name, r"},
                                                         {" ORDER BY k", "k"},
                                                         {" ORDER BY k DESC", "k"},
                                                         {" ORDER BY name", "name"},
                                                         {" ORDER BY k, name", "k, name"},
                                                         {" ORDER BY name, k DESC", "name, k"},
                                                         {" ORDER BY r", "r"},
                                                         {" ORDER BY name DESC", "name"},
                                                         {" ORDER BY k DESC, name DESC", "k, name"}};
  for (int round = 0; round < 1000; ++round) {
    std::string where = pick(2) ? term("k", false) : term("name", true);
    const int more = pick(3);
    for (int i = 0; i < more; ++i) {
      const int f = pick(3);
      where += " AND " + (f == 0 ? term("k", false) : f == 1 ? term("name", true) : term("r", false));
    }
    const auto& [order, shown] = kOrders[pick(9)];
    ExpectSameAsScan(std::string("SELECT ") + shown + " FROM t WHERE " + where + order +
                     (pick(2) ? " LIMIT " + std::to_string(1 + pick(10)) : ""));
  }
}

// MIN and MAX of an indexed number field come from the index's ends (NULLs
// passed over); with anything else to read, from the rows.
TEST_F(SqlPlanTest, MinAndMaxFromTheIndexEnds) {
  const char* kQueries[] = {
      "SELECT MIN(k), MAX(k) FROM t",   "SELECT MAX(k) - MIN(k), MIN(k) * 2 FROM t",
      "SELECT MIN(r), MAX(r) FROM t",   "SELECT MIN(k), MAX(k) FROM t WHERE id > 50",
      "SELECT MIN(k), COUNT(*) FROM t", "SELECT MAX(k) FROM t HAVING MAX(k) > 100",
  };
  for (const char* q : kQueries) ExpectSameAsScan(q);
  EXPECT_NE(Query("EXPLAIN SELECT MIN(k), MAX(k) FROM t").find("INDEX ENDS t USING INDEX t_k"), std::string::npos);
  EXPECT_EQ(Query("EXPLAIN SELECT MIN(r) FROM t").find("INDEX ENDS"), std::string::npos) << "a descending index";
  Run("DELETE FROM t; INSERT INTO t (id, k) VALUES (1, NULL)");
  EXPECT_EQ(Query("SELECT MIN(k), MAX(k) FROM t"), "NULL|NULL\n");
}

TEST_F(SqlPlanTest, UpdateAndDeleteChangeWhatAScanFinds) {
  const char* kChanges[] = {
      "UPDATE t SET r = r + 100 WHERE k BETWEEN 2 AND 3",
      "UPDATE t SET name = 'changed' WHERE k IN (5, '6')",
      "DELETE FROM t WHERE id IN (SELECT id FROM t WHERE k = 1)",
      "DELETE FROM t WHERE k > 6",
      "UPDATE t SET k = k + 1 WHERE k = 4",
      "UPDATE t SET name = 'was null' WHERE k IS NULL AND id > 10",
      "DELETE FROM t WHERE k IS NULL",
  };
  for (const char* c : kChanges) {
    std::string onS = c;
    for (size_t at = 0; (at = onS.find(" t ", at)) != std::string::npos;) onS.replace(at, 3, " s ");
    Run(c);
    Run(onS);
    EXPECT_EQ(Query("SELECT * FROM t ORDER BY id"), Query("SELECT * FROM s ORDER BY id")) << c;
  }
}

// An inner table without a fitting index is read once and hashed by the
// number field the join equates: it finds what reading it again for every
// row finds (as it is read when its rows outgrow the budget).
TEST_F(SqlPlanTest, HashJoinFindsWhatANestedLoopFinds) {
  const char* kQueries[] = {
      "SELECT t.id, s.id FROM t JOIN s ON s.k = t.k WHERE t.id < 30 ORDER BY 1, 2",
      "SELECT t.id, s.id FROM t JOIN s ON s.r = t.k + 0.5 WHERE t.id < 30 ORDER BY 1, 2",
      "SELECT t.id, s.id FROM t, s WHERE s.k = t.name || '' OR s.id = t.id ORDER BY 1, 2",
      "SELECT t.id, s.id FROM t JOIN s ON s.k = CAST(t.k AS TEXT) ORDER BY 1, 2",
      "SELECT t.id, COUNT(s.id) FROM t LEFT JOIN s ON s.k = t.k GROUP BY t.id ORDER BY 1",
  };
  EXPECT_NE(Query("EXPLAIN SELECT t.id FROM t JOIN s ON s.k = t.k").find("SCAN s (storage order) [hash join]"),
            std::string::npos);
  std::vector<std::string> hashed;
  for (const char* q : kQueries) hashed.push_back(Query(q));
  db_->SetTempMemoryBudget(1);
  for (size_t i = 0; i < std::size(kQueries); ++i) EXPECT_EQ(hashed[i], Query(kQueries[i])) << kQueries[i];
  EXPECT_NE(hashed[0], "");
}

// A statement run again reads through the cursors its last run left open:
// it sees every change since, statements reading other fields of the same
// table read theirs, and a schema statement finds the table free.
TEST_F(SqlPlanTest, StatementsRunAgainSeeTheChangesSince) {
  auto count = sql_->Prepare("SELECT COUNT(*) FROM t WHERE k BETWEEN 2 AND 4");
  const std::string before = Text(sql_->Execute(*count));
  Run("INSERT INTO t VALUES (100, 3, 1.5, 'new', 'x')");
  EXPECT_EQ(Text(sql_->Execute(*count)), std::to_string(std::stoi(before) + 1) + "\n");
  EXPECT_EQ(Query("SELECT name FROM t WHERE id = 100"), "new\n");
  EXPECT_EQ(Query("SELECT r, tag FROM t WHERE id = 100"), "1.5|x\n");
  Run("BEGIN; DELETE FROM t WHERE id = 100");
  EXPECT_EQ(Text(sql_->Execute(*count)), before);
  Run("ROLLBACK");
  EXPECT_EQ(Text(sql_->Execute(*count)), std::to_string(std::stoi(before) + 1) + "\n");
  // A prepared change keeps its writing cursor: a failing run between two
  // that succeed keeps nothing of itself.
  auto insert = sql_->Prepare("INSERT INTO s (id, k) VALUES (?, ?)");
  sql_->Execute(*insert, {SqlInteger(200), SqlInteger(1)});
  EXPECT_THROW(sql_->Execute(*insert, {SqlInteger(200), SqlInteger(2)}), std::exception);
  sql_->Execute(*insert, {SqlInteger(201), SqlInteger(3)});
  EXPECT_EQ(Query("SELECT id, k FROM s WHERE id >= 200 ORDER BY id"), "200|1\n201|3\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM s WHERE id = 1"), "1\n");
  Run("DROP TABLE s; CREATE INDEX t_k2 ON t (k, id)");
  EXPECT_NE(ErrorOf("SELECT * FROM s"), "");
  EXPECT_EQ(Text(sql_->Execute(*count)), std::to_string(std::stoi(before) + 1) + "\n");
}

// The benchmark's queries on a small copy of its schema: the index each
// reads along and how each join meets its rows.
TEST_F(SqlPlanTest, ExplainNamesTheIndexAndTheJoinMethod) {
  Run("CREATE TABLE A (id INTEGER PRIMARY KEY, k INTEGER, v VARCHAR(40), x DOUBLE); CREATE INDEX A_k ON A (k);"
      "CREATE TABLE B (id INTEGER PRIMARY KEY, a_id INTEGER, w VARCHAR(20), y INTEGER);"
      "CREATE INDEX B_a_id ON B (a_id)");
  auto plan = [&](const std::string& q) {
    return Query("EXPLAIN " + q,
                 std::vector<TZIDVariant>(static_cast<size_t>(std::count(q.begin(), q.end(), '?')), SqlNull()));
  };
  const std::string q1 = plan("SELECT id, k, v, x FROM A WHERE id = ?");
  EXPECT_NE(q1.find("INDEX SEEK A USING INDEX A_pk (id = ?1)"), std::string::npos) << q1;
  const std::string q2 = plan("SELECT id, k, v, x FROM A WHERE k BETWEEN ? AND ?");
  EXPECT_NE(q2.find("INDEX RANGE A USING INDEX A_k (k >= ?1 AND k <= ?2)"), std::string::npos) << q2;
  const std::string q5 = plan("SELECT id, v FROM A ORDER BY v LIMIT 10");
  EXPECT_NE(q5.find("SORT v"), std::string::npos) << q5;
  EXPECT_NE(q5.find("SCAN A (storage order)"), std::string::npos) << q5;
  const std::string q6 = plan("SELECT A.id, A.v, B.id, B.w FROM A JOIN B ON B.a_id = A.id WHERE A.k BETWEEN ? AND ?");
  EXPECT_NE(q6.find("INDEX RANGE A USING INDEX A_k (k >= ?1 AND k <= ?2)"), std::string::npos) << q6;
  EXPECT_NE(q6.find("INDEX SEEK B USING INDEX B_a_id (a_id = A.id) [index nested loop]"), std::string::npos) << q6;
  const std::string q7 = plan(
      "SELECT A.k % 10, COUNT(*), SUM(B.y), SUM(C.x) FROM A JOIN B ON B.a_id = A.id "
      "JOIN A AS C ON C.id = B.y + 1 WHERE A.k BETWEEN ? AND ? GROUP BY A.k % 10");
  EXPECT_NE(q7.find("INDEX RANGE A USING INDEX A_k (k >= ?1 AND k <= ?2)"), std::string::npos) << q7;
  EXPECT_NE(q7.find("INDEX SEEK B USING INDEX B_a_id (a_id = A.id) [index nested loop]"), std::string::npos) << q7;
  EXPECT_NE(q7.find("INDEX SEEK A AS C USING INDEX A_pk (id = (B.y + 1)) [index nested loop]"), std::string::npos)
      << q7;
  // Changes find their records along the same paths.
  const std::string q10 = plan("UPDATE A SET x = x + 1, v = ? WHERE k BETWEEN ? AND ?");
  EXPECT_NE(q10.find("INDEX RANGE A USING INDEX A_k (k >= ?2 AND k <= ?3)"), std::string::npos) << q10;
  const std::string q10b = plan("DELETE FROM B WHERE a_id IN (1, 2)");
  EXPECT_NE(q10b.find("INDEX SEEK B USING INDEX B_a_id (a_id IN (1, 2))"), std::string::npos) << q10b;
}

}  // namespace
}  // namespace zid::test
