// Record layout work of one table's fields.
#include "table/field_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/field_types.h"
#include "table/meta_stream.h"

namespace zid {

namespace {

// Reads a T from bytes that may sit at any offset in a record: memcpy copies them without the
// alignment or aliasing demands a pointer cast would bring.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The counterpart of Load: writes v's bytes at p whatever p's alignment, so field values can go at
// any offset in a record buffer.
template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Only 10 bytes are stored for an extended value. They go into a zeroed buffer of the platform's
// long double size, so any bytes past the tenth read as zero before the whole buffer is
// reinterpreted.
long double LoadExtended(const uint8_t* p) {
  uint8_t buf[sizeof(long double)] = {};
  std::memcpy(buf, p, 10);
  return Load<long double>(buf);
}

}  // namespace

// Must run after the field list is set or loaded and before records are handled. It clears the
// cached size first, so the MemoryRecordSize calls made while it works compute the size from the
// list.
void TZIDBaseFieldManager::Prepare() {
  memoryRecordSize_ = -1;
  fieldDefs_.ComputeLayout();
  counters_.assign(static_cast<size_t>(FieldCount()), 0);
  for (int i = 0; i < FieldCount(); ++i) {
    const TZIDFieldDef& f = fieldDefs_[i];
    // Counters for non-autoinc fields stay 0. An autoinc field starts at AutoincInitialValue, and
    // NextAutoincValue adds the increment before returning, so the first value handed out is
    // initial + increment.
    if (IsAutoincDataType(f.DataType())) counters_[static_cast<size_t>(i)] = f.AutoincInitialValue;
  }
  // An empty list would raise from MemoryRecordSize, so it keeps -1 and later calls compute the
  // size again.
  if (FieldCount() > 0) memoryRecordSize_ = fieldDefs_.MemoryRecordSize();
  // Without BLOB fields every field takes as many bytes in memory as
  // stored, at the same offset: a stored record is its memory record.
  storedIsMemory_ = FieldCount() > 0;
  // A single field whose offset or size differs between the two layouts turns the direct copy off
  // for StoredToMemory.
  for (int i = 0; i < FieldCount(); ++i) {
    const TZIDFieldDef& f = fieldDefs_[i];
    if (f.MemoryOffset != f.DiskOffset || f.MemoryDataSize() != f.DiskDataSize()) storedIsMemory_ = false;
  }
  storedRecordSize_ = -1;
  storedCopiesMemory_ = false;
  if (FieldCount() == 0) return;
  storedRecordSize_ = fieldDefs_.StoredRecordSize();
  // The memory record must hold at least the stored bytes, or copying StoredRecordSize bytes out
  // of it would read past its end.
  if (!storedIsMemory_ || memoryRecordSize_ < storedRecordSize_) return;
  // Marks each stored byte the null bitmap or a field occupies. Example: three int32 fields give a
  // 1-byte bitmap and fields at 1, 5 and 9, covering all 13 bytes, so MemoryToStored copies in one
  // block.
  std::vector<bool> covered(static_cast<size_t>(storedRecordSize_), false);
  const auto cover = [&](int32_t offset, int32_t size) {
    // A range reaching outside the stored record ends the check with storedCopiesMemory_ false
    // instead of writing past the vector.
    if (offset < 0 || size < 0 || offset + size > storedRecordSize_) return false;
    std::fill_n(covered.begin() + offset, size, true);
    return true;
  };
  bool inside = cover(0, fieldDefs_.NullBitmapSize());
  for (int i = 0; i < FieldCount() && inside; ++i)
    inside = cover(fieldDefs_[i].DiskOffset, fieldDefs_[i].DiskDataSize());
  // One byte that nothing covers is enough to keep the field-by-field copy, which zeroes the
  // stored record first.
  storedCopiesMemory_ = inside && std::find(covered.begin(), covered.end(), false) == covered.end();
}

void TZIDBaseFieldManager::RaiseBadFieldNo(int fieldNo, int code) const {
  throw EZIDException(code, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo, FieldCount());
}

int64_t TZIDBaseFieldManager::NextAutoincValue(int fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldCount())
    throw EZIDException(kNativeAutoincFieldNo, "Field #%d not found", fieldNo);
  if (fieldNo >= static_cast<int>(counters_.size()))
    throw EZIDException(kNativeAutoincCounterNo, "Field #%d not found", fieldNo);
  const TZIDFieldDef& f = fieldDefs_[fieldNo];
  int64_t& counter = counters_[static_cast<size_t>(fieldNo)];
  // The sum is taken in uint64_t, so passing INT64_MAX wraps to a negative number instead of
  // overflowing a signed value. An increment of 0 counts as 1: with counter 9 the result is 10.
  counter = static_cast<int64_t>(static_cast<uint64_t>(counter) +
                                 static_cast<uint64_t>(f.AutoincIncrement == 0 ? 1 : f.AutoincIncrement));
  // Example: max 10, min 1, cycled. A counter of 10 becomes 11, which is past the bound, so 1 is
  // returned. A max of 0 means no bound is checked.
  if (f.AutoincMaxValue != 0 && counter > f.AutoincMaxValue) {
    if (!f.AutoincCycled)
      throw EZIDException(kNativeAutoincExceeded, "Autoinc max value exceeded for field '%s'", f.Name);
    counter = f.AutoincMinValue;
  }
  return counter;
}

