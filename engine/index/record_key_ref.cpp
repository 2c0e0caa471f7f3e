// Record index keys: building stored and full keys from memory records and
// ordering them, with the second look at cut columns.
#include "index/record_key_ref.h"

#include <cstring>

#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

namespace {

constexpr int32_t kCutAmount = 2;

bool NullIn(const uint8_t* record, int32_t fieldNo) { return (record[fieldNo / 8] >> (fieldNo % 8)) & 1; }

bool IsTextType(uint8_t storageType) { return storageType >= 1 && storageType <= 4; }
bool IsWideTextType(uint8_t storageType) { return storageType == 2 || storageType == 4; }

// Whether a stored text value uses every byte up to the cut (no terminator
// inside it), so that the row's value may go on beyond the key.
bool FillsCut(const TZIDKeyColumn& c, const uint8_t* column) {
  const uint8_t* v = column + 1;
  const int32_t bytes = c.StoredSize - 1 - c.CutAmount;
  if (IsWideTextType(static_cast<uint8_t>(c.StorageType))) {
    for (int32_t k = 0; k + 1 < bytes; k += 2)
      if (v[k] == 0 && v[k + 1] == 0) return false;
    return true;
  }
  for (int32_t k = 0; k < bytes; ++k)
    if (v[k] == 0) return false;
  return true;
}

}  // namespace

TZIDRecordKeyRef::TZIDRecordKeyRef(TZIDRecordKeyHost& host, const std::vector<TZIDRecordKeyColumnInfo>& columns)
    : host_(host), columnInfo_(columns) {
  RefSize = RecordID::kStoredSize;
  SetColumnCount(static_cast<int32_t>(columns.size()));
  int32_t stored = 0, full = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    const TZIDRecordKeyColumnInfo& s = columns[i];
    TZIDKeyColumn& c = Columns[i];
    c.RecordOffset = s.RecordOffset;
    c.FieldNo = s.FieldNo;
    c.StorageType = s.StorageType;
    c.Descending = s.Descending;
    c.CaseInsensitive = s.CaseInsensitive;
    // Only texts are cut: a number cut short would not be a number.
    const bool cut = IsTextType(s.StorageType) && s.MaxIndexedSize > 0 && s.MaxIndexedSize < s.MemoryDataSize;
    c.CutAmount = cut ? kCutAmount : 0;
    c.StoredSize = cut ? s.MaxIndexedSize + 1 + kCutAmount : s.MemoryDataSize + 1;
    c.FullSize = s.MemoryDataSize + 1;
    c.StoredOffset = stored;
    c.FullOffset = full;
    stored += c.StoredSize;
    full += c.FullSize;
  }
  KeySize = stored;
  FullKeySize = full;
  // A single uncut integer column: a null byte and the value, ordered as a
  // plain integer (the host says which storage types are).
  if (columns.size() == 1 && Columns[0].CutAmount == 0) {
    const int32_t width = host_.PlainIntegerWidth(columns[0].StorageType, columns[0].MemoryDataSize);
    if (width == 4 || width == 8) {
      PlainWidth = static_cast<uint8_t>(width);
      PlainNullByte = true;
      PlainDescending = columns[0].Descending;
    }
  }
  recordA_.resize(static_cast<size_t>(host_.MemoryRecordSize()));
  recordB_.resize(static_cast<size_t>(host_.MemoryRecordSize()));
}

void TZIDRecordKeyRef::SetColumnCount(int32_t count) {
  TZIDBTreeKeyRef::SetColumnCount(count);
  compareLength_.assign(static_cast<size_t>(count), -1);
}

void TZIDRecordKeyRef::BuildStoredKey(const uint8_t* record, uint8_t* key) {
  std::memset(key, 0, static_cast<size_t>(KeySize));
  for (size_t i = 0; i < Columns.size(); ++i) {
    const TZIDKeyColumn& c = Columns[i];
    uint8_t* at = key + c.StoredOffset;
    if (NullIn(record, c.FieldNo)) {
      at[0] = 1;
      continue;
    }
    const int32_t bytes = c.CutAmount ? c.StoredSize - 1 - c.CutAmount : c.StoredSize - 1;
    std::memcpy(at + 1, record + c.RecordOffset, static_cast<size_t>(bytes));
  }
  sourceRecord_ = record;
}

