// Comparison of two typed values.
#include "table/value_compare.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/collation.h"
#include "table/field_types.h"
#include "table/type_promotion.h"
#include "table/value_conversion.h"

namespace zid {

namespace {

template <typename T>
T Load(const uint8_t* data, int32_t size, int32_t offset = 0) {
  // At most size - offset bytes are copied, so the missing bytes of a short block stay zero; a
  // block no longer than offset reads as 0.
  T v{};
  if (size > offset) std::memcpy(&v, data + offset, std::min<size_t>(sizeof(T), static_cast<size_t>(size - offset)));
  return v;
}

template <typename T>
int Order(T a, T b) {
  // Only operator< is used, so any two values where neither is less than the other count as equal.
  return a < b ? kCmpLess : b < a ? kCmpGreater : kCmpEqual;
}

// Reduces any sign the collator returns to the three ordered results.
int FromCollation(int r) { return r < 0 ? kCmpLess : r > 0 ? kCmpGreater : kCmpEqual; }

std::string_view Text8(const uint8_t* data, int32_t size, int32_t length) {
  const char* p = reinterpret_cast<const char*>(data);
  // The text ends at the first zero byte or after size bytes, whichever comes first; a negative
  // size counts as 0, and a non-negative length can cut the text shorter still.
  size_t n = strnlen(p, static_cast<size_t>(std::max(size, 0)));
  if (length >= 0) n = std::min<size_t>(n, static_cast<size_t>(length));
  return {p, n};
}

int CollateText8(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, bool ci, int32_t length) {
  int r = 0;
  // A collation that does not succeed is raised as an engine error and is never turned into an
  // order.
  if (!CollateText(Text8(a, as, length), Text8(b, bs, length), ci, r))
    throw EZIDException(kNativeCollateResult, "Unknown return code: %d", -2);
  return r;
}

std::u16string Text16(const uint8_t* data, int32_t size, int32_t length) {
  // The size is in bytes, two per UTF-16 unit, so an odd last byte is dropped.
  std::u16string s(static_cast<size_t>(std::max(size, 0)) / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), data, s.size() * 2);
  // The text is cut first at the first zero unit and then to length units.
  const size_t end = s.find(u'\0');
  if (end != std::u16string::npos) s.resize(end);
  if (length >= 0 && s.size() > static_cast<size_t>(length)) s.resize(static_cast<size_t>(length));
  return s;
}

long double FloatOf(uint8_t type, const uint8_t* data, int32_t size) {
  switch (type) {
    case kStSingle:
      return Load<float>(data, size);
    case kStExtended: {
      uint8_t buf[sizeof(long double)] = {};
      // Only ten bytes are copied into a zeroed buffer the size of a long double; the remaining
      // bytes stay zero.
      std::memcpy(buf, data, std::min<size_t>(10, static_cast<size_t>(std::max(size, 0))));
      long double v;
      std::memcpy(&v, buf, sizeof v);
      return v;
    }
    default:
      // FLOAT and CURRENCY are both read as doubles.
      return Load<double>(data, size);
  }
}

// Both operands are already in one storage type, but each is read with its own size, so blocks of
// different lengths can still be compared.
int CompareSameType(uint8_t type, const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, bool ci, int32_t length) {
  int r = 0;
  switch (type) {
    case kStChar:
    case kStString:
    case kStBytes:
      return FromCollation(CollateText8(a, as, b, bs, ci, length));
    case kStWideChar:
    case kStWideString:
      if (!CollateWide(Text16(a, as, length), Text16(b, bs, length), ci, r)) {
        throw EZIDException(kNativeUnicodeUnsupported,
                            "Unicode is not supported by your version of  Windows. Please install the Unicode "
                            "text support of your system and place its file unicows.dll into the folder of "
                            "this program.");
      }
      return FromCollation(r);
    case kStShortInt:
      // Each integer width is compared with its own signedness, so a BYTE of 200 orders above a
      // BYTE of 100, while the SHORTINT built from the same bytes is negative.
      return Order(Load<int8_t>(a, as), Load<int8_t>(b, bs));
    case kStSmallInt:
      return Order(Load<int16_t>(a, as), Load<int16_t>(b, bs));
    case kStInteger:
    case kStDate:
    case kStTime:
      // DATE and TIME order as plain 32-bit integers.
      return Order(Load<int32_t>(a, as), Load<int32_t>(b, bs));
    case kStLargeInt:
      return Order(Load<int64_t>(a, as), Load<int64_t>(b, bs));
    case kStByte:
      return Order(Load<uint8_t>(a, as), Load<uint8_t>(b, bs));
    case kStWord:
      return Order(Load<uint16_t>(a, as), Load<uint16_t>(b, bs));
    case kStCardinal:
      return Order(Load<uint32_t>(a, as), Load<uint32_t>(b, bs));
    case kStSingle:
    case kStFloat:
    case kStExtended:
    case kStCurrency:
      return Order(FloatOf(type, a, as), FloatOf(type, b, bs));  // unordered: equal
    case kStDateTime: {
      // A date-time orders by its first four bytes (the day) and only on a tie by the next four
      // (the milliseconds).
      const int d = Order(Load<int32_t>(a, as), Load<int32_t>(b, bs));
      return d != kCmpEqual ? d : Order(Load<int32_t>(a, as, 4), Load<int32_t>(b, bs, 4));
    }
    case kStLogical:
      // Any non-zero logical value counts as true, and false orders before true.
      return Order(Load<int16_t>(a, as) != 0, Load<int16_t>(b, bs) != 0);
    default:
      // Any storage type without a case here, BLOB for example, cannot be compared and raises an
      // engine error.
      throw EZIDException(kNativeCompareUnknownType, "Unknown DataType: '%s'",
                          std::string(StorageTypeName(type)).c_str());
  }
}

}  // namespace

