// Scalar SQL expressions: the tree, its parser and its evaluator on
// TZIDVariant values. The tree holds literals, column references, parameters,
// operators (arithmetic, ||, comparisons, AND/OR/NOT with three-valued
// logic, BETWEEN, IN, LIKE, IS [NOT] NULL), CASE, CAST, function calls and
// the places of subqueries. What a column name or a subquery stands for is
// the statement layer's business (engine/sql): it binds column references to
// slots of the rows it evaluates over and answers subqueries and aggregates
// through TZIDSqlEvalContext. The table layer uses the same parser and
// evaluator for expressions that need no statement around them.
//
// Values in flight have one of a few storage types: LargeInt for every
// integer (and logical, as 0/1), Float for every real, String for texts
// (8-bit, the engine's code page), Blob for byte strings, and the date and
// time types as stored. Arithmetic, comparison across types, integer
// division and text concatenation follow the reference engine the test
// files were written against (SQLite): see docs/sql.md.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/sql_lexer.h"
#include "table/variant.h"

namespace zid {

// How two texts compare: kNone as no COLLATE says (a text column's values
// in the engine's text-field collation, other texts byte by byte), kBinary
// byte by byte, kNoCase ignoring letter case as the engine's
// case-insensitive indexes do.
enum class TZIDSqlCollation : uint8_t { kNone, kBinary, kNoCase };

// A subquery as the table layer sees it: opaque, owned by the tree.
class TZIDSqlSubquery {
 public:
  virtual ~TZIDSqlSubquery() = default;
};

struct TZIDSqlExpr {
  enum Kind : uint8_t {
    kLiteral,
    kColumn,      // table.name: Depth scopes out, Slot in that scope's row
    kParam,       // Slot: parameter index
    kUnary,       // Op: "-", "+", "NOT"
    kBinary,      // Op: + - * / % || = <> < <= > >= AND OR IS ISNOT
    kIsNull,      // Negated: IS NOT NULL
    kBetween,     // Args: value, low, high
    kInList,      // Args: value, items...
    kInSubquery,  // Args: value
    kExists,
    kScalarSubquery,
    kLike,       // Args: value, pattern[, escape]
    kCase,       // Args: [operand,] when, then, ..., [else]; HasOperand, HasElse
    kCast,       // Args: value; CastType
    kFunction,   // Op: name upper-cased; Star: f(*); Distinct: f(DISTINCT x)
    kAggregate,  // a bound aggregate call: Slot in the aggregate row
    kCollate,    // Args: value; Collation: its COLLATE (the value unchanged)
  };
  Kind kind = kLiteral;
  std::string op;
  bool negated = false;
  bool distinct = false;
  bool star = false;
  bool hasOperand = false;
  bool hasElse = false;
  TZIDVariant value;
  std::string table;  // kColumn: qualifier (may be empty)
  std::string name;   // kColumn: name; kParam: :name (empty for ?)
  bool quotedName = false;
  std::vector<std::unique_ptr<TZIDSqlExpr>> args;
  std::shared_ptr<TZIDSqlSubquery> subquery;
  std::string castTypeName;
  TZIDSqlCollation collation = TZIDSqlCollation::kNone;  // kCollate
  int line = 0, column = 0;
  size_t offset = 0, end = 0;  // the expression's text in the statement
  // Binding.
  int depth = 0;
  int slot = -1;
  char affinity = 0;  // kColumn: 'N' numeric, 'T' text, 0 none

  std::unique_ptr<TZIDSqlExpr> Clone() const;
};
using TZIDSqlExprPtr = std::unique_ptr<TZIDSqlExpr>;

// A recursive-descent parser over a token list with SQL's operator
// precedence. Statement parsers derive from it and parse subqueries.
class TZIDSqlExprParser {
 public:
  explicit TZIDSqlExprParser(std::vector<TZIDSqlToken> tokens) : tokens_(std::move(tokens)) {}
  virtual ~TZIDSqlExprParser() = default;

