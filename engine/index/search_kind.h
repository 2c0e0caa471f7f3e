// The kinds of conditional search over a B-tree's keys.
#pragma once

#include <cstdint>

namespace zid {

enum class TZIDSearchKind : uint8_t {
  skAny = 0,
  skEqual = 1,
  skLess = 2,
  skGreater = 3,
  skLessEqual = 4,
  skGreaterEqual = 5,
};

}  // namespace zid
