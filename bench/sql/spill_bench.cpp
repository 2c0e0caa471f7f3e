// sql_bench --spill [N] [--dir DIR]: an ORDER BY and a GROUP BY whose rows outgrow the
// connection's budget for temporary data (16 MiB by default), on the
// engine alone. N rows (2 000 000 unless told) go into a table of a file;
// each query then runs once and is checked against the same computation
// done here in C++. For each it prints the time, the sorted runs spilled
// and the merge passes, the process's resident memory before the query
// and its peak during it (the peak reset first), and whether the
// temporary folder (a fresh one, TMPDIR for the run) is empty afterwards
// and the process holds no file of it open.
//
// Both queries keep their results small so that the peak is the spill's,
// not the result's: the ORDER BY reads 1000 rows at an offset in the
// middle of the order (the sort still orders every row before them), the
// GROUP BY keeps one group in 97 by HAVING (every group is still formed).
#include "spill_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "access/database.h"
#include "sql/sql_session.h"
#include "sql/sql_spill.h"
#include "table/sql_expression.h"
#include "table/user_locale.h"

namespace fs = std::filesystem;

namespace {

struct SpillRow {
  std::int64_t g, x;
  std::string v;
};

// A line of /proc/self/status ("VmRSS", "VmHWM") in KiB.
long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0 && line.size() > std::char_traits<char>::length(key) + 1)
      return std::atol(line.c_str() + std::char_traits<char>::length(key) + 1);
  return -1;
}

// Starts the peak resident memory over from the present.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Files of the folder the process holds open (their names may be gone).
int OpenFilesIn(const std::string& folder) {
  int count = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(folder + "/", 0) == 0) ++count;
  }
  return count;
}

std::string RowText(const std::vector<zid::TZIDVariant>& row) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i)
    line += (i ? "|" : "") + (row[i].IsNull() ? std::string("NULL") : zid::SqlToText(zid::SqlValueOf(row[i])));
  return line;
}

struct QueryReport {
  std::string label, sql;
  std::vector<std::string> expected;
};

}  // namespace

