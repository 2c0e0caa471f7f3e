// Type-name table, storage sizes and the calendar arithmetic of day numbers.
#include "table/field_types.h"

#include <cctype>
#include <cmath>

#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

namespace {

// Each row is name, data type, storage type and dataset kind. Several names share one data type,
// and some data types appear more than once with different kinds (FLOAT with kinds 6 and 8, BLOB
// with six kinds). Since lookups stop at the first match, DataTypeName(21) gives "FLOAT",
// DatasetKindOfDataType(31) gives 15, and StorageTypeName(1) gives "CHAR" rather than "GUID".
constexpr TZIDTypeName kTypes[kTypeNameCount] = {
    {"CHAR", 1, 1, 23},
    {"FIXEDCHAR", 1, 1, 23},
    {"STRING", 2, 3, 1},
    {"VARCHAR", 2, 3, 1},
    {"VARCHAR2", 2, 3, 1},
    {"WIDECHAR", 3, 2, 24},
    {"FIXEDWIDECHAR", 3, 2, 24},
    {"WIDESTRING", 4, 4, 24},
    {"WIDEVARCHAR", 4, 4, 24},
    {"SHORTINT", 5, 5, 2},
    {"SIGNEDINT8", 5, 5, 2},
    {"SMALLINT", 6, 6, 2},
    {"SIGNEDINT16", 6, 6, 2},
    {"INTEGER", 7, 7, 3},
    {"SIGNEDINT32", 7, 7, 3},
    {"LARGEINT", 8, 8, 25},
    {"INT64", 8, 8, 25},
    {"SIGNEDINT64", 8, 8, 25},
    {"BYTE", 9, 9, 4},
    {"UNSIGNEDINT8", 9, 9, 4},
    {"WORD", 10, 10, 4},
    {"UNSIGNEDINT16", 10, 10, 4},
    {"CARDINAL", 11, 11, 25},
    {"UNSIGNEDINT32", 11, 11, 25},
    {"AUTOINC", 12, 7, 14},
    {"AUTOINCSHORTINT", 13, 5, 14},
    {"AUTOINCSMALLINT", 14, 6, 14},
    {"AUTOINCINTEGER", 15, 7, 14},
    {"AUTOINCLARGEINT", 16, 8, 25},
    {"AUTOINCBYTE", 17, 9, 14},
    {"AUTOINCWORD", 18, 10, 14},
    {"AUTOINCCARDINAL", 19, 11, 14},
    {"SINGLE", 20, 12, 6},
    {"FLOAT", 21, 13, 6},
    {"FLOAT", 21, 13, 8},
    {"DOUBLE", 21, 13, 6},
    {"EXTENDED", 22, 14, 6},
    {"LOGICAL", 23, 21, 5},
    {"BOOLEAN", 23, 21, 5},
    {"BOOL", 23, 21, 5},
    {"BIT", 23, 21, 5},
    {"CURRENCY", 24, 22, 7},
    {"MONEY", 24, 22, 7},
    {"DATE", 25, 15, 9},
    {"TIME", 26, 16, 10},
    {"DATETIME", 27, 17, 11},
    {"TIMESTAMP", 28, 17, 36},
    {"BYTES", 29, 23, 12},
    {"VARBYTES", 30, 24, 13},
    {"BLOB", 31, 18, 15},
    {"BLOB", 31, 18, 19},
    {"BLOB", 31, 18, 21},
    {"BLOB", 31, 18, 20},
    {"BLOB", 31, 18, 30},
    {"BLOB", 31, 18, 31},
    {"GRAPHIC", 32, 18, 17},
    {"MEMO", 33, 19, 16},
    {"CLOB", 33, 19, 16},
    {"FORMATTEDMEMO", 34, 19, 18},
    {"WIDEMEMO", 35, 20, 15},
    {"WIDECLOB", 35, 20, 16},
    {"GUID", 36, 1, 35},
};

// Returns a pointer into the static table, so it stays valid for the whole run; nullptr when no
// row satisfies pred.
template <typename Pred>
const TZIDTypeName* FirstRow(Pred pred) {
  for (const auto& row : kTypes) {
    if (pred(row)) return &row;
  }
  return nullptr;
}

const TZIDTypeName* RowOfDataType(uint8_t dataType) {
  return FirstRow([&](const TZIDTypeName& r) { return r.DataType == dataType; });
}

const TZIDTypeName* RowOfStorageType(uint8_t storageType) {
  return FirstRow([&](const TZIDTypeName& r) { return r.StorageType == storageType; });
}

// Days from 1 January 1970 of a proleptic Gregorian date, and back
// (H. Hinnant's civil-date algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts the year from 1 March, so February's leap day falls at its end: January and February
  // become months 10 and 11 of the previous year.
  y -= m <= 2;
  // Floors toward minus infinity, so a negative year still lands in the right 400-year cycle of
  // 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: (153*mp+2)/5 is the number of days before month mp, with March as
  // 0; for 1 January mp is 10 and the result is 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked case 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Shifts the count to start at 0000-03-01, undoing the final subtraction in DaysFromCivil.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Year of era, corrected for the leap days that the 4-, 100- and 400-year rules add; doe/146096
  // matters only for the last day of an era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the March-based month back into 1..12; the next line then moves January and February
  // forward a year, undoing the shift in DaysFromCivil.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Day number of 1 January 1970 when 1 January of year 1 is day 1, so DayNumberOfDate(1, 1, 1) =
// -719162 + 719163 = 1; 30 December 1899 lies 25569 days earlier, which gives
// kDayNumberOf18991230.
constexpr int32_t kDayNumberOf19700101 = 719163;

}  // namespace

