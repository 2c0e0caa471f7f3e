// The multi-user load's worker loop and its log.
#include "load/load_workload.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

namespace zid::load {
namespace {

// The worker's log, one write() per line so that a killed process leaves
// whole lines behind.
class LoadLog {
 public:
  explicit LoadLog(const std::string& path) {
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot create the log " + path);
  }
  ~LoadLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoadLog(const LoadLog&) = delete;
  LoadLog& operator=(const LoadLog&) = delete;

  void Line(const std::string& text) {
    if (fd_ < 0) return;
    const std::string line = text + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("cannot write the log");
  }

 private:
  int fd_ = -1;
};

// The pause after a "try again", short and random so that the workers do
// not meet again in step.
void Backoff(std::mt19937& random) { ::usleep(200 + random() % 800); }

}  // namespace

LoadWorkerTally RunLoadWorker(LoadTable& table, const LoadWorkerOptions& options) {
  std::mt19937 random(options.seed);
  LoadLog log(options.logPath);
  LoadWorkerTally tally;
  std::vector<std::int64_t> own;  // the worker's rows still present
  std::int64_t nextId = std::int64_t(options.worker) * kLoadIdsPerWorker + 1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::microseconds(std::int64_t(options.seconds * 1e6));
  auto timeLeft = [&] { return std::chrono::steady_clock::now() < deadline; };
  // Runs one attempt after another while the answer is "try again"; false
  // when the time ran out first (the step is given up).
  auto attempt = [&](const std::function<LoadOutcome()>& step, LoadOutcome& outcome) {
    while ((outcome = step()) == LoadOutcome::Retry) {
      ++tally.retries;
      if (!timeLeft()) {
        log.Line("-");
        ++tally.abandoned;
        return false;
      }
      Backoff(random);
    }
    return true;
  };

  while (tally.steps() < options.steps && timeLeft()) {
    const unsigned roll = random() % 100;
    LoadOutcome outcome = LoadOutcome::Done;
    if (roll < 70) {
      // An increment of any row; a row deleted meanwhile is left for another.
      for (;;) {
        const std::optional<std::int64_t> id = table.PickRow(random);
        if (!id) break;
        log.Line("> i " + std::to_string(*id));
        if (!attempt([&] { return table.Increment(*id); }, outcome)) return tally;
        if (outcome == LoadOutcome::Done) {
          log.Line("=");
          ++tally.increments;
          break;
        }
      }
    } else if (roll < 85 || own.empty()) {
      const std::int64_t id = nextId++;
      log.Line("> n " + std::to_string(id));
      if (!attempt([&] { return table.Insert(id, options.worker); }, outcome)) return tally;
      if (outcome != LoadOutcome::Done) throw std::runtime_error("insert of " + std::to_string(id) + " failed");
      log.Line("=");
      own.push_back(id);
      ++tally.inserts;
    } else {
      const std::size_t at = random() % own.size();
      const std::int64_t id = own[at];
      // Others may add to the row's Count up to the moment it goes: each
      // attempt reads it first.
      std::int64_t count = 0;
      auto step = [&] {
        const std::optional<std::int64_t> now = table.CountOf(id);
        if (!now) throw std::runtime_error("own row " + std::to_string(id) + " is missing");
        count = *now;
        log.Line("> d " + std::to_string(id) + " " + std::to_string(count));
        return table.Delete(id, count);
      };
      if (!attempt(step, outcome)) return tally;
      if (outcome != LoadOutcome::Done) throw std::runtime_error("own row " + std::to_string(id) + " is gone");
      log.Line("=");
      own[at] = own.back();
      own.pop_back();
      ++tally.deletes;
    }
  }
  return tally;
}

}  // namespace zid::load
