// Field values to and from their locale-independent text forms.
#include "field_text.h"

#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/byte_order.h"
#include "common/code_page.h"
#include "table/field_def.h"
#include "table/field_manager.h"
#include "table/field_types.h"

namespace zid::tool {
namespace {

// std::to_chars needs no locale, and for floating types without a precision it gives the shortest
// form that reads back to the same value.
template <typename T>
std::string Number(T v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Pads to two digits: 7 gives "07", and 12 stays "12".
std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The year is zero-padded to four digits, so year 5 gives 0005-MM-DD, matching the fixed
// four-digit year that ParseDate reads.
std::string DateText(int32_t day) {
  int y = 0, m = 0, d = 0;
  DateOfDayNumber(day, y, m, d);
  std::string year = std::to_string(y);
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return year + "-" + Two(m) + "-" + Two(d);
}

// The value is milliseconds since midnight: 3723004 gives 01:02:03.004, and the fraction is left
// out when it is zero.
std::string TimeText(int32_t ms) {
  std::string t = Two(ms / 3600000) + ":" + Two(ms / 60000 % 60) + ":" + Two(ms / 1000 % 60);
  if (ms % 1000) {
    std::string frac = std::to_string(ms % 1000);
    t += "." + std::string(3 - frac.size(), '0') + frac;
  }
  return t;
}

// Whole text as a number of type T, or false.
template <typename T>
bool ParseAll(std::string_view text, T& v) {
  // A leading plus is dropped because from_chars takes none. r.ptr must reach the end, so "12x"
  // fails, and the empty check rejects both "" and a lone "+".
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

// Reads exactly `digits` decimal digits starting at `at`, with no sign; returns false when the
// text is too short or any character is not a digit.
bool ParseFixed(std::string_view text, size_t at, size_t digits, int& v) {
  if (at + digits > text.size()) return false;
  v = 0;
  for (size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  return true;
}

bool ParseDate(std::string_view text, int32_t& day) {
  int y = 0, m = 0, d = 0;
  // Only YYYY-MM-DD with a year from 1 is accepted; IsValidDate rejects days such as 2023-02-30.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !ParseFixed(text, 0, 4, y) ||
      !ParseFixed(text, 5, 2, m) || !ParseFixed(text, 8, 2, d) || y < 1 || !IsValidDate(y, m, d))
    return false;
  day = DayNumberOfDate(y, m, d);
  return true;
}

bool ParseTime(std::string_view text, int32_t& ms) {
  int h = 0, mi = 0, s = 0, f = 0;
  if (text.size() < 8 || text[2] != ':' || text[5] != ':' || !ParseFixed(text, 0, 2, h) ||
      !ParseFixed(text, 3, 2, mi) || !ParseFixed(text, 6, 2, s) || h > 23 || mi > 59 || s > 59)
    return false;
  // The optional fraction is a dot with one to three digits; a size of 9 (the dot alone) or over
  // 12 fails.
  if (text.size() > 8) {
    if (text[8] != '.' || text.size() > 12 || text.size() == 9 || !ParseFixed(text, 9, text.size() - 9, f))
      return false;
    // Shorter fractions are scaled to milliseconds: ".5" gives size 10, so the loop multiplies
    // twice and 5 becomes 500.
    for (size_t i = text.size(); i < 12; ++i) f *= 10;
  }
  ms = ((h * 60 + mi) * 60 + s) * 1000 + f;
  return true;
}

template <typename T>
std::string SetInteger(uint8_t* at, std::string_view text, const char* what) {
  int64_t v = 0;
  if (!ParseAll(text, v)) return "'" + std::string(text) + "' is not a whole number";
  // The text is parsed as int64_t and then checked against T's range. For example, BYTE rejects
  // "256" as above 255 and "-1" as below 0.
  if (v < int64_t(std::numeric_limits<T>::min()) || (v > 0 && uint64_t(v) > uint64_t(std::numeric_limits<T>::max())))
    return "'" + std::string(text) + "' is out of range for " + what;
  StoreLE<T>(at, static_cast<T>(v));
  return {};
}

// A byte field without the zero padding after its bytes.
std::string PaddedHex(const uint8_t* p, int32_t n) {
  while (n > 0 && p[n - 1] == 0) --n;
  // Trailing zero bytes are trimmed first, so the bytes 0A 0B 00 00 give "0a0b".
  return HexText(p, size_t(n));
}

}  // namespace

// Lowercase, two digits per byte, high nibble first: 0xA5 gives "a5".
std::string HexText(const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Either case is accepted. An odd count fails before anything is written, but a bad digit fails
// after bytes has been resized and partly filled.
bool ParseHex(std::string_view text, std::string& bytes) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2) return false;
  bytes.resize(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<char>(high << 4 | low);
  }
  return true;
}

// Returns an empty string on success, or else a reason. On success, bytes holds little-endian
// UTF-16 units when wide, or Windows-1252 bytes otherwise.
std::string StoredTextBytes(bool wide, std::string_view text, std::string& bytes) {
  // ASCII is the same bytes in UTF-8 and in Windows-1252.
  if (!wide && std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    bytes.assign(text);
    return {};
  }
  std::u16string utf16;
  if (!Utf8ToUtf16(text, utf16)) return "the text is not valid UTF-8";
  if (wide) {
    bytes.resize(utf16.size() * 2);
    for (size_t i = 0; i < utf16.size(); ++i)
      StoreLE<char16_t>(reinterpret_cast<uint8_t*>(bytes.data()) + 2 * i, utf16[i]);
    return {};
  }
  bytes = EncodeCp1252(utf16);
  // Encoding and then decoding must give back the same UTF-16, so a character that Windows-1252
  // cannot hold is reported instead of being stored changed.
  if (DecodeCp1252(bytes) != utf16) return "the text has characters that Windows-1252 cannot hold";
  return {};
}

// Memos take their text; other BLOB types take hexadecimal, with an optional 0x or 0X prefix.
std::string BlobBytesOfText(uint8_t storageType, std::string_view text, std::string& bytes) {
  if (storageType == kStMemo || storageType == kStWideMemo)
    return StoredTextBytes(storageType == kStWideMemo, text, bytes);
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (!ParseHex(text, bytes)) return "the value is not bytes in hexadecimal";
  return {};
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out) {
  // UTF-16 never needs more code units than UTF-8 has bytes, so text.size() units are enough; the
  // buffer is shrunk to the real length afterwards.
  out.resize(text.size());
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(length));
  return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Passing false for isTerminated makes the length mark the end, so the view need not end in a
  // zero.
  icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()))
      .toUTF8String(out);
  return out;
}

