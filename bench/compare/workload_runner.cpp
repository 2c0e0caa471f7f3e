// Preparing, timing and checking one workload.
#include "workload_runner.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

void Expect(const char* what, std::int64_t got, std::int64_t want) {
  if (got != want) {
    throw std::runtime_error(std::string(what) + ": got " + std::to_string(got) + ", expected " + std::to_string(want));
  }
}

// The starting state of the read, lookup and update workloads: n records,
// stored in one transaction, the database closed and opened again.
void Populate(Workload& side, const ValueTable& records, int n) {
  side.Open();
  side.InsertInTransaction(records, 0, n);
  side.Close();
  side.Open();
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A read row's pass (the reads and the close after them, on a side just
// opened) lasts a few milliseconds at N = 10 000: too short for a clock on
// a shared machine to tell two sides apart. The pass is run again, the
// side reopened before each (untimed, as the first open is), until the
// passes together last kMinReadSeconds, so every pass starts from the state
// the first started from: a cold cache of the side's own, the file as the
// fill left it. The rate is the records of every pass over their time.
constexpr double kMinReadSeconds = 0.25;
constexpr int kMaxReadPasses = 1000;

template <typename Pass>
Measurement TimedPasses(Workload& side, const Pass& pass) {
  Measurement m;
  for (int passes = 0;; ++passes) {
    const Clock::time_point start = Clock::now();
    const std::int64_t records = pass();
    side.Close();
    m.seconds += Since(start);
    m.ops += records;
    if (m.seconds >= kMinReadSeconds || passes + 1 >= kMaxReadPasses) return m;
    side.Open();
  }
}

}  // namespace

const std::vector<WorkloadInfo>& AllWorkloads() {
  static const std::vector<WorkloadInfo> all = {
      {WorkloadKind::InsertEach, "1 insert, commit each"},
      {WorkloadKind::InsertInTransaction, "2 insert, one transaction"},
      {WorkloadKind::ReadAll, "3 read all in table order"},
      {WorkloadKind::Lookup, "4 look up random keys"},
      {WorkloadKind::UpdateDelete, "5 update 2 fields, delete"},
  };
  return all;
}

const std::vector<WorkloadInfo>& MemoryWorkloads() {
  static const std::vector<WorkloadInfo> memory = {
      {WorkloadKind::InsertEach, "1 insert, commit each"},
      {WorkloadKind::ReadEveryOrder, "6 read all, table + 2 indexes"},
      {WorkloadKind::ReadEveryOrderAfterFill, "7 as 6, right after 1's fill"},
  };
  return memory;
}

GeneratedValues::GeneratedValues(const TableShape& shape, int n)
    : records(n, static_cast<int>(shape.fields.size()), [&](int i) { return shape.Record(i); }),
      updates(n, 2, [&](int k) {
        return std::vector<BenchValue>{shape.Updated(k, 0), shape.Updated(k, 1)};
      }) {
  // A value cut to its field's length would make the sides store different data.
  for (int row = 0; row < n; ++row) {
    for (int column = 0; column < records.Columns(); ++column) {
      const FieldSpec& field = shape.fields[static_cast<std::size_t>(column)];
      if (field.kind == FieldKind::Text && static_cast<int>(records.Text(row, column).size()) > field.length) {
        throw std::logic_error("generated value too long for field " + field.name);
      }
    }
  }
  std::mt19937 random(20261212);
  std::uniform_int_distribution<int> pick(0, n - 1);
  lookups.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) lookups.push_back(pick(random));
}

