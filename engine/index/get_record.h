// The get-record request shared by the record manager, the record indexes
// and the cursor: a mode (current, next, prior), the position it starts
// from (either end, or a RecordID), an optional record buffer, and the
// result. Also the one question the index layer asks of a table: read the
// record at a RecordID. Reading records belongs to the table layer
// (table/record_manager.h); this file only lets the index layer ask.
#pragma once

#include <cstdint>

#include "disk/record_id.h"

namespace zid {

enum TZIDGetRecordMode : int32_t { grmCurrent = 0, grmNext = 1, grmPrior = 2 };

enum TZIDGetRecordResult : int32_t {
  grOK = 0,        // a record was read
  grBOF = 1,       // stepped before the first record
  grEOF = 2,       // stepped after the last record
  grNotFound = 3,  // no record at the position
};

struct TZIDGetRecordRequest {
  int32_t Mode = grmCurrent;
  RecordID Record;
  bool AtBeginning = false;
  bool AtEnd = false;
  uint8_t* RecordBuffer = nullptr;  // memory record, or null to read nothing
  int32_t Result = grNotFound;
};

// What a record index needs from its table: the memory record at a
// RecordID (read as get-record mode current).
class TZIDRecordReader {
 public:
  virtual ~TZIDRecordReader() = default;
  // Fills `buffer` with the memory record at `id`; false when there is none.
  virtual bool ReadRecord(int32_t sessionId, const RecordID& id, uint8_t* buffer) = 0;
};

}  // namespace zid
