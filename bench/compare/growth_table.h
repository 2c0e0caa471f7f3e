// The growth table zid_bench prints with --growth: for each workload, one
// row per table size N, each side's operations per second, the ratio
// engine/SQLite, each side's cost per record and how many times the cost at
// the smallest N it is, each side's peak memory and file size, and the
// ratio of the file sizes. Cost per record growing no faster than log N and
// an engine file at most twice SQLite's are what a reader looks for.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "comparison_table.h"

// One side's result for one row of the growth table.
struct GrowthFigure {
  SideFigure side;
  long long fileBytes = 0;
};

class GrowthTable {
 public:
  explicit GrowthTable(std::ostream& out) : out_(out) {}

  void PrintHeader();
  // Rows of one workload come in rising N; the first is the base of the
  // cost columns.
  void PrintRow(const std::string& workload, int n, const GrowthFigure& engine, const GrowthFigure& sqlite);
  bool AnyFailed() const { return failed_ > 0; }

 private:
  std::ostream& out_;
  // Nanoseconds per record at the first N of each workload, per side.
  std::map<std::string, double> baseEngine_, baseSqlite_;
  int failed_ = 0;
};