void TZIDRecordKeyRef::BuildFullKey(const uint8_t* record, uint8_t* key) const {
  std::memset(key, 0, static_cast<size_t>(FullKeySize));
  for (const TZIDKeyColumn& c : Columns) {
    uint8_t* at = key + c.FullOffset;
    if (NullIn(record, c.FieldNo)) {
      at[0] = 1;
      continue;
    }
    std::memcpy(at + 1, record + c.RecordOffset, static_cast<size_t>(c.FullSize - 1));
  }
}

int TZIDRecordKeyRef::CompareColumn(int column, const uint8_t* a, const uint8_t* b, int32_t valueSize) const {
  const TZIDKeyColumn& c = Columns[static_cast<size_t>(column)];
  const bool nullA = a[0] != 0, nullB = b[0] != 0;
  int r;
  if (nullA || nullB) {
    r = nullA == nullB ? 0 : (nullA ? -1 : 1);
  } else {
    r = host_.CompareValues(static_cast<uint8_t>(c.StorageType), a + 1, b + 1, valueSize, c.CaseInsensitive,
                            compareLength_[static_cast<size_t>(column)]);
  }
  return c.Descending ? -r : r;
}

int TZIDRecordKeyRef::CompareEntry(const uint8_t* searchKey, const uint8_t* entryKey, const uint8_t* entryRef,
                                   const uint8_t* secondRef, int32_t sessionId, bool fullCompare) {
  for (int32_t i = 0; i < ColumnCount; ++i) {
    const TZIDKeyColumn& c = Columns[static_cast<size_t>(i)];
    const uint8_t* a = searchKey + c.StoredOffset;
    const uint8_t* b = entryKey + c.StoredOffset;
    const int r = CompareColumn(i, a, b, c.StoredSize - 1);
    if (r != 0) return r;
    if (c.CutAmount == 0 || a[0] != 0) continue;
    // Equal on the stored bytes of a cut column.
    if (!fullCompare) return 0;
    if (!entryRef) continue;
    // Values that both end within the cut are whole in the keys and truly
    // equal; when either one fills the cut, only the rows can tell. (Asking
    // the comparison again with a control character appended is no test:
    // a locale's collation may ignore the character.)
    if (!FillsCut(c, a) && !FillsCut(c, b)) continue;
    return CompareByRecords(entryRef, secondRef, sessionId);
  }
  return 0;
}

int TZIDRecordKeyRef::CompareByRecords(const uint8_t* entryRef, const uint8_t* secondRef, int32_t sessionId) {
  const uint8_t* searchRecord = sourceRecord_;
  if (secondRef) {
    if (!host_.ReadRecord(sessionId, RecordID::Load(secondRef), recordA_.data()))
      throw EZIDException(kNativeIndexCompareRecord, "Cannot retrieve record for index");
    searchRecord = recordA_.data();
  }
  if (!searchRecord) throw EZIDException(kNativeIndexCompareRecord, "Cannot retrieve record for index");
  if (!host_.ReadRecord(sessionId, RecordID::Load(entryRef), recordB_.data()))
    throw EZIDException(kNativeIndexCompareRecord, "Cannot retrieve record for index");
  const TZIDKeyBuffer a = FullKey(searchRecord);
  const TZIDKeyBuffer b = FullKey(recordB_.data());
  return CompareFullKeys(a.Data(), b.Data());
}

int TZIDRecordKeyRef::CompareFullKeys(const uint8_t* a, const uint8_t* b) {
  for (int32_t i = 0; i < ColumnCount; ++i) {
    const TZIDKeyColumn& c = Columns[static_cast<size_t>(i)];
    const int r = CompareColumn(i, a + c.FullOffset, b + c.FullOffset, c.FullSize - 1);
    if (r != 0) return r;
  }
  return 0;
}

void TZIDRecordKeyRef::SetPartialLengths(const uint8_t* record) {
  for (size_t i = 0; i < Columns.size(); ++i) {
    const TZIDKeyColumn& c = Columns[i];
    int32_t length = -1;
    if (IsTextType(static_cast<uint8_t>(c.StorageType)) && !NullIn(record, c.FieldNo)) {
      const uint8_t* v = record + c.RecordOffset;
      const int32_t size = c.FullSize - 1;
      length = 0;
      if (IsWideTextType(static_cast<uint8_t>(c.StorageType))) {
        while (length * 2 + 1 < size && (v[length * 2] | v[length * 2 + 1])) ++length;
      } else {
        while (length < size && v[length]) ++length;
      }
    }
    compareLength_[i] = length;
  }
}

void TZIDRecordKeyRef::ResetCompareLengths() {
  for (int32_t& l : compareLength_) l = -1;
}

}  // namespace zid
