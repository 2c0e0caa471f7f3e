// Key references: the one object per B-tree that knows the layout of a
// stored key and how two keys compare. The tree code never looks inside key
// bytes itself; it asks its key reference. This file holds the abstract base
// and the fixed key reference of the page indexes (a signed 32-bit page
// number with a 16-bit counter as reference). The record indexes' key
// reference, built from a table's field definitions, lives with the record
// index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/byte_order.h"
#include "common/memory_manager.h"

namespace zid {

// One key column: where it sits in a stored key, a full key and a record
// buffer, and how it compares.
struct TZIDKeyColumn {
  int32_t StoredOffset = 0;
  int32_t FullOffset = 0;
  int32_t RecordOffset = 0;
  int32_t FieldNo = 0;  // the field's bit in a record's null bitmap
  int32_t StoredSize = 0;
  int32_t FullSize = 0;
  int32_t CutAmount = 0;  // 0, or 2 for a column cut to its indexed size
  int32_t StorageType = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// Key buffers come from the engine's memory manager, which catches overruns
// when they are freed.
using TZIDKeyBuffer = TZIDMemBlock;

class TZIDBTreeKeyRef {
 public:
  TZIDBTreeKeyRef() = default;
  TZIDBTreeKeyRef(const TZIDBTreeKeyRef&) = delete;
  TZIDBTreeKeyRef& operator=(const TZIDBTreeKeyRef&) = delete;
  virtual ~TZIDBTreeKeyRef() = default;

  int32_t KeySize = 0;
  int32_t FullKeySize = 0;
  uint16_t RefSize = 0;
  int32_t ColumnCount = 0;
  std::vector<TZIDKeyColumn> Columns;

  // Sizes the column array (and whatever per-column state a subclass keeps).
  virtual void SetColumnCount(int32_t count);

  // Compares a search key with an entry's key: negative, zero or positive as
  // the search key sorts before, with or after the entry. `entryRef` is the
  // entry's reference on a leaf (nullptr on a node), `secondRef` the
  // reference the search is made for (or nullptr). Without `fullCompare`
  // a comparison may stop early on a cut column.
  virtual int CompareEntry(const uint8_t* searchKey, const uint8_t* entryKey, const uint8_t* entryRef,
                           const uint8_t* secondRef, int32_t sessionId, bool fullCompare) = 0;

  // Compares two full keys.
  virtual int CompareFullKeys(const uint8_t* a, const uint8_t* b) = 0;

  // Zero-filled buffers of `KeySize` and `FullKeySize` bytes, and one of
  // `KeySize` bytes holding a copy of `key`.
  TZIDKeyBuffer AllocKey() const { return TZIDKeyBuffer(static_cast<size_t>(KeySize)); }
  TZIDKeyBuffer AllocFullKey() const { return TZIDKeyBuffer(static_cast<size_t>(FullKeySize)); }
  TZIDKeyBuffer CopyKey(const uint8_t* key) const;

  // True when stored keys are not cut, so equal stored keys are equal keys.
  bool HasNoCutColumns() const { return KeySize == FullKeySize; }

  // Set by a key reference whose keys are one signed little-endian integer
  // of `PlainWidth` bytes (4 or 8), behind a null byte when `PlainNullByte`
  // (a set null byte sorts first), so that CompareEntry orders them as
  // ComparePlain does. The tree's searches then compare such keys inline.
  uint8_t PlainWidth = 0;
  bool PlainNullByte = false;
  bool PlainDescending = false;

  // Whether ComparePlain may stand for CompareEntry now (all columns used).
  bool ComparesPlain() const { return PlainWidth != 0 && ColumnCount == 1; }
  int ComparePlain(const uint8_t* a, const uint8_t* b) const {
    int r;
    if (PlainNullByte && (a[0] | b[0])) {
      const bool nullA = a[0] != 0, nullB = b[0] != 0;
      r = nullA == nullB ? 0 : (nullA ? -1 : 1);
    } else {
      const size_t at = PlainNullByte ? 1 : 0;
      if (PlainWidth == 8) {
        const int64_t x = LoadLE<int64_t>(a + at), y = LoadLE<int64_t>(b + at);
        r = x < y ? -1 : (y < x ? 1 : 0);
      } else {
        const int32_t x = LoadLE<int32_t>(a + at), y = LoadLE<int32_t>(b + at);
        r = x < y ? -1 : (y < x ? 1 : 0);
      }
    }
    return PlainDescending ? -r : r;
  }
};

// Orders two leaf references of `refSize` bytes. A 6-byte reference is a
// record address: a signed 32-bit page number, then an unsigned 16-bit slot.
// Any other size compares byte by byte, unsigned.
int CompareReferences(const uint8_t* a, const uint8_t* b, uint16_t refSize);

// The key reference of a page index: one signed 32-bit column (the file page
// number) and a 2-byte counter as reference.
class TZIDPageKeyRef : public TZIDBTreeKeyRef {
 public:
  static constexpr int32_t kStorageTypeInteger = 7;

  TZIDPageKeyRef();

  int CompareEntry(const uint8_t* searchKey, const uint8_t* entryKey, const uint8_t* entryRef, const uint8_t* secondRef,
                   int32_t sessionId, bool fullCompare) override;
  int CompareFullKeys(const uint8_t* a, const uint8_t* b) override;
};

}  // namespace zid
