// What the load's workers logged (load_workload.h), and the check of a
// table against it: every row that should be there is there and no other,
// and each row's Count is exactly the number of increments logged for it
// (for a deleted row, the Count it had when it went). A worker that was
// killed may have left one step open, which may or may not have happened:
// the table must then agree with one of the two.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zid::load {

struct LoadStep {
  char kind = 0;  // 'i' increment, 'n' insert, 'd' delete
  std::int64_t id = 0;
  std::int64_t count = 0;  // of a delete: the row's Count when it went
};

struct LoadWorkerLog {
  std::vector<LoadStep> done;    // the steps that succeeded, in order
  std::optional<LoadStep> open;  // begun, not known to have succeeded
};

// Reads a worker's log; a line that is not whole (the process died while
// writing it) counts as never written.
LoadWorkerLog ReadLoadLog(const std::string& path);

class LoadLedger {
 public:
  explicit LoadLedger(std::int64_t baseRows);
  // Adds a worker's log. An open step is allowed only when openAllowed (the
  // worker was killed); otherwise it is a fault.
  void Add(const LoadWorkerLog& log, bool openAllowed);

  // The table's rows, Id -> Count, against the logs: the faults found,
  // none when they agree.
  std::vector<std::string> Check(const std::map<std::int64_t, std::int64_t>& rows) const;

  std::int64_t Increments() const { return increments_; }
  std::int64_t Steps() const { return steps_; }

 private:
  struct Expected {
    std::map<std::int64_t, std::int64_t> rows;  // Id -> Count
    std::vector<std::string> faults;
  };
  // The rows the logged steps leave, with the open steps in `applied`.
  Expected Replay(const std::vector<LoadStep>& applied) const;

  std::int64_t baseRows_;
  std::vector<LoadStep> done_;
  std::vector<LoadStep> open_;
  std::vector<std::string> faults_;
  std::int64_t increments_ = 0;
  std::int64_t steps_ = 0;
};

}  // namespace zid::load
