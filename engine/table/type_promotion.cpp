// Promotion table over storage types 1..22 (BLOB, BYTES and VARBYTES
// promote with nothing).
#include "table/type_promotion.h"

#include "table/field_types.h"

namespace zid {

namespace {

// Columns: second operand's storage type 1..17, then 19..22; rows: the
// first operand's 1..17 then 19..22. 0 = no common type.
constexpr uint8_t kColumns[21] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22};
// Rows and columns both follow the order of kColumns, so an entry is found through the Slot of
// each operand and never through the type number itself; type 19 sits at index 17 because 18 has
// no slot.
constexpr uint8_t kTable[21][21] = {
    /* 1 */ {1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1},
    /* 2 */ {2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
    /* 3 */ {3, 2, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3},
    /* 4 */ {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    /* 5 */ {1, 2, 3, 4, 5, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 5, 22},
    /* 6 */ {1, 2, 3, 4, 6, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 6, 22},
    /* 7 */ {1, 2, 3, 4, 7, 7, 7, 8, 7, 7, 8, 12, 13, 14, 15, 16, 17, 0, 0, 7, 22},
    /* 8 */ {1, 2, 3, 4, 8, 8, 8, 8, 8, 8, 8, 12, 13, 14, 15, 16, 17, 0, 0, 8, 22},
    /* 9 */ {1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 9, 22},
    /* 10 */ {1, 2, 3, 4, 7, 7, 7, 8, 10, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 10, 22},
    /* 11 */ {1, 2, 3, 4, 8, 8, 8, 8, 11, 11, 11, 12, 13, 14, 15, 16, 17, 0, 0, 11, 22},
    /* 12 */ {1, 2, 3, 4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17, 0, 0, 12, 22},
    /* 13 */ {1, 2, 3, 4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, 0, 0, 13, 22},
    /* 14 */ {1, 2, 3, 4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, 0, 0, 14, 22},
    /* 15 */ {1, 2, 3, 4, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 17, 0, 0, 0, 0},
    /* 16 */ {1, 2, 3, 4, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 0, 0, 0, 0},
    /* 17 */ {1, 2, 3, 4, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 0, 0, 0, 0},
    /* 19 */ {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0},
    /* 20 */ {2, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0},
    /* 21 */ {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 21, 0},
    /* 22 */ {1, 2, 3, 4, 22, 22, 22, 22, 22, 22, 22, 12, 13, 14, 0, 0, 0, 0, 0, 0, 22},
};

// A linear search over the 21 listed types; 0, 18 and every code above 22 give -1.
int Slot(uint8_t t) {
  for (int i = 0; i < 21; ++i) {
    if (kColumns[i] == t) return i;
  }
  return -1;
}

}  // namespace

uint8_t PromoteStorageTypes(uint8_t first, uint8_t second, bool comparison) {
  const int r = Slot(first), c = Slot(second);
  // An unlisted type on either side gives 0 at once, even in comparison mode.
  if (r < 0 || c < 0) return 0;
  if (comparison) {
    // In comparison mode, a text on either side of a date-time type yields the date-time operand's
    // type and overrides the table entry; which side holds the text does not matter.
    if (IsTextStorageType(first) && IsDateTimeStorageType(second)) return second;
    if (IsDateTimeStorageType(first) && IsTextStorageType(second)) return first;
  }
  return kTable[r][c];
}

uint8_t PromoteDataTypes(uint8_t first, uint8_t second, bool comparison) {
  // Promotion works on storage types only: each data type is mapped down, the pair is promoted,
  // and the result is mapped back.
  const uint8_t p = PromoteStorageTypes(StorageTypeOfDataType(first), StorageTypeOfDataType(second), comparison);
  if (p == 0) return 0;
  // The first operand is checked first, so when both operands have the promoted storage type the
  // result is the first operand's data type.
  if (StorageTypeOfDataType(first) == p) return first;
  if (StorageTypeOfDataType(second) == p) return second;
  return DataTypeOfStorageType(p);
}

}  // namespace zid
