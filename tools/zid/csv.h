// CSV after RFC 4180: fields joined by ",", records ended by CRLF, a field
// quoted with '"' (inner quotes doubled) when it holds a comma, a quote, a
// line break or leading or trailing spaces. NULL is written as the null
// text (empty by default) unquoted, and a value that would read as NULL (an
// empty text, or one equal to the null text) is quoted, so the two stay
// apart.
#pragma once

#include <cstdint>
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

// Reads the input in blocks of its own (a character at a time through the
// stream cost more than the rest of an import).
class CsvReader {
 public:
  explicit CsvReader(std::istream& in) : in_(in), buffer_(1 << 16) {}
  // The next record; false at the end of the input. A record may span
  // lines inside quotes; Line() is the line it starts on (1-based).
  bool Next(std::vector<CsvField>& fields);
  long Line() const { return recordLine_; }
  // Set when a quoted field was left open at the end of the input.
  bool Unterminated() const { return unterminated_; }
  // The bytes of the input read into records so far.
  int64_t Consumed() const { return consumed_ + static_cast<int64_t>(at_); }

 private:
  static constexpr int kEnd = -1;
  int Get() { return at_ < end_ || Fill() ? static_cast<unsigned char>(buffer_[at_++]) : kEnd; }
  int Peek() { return at_ < end_ || Fill() ? static_cast<unsigned char>(buffer_[at_]) : kEnd; }
  bool Fill();

  std::istream& in_;
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
  int64_t consumed_ = 0;  // bytes of the blocks before the current one
  long line_ = 1, recordLine_ = 0;
  bool unterminated_ = false;
};

}  // namespace zid::tool