Measurement RunWorkload(Workload& side, WorkloadKind kind, const TableShape& shape, int n) {
  const GeneratedValues values(shape, n);
  Measurement m;
  Clock::time_point start;
  switch (kind) {
    case WorkloadKind::InsertEach:
    case WorkloadKind::InsertInTransaction:
      side.Open();
      start = Clock::now();
      if (kind == WorkloadKind::InsertEach) {
        side.InsertEach(values.records, 0, n);
      } else {
        side.InsertInTransaction(values.records, 0, n);
      }
      side.Close();
      m.seconds = Since(start);
      m.ops = n;
      side.Open();
      Expect("records after the inserts", side.Count(), n);
      side.Close();
      break;
    case WorkloadKind::ReadEveryOrder:
    case WorkloadKind::ReadEveryOrderAfterFill: {
      if (kind == WorkloadKind::ReadEveryOrder) {
        Populate(side, values.records, n);
      } else {
        // The table as the fill of workload 1 leaves it: every
        // record its own commit, nothing reopened.
        side.Open();
        side.InsertEach(values.records, 0, n);
      }
      start = Clock::now();
      const std::int64_t read = side.ReadInEveryOrder();
      side.Close();
      m.seconds = Since(start);
      Expect("records read in every order", read, 3 * static_cast<std::int64_t>(n));
      m.ops = read;
      break;
    }
    case WorkloadKind::ReadAll: {
      Populate(side, values.records, n);
      m = TimedPasses(side, [&] {
        const std::int64_t read = side.ReadAll();
        Expect("records read", read, n);
        return read;
      });
      break;
    }
    case WorkloadKind::Lookup: {
      Populate(side, values.records, n);
      m = TimedPasses(side, [&] {
        const std::int64_t found = side.Lookup(values.records, values.lookups);
        Expect("keys found", found, n);
        return found;
      });
      break;
    }
    case WorkloadKind::UpdateDelete: {
      Populate(side, values.records, n);
      start = Clock::now();
      const std::int64_t updated = side.Update(values.updates, 0, n);
      const std::int64_t deleted = side.Delete(n);
      side.Close();
      m.seconds = Since(start);
      Expect("records updated", updated, n);
      Expect("records deleted", deleted, n);
      side.Open();
      Expect("records left", side.Count(), 0);
      side.Close();
      m.ops = updated + deleted;
      break;
    }
  }
  return m;
}

namespace {

// The side whose turn is `turn` of round `round`: the order rotates, so
// every side goes first as often as the others.
std::size_t SideOfTurn(std::size_t sides, int round, std::size_t turn) {
  return (static_cast<std::size_t>(round) + turn) % sides;
}

// Workloads 1 and 5: one database per side, the commits cut into slices;
// `slice(side, s, first, count)` does commits [first, first + count) of
// `total` and returns how many it did.
template <typename Slice>
std::vector<AlternatedRound> AlternatedSlices(std::vector<std::unique_ptr<Workload>>& open, int total,
                                              const Slice& slice) {
  const int rounds = std::min(kAlternatedSlices, total);
  std::vector<AlternatedRound> result(static_cast<std::size_t>(rounds));
  for (int r = 0; r < rounds; ++r) {
    const int first = static_cast<int>(static_cast<std::int64_t>(total) * r / rounds);
    const int end = static_cast<int>(static_cast<std::int64_t>(total) * (r + 1) / rounds);
    AlternatedRound& round = result[static_cast<std::size_t>(r)];
    round.ops.assign(open.size(), end - first);
    round.seconds.assign(open.size(), 0);
    for (std::size_t turn = 0; turn < open.size(); ++turn) {
      const std::size_t s = SideOfTurn(open.size(), r, turn);
      const Clock::time_point start = Clock::now();
      Expect("commits done", slice(*open[s], first, end - first), end - first);
      if (r + 1 == rounds) open[s]->Close();
      round.seconds[s] = Since(start);
    }
  }
  return result;
}

// Workloads 2 to 4: whole passes, `pass(side)` timed on each side in turn
// (it returns the records it did), again within the turn until the turn
// lasts kMinTurnSeconds; `before(s)` readies side s untimed before each.
template <typename Before, typename Pass>
std::vector<AlternatedRound> AlternatedPasses(std::size_t sides, const Before& before, const Pass& pass) {
  std::vector<AlternatedRound> result;
  std::vector<double> total(sides, 0);
  for (int r = 0; r < kMaxReadPasses; ++r) {
    AlternatedRound round;
    round.ops.assign(sides, 0);
    round.seconds.assign(sides, 0);
    for (std::size_t turn = 0; turn < sides; ++turn) {
      const std::size_t s = SideOfTurn(sides, r, turn);
      for (int passes = 0; round.seconds[s] < kMinTurnSeconds && passes < kMaxReadPasses; ++passes) {
        Workload& side = before(s);
        const Clock::time_point start = Clock::now();
        round.ops[s] += pass(side);
        side.Close();
        round.seconds[s] += Since(start);
      }
      total[s] += round.seconds[s];
    }
    result.push_back(std::move(round));
    if (r + 1 >= kMinAlternatedRounds && *std::min_element(total.begin(), total.end()) >= kMinReadSeconds) break;
  }
  return result;
}

}  // namespace

