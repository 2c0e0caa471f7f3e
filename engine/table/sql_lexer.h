// The SQL lexer: turns statement text into tokens that carry their line and
// column (both from 1), so that every parse error can name its place.
// Identifiers are case-insensitive (kept as typed; Upper holds the form
// keywords and lookups compare), "quoted" identifiers are exact, 'texts'
// double a quote to hold one, -- and /* */ are comments. Parameters are ?
// (numbered in order) and :name. Grammar is the parsers' business
// (sql_expression.h for scalar expressions, engine/sql for statements).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/native_codes.h"  // kSqlSyntaxError and the other SQL codes

namespace zid {

struct TZIDSqlToken {
  enum Kind : uint8_t { kEnd, kName, kQuotedName, kText, kInteger, kReal, kParam, kSymbol, kBlob };
  Kind kind = kEnd;
  std::string text;   // name as typed, text without quotes, symbol, digits
  std::string upper;  // kName: upper-cased (keywords compare with it)
  int line = 1;
  int column = 1;
  size_t offset = 0;  // byte offset into the statement text
  size_t end = 0;     // byte offset just past the token

  bool Is(std::string_view keyword) const { return kind == kName && upper == keyword; }
  bool IsSymbol(std::string_view s) const { return kind == kSymbol && text == s; }
  // How the token reads in a message: 'FORM', or "end of statement".
  std::string Describe() const;
};

// Tokenizes the whole text; the last token is kEnd. A character that starts
// no token, or an unterminated text, comment or quoted name, raises
// kSqlSyntaxError naming its line and column.
// Without comments, "--" and "/*" are operators like any other.
std::vector<TZIDSqlToken> TokenizeSql(std::string_view text, bool comments = true);

// Raises kSqlSyntaxError: "near 'X' at line L, column C: what".
[[noreturn]] void RaiseSqlSyntaxError(const TZIDSqlToken& at, const std::string& what);

}  // namespace zid
