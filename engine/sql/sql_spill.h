// Rows of a query past the memory budget. TZIDSqlSpillFile is the
// temporary file they go to: its name is removed as soon as it is made
// (nothing is left when the process ends, a kill included) and its bytes
// are enciphered under a key of its own. TZIDSqlSpillStream is a sequence
// of records in such a file, written through a buffer and read back in
// order (a sorted run, a partition of a hash join).
//
// TZIDSqlRowSorter orders rows (a sort key beside the values) within the
// connection's budget for temporary data. While the rows fit, it sorts in
// memory; past the budget each full buffer goes, sorted, as a run to the
// file, and the runs are merged as the rows are read back, in several
// passes when there are more runs than the budget reads at once. With a
// limit on the rows wanted (ORDER BY ... LIMIT) only that many of the
// least are kept. The order is stable: rows that compare equal come back
// in the order they were added.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/variant.h"

namespace zid {

class TZIDFileStream;
class TZIDStreamCipher;

// The runs spilled to temporary files in this process so far, the merge
// passes that wrote runs again, and the spill files made (by sorts and
// joins): what tests read to know a spill happened.
uint64_t SqlSpilledRuns();
uint64_t SqlSpillMergePasses();
uint64_t SqlSpillFilesMade();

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

// The buffer a spill stream reads or writes through under a budget: small
// enough that many streams at once stay within it.
size_t SqlSpillChunk(int64_t memoryBudget);

class TZIDSqlSpillFile {
 public:
  TZIDSqlSpillFile();  // 10104 when the file cannot be made
  ~TZIDSqlSpillFile();
  TZIDSqlSpillFile(const TZIDSqlSpillFile&) = delete;
  TZIDSqlSpillFile& operator=(const TZIDSqlSpillFile&) = delete;

  // The bytes at the file's end (enciphered in place); their offset.
  int64_t Append(std::string& bytes);
  void Read(int64_t pos, uint8_t* out, size_t n);

 private:
  std::unique_ptr<TZIDFileStream> file_;
  // Each byte is written once, so its offset alone picks its keystream.
  std::unique_ptr<TZIDStreamCipher> cipher_;
  int64_t end_ = 0;
};

class TZIDSqlSpillStream {
 public:
  TZIDSqlSpillStream(TZIDSqlSpillFile& file, size_t chunk) : file_(&file), chunk_(chunk) {}

  // Writing: records appended, gone to the file a chunk at a time.
  void Put(std::string_view record);
  void PutRow(const std::vector<TZIDVariant>& row);
  void Finish();  // the last chunk to the file; reading may start
  uint64_t Records() const { return records_; }

  // Reading, from the first record (again after Rewind): the next record,
  // valid until the next call; false past the last.
  bool Get(std::string_view& record);
  bool GetRow(std::vector<TZIDVariant>& row);
  void Rewind();

 private:
  bool Load(size_t n);

  TZIDSqlSpillFile* file_;
  size_t chunk_;
  std::string out_;
  std::vector<std::pair<int64_t, int64_t>> extents_;  // offset and length of each chunk written
  uint64_t records_ = 0;
  size_t extent_ = 0;  // reading: the chunk, the next byte of it, the bytes read ahead
  int64_t pos_ = 0;
  std::vector<uint8_t> buf_;
  size_t at_ = 0;
  std::string row_;  // PutRow's record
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
  class Merge;
  bool EntryLess(const Entry& a, const Entry& b) const;
  void SpillBuffer();
  void Finish();
  void MergePass();

  TZIDSqlSpillOptions options_;
  Less less_;
  size_t keep_;
  bool heap_;  // keeping the least `keep_` rows in a heap
  std::vector<Entry> buffer_;
  size_t bytes_ = 0;
  uint64_t seq_ = 0;
  std::unique_ptr<TZIDSqlSpillFile> file_;
  std::vector<std::unique_ptr<Run>> runs_;
  std::unique_ptr<Merge> merge_;  // the last pass, as the rows are read
  bool finished_ = false;
  size_t next_ = 0;  // in buffer_, when nothing was spilled
  size_t given_ = 0;
};

}  // namespace zid
