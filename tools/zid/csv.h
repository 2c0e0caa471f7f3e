// CSV after RFC 4180: fields joined by ",", records ended by CRLF, a field
// quoted with '"' (inner quotes doubled) when it holds a comma, a quote, a
// line break or leading or trailing spaces. NULL is written as the null
// text (empty by default) unquoted, and a value that would read as NULL (an
// empty text, or one equal to the null text) is quoted, so the two stay
// apart.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zid::tool {

// The value in quotes (inner quotes doubled) when it holds a comma, a quote
// or a line break; else as it is. The plain form of `zid dump` uses it.
std::string CsvQuotedIfNeeded(const std::string& value);

class CsvWriter {
 public:
  CsvWriter(std::ostream& out, std::string nullText) : out_(out), null_(std::move(nullText)) {}
  void Write(const std::vector<std::optional<std::string>>& fields);

 private:
  std::ostream& out_;
  std::string null_;
};

struct CsvField {
  std::string text;
  bool quoted = false;
};

class CsvReader {
 public:
  explicit CsvReader(std::istream& in) : in_(in) {}
  // The next record; false at the end of the input. A record may span
  // lines inside quotes; Line() is the line it starts on (1-based).
  bool Next(std::vector<CsvField>& fields);
  long Line() const { return recordLine_; }
  // Set when a quoted field was left open at the end of the input.
  bool Unterminated() const { return unterminated_; }

 private:
  std::istream& in_;
  long line_ = 1, recordLine_ = 0;
  bool unterminated_ = false;
};

}  // namespace zid::tool
