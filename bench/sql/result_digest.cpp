// ResultDigest: a 64-bit digest of result rows, the same for equal results
// whichever side produced them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sql_side.h"

namespace {

// splitmix64's finalizer: every input bit reaches every output bit.
std::uint64_t Scramble(std::uint64_t v) {
  v += 0x9E3779B97F4A7C15ull;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  return v ^ (v >> 31);
}

}  // namespace

// Each value is folded into the row state and scrambled at once, so the order of values within a
// row changes the row's digest.
void ResultDigest::Mix(std::uint64_t v) { row_ = Scramble(row_ ^ v); }

void ResultDigest::BeginResult(bool ordered) {
  ordered_ = ordered;
  result_ = 0;
  rows_ = 0;
  row_ = 0;
  line_.clear();
  // Marks where this result's captured lines start, so that EndResult sorts only this result's
  // lines.
  resultFirstLine_ = lines_.size();
}

void ResultDigest::AddNull() {
  // The tags 1 to 4 keep values of different kinds apart, so NULL and the integer 1 mix
  // differently.
  Mix(1);
  if (capture_) line_ += "NULL|";
}

void ResultDigest::AddInteger(std::int64_t v) {
  Mix(2);
  Mix(static_cast<std::uint64_t>(v));
  if (capture_) line_ += std::to_string(v) + "|";
}

void ResultDigest::AddReal(double v) {
  // A whole real within the integers' exact range is that integer.
  if (std::trunc(v) == v && std::fabs(v) < 9007199254740992.0) {
    AddInteger(static_cast<std::int64_t>(v));
    return;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  Mix(3);
  Mix(bits);
  if (capture_) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g|", v);
    line_ += buffer;
  }
}

void ResultDigest::AddText(std::string_view v) {
  Mix(4);
  std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the bytes
  for (unsigned char c : v) h = (h ^ c) * 0x100000001B3ull;
  // Mixing in the length alongside the FNV hash separates texts whose hashes collide.
  Mix(h ^ v.size());
  if (capture_) {
    line_ += "'";
    line_ += v;
    line_ += "'|";
  }
}

void ResultDigest::EndRow() {
  const std::uint64_t row = Scramble(row_);
  // Ordered results chain rows through Scramble, so row order counts; unordered results add rows,
  // so any permutation gives the same sum.
  result_ = ordered_ ? Scramble(result_ ^ row) : result_ + row;
  ++rows_;
  row_ = 0;
  if (capture_) {
    // Drops the trailing "|" separator.
    if (!line_.empty()) line_.pop_back();
    lines_.push_back(std::move(line_));
    line_.clear();
  }
}

void ResultDigest::EndResult() {
  // The row count enters the total separately, so an empty result still changes it.
  total_ = Scramble(total_ ^ result_) ^ Scramble(rows_ + 0x51ED27ull);
  if (capture_) {
    // Sorting makes an unordered result's captured lines come out the same whatever order the rows
    // arrived in.
    if (!ordered_) std::sort(lines_.begin() + static_cast<std::ptrdiff_t>(resultFirstLine_), lines_.end());
    lines_.push_back("-- " + std::to_string(rows_) + " row(s)");
  }
}

void ResultDigest::AddCount(std::int64_t rows) {
  // A count is digested as a one-row ordered result.
  BeginResult(true);
  AddInteger(rows);
  EndRow();
  EndResult();
}