  TZIDSqlExprPtr ParseExpr();
  // The whole token list is one expression.
  TZIDSqlExprPtr ParseWholeExpr();
  int ParamCount() const { return paramCount_; }
  const std::vector<std::string>& ParamNames() const { return paramNames_; }

 protected:
  // A SELECT at the current token (after the opening parenthesis); the
  // default refuses it.
  virtual std::shared_ptr<TZIDSqlSubquery> ParseSubquery();
  bool AtSubquery() const;

  const TZIDSqlToken& Peek(size_t ahead = 0) const;
  const TZIDSqlToken& Take();
  bool TakeKeyword(std::string_view keyword);
  bool TakeSymbol(std::string_view symbol);
  void ExpectKeyword(std::string_view keyword);
  void ExpectSymbol(std::string_view symbol);
  // A name (bare or quoted); bare names may not be reserved words.
  std::string ExpectName(const char* what, bool* quoted = nullptr);
  [[noreturn]] void Fail(const std::string& what) const;
  static bool IsReserved(std::string_view upper);
  // Nesting of statements inside statements (subqueries, derived tables)
  // counts with the expressions' own: past a limit the text is refused, so
  // no input runs the parser's stack out.
  void EnterNesting();
  void LeaveNesting() { --depth_; }
  // One operand: a literal, a signed number, a name, a call or (expr).
  TZIDSqlExprPtr ParseOperand() { return ParseUnary(); }
  // A type name with its optional (n[, m]); "" when none is there.
  std::string ParseTypeName();

  std::vector<TZIDSqlToken> tokens_;
  size_t pos_ = 0;
  int paramCount_ = 0;
  std::vector<std::string> paramNames_;  // by index; empty for ?

