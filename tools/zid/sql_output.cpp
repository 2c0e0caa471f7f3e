// The output modes of `zid sql`.
#include "sql_output.h"

#include <algorithm>
#include <cstdio>

#include "common/code_page.h"
#include "csv.h"
#include "field_text.h"
#include "table/field_types.h"

namespace zid::tool {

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

std::string FromEngineText(const std::string& text) { return Utf16ToUtf8(DecodeCp1252(text)); }

namespace {

bool IsNumber(const TZIDVariant& v) { return SqlIsInteger(v) || SqlIsReal(v); }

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
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void WriteGrid(const TZIDSqlResult& result, const SqlOutputOptions& options, std::ostream& out, bool box) {
  const size_t n = result.columnNames.size();
  std::vector<std::vector<std::string>> cells;
  std::vector<size_t> width(n, 0);
  std::vector<bool> right(n, false);
  if (options.header)
    for (size_t i = 0; i < n; ++i) width[i] = Width(FromEngineText(result.columnNames[i]));
  for (const auto& row : result.rows) {
    std::vector<std::string> line;
    for (size_t i = 0; i < n; ++i) {
      line.push_back(ValueText(row[i], options.nullText));
      width[i] = std::max(width[i], Width(line.back()));
      if (IsNumber(row[i])) right[i] = true;
    }
    cells.push_back(std::move(line));
  }
  auto rule = [&](const char* left, const char* mid, const char* cross, const char* end) {
    std::string s = left;
    for (size_t i = 0; i < n; ++i) {
      for (size_t k = 0; k < width[i] + 2; ++k) s += mid;
      s += i + 1 < n ? cross : end;
    }
    out << s << "\n";
  };
  auto line = [&](const std::vector<std::string>& values, bool header) {
    const char* bar = box ? "\xE2\x94\x82" : "|";
    std::string s = bar;
    for (size_t i = 0; i < n; ++i) {
      const std::string pad(width[i] - Width(values[i]), ' ');
      s += " " + (right[i] && !header ? pad + values[i] : values[i] + pad) + " " + bar;
    }
    out << s << "\n";
  };
  if (box) rule("\xE2\x94\x8C", "\xE2\x94\x80", "\xE2\x94\xAC", "\xE2\x94\x90");
  else rule("+", "-", "+", "+");
  if (options.header) {
    std::vector<std::string> names;
    for (const auto& c : result.columnNames) names.push_back(FromEngineText(c));
    line(names, true);
    if (box) rule("\xE2\x94\x9C", "\xE2\x94\x80", "\xE2\x94\xBC", "\xE2\x94\xA4");
    else rule("+", "-", "+", "+");
  }
  for (const auto& c : cells) line(c, false);
  if (box) rule("\xE2\x94\x94", "\xE2\x94\x80", "\xE2\x94\xB4", "\xE2\x94\x98");
  else rule("+", "-", "+", "+");
}

}  // namespace

void WriteSqlResult(const TZIDSqlResult& result, const SqlOutputOptions& options, std::ostream& out) {
  const size_t n = result.columnNames.size();
  switch (options.mode) {
    case SqlOutputMode::kTable:
    case SqlOutputMode::kBox:
      if (n > 0 && (!result.rows.empty() || options.header))
        WriteGrid(result, options, out, options.mode == SqlOutputMode::kBox);
      return;
    case SqlOutputMode::kCsv: {
      CsvWriter csv(out, options.nullText);
      std::vector<std::optional<std::string>> fields;
      if (options.header) {
        for (const auto& c : result.columnNames) fields.push_back(FromEngineText(c));
        csv.Write(fields);
      }
      for (const auto& row : result.rows) {
        fields.clear();
        for (const auto& v : row) {
          if (v.IsNull()) fields.push_back(std::nullopt);
          else fields.push_back(ValueText(v, ""));
        }
        csv.Write(fields);
      }
      return;
    }
    case SqlOutputMode::kJson: {
      if (result.rows.empty()) return;
      out << "[";
      for (size_t r = 0; r < result.rows.size(); ++r) {
        out << (r ? ",\n" : "") << "{";
        for (size_t i = 0; i < n; ++i)
          out << (i ? "," : "") << JsonString(FromEngineText(result.columnNames[i])) << ":"
              << JsonValue(result.rows[r][i]);
        out << "}";
      }
      out << "]\n";
      return;
    }
    case SqlOutputMode::kJsonLines:
      for (const auto& row : result.rows) {
        out << "[";
        for (size_t i = 0; i < n; ++i) out << (i ? "," : "") << JsonValue(row[i]);
        out << "]\n";
      }
      return;
    case SqlOutputMode::kList: {
      if (options.header) {
        for (size_t i = 0; i < n; ++i) out << (i ? "|" : "") << FromEngineText(result.columnNames[i]);
        out << "\n";
      }
      for (const auto& row : result.rows) {
        for (size_t i = 0; i < n; ++i) out << (i ? "|" : "") << ValueText(row[i], options.nullText);
        out << "\n";
      }
      return;
    }
  }
}

}  // namespace zid::tool
