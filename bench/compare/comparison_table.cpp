// Formatting the comparison table.
#include "comparison_table.h"

#include <cstdio>

namespace {

// The header and every row share these nine column widths, so the columns line up.
constexpr const char* kRowFormat = "%-8s %-8s %-27s %-10s %13s %13s %7s %11s %11s\n";

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string Cell(const SideFigure& figure, const std::string& value) {
  switch (figure.state) {
    case SideFigure::State::NotBuilt:
      return "n/a";
    case SideFigure::State::Failed:
      return "FAILED";
    case SideFigure::State::Measured:
      return value;
  }
  // Reached only for a value outside the enum's three states.
  return "n/a";
}

std::string Mib(long kib) { return Fixed(static_cast<double>(kib) / 1024.0, 1) + " MiB"; }

}  // namespace

void ComparisonTable::PrintHeader() {
  char line[256];
  std::snprintf(line, sizeof line, kRowFormat, "table", "commits", "workload", "journal", "engine ops/s",
                "SQLite ops/s", "ratio", "engine peak", "SQLite peak");
  out_ << line << std::flush;
}

void ComparisonTable::PrintRow(const std::string& table, const std::string& commits, const std::string& workload,
                               const std::string& journal, const SideFigure& engine, const SideFigure& sqlite) {
  ++rows_;
  // A ratio needs both sides measured and a positive SQLite rate: 5000 against 2500 ops/s prints
  // 2.00.
  std::string ratio = "n/a";
  if (engine.state == SideFigure::State::Measured && sqlite.state == SideFigure::State::Measured &&
      sqlite.opsPerSecond > 0) {
    const double r = engine.opsPerSecond / sqlite.opsPerSecond;
    ratio = Fixed(r, 2);
    // minRatio_ keeps the smallest ratio over all rows printed so far and stays empty until a row
    // has both figures.
    if (!minRatio_ || r < *minRatio_) minRatio_ = r;
  }
  // Each failed side counts once, so a row with both sides failed adds two.
  for (const SideFigure* f : {&engine, &sqlite}) {
    if (f->state == SideFigure::State::Failed) ++failed_;
  }
  // Only the engine's side is counted as not built.
  if (engine.state == SideFigure::State::NotBuilt) ++notBuilt_;
  char line[256];
  std::snprintf(line, sizeof line, kRowFormat, table.c_str(), commits.c_str(), workload.c_str(), journal.c_str(),
                Cell(engine, Fixed(engine.opsPerSecond, 0)).c_str(),
                Cell(sqlite, Fixed(sqlite.opsPerSecond, 0)).c_str(), ratio.c_str(),
                Cell(engine, Mib(engine.peakKiB)).c_str(), Cell(sqlite, Mib(sqlite.peakKiB)).c_str());
  out_ << line << std::flush;
}

void ComparisonTable::PrintMinRatio() {
  out_ << "min ratio engine/SQLite: ";
  // The checks run in this order: every row lacking an engine figure, then any failure, then some
  // missing figures or no ratio, and only then the number.
  if (notBuilt_ == rows_ && rows_ > 0) {
    out_ << "n/a (the engine's side is not built yet: no engine figures to compare)\n";
  } else if (failed_ > 0) {
    out_ << "n/a (" << failed_ << " run(s) failed, see above)\n";
  } else if (notBuilt_ > 0 || !minRatio_) {
    out_ << "n/a (" << notBuilt_ << " row(s) without an engine figure)\n";
  } else {
    out_ << Fixed(*minRatio_, 2) << "\n";
  }
  out_ << std::flush;
}
