// Writing and reading RFC 4180 CSV.
#include "csv.h"

namespace zid::tool {
namespace {

// Empty text and the null text are quoted, so that only a real NULL comes out bare and a reader
// can tell the two apart by CsvField::quoted; leading or trailing spaces are kept inside quotes.
bool NeedsQuotes(const std::string& v, const std::string& nullText) {
  if (v.empty() || v == nullText) return true;
  if (v.front() == ' ' || v.back() == ' ') return true;
  return v.find_first_of(",\"\r\n") != std::string::npos;
}

std::string Quoted(const std::string& v) {
  std::string quoted = "\"";
  for (char c : v) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

std::string CsvQuotedIfNeeded(const std::string& value) {
  return value.find_first_of(",\"\r\n") == std::string::npos ? value : Quoted(value);
}

// With null text "", the fields {nullopt, "a,b", ""} are written as ,"a,b","" and then CRLF: the
// NULL is bare, and the empty value is quoted.
void CsvWriter::Write(const std::vector<std::optional<std::string>>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out_ << ',';
    if (!fields[i]) {
      out_ << null_;
    } else if (NeedsQuotes(*fields[i], null_)) {
      out_ << Quoted(*fields[i]);
    } else {
      out_ << *fields[i];
    }
  }
  out_ << "\r\n";
}

bool CsvReader::Fill() {
  // The block being dropped is counted before at_ and end_ reset, so Consumed() stays consumed_
  // plus at_ across refills.
  consumed_ += static_cast<int64_t>(end_);
  at_ = end_ = 0;
  in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  end_ = static_cast<size_t>(in_.gcount());
  return end_ > 0;
}

bool CsvReader::Next(std::vector<CsvField>& fields) {
  fields.clear();
  int c = Get();
  if (c == kEnd) return false;
  recordLine_ = line_;
  CsvField field;
  bool inQuotes = false;
  for (;; c = Get()) {
    if (c == kEnd) {
      // A record also ends at the end of the input without a newline; an open quote there is only
      // flagged, and the text read so far is kept.
      unterminated_ = inQuotes;
      fields.push_back(std::move(field));
      return true;
    }
    if (inQuotes) {
      if (c == '"') {
        if (Peek() == '"') {
          Get();
          field.text += '"';
        } else {
          inQuotes = false;
        }
      } else {
        if (c == '\n') ++line_;
        field.text += static_cast<char>(c);
      }
      continue;
    }
    if (c == ',') {
      fields.push_back(std::move(field));
      field = {};
    } else if (c == '\r' && Peek() == '\n') {
      continue;
    } else if (c == '\n') {
      ++line_;
      fields.push_back(std::move(field));
      return true;
    } else if (c == '"' && field.text.empty() && !field.quoted) {
      inQuotes = field.quoted = true;
    } else {
      field.text += static_cast<char>(c);  // also text after a closing quote, kept rather than lost
    }
  }
}

}  // namespace zid::tool