int64_t TZIDBaseFieldManager::NextAutoincValueForSession(int fieldNo, TZIDLastValueStore* session) {
  const int64_t v = NextAutoincValue(fieldNo);
  // The session's store is keyed by the field's ObjectID, not its number, which is how
  // LastAutoincValue finds it again.
  if (session) session->SetLastValue(fieldDefs_[fieldNo].ObjectID, v);
  return v;
}

int64_t TZIDBaseFieldManager::LastAutoincValue(int fieldNo, const TZIDLastValueStore& session) const {
  const TZIDFieldDef& f = Field(fieldNo, kNativeAutoincFieldNo);
  int64_t v;
  if (session.GetLastValue(f.ObjectID, v)) return v;
  // A multi-user session gets no fallback to the table's counter, because other sessions may have
  // moved that counter since this one last took a value.
  if (session.MultiUser()) {
    throw EZIDException(kNativeNoSequenceValue,
                        "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first", f.Name);
  }
  if (!IsAutoincDataType(f.DataType()) || fieldNo >= static_cast<int>(counters_.size())) return 0;
  return counters_[static_cast<size_t>(fieldNo)];
}

bool TZIDBaseFieldManager::IsFieldNull(const uint8_t* record, int fieldNo) const {
  // A set bit means NULL. Field 10 lives in byte 1 at bit 2.
  return (record[fieldNo / 8] >> (fieldNo % 8)) & 1;
}

void TZIDBaseFieldManager::SetFieldNull(uint8_t* record, int fieldNo, bool null) const {
  const uint8_t bit = static_cast<uint8_t>(1u << (fieldNo % 8));
  if (null) record[fieldNo / 8] |= bit;
  else record[fieldNo / 8] &= static_cast<uint8_t>(~bit);
}

void TZIDBaseFieldManager::ApplyDefaultValues(uint8_t* record) const {
  for (int i = 0; i < FieldCount(); ++i) {
    const TZIDFieldDef& f = fieldDefs_[i];
    // BLOB fields and fields whose default is NULL keep the NULL state InitRecord gave them.
    if (IsBlobStorageType(f.StorageType()) || f.DefaultValue().IsNull()) continue;
    TZIDVariant value;
    if (f.DefaultExpression()) {
      // The expression is evaluated with no field values, which DeriveDefaultExpression allows
      // because it never keeps an expression that names a field. Date and time defaults are
      // therefore evaluated again for each new record.
      value = f.DefaultExpression()->Evaluate();
      if (value.IsNull()) continue;  // nothing to give: the field stays NULL
    } else {
      value.Assign(f.DefaultValue(), true);
    }
    // A default of another type (or a longer text than the field holds)
    // must not write past the field.
    value.ConvertTo(f.StorageType());
    value.WriteTo(record + f.MemoryOffset, f.MemoryDataSize());
    SetFieldNull(record, i, false);
  }
}

