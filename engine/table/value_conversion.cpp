// Cast rules between storage types. A source value is first read into a
// small tagged form (text, wide text, integer, float, ...); the rules of its
// kind then say which targets it reaches and how.
#include "table/value_conversion.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/code_page.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "table/field_types.h"
#include "table/locale_format.h"

namespace zid {

namespace {

// Undefined is raised for a pair of types with no cast rule, and Failed for a defined cast whose
// value does not parse or fit; neither returns.
[[noreturn]] void Undefined(uint8_t from, uint8_t to) {
  throw EZIDException(kNativeCastUndefined, "Cannot cast from '%s' to '%s'", std::string(StorageTypeName(from)).c_str(),
                      std::string(StorageTypeName(to)).c_str());
}

[[noreturn]] void Failed(uint8_t from, uint8_t to) {
  throw EZIDException(kNativeCastFailed, "Cannot cast from '%s' to '%s'", std::string(StorageTypeName(from)).c_str(),
                      std::string(StorageTypeName(to)).c_str());
}

// Fixed-size members are read without ever passing the block's end: a short
// block (from a damaged file) reads as zero-padded.
template <typename T>
T Load(const uint8_t* data, int32_t size) {
  // A null pointer or a non-positive size gives a zero value.
  T v{};
  if (data && size > 0) std::memcpy(&v, data, std::min<size_t>(sizeof(T), static_cast<size_t>(size)));
  return v;
}

template <typename T>
std::vector<uint8_t> Bytes(const T& v, size_t n = sizeof(T)) {
  // Copies the first n bytes of the object representation of v; n may be smaller than sizeof(T),
  // as for the 10-byte EXTENDED block.
  std::vector<uint8_t> out(n);
  std::memcpy(out.data(), &v, n);
  return out;
}

std::vector<uint8_t> TextBlock(std::string_view s) {
  // An 8-bit text block ends with one zero byte, so "ab" becomes three bytes.
  std::vector<uint8_t> out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

std::vector<uint8_t> WideBlock(std::u16string_view s) {
  // A wide block ends with one zero unit, so two characters take six bytes.
  std::vector<uint8_t> out((s.size() + 1) * 2, 0);
  std::memcpy(out.data(), s.data(), s.size() * 2);
  return out;
}

// True is stored as -1 in 16 bits (all bits set) and false as 0.
std::vector<uint8_t> LogicalBlock(bool v) { return Bytes<int16_t>(v ? -1 : 0); }

std::vector<uint8_t> DateTimeBlock(int32_t day, int32_t ms) {
  // The day goes in the first four bytes and the milliseconds in the next four, the layout Read
  // and the comparison expect.
  std::vector<uint8_t> out(8);
  std::memcpy(out.data(), &day, 4);
  std::memcpy(out.data() + 4, &ms, 4);
  return out;
}

// Only the first ten bytes of the long double are kept.
std::vector<uint8_t> ExtendedBlock(long double v) { return Bytes(v, 10); }

long double LoadExtended(const uint8_t* data, int32_t size) {
  uint8_t buf[sizeof(long double)] = {};
  // The reverse of ExtendedBlock: up to ten bytes are read into a zeroed long double.
  if (data && size > 0) std::memcpy(buf, data, std::min<size_t>(10, static_cast<size_t>(size)));
  long double v;
  std::memcpy(&v, buf, sizeof v);
  return v;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

template <typename Int>
bool ParseInteger(std::string_view text, Int& out) {
  text = Trim(text);
  // A leading plus is dropped because from_chars accepts only a minus; "+ 5" still fails, since
  // the space after the sign is not trimmed again.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  // The whole text must be consumed and the value must fit Int, so "12a" fails, and so does
  // "3000000000" for int32_t.
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::string UpperAscii(std::string s) {
  // Only the bytes a to z change; every other byte is left as it is.
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A run of exactly widths[i] digits per group, one non-digit between
// groups, nothing after the last.
bool MatchFixed(std::string_view s, const int* widths, int n, int* out) {
  // With widths {2,2,2}, "12:30:05" and "12.30.05" both give 12, 30 and 5, while "1:30:05" (a
  // one-digit group) and "123005" (no separator) fail.
  size_t p = 0;
  for (int g = 0; g < n; ++g) {
    if (g > 0) {
      // The separator may be any single non-digit, and the separators need not match each other.
      if (p >= s.size() || (s[p] >= '0' && s[p] <= '9')) return false;
      ++p;
    }
    int v = 0;
    for (int k = 0; k < widths[g]; ++k, ++p) {
      if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
      v = v * 10 + (s[p] - '0');
    }
    // A group with more digits than its width fails instead of spilling into the next group.
    if (p < s.size() && s[p] >= '0' && s[p] <= '9') return false;
    out[g] = v;
  }
  return p == s.size();
}

bool FixedFull(std::string_view s, TZIDDateTimeValue& v) {
  static const int w[6] = {4, 2, 2, 2, 2, 2};
  int g[6];
  // The full fixed form is a four-digit year followed by two digits each for month, day, hour,
  // minute and second; the date must be valid and the time no later than 23:59:59.
  if (!MatchFixed(s, w, 6, g) || !IsValidDate(g[0], g[1], g[2]) || g[3] > 23 || g[4] > 59 || g[5] > 59) return false;
  v.Date = DayNumberOfDate(g[0], g[1], g[2]);
  // The time is seconds since midnight times 1000, so 01:02:03 gives (62*60+3)*1000 = 3723000.
  v.Time = ((g[3] * 60 + g[4]) * 60 + g[5]) * 1000;
  return true;
}

bool FixedDate(std::string_view s, int32_t& day) {
  static const int w[3] = {4, 2, 2};
  int g[3];
  // The date form accepts only four digits, two digits and two digits; anything after them, such
  // as a time part, makes it fail.
  if (!MatchFixed(s, w, 3, g) || !IsValidDate(g[0], g[1], g[2])) return false;
  day = DayNumberOfDate(g[0], g[1], g[2]);
  return true;
}

bool FixedTime(std::string_view s, int32_t& ms) {
  static const int w[3] = {2, 2, 2};
  int g[3];
  // Hours above 23 or minutes or seconds above 59 reject the text, and no fraction of a second is
  // accepted.
  if (!MatchFixed(s, w, 3, g) || g[0] > 23 || g[1] > 59 || g[2] > 59) return false;
  ms = ((g[0] * 60 + g[1]) * 60 + g[2]) * 1000;
  return true;
}

bool ParseLocaleNumber(std::string_view text, long double& value) {
  // With a comma as the locale separator, "1,5" is turned into "1.5" and parses, while "1.5" as
  // given fails at once because of its dot.
  const char sep = LocaleDecimalSeparator();
  std::string s(Trim(text));
  if (sep != '.') {
    if (s.find('.') != std::string::npos) return false;
    for (char& c : s) {
      if (c == sep) c = '.';
    }
  }
  return ParseDecimal(s, value);
}

std::string LocalizeDecimal(std::string s) {
  // The reverse of the mapping in ParseLocaleNumber: every dot becomes the locale separator.
  const char sep = LocaleDecimalSeparator();
  for (char& c : s) {
    if (c == '.') c = sep;
  }
  return s;
}

std::string DateTimeText(int32_t day, int32_t ms) {
  // The empty date (kNoDate) with zero milliseconds gives an empty text; when only one part is
  // set, only that part is written, and two parts are joined by one space.
  if (day == kNoDate && ms == 0) return {};
  std::u16string text;
  if (day != kNoDate) text = FormatLocaleDate(day);
  if (ms != 0) {
    if (!text.empty()) text += u' ';
    text += FormatLocaleTime(ms);
  }
  // The locale forms come as UTF-16 and are brought down to the 8-bit encoding here.
  return EncodeCp1252(text);
}

// The tagged form a source value is read into.
struct Source {
  // Only the members that match kind carry a value; the others keep their defaults.
  enum Kind { kText, kWide, kInt, kFloat, kCurrency, kDate, kTime, kDateTime, kLogical } kind;
  std::string text;     // kText
  std::u16string wide;  // kWide
  int64_t i = 0;        // kInt, kDate, kTime, kDateTime (day)
  int32_t ms = 0;       // kDateTime
  long double f = 0;    // kFloat, kCurrency
  bool b = false;       // kLogical
};

bool Read(uint8_t from, const uint8_t* data, int32_t size, Source& s) {
  // n is 0 for a null pointer or a non-positive size, and a null pointer is replaced by a one-byte
  // zero block so the text cases below always have a pointer to read.
  static const uint8_t kNothing[1] = {0};
  const size_t n = data && size > 0 ? static_cast<size_t>(size) : 0;
  if (!data) data = kNothing;
  switch (from) {
    case kStChar:
    case kStString:
      s.kind = Source::kText;
      // CHAR and STRING stop at the first zero byte inside the block, while MEMO keeps all n
      // bytes, zeros included.
      s.text.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), n));
      break;
    case kStMemo:
      s.kind = Source::kText;
      s.text.assign(reinterpret_cast<const char*>(data), n);
      break;
    case kStWideChar:
    case kStWideString:
    case kStWideMemo: {
      s.kind = Source::kWide;
      // The unit count is n / 2, so an odd last byte is dropped; WIDEMEMO keeps embedded zero
      // units, while WIDECHAR and WIDESTRING stop at the first one.
      const size_t units = n / 2;
      s.wide.resize(units);
      if (units) std::memcpy(s.wide.data(), data, units * 2);
      if (from != kStWideMemo) {
        const size_t end = s.wide.find(u'\0');
        if (end != std::u16string::npos) s.wide.resize(end);
      }
      break;
    }
    case kStShortInt:
      s.kind = Source::kInt;
      s.i = Load<int8_t>(data, size);
      break;
    case kStSmallInt:
      s.kind = Source::kInt;
      s.i = Load<int16_t>(data, size);
      break;
    case kStInteger:
      s.kind = Source::kInt;
      s.i = Load<int32_t>(data, size);
      break;
    case kStLargeInt:
      s.kind = Source::kInt;
      s.i = Load<int64_t>(data, size);
      break;
    case kStByte:
      s.kind = Source::kInt;
      // Unsigned sources widen into the int64 without sign extension, so a CARDINAL of 4294967295
      // stays positive.
      s.i = Load<uint8_t>(data, size);
      break;
    case kStWord:
      s.kind = Source::kInt;
      s.i = Load<uint16_t>(data, size);
      break;
    case kStCardinal:
      s.kind = Source::kInt;
      s.i = Load<uint32_t>(data, size);
      break;
    case kStSingle:
      s.kind = Source::kFloat;
      s.f = Load<float>(data, size);
      break;
    case kStFloat:
      s.kind = Source::kFloat;
      s.f = Load<double>(data, size);
      break;
    case kStExtended:
      s.kind = Source::kFloat;
      s.f = LoadExtended(data, size);
      break;
    case kStCurrency:
      s.kind = Source::kCurrency;
      // CURRENCY is held as a double like FLOAT but keeps its own kind, which gives it the
      // four-decimal text form and keeps it out of the date targets.
      s.f = Load<double>(data, size);
      break;
    case kStDate:
      s.kind = Source::kDate;
      s.i = Load<int32_t>(data, size);
      break;
    case kStTime:
      s.kind = Source::kTime;
      s.i = Load<int32_t>(data, size);
      break;
    case kStDateTime:
      s.kind = Source::kDateTime;
      s.i = Load<int32_t>(data, size);
      // The millisecond half is read only from a block of eight bytes or more; a shorter block
      // gives 0.
      s.ms = size >= 8 ? Load<int32_t>(data + 4, size - 4) : 0;
      break;
    case kStLogical:
      s.kind = Source::kLogical;
      // Any non-zero 16-bit value counts as true.
      s.b = Load<int16_t>(data, size) != 0;
      break;
    default:
      return false;  // BLOB, BYTES, VARBYTES and unknown types convert to nothing
  }
  return true;
}

// Writes an integer into any integer target: the low bytes of its width.
std::vector<uint8_t> IntegerBlock(uint8_t to, int64_t v) {
  // A value wider than the target is cut to the target's low bytes, so 300 into BYTE gives 44;
  // signed and unsigned targets of one width share a case because only the bytes matter.
  switch (to) {
    case kStShortInt:
    case kStByte:
      return Bytes(static_cast<uint8_t>(v));
    case kStSmallInt:
    case kStWord:
      return Bytes(static_cast<uint16_t>(v));
    case kStInteger:
    case kStCardinal:
      return Bytes(static_cast<uint32_t>(v));
    default:
      // LARGEINT, and any other type that reaches here, gets all eight bytes.
      return Bytes(v);
  }
}

// Every code from kStShortInt to kStCardinal counts as an integer, and every code from kStSingle
// to kStExtended as a float.
constexpr bool IsIntegerType(uint8_t t) { return t >= kStShortInt && t <= kStCardinal; }
constexpr bool IsFloatType(uint8_t t) { return t >= kStSingle && t <= kStExtended; }

std::vector<uint8_t> FloatBlock(uint8_t to, long double v) {
  switch (to) {
    case kStSingle:
      return Bytes(static_cast<float>(v));
    case kStExtended:
      return ExtendedBlock(v);
    default:
      return Bytes(static_cast<double>(v));  // FLOAT, CURRENCY
  }
}

bool ToInt64(long double v, int64_t& out) {
  // NaN and infinities fail; any other value is truncated toward zero, so -2.7 gives -2.
  if (!std::isfinite(v)) return false;
  const long double t = std::trunc(v);
  // The bounds are -2^63 inclusive and 2^63 exclusive, exactly the range of int64_t.
  if (t < -9223372036854775808.0L || t >= 9223372036854775808.0L) return false;
  out = static_cast<int64_t>(t);
  return true;
}

bool ToInt32(int64_t v, int32_t& out) {
  // Values outside the int32_t range fail instead of wrapping.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Declared early because FromWide hands numeric targets over to FromText.
std::vector<uint8_t> FromText(uint8_t from, const std::string& text, bool memo, uint8_t to);

std::vector<uint8_t> FromWide(uint8_t from, const std::u16string& wide, uint8_t to) {
  switch (to) {
    case kStChar:
    case kStString:
      return TextBlock(EncodeCp1252(wide));
    case kStWideChar:
    case kStWideString:
      return WideBlock(wide);
    case kStBlob: {
      auto b = WideBlock(wide);
      b.pop_back();
      return b;
    }
    case kStLogical:
      // Only TRUE, in any ASCII case, is true; anything else, "1" included, is false and never an
      // error.
      return LogicalBlock(UpperAscii(EncodeCp1252(wide)) == "TRUE");
    case kStDate: {
      int32_t day;
      // Wide texts go straight to the locale parsers and skip the fixed forms that the 8-bit path
      // tries first.
      if (!ParseLocaleDate(wide, day)) Failed(from, to);
      return Bytes(day);
    }
    case kStTime: {
      int32_t ms;
      if (!ParseLocaleTime(wide, ms)) Failed(from, to);
      return Bytes(ms);
    }
    case kStDateTime: {
      TZIDDateTimeValue v;
      if (!ParseLocaleDateTime(wide, v)) Failed(from, to);
      return DateTimeBlock(v.Date, v.Time);
    }
    default:
      // Numbers read as from 8-bit text (failures name the wide source).
      if (IsIntegerType(to) || IsFloatType(to) || to == kStCurrency)
        return FromText(from, EncodeCp1252(wide), false, to);
      Undefined(from, to);
  }
}

std::vector<uint8_t> FromText(uint8_t from, const std::string& text, bool memo, uint8_t to) {
  switch (to) {
    case kStChar:
    case kStString:
      return TextBlock(text);
    case kStWideChar:
    case kStWideString:
      // The 8-bit text is decoded to UTF-16 before it is written as a wide block.
      return WideBlock(DecodeCp1252(text));
    case kStBlob:
      return TextBlock(text);
    case kStLargeInt: {
      int64_t v;
      if (!ParseInteger(text, v)) Failed(from, to);
      return Bytes(v);
    }
    case kStSingle:
    case kStFloat:
    case kStExtended: {
      long double v;
      // Float targets always parse with a dot whatever the locale, while CURRENCY below uses the
      // locale separator.
      if (!ParseDecimal(text, v)) Failed(from, to);
      return FloatBlock(to, v);
    }
    case kStCurrency: {
      long double v;
      if (!ParseLocaleNumber(text, v)) Failed(from, to);
      return FloatBlock(to, v);
    }
    case kStLogical: {
      const std::string up = UpperAscii(text);
      // "1" counts as true only for texts that are not memos; any text other than TRUE or 1 is
      // false, never an error.
      return LogicalBlock(up == "TRUE" || (!memo && up == "1"));
    }
    case kStDate: {
      TZIDDateTimeValue v;
      int32_t day;
      // Texts that are not memos try the fixed forms first, a full timestamp (of which only the
      // day is kept) and then a bare date; only after both is the locale form tried, and that one
      // may fail the cast.
      if (!memo && FixedFull(text, v)) return Bytes(v.Date);
      if (!memo && FixedDate(text, day)) return Bytes(day);
      if (!ParseLocaleDate(DecodeCp1252(text), day)) Failed(from, to);
      return Bytes(day);
    }
    case kStTime: {
      int32_t ms;
      // The fixed time form is tried first here too, and memos go straight to the locale parser.
      if (!memo && FixedTime(text, ms)) return Bytes(ms);
      if (!ParseLocaleTime(DecodeCp1252(text), ms)) Failed(from, to);
      return Bytes(ms);
    }
    case kStDateTime: {
      TZIDDateTimeValue v;
      if (!memo && FixedFull(text, v)) return DateTimeBlock(v.Date, v.Time);
      // A bare fixed date gives midnight, 0 milliseconds.
      if (!memo && FixedDate(text, v.Date)) return DateTimeBlock(v.Date, 0);
      if (!ParseLocaleDateTime(DecodeCp1252(text), v)) Failed(from, to);
      return DateTimeBlock(v.Date, v.Time);
    }
    default:
      if (IsIntegerType(to)) {
        // Every other integer target parses into int32_t and then keeps the low bytes of its
        // width, so "-1" into WORD gives 65535.
        int32_t v;
        if (!ParseInteger(text, v)) Failed(from, to);
        return IntegerBlock(to, v);
      }
      Undefined(from, to);
  }
}

// Text forms of the non-text kinds, shared by the text and wide targets.
bool TextOf(const Source& s, uint8_t from, std::string& out) {
  switch (s.kind) {
    case Source::kInt:
      out = std::to_string(s.i);
      return true;
    case Source::kFloat:
      out = FloatToText(s.f);
      return true;
    case Source::kCurrency:
      // The CURRENCY text is rounded to four decimals first: round(1.23456 * 10000) / 10000 gives
      // 1.2346.
      out = FloatToText(std::round(s.f * 10000.0L) / 10000.0L);
      return true;
    case Source::kDate:
      // The empty date (kNoDate) and a zero time both give an empty text instead of a formatted
      // value.
      out = s.i == kNoDate ? std::string() : EncodeCp1252(FormatLocaleDate(static_cast<int32_t>(s.i)));
      return true;
    case Source::kTime:
      out = s.i == 0 ? std::string() : EncodeCp1252(FormatLocaleTime(static_cast<int32_t>(s.i)));
      return true;
    case Source::kDateTime:
      out = DateTimeText(static_cast<int32_t>(s.i), s.ms);
      return true;
    case Source::kLogical:
      out = s.b ? "True" : "False";
      return true;
    default:
      return false;
  }
}

std::vector<uint8_t> FromNumberLike(const Source& s, uint8_t from, uint8_t to) {
  // A text target gets the text form of the value, and a wide target gets that same form decoded
  // from the 8-bit encoding.
  if (to == kStChar || to == kStString || to == kStWideChar || to == kStWideString) {
    std::string text;
    TextOf(s, from, text);
    return IsWideTextStorageType(to) ? WideBlock(DecodeCp1252(text)) : TextBlock(text);
  }
  switch (s.kind) {
    case Source::kInt:
      if (IsIntegerType(to)) return IntegerBlock(to, s.i);
      if (IsFloatType(to) || to == kStCurrency) return FloatBlock(to, static_cast<long double>(s.i));
      // An integer used as a DATE or TIME is taken as the day number or the milliseconds as it
      // stands, truncated to 32 bits.
      if (to == kStDate || to == kStTime) return Bytes(static_cast<int32_t>(s.i));
      if (to == kStDateTime) return DateTimeBlock(static_cast<int32_t>(s.i), 0);
      if (to == kStLogical) return LogicalBlock(s.i != 0);
      break;
    case Source::kFloat:
    case Source::kCurrency: {
      if (IsFloatType(to) || to == kStCurrency) return FloatBlock(to, s.f);
      if (to == kStLogical) return LogicalBlock(s.f != 0);
      // Only kFloat reaches date and time targets, so CURRENCY to a date or time type is
      // Undefined.
      const bool dates = s.kind == Source::kFloat;
      if (!IsIntegerType(to) && !(dates && IsDateTimeStorageType(to))) break;
      int64_t whole;
      // Non-finite and out-of-range values fail the cast instead of wrapping.
      if (!ToInt64(s.f, whole)) Failed(from, to);
      if (IsIntegerType(to)) return IntegerBlock(to, whole);
      int32_t day;
      // TIME keeps the whole part modulo kMsPerDay and drops the fraction.
      if (to == kStTime) return Bytes(static_cast<int32_t>(whole % kMsPerDay));
      // DATE and DATETIME need the whole part to fit 32 bits as a day number.
      if (!ToInt32(whole, day)) Failed(from, to);
      if (to == kStDate) return Bytes(day);
      // The fraction is read as a share of the day: its absolute value times kMsPerDay, truncated,
      // gives the milliseconds, so a negative value still gets a positive time.
      const long double frac = std::fabs(s.f - std::trunc(s.f));
      return DateTimeBlock(day, static_cast<int32_t>(std::trunc(frac * kMsPerDay)));
    }
    case Source::kDate: {
      const int32_t day = static_cast<int32_t>(s.i);
      if (IsIntegerType(to)) return IntegerBlock(to, day);
      if (IsFloatType(to) || to == kStCurrency) return FloatBlock(to, day);
      if (to == kStDate) return Bytes(day);
      if (to == kStTime) return Bytes(static_cast<int32_t>(day % kMsPerDay));
      if (to == kStDateTime) return DateTimeBlock(day, 0);
      // Only the empty date (kNoDate) is false.
      if (to == kStLogical) return LogicalBlock(day != kNoDate);
      break;
    }
    case Source::kTime: {
      const int32_t ms = static_cast<int32_t>(s.i);
      if (IsIntegerType(to)) return IntegerBlock(to, ms);
      if (IsFloatType(to) || to == kStCurrency) return FloatBlock(to, ms);
      if (to == kStDate || to == kStTime) return Bytes(ms);
      // A TIME becomes a DATETIME with the empty date.
      if (to == kStDateTime) return DateTimeBlock(kNoDate, ms);
      if (to == kStLogical) return LogicalBlock(ms != 0);
      break;
    }
    case Source::kDateTime: {
      const int32_t day = static_cast<int32_t>(s.i);
      if (IsIntegerType(to)) return IntegerBlock(to, day);
      if (IsFloatType(to) || to == kStCurrency) {
        // The empty date counts as day 0 here, and the milliseconds are added as a fraction of
        // kMsPerDay.
        return FloatBlock(
            to, (day == kNoDate ? 0.0L : static_cast<long double>(day)) + static_cast<long double>(s.ms) / kMsPerDay);
      }
      if (to == kStDate) return Bytes(day);
      if (to == kStTime) return Bytes(s.ms);
      if (to == kStDateTime) return DateTimeBlock(day, s.ms);
      // False only when the date is empty and the time is zero.
      if (to == kStLogical) return LogicalBlock(!(day == kNoDate && s.ms == 0));
      break;
    }
    case Source::kLogical: {
      // Number targets get 1 for true and 0 for false, unlike the -1 stored in a LOGICAL block.
      if (IsIntegerType(to)) return IntegerBlock(to, s.b ? 1 : 0);
      if (IsFloatType(to)) return FloatBlock(to, s.b ? 1 : 0);
      if (to == kStLogical) return LogicalBlock(s.b);
      break;
    }
    default:
      break;
  }
  // Any pair not matched above has no rule.
  Undefined(from, to);
}

}  // namespace

std::string FloatToText(long double value) {
  char buf[64];
  // Prints at most 15 significant digits in the general format, so 123456789012345678 comes out as
  // 1.23456789012346e+17 before the exponent rewrite below.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  // Exponents as 1E20 and 1E-5, not 1e+20 and 1e-05.
  const auto e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    std::string sign;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      if (exp[0] == '-') sign = "-";
      exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "E" + sign + exp;
  }
  // The point becomes the locale separator only at the end, so the exponent letter and its sign
  // are not affected.
  return LocalizeDecimal(s);
}

bool ParseDecimal(std::string_view text, long double& value) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  // The character after an optional minus must be a digit or a dot; a lone "-" is checked as
  // itself and fails.
  const char c = text.front() == '-' && text.size() > 1 ? text[1] : text.front();
  if (!((c >= '0' && c <= '9') || c == '.')) return false;  // no "inf", "nan"
  // Always dot-decimal; an exponent such as 1E5 is accepted, and any trailing text fails.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::vector<uint8_t> ConvertValue(uint8_t from, const uint8_t* data, int32_t size, uint8_t to) {
  // MEMO, WIDEMEMO, BYTES and VARBYTES are never targets, and neither is 0 nor any code above
  // kStVarBytes.
  if (to == 0 || to > kStVarBytes || to == kStMemo || to == kStWideMemo || to == kStBytes || to == kStVarBytes) {
    Undefined(from, to);
  }
  Source s;
  // A source that Read cannot tag is Undefined for every target.
  if (!Read(from, data, size, s)) Undefined(from, to);
  // Memo sources pass memo = true, which turns off the fixed date and time forms and the "1" for
  // true.
  if (s.kind == Source::kText) return FromText(from, s.text, from == kStMemo, to);
  if (s.kind == Source::kWide) return FromWide(from, s.wide, to);
  return FromNumberLike(s, from, to);
}

}  // namespace zid
