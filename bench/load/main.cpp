// load_bench: several processes share one table, the engine's multi-user
// mode against SQLite. Each process runs the multi-user load
// (tools/load/load_workload.h: increments of random rows, inserts, deletes
// of its own rows, every step committed on its own) for a fixed time, with
// 1, 2, 4 and 8 processes, and from 2 processes on a mixed row where every
// second process runs each step inside a transaction of its own; the table
// shows the steps per second of all of them, how they spread over the
// processes (the slowest and the fastest), the share of the steps that the
// transactional processes made (half of them in a mixed row: 50% is fair),
// the "try again" answers, and whether the table at the end agrees with
// what every process logged (a wrong table shows as FAILED, never as a
// figure). SQLite runs every step in a transaction (BEGIN IMMEDIATE) in
// both rows. --polling-waits makes the engine's waits ask again after each
// pause instead of ending at the release in turns (the waits of earlier
// builds); --compare-polling runs both, each engine row followed by the
// same row polling, so that the two meet the same machine load. The "run
// out" column counts the retries that were lock waits running out (-12,
// -13, 20233; SQLite's busy timeout).
//
//   load_bench [--processes 1,2,4,8] [--seconds 3] [--rows 20] [--dir DIR] [--durable]
//              [--no-mixed] [--polling-waits] [--compare-polling] [--engine-only]
//
// --engine-only leaves SQLite out (for profiling the engine's side alone).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "disk/database_file.h"
#include "load/engine_load_table.h"
#include "load/load_ledger.h"
#include "sqlite_load_table.h"

namespace {

struct Options {
  std::vector<int> processes{1, 2, 4, 8};
  double seconds = 3;
  std::int64_t rows = 20;
  std::string dir = ".";
  bool durable = false;
  bool mixed = true;
  bool comparePolling = false;
  bool engineOnly = false;
};

struct Side {
  const char* name;
  bool pollingWaits;  // the engine's waits ask again after each pause
  std::function<void(const std::string& file, std::int64_t rows)> create;
  std::function<std::unique_ptr<zid::load::LoadTable>(const std::string& file, bool durable, bool transactions)> open;
  std::function<std::map<std::int64_t, std::int64_t>(const std::string& file)> read;
};

struct Row {
  double stepsPerSecond = 0, minPerProcess = 0, maxPerProcess = 0;
  double transactionalShare = 0;  // of the steps, those of transactional processes
  long retries = 0;
  long waitsRunOut = 0;  // of the retries, lock waits that ran out (-12, -13, 20233; SQLITE_BUSY)
  std::string check;
};

// Process w runs each step in a transaction of its own in a mixed run when
// w is even (half of them).
bool Transactional(bool mixed, int w) { return mixed && w % 2 == 0; }

Row Run(const Side& side, int processes, bool mixed, const Options& options) {
  const std::string dir = options.dir + "/load-" + side.name + "-" + std::to_string(processes) + (mixed ? "m" : "");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/load.db";
  side.create(file, options.rows);

  // The children inherit the kind of wait.
  zid::ZIDSetByteLockWaits(!side.pollingWaits);
  // Nothing buffered may be written twice by the children.
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int w = 1; w <= processes; ++w) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      int code = 0;
      try {
        std::unique_ptr<zid::load::LoadTable> table = side.open(file, options.durable, Transactional(mixed, w));
        zid::load::LoadWorkerOptions worker;
        worker.worker = w;
        worker.seed = 104729u * std::uint32_t(w) + 17u;
        worker.steps = 1 << 30;
        worker.seconds = options.seconds;
        worker.logPath = dir + "/worker" + std::to_string(w) + ".log";
        const zid::load::LoadWorkerTally tally = zid::load::RunLoadWorker(*table, worker);
        std::ofstream(dir + "/worker" + std::to_string(w) + ".tally")
            << tally.steps() << " " << tally.retries << " " << table->WaitsRunOut() << std::flush;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s worker %d: %s\n", side.name, w, e.what());
        code = 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  bool allExited = true;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) allExited = false;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Row row;
  zid::load::LoadLedger ledger(options.rows);
  std::vector<double> rates;
  long allSteps = 0, transactionalSteps = 0;
  for (int w = 1; w <= processes; ++w) {
    ledger.Add(zid::load::ReadLoadLog(dir + "/worker" + std::to_string(w) + ".log"), false);
    long steps = 0, retries = 0, runOut = 0;
    std::ifstream(dir + "/worker" + std::to_string(w) + ".tally") >> steps >> retries >> runOut;
    row.waitsRunOut += runOut;
    rates.push_back(double(steps) / wall);
    row.retries += retries;
    allSteps += steps;
    if (Transactional(mixed, w)) transactionalSteps += steps;
  }
  row.transactionalShare = allSteps > 0 ? double(transactionalSteps) / double(allSteps) : 0;
  row.stepsPerSecond = double(ledger.Steps()) / wall;
  row.minPerProcess = *std::min_element(rates.begin(), rates.end());
  row.maxPerProcess = *std::max_element(rates.begin(), rates.end());
  const std::vector<std::string> faults = ledger.Check(side.read(file));
  if (!allExited) row.check = "FAILED (a process failed)";
  else if (!faults.empty())
    row.check = "FAILED (" + std::to_string(faults.size()) + " faults, first: " + faults.front() + ")";
  else row.check = "ok";
  std::filesystem::remove_all(dir);
  return row;
}

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
  return out;
}