// Points at the first of kTypeNameCount rows; callers index into it and nothing is copied.
const TZIDTypeName* TypeNameTable() { return kTypes; }

uint8_t StorageTypeOfDataType(uint8_t dataType) {
  const auto* row = RowOfDataType(dataType);
  return row ? row->StorageType : 0;
}

uint8_t DatasetKindOfDataType(uint8_t dataType) {
  const auto* row = RowOfDataType(dataType);
  return row ? row->DatasetKind : 0;
}

std::string_view DataTypeName(uint8_t dataType) {
  const auto* row = RowOfDataType(dataType);
  return row ? row->Name : "Unknown";
}

std::string_view StorageTypeName(uint8_t storageType) {
  const auto* row = RowOfStorageType(storageType);
  return row ? row->Name : "Unknown";
}

uint8_t DataTypeOfStorageType(uint8_t storageType) {
  const auto* row = RowOfStorageType(storageType);
  return row ? row->DataType : 0;
}

// Unlike the other lookups, an unmatched kind raises instead of returning 0.
uint8_t DataTypeOfDatasetKind(uint8_t datasetKind) {
  // SHORTINT, BYTE and SINGLE reach the dataset layer widened (as 16-bit
  // integers and as 8-byte floats). Mapping those kinds back to them would
  // make a 16-bit or 8-byte field that cannot hold its values, so the
  // lookup passes over them: kind 2 is SMALLINT, 4 WORD, 6 FLOAT.
  const auto* row = FirstRow([&](const TZIDTypeName& r) {
    // Filtering by data type also skips the alias rows SIGNEDINT8 and UNSIGNEDINT8, so kind 2
    // passes over two rows before reaching SMALLINT.
    return r.DatasetKind == datasetKind && r.DataType != kDtShortInt && r.DataType != kDtByte &&
           r.DataType != kDtSingle;
  });
  if (!row)
    throw EZIDException(kNativeDatasetKindUnknownType, "Unknown DataType: '%s'", std::to_string(datasetKind).c_str());
  return row->DataType;
}

uint8_t DataTypeOfName(std::string_view name) {
  const auto* row = FirstRow([&](const TZIDTypeName& r) {
    std::string_view n = r.Name;
    if (n.size() != name.size()) return false;
    for (size_t i = 0; i < n.size(); ++i) {
      // Only the caller's text is uppercased, because the table names are already upper case;
      // "varchar2" finds VARCHAR2 and gives data type 2. A name of another length is rejected
      // before any character is compared.
      if (std::toupper(static_cast<unsigned char>(name[i])) != n[i]) return false;
    }
    return true;
  });
  return row ? row->DataType : 0;
}

