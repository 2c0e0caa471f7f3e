// TZIDRecordKeyRef: the key reference of a record index. A key holds, per
// index column, a null byte and the column's value copied out of a memory
// record; long text columns are cut to their indexed size in the stored
// key (the B-tree entries) and kept whole in the full key (built only to
// compare). Comparison goes column by column: NULL first, typed value
// comparison, descending columns inverted; a tie on a cut column is settled
// by reading the two records whole.
//
// Comparing two typed values and reading a record are the table's work:
// the key reference asks them of its host (TZIDRecordKeyHost), so this
// layer never looks inside field definitions or records beyond the column
// descriptors it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "disk/record_id.h"
#include "index/get_record.h"
#include "index/key_ref.h"

namespace zid {

// One index column as the table describes it.
struct TZIDRecordKeyColumnInfo {
  int32_t RecordOffset = 0;  // the field's offset in a memory record
  int32_t FieldNo = 0;       // its bit in the record's null bitmap
  int32_t MemoryDataSize = 0;
  int32_t MaxIndexedSize = 20;
  uint8_t StorageType = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TZIDRecordKeyHost : public TZIDRecordReader {
 public:
  // Three-way comparison (-1, 0, 1) of two non-null values of a storage
  // type held in blocks of `size` bytes; `length` limits texts to that many
  // characters (-1: the whole text).
  virtual int CompareValues(uint8_t storageType, const uint8_t* a, const uint8_t* b, int32_t size, bool caseInsensitive,
                            int32_t length) = 0;
  // 4 or 8 when CompareValues orders non-null values of a storage type held
  // in blocks of `size` bytes as signed little-endian integers of that many
  // bytes (whatever the case and length arguments); 0 otherwise.
  virtual int32_t PlainIntegerWidth(uint8_t storageType, int32_t size) const {
    (void)storageType;
    (void)size;
    return 0;
  }
  // Size of the memory records the host reads.
  virtual int32_t MemoryRecordSize() const = 0;
  // Calls `visit` with every record of the table in storage order (the
  // walk a new index is filled from).
  virtual void ForEachRecord(int32_t sessionId, const std::function<void(const RecordID&, const uint8_t*)>& visit) = 0;
};

class TZIDRecordKeyRef : public TZIDBTreeKeyRef {
 public:
  TZIDRecordKeyRef(TZIDRecordKeyHost& host, const std::vector<TZIDRecordKeyColumnInfo>& columns);

  void SetColumnCount(int32_t count) override;

  int CompareEntry(const uint8_t* searchKey, const uint8_t* entryKey, const uint8_t* entryRef, const uint8_t* secondRef,
                   int32_t sessionId, bool fullCompare) override;
  int CompareFullKeys(const uint8_t* a, const uint8_t* b) override;

  // Builds the stored key of a memory record into `key` (KeySize bytes,
  // zeroed first) and remembers the record as the source of the key.
  void BuildStoredKey(const uint8_t* record, uint8_t* key);
  void BuildFullKey(const uint8_t* record, uint8_t* key) const;
  TZIDKeyBuffer StoredKey(const uint8_t* record) {
    TZIDKeyBuffer k = AllocKey();
    BuildStoredKey(record, k.Data());
    return k;
  }
  TZIDKeyBuffer FullKey(const uint8_t* record) const {
    TZIDKeyBuffer k = AllocFullKey();
    BuildFullKey(record, k.Data());
    return k;
  }

  // Partial keys: each column whose value in `record` is a non-null text
  // compares only as many characters as that text has; ResetCompareLengths
  // puts every column back to whole values.
  void SetPartialLengths(const uint8_t* record);
  void ResetCompareLengths();
  // Restricts comparisons to the first n columns (restored by passing the
  // total again, or by RestoreColumnCount).
  void UseColumns(int32_t n) { ColumnCount = n; }
  void RestoreColumnCount() { ColumnCount = static_cast<int32_t>(Columns.size()); }

  const std::vector<TZIDRecordKeyColumnInfo>& ColumnInfo() const { return columnInfo_; }

 private:
  int CompareColumn(int column, const uint8_t* a, const uint8_t* b, int32_t valueSize) const;
  int CompareByRecords(const uint8_t* entryRef, const uint8_t* secondRef, int32_t sessionId);

  TZIDRecordKeyHost& host_;
  std::vector<TZIDRecordKeyColumnInfo> columnInfo_;
  std::vector<int32_t> compareLength_;
  const uint8_t* sourceRecord_ = nullptr;
  std::vector<uint8_t> recordA_, recordB_;
};

}  // namespace zid
