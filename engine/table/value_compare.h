// Three-way comparison of two values given as raw data blocks: the form
// index keys and check constraints use. NULLs are answered first; values of
// different storage types meet in their promoted type (type_promotion.h);
// texts collate in the user's locale (collation.h).
#pragma once

#include <cstdint>

namespace zid {

// One operand: storage type, data block (may be null) and its size.
struct TZIDValueRef {
  uint8_t Type = 0;
  const uint8_t* Data = nullptr;
  int32_t Size = 0;
  bool Null = true;
};

enum : int {
  kCmpEqual = 0,
  kCmpLess = 1,
  kCmpGreater = 2,
  kCmpFirstNull = 3,
  kCmpSecondNull = 4,
  kCmpBothNull = 5,
};

// Compares first with second. length limits text comparison to that many
// characters of each (-1: up to the terminators); caseInsensitive lets
// letter case go for texts.
int CompareValues(const TZIDValueRef& first, const TZIDValueRef& second, bool caseInsensitive = false,
                  int32_t length = -1);

// Two 8-bit texts of one storage type (Char, String, Bytes) as stored, each
// up to its terminator, size bytes and length characters at most: -1, 0 or
// 1 in the locale's order (what CompareValues gives those values). 30045
// when the locale's collator cannot be had.
int CompareText8(const uint8_t* a, const uint8_t* b, int32_t size, bool caseInsensitive, int32_t length);

// The order form: only-first-NULL sorts before, only-second-NULL after, two
// NULLs are equal (results 1, 2, 0).
constexpr int OrderOf(int result) {
  return result == kCmpFirstNull    ? kCmpLess
         : result == kCmpSecondNull ? kCmpGreater
         : result == kCmpBothNull   ? kCmpEqual
                                    : result;
}

}  // namespace zid
