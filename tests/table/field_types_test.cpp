/*
 * Checks the type tables and the conversions built on them. It covers the number of named rows,
 * the mappings between dataset kinds, data types, storage types and names, and the in-memory and
 * on-disk byte sizes of each storage type. It also covers the conversion between fractional-day
 * moments and pairs of day number and milliseconds. Lookups return the first matching row, so
 * where two rows share a value the earlier row wins, as the INTEGER and CHAR checks show.
 */
#include "table/field_types.h"

#include <gtest/gtest.h>

#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {
namespace {

TEST(TypeNameTable, HasSixtyTwoRowsAndFirstMatchLookups) {
  int rows = 0;
  // Counts every entry up to kTypeNameCount whose Name is set, so rows with no name are left out
  // of the 62.
  for (int i = 0; i < kTypeNameCount; ++i) rows += TypeNameTable()[i].Name != nullptr;
  EXPECT_EQ(rows, 62);

  struct KindCase {
    uint8_t kind;
    uint8_t dataType;
  };
  for (const auto c : {KindCase{24, 3},
                       {2, 6},
                       {4, 10},
                       {6, 21},
                       {8, 21},
                       {14, 12},
                       {15, 31},
                       {19, 31},
                       {20, 31},
                       {21, 31},
                       {30, 31},
                       {31, 31},
                       {16, 33},
                       {1, 2},
                       {36, 28},
                       {35, 36}}) {
    EXPECT_EQ(DataTypeOfDatasetKind(c.kind), c.dataType) << int(c.kind);
  }
  EXPECT_EQ(StorageTypeName(kStString), "STRING");
  EXPECT_EQ(StorageTypeName(kStInteger), "INTEGER");  // not AUTOINC, which comes later
  EXPECT_EQ(StorageTypeName(kStMemo), "MEMO");
  EXPECT_EQ(DataTypeOfStorageType(kStChar), kDtChar);  // not GUID
  EXPECT_EQ(DataTypeName(kDtFloat), "FLOAT");
  // Name lookups outside the table give "Unknown" instead of raising, unlike
  // DataTypeOfDatasetKind(22) below.
  EXPECT_EQ(DataTypeName(37), "Unknown");
  EXPECT_EQ(StorageTypeName(0), "Unknown");
  EXPECT_EQ(StorageTypeOfDataType(kDtAutoincWord), kStWord);
  EXPECT_EQ(StorageTypeOfDataType(kDtGuid), kStChar);
  EXPECT_EQ(DatasetKindOfDataType(kDtBlob), 15);
  EXPECT_EQ(DataTypeOfName("varchar2"), kDtString);
  EXPECT_EQ(DataTypeOfName("WIDECLOB"), kDtWideMemo);
  // A name with no matching row gives 0 rather than an error.
  EXPECT_EQ(DataTypeOfName("NUMBER"), 0);

  try {
    DataTypeOfDatasetKind(22);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeDatasetKindUnknownType);
    // The message quotes the refused kind and ends with the native code.
    EXPECT_STREQ(e.what(), "Unknown DataType: '22' - Native error: 30289");
  }
}

TEST(StorageSizes, BothLayouts) {
  struct SizeCase {
    uint8_t type;
    int32_t size;
    int32_t memory;
    int32_t disk;
  };
  // Sized character types take Size plus one byte (20 gives 21), a wide string takes twice Size
  // plus two (20 gives 42), and blob, memo and wide memo take 10 bytes in memory but 6 on disk,
  // the only cases where the two layouts differ.
  const SizeCase cases[] = {
      {kStString, 20, 21, 21},  {kStWideString, 20, 42, 42}, {kStChar, 10, 11, 11},  {kStWideChar, 1, 4, 4},
      {kStShortInt, 0, 1, 1},   {kStWord, 0, 2, 2},          {kStCardinal, 0, 4, 4}, {kStLargeInt, 0, 8, 8},
      {kStExtended, 0, 10, 10}, {kStDateTime, 0, 8, 8},      {kStBlob, 0, 10, 6},    {kStMemo, 0, 10, 6},
      {kStWideMemo, 0, 10, 6},  {kStLogical, 0, 2, 2},       {kStCurrency, 0, 8, 8}, {kStBytes, 16, 17, 17},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MemoryDataSize(c.type, c.size), c.memory) << int(c.type);
    EXPECT_EQ(DiskDataSize(c.type, c.size), c.disk) << int(c.type);
  }
  // Storage types 0 and 25 lie outside the table and raise the size error.
  for (uint8_t bad : {0, 25}) {
    try {
      MemoryDataSize(bad, 0);
      FAIL();
    } catch (const EZIDException& e) {
      EXPECT_EQ(e.NativeCode(), kNativeSizeUnknownType);
    }
  }
}

TEST(DayNumbers, MomentsEncodeAndDecode) {
  struct MomentCase {
    double moment;
    int32_t date;
    int32_t time;
  };
  // Date counts days with 1 January of year 1 as day 1, and moment 0 is day 693594. Time is
  // milliseconds since midnight, so 0.5 gives 43200000. For -1.25 the date is one day earlier and
  // the quarter day, 21600000 ms, is kept as a positive time.
  const MomentCase cases[] = {
      {36526.0, 730120, 0},         // 1 January 2000 00:00
      {0.5, 693594, 43200000},      // 30 December 1899 12:00
      {-1.25, 693593, 21600000},    // 29 December 1899 06:00
      {-693593.0, 1, 0},            // 1 January of year 1
      {1.0 - 1e-12, 693595, 0},     // a hair before midnight rounds to the next day
      {0.5 / 86400000, 693594, 0},  // half a millisecond rounds to even
  };
  for (const auto& c : cases) {
    const auto v = EncodeMoment(c.moment);
    EXPECT_EQ(v.Date, c.date) << c.moment;
    EXPECT_EQ(v.Time, c.time) << c.moment;
  }
  // Decoding reverses the negative case: day 693593 is one before day 0, and the 6 hours are taken
  // away to give -1.25.
  EXPECT_DOUBLE_EQ(DecodeMoment({693593, 21600000}), -1.25);
  EXPECT_DOUBLE_EQ(DecodeMoment({730120, 43200000}), 36526.5);
  EXPECT_EQ(DayNumberOfDate(2000, 1, 1), 730120);
  EXPECT_EQ(DayNumberOfDate(1, 1, 1), 1);
  int y, m, d;
  // A leap day survives the trip through a day number; 2023 has no 29 February.
  DateOfDayNumber(DayNumberOfDate(2024, 2, 29), y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
  EXPECT_FALSE(IsValidDate(2023, 2, 29));
}

}  // namespace
}  // namespace zid
