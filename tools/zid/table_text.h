// A table's records as text, shared by `zid dump` and `zid export`: the
// plain form (fields joined by ",", NULL empty, one record a line) or CSV
// with a header line of field names (csv.h).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace zid {
class TZIDLocalCursor;
}

namespace zid::tool {

class ProgressBar;

struct TableTextOptions {
  bool csv = false;
  bool raw = false;       // 8-bit text and memos as stored (Windows-1252), not UTF-8
  bool hex = false;       // BLOB values as their bytes in hexadecimal
  std::string nullText;   // how CSV writes NULL
};

// Writes every record of the open cursor in its order; returns the count.
int64_t WriteTableText(TZIDLocalCursor& cursor, std::ostream& out, const TableTextOptions& options,
                       ProgressBar* progress = nullptr);

}  // namespace zid::tool