int RunSpillBench(const std::vector<std::string>& args) {
  int n = 2000000;
  std::string base;
  std::size_t i = 0;
  if (!args.empty() && !args[0].starts_with("--")) n = std::atoi(args[i++].c_str());
  for (; i + 1 < args.size(); i += 2) {
    if (args[i] == "--dir") base = args[i + 1];
    else n = -1;
  }
  if (n < 10000 || i != args.size()) {
    std::fprintf(stderr, "usage: sql_bench --spill [N] [--dir DIR]   (N >= 10000, 2000000 by default)\n");
    return 2;
  }
  try {
    if (base.empty()) base = fs::temp_directory_path().string();
    std::string pattern = (fs::path(base) / "zidspill-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + base);
    const std::string dir = pattern, tmp = dir + "/tmp";
    fs::create_directory(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    zid::SetUserLocaleName("en_US");
    int status = 0;
    {
      zid::TZIDDatabase db("SPILLBENCH");
      db.SetDatabaseName("SpillBenchDb");
      db.SetDatabaseFileName(dir + "/spill.zid");
      db.SetFlushOnCommit(false);
      db.SetSilentMode(true);
      db.CreateDatabase();
      db.Open();
      zid::TZIDSqlSession sql(db);

      // The rows, kept here for the reference results.
      std::vector<SpillRow> rows(static_cast<std::size_t>(n));
      std::uint64_t seed = 20261214;
      auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
      };
      const std::int64_t groups = n / 4;
      for (SpillRow& r : rows) {
        r.g = static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(groups));
        r.x = static_cast<std::int64_t>(next() % 1000000);
        r.v = "packing lane " + std::to_string(next() % 100000);
      }
      const auto loadStart = std::chrono::steady_clock::now();
      sql.Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, x INTEGER, v VARCHAR(24))");
      auto insert = sql.Prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
      for (int first = 0; first < n; first += 100000) {
        sql.Execute("BEGIN");
        for (int i = first; i < std::min(n, first + 100000); ++i) {
          const SpillRow& r = rows[static_cast<std::size_t>(i)];
          sql.Execute(*insert, {zid::SqlInteger(i), zid::SqlInteger(r.g), zid::SqlInteger(r.x), zid::SqlText(r.v)});
        }
        sql.Execute("COMMIT");
      }
      std::printf("spill: %d rows loaded in %.1f s; budget for temporary data %.0f MiB; temporary folder %s\n", n,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count(),
                  static_cast<double>(db.TempMemoryBudget()) / 1048576.0, tmp.c_str());

      std::vector<QueryReport> queries;
      {
        // ORDER BY x, id: 1000 rows from the middle.
        std::vector<std::pair<std::int64_t, int>> order;
        order.reserve(rows.size());
        for (int i = 0; i < n; ++i) order.emplace_back(rows[static_cast<std::size_t>(i)].x, i);
        std::sort(order.begin(), order.end());
        const int offset = n / 2;
        QueryReport q{
            "ORDER BY", "SELECT id, x, v FROM t ORDER BY x, id LIMIT 1000 OFFSET " + std::to_string(offset), {}};
        for (int k = offset; k < offset + 1000; ++k) {
          const auto& [x, id] = order[static_cast<std::size_t>(k)];
          q.expected.push_back(std::to_string(id) + "|" + std::to_string(x) + "|" +
                               rows[static_cast<std::size_t>(id)].v);
        }
        queries.push_back(std::move(q));
      }
      {
        // GROUP BY g: every group formed, one in 97 kept.
        std::map<std::int64_t, std::tuple<std::int64_t, std::int64_t, std::int64_t, int>>
            agg;  // count, sum, max x, max id
        for (int i = 0; i < n; ++i) {
          const SpillRow& r = rows[static_cast<std::size_t>(i)];
          if (r.g % 97 != 0) continue;
          auto [it, fresh] = agg.try_emplace(r.g, 0, 0, r.x, i);
          auto& [count, sum, maxX, maxId] = it->second;
          ++count;
          sum += r.x;
          maxX = std::max(maxX, r.x);
          maxId = std::max(maxId, i);
        }
        QueryReport q{"GROUP BY",
                      "SELECT g, COUNT(*), SUM(x), MAX(x), MAX(id) FROM t GROUP BY g HAVING g % 97 = 0 ORDER BY g",
                      {}};
        for (const auto& [g, a] : agg)
          q.expected.push_back(std::to_string(g) + "|" + std::to_string(std::get<0>(a)) + "|" +
                               std::to_string(std::get<1>(a)) + "|" + std::to_string(std::get<2>(a)) + "|" +
                               std::to_string(std::get<3>(a)));
        queries.push_back(std::move(q));
      }

      std::printf("%-9s %9s %6s %7s %11s %11s %6s %s\n", "query", "seconds", "runs", "passes", "RSS before", "peak",
                  "rows", "result, temporary folder after");
      for (const QueryReport& q : queries) {
        const std::uint64_t runs = zid::SqlSpilledRuns(), passes = zid::SqlSpillMergePasses();
        const long before = StatusKiB("VmRSS");
        ResetPeak();
        const auto start = std::chrono::steady_clock::now();
        // The rows as they come, kept only as the text compared.
        std::vector<std::string> got;
        sql.ExecuteEach(q.sql, {}, [&got](std::vector<zid::TZIDVariant>& row) {
          got.push_back(RowText(row));
          return true;
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long peak = StatusKiB("VmHWM");
        const bool right = got == q.expected;
        const bool spilled = zid::SqlSpilledRuns() > runs;
        const bool clean = fs::is_empty(tmp) && OpenFilesIn(tmp) == 0;
        std::printf("%-9s %9.2f %6llu %7llu %8.1f MiB %7.1f MiB %6zu %s, %s\n", q.label.c_str(), seconds,
                    static_cast<unsigned long long>(zid::SqlSpilledRuns() - runs),
                    static_cast<unsigned long long>(zid::SqlSpillMergePasses() - passes),
                    static_cast<double>(before) / 1024.0, static_cast<double>(peak) / 1024.0, got.size(),
                    right ? "right" : "WRONG", clean ? "empty" : "NOT EMPTY");
        if (!right) {
          for (std::size_t k = 0; k < std::max(got.size(), q.expected.size()); ++k) {
            const std::string a = k < got.size() ? got[k] : "(none)";
            const std::string b = k < q.expected.size() ? q.expected[k] : "(none)";
            if (a != b) {
              std::printf("  first difference at row %zu: engine %s, expected %s\n", k, a.c_str(), b.c_str());
              break;
            }
          }
        }
        if (!right || !spilled || !clean) status = 1;
        std::fflush(stdout);
      }
      insert.reset();
      db.Close();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sql_bench --spill: %s\n", e.what());
    return 1;
  }
}
