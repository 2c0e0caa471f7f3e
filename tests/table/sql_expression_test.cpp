// The SQL lexer, expression parser and evaluator without a statement
// around them: the reference engine's results for NULL, integer and real
// arithmetic, comparisons across types and text functions, and parse errors
// that name their place.
#include "table/sql_expression.h"

#include <gtest/gtest.h>

#include "common/exception.h"

namespace zid {
namespace {

// The value as text, "NULL" for NULL, reals marked with their type.
std::string Eval(const std::string& text) {
  // Each text is tokenized whole and parsed as one expression, then evaluated with an empty
  // context that has no row. Parse errors leave as EZIDException. For example, "7 / 2" yields
  // "INTEGER:3".
  TZIDSqlExprParser parser(TokenizeSql(text));
  TZIDSqlExprPtr e = parser.ParseWholeExpr();
  TZIDSqlEvalContext none;
  const TZIDVariant v = EvaluateSqlExpr(*e, none);
  if (v.IsNull()) return "NULL";
  return SqlTypeName(v) + ":" + SqlToText(v);
}

// The value field holds the expected result in Eval's format.
struct EvalCase {
  const char* expr;
  const char* value;
};

// Overflowing results print with 15 significant digits, as in 9.22337203685478e+18. A text operand
// uses its leading number, so '2.5abc' counts as 2.5 and 'abc' counts as 0.
const EvalCase kCases[] = {
    // Arithmetic: integer division truncates, % keeps the dividend's sign,
    // division by zero is NULL, overflow leaves integers for reals.
    {"7 / 2", "INTEGER:3"},
    {"-7 / 2", "INTEGER:-3"},
    {"-7 % 3", "INTEGER:-1"},
    {"7.0 / 2", "REAL:3.5"},
    {"5.5 % 2", "REAL:1.0"},
    {"1 / 0", "NULL"},
    {"1 % 0", "NULL"},
    {"1.5 / 0", "NULL"},
    {"9223372036854775807 + 1", "REAL:9.22337203685478e+18"},
    {"-9223372036854775808 / -1", "REAL:9.22337203685478e+18"},
    {"2 * 3 + 4 * 5", "INTEGER:26"},
    {"- - 3", "INTEGER:3"},
    {"NULL + 1", "NULL"},
    {"'10' + 5", "INTEGER:15"},
    {"'2.5abc' * 2", "REAL:5.0"},
    {"'abc' + 1", "INTEGER:1"},
    // Text.
    {"'a' || 1 || 2.5", "TEXT:a12.5"},
    {"'a' || NULL", "NULL"},
    {"'it''s'", "TEXT:it's"},
    {"''", "TEXT:"},
    // Three-valued logic.
    {"NULL AND 0", "INTEGER:0"},
    {"NULL AND 1", "NULL"},
    {"NULL OR 1", "INTEGER:1"},
    {"NULL OR 0", "NULL"},
    {"NOT NULL", "NULL"},
    {"NOT 0", "INTEGER:1"},
    // Comparison: numbers before texts, texts in byte order, NULL unknown.
    {"1 < 'a'", "INTEGER:1"},
    {"'b' > 'a'", "INTEGER:1"},
    {"'B' < 'a'", "INTEGER:1"},
    {"1 = 1.0", "INTEGER:1"},
    {"NULL = NULL", "NULL"},
    {"NULL IS NULL", "INTEGER:1"},
    {"1 IS NOT NULL", "INTEGER:1"},
    {"NULL IS 1", "INTEGER:0"},
    {"2 BETWEEN 1 AND 3", "INTEGER:1"},
    {"2 NOT BETWEEN 1 AND 3", "INTEGER:0"},
    {"NULL BETWEEN 1 AND 3", "NULL"},
    {"5 BETWEEN NULL AND 3", "INTEGER:0"},
    {"1 IN (2, NULL)", "NULL"},
    {"1 IN (1, NULL)", "INTEGER:1"},
    {"1 NOT IN (2, 3)", "INTEGER:1"},
    {"NULL IN (1)", "NULL"},
    {"'abc' LIKE 'A%'", "INTEGER:1"},
    {"'abc' LIKE 'a_'", "INTEGER:0"},
    {"'a%c' LIKE 'a!%c' ESCAPE '!'", "INTEGER:1"},
    {"'abc' LIKE 'a!%c' ESCAPE '!'", "INTEGER:0"},
    {"'abc' NOT LIKE '%b%'", "INTEGER:0"},
    // CASE, CAST and functions.
    {"CASE WHEN NULL THEN 1 ELSE 2 END", "INTEGER:2"},
    {"CASE 3 WHEN 1 THEN 'a' WHEN 3 THEN 'c' END", "TEXT:c"},
    {"CASE 4 WHEN 1 THEN 'a' END", "NULL"},
    {"CAST('12abc' AS INTEGER)", "INTEGER:12"},
    {"CAST(2.9 AS INTEGER)", "INTEGER:2"},
    {"CAST(-2.9 AS INT)", "INTEGER:-2"},
    {"CAST(3 AS REAL)", "REAL:3.0"},
    {"CAST(12 AS VARCHAR(5))", "TEXT:12"},
    {"CAST('2.0' AS NUMERIC)", "INTEGER:2"},
    {"CAST(NULL AS INTEGER)", "NULL"},
    {"COALESCE(NULL, NULL, 3)", "INTEGER:3"},
    {"NULLIF(1, 1)", "NULL"},
    {"NULLIF(1, 2)", "INTEGER:1"},
    {"ABS(-5)", "INTEGER:5"},
    {"ABS(-2.5)", "REAL:2.5"},
    {"ROUND(2.567, 2)", "REAL:2.57"},
    {"ROUND(2.5)", "REAL:3.0"},
    {"LENGTH('abc')", "INTEGER:3"},
    {"CHAR_LENGTH(12345)", "INTEGER:5"},
    {"UPPER('ab') || LOWER('CD')", "TEXT:ABcd"},
    {"TRIM('  x  ') || '|'", "TEXT:x|"},
    {"TRIM(LEADING 'x' FROM 'xxaxx')", "TEXT:axx"},
    {"TRIM(TRAILING FROM '  a  ') || '|'", "TEXT:  a|"},
    {"SUBSTRING('hello' FROM 2 FOR 3)", "TEXT:ell"},
    {"SUBSTRING('hello' FROM 0 FOR 2)", "TEXT:h"},
    {"SUBSTRING('hello', 4)", "TEXT:lo"},
    {"POSITION('l' IN 'hello')", "INTEGER:3"},
    {"POSITION('z' IN 'hello')", "INTEGER:0"},
    {"MAX(1, 5, 3)", "INTEGER:5"},
    {"MIN(2, NULL)", "NULL"},
};

// SCOPED_TRACE puts the expression into any failure message. EXPECT_EQ lets the remaining cases
// run after one fails.
TEST(SqlExpressionTest, EvaluatesAsTheReferenceEngine) {
  for (const EvalCase& c : kCases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(Eval(c.expr), c.value);
  }
}

// Only the type prefix is checked, because the values depend on the clock. rfind(prefix, 0) == 0
// tests that the string starts with the prefix.
TEST(SqlExpressionTest, CurrentDateAndTimeHaveTheirTypes) {
  EXPECT_EQ(Eval("CURRENT_DATE").rfind("DATE:", 0), 0u);
  EXPECT_EQ(Eval("CURRENT_TIMESTAMP").rfind("TIMESTAMP:", 0), 0u);
  EXPECT_EQ(Eval("CAST('2024-02-29' AS DATE) = CAST('2024-02-29' AS DATE)"), "INTEGER:1");
}

// The message only has to occur somewhere in what().
struct ErrorCase {
  const char* text;
  const char* message;  // a part of the message
};

TEST(SqlExpressionTest, MalformedExpressionsNameTheirPlace) {
  const ErrorCase kErrors[] = {
      {"1 +", "near end of statement at line 1, column 4: expected an expression"},
      {"(1 + 2", "at line 1, column 7: expected ')'"},
      {"'abc", "at line 1, column 1: unterminated text"},
      {"1 +\n  # 2", "near '#' at line 2, column 3: unexpected character"},
      {"CASE 1 END", "near 'END' at line 1, column 8: expected WHEN"},
      {"1 NOT 2", "near 'NOT' at line 1, column 3: expected end of expression"},
      {"CAST(1 AS)", "near ')' at line 1, column 10: expected a type name"},
      {"12abc", "at line 1, column 1: a number runs into a name"},
      {"/* open", "unterminated comment"},
      {"x'0g'", "hexadecimal"},
  };
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.text);
    try {
      Eval(c.text);
      // This is reached only when Eval returned a value instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const EZIDException& e) {
      // Every case here must carry the syntax-error code, not just any EZIDException.
      EXPECT_EQ(e.NativeCode(), kSqlSyntaxError);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Each input nests far deeper than ordinary expressions: 100000 parentheses, 100000 unary minuses,
// 50000 NOTs. The test requires an EZIDException rather than a crash.
TEST(SqlExpressionTest, DeepNestingIsRefusedNotOverflowed) {
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_THROW(Eval(deep), EZIDException);
  std::string minus(100000, '-');
  EXPECT_THROW(Eval(minus + "1"), EZIDException);
  std::string nots;
  for (int i = 0; i < 50000; ++i) nots += "NOT ";
  EXPECT_THROW(Eval(nots + "1"), EZIDException);
}

TEST(SqlExpressionTest, ValuesOutsideTheirTypesAreTypeErrors) {
  // The inner catch checks for the type-error code, which keeps this apart from a syntax error. It
  // then rethrows so EXPECT_THROW still sees the exception.
  EXPECT_THROW(
      {
        try {
          Eval("CAST('x' AS DATE)");
        } catch (const EZIDException& e) {
          EXPECT_EQ(e.NativeCode(), kSqlTypeError);
          throw;
        }
      },
      EZIDException);
  // Adding an integer to a DATE must throw as well, but its native code is not checked.
  EXPECT_THROW(Eval("CAST('2024-01-01' AS DATE) + 1"), EZIDException);
}

}  // namespace
}  // namespace zid