void TZIDBaseFieldManager::ApplyAutoincValues(uint8_t* record, TZIDLastValueStore* session) {
  for (int i = 0; i < FieldCount(); ++i) {
    const TZIDFieldDef& f = fieldDefs_[i];
    if (!IsAutoincDataType(f.DataType())) continue;
    uint8_t* p = record + f.MemoryOffset;
    // At most 8 bytes move between the record and the int64 counter. For a 1- or 2-byte autoinc
    // field only that many bytes are copied.
    const size_t n = static_cast<size_t>(std::min(f.MemoryDataSize(), 8));
    if (IsFieldNull(record, i)) {
      const int64_t v = NextAutoincValueForSession(i, session);
      std::memcpy(p, &v, n);  // the low bytes
      SetFieldNull(record, i, false);
    } else {
      int64_t v = 0;
      std::memcpy(&v, p, n);
      if (i >= static_cast<int>(counters_.size()))
        throw EZIDException(kNativeAutoincCounterNo, "Field #%d not found", i);
      int64_t& counter = counters_[static_cast<size_t>(i)];
      // A value the caller gave that is above the counter moves the counter up to it, so later
      // generated values go on from there. Lower or equal values leave the counter unchanged.
      if (v > counter) {
        counter = v;
        if (session) session->SetLastValue(f.ObjectID, v);
      }
    }
  }
}

void TZIDBaseFieldManager::InitRecord(uint8_t* record, bool applyDefaults) const {
  const int32_t bitmap = fieldDefs_.NullBitmapSize();
  // Every bit of the bitmap is set, including spare bits past the last field, so each field starts
  // NULL.
  std::memset(record, 0xFF, static_cast<size_t>(bitmap));
  std::memset(record + bitmap, 0, static_cast<size_t>(MemoryRecordSize() - bitmap));
  if (applyDefaults) ApplyDefaultValues(record);
}

void TZIDBaseFieldManager::MemoryToStored(const uint8_t* memory, uint8_t* stored) const {
  if (storedCopiesMemory_) {
    std::memcpy(stored, memory, static_cast<size_t>(storedRecordSize_));
    return;
  }
  // The stored record is zeroed first so that bytes no field covers are written as zeros.
  std::memset(stored, 0, static_cast<size_t>(StoredRecordSize()));
  std::memcpy(stored, memory, static_cast<size_t>(fieldDefs_.NullBitmapSize()));
  for (int i = 0; i < FieldCount(); ++i) {
    const TZIDFieldDef& f = fieldDefs_[i];
    // Each field copies DiskDataSize bytes, so memory bytes past that size are not written to the
    // stored record.
    std::memcpy(stored + f.DiskOffset, memory + f.MemoryOffset, static_cast<size_t>(f.DiskDataSize()));
  }
}

void TZIDBaseFieldManager::StoredToMemory(const uint8_t* stored, uint8_t* memory) const {
  if (storedIsMemory_ && memoryRecordSize_ >= 0) {
    std::memcpy(memory, stored, static_cast<size_t>(memoryRecordSize_));
    return;
  }
  // Zeroing fills any part of a field's memory bytes past its DiskDataSize with zeros.
  std::memset(memory, 0, static_cast<size_t>(MemoryRecordSize()));
  std::memcpy(memory, stored, static_cast<size_t>(fieldDefs_.NullBitmapSize()));
  for (int i = 0; i < FieldCount(); ++i) {
    const TZIDFieldDef& f = fieldDefs_[i];
    std::memcpy(memory + f.MemoryOffset, stored + f.DiskOffset, static_cast<size_t>(f.DiskDataSize()));
  }
}

bool TZIDBaseFieldManager::RecordsEqual(const uint8_t* a, const uint8_t* b) const {
  if (std::memcmp(a, b, static_cast<size_t>(fieldDefs_.NullBitmapSize())) != 0) return false;
  for (int i = 0; i < FieldCount(); ++i) {
    const TZIDFieldDef& f = fieldDefs_[i];
    // Both records are memory records, so each field is compared at its MemoryOffset, over
    // DiskDataSize bytes.
    if (std::memcmp(a + f.MemoryOffset, b + f.MemoryOffset, static_cast<size_t>(f.DiskDataSize())) != 0) return false;
  }
  return true;
}

