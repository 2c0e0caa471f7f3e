// The schema, the data and the queries of sql_bench, and one measured run
// of a query on one side.
#include "sql_queries.h"

#include <algorithm>
#include <chrono>
#include <numeric>

namespace {

// splitmix64: the same numbers on every platform and build, so both sides'
// children load the same rows.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::int64_t Below(std::int64_t bound) {
    return static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(bound));
  }
  // Lower-case letters only, never empty (the engine stores an empty text
  // as NULL). One letter case: the engine sorts a text column in the
  // fields' collation and SQLite byte by byte, and on texts of one case
  // the two orders are the same, so ORDER BY v agrees on both sides.
  std::string Text(int minLength, int maxLength) {
    std::string s(static_cast<std::size_t>(minLength + Below(maxLength - minLength + 1)), ' ');
    for (char& c : s) c = static_cast<char>('a' + Below(26));
    return s;
  }
  // A multiple of 0.25: sums and averages are exact in any order, so
  // both sides agree to the last bit.
  double Real() { return static_cast<double>(Below(400000)) / 4.0; }

 private:
  std::uint64_t state_;
};

constexpr std::uint64_t kDataSeed = 20261214;
constexpr std::uint64_t kQuerySeed = 4242;

const char* const kSchema[] = {
    "CREATE TABLE A (id INTEGER PRIMARY KEY, k INTEGER, v VARCHAR(40), x DOUBLE)",
    "CREATE INDEX A_k ON A (k)",
    "CREATE TABLE B (id INTEGER PRIMARY KEY, a_id INTEGER, w VARCHAR(20), y INTEGER)",
    "CREATE INDEX B_a_id ON B (a_id)",
    // The target of INSERT ... SELECT, shaped as A.
    "CREATE TABLE AC (id INTEGER PRIMARY KEY, k INTEGER, v VARCHAR(40), x DOUBLE)",
    "CREATE INDEX AC_k ON AC (k)",
};

// Runs of a range query: [lo, lo + width - 1] with lo drawn in [0, n).
std::vector<SqlParams> Ranges(Rng& rng, int runs, int n, int width) {
  std::vector<SqlParams> out;
  for (int r = 0; r < runs; ++r) {
    const std::int64_t lo = rng.Below(n);
    out.push_back({lo, lo + width - 1});
  }
  return out;
}

QueryCase Query(const char* label, const char* title, std::string sql) {
  QueryCase c;
  c.label = label;
  c.title = title;
  c.sql = std::move(sql);
  return c;
}

std::vector<SqlParams> NoParams(int runs) { return std::vector<SqlParams>(static_cast<std::size_t>(runs)); }

}  // namespace

void LoadDatabase(SqlSide& side, int n) {
  for (const char* sql : kSchema) side.Exec(sql);
  Rng rng(kDataSeed);
  const int insertA = side.Prepare("INSERT INTO A (id, k, v, x) VALUES (?, ?, ?, ?)");
  const int insertB = side.Prepare("INSERT INTO B (id, a_id, w, y) VALUES (?, ?, ?, ?)");
  const int begin = side.Prepare("BEGIN");
  const int commit = side.Prepare("COMMIT");
  side.Run(begin, {}, nullptr, false);
  for (int id = 1; id <= n; ++id) {
    side.Run(insertA, {std::int64_t{id}, rng.Below(n), rng.Text(10, 40), rng.Real()}, nullptr, false);
  }
  side.Run(commit, {}, nullptr, false);
  // Three B rows for each A row, the A rows in a shuffled order so B's
  // storage order says nothing about a_id.
  std::vector<int> owners(static_cast<std::size_t>(n));
  std::iota(owners.begin(), owners.end(), 1);
  for (std::size_t i = owners.size(); i > 1; --i)
    std::swap(owners[i - 1], owners[static_cast<std::size_t>(rng.Below(static_cast<std::int64_t>(i)))]);
  side.Run(begin, {}, nullptr, false);
  for (int id = 1; id <= 3 * n; ++id) {
    const std::int64_t owner = owners[static_cast<std::size_t>((id - 1) % n)];
    side.Run(insertB, {std::int64_t{id}, owner, rng.Text(5, 20), rng.Below(1000)}, nullptr, false);
  }
  side.Run(commit, {}, nullptr, false);
}

