// Sorting, grouping and DISTINCT past the connection's budget for temporary data: the
// rows go to a temporary file and come back with the result an unbounded
// memory gives (merged in several passes when the runs are more than the
// budget reads at once), hash joins partition both sides, the limit's
// least rows are kept without a spill,
// and no temporary file is left behind, not even by a process killed
// mid-spill.
#include "sql/sql_spill.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sql_fixture.h"
#include "table/sql_expression.h"

namespace zid::test {
namespace {

constexpr int kRows = 20000;

// The temporary files a process has open (their names are gone from the
// folder): links of /proc/PID/fd into the folder.
int OpenFilesIn(pid_t pid, const std::string& folder) {
  int count = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(folder + "/", 0) == 0) ++count;
  }
  return count;
}

class SqlSpillTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    tmp_ = dir_ + "/tmp";
    std::filesystem::create_directory(tmp_);
    oldTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    Run("CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, x INTEGER, v VARCHAR(30))");
    Run("BEGIN");
    auto insert = sql_->Prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
    uint32_t seed = 7;
    for (int i = 0; i < kRows; ++i) {
      seed = seed * 1103515245u + 12345u;
      const int64_t x = (seed >> 8) % 100000;
      xs_.push_back(x);
      sql_->Execute(*insert,
                    {SqlInteger(i), SqlInteger(i % 5000), SqlInteger(x), SqlText("value " + std::to_string(x % 977))});
    }
    Run("COMMIT");
  }
  void TearDown() override {
    if (oldTmp_.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    SqlTest::TearDown();
  }

  std::string tmp_, oldTmp_;
  std::vector<int64_t> xs_;
};

TEST_F(SqlSpillTest, OrderAndGroupPastTheBudgetGiveTheResultOfMemory) {
  const char* kQueries[] = {
      "SELECT x, id FROM t ORDER BY x, id",
      "SELECT v, id FROM t ORDER BY v DESC, id",
      "SELECT g, COUNT(*), SUM(x), MIN(v), MAX(id) FROM t GROUP BY g ORDER BY g",
      // Grouping alone spills (the outer query's one row needs no sort).
      "SELECT COUNT(*), SUM(c), SUM(s), MIN(m), MAX(m) FROM"
      " (SELECT g, COUNT(*) AS c, SUM(x) AS s, MAX(v) AS m FROM t GROUP BY g HAVING COUNT(*) > 3)",
      // DISTINCT alone spills.
      "SELECT COUNT(*), SUM(a), SUM(b), MIN(c) FROM (SELECT DISTINCT g AS a, x % 100 AS b, v AS c FROM t)",
      "SELECT g % 3, COUNT(DISTINCT v), AVG(x) FROM t GROUP BY g % 3",
      "SELECT DISTINCT v FROM t ORDER BY v",
  };
  std::vector<std::string> reference;
  db_->SetDisableTempFiles(true);
  db_->SetTempMemoryBudget(256 << 10);
  const uint64_t before = SqlSpilledRuns();
  for (const char* q : kQueries) reference.push_back(Query(q));
  EXPECT_EQ(SqlSpilledRuns(), before) << "memory only: no file";

  db_->SetDisableTempFiles(false);
  for (size_t i = 0; i < std::size(kQueries); ++i) {
    SCOPED_TRACE(kQueries[i]);
    const uint64_t runs = SqlSpilledRuns();
    EXPECT_EQ(Query(kQueries[i]), reference[i]);
    if (i < 5) {
      EXPECT_GT(SqlSpilledRuns(), runs) << "the rows outgrew 256 KiB";
    }
    EXPECT_EQ(OpenFilesIn(::getpid(), tmp_), 0);
  }

  // The sort itself against a reference made here.
  std::vector<std::pair<int64_t, int>> sorted;
  for (int i = 0; i < kRows; ++i) sorted.emplace_back(xs_[static_cast<size_t>(i)], i);
  std::sort(sorted.begin(), sorted.end());
  std::string expected;
  for (const auto& [x, id] : sorted) expected += std::to_string(x) + "|" + std::to_string(id) + "\n";
  EXPECT_EQ(reference[0], expected);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

// Past the fan-in the runs are merged in passes: each budget's order is
// the stable sort's, rows of equal keys in the order they were added.
TEST_F(SqlSpillTest, RunsPastTheFanInMergeInPasses) {
  struct Case {
    int64_t budget;
    size_t keep;
    bool passes;  // more runs than one merge reads
  };
  const Case kCases[] = {
      {8 << 10, SIZE_MAX, true}, {40 << 10, SIZE_MAX, true}, {40 << 10, 15000, true}, {16 << 20, SIZE_MAX, false}};
  std::vector<std::pair<int64_t, int>> rows;  // key, order of adding
  uint32_t seed = 11;
  for (int i = 0; i < kRows; ++i) {
    seed = seed * 1103515245u + 12345u;
    rows.emplace_back((seed >> 8) % 3000, i);
  }
  std::vector<std::pair<int64_t, int>> expected = rows;
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.budget);
    TZIDSqlSpillOptions options;
    options.memoryBudget = c.budget;
    const uint64_t passes = SqlSpillMergePasses();
    std::vector<std::pair<int64_t, int>> got;
    {
      TZIDSqlRowSorter sorter(
          options,
          [](const TZIDSqlSortRow& a, const TZIDSqlSortRow& b) {
            return SqlIntegerOf(a.keys[0]) < SqlIntegerOf(b.keys[0]);
          },
          c.keep);
      for (const auto& [key, i] : rows)
        sorter.Add({{SqlInteger(i), SqlText("row " + std::to_string(i))}, {SqlInteger(key)}});
      TZIDSqlSortRow r;
      while (sorter.Next(r)) {
        ASSERT_EQ(SqlToText(r.values[1]), "row " + std::to_string(SqlIntegerOf(r.values[0])));
        got.emplace_back(SqlIntegerOf(r.keys[0]), static_cast<int>(SqlIntegerOf(r.values[0])));
      }
      EXPECT_EQ(SqlSpillMergePasses() > passes, c.passes);
      if (c.passes) {
        EXPECT_EQ(OpenFilesIn(::getpid(), tmp_), 1) << "one file at a time: the pass before is gone";
      }
    }
    const std::vector<std::pair<int64_t, int>> least(
        expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(std::min(c.keep, expected.size())));
    EXPECT_EQ(got, least);
    EXPECT_EQ(OpenFilesIn(::getpid(), tmp_), 0);
  }

  // A query's ORDER BY at a budget of a few runs a merge.
  db_->SetTempMemoryBudget(16 << 10);
  const uint64_t passes = SqlSpillMergePasses();
  std::vector<std::pair<int64_t, int>> sorted;
  for (int i = 0; i < kRows; ++i) sorted.emplace_back(xs_[static_cast<size_t>(i)], i);
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  std::string text;
  for (const auto& [x, id] : sorted) text += std::to_string(x) + "|" + std::to_string(id) + "\n";
  EXPECT_EQ(Query("SELECT x, id FROM t ORDER BY x DESC, id DESC"), text);
  EXPECT_GT(SqlSpillMergePasses(), passes);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

