// sql_bench: the engine's SQL against SQLite on the same schema, data and
// queries, each side's run of each query a child process of its own so
// its peak memory is its own.
//   sql_bench [--n N] [--repeat R] [--dir DIR] [--query LABEL[,LABEL...]] [--timeout S] [--explain]
// N rows of A (default 100000) and 3N of B are loaded once per side into a
// base database; each measured run copies it into a fresh directory under
// DIR (default: the system's temporary directory), so every run of a
// change starts from the same data. Each query runs R times per side
// (default 1), the two sides taking turns; the median time is shown and
// the peak memory is the largest. Every run's results (and a change's
// table read back after it) are digested and must be equal on both sides:
// a difference prints the query and the first differing row, and the exit
// status is then 1, as it is when a run fails. A run that takes longer
// than S seconds (default 300) is killed and counts as failed. --explain
// prints each query's plan on both sides instead of timing anything.
// The process calls itself with --child to do one load or one run:
//   --child SIDE load N DIR            prints "loaded SECONDS"
//   --child SIDE query LABEL N DIR OUT prints "result SECONDS ROWS DIGEST",
//                                      the result as text in OUT
//   --child SIDE explain N DIR         prints "plan LABEL LINE" for each query
// sql_bench --spill [N] [--dir DIR]: sorts and groups past the budget
// for temporary data, on the engine alone (spill_bench.h).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "child_run.h"
#include "spill_bench.h"
#include "sql_queries.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  int n = 100000;
  int repeat = 1;
  std::string dir;
  std::vector<std::string> queries;  // empty: all
  int timeoutSeconds = 300;
  bool explain = false;
};

bool Selected(const Options& o, const QueryCase& q) {
  return o.queries.empty() || std::find(o.queries.begin(), o.queries.end(), q.label) != o.queries.end();
}

[[noreturn]] void Usage() {
  std::fprintf(
      stderr,
      "usage: sql_bench [--n N] [--repeat R] [--dir DIR] [--query LABEL[,LABEL...]] [--timeout S] [--explain]\n");
  std::exit(2);
}

std::unique_ptr<SqlSide> MakeSide(const std::string& name) {
  if (name == "engine") return MakeEngineSide();
  if (name == "sqlite") return MakeSqliteSide();
  throw std::runtime_error("unknown side '" + name + "'");
}

int RunChild(const std::vector<std::string>& a) {
  try {
    if (a.size() == 4 && a[1] == "load") {
      std::unique_ptr<SqlSide> side = MakeSide(a[0]);
      const auto start = std::chrono::steady_clock::now();
      side->Open(a[3]);
      LoadDatabase(*side, std::stoi(a[2]));
      side->Close();
      std::printf("loaded %.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      return 0;
    }
    if (a.size() == 4 && a[1] == "explain") {
      std::unique_ptr<SqlSide> side = MakeSide(a[0]);
      side->Open(a[3]);
      for (const QueryCase& q : MakeQueries(std::stoi(a[2]))) {
        try {
          for (const std::string& line : side->Plan(q.sql, q.runs.empty() ? SqlParams{} : q.runs.front()))
            std::printf("plan %s %s\n", q.label, line.c_str());
        } catch (const std::exception& e) {
          std::printf("plan %s (no plan: %s)\n", q.label, e.what());
        }
      }
      side->Close();
      std::printf("explained\n");
      return 0;
    }
    if (a.size() != 6 || a[1] != "query") throw std::runtime_error("bad child arguments");
    // The queries' parameters are drawn before the side exists, so
    // their memory is in both sides' peaks alike.
    const std::vector<QueryCase> queries = MakeQueries(std::stoi(a[3]));
    const auto query =
        std::find_if(queries.begin(), queries.end(), [&](const QueryCase& q) { return a[2] == q.label; });
    if (query == queries.end()) throw std::runtime_error("no query " + a[2]);
    std::unique_ptr<SqlSide> side = MakeSide(a[0]);
    const QueryOutcome outcome = RunQuery(*side, a[4], *query);
    std::ofstream out(a[5]);
    for (const std::string& line : outcome.lines) out << line << '\n';
    std::printf("result %.9f %lld %016llx\n", outcome.seconds, static_cast<long long>(outcome.rows),
                static_cast<unsigned long long>(outcome.digest));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

// --- parent -------------------------------------------------------------

struct SideRun {
  bool ok = false;
  double seconds = 0;
  long long rows = 0;
  std::string digest;
  long peakKiB = 0;
  std::string error;  // the child's message when it failed
};

// One load or query run in a child: "loaded SECONDS" or "result SECONDS
// ROWS DIGEST".
SideRun RunChildProcess(const std::vector<std::string>& args, const fs::path& errorFile, int timeoutSeconds) {
  ChildRunOptions options;
  options.errorFile = errorFile.string();
  options.timeoutSeconds = timeoutSeconds;
  const ChildReply reply = CallChild(args, options);
  SideRun run;
  run.peakKiB = reply.peakKiB;
  run.error = reply.error;
  const std::vector<std::string>& f = reply.fields;
  try {
    if (reply.ok && reply.word == "loaded" && f.size() == 1) {
      run.seconds = std::stod(f[0]);
      run.ok = true;
    } else if (reply.ok && reply.word == "result" && f.size() == 3) {
      run.seconds = std::stod(f[0]);
      run.rows = std::stoll(f[1]);
      run.digest = f[2];
      run.ok = true;
    }
  } catch (const std::exception&) {
    run.ok = false;
  }
  if (reply.ok && !run.ok) run.error = "unexpected reply '" + reply.word + "'";
  return run;
}

void CopyFiles(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), to / entry.path().filename());
  }
}

