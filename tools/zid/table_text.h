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
  bool raw = false;      // 8-bit text and memos as stored (Windows-1252), not UTF-8
  bool hex = false;      // BLOB values as their bytes in hexadecimal
  bool blobHex = false;  // BLOB values other than memos in hexadecimal (memos stay text)
  std::string nullText;  // how CSV writes NULL
};

// Writes every record of the open cursor in its order; returns the count.
// The plain form writes byte fields (BYTES, VARBYTES) as "0x" and their
// hexadecimal digits, so that a value of zero bytes is not read as NULL.
int64_t WriteTableText(TZIDLocalCursor& cursor, std::ostream& out, const TableTextOptions& options,
                       ProgressBar* progress = nullptr);

// A walk over a whole table that met another number of records than the
// table's counters promise read a damaged table: the line that says so
// ("table T: N records read, the counters promise M"), or "" when the
// numbers agree.
std::string RecordCountDifference(TZIDLocalCursor& cursor, const std::string& table, int64_t read);

}  // namespace zid::tool