// Both texts are bounded by the same size here, while CompareValues passes each operand its own
// size.
int CompareText8(const uint8_t* a, const uint8_t* b, int32_t size, bool caseInsensitive, int32_t length) {
  return CollateText8(a, size, b, size, caseInsensitive, length);
}

int CompareValues(const TZIDValueRef& first, const TZIDValueRef& second, bool caseInsensitive, int32_t length) {
  // A missing data pointer counts as NULL whatever the Null flag says.
  const bool n1 = first.Null || !first.Data;
  const bool n2 = second.Null || !second.Data;
  // NULLs are answered before any type check, so two NULLs of incompatible types still give
  // both-NULL.
  if (n1 && n2) return kCmpBothNull;
  if (n1) return kCmpFirstNull;
  if (n2) return kCmpSecondNull;

  // Equal types are compared directly, except MEMO and WIDEMEMO, which go through promotion and
  // conversion even when compared with themselves.
  if (first.Type == second.Type && first.Type != kStMemo && first.Type != kStWideMemo) {
    return CompareSameType(first.Type, first.Data, first.Size, second.Data, second.Size, caseInsensitive, length);
  }
  // Comparison mode is passed so that a text can meet a date-time type.
  const uint8_t p = PromoteStorageTypes(first.Type, second.Type, true);
  if (p == 0) {
    throw EZIDException(kNativeIncompatibleTypes, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                        std::string(StorageTypeName(first.Type)).c_str(),
                        std::string(StorageTypeName(second.Type)).c_str());
  }
  // Converted copies live in these local vectors, and the data pointers below point into them
  // until the comparison returns.
  std::vector<uint8_t> a, b;
  const uint8_t* ad = first.Data;
  const uint8_t* bd = second.Data;
  int32_t as = first.Size, bs = second.Size;
  // Only an operand whose type differs from the promoted type is converted; the other operand is
  // compared from its original bytes and size.
  if (first.Type != p) {
    a = ConvertValue(first.Type, first.Data, first.Size, p);
    ad = a.data();
    as = static_cast<int32_t>(a.size());
  }
  if (second.Type != p) {
    b = ConvertValue(second.Type, second.Data, second.Size, p);
    bd = b.data();
    bs = static_cast<int32_t>(b.size());
  }
  // Guards against a conversion result that has no data pointer.
  if (!ad || !bd) throw EZIDException(kNativeCompareNull, "Value is Null");
  return CompareSameType(p, ad, as, bd, bs, caseInsensitive, length);
}

}  // namespace zid
