// Formatting the growth table.
#include "growth_table.h"

#include <cstdio>

namespace {

constexpr const char* kRowFormat = "%-27s %8s %12s %12s %6s %14s %14s %10s %10s %10s %10s %6s\n";

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Takes bytes, so callers holding KiB multiply by 1024 first.
std::string Mib(double bytes) { return Fixed(bytes / (1024.0 * 1024.0), 1) + " MiB"; }

// A positive rate is also required, so Cost and the ratios never divide by zero.
bool Measured(const GrowthFigure& f) { return f.side.state == SideFigure::State::Measured && f.side.opsPerSecond > 0; }

std::string Missing(const GrowthFigure& f) { return f.side.state == SideFigure::State::Failed ? "FAILED" : "n/a"; }

// "812 (1.3x)": nanoseconds per record and the multiple of the first row's.
std::string Cost(const GrowthFigure& f, std::map<std::string, double>& base, const std::string& workload) {
  // A failed or unmeasured figure prints FAILED or n/a and never sets a base.
  if (!Measured(f)) return Missing(f);
  const double ns = 1e9 / f.side.opsPerSecond;
  auto it = base.find(workload);
  // The first measured row of a workload becomes its base: 1,000,000 ops/s gives 1000 ns, and a
  // later 500,000 ops/s prints "2000 (2.0x)".
  if (it == base.end()) it = base.emplace(workload, ns).first;
  return Fixed(ns, 0) + " (" + Fixed(ns / it->second, 1) + "x)";
}

}  // namespace

void GrowthTable::PrintHeader() {
  char line[256];
  std::snprintf(line, sizeof line, kRowFormat, "workload", "N", "engine ops/s", "SQLite ops/s", "ratio",
                "engine ns/rec", "SQLite ns/rec", "eng. peak", "SQL. peak", "eng. file", "SQL. file", "file");
  out_ << line << std::flush;
}

void GrowthTable::PrintRow(const std::string& workload, int n, const GrowthFigure& engine, const GrowthFigure& sqlite) {
  // Failures are counted before any formatting, once per failed side.
  for (const GrowthFigure* f : {&engine, &sqlite}) {
    if (f->side.state == SideFigure::State::Failed) ++failed_;
  }
  const bool both = Measured(engine) && Measured(sqlite);
  // Both ratios need both sides measured; the file ratio also needs a nonzero SQLite file size.
  const std::string ratio = both ? Fixed(engine.side.opsPerSecond / sqlite.side.opsPerSecond, 2) : "n/a";
  const std::string files =
      both && sqlite.fileBytes > 0 ? Fixed(static_cast<double>(engine.fileBytes) / sqlite.fileBytes, 2) : "n/a";
  const auto ops = [](const GrowthFigure& f) { return Measured(f) ? Fixed(f.side.opsPerSecond, 0) : Missing(f); };
  const auto peak = [](const GrowthFigure& f) {
    return Measured(f) ? Mib(static_cast<double>(f.side.peakKiB) * 1024.0) : Missing(f);
  };
  const auto file = [](const GrowthFigure& f) {
    return Measured(f) ? Mib(static_cast<double>(f.fileBytes)) : Missing(f);
  };
  // Holds the twelve columns; snprintf cuts a longer row at 320 bytes.
  char line[320];
  // Each side's Cost call may record its own base, kept apart in baseEngine_ and baseSqlite_.
  std::snprintf(line, sizeof line, kRowFormat, workload.c_str(), std::to_string(n).c_str(), ops(engine).c_str(),
                ops(sqlite).c_str(), ratio.c_str(), Cost(engine, baseEngine_, workload).c_str(),
                Cost(sqlite, baseSqlite_, workload).c_str(), peak(engine).c_str(), peak(sqlite).c_str(),
                file(engine).c_str(), file(sqlite).c_str(), files.c_str());
  out_ << line << std::flush;
}