bool TZIDBaseFieldManager::GetFieldData(int fieldNo, const uint8_t* record, void* destination) const {
  const TZIDFieldDef& f = Field(fieldNo, kNativeFieldDataRead);
  if (!record) throw EZIDException(kNativeFieldDataNil, "Nil pointer occured");
  // The bound check runs before the null test, so a bad layout raises an error even for a NULL
  // field.
  if (f.MemoryOffset < 0 || f.MemoryOffset + f.MemoryDataSize() > MemoryRecordSize()) {
    throw EZIDException(kNativeFieldDataSize,
                        "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d", fieldNo,
                        f.MemoryOffset, f.MemoryDataSize());
  }
  if (IsFieldNull(record, fieldNo)) return false;
  // A BLOB field answers only whether it is NULL. A null destination asks only that question too.
  if (IsBlobDataType(f.DataType()) || !destination) return true;
  const uint8_t* p = record + f.MemoryOffset;
  auto* d = static_cast<uint8_t*>(destination);
  switch (f.DataType()) {
    case kDtShortInt:
      Store<int16_t>(d, Load<int8_t>(p));
      break;
    case kDtCardinal:
      Store<int64_t>(d, Load<uint32_t>(p));
      break;
    case kDtSingle:
      Store<double>(d, Load<float>(p));
      break;
    case kDtExtended:
      // Extended values reach the dataset layer as double: the 10 stored bytes are widened to long
      // double and then narrowed.
      Store<double>(d, static_cast<double>(LoadExtended(p)));
      break;
    case kDtByte:
      Store<uint16_t>(d, Load<uint8_t>(p));
      break;
    case kDtAutoincShortInt:
      Store<int32_t>(d, Load<int8_t>(p));
      break;
    case kDtAutoincSmallInt:
      Store<int32_t>(d, Load<int16_t>(p));
      break;
    case kDtAutoincByte:
      Store<int32_t>(d, Load<uint8_t>(p));
      break;
    case kDtAutoincWord:
      Store<int32_t>(d, Load<uint16_t>(p));
      break;
    case kDtLargeInt:
      Store<int64_t>(d, Load<int64_t>(p));
      break;
    default:
      std::memcpy(d, p, static_cast<size_t>(f.MemoryDataSize()));
      break;
  }
  return true;
}

void TZIDBaseFieldManager::SetFieldData(int fieldNo, uint8_t* record, const void* source) const {
  const TZIDFieldDef& f = Field(fieldNo, kNativeFieldDataWrite);
  const auto* s = static_cast<const uint8_t*>(source);
  // Checks the first character: a zero byte for narrow texts, or a zero pair of bytes for wide
  // texts.
  const bool emptyText = s && ((IsTextDataType(f.DataType()) && !IsWideTextDataType(f.DataType()) && s[0] == 0) ||
                               (IsWideTextDataType(f.DataType()) && s[0] == 0 && s[1] == 0));
  if (!s || emptyText) {
    SetFieldNull(record, fieldNo, true);
    return;
  }
  SetFieldNull(record, fieldNo, false);
  uint8_t* p = record + f.MemoryOffset;
  switch (f.DataType()) {
    case kDtShortInt:
      Store<int8_t>(p, static_cast<int8_t>(Load<int16_t>(s)));
      break;
    case kDtCardinal:
      Store<uint32_t>(p, static_cast<uint32_t>(Load<int64_t>(s)));
      break;
    case kDtSingle:
      Store<float>(p, static_cast<float>(Load<double>(s)));
      break;
    case kDtExtended: {
      // The double is widened to long double and only its first 10 bytes are kept, matching what
      // LoadExtended reads back.
      const long double x = Load<double>(s);
      std::memcpy(p, &x, 10);
      break;
    }
    case kDtByte:
      Store<uint8_t>(p, static_cast<uint8_t>(Load<uint16_t>(s)));
      break;
    case kDtAutoincShortInt:
    case kDtAutoincByte:
      Store<uint8_t>(p, static_cast<uint8_t>(Load<int32_t>(s)));
      break;
    case kDtAutoincSmallInt:
    case kDtAutoincWord:
      Store<uint16_t>(p, static_cast<uint16_t>(Load<int32_t>(s)));
      break;
    default:
      if (IsTextDataType(f.DataType())) {
        // Texts are taken up to their terminator (at most Size characters)
        // and the rest of the field is zeroed: bytes after the end of a
        // caller's text are never read, and a longer text cannot lose its
        // terminator.
        const size_t unit = IsWideTextDataType(f.DataType()) ? 2 : 1;
        const size_t size = static_cast<size_t>(f.MemoryDataSize());
        // One unit is kept back for the terminator. Example: a narrow field of 11 bytes takes at
        // most 10 characters; "abc" copies 3 bytes and zeroes the other 8.
        const size_t capacity = size / unit - 1;
        size_t n = 0;
        if (unit == 1) {
          n = strnlen(reinterpret_cast<const char*>(s), capacity);
        } else {
          while (n < capacity && (s[n * 2] != 0 || s[n * 2 + 1] != 0)) ++n;
        }
        std::memcpy(p, s, n * unit);
        std::memset(p + n * unit, 0, size - n * unit);
      } else {
        std::memcpy(p, s, static_cast<size_t>(f.MemoryDataSize()));
      }
      break;
  }
}

