// The engine's field types: the type-name table that ties a declared data
// type (1..36) to its storage type (1..24) and to the dataset layer's field
// kind, the sizes of each storage type in both record layouts, the type
// classes the rest of the engine asks about, and the day-number encoding of
// dates and times. Values themselves live in variant.h; record layouts in
// field_manager.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/byte_order.h"

namespace zid {

// Storage types: how a value is held.
enum : uint8_t {
  kStChar = 1,
  kStWideChar = 2,
  kStString = 3,
  kStWideString = 4,
  kStShortInt = 5,
  kStSmallInt = 6,
  kStInteger = 7,
  kStLargeInt = 8,
  kStByte = 9,
  kStWord = 10,
  kStCardinal = 11,
  kStSingle = 12,
  kStFloat = 13,
  kStExtended = 14,
  kStDate = 15,
  kStTime = 16,
  kStDateTime = 17,
  kStBlob = 18,
  kStMemo = 19,
  kStWideMemo = 20,
  kStLogical = 21,
  kStCurrency = 22,
  kStBytes = 23,
  kStVarBytes = 24,
};

// Data types: what the user declares.
enum : uint8_t {
  kDtChar = 1,
  kDtString,
  kDtWideChar,
  kDtWideString,
  kDtShortInt,
  kDtSmallInt,
  kDtInteger,
  kDtLargeInt,
  kDtByte,
  kDtWord,
  kDtCardinal,
  kDtAutoinc,
  kDtAutoincShortInt,
  kDtAutoincSmallInt,
  kDtAutoincInteger,
  kDtAutoincLargeInt,
  kDtAutoincByte,
  kDtAutoincWord,
  kDtAutoincCardinal,
  kDtSingle,
  kDtFloat,
  kDtExtended,
  kDtLogical,
  kDtCurrency,
  kDtDate,
  kDtTime,
  kDtDateTime,
  kDtTimeStamp,
  kDtBytes,
  kDtVarBytes,
  kDtBlob,
  kDtGraphic,
  kDtMemo,
  kDtFormattedMemo,
  kDtWideMemo,
  kDtGuid,
};

// One row of the type-name table.
struct TZIDTypeName {
  const char* Name;
  uint8_t DataType;
  uint8_t StorageType;
  uint8_t DatasetKind;
};

// The 62 rows, in table order. Every lookup below scans from the first row
// and takes the first match, so the order is part of the meaning.
constexpr int kTypeNameCount = 62;
const TZIDTypeName* TypeNameTable();

// Lookups by data type; 0 when no row has it ("Unknown" for names).
uint8_t StorageTypeOfDataType(uint8_t dataType);
uint8_t DatasetKindOfDataType(uint8_t dataType);
std::string_view DataTypeName(uint8_t dataType);
// Lookups by storage type; 0 / "Unknown" when no row has it.
std::string_view StorageTypeName(uint8_t storageType);
uint8_t DataTypeOfStorageType(uint8_t storageType);
// Data type of a dataset kind; a kind in no row raises 30289.
uint8_t DataTypeOfDatasetKind(uint8_t datasetKind);
// Data type of a name, matched without regard to ASCII case; 0 when none.
uint8_t DataTypeOfName(std::string_view name);

// Bytes a value of the storage type takes in a memory record; size is the
// field's declared length. A storage type outside 1..24 raises 30050.
int32_t MemoryDataSize(uint8_t storageType, int32_t size);
// Bytes in a stored record: the BLOB kinds keep only their 6-byte reference.
int32_t DiskDataSize(uint8_t storageType, int32_t size);

// Type classes.
constexpr bool IsTextStorageType(uint8_t t) { return t >= kStChar && t <= kStWideString; }
constexpr bool IsWideTextStorageType(uint8_t t) { return t == kStWideChar || t == kStWideString; }
constexpr bool IsBlobStorageType(uint8_t t) { return t >= kStBlob && t <= kStWideMemo; }
constexpr bool IsNumericStorageType(uint8_t t) { return (t >= kStShortInt && t <= kStExtended) || t == kStCurrency; }
constexpr bool IsDateTimeStorageType(uint8_t t) { return t >= kStDate && t <= kStDateTime; }
constexpr bool IsTextDataType(uint8_t t) { return (t >= kDtChar && t <= kDtWideString) || t == kDtGuid; }
constexpr bool IsWideTextDataType(uint8_t t) { return t == kDtWideChar || t == kDtWideString; }
constexpr bool IsByteDataType(uint8_t t) { return t == kDtBytes || t == kDtVarBytes; }
constexpr bool IsAutoincDataType(uint8_t t) { return t >= kDtAutoinc && t <= kDtAutoincCardinal; }
constexpr bool IsBlobDataType(uint8_t t) { return t >= kDtBlob && t <= kDtWideMemo; }
constexpr bool IsSizedDataType(uint8_t t) { return (t >= kDtChar && t <= kDtWideString) || IsByteDataType(t); }
constexpr bool IsIntegerStorageType(uint8_t t) {
  return (t >= kStShortInt && t <= kStLargeInt) || t == kStByte || t == kStWord || t == kStCardinal;
}

// The value of an integer storage type's bytes at `at` (as many as the type
// takes), widened to 64 bits; any other type's first 8 bytes as a LargeInt.
inline int64_t IntegerAt(uint8_t storageType, const void* at) {
  switch (storageType) {
    case kStShortInt:
      return LoadLE<int8_t>(at);
    case kStSmallInt:
      return LoadLE<int16_t>(at);
    case kStInteger:
      return LoadLE<int32_t>(at);
    case kStByte:
      return LoadLE<uint8_t>(at);
    case kStWord:
      return LoadLE<uint16_t>(at);
    case kStCardinal:
      return LoadLE<uint32_t>(at);
    default:
      return LoadLE<int64_t>(at);
  }
}

// Dates and times. A day number counts days from 1 January of year 1
// (day 1); a time counts milliseconds since midnight. A calendar moment is
// the usual day count since 30 December 1899 with the time as its fraction.
constexpr int32_t kDayNumberOf18991230 = 693594;
constexpr int32_t kMsPerDay = 86400000;
constexpr int32_t kNoDate = INT32_MIN;  // the "no date" day number

struct TZIDDateTimeValue {
  int32_t Date = 0;  // day number
  int32_t Time = 0;  // milliseconds
};

// Moment -> day number and milliseconds (rounded half to even). For moments
// before 30 December 1899 the fraction counts forward from the start of the
// day, as it does for later ones.
TZIDDateTimeValue EncodeMoment(double moment);
double DecodeMoment(TZIDDateTimeValue value);

// Proleptic Gregorian calendar arithmetic on day numbers.
int32_t DayNumberOfDate(int year, int month, int day);
void DateOfDayNumber(int32_t dayNumber, int& year, int& month, int& day);
bool IsValidDate(int year, int month, int day);

}  // namespace zid
