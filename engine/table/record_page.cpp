// Slot bitmap and slot copies of one record page.
#include "table/record_page.h"

#include <bit>
#include <cstring>

#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

// Raises kNativeBadRecordCount unless both counts are positive, there are at most 65536 slots (so
// every slot index fits the uint16_t that RecordID and the slot methods use), and the bitmap plus
// every slot fits DataSize(). The product is taken in 64 bits so it cannot wrap. Example: 100
// records of 40 bytes need 13 + 4000 = 4013 bytes.
TZIDSmallRecordPage::TZIDSmallRecordPage(TZIDPage* page, int32_t recordsPerPage, int32_t storedRecordSize)
    : TZIDPageController(page), recordsPerPage_(recordsPerPage), recordSize_(storedRecordSize) {
  const int64_t needed =
      static_cast<int64_t>(BitmapSize(recordsPerPage)) + static_cast<int64_t>(recordsPerPage) * storedRecordSize;
  if (recordsPerPage <= 0 || storedRecordSize <= 0 || recordsPerPage > 65536 || needed > DataSize())
    throw EZIDException(kNativeBadRecordCount, "Invalid number of records on page");
}

uint8_t* TZIDSmallRecordPage::Slot(int32_t slot) const {
  // Slot s starts right after the bitmap: with 100 slots of 40 bytes, slot 3 starts 13 + 3 * 40 =
  // 133 bytes into the data area. Slot checks no range itself, so callers pass an index they have
  // already tested.
  return Data() + BitmapSize(recordsPerPage_) + static_cast<size_t>(slot) * recordSize_;
}

bool TZIDSmallRecordPage::IsUsed(int32_t slot) const { return SlotUsed(Data(), recordsPerPage_, slot); }

bool TZIDSmallRecordPage::NextUsed(const uint8_t* data, int32_t recordsPerPage, int32_t after, uint16_t& slot) {
  // Any `after` of -1 or below starts at slot 0, so -1 means "from the start".
  int32_t s = after < -1 ? 0 : after + 1;
  while (s < recordsPerPage) {
    // Whole bitmap bytes of free slots are passed over.
    const uint8_t bits = static_cast<uint8_t>(data[s / 8] >> (s % 8));
    if (bits == 0) {
      // No used slot remains in this byte, so the scan jumps to the first slot of the next byte.
      s = (s / 8 + 1) * 8;
      continue;
    }
    s += std::countr_zero(bits);
    // Bits past the last slot in the final byte are never reported as slots.
    if (s >= recordsPerPage) break;
    slot = static_cast<uint16_t>(s);
    return true;
  }
  return false;
}

RecordID TZIDSmallRecordPage::Add(const uint8_t* stored) {
  // The first free slot: whole bitmap bytes of used slots are passed over.
  const uint8_t* bitmap = Data();
  for (int32_t s = 0; s < recordsPerPage_; ++s) {
    // A full byte is skipped only when all eight of its slots lie on the page, so the last partial
    // byte is walked slot by slot; s += 7 plus the loop's ++s lands on the next byte.
    if (s % 8 == 0 && bitmap[s / 8] == 0xFF && s + 8 <= recordsPerPage_) {
      s += 7;
      continue;
    }
    if (IsUsed(s)) continue;
    Data()[s / 8] |= static_cast<uint8_t>(1u << (s % 8));
    std::memcpy(Slot(s), stored, static_cast<size_t>(recordSize_));
    SetIsDirty(true);
    return RecordID{GetPageNo(), static_cast<uint16_t>(s)};
  }
  // Reached only when every slot from 0 to recordsPerPage_ - 1 is used.
  throw EZIDException(kNativeRecordPageFull, "Cannot add record to page. Page is full");
}

bool TZIDSmallRecordPage::Write(uint16_t slot, const uint8_t* stored) {
  if (!IsUsed(slot)) return false;
  std::memcpy(Slot(slot), stored, static_cast<size_t>(recordSize_));
  SetIsDirty(true);
  return true;
}

bool TZIDSmallRecordPage::Remove(uint16_t slot) {
  if (!IsUsed(slot)) return false;
  // Only the bit is cleared; the slot's bytes stay until Add overwrites them.
  Data()[slot / 8] &= static_cast<uint8_t>(~(1u << (slot % 8)));
  SetIsDirty(true);
  return true;
}

bool TZIDSmallRecordPage::Read(uint16_t slot, uint8_t* stored) const {
  if (!IsUsed(slot)) return false;
  std::memcpy(stored, Slot(slot), static_cast<size_t>(recordSize_));
  return true;
}

uint16_t TZIDSmallRecordPage::FirstUsedSlot(int code) const {
  uint16_t slot = 0;
  if (NextUsedSlot(-1, slot)) return slot;
  throw EZIDException(code, "Record not found. PageNo=%d, PageRecordCount=%d", GetPageNo(), PageRecordCount());
}

uint16_t TZIDSmallRecordPage::LastUsedSlot(int code) const {
  uint16_t slot = 0;
  // Passing recordsPerPage_ as the bound makes the search start at the last slot.
  if (PriorUsedSlot(recordsPerPage_, slot)) return slot;
  throw EZIDException(code, "Record not found");
}

bool TZIDSmallRecordPage::NextUsedSlot(int32_t after, uint16_t& slot) const {
  return NextUsed(Data(), recordsPerPage_, after, slot);
}

bool TZIDSmallRecordPage::PriorUsedSlot(int32_t before, uint16_t& slot) const {
  // A bound above recordsPerPage_ is clamped to it, and a bound of 0 or below finds nothing.
  for (int32_t s = (before > recordsPerPage_ ? recordsPerPage_ : before) - 1; s >= 0; --s) {
    if (IsUsed(s)) {
      slot = static_cast<uint16_t>(s);
      return true;
    }
  }
  return false;
}

uint16_t TZIDSmallRecordPage::UsedSlotAt(int32_t k, int code) const {
  if (k >= 0) {
    for (int32_t s = 0; s < recordsPerPage_; ++s) {
      // The post-decrement compares k before lowering it, so k = 0 returns the first used slot and
      // k = 2 the third. A negative k, or k at or above the record count, raises `code`.
      if (IsUsed(s) && k-- == 0) return static_cast<uint16_t>(s);
    }
  }
  throw EZIDException(code, "Record not found");
}

int32_t TZIDSmallRecordPage::UsedSlotsBefore(int32_t slot) const {
  int32_t count = 0;
  // For a used slot s, UsedSlotAt(UsedSlotsBefore(s)) returns s again.
  for (int32_t s = 0; s < slot && s < recordsPerPage_; ++s) count += IsUsed(s) ? 1 : 0;
  return count;
}

int32_t TZIDSmallRecordPage::PageRecordCount() const {
  int32_t count = 0;
  const int32_t fullBytes = recordsPerPage_ / 8;
  // Whole bytes are counted with popcount and the remaining slots bit by bit, so padding bits are
  // never counted. Example: 100 slots give 12 full bytes (slots 0 to 95), then slots 96 to 99 one
  // at a time.
  for (int32_t i = 0; i < fullBytes; ++i) count += std::popcount(Data()[i]);
  for (int32_t s = fullBytes * 8; s < recordsPerPage_; ++s) count += IsUsed(s) ? 1 : 0;
  return count;
}

}  // namespace zid