std::optional<std::string> FieldText(const TZIDBaseFieldManager& fields, int fieldNo, const uint8_t* record, bool raw) {
  // A NULL field comes back as nullopt, whatever its stored bytes hold.
  if (fields.IsFieldNull(record, fieldNo)) return std::nullopt;
  const TZIDFieldDef& def = fields.FieldDefs()[fieldNo];
  const uint8_t* at = record + def.MemoryOffset;
  const int32_t size = def.MemoryDataSize();
  switch (def.StorageType()) {
    case kStChar:
    case kStString: {
      // The stored characters end at the first zero byte or at the field's size, whichever comes
      // first.
      const std::string_view bytes(reinterpret_cast<const char*>(at),
                                   strnlen(reinterpret_cast<const char*>(at), size_t(size)));
      return raw ? std::string(bytes) : Utf16ToUtf8(DecodeCp1252(bytes));
    }
    case kStWideChar:
    case kStWideString: {
      std::u16string wide;
      // Wide text is read two bytes at a time, little-endian, up to the first zero unit; an odd
      // last byte is not read.
      for (int32_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = LoadLE<char16_t>(at + i);
        if (c == 0) break;
        wide += c;
      }
      return Utf16ToUtf8(wide);
    }
    case kStShortInt:
      return Number(int(LoadLE<int8_t>(at)));
    case kStSmallInt:
      return Number(LoadLE<int16_t>(at));
    case kStInteger:
      return Number(LoadLE<int32_t>(at));
    case kStLargeInt:
      return Number(LoadLE<int64_t>(at));
    case kStByte:
      return Number(unsigned(LoadLE<uint8_t>(at)));
    case kStWord:
      return Number(LoadLE<uint16_t>(at));
    case kStCardinal:
      return Number(LoadLE<uint32_t>(at));
    case kStSingle:
      return Number(LoadLE<float>(at));
    case kStFloat:
    case kStCurrency:
      return Number(LoadLE<double>(at));
    case kStExtended: {
      long double v = 0;
      // At most the first 10 bytes are copied, fewer when long double is smaller; the rest of v
      // stays zero.
      std::memcpy(&v, at, std::min<size_t>(10, sizeof v));
      return Number(v);
    }
    case kStLogical:
      // Any nonzero 16-bit value reads as true.
      return LoadLE<uint16_t>(at) ? "true" : "false";
    case kStDate:
      return DateText(LoadLE<int32_t>(at));
    case kStTime:
      return TimeText(LoadLE<int32_t>(at));
    case kStDateTime:
      // The day number is at offset 0 and the milliseconds at offset 4, joined here by a space.
      return DateText(LoadLE<int32_t>(at)) + " " + TimeText(LoadLE<int32_t>(at + 4));
    case kStBytes:
    case kStVarBytes:
      return PaddedHex(at, size);
    default:
      // Other BLOB storage types have no text form here.
      return "(BLOB)";
  }
}

