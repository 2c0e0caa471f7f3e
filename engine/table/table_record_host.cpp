// Typed comparison, record reads and record walks for the record indexes.
#include "table/table_record_host.h"

#include <vector>

#include "table/value_compare.h"

namespace zid {

int TZIDTableRecordHost::CompareValues(uint8_t storageType, const uint8_t* a, const uint8_t* b,
                                       int32_t size, bool caseInsensitive, int32_t length) {
  const TZIDValueRef first{storageType, a, size, false};
  const TZIDValueRef second{storageType, b, size, false};
  const int r = OrderOf(zid::CompareValues(first, second, caseInsensitive, length));
  return r == kCmpEqual ? 0 : (r == kCmpLess ? -1 : 1);
}

bool TZIDTableRecordHost::ReadRecord(int32_t sessionId, const RecordID& id, uint8_t* buffer) {
  TZIDGetRecordRequest request;
  request.Mode = grmCurrent;
  request.Record = id;
  request.RecordBuffer = buffer;
  records_.GetRecord(sessionId, request);
  return request.Result == grOK;
}

void TZIDTableRecordHost::ForEachRecord(
    int32_t sessionId, const std::function<void(const RecordID&, const uint8_t*)>& visit) {
  std::vector<uint8_t> buffer(static_cast<size_t>(fields_.MemoryRecordSize()), 0);
  TZIDGetRecordRequest request;
  request.Mode = grmNext;
  request.AtBeginning = true;
  request.RecordBuffer = buffer.data();
  for (records_.GetRecord(sessionId, request); request.Result == grOK;
       records_.GetRecord(sessionId, request)) {
    visit(request.Record, buffer.data());
  }
}

}  // namespace zid