// For text and byte types, size is the declared length and one more byte is added; wide text
// doubles that, so a WIDECHAR of 10 takes 22 bytes. Every other type ignores size.
int32_t MemoryDataSize(uint8_t storageType, int32_t size) {
  switch (storageType) {
    case kStChar:
    case kStString:
    case kStBytes:
    case kStVarBytes:
      return size + 1;
    case kStWideChar:
    case kStWideString:
      return (size + 1) * 2;
    case kStShortInt:
    case kStByte:
      return 1;
    case kStSmallInt:
    case kStWord:
    case kStLogical:
      return 2;
    case kStInteger:
    case kStCardinal:
    case kStSingle:
    case kStDate:
    case kStTime:
      return 4;
    case kStLargeInt:
    case kStFloat:
    case kStDateTime:
    case kStCurrency:
      return 8;
    case kStExtended:
    case kStBlob:
    case kStMemo:
    case kStWideMemo:
      // Extended values and the BLOB, MEMO and WIDEMEMO entries all take 10 bytes in a memory
      // record.
      return 10;
    default:
      throw EZIDException(kNativeSizeUnknownType, "Unknown DataType: '%s'", std::to_string(storageType).c_str());
  }
}

int32_t DiskDataSize(uint8_t storageType, int32_t size) {
  // Only storage types 18..20 take the short stored form; everything else, unknown types included,
  // goes through MemoryDataSize and raises there.
  if (IsBlobStorageType(storageType)) return 6;
  return MemoryDataSize(storageType, size);
}

TZIDDateTimeValue EncodeMoment(double moment) {
  // trunc moves toward zero, so -1.25 has whole part -1 and fraction magnitude 0.25, giving
  // 21600000 ms.
  double whole = std::trunc(moment);
  double ms = std::nearbyint(std::fabs(moment - whole) * kMsPerDay);  // default mode: half to even
  if (ms >= kMsPerDay) {
    // A fraction a hair below one day rounds up to the next midnight.
    ms -= kMsPerDay;
    // The carry goes away from zero, matching the sign of the whole part: -0.9999999999 becomes
    // day -1 at 0 ms.
    whole += moment < 0 ? -1 : 1;
  }
  TZIDDateTimeValue v;
  // Moment 0 is day number 693594; -1.25 gives Date 693593 and Time 21600000.
  v.Date = static_cast<int32_t>(whole + kDayNumberOf18991230);
  v.Time = static_cast<int32_t>(ms);
  return v;
}

double DecodeMoment(TZIDDateTimeValue value) {
  const double days = static_cast<double>(value.Date) - kDayNumberOf18991230;
  const double frac = static_cast<double>(value.Time) / kMsPerDay;
  // Before the epoch the time is subtracted, the inverse of EncodeMoment keeping the fraction's
  // magnitude: Date 693593 with 21600000 ms gives -1.25.
  return days >= 0 ? days + frac : days - frac;
}

bool IsValidDate(int year, int month, int day) {
  // Years outside 1..9999 are refused, even though the day arithmetic handles them.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 1900 is not a leap year but 2000 is, so 29 February is valid only in 2000.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

int32_t DayNumberOfDate(int year, int month, int day) {
  // DaysFromCivil counts from 1970, and adding the constant rebases the count on year 1. No
  // validity check is made here, so 31 February 2001 counts as 3 March.
  return static_cast<int32_t>(DaysFromCivil(year, month, day) + kDayNumberOf19700101);
}

void DateOfDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
  int64_t y;
  unsigned m, d;
  // Rebases on 1970 for CivilFromDays; day number 1 gives 1 January of year 1.
  CivilFromDays(static_cast<int64_t>(dayNumber) - kDayNumberOf19700101, y, m, d);
  year = static_cast<int>(y);
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

}  // namespace zid
