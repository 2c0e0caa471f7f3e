// How `zid sql` prints a query's result: as a table (ASCII or box-drawing
// borders), CSV, JSON (an array of objects, as the sqlite3 shell prints
// it), JSON lines (one array of the row's values a line, for programs) or
// a list joined by "|". Texts leave as UTF-8.
#pragma once

#include <ostream>
#include <string>

#include "sql/sql_session.h"

namespace zid::tool {

enum class SqlOutputMode { kTable, kBox, kCsv, kJson, kJsonLines, kList };

struct SqlOutputOptions {
  SqlOutputMode mode = SqlOutputMode::kTable;
  bool header = true;
  std::string nullText;
};

bool ParseSqlOutputMode(const std::string& name, SqlOutputMode& mode);
// A text of the engine's 8-bit code page as UTF-8.
std::string FromEngineText(const std::string& text);
void WriteSqlResult(const TZIDSqlResult& result, const SqlOutputOptions& options, std::ostream& out);

}  // namespace zid::tool