std::vector<AlternatedRound> RunAlternated(std::size_t sides, const SideMaker& make, WorkloadKind kind,
                                           const TableShape& shape, int n) {
  if (sides == 0) throw std::logic_error("no side to alternate");
  const GeneratedValues values(shape, n);
  std::vector<std::unique_ptr<Workload>> open(sides);
  std::vector<AlternatedRound> rounds;
  switch (kind) {
    case WorkloadKind::InsertEach:
      for (std::size_t s = 0; s < sides; ++s) {
        open[s] = make(s);
        open[s]->Open();
      }
      rounds = AlternatedSlices(open, n, [&](Workload& side, int first, int count) {
        side.InsertEach(values.records, first, count);
        return count;
      });
      for (auto& side : open) {
        side->Open();
        Expect("records after the inserts", side->Count(), n);
        side->Close();
      }
      break;
    case WorkloadKind::UpdateDelete:
      for (std::size_t s = 0; s < sides; ++s) {
        open[s] = make(s);
        Populate(*open[s], values.records, n);
      }
      // Updates in the first half of the slices, deletes in the second.
      rounds = AlternatedSlices(open, 2 * n, [&](Workload& side, int first, int count) {
        if (first + count <= n) return static_cast<int>(side.Update(values.updates, first, count));
        const int updated = first < n ? static_cast<int>(side.Update(values.updates, first, n - first)) : 0;
        return updated + static_cast<int>(side.Delete(first + count - std::max(first, n)));
      });
      for (auto& side : open) {
        side->Open();
        Expect("records left", side->Count(), 0);
        side->Close();
      }
      break;
    case WorkloadKind::InsertInTransaction:
      rounds = AlternatedPasses(
          sides,
          [&](std::size_t s) -> Workload& {
            open[s].reset();
            open[s] = make(s);
            open[s]->Open();
            return *open[s];
          },
          [&](Workload& side) {
            side.InsertInTransaction(values.records, 0, n);
            return static_cast<std::int64_t>(n);
          });
      for (auto& side : open) {
        side->Open();
        Expect("records after the inserts", side->Count(), n);
        side->Close();
      }
      break;
    case WorkloadKind::ReadAll:
    case WorkloadKind::Lookup: {
      for (std::size_t s = 0; s < sides; ++s) {
        open[s] = make(s);
        Populate(*open[s], values.records, n);
        open[s]->Close();
      }
      rounds = AlternatedPasses(
          sides,
          [&](std::size_t s) -> Workload& {
            open[s]->Open();
            return *open[s];
          },
          [&](Workload& side) {
            const std::int64_t done =
                kind == WorkloadKind::ReadAll ? side.ReadAll() : side.Lookup(values.records, values.lookups);
            Expect(kind == WorkloadKind::ReadAll ? "records read" : "keys found", done, n);
            return done;
          });
      break;
    }
    case WorkloadKind::ReadEveryOrder:
    case WorkloadKind::ReadEveryOrderAfterFill:
      throw std::logic_error("the memory rows are not alternated");
  }
  return rounds;
}
