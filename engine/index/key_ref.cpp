// Key reference base behaviour, reference order and the page index key.
#include "index/key_ref.h"

#include <cstring>

#include "common/byte_order.h"

namespace zid {

// Gives the base key reference its column array and key copies, and orders leaf references. It
// also sets up the page indexes' fixed key: one signed 32-bit page number compared as a number,
// with a 2-byte reference that its comparisons ignore.
void TZIDBTreeKeyRef::SetColumnCount(int32_t count) {
  // A negative count leaves no columns.
  Columns.assign(static_cast<size_t>(count < 0 ? 0 : count), TZIDKeyColumn{});
  ColumnCount = static_cast<int32_t>(Columns.size());
}

TZIDKeyBuffer TZIDBTreeKeyRef::CopyKey(const uint8_t* key) const {
  TZIDKeyBuffer copy = AllocKey();
  std::memcpy(copy.Data(), key, static_cast<size_t>(KeySize));
  return copy;
}

int CompareReferences(const uint8_t* a, const uint8_t* b, uint16_t refSize) {
  // A 6-byte reference compares the page first and the slot second, as integers, so the order does
  // not depend on the little-endian byte layout.
  if (refSize == 6) {
    const int32_t pa = LoadLE<int32_t>(a), pb = LoadLE<int32_t>(b);
    if (pa != pb) return pa < pb ? -1 : 1;
    const uint16_t sa = LoadLE<uint16_t>(a + 4), sb = LoadLE<uint16_t>(b + 4);
    if (sa != sb) return sa < sb ? -1 : 1;
    return 0;
  }
  for (uint16_t i = 0; i < refSize; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

TZIDPageKeyRef::TZIDPageKeyRef() {
  KeySize = 4;
  FullKeySize = 4;
  RefSize = 2;
  SetColumnCount(1);
  TZIDKeyColumn& c = Columns[0];
  c.StoredSize = 4;
  c.FullSize = 4;
  c.StorageType = kStorageTypeInteger;
  // PlainWidth 4 with no null byte lets the tree compare these keys inline, in the same signed
  // order as CompareFullKeys.
  PlainWidth = 4;
}

int TZIDPageKeyRef::CompareEntry(const uint8_t* searchKey, const uint8_t* entryKey, const uint8_t*, const uint8_t*,
                                 int32_t, bool) {
  return CompareFullKeys(searchKey, entryKey);
}

int TZIDPageKeyRef::CompareFullKeys(const uint8_t* a, const uint8_t* b) {
  const int32_t x = LoadLE<int32_t>(a), y = LoadLE<int32_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace zid