// Removes the directory tree on every path out of the run.
struct ScratchDir {
  fs::path path;
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::string Mib(long kib) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return buffer;
}

// The first line where the two sides' captured results differ.
void PrintFirstDifference(const fs::path& engineLines, const fs::path& sqliteLines) {
  std::ifstream e(engineLines), s(sqliteLines);
  std::string el, sl;
  for (long line = 1;; ++line) {
    const bool eMore = static_cast<bool>(std::getline(e, el));
    const bool sMore = static_cast<bool>(std::getline(s, sl));
    if (!eMore && !sMore) {
      std::printf("    (the captured rows agree; the difference is in a later run)\n");
      return;
    }
    if (!eMore || !sMore || el != sl) {
      std::printf("    first difference at result line %ld:\n      engine: %s\n      SQLite: %s\n", line,
                  eMore ? el.c_str() : "(end)", sMore ? sl.c_str() : "(end)");
      return;
    }
  }
}

// Each selected query's plan on both sides, from the loaded databases.
int Explain(const Options& o, const fs::path& base) {
  std::string plans[2];
  const char* const sides[] = {"engine", "sqlite"};
  for (int s = 0; s < 2; ++s) {
    std::vector<std::string> argv = {SelfExecutable(), "--child",           sides[s],
                                     "explain",        std::to_string(o.n), (base / sides[s]).string()};
    ChildProcess::Options options;
    options.captureOutput = true;
    const ChildOutcome outcome = ChildProcess::Run(argv, options);
    if (!outcome.Succeeded()) throw std::runtime_error(std::string("explaining on ") + sides[s] + " failed");
    plans[s] = outcome.output;
  }
  for (const QueryCase& q : MakeQueries(o.n)) {
    if (!Selected(o, q)) continue;
    std::printf("\n%s  %s\n", q.label, q.sql.c_str());
    for (int s = 0; s < 2; ++s) {
      std::printf("  %s:\n", s == 0 ? "engine" : "SQLite");
      std::istringstream in(plans[s]);
      const std::string prefix = std::string("plan ") + q.label + " ";
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) std::printf("    %s\n", line.c_str() + prefix.size());
      }
    }
  }
  return 0;
}

