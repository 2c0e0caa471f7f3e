// TZIDRecordBitmap: a cursor's set of the record positions that pass its
// filter and range, one bit per storage position (PageNo * RecordsPerPage +
// slot). It remembers the table's TableChangeCount at the time it was built
// so a stale bitmap can be noticed and rebuilt; building it (walking the
// records and testing each one) is the table's job.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/record_id.h"

namespace zid {

class TZIDDiskRecordManager;

class TZIDRecordBitmap {
 public:
  explicit TZIDRecordBitmap(TZIDDiskRecordManager& records) : records_(records) {}

  bool Active = false;
  // Built for an index order: single marks reset the bitmap instead.
  bool IndexOrder = false;
  int32_t ChangeCount = -1;
  // The table's count of commits it was built at (another session's commit
  // changes what this session reads without stepping ChangeCount).
  uint32_t Commits = 0;

  void Resize(int64_t positions);
  int64_t Size() const { return size_; }
  int64_t Count() const;
  // Empties the bitmap and makes it inactive.
  void Reset();

  void MarkPassing(const RecordID& id) { Mark(id, true); }
  void MarkNotPassing(const RecordID& id) { Mark(id, false); }
  bool Passes(const RecordID& id) const;
  bool IsStale() const;

  // 1-based rank of a record among the passing ones; -1 beyond the bitmap.
  int64_t NumberOf(const RecordID& id) const;
  // The n-th passing record (1-based); false when there are fewer.
  bool RecordAt(int64_t n, RecordID& id) const;
  // The first / last passing record, and the next / previous one from a
  // record; false when there is none.
  bool First(RecordID& id) const;
  bool Last(RecordID& id) const;
  bool Next(const RecordID& from, RecordID& id) const;
  bool Prior(const RecordID& from, RecordID& id) const;

 private:
  void Mark(const RecordID& id, bool passing);
  bool Bit(int64_t position) const;
  bool FindForward(int64_t from, RecordID& id) const;
  bool FindBackward(int64_t from, RecordID& id) const;

  TZIDDiskRecordManager& records_;
  std::vector<uint64_t> words_;
  int64_t size_ = 0;
};

}  // namespace zid
