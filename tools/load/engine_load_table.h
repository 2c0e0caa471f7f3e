// The multi-user load (load_workload.h) on the engine: the table "Load" in a
// database file, created once, and one worker's connection to it, a
// multi-user TZIDDatabase with a TZIDTable on the primary index, as an
// application shares a table with other processes, each step committing on
// its own or, with transactions, inside a transaction of its own. The
// statuses that mean "try again" are -4 and -5 (the row changed since it
// was read), -12 (the row is locked) and -13 (the table is locked), and a
// commit refused with 20233 (the changed tables could not be locked for it,
// the transaction is rolled back); -6 and -7 say the row is gone.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "load/load_workload.h"

namespace zid {
class TZIDDatabase;
class TZIDTable;
struct TZIDDataSetField;
}  // namespace zid

namespace zid::load {

// Creates the database file with the table "Load" and rows 1..baseRows.
void CreateEngineLoadTable(const std::string& file, std::int64_t baseRows);

// The table's rows, Id -> Count.
std::map<std::int64_t, std::int64_t> ReadEngineLoadRows(const std::string& file);

class EngineLoadTable : public LoadTable {
 public:
  // Connects to file in multi-user mode; durable: every commit is flushed;
  // transactions: every step runs inside a transaction of its own.
  EngineLoadTable(const std::string& file, bool durable, bool transactions);
  ~EngineLoadTable() override;

  std::optional<std::int64_t> PickRow(std::mt19937& random) override;
  LoadOutcome Increment(std::int64_t id) override;
  LoadOutcome Insert(std::int64_t id, int owner) override;
  std::optional<std::int64_t> CountOf(std::int64_t id) override;
  LoadOutcome Delete(std::int64_t id, std::int64_t count) override;

 private:
  // Runs a step, inside a transaction when asked: committed when it is
  // done, rolled back otherwise.
  LoadOutcome Step(const std::function<LoadOutcome()>& body);
  // Positions the dataset on the row with the Id; false when there is none.
  bool Locate(std::int64_t id);
  std::int64_t Get(const TZIDDataSetField& field) const;
  void Set(const TZIDDataSetField& field, std::int64_t value);

  std::unique_ptr<TZIDDatabase> db_;
  std::unique_ptr<TZIDTable> table_;
  const TZIDDataSetField* id_ = nullptr;
  const TZIDDataSetField* owner_ = nullptr;
  const TZIDDataSetField* count_ = nullptr;
  bool transactions_ = false;
};

}  // namespace zid::load