double LoadAverage() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--processes") options.processes = ParseList(value());
    else if (arg == "--seconds") options.seconds = std::stod(value());
    else if (arg == "--rows") options.rows = std::stoll(value());
    else if (arg == "--dir") options.dir = value();
    else if (arg == "--durable") options.durable = true;
    else if (arg == "--no-mixed") options.mixed = false;
    else if (arg == "--polling-waits") zid::ZIDSetByteLockWaits(false);
    else if (arg == "--compare-polling") options.comparePolling = true;
    else if (arg == "--engine-only") options.engineOnly = true;
    else {
      std::fprintf(stderr,
                   "usage: load_bench [--processes 1,2,4,8] [--seconds S] [--rows N] [--dir DIR] [--durable]\n"
                   "                  [--no-mixed] [--polling-waits] [--compare-polling] [--engine-only]\n");
      return 2;
    }
  }
  const bool polling = !zid::ZIDByteLockWaits();
  auto openEngine = [](const std::string& file, bool durable,
                       bool transactions) -> std::unique_ptr<zid::load::LoadTable> {
    return std::make_unique<zid::load::EngineLoadTable>(file, durable, transactions);
  };
  std::vector<Side> sides = {
      {"engine", polling, zid::load::CreateEngineLoadTable, openEngine, zid::load::ReadEngineLoadRows},
      {"polling", true, zid::load::CreateEngineLoadTable, openEngine, zid::load::ReadEngineLoadRows},
      {"sqlite", false, CreateSqliteLoadTable,
       [](const std::string& file, bool durable, bool) -> std::unique_ptr<zid::load::LoadTable> {
         return std::make_unique<SqliteLoadTable>(file, durable);
       },
       ReadSqliteLoadRows},
  };
  if (options.engineOnly) sides.pop_back();
  if (!options.comparePolling || polling) sides.erase(sides.begin() + 1);

  std::printf(
      "load_bench: %lld base rows, %.1f s per run, SQLite %s (rollback journal, busy_timeout 5000 ms, "
      "BEGIN IMMEDIATE per step)\n",
      static_cast<long long>(options.rows), options.seconds, sqlite3_libversion());
  std::printf("commits: %s\n", options.durable ? "durable (engine FlushOnCommit on, SQLite synchronous=FULL)"
                                               : "fast (engine FlushOnCommit off, SQLite synchronous=OFF)");
  std::printf("load average at the start: %.2f on %ld cores\n\n", LoadAverage(), ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf(
      "engine waits: %s%s\n\n", polling ? "ask again after each pause" : "end at the release, in turns",
      options.comparePolling && !polling ? " (polling: the engine asking again after each pause, as before)" : "");
  std::printf("%-8s %9s %6s %9s %12s %12s %8s %9s %8s %8s  %s\n", "side", "processes", "row", "steps/s", "min/process",
              "max/process", "max/min", "txn share", "retries", "run out", "check");
  bool failed = false;
  for (int p : options.processes) {
    for (bool mixed : {false, true}) {
      if (mixed && (!options.mixed || p < 2)) continue;
      for (const Side& side : sides) {
        Row row;
        try {
          row = Run(side, p, mixed, options);
        } catch (const std::exception& e) {
          row.check = std::string("FAILED (") + e.what() + ")";
        }
        if (row.check != "ok") failed = true;
        const double spread = row.minPerProcess > 0 ? row.maxPerProcess / row.minPerProcess : 0;
        std::printf("%-8s %9d %6s %9.0f %12.0f %12.0f %8.1f %8.0f%% %8ld %8ld  %s\n", side.name, p,
                    mixed ? "mixed" : "auto", row.stepsPerSecond, row.minPerProcess, row.maxPerProcess, spread,
                    100 * row.transactionalShare, row.retries, row.waitsRunOut, row.check.c_str());
        std::fflush(stdout);
      }
    }
  }
  std::printf("\nload average at the end: %.2f\n", LoadAverage());
  return failed ? 1 : 0;
}
