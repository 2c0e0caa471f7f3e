// Name comparison of the engine's own lists (table list, sessions, sequence
// names, file names of open databases): letters a to z are folded to A to Z,
// every other byte compares as it is. Locale-aware comparison of data is the
// typed values' business, not this.
#pragma once

#include <string>
#include <string_view>

namespace zid {

inline char FoldAsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

inline bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAsciiUpper(a[i]) != FoldAsciiUpper(b[i])) return false;
  return true;
}

}  // namespace zid
