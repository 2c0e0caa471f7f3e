// Field values as text, for people and for CSV files, independent of the
// locale: texts in UTF-8 (the file keeps 8-bit text in Windows-1252 and
// wide text in UTF-16), numbers in C form with the shortest digits that
// read back the same value, logicals true/false, dates YYYY-MM-DD, times
// HH:MM:SS[.mmm], date-times "YYYY-MM-DD HH:MM:SS[.mmm]", byte fields in
// hexadecimal. Parsing takes the same forms back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zid {
class TZIDFieldDef;
class TZIDBaseFieldManager;
}  // namespace zid

namespace zid::tool {

// The text of field fieldNo of a memory record; nullopt when it is NULL.
// raw keeps 8-bit text as the stored bytes. BLOB fields read "(BLOB)".
std::optional<std::string> FieldText(const TZIDBaseFieldManager& fields, int fieldNo, const uint8_t* record,
                                     bool raw = false);

// Stores text into field fieldNo of a memory record; "" when done, else the
// reason the text is no value of the field. An empty text makes a text
// field NULL (the engine keeps no empty texts). A GUID is taken with or
// without its braces, in either letter case, and kept in braces, upper case.
std::string SetFieldText(const TZIDBaseFieldManager& fields, int fieldNo, uint8_t* record, std::string_view text);

// A GUID field holds its text in braces, 38 characters:
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
inline constexpr int32_t kGuidTextLength = 38;

// Bytes as lower-case hexadecimal digits, two a byte.
std::string HexText(const uint8_t* bytes, size_t count);
// Hexadecimal digits (either case, two a byte) as bytes; false when text is
// not that.
bool ParseHex(std::string_view text, std::string& bytes);

// A UTF-8 text as a field stores it: Windows-1252 (8-bit text and memos)
// or UTF-16 little-endian (wide); "" when done, else the reason it cannot.
std::string StoredTextBytes(bool wide, std::string_view text, std::string& bytes);

// The bytes of a BLOB field's value from its text: a memo's or wide memo's
// text (as StoredTextBytes), any other BLOB's hexadecimal digits ("0x"
// first or not); "" when done, else the reason the text is no value.
std::string BlobBytesOfText(uint8_t storageType, std::string_view text, std::string& bytes);

// UTF-8 <-> UTF-16; false when the input is not valid UTF-8.
bool Utf8ToUtf16(std::string_view text, std::u16string& out);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace zid::tool
