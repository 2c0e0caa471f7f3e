// TZIDTableRecordHost: what a table's record indexes ask of the table -
// typed comparison of two values (value_compare.h, user locale), the
// memory record at a RecordID and a walk over all records in storage
// order - answered from the table's field manager and record manager.
// The indexes themselves live in the index layer.
#pragma once

#include <cstdint>
#include <functional>

#include "index/record_key_ref.h"
#include "table/field_manager.h"
#include "table/record_manager.h"

namespace zid {

class TZIDTableRecordHost : public TZIDRecordKeyHost {
 public:
  TZIDTableRecordHost(TZIDBaseFieldManager& fields, TZIDDiskRecordManager& records)
      : fields_(fields), records_(records) {}

  int CompareValues(uint8_t storageType, const uint8_t* a, const uint8_t* b, int32_t size, bool caseInsensitive,
                    int32_t length) override;
  int32_t PlainIntegerWidth(uint8_t storageType, int32_t size) const override;
  bool ReadRecord(int32_t sessionId, const RecordID& id, uint8_t* buffer) override;
  int32_t MemoryRecordSize() const override { return fields_.MemoryRecordSize(); }
  void ForEachRecord(int32_t sessionId, const std::function<void(const RecordID&, const uint8_t*)>& visit) override;

 private:
  TZIDBaseFieldManager& fields_;
  TZIDDiskRecordManager& records_;
  // The page of the last record read by its RecordID and, from the second
  // read in a row on one page, a copy of that page (record_page_copy.h):
  // an index walk in the order the records were stored reads the rest of
  // a page from the copy, while a walk that goes from page to page copies
  // none.
  TZIDRecordPageCopy page_;
  PageNo lastPage_ = kNoPage;
};

}  // namespace zid
