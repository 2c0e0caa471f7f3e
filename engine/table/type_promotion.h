// The common type two operands meet in: comparisons convert both operands
// to it, arithmetic converts the first. The table is not symmetric, and in
// comparison mode a text meeting a date or time takes the date-time type.
#pragma once

#include <cstdint>

namespace zid {

// Storage type both operands promote to, or 0 when they have none.
uint8_t PromoteStorageTypes(uint8_t first, uint8_t second, bool comparison);

// The data type that goes with the promoted storage type: the first
// operand's data type when its storage type is the promoted one, else the
// second's, else the first data type in the type table with that storage
// type. 0 when the storage types do not promote.
uint8_t PromoteDataTypes(uint8_t first, uint8_t second, bool comparison);

}  // namespace zid
