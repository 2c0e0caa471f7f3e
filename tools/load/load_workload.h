// The multi-user load: one worker process's loop over a table that several
// processes share. Each step, chosen at random, adds one to the Count of a
// random row, inserts a row of the worker's own, or deletes one of its own
// rows; a step the store answers "try again" (a lock not had in time, a row
// changed under it) is tried again, and every step that succeeds is written
// to the worker's log as it happens, so that the table at the end can be
// checked against what the workers were told (load_ledger.h).
//
// The table: "Load" with Id (INTEGER, primary index "PK"), Owner and Count
// (INTEGER). Rows 1..baseRows exist before the workers start (Owner 0,
// Count 0); worker w (1, 2, ...) inserts the Ids w * kLoadIdsPerWorker + 1,
// + 2, ... with Owner w. Ids are never used twice.
//
// The log: one line per step, written with one write() before the step
// ("> i ID", "> n ID", "> d ID COUNT": increment, insert, delete of a row
// whose Count is COUNT) and one after it succeeded ("="), or "-" when it was
// given up at the end of the run without having happened. A process killed
// between the two leaves its last step open: it may or may not have
// happened. The store behind the loop is the engine's (engine_load_table.h)
// or, in the benchmark, SQLite's.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace zid::load {

inline constexpr std::int64_t kLoadIdsPerWorker = 1000000;

enum class LoadOutcome {
  Done,   // the step happened and is committed
  Retry,  // the store said "try again": nothing happened
  Gone,   // the row is not there (any more): nothing happened
};

// One worker's connection to the shared table.
class LoadTable {
 public:
  virtual ~LoadTable() = default;
  // The Id of a row picked at random; none when the table is empty.
  virtual std::optional<std::int64_t> PickRow(std::mt19937& random) = 0;
  virtual LoadOutcome Increment(std::int64_t id) = 0;
  virtual LoadOutcome Insert(std::int64_t id, int owner) = 0;
  // The row's Count as it is now (read before a delete).
  virtual std::optional<std::int64_t> CountOf(std::int64_t id) = 0;
  // Deletes the row if its Count is still `count` (else Retry).
  virtual LoadOutcome Delete(std::int64_t id, std::int64_t count) = 0;
  // "Try again" answers so far that said a lock wait ran out (the engine's
  // -12, -13 and 20233, SQLite's busy timeout), as against a row changed
  // under the step.
  long WaitsRunOut() const { return waitsRunOut_; }

 protected:
  long waitsRunOut_ = 0;
};

struct LoadWorkerOptions {
  int worker = 1;  // 1, 2, ...: the owner of the rows it inserts
  std::uint32_t seed = 1;
  int steps = 1000;     // the loop ends after this many steps ...
  double seconds = 10;  // ... or after this long, whichever is first
  std::string logPath;  // empty: no log
};

struct LoadWorkerTally {
  int increments = 0, inserts = 0, deletes = 0;
  int retries = 0;    // "try again" answers
  int abandoned = 0;  // steps still answered "try again" when the time ran out
  int steps() const { return increments + inserts + deletes; }
};

// Runs the loop until the steps or the time are used up (a step that is
// still answered "try again" then is given up). A row of the worker's own
// that is gone, or a store error, raises.
LoadWorkerTally RunLoadWorker(LoadTable& table, const LoadWorkerOptions& options);

}  // namespace zid::load