 private:
  TZIDSqlExprPtr ParseOr();
  TZIDSqlExprPtr ParseAnd();
  TZIDSqlExprPtr ParseNot();
  TZIDSqlExprPtr ParseEquality();
  TZIDSqlExprPtr ParseRelational();
  TZIDSqlExprPtr ParseAdditive();
  TZIDSqlExprPtr ParseMultiplicative();
  TZIDSqlExprPtr ParseConcat();
  TZIDSqlExprPtr ParseCollated();
  TZIDSqlExprPtr ParseUnary();
  TZIDSqlExprPtr ParsePrimary();
  TZIDSqlExprPtr ParseFunction(const TZIDSqlToken& nameToken);
  TZIDSqlExprPtr ParseCase(const TZIDSqlToken& at);
  TZIDSqlExprPtr ParsePostfix(TZIDSqlExprPtr left, bool& matched);
  TZIDSqlExprPtr Node(TZIDSqlExpr::Kind kind, const TZIDSqlToken& at);
  int depth_ = 0;
};

// What the evaluator asks of the statement around an expression.
class TZIDSqlEvalContext {
 public:
  virtual ~TZIDSqlEvalContext() = default;
  virtual const TZIDVariant& Column(const TZIDSqlExpr& column);
  virtual const TZIDVariant& Param(const TZIDSqlExpr& param);
  virtual const TZIDVariant& Aggregate(const TZIDSqlExpr& aggregate);
  virtual TZIDVariant ScalarSubquery(const TZIDSqlExpr& node);
  virtual bool Exists(const TZIDSqlExpr& node);
  // value IN (subquery): 1, 0 or -1 (NULL).
  virtual int InSubquery(const TZIDSqlExpr& node, const TZIDVariant& value);
};

TZIDVariant EvaluateSqlExpr(const TZIDSqlExpr& expr, TZIDSqlEvalContext& context);
// The truth of an expression as a condition (1, 0, or -1 for NULL), as
// SqlTruth(EvaluateSqlExpr(...)) gives it, without building the value of a
// comparison, a logical operator or a test; operands that are columns,
// parameters or literals are read where they live, not copied.
int EvaluateSqlCondition(const TZIDSqlExpr& expr, TZIDSqlEvalContext& context);
// An expression's value where it already lives - a literal in the tree, a
// column in the row, a parameter, an aggregate - without a copy; any other
// expression is computed into scratch. The reference holds while the row,
// the parameters and scratch do.
const TZIDVariant& EvaluateSqlOperand(const TZIDSqlExpr& expr, TZIDSqlEvalContext& context,
                                      std::optional<TZIDVariant>& scratch);

// Values.
TZIDVariant SqlNull();
TZIDVariant SqlInteger(int64_t v);
TZIDVariant SqlReal(double v);
// A text value; the empty text is a value, not NULL.
TZIDVariant SqlText(std::string_view v);
// A stored value as the evaluator works with it (integers widened, reals
// as Float, logicals 0/1, wide texts as 8-bit text).
TZIDVariant SqlValueOf(const TZIDVariant& stored);
std::string_view SqlTextView(const TZIDVariant& v);  // of a String value
bool SqlIsInteger(const TZIDVariant& v);
bool SqlIsReal(const TZIDVariant& v);
bool SqlIsText(const TZIDVariant& v);
int64_t SqlIntegerOf(const TZIDVariant& v);  // a LargeInt value
double SqlRealOf(const TZIDVariant& v);      // any numeric value

// The value as a text, as || and output see it: integers in decimal,
// reals in shortest round-trip form with ".0" when integral, dates as
// YYYY-MM-DD, times as HH:MM:SS, BLOBs as their bytes.
std::string SqlToText(const TZIDVariant& v);
// The numeric value of a text's longest numeric prefix (0 when none).
TZIDVariant SqlNumericPrefix(std::string_view text);
// Truth of a condition: 1, 0 or -1 for NULL.
int SqlTruth(const TZIDVariant& v);
// Comparison: -1, 0, 1; NULL sorts first. For ORDER BY, DISTINCT, GROUP BY.
// collated: texts compare as a text field's values do (ORDER BY a text
// column), else byte by byte; a collation named overrides both.
int SqlOrderCompare(const TZIDVariant& a, const TZIDVariant& b, bool collated = false,
                    TZIDSqlCollation collation = TZIDSqlCollation::kNone);
// Comparison of a condition: -1, 0, 1, or 2 when either is NULL.
// Affinities are those of the operands ('N', 'T' or 0). Two texts one of
// which is a text column's compare with the collation of the engine's text
// fields and their indexes (the user's locale, collation.h); other texts
// byte by byte; a collation named (an operand's COLLATE) overrides both.
int SqlCompare(const TZIDVariant& a, const TZIDVariant& b, char affinityA = 0, char affinityB = 0,
               TZIDSqlCollation collation = TZIDSqlCollation::kNone);
// The number a text spells as a comparison with a numeric column reads it
// (surrounding spaces allowed), into `out`; false when it spells none.
bool SqlTextAsNumber(std::string_view text, TZIDVariant& out);
// The collation a comparison of two operands takes, as SQLite picks it: the
// left operand's COLLATE, else the right one's, else none named.
TZIDSqlCollation SqlCollationOf(const TZIDSqlExpr& left, const TZIDSqlExpr& right);
// A value as GROUP BY and DISTINCT tell values apart under the expression's
// COLLATE: a text under NOCASE upper-cased by the locale's rules, so texts
// that differ in letter case only fall together; any other value as it is.
TZIDVariant SqlGroupingValue(const TZIDSqlExpr& e, TZIDVariant value);
// Arithmetic: op one of + - * / %.
TZIDVariant SqlArithmetic(char op, const TZIDVariant& a, const TZIDVariant& b);
// CAST(v AS typeName).
TZIDVariant SqlCast(const TZIDVariant& v, std::string_view typeName);
bool SqlLike(std::string_view text, std::string_view pattern, int escape);
// The affinity of a field of a storage type: 'N' numbers and logicals,
// 'T' texts and memos, 0 others.
char SqlAffinityOfStorage(uint8_t storageType);
// The name of a value's type in messages ("INTEGER", "TEXT", ...).
std::string SqlTypeName(const TZIDVariant& v);
bool IsSqlAggregateName(std::string_view upper);
// The local date and time now (seconds past 59 read as 59).
TZIDDateTimeValue CurrentMoment();

}  // namespace zid
