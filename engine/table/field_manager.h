// TZIDBaseFieldManager: one per open table. It owns the table's field
// definitions and one int64 autoinc counter per field, and does everything
// that needs the record layout: record sizes, the memory <-> stored record
// conversions, record equality, new records with default and autoinc
// values, field values exchanged with the dataset layer, the BLOB block
// size check, the largest-record rule, and the byte form of the counters.
// Record pages, BLOB streams and the session itself belong to other layers.
#pragma once

#include <cstdint>
#include <vector>

#include "table/field_def.h"

namespace zid {

class TZIDMetaStream;

// Where a session keeps the last autoinc value handed out for each field
// (by the field's ObjectID). The session owns it (session_last_values.h is
// the engine session's); the field manager records into it and reads it
// back.
class TZIDLastValueStore {
 public:
  virtual ~TZIDLastValueStore() = default;
  virtual bool MultiUser() const = 0;
  virtual void SetLastValue(int32_t objectID, int64_t value) = 0;
  virtual bool GetLastValue(int32_t objectID, int64_t& value) const = 0;
};

// The content of a table's counters file besides the autoinc counters.
struct TZIDTableCounts {
  int32_t TableChangeCount = 0;
  int32_t RecordCount = 0;
};

class TZIDBaseFieldManager {
 public:
  TZIDBaseFieldManager() = default;
  virtual ~TZIDBaseFieldManager() = default;

  // Mutable access forgets the record size kept since Prepare (the caller
  // may change the list); Prepare keeps it again.
  TZIDFieldDefs& FieldDefs() {
    memoryRecordSize_ = -1;
    storedRecordSize_ = -1;
    storedIsMemory_ = false;
    storedCopiesMemory_ = false;
    return fieldDefs_;
  }
  const TZIDFieldDefs& FieldDefs() const { return fieldDefs_; }
  int FieldCount() const { return fieldDefs_.Count(); }

  // After the field list is set or loaded: offsets, and every counter back
  // to its field's AutoincInitialValue (0 for fields that are not autoinc).
  void Prepare();
  const std::vector<int64_t>& AutoincCounters() const { return counters_; }

  // Takes the next value of a field's counter: + AutoincIncrement (1 when
  // that is 0), restarting at AutoincMinValue past a non-zero
  // AutoincMaxValue when cycled, else raising 20160 (the counter keeps the
  // value that passed the bound).
  virtual int64_t NextAutoincValue(int fieldNo);
  // Writes the default values into a new memory record.
  virtual void ApplyDefaultValues(uint8_t* record) const;
  // Before an insert: NULL autoinc fields get their next value; a value
  // above the counter moves the counter up. Both are recorded in the
  // session's store when one is given.
  virtual void ApplyAutoincValues(uint8_t* record, TZIDLastValueStore* session);
  virtual int64_t NextAutoincValueForSession(int fieldNo, TZIDLastValueStore* session);
  // The session's last value of the field; without one, 30012 in a
  // multi-user session, else the table's counter (0 for other fields).
  virtual int64_t LastAutoincValue(int fieldNo, const TZIDLastValueStore& session) const;

  // Kept from Prepare while the list is unchanged: every field read and
  // write checks its bounds against it.
  int32_t MemoryRecordSize() const {
    return memoryRecordSize_ >= 0 ? memoryRecordSize_ : fieldDefs_.MemoryRecordSize();
  }
  // Whether a stored record is laid out as its memory record (no BLOB
  // field): a field is then read from the stored bytes at its memory offset.
  bool StoredIsMemory() const { return storedIsMemory_ && memoryRecordSize_ >= 0; }
  int32_t StoredRecordSize() const {
    return storedRecordSize_ >= 0 ? storedRecordSize_ : fieldDefs_.StoredRecordSize();
  }
  // Every null bit set, every other byte zero; then the defaults if asked.
  void InitRecord(uint8_t* record, bool applyDefaults) const;
  void MemoryToStored(const uint8_t* memory, uint8_t* stored) const;
  void StoredToMemory(const uint8_t* stored, uint8_t* memory) const;
  // Equal null bitmaps and equal stored bytes of every field.
  bool RecordsEqual(const uint8_t* a, const uint8_t* b) const;

  bool IsFieldNull(const uint8_t* record, int fieldNo) const;
  void SetFieldNull(uint8_t* record, int fieldNo, bool null) const;

  // Field values as the dataset layer sees them (widened where its kinds
  // are wider). Get answers whether the field has a value; BLOB fields copy
  // nothing. Set with no source, or with an empty text, makes the field
  // NULL.
  bool GetFieldData(int fieldNo, const uint8_t* record, void* destination) const;
  void SetFieldData(int fieldNo, uint8_t* record, const void* source) const;

  // Whether the table has a BLOB field; the first one must have a
  // BlobBlockSize above 0 (10421).
  bool CheckBlobBlockSize() const;

  // Records a page of pageDataSize data bytes holds; a table whose record
  // does not fit once cannot be created or opened (20174).
  static int32_t RecordsPerPage(int32_t pageDataSize, int32_t storedRecordSize);
  void CheckRecordFitsPage(int32_t pageDataSize) const;

  // Counters file: int32 F, F int64 counters, int32 TableChangeCount, int32
  // record count. Loading replaces the counters with the F read.
  void SaveCounters(TZIDMetaStream& stream, const TZIDTableCounts& counts) const;
  void LoadCounters(TZIDMetaStream& stream, TZIDTableCounts& counts);

 private:
  // The field's definition; a number out of range raises `code`. Inline:
  // every value read or written goes through it.
  const TZIDFieldDef& Field(int fieldNo, int code) const {
    if (fieldNo < 0 || fieldNo >= FieldCount()) RaiseBadFieldNo(fieldNo, code);
    return fieldDefs_[fieldNo];
  }
  [[noreturn]] void RaiseBadFieldNo(int fieldNo, int code) const;

  TZIDFieldDefs fieldDefs_;
  std::vector<int64_t> counters_;
  int32_t memoryRecordSize_ = -1;  // -1: not known, computed on each call
  // Kept from Prepare: the memory record is laid out as the stored one.
  bool storedIsMemory_ = false;
  int32_t storedRecordSize_ = -1;  // as memoryRecordSize_
  // The null bitmap and the fields fill the stored record without a gap, at
  // their memory offsets: the stored record is the memory record's first
  // StoredRecordSize() bytes.
  bool storedCopiesMemory_ = false;
};

}  // namespace zid
