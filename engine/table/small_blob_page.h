// TZIDSmallBlobPage: the view of one small-BLOB page (type 11) of a table.
// Its data area holds a uint16 item count followed by the items back to
// back, without gaps; each item is a 22-byte value header (int16 item id,
// int32 block count, int64 stored size S, int64 plain size) followed by its
// S stored bytes. The view finds, adds and removes items; which page to use
// and the page's counter in the BLOB page index are the BLOB manager's.
// Item bounds are checked against the data area: a damaged page raises
// "Cannot read BLOB field value" (20291) instead of being read past.
#pragma once

#include <cstdint>

namespace zid {

// The 22 bytes that head every small item and a large BLOB's first page.
struct TZIDBlobValueHeader {
  static constexpr int kSize = 22;

  int16_t ItemID = 0;
  int32_t BlockCount = 0;
  int64_t StoredSize = 0;
  int64_t PlainSize = 0;

  void Store(uint8_t* at) const;
  static TZIDBlobValueHeader Load(const uint8_t* at);
};

class TZIDSmallBlobPage {
 public:
  TZIDSmallBlobPage(uint8_t* data, uint16_t dataSize) : data_(data), dataSize_(dataSize) {}

  uint16_t BlobCount() const;
  void SetBlobCount(uint16_t count);
  // Offset of the item with that id (its header), or -1.
  int32_t Find(int16_t itemID) const;
  TZIDBlobValueHeader HeaderAt(int32_t offset) const { return TZIDBlobValueHeader::Load(data_ + offset); }
  const uint8_t* BytesAt(int32_t offset) const { return data_ + offset + TZIDBlobValueHeader::kSize; }
  // Where the next item would start.
  int32_t EndOffset() const;
  // An id no item uses: from BlobCount upwards (after -2 comes 0); 20172
  // when none is left.
  int16_t FreeItemID() const;
  // Writes header and bytes at offset (the caller checked the room) and
  // counts the item.
  void AddItem(int32_t offset, const TZIDBlobValueHeader& header, const uint8_t* bytes);
  // Moves the items after the one at offset down over it; answers its
  // S + 22.
  int32_t RemoveItem(int32_t offset);

 private:
  // Calls visit(offset, header) for every item; stops when visit answers
  // false. 20291 when an item does not fit the data area.
  template <typename F>
  void ForEachItem(F&& visit) const;

  uint8_t* data_;
  uint16_t dataSize_;
};

}  // namespace zid
