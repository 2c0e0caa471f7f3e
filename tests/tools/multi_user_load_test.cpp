// Several real processes share one multi-user table as long as they like:
// each increments random rows, inserts rows and deletes its own, half of
// them inside a transaction per step, and logs every step the engine
// reports done. At the end the rows present and each row's Count agree
// exactly with the logs, `zid check` finds nothing, and nothing is left
// locked; one process killed with SIGKILL half-way leaves nothing that
// keeps the others from finishing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "disk/child_process.h"
#include "disk/lock_survey.h"
#include "load/engine_load_table.h"
#include "load/load_ledger.h"
#include "run_tool.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

using load::LoadWorkerLog;

struct LoadRun {
  int workers;
  double seconds;  // each worker's run
  int killed;      // the worker killed half-way (0: none)
  std::int64_t baseRows;
};

void PrintTo(const LoadRun& r, std::ostream* os) { *os << r.workers << " workers" << (r.killed ? ", one killed" : ""); }

// Workers of one test, each in a process of its own with a log of its own.
class LoadWorkers {
 public:
  std::string LogOf(int worker) const { return dir_.File("worker" + std::to_string(worker) + ".log"); }

  // Starts worker w in a process of its own (no database is open in this
  // one); the even workers run each step inside a transaction.
  std::unique_ptr<test::ChildProcess> StartWorker(int w, const std::string& file, double seconds) {
    return std::make_unique<test::ChildProcess>([=, this](const test::ChildProcess::Channel&) {
      load::EngineLoadTable table(file, /*durable=*/false, /*transactions=*/w % 2 == 0);
      load::LoadWorkerOptions options;
      options.worker = w;
      options.seed = 7919u * std::uint32_t(w) + std::uint32_t(::getpid());
      options.steps = 1 << 30;
      options.seconds = seconds;
      options.logPath = LogOf(w);
      const load::LoadWorkerTally tally = load::RunLoadWorker(table, options);
      std::fprintf(stderr, "worker %d: %d increments, %d inserts, %d deletes, %d retries, %d given up\n", w,
                   tally.increments, tally.inserts, tally.deletes, tally.retries, tally.abandoned);
      return 0;
    });
  }

 protected:
  test::TempDir dir_;
};

class MultiUserLoadTest : public ::testing::TestWithParam<LoadRun>, protected LoadWorkers {};

TEST_P(MultiUserLoadTest, TheTableAgreesWithWhatTheWorkersWereTold) {
  const LoadRun run = GetParam();
  const std::string file = dir_.File("load.zid");
  load::CreateEngineLoadTable(file, run.baseRows);

  std::vector<std::unique_ptr<test::ChildProcess>> workers;
  for (int w = 1; w <= run.workers; ++w) workers.push_back(StartWorker(w, file, run.seconds));

  // Half-way, one worker dies wherever it is; what the others had done by
  // then is noted, to see them go on afterwards.
  std::size_t doneAtKill = 0, doneAtEnd = 0;
  if (run.killed) {
    std::this_thread::sleep_for(std::chrono::duration<double>(run.seconds / 2));
    workers[std::size_t(run.killed - 1)]->Kill();
    for (int w = 1; w <= run.workers; ++w)
      if (w != run.killed) doneAtKill += load::ReadLoadLog(LogOf(w)).done.size();
  }

  load::LoadLedger ledger(run.baseRows);
  for (int w = 1; w <= run.workers; ++w) {
    SCOPED_TRACE("worker " + std::to_string(w));
    const bool killed = w == run.killed;
    const int code = workers[std::size_t(w - 1)]->Wait();
    if (!killed) {
      EXPECT_EQ(code, 0);
    }
    const LoadWorkerLog log = load::ReadLoadLog(LogOf(w));
    if (!killed) doneAtEnd += log.done.size();
    ledger.Add(log, killed);
  }
  if (run.killed) {
    EXPECT_GT(doneAtEnd, doneAtKill) << "no step after the kill";
  }
  EXPECT_GT(ledger.Increments(), 0);

  // Nothing is left open or locked, by the killed worker either.
  const TZIDLockSurvey survey = ZIDSurveyLocks(file);
  EXPECT_EQ(survey.slotsHeld, std::vector<SessionID>{});
  for (const TZIDTableLockSurvey& table : survey.tables) {
    EXPECT_FALSE(table.exclusive) << table.table;
    EXPECT_TRUE(table.holders.empty()) << table.table;
  }

  EXPECT_EQ(ledger.Check(load::ReadEngineLoadRows(file)), std::vector<std::string>{});
  const test::ToolResult check = test::RunTool("zid", {"check", file}, dir_.File(""));
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(Processes, MultiUserLoadTest,
                         ::testing::Values(LoadRun{8, 2.0, 0, 20}, LoadRun{4, 2.0, 2, 20}), [](const auto& info) {
                           return std::to_string(info.param.workers) + "Workers" +
                                  (info.param.killed ? "OneKilled" : "");
                         });

// Workers killed at random, one, two or all of them at a time, every 0.2 to
// 1.5 s, and new ones started in their place, for several rounds; at the
// end the last ones are killed too. Every step a worker was told is done is
// in the table, nothing else is, and `zid check` finds nothing: a run of
// the log kept by writers that all died (the file cut and grown again
// under it) replays whole. ZID_KILL_ROUNDS sets the rounds.
class MultiUserKillLoopTest : public ::testing::TestWithParam<int>, protected LoadWorkers {};

TEST_P(MultiUserKillLoopTest, NoCommittedStepIsLostWhateverIsKilled) {
  const int alive = GetParam();
  const char* roundsText = std::getenv("ZID_KILL_ROUNDS");
  const int rounds = roundsText ? std::atoi(roundsText) : 6;
  const std::string file = dir_.File("kills.zid");
  load::CreateEngineLoadTable(file, 20);
  std::mt19937 random(static_cast<unsigned>(::getpid()));
  std::vector<std::pair<int, std::unique_ptr<test::ChildProcess>>> workers;
  std::vector<int> killedWorkers;
  int next = 1;
  for (; next <= alive; ++next) workers.emplace_back(next, StartWorker(next, file, 600));
  for (int round = 0; round < rounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 1500)(random)));
    const int kills = std::uniform_int_distribution<int>(1, alive)(random);
    std::shuffle(workers.begin(), workers.end(), random);
    for (int k = 0; k < kills; ++k) {
      workers[std::size_t(k)].second->Kill();
      workers[std::size_t(k)].second->Wait();
      killedWorkers.push_back(workers[std::size_t(k)].first);
      workers[std::size_t(k)] = {next, StartWorker(next, file, 600)};
      ++next;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto& [w, process] : workers) {
    process->Kill();
    process->Wait();
    killedWorkers.push_back(w);
  }
  load::LoadLedger ledger(20);
  for (const int w : killedWorkers) ledger.Add(load::ReadLoadLog(LogOf(w)), /*killed=*/true);
  EXPECT_GT(ledger.Increments(), 0);
  EXPECT_EQ(ledger.Check(load::ReadEngineLoadRows(file)), std::vector<std::string>{});
  const test::ToolResult check = test::RunTool("zid", {"check", file}, dir_.File(""));
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(Workers, MultiUserKillLoopTest, ::testing::Values(2, 4),
                         [](const auto& info) { return std::to_string(info.param) + "Workers"; });

}  // namespace
}  // namespace zid
