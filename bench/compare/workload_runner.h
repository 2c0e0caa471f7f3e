// The five workloads as the harness runs them on one side, in the child
// process of that run: the state each starts from (an empty table, or N
// records inserted in one transaction and the database reopened), what is
// timed (the workload and the close after it, so nothing a side defers to
// its close escapes the clock; the read rows' pass again from a reopen
// until the passes last a quarter of a second), and the check of its result. A wrong result
// throws: a benchmark that lost records has no figure to report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "workload.h"

enum class WorkloadKind {
  InsertEach = 1,
  InsertInTransaction,
  ReadAll,
  Lookup,
  UpdateDelete,
  ReadEveryOrder,           // after a fill in one transaction and a reopen
  ReadEveryOrderAfterFill,  // right after a fill of one commit per record
};

struct WorkloadInfo {
  WorkloadKind kind;
  const char* title;
};
const std::vector<WorkloadInfo>& AllWorkloads();
// The memory rows' workloads: the fill (1) and the scan in every order
// after a reopen (6) and right after the fill (7).
const std::vector<WorkloadInfo>& MemoryWorkloads();

struct Measurement {
  std::int64_t ops = 0;
  double seconds = 0;
  double OpsPerSecond() const { return seconds > 0 ? static_cast<double>(ops) / seconds : 0; }
};

// Runs workload `kind` with n records on `side` (opened and closed here).
Measurement RunWorkload(Workload& side, WorkloadKind kind, const TableShape& shape, int n);

// Several sides of one program (the engine plain and encrypted) in one
// process, taking turns at the same workload so that what the machine and
// the disk do meanwhile (a flush taking 1 ms or 5 ms, another process's
// build) falls on every side alike. Each round times one turn of every
// side, the order rotating from round to round. The commit-per-record
// workloads (1, 5) are cut into kAlternatedSlices turns of consecutive
// commits on one database per side, the close counted in the last; the
// others take whole passes (2 inserts into a fresh file, 3 and 4 read the
// filled file, reopened), a turn repeating its side's pass until it lasts
// kMinTurnSeconds (a pass of a few milliseconds is shorter than a busy
// machine's time slice), the rounds going on until every side has
// kMinAlternatedRounds and a quarter second of them.
constexpr int kAlternatedSlices = 16;
constexpr int kMinAlternatedRounds = 5;
constexpr double kMinTurnSeconds = 0.05;

struct AlternatedRound {
  std::vector<std::int64_t> ops;  // each side's turn: what it did
  std::vector<double> seconds;    // and in what time
};
// Makes side s in a directory of its own, empty: a second call for the
// same side gets a fresh one (the side made before for it is gone).
using SideMaker = std::function<std::unique_ptr<Workload>(std::size_t side)>;
std::vector<AlternatedRound> RunAlternated(std::size_t sides, const SideMaker& make, WorkloadKind kind,
                                           const TableShape& shape, int n);

// The values every run generates before it starts its clock; a child that
// only builds these shows the harness's own share of a side's peak memory.
struct GeneratedValues {
  GeneratedValues(const TableShape& shape, int n);
  ValueTable records;        // record i, one column per field
  ValueTable updates;        // the two update values for the k-th record in table order
  std::vector<int> lookups;  // n record numbers drawn at random (fixed seed)
};