int RunParent(const Options& o) {
  std::string pattern = (fs::path(o.dir) / "sql_bench.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a run directory in " + o.dir);
  const ScratchDir scratch{pattern};
  const fs::path base = scratch.path;
  const char* const sides[] = {"engine", "sqlite"};

  std::printf(
      "sql_bench: N = %d rows in A, %d in B; median of %d run(s) per side, the sides taking turns; "
      "SQLite %s in WAL with synchronous=NORMAL, the engine without a flush at commit\n",
      o.n, 3 * o.n, o.repeat, sqlite3_libversion());
  for (const char* side : sides) {
    fs::create_directories(base / side);
    const SideRun load = RunChildProcess({side, "load", std::to_string(o.n), (base / side).string()},
                                         base / (std::string(side) + ".err"), o.timeoutSeconds);
    if (!load.ok) throw std::runtime_error(std::string("loading the ") + side + " database failed: " + load.error);
    std::printf("loaded %s: %.2f s, peak %s\n", side, load.seconds, Mib(load.peakKiB).c_str());
  }
  if (o.explain) return Explain(o, base);
  std::printf(
      "time: the runs of a query and the close after them, in ms; ratio: SQLite time / engine time "
      "(>= 1.00: the engine is as fast)\n\n");
  std::printf("%-4s %-40s %6s %11s %11s %6s %11s %11s\n", "q", "query", "runs", "engine ms", "SQLite ms", "ratio",
              "engine peak", "SQLite peak");
  std::fflush(stdout);

  bool failed = false;
  double minRatio = 0;
  bool haveRatio = false;
  for (const QueryCase& q : MakeQueries(o.n)) {
    if (!Selected(o, q)) continue;
    std::vector<SideRun> runs[2];
    for (int r = 0; r < o.repeat; ++r) {
      for (int s = 0; s < 2; ++s) {
        const fs::path runDir = base / (std::string("run.") + sides[s]);
        const ScratchDir cleanup{runDir};
        CopyFiles(base / sides[s], runDir);
        runs[s].push_back(RunChildProcess({sides[s], "query", q.label, std::to_string(o.n), runDir.string(),
                                           (base / (std::string(sides[s]) + ".lines")).string()},
                                          base / (std::string(sides[s]) + ".err"), o.timeoutSeconds));
      }
    }
    std::string cell[2], peak[2];
    double seconds[2] = {0, 0};
    bool ok = true;
    std::string error;
    for (int s = 0; s < 2; ++s) {
      std::vector<double> times;
      long peakKiB = 0;
      bool sideOk = true;
      for (const SideRun& run : runs[s]) {
        if (!run.ok) {
          sideOk = false;
          error += std::string(error.empty() ? "" : "; ") + sides[s] + ": " + run.error;
        }
        times.push_back(run.seconds);
        peakKiB = std::max(peakKiB, run.peakKiB);
      }
      seconds[s] = Median(times);
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.1f", seconds[s] * 1000.0);
      cell[s] = sideOk ? buffer : "FAILED";
      peak[s] = sideOk ? Mib(peakKiB) : "-";
      ok = ok && sideOk;
    }
    // Every run of both sides must give the same digest.
    bool equal = ok;
    for (int s = 0; ok && s < 2; ++s) {
      for (const SideRun& run : runs[s]) equal = equal && run.digest == runs[0].front().digest;
    }
    std::string ratio = "-";
    if (ok && seconds[0] > 0) {
      const double r = seconds[1] / seconds[0];
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.2f", r);
      ratio = buffer;
      if (!haveRatio || r < minRatio) minRatio = r;
      haveRatio = true;
    }
    std::printf("%-4s %-40s %6zu %11s %11s %6s %11s %11s\n", q.label, q.title, q.runs.size(), cell[0].c_str(),
                cell[1].c_str(), ratio.c_str(), peak[0].c_str(), peak[1].c_str());
    if (!ok) {
      std::printf("  FAILED %s: %s\n    %s\n", q.label, q.sql.c_str(), error.c_str());
      failed = true;
    } else if (!equal) {
      std::printf("  MISMATCH %s: %s\n    engine rows %lld, SQLite rows %lld\n", q.label, q.sql.c_str(),
                  runs[0].front().rows, runs[1].front().rows);
      if (!q.verify.empty()) std::printf("    read back with: %s\n", q.verify.c_str());
      PrintFirstDifference(base / "engine.lines", base / "sqlite.lines");
      failed = true;
    }
    std::fflush(stdout);
  }
  if (haveRatio && !failed) {
    std::printf("min ratio engine/SQLite: %.2f\n", minRatio);
  } else if (haveRatio) {
    std::printf("min ratio engine/SQLite: %.2f (with failed or differing queries, see above)\n", minRatio);
  } else {
    std::printf("min ratio engine/SQLite: n/a (no query measured on both sides)\n");
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--child") return RunChild({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "--spill") return RunSpillBench({args.begin() + 1, args.end()});
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--explain") {
      o.explain = true;
      continue;
    }
    if (i + 1 >= args.size()) Usage();
    const std::string& a = args[i];
    const std::string& v = args[++i];
    if (a == "--n") {
      o.n = std::atoi(v.c_str());
      if (o.n < 1000) Usage();  // query 7 joins on ids up to 1000
    } else if (a == "--repeat") {
      o.repeat = std::atoi(v.c_str());
      if (o.repeat <= 0) Usage();
    } else if (a == "--timeout") {
      o.timeoutSeconds = std::atoi(v.c_str());
      if (o.timeoutSeconds <= 0) Usage();
    } else if (a == "--dir") {
      o.dir = v;
    } else if (a == "--query") {
      std::istringstream list(v);
      for (std::string label; std::getline(list, label, ',');) o.queries.push_back(label);
    } else {
      Usage();
    }
  }
  if (o.dir.empty()) o.dir = fs::temp_directory_path().string();
  try {
    fs::create_directories(o.dir);
    o.dir = fs::canonical(o.dir).string();
    return RunParent(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sql_bench: %s\n", e.what());
    return 1;
  }
}