namespace {

// The GUID's text in its stored form, from "{8-4-4-4-12}" or "8-4-4-4-12"
// hexadecimal digits; nullopt when text is no GUID.
std::optional<std::string> GuidText(std::string_view text) {
  // A braced form loses its braces; what is left must be two characters shorter than
  // kGuidTextLength.
  if (text.size() == kGuidTextLength && text.front() == '{' && text.back() == '}')
    text = text.substr(1, text.size() - 2);
  if (text.size() != kGuidTextLength - 2) return std::nullopt;
  std::string guid = "{";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Dashes must sit at positions 8, 13, 18 and 23 of the bare text, with hex digits everywhere
    // else; digits are uppercased, and the braces are put back.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    guid += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return guid + "}";
}

}  // namespace

std::string SetFieldText(const TZIDBaseFieldManager& fields, int fieldNo, uint8_t* record, std::string_view text) {
  const TZIDFieldDef& def = fields.FieldDefs()[fieldNo];
  uint8_t* at = record + def.MemoryOffset;
  const int32_t size = def.MemoryDataSize();
  const std::string quoted = "'" + std::string(text) + "'";
  std::string reason;
  bool null = false;
  switch (def.StorageType()) {
    case kStChar:
    case kStString:
    case kStWideChar:
    case kStWideString: {
      const bool wide = IsWideTextStorageType(def.StorageType());
      std::optional<std::string> guid;
      // Empty text skips the GUID check and goes on to be stored as NULL.
      if (def.DataType() == kDtGuid && !text.empty()) {
        guid = GuidText(text);
        if (!guid) return quoted + " is not a GUID ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX})";
        text = *guid;
      }
      std::string bytes;
      reason = StoredTextBytes(wide, text, bytes);
      if (!reason.empty()) return reason;
      // The limit counts characters: for wide storage every two bytes are one unit, and that count
      // is compared with def.Size().
      if (static_cast<int32_t>(wide ? bytes.size() / 2 : bytes.size()) > def.Size())
        return "the text is longer than the field's " + std::to_string(def.Size()) + " characters";
      // Clearing first removes the tail of the old value, so a shorter text ends in zeros, where
      // FieldText stops reading.
      std::memset(at, 0, size_t(size));
      std::memcpy(at, bytes.data(), bytes.size());
      // An empty text is stored as NULL, so for text fields the empty text and NULL end up the
      // same.
      null = bytes.empty();
      break;
    }
    case kStShortInt:
      reason = SetInteger<int8_t>(at, text, "SHORTINT");
      break;
    case kStSmallInt:
      reason = SetInteger<int16_t>(at, text, "SMALLINT");
      break;
    case kStInteger:
      reason = SetInteger<int32_t>(at, text, "INTEGER");
      break;
    case kStLargeInt:
      reason = SetInteger<int64_t>(at, text, "LARGEINT");
      break;
    case kStByte:
      reason = SetInteger<uint8_t>(at, text, "BYTE");
      break;
    case kStWord:
      reason = SetInteger<uint16_t>(at, text, "WORD");
      break;
    case kStCardinal:
      reason = SetInteger<uint32_t>(at, text, "CARDINAL");
      break;
    case kStSingle: {
      float v = 0;
      // Infinity and NaN are refused even though from_chars can parse them.
      if (!ParseAll(text, v) || !std::isfinite(v)) return quoted + " is not a number";
      StoreLE(at, v);
      break;
    }
    case kStFloat:
    case kStCurrency: {
      double v = 0;
      if (!ParseAll(text, v) || !std::isfinite(v)) return quoted + " is not a number";
      StoreLE(at, v);
      break;
    }
    case kStExtended: {
      long double v = 0;
      if (!ParseAll(text, v) || !std::isfinite(v)) return quoted + " is not a number";
      std::memset(at, 0, size_t(size));
      // Uses the same 10-byte layout that FieldText reads, with the rest of the field zeroed.
      std::memcpy(at, &v, std::min<size_t>(10, sizeof v));
      break;
    }
    case kStLogical: {
      std::string lower(text);
      // Case is ignored: TRUE, True and 1 all set true.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "true" || lower == "1") StoreLE<uint16_t>(at, 1);
      else if (lower == "false" || lower == "0") StoreLE<uint16_t>(at, 0);
      else return quoted + " is not true or false";
      break;
    }
    case kStDate: {
      int32_t day = 0;
      if (!ParseDate(text, day)) return quoted + " is not a date (YYYY-MM-DD)";
      StoreLE(at, day);
      break;
    }
    case kStTime: {
      int32_t ms = 0;
      if (!ParseTime(text, ms)) return quoted + " is not a time (HH:MM:SS[.mmm])";
      StoreLE(at, ms);
      break;
    }
    case kStDateTime: {
      int32_t day = 0, ms = 0;
      // The date is at 0–9, position 10 is a space or T, and the time starts at 11; 19 characters
      // is the shortest form.
      if (text.size() < 19 || (text[10] != ' ' && text[10] != 'T') || !ParseDate(text.substr(0, 10), day) ||
          !ParseTime(text.substr(11), ms))
        return quoted + " is not a date and time (YYYY-MM-DD HH:MM:SS[.mmm])";
      StoreLE(at, day);
      StoreLE(at + 4, ms);
      break;
    }
    case kStBytes:
    case kStVarBytes: {
      // The plain dump's form ("0x" first) reads back as well; "0x" alone
      // is a value of zero bytes, not NULL.
      const bool prefixed = text.starts_with("0x") || text.starts_with("0X");
      if (prefixed) text.remove_prefix(2);
      if (text.size() % 2 || static_cast<int32_t>(text.size() / 2) > size)
        return quoted + " is not at most " + std::to_string(size) + " bytes in hexadecimal";
      std::string bytes;
      if (!ParseHex(text, bytes)) return quoted + " is not hexadecimal";
      std::memset(at, 0, size_t(size));
      std::memcpy(at, bytes.data(), bytes.size());
      // Only an empty text without the 0x prefix is NULL.
      null = text.empty() && !prefixed;
      break;
    }
    default:
      return "BLOB fields cannot be set from text";
  }
  // The integer cases report their errors here, after the switch, so nothing below runs for them.
  if (!reason.empty()) return reason;
  // The null flag is set only on success and cleared unless the value was empty, so a field that
  // was NULL stops being NULL once it is given a value.
  fields.SetFieldNull(record, fieldNo, null);
  return {};
}

}  // namespace zid::tool
