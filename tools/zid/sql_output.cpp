// The output modes of `zid sql`.
#include "sql_output.h"

#include <algorithm>
#include <cstdio>

#include "common/code_page.h"
#include "csv.h"
#include "field_text.h"
#include "table/field_types.h"

namespace zid::tool {

// Matches the name exactly and case-sensitively. When nothing matches it returns false and leaves
// mode unchanged, so the caller's default stays.
bool ParseSqlOutputMode(const std::string& name, SqlOutputMode& mode) {
  static const std::pair<const char*, SqlOutputMode> kModes[] = {
      {"table", SqlOutputMode::kTable}, {"box", SqlOutputMode::kBox},         {"csv", SqlOutputMode::kCsv},
      {"json", SqlOutputMode::kJson},   {"jsonl", SqlOutputMode::kJsonLines}, {"list", SqlOutputMode::kList},
  };
  for (const auto& [n, m] : kModes)
    if (name == n) {
      mode = m;
      return true;
    }
  return false;
}

// Decodes the 8-bit code page to UTF-16 and then encodes that as UTF-8.
std::string FromEngineText(const std::string& text) { return Utf16ToUtf8(DecodeCp1252(text)); }

namespace {

// Decides both right-alignment in a grid and whether a JSON value goes unquoted.
bool IsNumber(const TZIDVariant& v) { return SqlIsInteger(v) || SqlIsReal(v); }

// A null becomes nullText and a BLOB the hexadecimal text of its bytes. Any other value becomes
// its SQL text converted to UTF-8.
std::string ValueText(const TZIDVariant& v, const std::string& nullText) {
  if (v.IsNull()) return nullText;
  if (v.Type() == kStBlob) return HexText(v.Data(), static_cast<size_t>(v.Size()));
  return FromEngineText(SqlToText(v));
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonValue(const TZIDVariant& v) {
  if (v.IsNull()) return "null";
  // Numbers go out unquoted as their SQL text. Text holding "n" or "N", as a NaN or an infinity
  // spelled out would, becomes null instead. Every other value, including a BLOB's hexadecimal
  // text, becomes a JSON string.
  if (IsNumber(v)) {
    const std::string t = SqlToText(v);
    // JSON has no NaN or infinities.
    if (t.find_first_of("nN") != std::string::npos) return "null";
    return t;
  }
  return JsonString(ValueText(v, ""));
}

// Characters on screen: UTF-8 continuation bytes take no column.
size_t Width(const std::string& s) {
  // Counts every byte that is not of the form 10xxxxxx. For example, "é" is two bytes in UTF-8 and
  // counts 1.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

// Resets the per-result state so one writer can take several results in turn. Only CSV and list
// print their header here. A grid prints its header in WriteGrid, and JSON has none.
void SqlResultWriter::Begin(const std::vector<std::string>& columnNames) {
  names_ = columnNames;
  rows_ = 0;
  cells_.clear();
  right_.assign(names_.size(), false);
  if (!options_.header) return;
  switch (options_.mode) {
    case SqlOutputMode::kCsv: {
      CsvWriter csv(out_, options_.nullText);
      std::vector<std::optional<std::string>> fields;
      for (const auto& c : names_) fields.push_back(FromEngineText(c));
      csv.Write(fields);
      return;
    }
    case SqlOutputMode::kList:
      for (size_t i = 0; i < names_.size(); ++i) out_ << (i ? "|" : "") << FromEngineText(names_[i]);
      out_ << "\n";
      return;
    default:
      return;
  }
}

void SqlResultWriter::Row(const std::vector<TZIDVariant>& row) {
  // n keeps the loops within both the names and the row; a longer row is cut to the names (CSV
  // aside). r is this row's index, taken before the count rises.
  const size_t n = std::min(names_.size(), row.size());
  const size_t r = rows_++;
  switch (options_.mode) {
    case SqlOutputMode::kTable:
    case SqlOutputMode::kBox: {
      std::vector<std::string> line;
      for (size_t i = 0; i < n; ++i) {
        line.push_back(ValueText(row[i], options_.nullText));
        // A column turns right-aligned once any row holds a number in it, and it stays so.
        if (IsNumber(row[i])) right_[i] = true;
      }
      // Pads a short row with empty cells so WriteGrid can index every column.
      line.resize(names_.size());
      cells_.push_back(std::move(line));
      return;
    }
    case SqlOutputMode::kCsv: {
      CsvWriter csv(out_, options_.nullText);
      std::vector<std::optional<std::string>> fields;
      // CSV writes every value of the row. Nulls stay nullopt for the CsvWriter built with
      // nullText.
      for (const auto& v : row) {
        if (v.IsNull()) fields.push_back(std::nullopt);
        else fields.push_back(ValueText(v, ""));
      }
      csv.Write(fields);
      return;
    }
    case SqlOutputMode::kJson:
      // The first row opens the array and each later row starts with ",\n"; End closes it.
      out_ << (r ? ",\n" : "[") << "{";
      for (size_t i = 0; i < n; ++i)
        out_ << (i ? "," : "") << JsonString(FromEngineText(names_[i])) << ":" << JsonValue(row[i]);
      out_ << "}";
      return;
    case SqlOutputMode::kJsonLines:
      out_ << "[";
      for (size_t i = 0; i < n; ++i) out_ << (i ? "," : "") << JsonValue(row[i]);
      out_ << "]\n";
      return;
    case SqlOutputMode::kList:
      for (size_t i = 0; i < n; ++i) out_ << (i ? "|" : "") << ValueText(row[i], options_.nullText);
      out_ << "\n";
      return;
  }
}

void SqlResultWriter::End() {
  switch (options_.mode) {
    case SqlOutputMode::kTable:
    case SqlOutputMode::kBox:
      // A grid is drawn when there are columns and either a row or a header to show.
      if (!names_.empty() && (rows_ > 0 || options_.header)) WriteGrid(options_.mode == SqlOutputMode::kBox);
      break;
    case SqlOutputMode::kJson:
      // With no rows JSON prints nothing at all, not even "[]".
      if (rows_ > 0) out_ << "]\n";
      break;
    default:
      break;
  }
  cells_.clear();
}

// Each column's width is the widest of its header (when shown) and its cells. A rule spans width+2
// per column for the space on each side of a value, so width 3 gives 5 rule characters.
void SqlResultWriter::WriteGrid(bool box) {
  const size_t n = names_.size();
  std::vector<size_t> width(n, 0);
  if (options_.header)
    for (size_t i = 0; i < n; ++i) width[i] = Width(FromEngineText(names_[i]));
  for (const auto& line : cells_)
    for (size_t i = 0; i < n; ++i) width[i] = std::max(width[i], Width(line[i]));
  auto rule = [&](const char* left, const char* mid, const char* cross, const char* end) {
    std::string s = left;
    for (size_t i = 0; i < n; ++i) {
      for (size_t k = 0; k < width[i] + 2; ++k) s += mid;
      s += i + 1 < n ? cross : end;
    }
    out_ << s << "\n";
  };
  auto line = [&](const std::vector<std::string>& values, bool header) {
    const char* bar = box ? "\xE2\x94\x82" : "|";
    std::string s = bar;
    for (size_t i = 0; i < n; ++i) {
      const std::string pad(width[i] - Width(values[i]), ' ');
      // Number columns are padded on the left; header names are always padded on the right.
      s += " " + (right_[i] && !header ? pad + values[i] : values[i] + pad) + " " + bar;
    }
    out_ << s << "\n";
  };
  // Draws the top rule, then the rule under the header, then the bottom rule. ASCII uses "+" and
  // "-" for all three.
  if (box) rule("\xE2\x94\x8C", "\xE2\x94\x80", "\xE2\x94\xAC", "\xE2\x94\x90");
  else rule("+", "-", "+", "+");
  if (options_.header) {
    std::vector<std::string> names;
    for (const auto& c : names_) names.push_back(FromEngineText(c));
    line(names, true);
    if (box) rule("\xE2\x94\x9C", "\xE2\x94\x80", "\xE2\x94\xBC", "\xE2\x94\xA4");
    else rule("+", "-", "+", "+");
  }
  for (const auto& c : cells_) line(c, false);
  if (box) rule("\xE2\x94\x94", "\xE2\x94\x80", "\xE2\x94\xB4", "\xE2\x94\x98");
  else rule("+", "-", "+", "+");
}

// Sends an already gathered result through the same Begin, Row and End path used for streamed
// rows.
void WriteSqlResult(const TZIDSqlResult& result, const SqlOutputOptions& options, std::ostream& out) {
  SqlResultWriter writer(options, out);
  writer.Begin(result.columnNames);
  for (const auto& row : result.rows) writer.Row(row);
  writer.End();
}

}  // namespace zid::tool
