// BLOB, memo and wide-memo values for the zid commands: a field's whole
// plain value read through the cursor's BLOB stream, a memo's text in
// UTF-8, and where an unreadable value stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zid {
class TZIDLocalCursor;
}

namespace zid::tool {

// The value of a BLOB field of the record in buffer; nullopt when NULL.
std::optional<std::vector<uint8_t>> ZidBlobValue(TZIDLocalCursor& cursor, int fieldNo, const uint8_t* buffer);

// Sets a BLOB field of the record in buffer from its text (a memo's text, a
// wide memo's text, any other BLOB's bytes in hexadecimal; an empty text is
// NULL, as the engine keeps no empty value): "" when done, else the reason
// the text is no value of the field. The value is stored with the record.
std::string ZidSetBlobText(TZIDLocalCursor& cursor, int fieldNo, uint8_t* buffer, std::string_view text);

// Where a value stands, as every command names one it cannot read:
// "table T, record N, field F" (where: "table T"), the record counted from
// 1 in the table's storage order as `zid blob` takes it.
std::string UnreadableValueAt(const std::string& where, int64_t recordNo, const std::string& field);

// A memo's value (Windows-1252) or a wide memo's (UTF-16LE) as UTF-8 text.
std::string MemoText(uint8_t storageType, const std::vector<uint8_t>& value);

}  // namespace zid::tool
