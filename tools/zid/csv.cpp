// Writing and reading RFC 4180 CSV.
#include "csv.h"

namespace zid::tool {
namespace {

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

bool CsvReader::Next(std::vector<CsvField>& fields) {
  fields.clear();
  int c = in_.get();
  if (c == EOF) return false;
  recordLine_ = line_;
  CsvField field;
  bool inQuotes = false;
  for (;; c = in_.get()) {
    if (c == EOF) {
      unterminated_ = inQuotes;
      fields.push_back(std::move(field));
      return true;
    }
    if (inQuotes) {
      if (c == '"') {
        if (in_.peek() == '"') {
          in_.get();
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
    } else if (c == '\r' && in_.peek() == '\n') {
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
