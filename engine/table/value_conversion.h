// Conversion of one value from its storage type to another: the engine's
// cast rules by source kind (texts, wide texts, memos, integers, floats,
// currency, dates, times, date-times, logicals). Input and output are data
// blocks in the storage encodings of field_types.h; TZIDVariant and the
// comparison of values build on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zid {

// Converts size bytes of a value of storage type from into the data block
// of a value of storage type to. An undefined conversion raises 30052, one
// that fails on the value (text that is not a number, a number out of the
// target's range) 30051; both say "Cannot cast from '%s' to '%s'".
std::vector<uint8_t> ConvertValue(uint8_t from, const uint8_t* data, int32_t size, uint8_t to);

// Value texts, exposed for the variant's getters and for tests: the decimal
// form of a float ("." replaced by the locale's separator) and the parse of
// a decimal number with "." whatever the locale.
std::string FloatToText(long double value);
bool ParseDecimal(std::string_view text, long double& value);

}  // namespace zid
