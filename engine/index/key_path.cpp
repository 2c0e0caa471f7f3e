// Key path bookkeeping: push/pop, comparison, relative position and the
// path-number encoding.
#include "index/key_path.h"

#include "index/index_error.h"

namespace zid {

// Keeps the way down a B-tree in a fixed array of 32 levels. Count is how many levels hold data,
// and Depth is a cursor that Push, Up and Down move while the tree changes. Push writes at Depth
// and advances both; Pop lowers both but never below zero. Compare, RelativePosition and ToNumber
// read only the first Count levels, while FromNumber rebuilds positions without page numbers.
void TZIDKeyPath::Assign(const TZIDKeyPath& other) {
  Count = other.Count;
  Depth = other.Depth;
  for (int32_t i = 0; i < Count && i < kMaxLevels; ++i) levels_[i] = other.levels_[i];
}

void TZIDKeyPath::Push(int32_t pageNo, int32_t entryNo, int32_t entryCount) {
  // A 33rd level, or a Depth that Up has left negative, raises here instead of writing outside the
  // array.
  if (Depth < 0 || Depth >= kMaxLevels) RaiseIndexError(kErrPathTooDeep);
  levels_[Depth] = {pageNo, entryNo, entryCount};
  ++Depth;
  ++Count;
}

void TZIDKeyPath::Pop() {
  if (Count > 0) --Count;
  if (Depth > 0) --Depth;
}

TZIDKeyPathLevel& TZIDKeyPath::Level(int32_t i) {
  if (i < 0 || i >= kMaxLevels) RaiseIndexError(kErrPathTooDeep);
  return levels_[i];
}

const TZIDKeyPathLevel& TZIDKeyPath::Level(int32_t i) const {
  if (i < 0 || i >= kMaxLevels) RaiseIndexError(kErrPathTooDeep);
  return levels_[i];
}

bool TZIDKeyPath::ContainsPage(int32_t pageNo) const {
  for (int32_t i = 0; i < Count; ++i)
    if (levels_[i].PageNo == pageNo) return true;
  return false;
}

int TZIDKeyPath::Compare(const TZIDKeyPath& other) const {
  if (Count != other.Count) RaiseIndexError(kErrPathLength);
  for (int32_t i = 0; i < Count; ++i) {
    const TZIDKeyPathLevel& a = levels_[i];
    const TZIDKeyPathLevel& b = other.levels_[i];
    if (a.PageNo != b.PageNo) RaiseIndexError(kErrPathPages);
    if (a.EntryNo != b.EntryNo) return a.EntryNo < b.EntryNo ? -1 : 1;
  }
  return 0;
}

double TZIDKeyPath::RelativePosition() const {
  int64_t a = 1, b = 0;
  // The fraction is built from the deepest level up. For a root at entry 1 of 4 over a leaf at
  // entry 2 of 5, b becomes 2 and then 2 + 1 * 5 = 7, and a becomes 20, giving 0.35. An empty
  // path, or any level with EntryCount 0, gives 0.
  for (int32_t i = Count - 1; i >= 0; --i) {
    b += static_cast<int64_t>(levels_[i].EntryNo) * a;
    a *= levels_[i].EntryCount;
  }
  if (a <= 0) return 0.0;
  return static_cast<double>(b) / static_cast<double>(a);
}

int64_t TZIDKeyPath::ToNumber(int64_t radix) const {
  int64_t number = 0, weight = 1;
  for (int32_t i = Count - 1; i >= 0; --i) {
    // Entry numbers are stored plus one, so an entry 0 still counts as a digit. With radix 10,
    // entries 1 then 2 give 2 * 10 + 3 = 23.
    number += (static_cast<int64_t>(levels_[i].EntryNo) + 1) * weight;
    weight *= radix;
  }
  return number;
}

void TZIDKeyPath::FromNumber(int64_t number, int64_t radix) {
  if (radix < 2 || number < 0) RaiseIndexError(kErrPathTooDeep);
  int32_t digits = 0;
  // The number of digits is the path's length, so 0 yields an empty path.
  for (int64_t n = number; n > 0; n /= radix) ++digits;
  if (digits > kMaxLevels) RaiseIndexError(kErrPathTooDeep);
  Count = digits;
  Depth = digits;
  for (int32_t i = digits - 1; i >= 0; --i) {
    const int64_t d = number % radix;
    number /= radix;
    levels_[i] = {-1, static_cast<int32_t>(d - 1), 0};
  }
}

}  // namespace zid