std::vector<QueryCase> MakeQueries(int n) {
  Rng rng(kQuerySeed);
  std::vector<QueryCase> q;
  {
    QueryCase c = Query("1", "point select by primary key", "SELECT id, k, v, x FROM A WHERE id = ?");
    c.ordered = true;
    for (int r = 0; r < 10000; ++r) c.runs.push_back({rng.Below(n) + 1});
    q.push_back(std::move(c));
  }
  q.push_back(Query("2", "range on indexed k (~100 rows)", "SELECT id, k, v, x FROM A WHERE k BETWEEN ? AND ?"));
  q.back().runs = Ranges(rng, 1000, n, 100);
  {
    QueryCase c = Query("3", "full scan, filter on unindexed x", "SELECT id, k, v FROM A WHERE x BETWEEN ? AND ?");
    for (int r = 0; r < 20; ++r) {
      const double lo = static_cast<double>(rng.Below(396000)) / 4.0;
      c.runs.push_back({lo, lo + 1000.0});  // about 1% of the rows
    }
    q.push_back(std::move(c));
  }
  q.push_back(Query("4", "COUNT, SUM, AVG GROUP BY k % 100",
                    "SELECT k % 100, COUNT(*), SUM(x), AVG(x) FROM A GROUP BY k % 100"));
  q.back().runs = NoParams(20);
  q.push_back(Query("5", "ORDER BY v LIMIT 10 (v unindexed)", "SELECT id, v FROM A ORDER BY v LIMIT 10"));
  q.back().ordered = true;
  q.back().runs = NoParams(20);
  q.push_back(Query("6", "A JOIN B, A.k BETWEEN (~300 rows)",
                    "SELECT A.id, A.v, B.id, B.w FROM A JOIN B ON B.a_id = A.id WHERE A.k BETWEEN ? AND ?"));
  q.back().runs = Ranges(rng, 1000, n, 100);
  q.push_back(Query("7", "three-table join, GROUP BY",
                    "SELECT A.k % 10, COUNT(*), SUM(B.y), SUM(C.x) FROM A JOIN B ON B.a_id = A.id "
                    "JOIN A AS C ON C.id = B.y + 1 WHERE A.k BETWEEN ? AND ? GROUP BY A.k % 10"));
  q.back().runs = Ranges(rng, 100, n, 1000);
  {
    QueryCase c = Query("8a", "IN (SELECT ...)", "SELECT id, k FROM A WHERE id IN (SELECT a_id FROM B WHERE y = ?)");
    for (int r = 0; r < 20; ++r) c.runs.push_back({rng.Below(1000)});
    q.push_back(std::move(c));
  }
  {
    QueryCase c = Query("8b", "correlated EXISTS",
                        "SELECT id, k FROM A WHERE k BETWEEN ? AND ? AND "
                        "EXISTS (SELECT 1 FROM B WHERE B.a_id = A.id AND B.y < ?)");
    for (int r = 0; r < 1000; ++r) {
      const std::int64_t lo = rng.Below(n);
      c.runs.push_back({lo, lo + 99, std::int64_t{500}});
    }
    q.push_back(std::move(c));
  }
  {
    QueryCase c =
        Query("9", "INSERT INTO ... SELECT, one transaction", "INSERT INTO AC (id, k, v, x) SELECT id, k, v, x FROM A");
    c.change = c.oneTransaction = true;
    c.verify = "SELECT id, k, v, x FROM AC ORDER BY id";
    c.runs = NoParams(1);
    q.push_back(std::move(c));
  }
  {
    QueryCase c =
        Query("10a", "UPDATE ... WHERE k BETWEEN (~100 rows)", "UPDATE A SET x = x + 1, v = ? WHERE k BETWEEN ? AND ?");
    c.change = true;
    c.verify = "SELECT id, k, v, x FROM A ORDER BY id";
    for (SqlParams& p : Ranges(rng, 100, n, 100)) c.runs.push_back({rng.Text(10, 40), p[0], p[1]});
    q.push_back(std::move(c));
  }
  {
    QueryCase c = Query("10b", "DELETE ... WHERE a_id BETWEEN", "DELETE FROM B WHERE a_id BETWEEN ? AND ?");
    c.change = true;
    c.verify = "SELECT id, a_id, w, y FROM B ORDER BY id";
    const std::int64_t width = std::max(1, n / 200);  // 100 runs delete half of B
    for (std::int64_t r = 0; r < 100; ++r) c.runs.push_back({1 + r * width, (r + 1) * width});
    q.push_back(std::move(c));
  }
  {
    QueryCase c = Query("11", "INSERT one row per commit", "INSERT INTO A (id, k, v, x) VALUES (?, ?, ?, ?)");
    c.change = true;
    c.verify = "SELECT id, k, v, x FROM A ORDER BY id";
    for (int r = 0; r < 10000; ++r)
      c.runs.push_back({std::int64_t{n} + 1 + r, rng.Below(n), rng.Text(10, 40), rng.Real()});
    q.push_back(std::move(c));
  }
  return q;
}

QueryOutcome RunQuery(SqlSide& side, const std::string& dir, const QueryCase& query) {
  QueryOutcome out;
  ResultDigest digest;
  side.Open(dir);
  const int statement = side.Prepare(query.sql);
  const int begin = query.oneTransaction ? side.Prepare("BEGIN") : -1;
  const int commit = query.oneTransaction ? side.Prepare("COMMIT") : -1;
  if (!query.change && !query.runs.empty()) {
    digest.SetCapture(true);
    side.Run(statement, query.runs.front(), &digest, query.ordered);
    digest.SetCapture(false);
  }
  const auto start = std::chrono::steady_clock::now();
  if (begin >= 0) side.Run(begin, {}, nullptr, false);
  for (const SqlParams& params : query.runs) {
    const std::int64_t rows = side.Run(statement, params, &digest, query.ordered);
    if (query.change) digest.AddCount(rows);
    out.rows += rows;
  }
  if (commit >= 0) side.Run(commit, {}, nullptr, false);
  side.Close();
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  digest.SetCapture(true);
  digest.AddCount(out.rows);
  if (!query.verify.empty()) {
    side.Open(dir);
    side.Run(side.Prepare(query.verify), {}, &digest, true);
    side.Close();
  }
  out.digest = digest.Total();
  out.lines = digest.Lines();
  return out;
}
