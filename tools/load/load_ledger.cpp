// Reading the load's logs and checking a table against them.
#include "load/load_ledger.h"

#include <fstream>
#include <sstream>

namespace zid::load {

// A missing file gives an empty log; each newline-ended line is a mark, where = moves the open
// step to done and - drops it, or a step line, and text after the last newline is ignored.
LoadWorkerLog ReadLoadLog(const std::string& path) {
  LoadWorkerLog log;
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only lines ended by their newline were written whole.
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = all.substr(start, end - start);
    if (line == "=" || line == "-") {
      if (log.open && line == "=") log.done.push_back(*log.open);
      log.open.reset();
      continue;
    }
    std::istringstream fields(line);
    std::string mark;
    LoadStep step;
    // Only deletes carry a count: "> d 1000003 4" gives kind d, Id 1000003, count 4; a line
    // without > or with a field missing or not a number is skipped.
    fields >> mark >> step.kind >> step.id;
    if (step.kind == 'd') fields >> step.count;
    if (mark != ">" || fields.fail()) continue;
    // A new step begins only once the one before is settled: an open step
    // followed by another did not happen.
    log.open = step;
  }
  return log;
}

LoadLedger::LoadLedger(std::int64_t baseRows) : baseRows_(baseRows) {}

// Done steps keep the order the logs are added in; increments_ counts only 'i' steps, steps_ every
// done step.
void LoadLedger::Add(const LoadWorkerLog& log, bool openAllowed) {
  done_.insert(done_.end(), log.done.begin(), log.done.end());
  for (const LoadStep& s : log.done)
    if (s.kind == 'i') ++increments_;
  steps_ += std::int64_t(log.done.size());
  if (log.open) {
    if (openAllowed) open_.push_back(*log.open);
    else
      faults_.push_back("a worker that finished left a step open: " + std::string(1, log.open->kind) + " " +
                        std::to_string(log.open->id));
  }
}

// Base rows start at Count 0 and inserts add rows before increments are applied, so the order of
// the logs does not matter; a row's Count is the number of increments logged for its Id, and a
// delete must carry that number: Id 7 incremented three times and deleted with count 3 matches and
// is removed, with count 2 it is a fault; a second delete of an Id finds it gone.
LoadLedger::Expected LoadLedger::Replay(const std::vector<LoadStep>& applied) const {
  Expected e;
  for (std::int64_t id = 1; id <= baseRows_; ++id) e.rows[id] = 0;
  std::map<std::int64_t, std::int64_t> increments;
  std::vector<const LoadStep*> deletes;
  auto take = [&](const LoadStep& s) {
    if (s.kind == 'i') ++increments[s.id];
    if (s.kind == 'n') {
      if (!e.rows.emplace(s.id, 0).second) e.faults.push_back("Id " + std::to_string(s.id) + " inserted twice");
    }
    if (s.kind == 'd') deletes.push_back(&s);
  };
  for (const LoadStep& s : done_) take(s);
  for (const LoadStep& s : applied) take(s);
  for (const auto& [id, count] : increments) {
    auto row = e.rows.find(id);
    if (row == e.rows.end()) e.faults.push_back("Id " + std::to_string(id) + " incremented but never inserted");
    else row->second = count;
  }
  for (const LoadStep* d : deletes) {
    auto row = e.rows.find(d->id);
    if (row == e.rows.end()) {
      e.faults.push_back("Id " + std::to_string(d->id) + " deleted but not there");
      continue;
    }
    if (row->second != d->count)
      e.faults.push_back("Id " + std::to_string(d->id) + " went with Count " + std::to_string(d->count) + ", " +
                         std::to_string(row->second) + " increments logged");
    e.rows.erase(row);
  }
  return e;
}

std::vector<std::string> LoadLedger::Check(const std::map<std::int64_t, std::int64_t>& rows) const {
  std::vector<std::string> best;
  // Every combination of the open steps happening or not (a killed worker
  // leaves at most one).
  const std::size_t combinations = std::size_t(1) << open_.size();
  // Bit i of mask applies open_[i]: with two open steps masks 0 to 3 try neither, the first, the
  // second and both; a combination with no faults ends the check, otherwise the shortest list is
  // kept, mask 0's first.
  for (std::size_t mask = 0; mask < combinations; ++mask) {
    std::vector<LoadStep> applied;
    for (std::size_t i = 0; i < open_.size(); ++i)
      if (mask & (std::size_t(1) << i)) applied.push_back(open_[i]);
    Expected e = Replay(applied);
    std::vector<std::string> faults = faults_;
    faults.insert(faults.end(), e.faults.begin(), e.faults.end());
    for (const auto& [id, count] : e.rows) {
      auto row = rows.find(id);
      if (row == rows.end()) faults.push_back("Id " + std::to_string(id) + " is missing");
      else if (row->second != count)
        faults.push_back("Id " + std::to_string(id) + " has Count " + std::to_string(row->second) + ", " +
                         std::to_string(count) + " increments logged");
    }
    // Rows in the table that the replay did not leave are faults too.
    for (const auto& [id, count] : rows)
      if (!e.rows.count(id)) faults.push_back("Id " + std::to_string(id) + " should not be there");
    if (faults.empty()) return {};
    if (mask == 0 || faults.size() < best.size()) best = std::move(faults);
  }
  return best;
}

}  // namespace zid::load
