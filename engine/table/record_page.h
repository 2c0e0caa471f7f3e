// TZIDSmallRecordPage: the view of one record page. The page's data area
// starts with a slot bitmap (bit s set = slot s holds a record, least
// significant bit first) followed by RecordsPerPage slots of one stored
// record each. The view never pins or releases the page and never converts
// records; the record manager (record_manager.h) does both.
#pragma once

#include <cstdint>

#include "common/native_codes.h"
#include "disk/page.h"
#include "disk/record_id.h"

namespace zid {

class TZIDSmallRecordPage : public TZIDPageController {
 public:
  // Checks that the bitmap and `recordsPerPage` slots of `storedRecordSize`
  // bytes fit the page's data area, else raises 20140.
  TZIDSmallRecordPage(TZIDPage* page, int32_t recordsPerPage, int32_t storedRecordSize);

  static int32_t BitmapSize(int32_t recordsPerPage) { return (recordsPerPage + 7) / 8; }
  // The same questions on a page's data area held elsewhere (a copy of it):
  // `data` starts with the slot bitmap.
  static bool SlotUsed(const uint8_t* data, int32_t recordsPerPage, int32_t slot) {
    return slot >= 0 && slot < recordsPerPage && ((data[slot / 8] >> (slot % 8)) & 1);
  }
  static bool NextUsed(const uint8_t* data, int32_t recordsPerPage, int32_t after, uint16_t& slot);

  // Copies the record into the lowest free slot; a full page raises 20141.
  RecordID Add(const uint8_t* stored);
  // Each answers whether the slot held a record; only then is anything
  // copied (and, for write and remove, the page marked dirty).
  bool Write(uint16_t slot, const uint8_t* stored);
  bool Remove(uint16_t slot);
  bool Read(uint16_t slot, uint8_t* stored) const;
  bool IsUsed(int32_t slot) const;

  // Slot searches; the raising ones name the failure with `code`.
  uint16_t FirstUsedSlot(int code = kNativeFirstUsedSlot) const;
  uint16_t LastUsedSlot(int code = kNativeLastUsedSlot) const;
  bool NextUsedSlot(int32_t after, uint16_t& slot) const;
  bool PriorUsedSlot(int32_t before, uint16_t& slot) const;
  // The k-th used slot counting from 0 in slot order.
  uint16_t UsedSlotAt(int32_t k, int code = kNativeReadNext) const;
  int32_t UsedSlotsBefore(int32_t slot) const;
  int32_t PageRecordCount() const;

  int32_t RecordsPerPage() const { return recordsPerPage_; }

 private:
  uint8_t* Slot(int32_t slot) const;

  int32_t recordsPerPage_;
  int32_t recordSize_;
};

}  // namespace zid
