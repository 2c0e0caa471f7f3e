// How `zid sql` prints a query's result: as a table (ASCII or box-drawing
// borders), CSV, JSON (an array of objects, as the sqlite3 shell prints
// it), JSON lines (one array of the row's values a line, for programs) or
// a list joined by "|". Texts leave as UTF-8; rows are written as the
// query hands them out wherever the mode allows.
#pragma once

#include <ostream>
#include <string>
#include <vector>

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

// A query's rows written as they come: CSV, JSON, JSON lines and the list
// go out a row at a time; a table or box keeps the rows' texts, as its
// column widths need every row before the first line.
class SqlResultWriter {
 public:
  SqlResultWriter(const SqlOutputOptions& options, std::ostream& out) : options_(options), out_(out) {}
  void Begin(const std::vector<std::string>& columnNames);
  void Row(const std::vector<TZIDVariant>& row);
  void End();

 private:
  void WriteGrid(bool box);

  const SqlOutputOptions& options_;
  std::ostream& out_;
  std::vector<std::string> names_;
  size_t rows_ = 0;
  std::vector<std::vector<std::string>> cells_;  // a grid's
  std::vector<bool> right_;                      // a grid's columns of numbers
};

void WriteSqlResult(const TZIDSqlResult& result, const SqlOutputOptions& options, std::ostream& out);

}  // namespace zid::tool
