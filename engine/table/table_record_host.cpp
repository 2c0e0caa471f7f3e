// Typed comparison, record reads and record walks for the record indexes.
#include "table/table_record_host.h"

#include <cstring>
#include <vector>

#include "table/field_types.h"
#include "table/value_compare.h"

namespace zid {

namespace {

template <typename T>
int OrderOfBytes(const uint8_t* a, const uint8_t* b) {
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : y < x ? 1 : 0;
}

}  // namespace

int TZIDTableRecordHost::CompareValues(uint8_t storageType, const uint8_t* a, const uint8_t* b, int32_t size,
                                       bool caseInsensitive, int32_t length) {
  // The usual integer keys are ordered straight from their bytes, as the
  // general comparison would order them.
  switch (PlainIntegerWidth(storageType, size)) {
    case 8:
      return OrderOfBytes<int64_t>(a, b);
    case 4:
      return OrderOfBytes<int32_t>(a, b);
    default:
      break;
  }
  // 8-bit texts go straight to the collation, without the general
  // comparison's steps for NULLs and mixed types.
  if (storageType == kStString || storageType == kStChar || storageType == kStBytes)
    return CompareText8(a, b, size, caseInsensitive, length);
  const TZIDValueRef first{storageType, a, size, false};
  const TZIDValueRef second{storageType, b, size, false};
  const int r = OrderOf(zid::CompareValues(first, second, caseInsensitive, length));
  return r == kCmpEqual ? 0 : (r == kCmpLess ? -1 : 1);
}

int32_t TZIDTableRecordHost::PlainIntegerWidth(uint8_t storageType, int32_t size) const {
  if (storageType == kStLargeInt && size >= 8) return 8;
  if (storageType == kStInteger && size >= 4) return 4;
  return 0;
}

bool TZIDTableRecordHost::ReadRecord(int32_t sessionId, const RecordID& id, uint8_t* buffer) {
  TZIDGetRecordRequest request;
  request.Mode = grmCurrent;
  request.Record = id;
  request.RecordBuffer = buffer;
  const bool again = id.pageNo == lastPage_;
  lastPage_ = id.pageNo;
  records_.GetRecord(sessionId, request, again ? &page_ : nullptr);
  return request.Result == grOK;
}

void TZIDTableRecordHost::ForEachRecord(int32_t sessionId,
                                        const std::function<void(const RecordID&, const uint8_t*)>& visit) {
  std::vector<uint8_t> buffer(static_cast<size_t>(fields_.MemoryRecordSize()), 0);
  TZIDGetRecordRequest request;
  request.Mode = grmNext;
  request.AtBeginning = true;
  request.RecordBuffer = buffer.data();
  // Records of one page are read from one copy of it.
  TZIDRecordPageCopy page;
  for (records_.GetRecord(sessionId, request, &page); request.Result == grOK;
       records_.GetRecord(sessionId, request, &page)) {
    visit(request.Record, buffer.data());
  }
}

}  // namespace zid