bool TZIDBaseFieldManager::CheckBlobBlockSize() const {
  for (int i = 0; i < FieldCount(); ++i) {
    const TZIDFieldDef& f = fieldDefs_[i];
    if (!IsBlobStorageType(f.StorageType())) continue;
    if (f.BlobBlockSize <= 0)
      throw EZIDException(kNativeBlobBlockSizeZero, "BLOB block size should be > 0 for field %s", f.Name);
    // Only the first BLOB field found has its block size checked. A table without BLOB fields
    // returns false.
    return true;
  }
  return false;
}

int32_t TZIDBaseFieldManager::RecordsPerPage(int32_t pageDataSize, int32_t storedRecordSize) {
  // Each record costs its stored size plus an eighth of a byte, and one byte of the page is held
  // back. Example: 4096 data bytes and 100-byte records give 4095 / 100.125 = 40.9, truncated to
  // 40.
  return static_cast<int32_t>(std::trunc((pageDataSize - 1) / (storedRecordSize + 0.125)));
}

void TZIDBaseFieldManager::CheckRecordFitsPage(int32_t pageDataSize) const {
  // A result of 0 means even one record would not fit in a page.
  if (RecordsPerPage(pageDataSize, StoredRecordSize()) <= 0) {
    throw EZIDException(kNativeRecordTooLarge,
                        "Cannot create table. Record is too large to fit in current database page. Please increase "
                        "page size of database file or decrease record size");
  }
}

void TZIDBaseFieldManager::SaveCounters(TZIDMetaStream& stream, const TZIDTableCounts& counts) const {
  const int32_t f = static_cast<int32_t>(counters_.size());
  // The counters file needs 4 bytes for F, 8 for each counter and 8 for the two int32 counts.
  // Example: 3 counters take 36 bytes.
  const int64_t content = 4 + 8 * static_cast<int64_t>(f) + 8;
  if (content > (static_cast<int64_t>(f) * 8 + 8) * 4)
    throw EZIDException(kNativeBadTableHeader, "Invalid table header data");
  stream.Reserve(content);
  stream.WriteI32(f, kWrCntCount);
  stream.WriteI64s(counters_.data(), counters_.size(), kWrCntValue);
  stream.WriteI32(counts.TableChangeCount, kWrCntChangeCount);
  stream.WriteI32(counts.RecordCount, kWrCntRecordCount);
}

void TZIDBaseFieldManager::LoadCounters(TZIDMetaStream& stream, TZIDTableCounts& counts) {
  const int32_t f = stream.ReadI32(kRdCntCount);
  // The stream is asked for the 8 × F bytes of counters before the vector is sized. A negative F
  // is passed on as -1.
  stream.RequireAvailable(f < 0 ? -1 : static_cast<int64_t>(f) * 8, kRdCntValue);
  std::vector<int64_t> values(static_cast<size_t>(f));
  for (auto& v : values) v = stream.ReadI64(kRdCntValue);
  counts.TableChangeCount = stream.ReadI32(kRdCntChangeCount);
  counts.RecordCount = stream.ReadI32(kRdCntRecordCount);
  // The counters are replaced only after every read has succeeded, so a load that raises part way
  // leaves the old counters in place.
  counters_ = std::move(values);
}

}  // namespace zid
