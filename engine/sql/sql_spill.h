// Rows of a query past the memory budget: TZIDSqlRowSorter orders rows
// (a sort key beside the values) within the connection's budget for
// temporary data. While the rows fit, it sorts in memory; past the budget
// each full buffer goes, sorted, as a run to a temporary file whose name is
// removed as soon as it is made (nothing is left when the process ends, a
// kill included), and the runs are merged as the rows are read back. With
// a limit on the rows wanted (ORDER BY ... LIMIT) only that many of the
// least are kept. The order is stable: rows that compare equal come back in
// the order they were added.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "table/variant.h"

namespace zid {

class TZIDFileStream;
class TZIDStreamCipher;

// The rows spilled to temporary files in this process so far: what tests
// read to know a spill happened.
uint64_t SqlSpilledRuns();

struct TZIDSqlSortRow {
  std::vector<TZIDVariant> values;
  std::vector<TZIDVariant> keys;
};

// The bytes a row takes in memory, as the budget counts them.
size_t SqlRowBytes(const std::vector<TZIDVariant>& row);

struct TZIDSqlSpillOptions {
  int64_t memoryBudget = 16 << 20;
  bool memoryOnly = false;  // never a file, whatever the budget
};

class TZIDSqlRowSorter {
 public:
  using Less = std::function<bool(const TZIDSqlSortRow&, const TZIDSqlSortRow&)>;
  // keep: at most that many rows come out (the least), SIZE_MAX for all.
  TZIDSqlRowSorter(TZIDSqlSpillOptions options, Less less, size_t keep = SIZE_MAX);
  ~TZIDSqlRowSorter();
  TZIDSqlRowSorter(const TZIDSqlRowSorter&) = delete;
  TZIDSqlRowSorter& operator=(const TZIDSqlRowSorter&) = delete;

  void Add(TZIDSqlSortRow row);
  // Whether Add would keep the row now: false only when the least `keep`
  // rows are held and the row is not less than the greatest of them, so
  // that a caller can look at a row before it builds a copy to add.
  bool Admits(const TZIDSqlSortRow& row) const;
  // The rows in order, one a call, once every row is added; false at the end.
  bool Next(TZIDSqlSortRow& row);
  bool Spilled() const { return file_ != nullptr; }

 private:
  struct Entry {
    TZIDSqlSortRow row;
    uint64_t seq;
  };
  struct Run;
  bool EntryLess(const Entry& a, const Entry& b) const;
  void SpillBuffer();
  void Finish();

  TZIDSqlSpillOptions options_;
  Less less_;
  size_t keep_;
  bool heap_;  // keeping the least `keep_` rows in a heap
  std::vector<Entry> buffer_;
  size_t bytes_ = 0;
  uint64_t seq_ = 0;
  std::unique_ptr<TZIDFileStream> file_;
  // The file's bytes are enciphered under a key of this sorter's own (a
  // row of an encrypted table never reaches the disk in plain); each byte
  // is written once, so its offset alone picks its keystream.
  std::unique_ptr<TZIDStreamCipher> cipher_;
  int64_t fileEnd_ = 0;
  std::vector<std::unique_ptr<Run>> runs_;
  bool finished_ = false;
  size_t next_ = 0;  // in buffer_, when nothing was spilled
  size_t given_ = 0;
};

}  // namespace zid
