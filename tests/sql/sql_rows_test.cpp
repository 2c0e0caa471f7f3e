// A query's rows handed out one at a time (ExecuteEach): the same rows as
// the whole result over scans, seeks, joins, sorts with and without a
// limit, groups, a sort past the budget and an empty result; a caller that
// stops early or throws from its handler leaves no snapshot, reader or
// temporary file held; another connection's commit while the rows are
// being read leaves the query on the state it began on.
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sql/sql_spill.h"
#include "sql_fixture.h"

namespace zid::test {
namespace {

constexpr int kRows = 3000;

class SqlRowsTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    tmp_ = dir_ + "/tmp";
    std::filesystem::create_directory(tmp_);
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    Run("CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, v VARCHAR(30));"
        "CREATE TABLE u (g INTEGER PRIMARY KEY, name VARCHAR(20))");
    Run("BEGIN");
    auto insert = sql_->Prepare("INSERT INTO t VALUES (?, ?, ?)");
    for (int i = 0; i < kRows; ++i)
      sql_->Execute(*insert,
                    {SqlInteger(i), SqlInteger(i % 37), SqlText("value " + std::to_string((i * 7919) % 1009))});
    auto group = sql_->Prepare("INSERT INTO u VALUES (?, ?)");
    for (int g = 0; g < 37; g += 2) sql_->Execute(*group, {SqlInteger(g), SqlText("group " + std::to_string(g))});
    Run("COMMIT");
  }
  void TearDown() override {
    if (oldTmp_.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    SqlTest::TearDown();
  }

  // The step-wise rows as the whole result's text, with the column names.
  std::string Each(const std::string& text, std::vector<std::string>* names = nullptr) {
    TZIDSqlResult rows;
    sql_->ExecuteEach(
        text, {},
        [&rows](std::vector<TZIDVariant>& row) {
          rows.rows.push_back(std::move(row));
          return true;
        },
        [names](const std::vector<std::string>& columns) {
          if (names) *names = columns;
        });
    return Text(rows);
  }

  // The files of the temporary folder this process holds open.
  int OpenTemporaryFiles() const {
    int count = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (!ec && target.rfind(tmp_ + "/", 0) == 0) ++count;
    }
    return count;
  }

  std::string tmp_, oldTmp_;
};

TEST_F(SqlRowsTest, StepWiseRowsAreTheWholeResults) {
  const char* queries[] = {
      "SELECT * FROM t",
      "SELECT v FROM t WHERE id = 1234",
      "SELECT v FROM t WHERE id >= 2990",
      "SELECT t.id, u.name FROM t JOIN u ON u.g = t.g WHERE t.id < 200",
      "SELECT id, v FROM t ORDER BY v, id DESC",
      "SELECT id, v FROM t ORDER BY v LIMIT 7 OFFSET 5",
      "SELECT id FROM t LIMIT 10 OFFSET 2990",
      "SELECT id FROM t LIMIT 0",
      "SELECT g, COUNT(*), MIN(v) FROM t GROUP BY g",
      "SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY 2 DESC, g LIMIT 3",
      "SELECT DISTINCT g FROM t WHERE id < 100",
      "SELECT id FROM t WHERE g = 1 UNION SELECT g FROM u",
      "SELECT * FROM t WHERE v = 'none'",
      "EXPLAIN SELECT * FROM t WHERE id = 3",
  };
  for (const int64_t budget : {int64_t{16} << 20, int64_t{16} << 10}) {
    db_->SetTempMemoryBudget(budget);
    for (const char* q : queries) {
      SCOPED_TRACE(std::string(q) + " at a budget of " + std::to_string(budget));
      const TZIDSqlResult whole = sql_->Execute(q);
      std::vector<std::string> names;
      EXPECT_EQ(Each(q, &names), Text(whole));
      EXPECT_EQ(names, whole.columnNames);
    }
  }
  // Past the budget the sort spilled, and its rows came out of the merge.
  db_->SetTempMemoryBudget(16 << 10);
  const uint64_t runs = SqlSpilledRuns();
  Each("SELECT id, v FROM t ORDER BY v, id");
  EXPECT_GT(SqlSpilledRuns(), runs);
  EXPECT_EQ(OpenTemporaryFiles(), 0);
}

// A caller that takes one row and stops, or throws from its handler, in a
// scan and in a spilled sort: the snapshot, the readers and the temporary
// file go, so the next statements and another connection's commit and
// schema change run, and the query then sees what they did.
TEST_F(SqlRowsTest, AStopOrAThrowReleasesEverything) {
  db_->SetTempMemoryBudget(16 << 10);
  int commits = 0;
  for (const char* q : {"SELECT id FROM t", "SELECT id FROM t ORDER BY v, id"}) {
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(std::string(q) + (throws ? ", throwing" : ", stopping"));
      int seen = 0;
      auto first = [&](std::vector<TZIDVariant>&) {
        ++seen;
        if (throws) throw std::runtime_error("the caller's own failure");
        return false;
      };
      if (throws) EXPECT_THROW(sql_->ExecuteEach(q, {}, first), std::runtime_error);
      else sql_->ExecuteEach(q, {}, first);
      EXPECT_EQ(seen, 1);
      EXPECT_EQ(OpenTemporaryFiles(), 0);
      {
        std::unique_ptr<TZIDDatabase> other = OpenConnection("other");
        TZIDSqlSession otherSql(*other);
        otherSql.Execute("INSERT INTO t VALUES (?, 0, 'late')", {SqlInteger(kRows + commits)});
        otherSql.Execute("CREATE TABLE extra" + std::to_string(commits) + " (a INTEGER)");
      }
      ++commits;
      EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE v = 'late'"), std::to_string(commits) + "\n");
    }
  }
}

// Another connection commits while the rows are being handed out: the
// query reads on from where it is, each record whole as last committed (a
// record deleted ahead of it is not handed out, one appended is), and ends
// without error; the commit is whole for the next query.
TEST_F(SqlRowsTest, AnotherConnectionsCommitDuringTheRows) {
  std::unique_ptr<TZIDDatabase> other = OpenConnection("other");
  TZIDSqlSession otherSql(*other);
  int seen = 0;
  bool sawDeleted = false, sawInserted = false;
  sql_->ExecuteEach("SELECT id FROM t", {}, [&](std::vector<TZIDVariant>& row) {
    if (seen++ == 10) {
      otherSql.Execute("INSERT INTO t VALUES (?, 1, 'during')", {SqlInteger(kRows)});
      otherSql.Execute("DELETE FROM t WHERE id = 2000");
    }
    sawDeleted = sawDeleted || row[0].GetLargeInt() == 2000;
    sawInserted = sawInserted || row[0].GetLargeInt() == kRows;
    return true;
  });
  EXPECT_EQ(seen, kRows);
  EXPECT_FALSE(sawDeleted);
  EXPECT_TRUE(sawInserted);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t"), std::to_string(kRows) + "\n");
  EXPECT_EQ(Query("SELECT v FROM t WHERE id = " + std::to_string(kRows)), "during\n");
}

}  // namespace
}  // namespace zid::test