// A hash join whose inner table outgrows the budget partitions both sides
// into a temporary file and joins them partition by partition: the rows
// of the join kept in memory, NULL keys, duplicate keys and keys that are
// no number (texts against an integer field) included, nested joins too.
TEST_F(SqlSpillTest, HashJoinsPastTheBudgetPartitionBothSides) {
  Run("CREATE TABLE u (id INTEGER PRIMARY KEY, k INTEGER, w VARCHAR(20));"
      "CREATE TABLE s (id INTEGER PRIMARY KEY, code VARCHAR(8))");
  Run("BEGIN");
  auto insertU = sql_->Prepare("INSERT INTO u VALUES (?, ?, ?)");
  for (int i = 0; i < 6000; ++i)
    sql_->Execute(*insertU, {SqlInteger(i), i % 9 == 4 ? SqlNull() : SqlInteger(i * 7 % 2500),
                             SqlText("w" + std::to_string(i % 613))});
  auto insertS = sql_->Prepare("INSERT INTO s VALUES (?, ?)");
  for (int i = 0; i < 300; ++i)
    sql_->Execute(*insertS, {SqlInteger(i), i % 5 == 0   ? SqlNull()
                                            : i % 5 == 1 ? SqlText("x" + std::to_string(i))
                                                         : SqlText(std::to_string(i * 3 % 700))});
  Run("COMMIT");
  const char* kQueries[] = {
      "SELECT t.id, u.id, u.w FROM t JOIN u ON u.k = t.g WHERE t.id < 8000 ORDER BY t.id, u.id",
      "SELECT COUNT(*), SUM(t.x), SUM(u.id) FROM t, u WHERE u.k = t.x % 2600",
      "SELECT s.id, s.code, u.id FROM s JOIN u ON u.k = s.code ORDER BY s.id, u.id",
      "SELECT COUNT(*), SUM(u.id), SUM(u2.id), MAX(u2.w) FROM t JOIN u ON u.k = t.g JOIN u AS u2 ON u2.k = u.id % 2500"
      " WHERE t.id < 3000",
      "SELECT COUNT(*) FROM (SELECT t.id FROM t JOIN u ON u.k = t.g LIMIT 50)",
  };
  for (const char* q : kQueries) {
    SCOPED_TRACE(q);
    EXPECT_NE(Query(std::string("EXPLAIN ") + q).find("hash join"), std::string::npos);
    db_->SetTempMemoryBudget(int64_t{1} << 30);
    const uint64_t files = SqlSpillFilesMade();
    const std::string inMemory = Query(q);
    EXPECT_EQ(SqlSpillFilesMade(), files) << "the join in memory";
    EXPECT_NE(inMemory, "");
    db_->SetTempMemoryBudget(16 << 10);
    EXPECT_EQ(Query(q), inMemory);
    EXPECT_GT(SqlSpillFilesMade(), files) << "the inner table outgrew 16 KiB";
    EXPECT_EQ(OpenFilesIn(::getpid(), tmp_), 0);
  }
  EXPECT_EQ(Query(kQueries[4]), "50\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

// ORDER BY ... LIMIT keeps the least rows as they come: no spill, the rows
// of a full sort.
TEST_F(SqlSpillTest, LimitKeepsTheLeastRowsWithoutASpill) {
  db_->SetTempMemoryBudget(256 << 10);
  const uint64_t runs = SqlSpilledRuns();
  const std::string top = Query("SELECT x, id FROM t ORDER BY x DESC, id LIMIT 7 OFFSET 3");
  EXPECT_EQ(SqlSpilledRuns(), runs);
  const std::string all = Query("SELECT x, id FROM t ORDER BY x DESC, id");
  size_t at = 0;
  for (int i = 0; i < 3; ++i) at = all.find('\n', at) + 1;
  size_t end = at;
  for (int i = 0; i < 7; ++i) end = all.find('\n', end) + 1;
  EXPECT_EQ(top, all.substr(at, end - at));
  EXPECT_EQ(Query("SELECT id FROM t ORDER BY x LIMIT 0"), "");
}

// The sorter tells a caller whether it would keep a row before the row is
// built: under a full limit only a row less than the greatest kept, an equal
// one coming after it.
TEST(SqlRowSorterTest, AdmitsWhatAddWouldKeep) {
  TZIDSqlSpillOptions options;
  options.memoryOnly = true;
  const auto less = [](const TZIDSqlSortRow& a, const TZIDSqlSortRow& b) {
    return SqlOrderCompare(a.values[0], b.values[0]) < 0;
  };
  const auto row = [](int64_t v) {
    TZIDSqlSortRow r;
    r.values.push_back(SqlInteger(v));
    return r;
  };
  TZIDSqlRowSorter sorter(options, less, 2);
  EXPECT_TRUE(sorter.Admits(row(9)));
  sorter.Add(row(5));
  sorter.Add(row(3));
  EXPECT_TRUE(sorter.Admits(row(4)));
  EXPECT_FALSE(sorter.Admits(row(5)));
  EXPECT_FALSE(sorter.Admits(row(9)));
  EXPECT_FALSE(TZIDSqlRowSorter(options, less, 0).Admits(row(1)));
  EXPECT_TRUE(TZIDSqlRowSorter(options, less).Admits(row(1)));
}

// A process killed while its sort has spilled leaves no file: the file's
// name went from the folder when it was made.
TEST_F(SqlSpillTest, AProcessKilledMidSpillLeavesNoFile) {
  Disconnect();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      Connect();
      db_->SetTempMemoryBudget(64 << 10);
      for (;;) Query("SELECT x, id, v FROM t ORDER BY v, x");
    } catch (...) {}
    ::_exit(1);
  }
  bool spilled = false;
  for (int i = 0; i < 6000 && !spilled; ++i) {  // up to a minute on a loaded machine
    spilled = OpenFilesIn(child, tmp_) > 0;
    if (!spilled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(spilled) << "the child's sort went to a temporary file";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  // The next start finds nothing to clean and spills as before.
  Connect();
  db_->SetTempMemoryBudget(64 << 10);
  const uint64_t files = SqlSpillFilesMade();
  EXPECT_NE(Query("SELECT x, id, v FROM t ORDER BY v, x"), "");
  EXPECT_GT(SqlSpillFilesMade(), files);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

}  // namespace
}  // namespace zid::test
