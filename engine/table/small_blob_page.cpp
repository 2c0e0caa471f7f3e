// The small-BLOB page view.
#include "table/small_blob_page.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

void TZIDBlobValueHeader::Store(uint8_t* at) const {
  // The four fields go little-endian at offsets 0, 2, 6 and 14; 2 + 4 + 8 + 8 = 22 bytes, which is
  // kSize.
  StoreLE<int16_t>(at, ItemID);
  StoreLE<int32_t>(at + 2, BlockCount);
  StoreLE<int64_t>(at + 6, StoredSize);
  StoreLE<int64_t>(at + 14, PlainSize);
}

TZIDBlobValueHeader TZIDBlobValueHeader::Load(const uint8_t* at) {
  TZIDBlobValueHeader h;
  h.ItemID = LoadLE<int16_t>(at);
  h.BlockCount = LoadLE<int32_t>(at + 2);
  h.StoredSize = LoadLE<int64_t>(at + 6);
  h.PlainSize = LoadLE<int64_t>(at + 14);
  return h;
}

uint16_t TZIDSmallBlobPage::BlobCount() const { return LoadLE<uint16_t>(data_); }

void TZIDSmallBlobPage::SetBlobCount(uint16_t count) { StoreLE<uint16_t>(data_, count); }

template <typename F>
void TZIDSmallBlobPage::ForEachItem(F&& visit) const {
  // Items start right after the 2-byte item count.
  int64_t offset = 2;
  const uint16_t count = BlobCount();
  for (uint16_t i = 0; i < count; ++i) {
    // Each header must fit before it is read, and its StoredSize must fit the rest of the data
    // area before visit sees it. Example: with a data area of 1000 bytes, a header at offset 980
    // would end at 1002 and raises.
    if (offset + TZIDBlobValueHeader::kSize > dataSize_)
      throw EZIDException(kNativeBadSmallBlobPage, "Cannot read BLOB field value");
    const TZIDBlobValueHeader header = HeaderAt(static_cast<int32_t>(offset));
    if (header.StoredSize < 0 || header.StoredSize > dataSize_ - offset - TZIDBlobValueHeader::kSize)
      throw EZIDException(kNativeBadSmallBlobPage, "Cannot read BLOB field value");
    if (!visit(static_cast<int32_t>(offset), header)) return;
    offset += TZIDBlobValueHeader::kSize + header.StoredSize;
  }
}

int32_t TZIDSmallBlobPage::Find(int16_t itemID) const {
  int32_t found = -1;
  ForEachItem([&](int32_t offset, const TZIDBlobValueHeader& header) {
    // Answering true moves on to the next item; false ends the walk at the match.
    if (header.ItemID != itemID) return true;
    found = offset;
    return false;
  });
  return found;
}

int32_t TZIDSmallBlobPage::EndOffset() const {
  int32_t end = 2;
  ForEachItem([&](int32_t offset, const TZIDBlobValueHeader& header) {
    // Each visited item moves end to its own end, so after the walk end is where a new item goes;
    // on an empty page it stays 2.
    end = offset + TZIDBlobValueHeader::kSize + static_cast<int32_t>(header.StoredSize);
    return true;
  });
  return end;
}

int16_t TZIDSmallBlobPage::FreeItemID() const {
  // The search starts at BlobCount and counts upward, wrapping from 32767 to -32768 and from -2 to
  // 0, so -1 is never handed out. It stops at -1 only when BlobCount is 65535, and after 65536
  // tries every id has been tested.
  auto id = static_cast<int16_t>(BlobCount());
  for (int tries = 0; tries < 65536; ++tries) {
    if (id == -1) break;
    if (Find(id) < 0) return id;
    id = id == -2 ? int16_t{0} : static_cast<int16_t>(id + 1);
  }
  throw EZIDException(kNativeBadBlobFieldId, "Invalid blob field ID");
}

void TZIDSmallBlobPage::AddItem(int32_t offset, const TZIDBlobValueHeader& header, const uint8_t* bytes) {
  header.Store(data_ + offset);
  // An item with StoredSize 0 is header only.
  if (header.StoredSize > 0)
    std::memcpy(data_ + offset + TZIDBlobValueHeader::kSize, bytes, static_cast<size_t>(header.StoredSize));
  SetBlobCount(static_cast<uint16_t>(BlobCount() + 1));
}

int32_t TZIDSmallBlobPage::RemoveItem(int32_t offset) {
  const int32_t end = EndOffset();
  const int32_t size = TZIDBlobValueHeader::kSize + static_cast<int32_t>(HeaderAt(offset).StoredSize);
  // The ranges overlap, so memmove moves the later items down; the freed tail is then zeroed.
  // Example: items at 2 (S = 8, 30 bytes) and 32 (70 bytes in all, end 72); removing the first
  // moves 40 bytes to offset 2 and zeroes 42 to 71.
  std::memmove(data_ + offset, data_ + offset + size, static_cast<size_t>(end - offset - size));
  std::memset(data_ + end - size, 0, static_cast<size_t>(size));
  SetBlobCount(static_cast<uint16_t>(BlobCount() - 1));
  return size;
}

}  // namespace zid
