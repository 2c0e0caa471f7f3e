// The side-by-side table zid_bench prints: one row per table shape, commit
// mode, workload and SQLite journal, with each side's operations per second,
// the ratio engine/SQLite and each side's peak memory, and as its last line
// "min ratio engine/SQLite: X.XX", the smallest ratio of the table. A side
// without a figure (not built, or its run failed) shows "n/a" or "FAILED";
// no number is ever made up for it, and the last line then says why it has
// no ratio.
#pragma once

#include <optional>
#include <ostream>
#include <string>

// One side's result for one row.
struct SideFigure {
  enum class State { NotBuilt, Failed, Measured } state = State::NotBuilt;
  double opsPerSecond = 0;
  long peakKiB = 0;
};

class ComparisonTable {
 public:
  explicit ComparisonTable(std::ostream& out) : out_(out) {}

  void PrintHeader();
  // Prints one row at once, so a long run shows its progress.
  void PrintRow(const std::string& table, const std::string& commits, const std::string& workload,
                const std::string& journal, const SideFigure& engine, const SideFigure& sqlite);
  // The closing line.
  void PrintMinRatio();
  bool AnyFailed() const { return failed_ > 0; }

 private:
  std::ostream& out_;
  std::optional<double> minRatio_;
  int rows_ = 0;
  int notBuilt_ = 0;
  int failed_ = 0;
};
