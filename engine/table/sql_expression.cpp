// Parser and evaluator of scalar SQL expressions.
#include "table/sql_expression.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>

#include "common/exception.h"
#include "table/collation.h"
#include "table/field_types.h"
#include "table/value_compare.h"

namespace zid {

// ---------------------------------------------------------------- tree

std::unique_ptr<TZIDSqlExpr> TZIDSqlExpr::Clone() const {
  // Every field is copied, slot, depth and affinity included, so a clone evaluates like its
  // source. The subquery is a shared_ptr, so the clone and its source share one subquery object.
  auto copy = std::make_unique<TZIDSqlExpr>();
  copy->kind = kind;
  copy->op = op;
  copy->negated = negated;
  copy->distinct = distinct;
  copy->star = star;
  copy->hasOperand = hasOperand;
  copy->hasElse = hasElse;
  copy->value = value;
  copy->table = table;
  copy->name = name;
  copy->quotedName = quotedName;
  // Children are owned through unique_ptr, so each one is cloned in turn, copying the whole tree.
  for (const auto& a : args) copy->args.push_back(a->Clone());
  copy->subquery = subquery;
  copy->castTypeName = castTypeName;
  copy->collation = collation;
  copy->line = line;
  copy->column = column;
  copy->offset = offset;
  copy->end = end;
  copy->depth = depth;
  copy->slot = slot;
  copy->affinity = affinity;
  return copy;
}

// ---------------------------------------------------------------- parser

namespace {

// Words that cannot be a bare column or table name (they would make the
// grammar ambiguous).
const char* const kReserved[] = {
    "ALL",    "AND",      "AS",    "ASC",    "BETWEEN",   "BY",     "CASE",    "CAST",  "CROSS",      "DELETE",
    "DESC",   "DISTINCT", "ELSE",  "END",    "ESCAPE",    "EXCEPT", "EXISTS",  "FROM",  "FULL",       "GROUP",
    "HAVING", "IN",       "INNER", "INSERT", "INTERSECT", "INTO",   "IS",      "JOIN",  "LEFT",       "LIKE",
    "LIMIT",  "NATURAL",  "NOT",   "NULL",   "OFFSET",    "ON",     "OR",      "ORDER", "OUTER",      "RIGHT",
    "SELECT", "SET",      "THEN",  "UNION",  "UPDATE",    "USING",  "VALUES",  "WHEN",  "WHERE",      "CREATE",
    "DROP",   "TABLE",    "INDEX", "VIEW",   "PRIMARY",   "UNIQUE", "DEFAULT", "CHECK", "REFERENCES",
};

// depth_ is raised by ParseExpr, EnterNesting and the prefix NOT and sign branches, all checked
// against this one limit.
constexpr int kMaxDepth = 200;  // nesting a statement may reach before it is refused

}  // namespace

// `upper` must already be upper case, as a token's `upper` field is; the test is a plain walk over
// kReserved.
bool TZIDSqlExprParser::IsReserved(std::string_view upper) {
  for (const char* word : kReserved)
    if (upper == word) return true;
  return false;
}

const TZIDSqlToken& TZIDSqlExprParser::Peek(size_t ahead) const {
  const size_t k = pos_ + ahead;
  // Past the end Peek answers the last token, so the list must not be empty; ParseWholeExpr
  // expects that last token to be kEnd.
  return k < tokens_.size() ? tokens_[k] : tokens_.back();
}

const TZIDSqlToken& TZIDSqlExprParser::Take() {
  const TZIDSqlToken& t = Peek();
  // Take never moves past the last token, so Take at the end keeps answering that final token.
  if (pos_ + 1 < tokens_.size()) ++pos_;
  return t;
}

bool TZIDSqlExprParser::TakeKeyword(std::string_view keyword) {
  if (!Peek().Is(keyword)) return false;
  Take();
  return true;
}

bool TZIDSqlExprParser::TakeSymbol(std::string_view symbol) {
  if (!Peek().IsSymbol(symbol)) return false;
  Take();
  return true;
}

void TZIDSqlExprParser::ExpectKeyword(std::string_view keyword) {
  if (!TakeKeyword(keyword)) Fail("expected " + std::string(keyword));
}

void TZIDSqlExprParser::ExpectSymbol(std::string_view symbol) {
  if (!TakeSymbol(symbol)) Fail("expected '" + std::string(symbol) + "'");
}

std::string TZIDSqlExprParser::ExpectName(const char* what, bool* quoted) {
  const TZIDSqlToken& t = Peek();
  // A quoted name may be any word, reserved ones included; a bare name only if it is not reserved.
  // `quoted` may be null when the caller does not need it.
  if (t.kind == TZIDSqlToken::kQuotedName || (t.kind == TZIDSqlToken::kName && !IsReserved(t.upper))) {
    if (quoted) *quoted = t.kind == TZIDSqlToken::kQuotedName;
    return Take().text;
  }
  Fail(std::string("expected ") + what);
}

// Errors point at the token at the current position, the first one the grammar could not take.
void TZIDSqlExprParser::Fail(const std::string& what) const { RaiseSqlSyntaxError(Peek(), what); }

// Only a leading SELECT or VALUES counts as a subquery; it is tested right after an opening
// parenthesis.
bool TZIDSqlExprParser::AtSubquery() const { return Peek().Is("SELECT") || Peek().Is("VALUES"); }

// Every place that finds SELECT or VALUES after '(' ends in this syntax error.
std::shared_ptr<TZIDSqlSubquery> TZIDSqlExprParser::ParseSubquery() { Fail("a subquery is not allowed here"); }

// Joins the following unreserved words in upper case with single spaces, then takes an optional
// list of integer sizes, each possibly signed. Example: "double precision(10, 2)" gives "DOUBLE
// PRECISION(10,2)". With no words the list is not read, and CAST reports "expected a type name".
std::string TZIDSqlExprParser::ParseTypeName() {
  std::string type;
  while (Peek().kind == TZIDSqlToken::kName && !IsReserved(Peek().upper)) {
    if (!type.empty()) type += ' ';
    type += Take().upper;
  }
  if (!type.empty() && TakeSymbol("(")) {
    type += '(';
    for (;;) {
      bool minus = TakeSymbol("-");
      if (Peek().kind != TZIDSqlToken::kInteger) Fail("expected a size");
      type += (minus ? "-" : "") + Take().text;
      if (TakeSymbol(")")) break;
      ExpectSymbol(",");
      type += ',';
    }
    type += ')';
  }
  return type;
}

// Only the start position is set here; `end` is filled in by the literal branches or by ParseExpr.
TZIDSqlExprPtr TZIDSqlExprParser::Node(TZIDSqlExpr::Kind kind, const TZIDSqlToken& at) {
  auto n = std::make_unique<TZIDSqlExpr>();
  n->kind = kind;
  n->line = at.line;
  n->column = at.column;
  n->offset = at.offset;
  return n;
}

void TZIDSqlExprParser::EnterNesting() {
  // On overflow depth_ is reset to 0 before raising; on success callers lower it again once their
  // nested parse returns.
  if (++depth_ > kMaxDepth) {
    depth_ = 0;
    Fail("statement nested too deeply");
  }
}

TZIDSqlExprPtr TZIDSqlExprParser::ParseWholeExpr() {
  TZIDSqlExprPtr e = ParseExpr();
  // The whole token list must be used up; any leftover token is reported at its position.
  if (Peek().kind != TZIDSqlToken::kEnd) Fail("expected end of expression");
  return e;
}

TZIDSqlExprPtr TZIDSqlExprParser::ParseExpr() {
  if (++depth_ > kMaxDepth) {
    depth_ = 0;
    Fail("expression nested too deeply");
  }
  // Taken before parsing, so a parenthesised expression's span can be stretched back to its '('.
  const size_t start = Peek().offset;
  TZIDSqlExprPtr e = ParseOr();
  --depth_;
  // Example: for "(a+b)" the inner node starts at a, but start is the '(', so the node's span
  // opens at the parenthesis.
  e->offset = std::min(e->offset, start);
  // pos_ - 1 is the last token taken, the ')' in that example, so the span closes after it.
  e->end = tokens_[pos_ > 0 ? pos_ - 1 : 0].end;
  return e;
}

namespace {

// The node spans from the left operand's start to the right operand's end, while line and column
// point at the operator.
TZIDSqlExprPtr Binary(std::string op, TZIDSqlExprPtr left, TZIDSqlExprPtr right, const TZIDSqlToken& at) {
  auto n = std::make_unique<TZIDSqlExpr>();
  n->kind = TZIDSqlExpr::kBinary;
  n->op = std::move(op);
  n->line = at.line;
  n->column = at.column;
  n->offset = left->offset;
  n->end = right->end;
  n->args.push_back(std::move(left));
  n->args.push_back(std::move(right));
  return n;
}

}  // namespace

TZIDSqlExprPtr TZIDSqlExprParser::ParseOr() {
  TZIDSqlExprPtr left = ParseAnd();
  // Left-associative: "a OR b OR c" becomes OR(OR(a, b), c). OR binds loosest, then AND, then NOT,
  // then equality and the postfix tests, relational, additive, multiplicative, ||, COLLATE, and
  // the prefix signs.
  while (Peek().Is("OR")) {
    const TZIDSqlToken at = Take();
    left = Binary("OR", std::move(left), ParseAnd(), at);
  }
  return left;
}

TZIDSqlExprPtr TZIDSqlExprParser::ParseAnd() {
  TZIDSqlExprPtr left = ParseNot();
  while (Peek().Is("AND")) {
    const TZIDSqlToken at = Take();
    left = Binary("AND", std::move(left), ParseNot(), at);
  }
  return left;
}

TZIDSqlExprPtr TZIDSqlExprParser::ParseNot() {
  if (Peek().Is("NOT")) {
    const TZIDSqlToken at = Take();
    // A prefix NOT recurses without passing through ParseExpr, so it counts its own nesting; "NOT
    // NOT x" adds two levels.
    if (++depth_ > kMaxDepth) {
      depth_ = 0;
      Fail("expression nested too deeply");
    }
    auto n = Node(TZIDSqlExpr::kUnary, at);
    n->op = "NOT";
    n->args.push_back(ParseNot());
    --depth_;
    return n;
  }
  return ParseEquality();
}

TZIDSqlExprPtr TZIDSqlExprParser::ParsePostfix(TZIDSqlExprPtr left, bool& matched) {
  // matched is cleared only when no postfix form was found, which ends ParseEquality's loop.
  matched = true;
  const TZIDSqlToken at = Peek();
  if (at.Is("IS")) {
    Take();
    const bool isNot = TakeKeyword("NOT");
    if (TakeKeyword("NULL")) {
      auto n = Node(TZIDSqlExpr::kIsNull, at);
      n->negated = isNot;
      n->args.push_back(std::move(left));
      return n;
    }
    // "a IS NOT b" becomes a binary "ISNOT"; the right side is read at relational level.
    return Binary(isNot ? "ISNOT" : "IS", std::move(left), ParseRelational(), at);
  }
  if (at.Is("ISNULL") || at.Is("NOTNULL")) {
    Take();
    auto n = Node(TZIDSqlExpr::kIsNull, at);
    n->negated = at.Is("NOTNULL");
    n->args.push_back(std::move(left));
    return n;
  }
  bool negated = false;
  // NOT is taken only when one of these words follows, so any other NOT after an operand is left
  // for the caller.
  if (at.Is("NOT") && (Peek(1).Is("BETWEEN") || Peek(1).Is("IN") || Peek(1).Is("LIKE") || Peek(1).Is("NULL"))) {
    Take();
    negated = true;
    if (TakeKeyword("NULL")) {
      auto n = Node(TZIDSqlExpr::kIsNull, at);
      n->negated = true;
      n->args.push_back(std::move(left));
      return n;
    }
  }
  if (TakeKeyword("BETWEEN")) {
    auto n = Node(TZIDSqlExpr::kBetween, at);
    n->negated = negated;
    n->args.push_back(std::move(left));
    // Bounds are read at relational level, so the AND that separates them cannot be taken as a
    // logical AND: "x BETWEEN a AND b AND c" is (x BETWEEN a AND b) AND c.
    n->args.push_back(ParseRelational());
    ExpectKeyword("AND");
    n->args.push_back(ParseRelational());
    return n;
  }
  if (TakeKeyword("IN")) {
    ExpectSymbol("(");
    if (AtSubquery()) {
      auto n = Node(TZIDSqlExpr::kInSubquery, at);
      n->negated = negated;
      n->args.push_back(std::move(left));
      n->subquery = ParseSubquery();
      ExpectSymbol(")");
      return n;
    }
    auto n = Node(TZIDSqlExpr::kInList, at);
    n->negated = negated;
    n->args.push_back(std::move(left));
    // "IN ()" is accepted; args then holds only the left operand and InListTruth answers false,
    // even for a NULL operand.
    if (!Peek().IsSymbol(")")) {
      do n->args.push_back(ParseExpr());
      while (TakeSymbol(","));
    }
    ExpectSymbol(")");
    return n;
  }
  if (TakeKeyword("LIKE")) {
    auto n = Node(TZIDSqlExpr::kLike, at);
    n->negated = negated;
    n->args.push_back(std::move(left));
    n->args.push_back(ParseRelational());
    // An ESCAPE expression becomes a third argument.
    if (TakeKeyword("ESCAPE")) n->args.push_back(ParseRelational());
    return n;
  }
  if (negated) Fail("expected BETWEEN, IN or LIKE");
  matched = false;
  return left;
}

TZIDSqlExprPtr TZIDSqlExprParser::ParseEquality() {
  TZIDSqlExprPtr left = ParseRelational();
  for (;;) {
    const TZIDSqlToken& t = Peek();
    if (t.IsSymbol("=") || t.IsSymbol("==") || t.IsSymbol("<>") || t.IsSymbol("!=")) {
      const TZIDSqlToken at = Take();
      // "==" is stored as "=" and "!=" as "<>", so the evaluator only has to recognise those two.
      const std::string op = at.text == "==" ? "=" : at.text == "!=" ? "<>" : at.text;
      left = Binary(op, std::move(left), ParseRelational(), at);
      continue;
    }
    bool matched = false;
    // Postfix tests apply to everything parsed so far, so "a = b IS NULL" tests (a = b) for NULL;
    // the loop runs until neither kind of operator follows.
    left = ParsePostfix(std::move(left), matched);
    if (!matched) return left;
  }
}

TZIDSqlExprPtr TZIDSqlExprParser::ParseRelational() {
  TZIDSqlExprPtr left = ParseAdditive();
  for (;;) {
    const TZIDSqlToken& t = Peek();
    if (!(t.IsSymbol("<") || t.IsSymbol("<=") || t.IsSymbol(">") || t.IsSymbol(">="))) return left;
    const TZIDSqlToken at = Take();
    left = Binary(at.text, std::move(left), ParseAdditive(), at);
  }
}

TZIDSqlExprPtr TZIDSqlExprParser::ParseAdditive() {
  TZIDSqlExprPtr left = ParseMultiplicative();
  while (Peek().IsSymbol("+") || Peek().IsSymbol("-")) {
    const TZIDSqlToken at = Take();
    left = Binary(at.text, std::move(left), ParseMultiplicative(), at);
  }
  return left;
}

TZIDSqlExprPtr TZIDSqlExprParser::ParseMultiplicative() {
  TZIDSqlExprPtr left = ParseConcat();
  // Operands here are concat expressions, so || binds tighter than * : "a * b || c" is a * (b ||
  // c).
  while (Peek().IsSymbol("*") || Peek().IsSymbol("/") || Peek().IsSymbol("%")) {
    const TZIDSqlToken at = Take();
    left = Binary(at.text, std::move(left), ParseConcat(), at);
  }
  return left;
}

TZIDSqlExprPtr TZIDSqlExprParser::ParseConcat() {
  TZIDSqlExprPtr left = ParseCollated();
  while (Peek().IsSymbol("||")) {
    const TZIDSqlToken at = Take();
    left = Binary("||", std::move(left), ParseCollated(), at);
  }
  return left;
}

// operand COLLATE NOCASE|BINARY: binds tighter than any binary operator,
// after the unary ones.
TZIDSqlExprPtr TZIDSqlExprParser::ParseCollated() {
  TZIDSqlExprPtr left = ParseUnary();
  while (Peek().Is("COLLATE")) {
    const TZIDSqlToken at = Take();
    // The name token is copied before ExpectName consumes it, so an unknown collation is reported
    // at that name.
    const TZIDSqlToken name = Peek();
    ExpectName("a collation name");
    // Each COLLATE wraps what came before, so a chain of them nests, the last one outermost.
    auto n = Node(TZIDSqlExpr::kCollate, at);
    if (name.upper == "NOCASE") n->collation = TZIDSqlCollation::kNoCase;
    else if (name.upper == "BINARY") n->collation = TZIDSqlCollation::kBinary;
    else RaiseSqlSyntaxError(name, "expected NOCASE or BINARY");
    n->args.push_back(std::move(left));
    left = std::move(n);
  }
  return left;
}

TZIDSqlExprPtr TZIDSqlExprParser::ParseUnary() {
  const TZIDSqlToken& t = Peek();
  // Prefix signs recurse, so "- -x" nests two unary nodes, each counted against kMaxDepth.
  if (t.IsSymbol("-") || t.IsSymbol("+") || t.IsSymbol("~")) {
    const TZIDSqlToken at = Take();
    if (++depth_ > kMaxDepth) {
      depth_ = 0;
      Fail("expression nested too deeply");
    }
    auto n = Node(TZIDSqlExpr::kUnary, at);
    n->op = at.text;
    n->args.push_back(ParseUnary());
    --depth_;
    return n;
  }
  return ParsePrimary();
}

TZIDSqlExprPtr TZIDSqlExprParser::ParseCase(const TZIDSqlToken& at) {
  // args hold the optional operand, then WHEN/THEN pairs, then the optional ELSE; hasOperand and
  // hasElse tell which. Example: "CASE x WHEN 1 THEN 'a' ELSE 'b' END" gives args x, 1, 'a', 'b'.
  auto n = Node(TZIDSqlExpr::kCase, at);
  // Anything other than WHEN right after CASE is taken as the operand of the simple form.
  if (!Peek().Is("WHEN")) {
    n->hasOperand = true;
    n->args.push_back(ParseExpr());
  }
  if (!Peek().Is("WHEN")) Fail("expected WHEN");
  while (TakeKeyword("WHEN")) {
    n->args.push_back(ParseExpr());
    ExpectKeyword("THEN");
    n->args.push_back(ParseExpr());
  }
  if (TakeKeyword("ELSE")) {
    n->hasElse = true;
    n->args.push_back(ParseExpr());
  }
  ExpectKeyword("END");
  return n;
}

TZIDSqlExprPtr TZIDSqlExprParser::ParseFunction(const TZIDSqlToken& nameToken) {
  auto n = Node(TZIDSqlExpr::kFunction, nameToken);
  // The name is stored upper case, so function lookups ignore letter case.
  n->op = nameToken.upper;
  ExpectSymbol("(");
  const std::string& f = n->op;
  // "*" is accepted only as the sole argument, as in COUNT(*).
  if (TakeSymbol("*")) {
    n->star = true;
    ExpectSymbol(")");
    return n;
  }
  // DISTINCT or ALL is accepted before the arguments of any function.
  if (TakeKeyword("DISTINCT")) n->distinct = true;
  else TakeKeyword("ALL");
  // SUBSTRING takes either "x FROM a [FOR b]" or comma-separated arguments.
  if (f == "SUBSTRING" && !Peek().IsSymbol(")")) {
    n->args.push_back(ParseExpr());
    if (TakeKeyword("FROM")) {
      n->args.push_back(ParseExpr());
      if (TakeKeyword("FOR")) n->args.push_back(ParseExpr());
      ExpectSymbol(")");
      return n;
    }
    while (TakeSymbol(",")) n->args.push_back(ParseExpr());
    ExpectSymbol(")");
    return n;
  }
  if (f == "POSITION") {
    // POSITION(needle IN haystack): the needle stops short of IN.
    n->args.push_back(ParseAdditive());
    if (TakeKeyword("IN")) {
      n->args.push_back(ParseExpr());
    } else {
      ExpectSymbol(",");
      n->args.push_back(ParseExpr());
    }
    ExpectSymbol(")");
    return n;
  }
  if (f == "TRIM") {
    // TRIM([LEADING|TRAILING|BOTH] [chars] FROM x) or TRIM(x[, chars]).
    std::string side;
    if (Peek().Is("LEADING") || Peek().Is("TRAILING") || Peek().Is("BOTH")) side = Take().upper;
    // "TRIM(LEADING FROM y)" has no chars and gives args y only.
    if (!side.empty() && TakeKeyword("FROM")) {
      n->args.push_back(ParseExpr());
    } else {
      TZIDSqlExprPtr first = ParseExpr();
      if (TakeKeyword("FROM")) {
        // The value goes first and the chars second, as in the comma form: "TRIM(BOTH 'x' FROM y)"
        // gives args y, 'x'.
        n->args.push_back(ParseExpr());
        n->args.push_back(std::move(first));
      } else {
        if (!side.empty()) Fail("expected FROM");
        n->args.push_back(std::move(first));
        if (TakeSymbol(",")) n->args.push_back(ParseExpr());
      }
    }
    // LEADING and TRAILING turn into LTRIM and RTRIM; BOTH keeps TRIM.
    if (side == "LEADING") n->op = "LTRIM";
    if (side == "TRAILING") n->op = "RTRIM";
    ExpectSymbol(")");
    return n;
  }
  if (!Peek().IsSymbol(")")) {
    do n->args.push_back(ParseExpr());
    while (TakeSymbol(","));
  }
  ExpectSymbol(")");
  return n;
}

TZIDSqlExprPtr TZIDSqlExprParser::ParsePrimary() {
  // A copy, because Take moves the position and later branches still need this token.
  const TZIDSqlToken t = Peek();
  switch (t.kind) {
    case TZIDSqlToken::kInteger: {
      Take();
      auto n = Node(TZIDSqlExpr::kLiteral, t);
      errno = 0;
      char* endp = nullptr;
      const unsigned long long u = std::strtoull(t.text.c_str(), &endp, 10);
      // A literal above INT64_MAX becomes a real: 9223372036854775808 gives about
      // 9.223372036854776e18.
      if (errno == ERANGE || u > static_cast<unsigned long long>(INT64_MAX))
        n->value = SqlReal(std::strtod(t.text.c_str(), nullptr));
      else n->value = SqlInteger(static_cast<int64_t>(u));
      n->end = t.end;
      return n;
    }
    case TZIDSqlToken::kReal: {
      Take();
      auto n = Node(TZIDSqlExpr::kLiteral, t);
      n->value = SqlReal(std::strtod(t.text.c_str(), nullptr));
      n->end = t.end;
      return n;
    }
    case TZIDSqlToken::kText: {
      Take();
      auto n = Node(TZIDSqlExpr::kLiteral, t);
      n->value = SqlText(t.text);
      n->end = t.end;
      return n;
    }
    case TZIDSqlToken::kBlob: {
      Take();
      auto n = Node(TZIDSqlExpr::kLiteral, t);
      std::string bytes;
      // Each pair of hex digits becomes one byte; an odd final digit is dropped by the loop bound.
      for (size_t i = 0; i + 1 < t.text.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(t.text.substr(i, 2), nullptr, 16)));
      n->value.SetData(kStBlob, bytes.data(), static_cast<int32_t>(bytes.size()));
      n->end = t.end;
      return n;
    }
    case TZIDSqlToken::kParam: {
      Take();
      auto n = Node(TZIDSqlExpr::kParam, t);
      n->name = t.upper;
      int index = -1;
      // A named parameter reuses the slot of an earlier one with the same name; an unnamed one
      // always takes a new slot. Example: "?, :a, ?, :a" gives slots 0, 1, 2, 1.
      if (!t.upper.empty()) {
        for (size_t i = 0; i < paramNames_.size(); ++i)
          if (paramNames_[i] == t.upper) index = static_cast<int>(i);
      }
      if (index < 0) {
        index = paramCount_++;
        paramNames_.push_back(t.upper);
      }
      n->slot = index;
      n->end = t.end;
      return n;
    }
    case TZIDSqlToken::kSymbol:
      if (t.text == "(") {
        Take();
        if (AtSubquery()) {
          auto n = Node(TZIDSqlExpr::kScalarSubquery, t);
          n->subquery = ParseSubquery();
          ExpectSymbol(")");
          return n;
        }
        TZIDSqlExprPtr inner = ParseExpr();
        ExpectSymbol(")");
        // A parenthesised expression returns its inner node itself, with no extra node around it.
        return inner;
      }
      Fail("expected an expression");
    case TZIDSqlToken::kQuotedName:
    case TZIDSqlToken::kName:
      break;
    default:
      Fail("expected an expression");
  }
  if (t.kind == TZIDSqlToken::kName) {
    const std::string& up = t.upper;
    // Only bare words are literals here; a quoted "NULL" is a column name. TRUE and FALSE become
    // the integers 1 and 0.
    if (up == "NULL" || up == "TRUE" || up == "FALSE") {
      Take();
      auto n = Node(TZIDSqlExpr::kLiteral, t);
      n->value = up == "NULL" ? SqlNull() : SqlInteger(up == "TRUE" ? 1 : 0);
      return n;
    }
    if (up == "CASE") {
      Take();
      return ParseCase(t);
    }
    if (up == "CAST") {
      Take();
      auto n = Node(TZIDSqlExpr::kCast, t);
      ExpectSymbol("(");
      n->args.push_back(ParseExpr());
      ExpectKeyword("AS");
      n->castTypeName = ParseTypeName();
      if (n->castTypeName.empty()) Fail("expected a type name");
      ExpectSymbol(")");
      return n;
    }
    if (up == "EXISTS") {
      Take();
      ExpectSymbol("(");
      auto n = Node(TZIDSqlExpr::kExists, t);
      if (!AtSubquery()) Fail("expected SELECT");
      n->subquery = ParseSubquery();
      ExpectSymbol(")");
      return n;
    }
    // These three without parentheses are zero-argument functions; followed by '(' they go to
    // ParseFunction like any other name.
    if ((up == "CURRENT_DATE" || up == "CURRENT_TIME" || up == "CURRENT_TIMESTAMP") && !Peek(1).IsSymbol("(")) {
      Take();
      auto n = Node(TZIDSqlExpr::kFunction, t);
      n->op = up;
      return n;
    }
    // A name followed by '(' is taken as a function call before the reserved-word test below.
    if (Peek(1).IsSymbol("(")) {
      Take();
      return ParseFunction(t);
    }
    if (IsReserved(up)) Fail("expected an expression");
  }
  Take();
  auto n = Node(TZIDSqlExpr::kColumn, t);
  n->name = t.text;
  n->quotedName = t.kind == TZIDSqlToken::kQuotedName;
  if (Peek().IsSymbol(".") &&
      (Peek(1).kind == TZIDSqlToken::kName || Peek(1).kind == TZIDSqlToken::kQuotedName || Peek(1).IsSymbol("*"))) {
    // For "t.*" neither the dot nor the star is consumed; only t is returned, as a column node.
    if (Peek(1).IsSymbol("*")) return n;  // t.* belongs to a select list
    Take();
    n->table = n->name;
    n->name = Take().text;
    // quotedName then describes the column part, not the table part.
    n->quotedName = tokens_[pos_ - 1].kind == TZIDSqlToken::kQuotedName;
  }
  return n;
}

// ---------------------------------------------------------------- values

TZIDVariant SqlNull() { return TZIDVariant(kStLargeInt); }

// SQL values use LargeInt for integers, Float for reals, String for texts and Blob for bytes; a
// value from SqlNull also has type kStLargeInt, so the helpers below test IsNull before the type.
TZIDVariant SqlInteger(int64_t v) {
  TZIDVariant r;
  r.SetData(kStLargeInt, &v, sizeof v);
  return r;
}

TZIDVariant SqlReal(double v) {
  TZIDVariant r;
  r.SetData(kStFloat, &v, sizeof v);
  return r;
}

TZIDVariant SqlText(std::string_view v) {
  std::string block(v);
  // The terminator is counted in the size: "abc" is stored as 4 bytes.
  block.push_back('\0');
  TZIDVariant r;
  r.SetData(kStString, block.data(), static_cast<int32_t>(block.size()));
  return r;
}

bool SqlIsInteger(const TZIDVariant& v) { return !v.IsNull() && v.Type() == kStLargeInt; }
bool SqlIsReal(const TZIDVariant& v) { return !v.IsNull() && v.Type() == kStFloat; }
bool SqlIsText(const TZIDVariant& v) { return !v.IsNull() && v.Type() == kStString; }

// The caller must pass a LargeInt; its 8 bytes are read as they are.
int64_t SqlIntegerOf(const TZIDVariant& v) {
  int64_t r;
  std::memcpy(&r, v.Data(), sizeof r);
  return r;
}

double SqlRealOf(const TZIDVariant& v) {
  // Both number types are accepted, integers widened to double.
  if (v.Type() == kStLargeInt) return static_cast<double>(SqlIntegerOf(v));
  double r;
  std::memcpy(&r, v.Data(), sizeof r);
  return r;
}

std::string_view SqlTextView(const TZIDVariant& v) {
  const char* p = reinterpret_cast<const char*>(v.Data());
  // A text known to end at its last byte is not measured again.
  if (v.KnownTextClass() == TZIDVariant::kTextPrintableAscii)
    return std::string_view(p, static_cast<size_t>(v.Size()) - 1);
  // Otherwise the text ends at its first zero byte, or at Size if there is none.
  return std::string_view(p, strnlen(p, static_cast<size_t>(v.Size())));
}

TZIDVariant SqlValueOf(const TZIDVariant& stored) {
  if (stored.IsNull()) return SqlNull();
  // Every integer width becomes LargeInt, Logical becomes 0 or 1, Single, Extended and Currency
  // become Float, and character, wide and memo types become String; other types pass through
  // unchanged.
  switch (stored.Type()) {
    case kStShortInt:
    case kStSmallInt:
    case kStInteger:
    case kStByte:
    case kStWord:
    case kStCardinal:
      return SqlInteger(stored.GetLargeInt());
    case kStLargeInt:
      return stored;
    case kStLogical:
      return SqlInteger(stored.GetLogical() ? 1 : 0);
    case kStSingle:
    case kStExtended:
    case kStCurrency:
      return SqlReal(stored.GetFloat());
    case kStFloat:
      return stored;
    case kStString: {
      // A field's text fills its whole declared size; the value is the text
      // up to its terminator.
      const std::string_view text = SqlTextView(stored);
      // A text that runs to its last byte is returned as it is; a shorter one is copied. Example:
      // a 20-byte field holding "abc" becomes the 4-byte "abc".
      if (static_cast<int32_t>(text.size()) + 1 == stored.Size()) return stored;
      return SqlText(text);
    }
    case kStChar:
    case kStWideChar:
    case kStWideString:
    case kStMemo:
    case kStWideMemo:
      return SqlText(stored.GetText());
    default:
      return stored;
  }
}

std::string SqlTypeName(const TZIDVariant& v) {
  if (v.IsNull()) return "NULL";
  switch (v.Type()) {
    case kStLargeInt:
      return "INTEGER";
    case kStFloat:
      return "REAL";
    case kStString:
      return "TEXT";
    case kStBlob:
      return "BLOB";
    case kStDate:
      return "DATE";
    case kStTime:
      return "TIME";
    case kStDateTime:
      return "TIMESTAMP";
    default:
      // Types with no SQL name here fall back to their storage type name.
      return std::string(StorageTypeName(v.Type()));
  }
}

namespace {

std::string RealText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Inf" : "-Inf";
  char buf[64];
  // %.15g, with ".0" added when the text has no point or exponent: 2.5 gives "2.5", 3.0 gives
  // "3.0", 1e20 gives "1e+20".
  std::snprintf(buf, sizeof buf, "%.15g", d);
  std::string s = buf;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string SqlToText(const TZIDVariant& v) {
  // NULL reads as the empty text.
  if (v.IsNull()) return {};
  switch (v.Type()) {
    case kStLargeInt:
      return std::to_string(SqlIntegerOf(v));
    case kStFloat:
      return RealText(SqlRealOf(v));
    case kStString:
      return std::string(SqlTextView(v));
    case kStBlob:
      // BLOB bytes are taken as they are, zero bytes included.
      return std::string(reinterpret_cast<const char*>(v.Data()), static_cast<size_t>(v.Size()));
    case kStDate: {
      int y, m, d;
      DateOfDayNumber(v.GetDate(), y, m, d);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
      return buf;
    }
    case kStTime: {
      const int32_t ms = v.GetTime();
      char buf[32];
      // The value is milliseconds since midnight: 45296789 gives "12:34:56.789"; whole seconds get
      // no fraction.
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
      std::string s = buf;
      if (ms % 1000) {
        std::snprintf(buf, sizeof buf, ".%03d", ms % 1000);
        s += buf;
      }
      return s;
    }
    case kStDateTime: {
      const TZIDDateTimeValue dt = v.GetDateTime();
      TZIDVariant date, time;
      date.SetDate(dt.Date);
      time.SetTime(dt.Time);
      // A timestamp is its date text, a space, then its time text.
      return SqlToText(date) + " " + SqlToText(time);
    }
    default:
      return v.GetText();
  }
}

TZIDVariant SqlNumericPrefix(std::string_view s) {
  // Reads leading spaces, a sign, digits, an optional fraction, and an exponent only if a digit
  // follows it. Examples: "  12abc" gives 12, "3.5e2x" gives 350.0, "1e" gives integer 1, "abc"
  // and "." give 0.
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  const size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t digits = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  bool real = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    real = true;
  }
  if (i == digits || (real && i == digits + 1)) return SqlInteger(0);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t k = i + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
      while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
      i = k;
      real = true;
    }
  }
  const std::string text(s.substr(start, i - start));
  if (!real) {
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // An integer out of range goes on to strtod and becomes a real.
    if (errno != ERANGE) return SqlInteger(v);
  }
  return SqlReal(std::strtod(text.c_str(), nullptr));
}

namespace {

// Whether the whole text (spaces around allowed) is a number; its value.
bool WholeNumber(std::string_view s, TZIDVariant& out) {
  // Examples: " 42 " gives 42, "4.5e1" gives 45.0; "12abc", "0x1A", "inf" and a blank text give
  // false. The letter test also refuses hex, infinity and NaN forms that strtod would accept.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  if (b == e) return false;
  const std::string t(s.substr(b, e - b));
  char* endp = nullptr;
  errno = 0;
  const long long iv = std::strtoll(t.c_str(), &endp, 10);
  if (*endp == '\0' && errno != ERANGE) {
    out = SqlInteger(iv);
    return true;
  }
  endp = nullptr;
  const double dv = std::strtod(t.c_str(), &endp);
  if (*endp != '\0' || std::isnan(dv) || t.find_first_of("xXnNiI") != std::string::npos) return false;
  out = SqlReal(dv);
  return true;
}

inline bool IsNumeric(const TZIDVariant& v) { return !v.IsNull() && (v.Type() == kStLargeInt || v.Type() == kStFloat); }

// The value as a number for arithmetic: texts by their numeric prefix. The
// error names the operator and both operands' types, left first.
TZIDVariant AsNumber(const TZIDVariant& v, const char* op, const TZIDVariant& left, const TZIDVariant& right) {
  if (IsNumeric(v)) return v;
  if (v.Type() == kStString) return SqlNumericPrefix(SqlTextView(v));
  // Passing the same variant as left and right marks a one-operand call (ABS, the prefix signs)
  // and picks the one-type message.
  if (&left == &right) throw EZIDException(kSqlTypeError, "Operator '%s' cannot take %s", op, SqlTypeName(v));
  throw EZIDException(kSqlTypeError, "Operator '%s' cannot take %s and %s", op, SqlTypeName(left), SqlTypeName(right));
}

// Storage class order of the reference engine: numbers, texts, BLOBs;
// dates and times meet texts as texts.
int ClassOf(const TZIDVariant& v) {
  // Numbers, then texts, then BLOBs; date and time values get class 4 and CompareNonNull handles
  // them apart; any other type counts as text.
  if (IsNumeric(v)) return 1;
  if (v.Type() == kStBlob) return 3;
  if (IsDateTimeStorageType(v.Type())) return 4;
  return 2;
}

int Sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

inline int CompareNumbers(const TZIDVariant& a, const TZIDVariant& b) {
  if (a.Type() == kStLargeInt && b.Type() == kStLargeInt) {
    const int64_t x = SqlIntegerOf(a), y = SqlIntegerOf(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // A mixed integer and real pair compares by the sign of their difference as doubles.
  return Sign(SqlRealOf(a) - SqlRealOf(b));
}

int CompareTexts(std::string_view a, std::string_view b) {
  // Byte order, as the reference engine's default collation.
  const int r = a.compare(b);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int CompareNonNull(const TZIDVariant& a, const TZIDVariant& b) {
  const int ca = ClassOf(a), cb = ClassOf(b);
  // Two date/time values, or two values of one type, compare through CompareValues; a date or time
  // against anything else compares as text, its "YYYY-MM-DD" or "HH:MM:SS" form against the other
  // value's text.
  if (ca == 4 || cb == 4) {
    if (a.Type() == b.Type()) {
      const int r = CompareValues(a.Ref(), b.Ref());
      return r == kCmpLess ? -1 : r == kCmpGreater ? 1 : 0;
    }
    if (ca == 4 && cb == 4) {
      const int r = CompareValues(a.Ref(), b.Ref());
      return r == kCmpLess ? -1 : r == kCmpGreater ? 1 : 0;
    }
    return CompareTexts(SqlToText(a), SqlToText(b));
  }
  // Otherwise any number is below any text, and any text below any BLOB.
  if (ca != cb) return ca < cb ? -1 : 1;
  if (ca == 1) return CompareNumbers(a, b);
  if (ca == 2) return CompareTexts(SqlTextView(a), SqlTextView(b));
  // BLOBs compare byte by byte, and on a common prefix the shorter is lower: "ab" is below "abc".
  const size_t n = static_cast<size_t>(std::min(a.Size(), b.Size()));
  const int r = n ? std::memcmp(a.Data(), b.Data(), n) : 0;
  if (r) return r < 0 ? -1 : 1;
  return a.Size() < b.Size() ? -1 : a.Size() > b.Size() ? 1 : 0;
}

}  // namespace

namespace {

// Whether a text value's bytes are all printable ASCII, looked at once per
// value and kept with it.
bool PrintableAsciiText(const TZIDVariant& v, std::string_view text) {
  switch (v.KnownTextClass()) {
    case TZIDVariant::kTextPrintableAscii:
      return true;
    case TZIDVariant::kTextOther:
      return false;
    case TZIDVariant::kTextUnknown:
      break;
  }
  if (!PrintableAscii(text)) {
    v.KnowTextClass(TZIDVariant::kTextOther);
    return false;
  }
  // Kept only for a text that ends at its last byte (as SqlTextView then
  // takes it).
  if (text.size() + 1 == static_cast<size_t>(v.Size())) v.KnowTextClass(TZIDVariant::kTextPrintableAscii);
  return true;
}

// Two values, texts compared as a text field's values are (in the user's
// locale, as the engine's indexes order them) when collated, or in the
// collation named: byte by byte, or ignoring case as a case-insensitive
// index does.
int CompareCollated(const TZIDVariant& a, const TZIDVariant& b, bool collated,
                    TZIDSqlCollation collation = TZIDSqlCollation::kNone) {
  int result = 0;
  const bool noCase = collation == TZIDSqlCollation::kNoCase;
  // Locale or case-insensitive order applies only to two texts and never under BINARY; NOCASE
  // forces it even when `collated` is false. When CollateText answers false, the byte comparison
  // below decides.
  if (collation != TZIDSqlCollation::kBinary && (collated || noCase) && a.Type() == kStString &&
      b.Type() == kStString) {
    const std::string_view x = SqlTextView(a), y = SqlTextView(b);
    if (CollateText(x, PrintableAsciiText(a, x), y, PrintableAsciiText(b, y), noCase, result))
      return result < 0 ? -1 : result > 0 ? 1 : 0;
  }
  return CompareNonNull(a, b);
}

}  // namespace

char SqlAffinityOfStorage(uint8_t t) {
  // 'N' for numbers and logicals, 'T' for texts and memos, 0 for the rest (BLOBs, dates).
  if (IsNumericStorageType(t) || t == kStLogical) return 'N';
  if (IsTextStorageType(t) || t == kStMemo || t == kStWideMemo) return 'T';
  return 0;
}

int SqlOrderCompare(const TZIDVariant& a, const TZIDVariant& b, bool collated, TZIDSqlCollation collation) {
  // In sort order NULL sorts before every value and two NULLs tie, unlike SqlCompare, which
  // answers 2.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : a.IsNull() ? -1 : 1;
  if (IsNumeric(a) && IsNumeric(b)) return CompareNumbers(a, b);
  return CompareCollated(a, b, collated, collation);
}

namespace {

// The COLLATE an expression carries: its own, else the first one among its
// operands, left first, as SQLite passes a COLLATE up through operators and
// calls (never out of a subquery).
TZIDSqlCollation ExplicitCollation(const TZIDSqlExpr& e) {
  // A COLLATE node ends the descent; otherwise the operands are searched depth first, left first.
  // Example: "(a COLLATE NOCASE) || b" gives NOCASE.
  if (e.kind == TZIDSqlExpr::kCollate) return e.collation;
  for (const auto& a : e.args)
    if (const TZIDSqlCollation c = ExplicitCollation(*a); c != TZIDSqlCollation::kNone) return c;
  return TZIDSqlCollation::kNone;
}

}  // namespace

TZIDSqlCollation SqlCollationOf(const TZIDSqlExpr& left, const TZIDSqlExpr& right) {
  // The left operand's COLLATE wins over the right one's: in "a COLLATE BINARY = b COLLATE NOCASE"
  // it is BINARY.
  if (const TZIDSqlCollation c = ExplicitCollation(left); c != TZIDSqlCollation::kNone) return c;
  return ExplicitCollation(right);
}

TZIDVariant SqlGroupingValue(const TZIDSqlExpr& e, TZIDVariant value) {
  // Under NOCASE texts are grouped by their upper-case form, so 'abc' and 'ABC' fall in one group.
  if (value.Type() != kStString || ExplicitCollation(e) != TZIDSqlCollation::kNoCase) return value;
  return SqlText(UpperText(SqlTextView(value)));
}

int SqlCompare(const TZIDVariant& a, const TZIDVariant& b, char affinityA, char affinityB, TZIDSqlCollation collation) {
  // Answers -1, 0 or 1, or 2 when either side is NULL; callers read 2 as an unknown truth.
  if (a.IsNull() || b.IsNull()) return 2;
  // Two numbers compare as numbers whatever the affinities and collation.
  if (IsNumeric(a) && IsNumeric(b)) return CompareNumbers(a, b);
  // A column's affinity applies to the other operand: a numeric column
  // meets a numeric text as a number, a text column meets a number as text.
  TZIDVariant converted;
  // Example: a numeric column holding 5 against the text '5.0' converts the text to 5.0 and they
  // compare equal; '5x' is no whole number and stays text, which ranks above any number.
  if (affinityA == 'N' && affinityB != 'N' && b.Type() == kStString && WholeNumber(SqlTextView(b), converted))
    return CompareNonNull(a, converted);
  if (affinityB == 'N' && affinityA != 'N' && a.Type() == kStString && WholeNumber(SqlTextView(a), converted))
    return CompareNonNull(converted, b);
  const bool collated = affinityA == 'T' || affinityB == 'T';
  // A text column against a number with no affinity (such as a literal) compares the number's
  // text: 'abc' = 10 compares "abc" with "10".
  if (affinityA == 'T' && affinityB == 0 && IsNumeric(b))
    return CompareCollated(a, SqlText(SqlToText(b)), true, collation);
  if (affinityB == 'T' && affinityA == 0 && IsNumeric(a))
    return CompareCollated(SqlText(SqlToText(a)), b, true, collation);
  return CompareCollated(a, b, collated, collation);
}

bool SqlTextAsNumber(std::string_view text, TZIDVariant& out) { return WholeNumber(text, out); }

namespace {

// Arithmetic on two numbers (LargeInt or Float): integers overflow to real,
// division by zero is NULL.
TZIDVariant NumberArithmetic(char op, const TZIDVariant& x, const TZIDVariant& y) {
  // Integer overflow gives a real: INT64_MAX + 1 gives about 9.223372036854776e18.
  if (x.Type() == kStLargeInt && y.Type() == kStLargeInt) {
    const int64_t i = SqlIntegerOf(x), j = SqlIntegerOf(y);
    int64_t r = 0;
    switch (op) {
      case '+':
        if (!__builtin_add_overflow(i, j, &r)) return SqlInteger(r);
        return SqlReal(static_cast<double>(i) + static_cast<double>(j));
      case '-':
        if (!__builtin_sub_overflow(i, j, &r)) return SqlInteger(r);
        return SqlReal(static_cast<double>(i) - static_cast<double>(j));
      case '*':
        if (!__builtin_mul_overflow(i, j, &r)) return SqlInteger(r);
        return SqlReal(static_cast<double>(i) * static_cast<double>(j));
      case '/':
        if (j == 0) return SqlNull();
        // INT64_MIN / -1 has no int64 result, so it becomes the real 9.223372036854776e18.
        if (i == INT64_MIN && j == -1) return SqlReal(-static_cast<double>(i));
        return SqlInteger(i / j);
      case '%':
        if (j == 0) return SqlNull();
        // Any value % -1 is 0, and answering it directly also keeps INT64_MIN % -1 from being
        // computed.
        if (j == -1) return SqlInteger(0);
        // C++ % truncates toward zero, so the sign follows the left operand: -7 % 3 gives -1.
        return SqlInteger(i % j);
    }
  }
  // Any real operand makes the result real.
  const double p = SqlRealOf(x), q = SqlRealOf(y);
  switch (op) {
    case '+':
      return SqlReal(p + q);
    case '-':
      return SqlReal(p - q);
    case '*':
      return SqlReal(p * q);
    case '/':
      if (q == 0) return SqlNull();
      return SqlReal(p / q);
    case '%': {
      // Both operands as integers; the result stays real.
      auto toInt = [](double d) -> int64_t {
        // Values are clamped to the int64 range, and NaN lands on INT64_MIN. Example: 7.5 % 2.0 is
        // 7 % 2, giving 1.0.
        if (!(d > -9.2e18)) return INT64_MIN;
        if (!(d < 9.2e18)) return INT64_MAX;
        return static_cast<int64_t>(d);
      };
      const int64_t i = toInt(p), j = toInt(q);
      if (j == 0) return SqlNull();
      if (j == -1) return SqlReal(0.0);
      return SqlReal(static_cast<double>(i % j));
    }
  }
  // Reached only for a character other than the five operators.
  throw EZIDException(kSqlTypeError, "Unknown operator '%s'", std::string(1, op));
}

}  // namespace

TZIDVariant SqlArithmetic(char op, const TZIDVariant& a, const TZIDVariant& b) {
  if (a.IsNull() || b.IsNull()) {
    // NULL wins, but a date or BLOB is still no operand.
    return SqlNull();
  }
  // Two numbers, the common case, straight; anything else through its
  // numeric value (or the operator's refusal).
  if (IsNumeric(a) && IsNumeric(b)) return NumberArithmetic(op, a, b);
  const char opText[2] = {op, 0};
  // Example: '3' + 4 reads '3' by its numeric prefix and gives the integer 7; a BLOB operand
  // raises "Operator '+' cannot take BLOB and INTEGER".
  return NumberArithmetic(op, AsNumber(a, opText, a, b), AsNumber(b, opText, a, b));
}

int SqlTruth(const TZIDVariant& v) {
  // Truth is -1 for unknown, 0 for false, 1 for true.
  if (v.IsNull()) return -1;
  switch (v.Type()) {
    case kStLargeInt:
      return SqlIntegerOf(v) != 0;
    case kStFloat:
      return SqlRealOf(v) != 0.0;
    case kStString: {
      // Texts count by their numeric prefix: '1x' is true, while '0abc' and 'abc' (prefix 0) are
      // false; every other non-NULL type outside the three handled here is true.
      const TZIDVariant n = SqlNumericPrefix(SqlTextView(v));
      return n.Type() == kStLargeInt ? SqlIntegerOf(n) != 0 : SqlRealOf(n) != 0.0;
    }
    default:
      return 1;
  }
}

namespace {

int64_t RealToInteger(double d) {
  // NaN gives 0 and values past the int64 range saturate at its ends.
  if (std::isnan(d)) return 0;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  return static_cast<int64_t>(d);
}

// The target of a CAST by the rules of type names: INT anywhere an
// integer, CHAR/CLOB/TEXT a text, BLOB bytes, REAL/FLOA/DOUB a real,
// dates and times by their names, the rest numeric.
enum class CastTarget { kInteger, kText, kBlob, kReal, kNumeric, kDate, kTime, kDateTime, kLogical };

CastTarget CastTargetOf(std::string_view t) {
  auto has = [&](const char* part) { return t.find(part) != std::string_view::npos; };
  // Exact names are tested first, then fragments in this order, so "FLOATING POINT" holds "INT"
  // and becomes an integer; a name with none of these fragments, such as "DECIMAL", is numeric.
  if (t == "BOOLEAN" || t == "BOOL" || t == "LOGICAL") return CastTarget::kLogical;
  if (t == "DATE") return CastTarget::kDate;
  if (t == "TIME") return CastTarget::kTime;
  if (t == "TIMESTAMP" || t == "DATETIME") return CastTarget::kDateTime;
  if (has("INT")) return CastTarget::kInteger;
  if (has("CHAR") || has("CLOB") || has("TEXT") || has("STRING") || has("MEMO")) return CastTarget::kText;
  if (has("BLOB") || has("BYTES")) return CastTarget::kBlob;
  if (has("REAL") || has("FLOA") || has("DOUB") || has("SINGLE") || has("EXTENDED") || has("CURRENCY") || has("MONEY"))
    return CastTarget::kReal;
  return CastTarget::kNumeric;
}

}  // namespace

TZIDVariant SqlCast(const TZIDVariant& v, std::string_view typeName) {
  if (v.IsNull()) return SqlNull();
  // The size list is dropped: "VARCHAR(20)" is judged as "VARCHAR", a text.
  const std::string_view base = typeName.substr(0, typeName.find('('));
  switch (CastTargetOf(base)) {
    case CastTarget::kInteger:
    case CastTarget::kLogical: {
      int64_t i = 0;
      // Reals are truncated and saturated; texts and BLOBs go by their numeric prefix, so
      // CAST('12.9x' AS INTEGER) is 12. Dates and times raise.
      if (v.Type() == kStLargeInt) i = SqlIntegerOf(v);
      else if (v.Type() == kStFloat) i = RealToInteger(SqlRealOf(v));
      else if (v.Type() == kStString || v.Type() == kStBlob) {
        const TZIDVariant n = SqlNumericPrefix(SqlToText(v));
        i = n.Type() == kStLargeInt ? SqlIntegerOf(n) : RealToInteger(SqlRealOf(n));
      } else {
        throw EZIDException(kSqlTypeError, "Cannot cast %s to %s", SqlTypeName(v), std::string(typeName));
      }
      // A logical target keeps only truth: CAST(5 AS BOOLEAN) is 1.
      return SqlInteger(CastTargetOf(base) == CastTarget::kLogical ? (i != 0) : i);
    }
    case CastTarget::kReal: {
      if (IsNumeric(v)) return SqlReal(SqlRealOf(v));
      if (v.Type() == kStString || v.Type() == kStBlob) return SqlReal(SqlRealOf(SqlNumericPrefix(SqlToText(v))));
      throw EZIDException(kSqlTypeError, "Cannot cast %s to %s", SqlTypeName(v), std::string(typeName));
    }
    case CastTarget::kNumeric: {
      TZIDVariant n = v;
      if (v.Type() == kStString || v.Type() == kStBlob) n = SqlNumericPrefix(SqlToText(v));
      else if (!IsNumeric(v))
        throw EZIDException(kSqlTypeError, "Cannot cast %s to %s", SqlTypeName(v), std::string(typeName));
      // A real with no fraction becomes an integer: CAST('3.0' AS NUMERIC) is 3, while '3.5' stays
      // 3.5.
      if (n.Type() == kStFloat) {
        const double d = SqlRealOf(n);
        if (d == std::floor(d) && std::fabs(d) < 9.2e18) return SqlInteger(static_cast<int64_t>(d));
      }
      return n;
    }
    case CastTarget::kText:
      return SqlText(SqlToText(v));
    case CastTarget::kBlob: {
      // The BLOB holds the bytes of the value's text form.
      const std::string bytes = SqlToText(v);
      TZIDVariant r;
      r.SetData(kStBlob, bytes.data(), static_cast<int32_t>(bytes.size()));
      return r;
    }
    case CastTarget::kDate:
    case CastTarget::kTime:
    case CastTarget::kDateTime: {
      const uint8_t to = CastTargetOf(base) == CastTarget::kDate   ? kStDate
                         : CastTargetOf(base) == CastTarget::kTime ? kStTime
                                                                   : kStDateTime;
      // A value already of the target type is returned as it is; only texts and date/time values
      // are converted. A conversion that raises or leaves the type unchanged ends in "Cannot cast
      // '<text>' to <type>".
      if (v.Type() == to) return v;
      if (v.Type() != kStString && !IsDateTimeStorageType(v.Type()))
        throw EZIDException(kSqlTypeError, "Cannot cast %s to %s", SqlTypeName(v), std::string(typeName));
      TZIDVariant r = v;
      try {
        r.ConvertTo(to);
      } catch (const EZIDException&) {
        r = v;
      }
      if (r.Type() != to)
        throw EZIDException(kSqlTypeError, "Cannot cast '%s' to %s", SqlToText(v), std::string(typeName));
      return r;
    }
  }
  return v;
}

bool SqlLike(std::string_view text, std::string_view pattern, int escape) {
  // Iterative match with one backtrack point for the last '%'.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      // An escape character at the very end of the pattern is not taken as an escape.
      if (escape >= 0 && static_cast<unsigned char>(pc) == escape && p + 1 < pattern.size()) {
        if (lower(pattern[p + 1]) == lower(text[t])) {
          p += 2;
          ++t;
          continue;
        }
      } else if (pc == '%') {
        starP = ++p;
        starT = t;
        continue;
      } else if (pc == '_' || lower(pc) == lower(text[t])) {
        ++p;
        ++t;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    p = starP;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

TZIDDateTimeValue CurrentMoment() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  TZIDDateTimeValue v;
  v.Date = DayNumberOfDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // Local time, with a leap second 60 folded to 59; milliseconds come from the system clock's
  // count since its epoch.
  v.Time = ((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000 + static_cast<int32_t>(ms);
  return v;
}

bool IsSqlAggregateName(std::string_view f) {
  return f == "COUNT" || f == "SUM" || f == "AVG" || f == "MIN" || f == "MAX" || f == "TOTAL" || f == "GROUP_CONCAT";
}

// ---------------------------------------------------------------- evaluation

const TZIDVariant& TZIDSqlEvalContext::Column(const TZIDSqlExpr& column) {
  // These base answers raise, so a plain TZIDSqlEvalContext fails on the first column, parameter,
  // aggregate or subquery it meets.
  throw EZIDException(kSqlBindError, "No such column: %s", column.name);
}

const TZIDVariant& TZIDSqlEvalContext::Param(const TZIDSqlExpr& param) {
  // Slots count from 0 and messages from 1: slot 0 is "parameter 1".
  throw EZIDException(kSqlBindError, "No value for parameter %d", param.slot + 1);
}

const TZIDVariant& TZIDSqlEvalContext::Aggregate(const TZIDSqlExpr& aggregate) {
  throw EZIDException(kSqlBindError, "Misuse of aggregate function %s()", aggregate.op);
}

TZIDVariant TZIDSqlEvalContext::ScalarSubquery(const TZIDSqlExpr&) {
  throw EZIDException(kSqlBindError, "A subquery is not allowed here");
}

bool TZIDSqlEvalContext::Exists(const TZIDSqlExpr&) {
  throw EZIDException(kSqlBindError, "A subquery is not allowed here");
}

int TZIDSqlEvalContext::InSubquery(const TZIDSqlExpr&, const TZIDVariant&) {
  throw EZIDException(kSqlBindError, "A subquery is not allowed here");
}

namespace {

// Maps the three truth values to NULL, 0 or 1.
TZIDVariant Truth(int t) { return t < 0 ? SqlNull() : SqlInteger(t); }

// A column's affinity, also under a COLLATE.
char AffinityOf(const TZIDSqlExpr& e) {
  // Only a column, looked at through any COLLATE, has an affinity; every other expression counts
  // as 0.
  const TZIDSqlExpr* x = &e;
  while (x->kind == TZIDSqlExpr::kCollate) x = x->args[0].get();
  return x->kind == TZIDSqlExpr::kColumn ? x->affinity : 0;
}

// Two operands' values compared: each column's affinity applies to the
// other value, and the collation is the one SQLite's rule picks.
int CompareOperands(const TZIDVariant& a, const TZIDVariant& b, const TZIDSqlExpr& ea, const TZIDSqlExpr& eb) {
  // Two numbers need neither the affinities nor the collation looked up.
  if (IsNumeric(a) && IsNumeric(b)) return CompareNumbers(a, b);
  return SqlCompare(a, b, AffinityOf(ea), AffinityOf(eb), SqlCollationOf(ea, eb));
}

[[noreturn]] void ArgumentCount(const TZIDSqlExpr& e) {
  throw EZIDException(kSqlBindError, "Wrong number of arguments to function %s() at line %d, column %d", e.op, e.line,
                      e.column);
}

std::string TrimText(std::string_view s, std::string_view chars, bool left, bool right) {
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && chars.find(s[b]) != std::string_view::npos) ++b;
  if (right)
    while (e > b && chars.find(s[e - 1]) != std::string_view::npos) --e;
  return std::string(s.substr(b, e - b));
}

TZIDVariant CallFunction(const TZIDSqlExpr& e, TZIDSqlEvalContext& ctx) {
  const std::string& f = e.op;
  const size_t n = e.args.size();
  std::vector<TZIDVariant> a;
  // COALESCE and IFNULL evaluate lazily, stopping at the first non-NULL argument; every other
  // function evaluates all its arguments before the count is checked.
  if (f != "COALESCE" && f != "IFNULL") {
    a.reserve(n);
    for (const auto& arg : e.args) a.push_back(EvaluateSqlExpr(*arg, ctx));
  }
  auto need = [&](size_t lo, size_t hi) {
    if (n < lo || n > hi) ArgumentCount(e);
  };
  if (f == "COALESCE" || f == "IFNULL") {
    // IFNULL takes exactly two arguments, COALESCE at least one.
    if (n < (f == "IFNULL" ? 2u : 1u) || (f == "IFNULL" && n != 2)) ArgumentCount(e);
    for (const auto& arg : e.args) {
      TZIDVariant v = EvaluateSqlExpr(*arg, ctx);
      if (!v.IsNull()) return v;
    }
    return SqlNull();
  }
  if (f == "NULLIF") {
    need(2, 2);
    // A NULL on either side compares as 2, never 0, so NULLIF(1, NULL) answers 1.
    return CompareOperands(a[0], a[1], *e.args[0], *e.args[1]) == 0 ? SqlNull() : a[0];
  }
  if (f == "ABS") {
    need(1, 1);
    if (a[0].IsNull()) return SqlNull();
    const TZIDVariant v = AsNumber(a[0], "ABS", a[0], a[0]);
    if (v.Type() == kStLargeInt) {
      const int64_t i = SqlIntegerOf(v);
      // INT64_MIN has no positive int64, so ABS raises instead of wrapping.
      if (i == INT64_MIN) throw EZIDException(kSqlTypeError, "Integer overflow in ABS()");
      return SqlInteger(i < 0 ? -i : i);
    }
    return SqlReal(std::fabs(SqlRealOf(v)));
  }
  if (f == "ROUND") {
    need(1, 2);
    if (a[0].IsNull() || (n == 2 && a[1].IsNull())) return SqlNull();
    const double d = SqlRealOf(AsNumber(a[0], "ROUND", a[0], a[0]));
    // Digits are clamped to 0 through 30 and the result is always real: ROUND(3) gives 3.0,
    // ROUND(1.25, 1) scales to 12.5, rounds away from zero to 13 and gives 1.3.
    int64_t digits = n == 2 ? SqlIntegerOf(SqlCast(a[1], "INTEGER")) : 0;
    digits = std::max<int64_t>(0, std::min<int64_t>(digits, 30));
    const double scale = std::pow(10.0, static_cast<double>(digits));
    double r = std::round(d * scale) / scale;
    // When scaling overflows to infinity, the unrounded value is returned.
    if (!std::isfinite(r)) r = d;
    return SqlReal(r);
  }
  if (f == "LENGTH" || f == "CHAR_LENGTH" || f == "CHARACTER_LENGTH") {
    need(1, 1);
    if (a[0].IsNull()) return SqlNull();
    if (a[0].Type() == kStBlob) return SqlInteger(a[0].Size());
    // LENGTH counts bytes: a BLOB its size, anything else its text form, so LENGTH(12.0) is 4
    // ("12.0").
    return SqlInteger(static_cast<int64_t>(SqlToText(a[0]).size()));
  }
  if (f == "UPPER" || f == "LOWER") {
    need(1, 1);
    if (a[0].IsNull()) return SqlNull();
    std::string s = SqlToText(a[0]);
    // Case is changed byte by byte with toupper and tolower, so only the bytes those functions map
    // change.
    for (char& c : s)
      c = static_cast<char>(f == "UPPER" ? std::toupper(static_cast<unsigned char>(c))
                                         : std::tolower(static_cast<unsigned char>(c)));
    return SqlText(s);
  }
  if (f == "TRIM" || f == "LTRIM" || f == "RTRIM") {
    need(1, 2);
    if (a[0].IsNull() || (n == 2 && a[1].IsNull())) return SqlNull();
    // Without a second argument only spaces are trimmed; LTRIM trims the left, RTRIM the right and
    // TRIM both ends.
    const std::string chars = n == 2 ? SqlToText(a[1]) : std::string(" ");
    return SqlText(TrimText(SqlToText(a[0]), chars, f != "RTRIM", f != "LTRIM"));
  }
  if (f == "SUBSTRING" || f == "SUBSTR") {
    need(2, 3);
    for (const auto& v : a)
      if (v.IsNull()) return SqlNull();
    const std::string s = SqlToText(a[0]);
    const int64_t len = static_cast<int64_t>(s.size());
    int64_t start = SqlIntegerOf(SqlCast(a[1], "INTEGER"));
    int64_t count = n == 3 ? SqlIntegerOf(SqlCast(a[2], "INTEGER")) : len + 1;
    // Positions count from 1; a start before 1 eats into the count.
    if (start < 1) {
      count += start - 1;
      start = 1;
    }
    if (count <= 0 || start > len) return SqlText("");
    return SqlText(s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(std::min(count, len - start + 1))));
  }
  if (f == "POSITION" || f == "INSTR") {
    need(2, 2);
    if (a[0].IsNull() || a[1].IsNull()) return SqlNull();
    // POSITION(needle IN haystack); INSTR(haystack, needle).
    const std::string needle = SqlToText(f == "POSITION" ? a[0] : a[1]);
    const std::string hay = SqlToText(f == "POSITION" ? a[1] : a[0]);
    const size_t at = hay.find(needle);
    // Positions count from 1 and 0 means not found; an empty needle is found at 1.
    return SqlInteger(at == std::string::npos ? 0 : static_cast<int64_t>(at) + 1);
  }
  if (f == "REPLACE") {
    need(3, 3);
    for (const auto& v : a)
      if (v.IsNull()) return SqlNull();
    std::string s = SqlToText(a[0]);
    const std::string from = SqlToText(a[1]), to = SqlToText(a[2]);
    // An empty search text returns the text unchanged; find("") would otherwise match at every
    // position.
    if (from.empty()) return SqlText(s);
    std::string out;
    for (size_t i = 0;;) {
      const size_t k = s.find(from, i);
      if (k == std::string::npos) {
        out += s.substr(i);
        break;
      }
      out += s.substr(i, k - i) + to;
      i = k + from.size();
    }
    return SqlText(out);
  }
  if (f == "MIN" || f == "MAX") {
    // The scalar forms, with two or more arguments; NULL when any is.
    if (n < 2) ArgumentCount(e);
    TZIDVariant best = a[0];
    for (const auto& v : a) {
      if (v.IsNull()) return SqlNull();
      // A later value replaces best only when strictly smaller or larger, so ties keep the
      // earliest; the first NULL seen makes the result NULL.
      const int c = SqlOrderCompare(v, best);
      if ((f == "MIN" && c < 0) || (f == "MAX" && c > 0)) best = v;
    }
    return best;
  }
  if (f == "TYPEOF") {
    need(1, 1);
    // The lower-case class name, such as "integer", "real", "text" or "null".
    std::string t = SqlTypeName(a[0]);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return SqlText(t);
  }
  if (f == "CURRENT_DATE" || f == "DATE" || f == "CURRENT_TIME" || f == "TIME" || f == "CURRENT_TIMESTAMP" ||
      f == "NOW") {
    // All six names take no arguments: DATE('x') raises the argument-count error.
    need(0, 0);
    const TZIDDateTimeValue now = CurrentMoment();
    TZIDVariant v;
    if (f == "CURRENT_DATE" || f == "DATE") v.SetDate(now.Date);
    else if (f == "CURRENT_TIME" || f == "TIME") v.SetTime(now.Time);
    else v.SetDateTime(now);
    return v;
  }
  // A known aggregate name is reported as misused rather than as an unknown function.
  if (IsSqlAggregateName(f))
    throw EZIDException(kSqlBindError, "Misuse of aggregate function %s() at line %d, column %d", f, e.line, e.column);
  throw EZIDException(kSqlBindError, "No such function: %s at line %d, column %d", f, e.line, e.column);
}

}  // namespace

namespace {

// The operator of a binary node, told from its text by its length and
// first characters rather than by comparing whole strings.
enum class BinaryOp : uint8_t {
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
  kConcat,
  // Callers rule out kAnd and kOr, then send every op from kEq on to ComparisonTruth, so the order
  // of this list matters.
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kAnd,
  kOr,
  kIs,
  kIsNot,
  kOther
};

BinaryOp BinaryOpOf(const std::string& op) {
  switch (op.size()) {
    case 1:
      switch (op[0]) {
        case '+':
          return BinaryOp::kAdd;
        case '-':
          return BinaryOp::kSub;
        case '*':
          return BinaryOp::kMul;
        case '/':
          return BinaryOp::kDiv;
        case '%':
          return BinaryOp::kMod;
        case '=':
          return BinaryOp::kEq;
        case '<':
          return BinaryOp::kLt;
        case '>':
          return BinaryOp::kGt;
      }
      break;
    case 2:
      if (op == "||") return BinaryOp::kConcat;
      if (op == "<>") return BinaryOp::kNe;
      if (op == "<=") return BinaryOp::kLe;
      if (op == ">=") return BinaryOp::kGe;
      if (op == "OR") return BinaryOp::kOr;
      if (op == "IS") return BinaryOp::kIs;
      break;
    case 3:
      if (op == "AND") return BinaryOp::kAnd;
      break;
    case 5:
      if (op == "ISNOT") return BinaryOp::kIsNot;
      break;
  }
  return BinaryOp::kOther;
}

// Literals, columns, parameters and aggregates come back by reference with no copy; any other node
// is evaluated into scratch, which must outlive the reference. COLLATE is looked through.
const TZIDVariant& Operand(const TZIDSqlExpr& e, TZIDSqlEvalContext& ctx, std::optional<TZIDVariant>& scratch) {
  switch (e.kind) {
    case TZIDSqlExpr::kLiteral:
      return e.value;
    case TZIDSqlExpr::kColumn:
      return ctx.Column(e);
    case TZIDSqlExpr::kParam:
      return ctx.Param(e);
    case TZIDSqlExpr::kAggregate:
      return ctx.Aggregate(e);
    case TZIDSqlExpr::kCollate:
      return Operand(*e.args[0], ctx, scratch);
    default:
      return scratch.emplace(EvaluateSqlExpr(e, ctx));
  }
}

// AND and OR in three-valued logic, the right operand read only when the
// left one does not decide.
int LogicTruth(const TZIDSqlExpr& e, bool isAnd, TZIDSqlEvalContext& ctx) {
  const int l = EvaluateSqlCondition(*e.args[0], ctx);
  // AND stops at a false left side and OR at a true one. Otherwise a decisive right side wins,
  // else the result is unknown if either side is: NULL AND 0 is 0, NULL AND 1 is unknown.
  if (l == (isAnd ? 0 : 1)) return l;
  const int r = EvaluateSqlCondition(*e.args[1], ctx);
  if (r == (isAnd ? 0 : 1)) return r;
  return l < 0 || r < 0 ? -1 : isAnd ? 1 : 0;
}

// A comparison operator (or IS, IS NOT) on its two operands.
int ComparisonTruth(const TZIDSqlExpr& e, BinaryOp op, TZIDSqlEvalContext& ctx) {
  std::optional<TZIDVariant> sl, sr;
  const TZIDVariant& l = Operand(*e.args[0], ctx, sl);
  const TZIDVariant& r = Operand(*e.args[1], ctx, sr);
  if (op == BinaryOp::kIs || op == BinaryOp::kIsNot) {
    bool same;
    // IS treats NULL as a value: NULL IS NULL is true, 1 IS NULL false, never unknown.
    if (l.IsNull() || r.IsNull()) same = l.IsNull() && r.IsNull();
    else same = CompareOperands(l, r, *e.args[0], *e.args[1]) == 0;
    return op == BinaryOp::kIs ? same : !same;
  }
  const int c = CompareOperands(l, r, *e.args[0], *e.args[1]);
  // Any ordinary comparison with a NULL is unknown.
  if (c == 2) return -1;
  switch (op) {
    case BinaryOp::kEq:
      return c == 0;
    case BinaryOp::kNe:
      return c != 0;
    case BinaryOp::kLt:
      return c < 0;
    case BinaryOp::kLe:
      return c <= 0;
    case BinaryOp::kGt:
      return c > 0;
    case BinaryOp::kGe:
      return c >= 0;
    default:
      return 0;
  }
}

int BetweenTruth(const TZIDSqlExpr& e, TZIDSqlEvalContext& ctx) {
  std::optional<TZIDVariant> sv, slo, shi;
  const TZIDVariant& v = Operand(*e.args[0], ctx, sv);
  const TZIDVariant& lo = Operand(*e.args[1], ctx, slo);
  const TZIDVariant& hi = Operand(*e.args[2], ctx, shi);
  const int c1 = CompareOperands(v, lo, *e.args[0], *e.args[1]);
  const int c2 = CompareOperands(v, hi, *e.args[0], *e.args[2]);
  const int t1 = c1 == 2 ? -1 : c1 >= 0;
  const int t2 = c2 == 2 ? -1 : c2 <= 0;
  // The test is v >= lo AND v <= hi in three-valued logic: 5 BETWEEN NULL AND 3 is false, because
  // 5 <= 3 already is. NOT flips only a known result.
  int t = (t1 == 0 || t2 == 0) ? 0 : (t1 < 0 || t2 < 0) ? -1 : 1;
  if (e.negated && t >= 0) t = !t;
  return t;
}

int InListTruth(const TZIDSqlExpr& e, TZIDSqlEvalContext& ctx) {
  std::optional<TZIDVariant> sv;
  const TZIDVariant& v = Operand(*e.args[0], ctx, sv);
  int t = 0;
  // A NULL left operand against a non-empty list is unknown. A non-matching comparison with NULL
  // makes the result unknown unless a later item matches: 1 IN (NULL, 2) is unknown, 1 IN (NULL,
  // 1) is true.
  if (e.args.size() > 1 && v.IsNull()) {
    t = -1;
  } else {
    for (size_t i = 1; i < e.args.size(); ++i) {
      std::optional<TZIDVariant> si;
      const TZIDVariant& item = Operand(*e.args[i], ctx, si);
      // The left operand's COLLATE alone, as SQLite's IN takes it.
      const int c =
          SqlCompare(v, item, AffinityOf(*e.args[0]), AffinityOf(*e.args[i]), SqlCollationOf(*e.args[0], *e.args[0]));
      if (c == 0) {
        t = 1;
        break;
      }
      if (c == 2) t = -1;
    }
  }
  if (e.negated && t >= 0) t = !t;
  return t;
}

int InSubqueryTruth(const TZIDSqlExpr& e, TZIDSqlEvalContext& ctx) {
  std::optional<TZIDVariant> sv;
  // The context answers in three-valued truth; NOT flips only a known answer.
  int t = ctx.InSubquery(e, Operand(*e.args[0], ctx, sv));
  if (e.negated && t >= 0) t = !t;
  return t;
}

int LikeTruth(const TZIDSqlExpr& e, TZIDSqlEvalContext& ctx) {
  std::optional<TZIDVariant> sv, sp, sx;
  const TZIDVariant& v = Operand(*e.args[0], ctx, sv);
  const TZIDVariant& p = Operand(*e.args[1], ctx, sp);
  int escape = -1;
  if (e.args.size() > 2) {
    const TZIDVariant& x = Operand(*e.args[2], ctx, sx);
    // A NULL escape makes the test unknown, and a non-NULL escape must be exactly one byte.
    if (x.IsNull()) return -1;
    const std::string es = SqlToText(x);
    if (es.size() != 1) throw EZIDException(kSqlTypeError, "ESCAPE expression must be a single character");
    escape = static_cast<unsigned char>(es[0]);
  }
  if (v.IsNull() || p.IsNull()) return -1;
  // Two texts are matched through their views; anything else through its text form.
  const bool m = SqlIsText(v) && SqlIsText(p) ? SqlLike(SqlTextView(v), SqlTextView(p), escape)
                                              : SqlLike(SqlToText(v), SqlToText(p), escape);
  return e.negated ? !m : m;
}

}  // namespace

const TZIDVariant& EvaluateSqlOperand(const TZIDSqlExpr& e, TZIDSqlEvalContext& ctx,
                                      std::optional<TZIDVariant>& scratch) {
  return Operand(e, ctx, scratch);
}

int EvaluateSqlCondition(const TZIDSqlExpr& e, TZIDSqlEvalContext& ctx) {
  switch (e.kind) {
    case TZIDSqlExpr::kUnary:
      if (e.op == "NOT") {
        const int t = EvaluateSqlCondition(*e.args[0], ctx);
        // NOT of unknown stays unknown.
        return t < 0 ? -1 : !t;
      }
      break;
    case TZIDSqlExpr::kBinary: {
      const BinaryOp op = BinaryOpOf(e.op);
      if (op == BinaryOp::kAnd || op == BinaryOp::kOr) return LogicTruth(e, op == BinaryOp::kAnd, ctx);
      if (op >= BinaryOp::kEq) return ComparisonTruth(e, op, ctx);
      break;
    }
    case TZIDSqlExpr::kIsNull: {
      std::optional<TZIDVariant> scratch;
      const bool null = Operand(*e.args[0], ctx, scratch).IsNull();
      return e.negated ? !null : null;
    }
    case TZIDSqlExpr::kBetween:
      return BetweenTruth(e, ctx);
    case TZIDSqlExpr::kInList:
      return InListTruth(e, ctx);
    case TZIDSqlExpr::kInSubquery:
      return InSubqueryTruth(e, ctx);
    case TZIDSqlExpr::kExists: {
      const bool found = ctx.Exists(e);
      return e.negated ? !found : found;
    }
    case TZIDSqlExpr::kLike:
      return LikeTruth(e, ctx);
    case TZIDSqlExpr::kCollate:
      // COLLATE does not change a condition's truth, only how comparisons inside it order texts.
      return EvaluateSqlCondition(*e.args[0], ctx);
    default:
      break;
  }
  std::optional<TZIDVariant> scratch;
  // Any other node is evaluated and its truth taken: a bare 'abc' is false, 'x1' too, '2x' true.
  return SqlTruth(Operand(e, ctx, scratch));
}

TZIDVariant EvaluateSqlExpr(const TZIDSqlExpr& e, TZIDSqlEvalContext& ctx) {
  switch (e.kind) {
    case TZIDSqlExpr::kLiteral:
    case TZIDSqlExpr::kColumn:
    case TZIDSqlExpr::kParam:
    case TZIDSqlExpr::kAggregate: {
      std::optional<TZIDVariant> unused;
      return Operand(e, ctx, unused);
    }
    case TZIDSqlExpr::kUnary: {
      // NOT is evaluated as a condition, with the whole node, then turned back into a value.
      if (e.op == "NOT") return Truth(EvaluateSqlCondition(e, ctx));
      std::optional<TZIDVariant> sv, sx;
      const TZIDVariant& v = Operand(*e.args[0], ctx, sv);
      if (v.IsNull()) return SqlNull();
      // Texts go by their numeric prefix: -'3x' gives -3; a BLOB or date raises.
      const TZIDVariant& x = IsNumeric(v) ? v : sx.emplace(AsNumber(v, e.op.c_str(), v, v));
      if (e.op == "+") return x;
      // ~ works on the integer cast: ~5 gives -6, ~2.7 gives ~2, that is -3.
      if (e.op == "~") return SqlInteger(~SqlIntegerOf(SqlCast(x, "INTEGER")));
      if (x.Type() == kStLargeInt) {
        const int64_t i = SqlIntegerOf(x);
        // -INT64_MIN has no int64, so it becomes a real.
        if (i == INT64_MIN) return SqlReal(-static_cast<double>(i));
        return SqlInteger(-i);
      }
      return SqlReal(-SqlRealOf(x));
    }
    case TZIDSqlExpr::kBinary: {
      const BinaryOp op = BinaryOpOf(e.op);
      if (op == BinaryOp::kAnd || op == BinaryOp::kOr) return Truth(LogicTruth(e, op == BinaryOp::kAnd, ctx));
      if (op >= BinaryOp::kEq) return Truth(ComparisonTruth(e, op, ctx));
      std::optional<TZIDVariant> sl, sr;
      const TZIDVariant& l = Operand(*e.args[0], ctx, sl);
      const TZIDVariant& r = Operand(*e.args[1], ctx, sr);
      if (l.IsNull() || r.IsNull()) return SqlNull();
      // || joins the text forms: 1 || 2.0 gives "12.0".
      if (op == BinaryOp::kConcat) return SqlText(SqlToText(l) + SqlToText(r));
      // The operator's single character (+, -, *, / or %) picks the arithmetic.
      return SqlArithmetic(e.op[0], l, r);
    }
    case TZIDSqlExpr::kIsNull:
    case TZIDSqlExpr::kBetween:
    case TZIDSqlExpr::kInList:
    case TZIDSqlExpr::kInSubquery:
    case TZIDSqlExpr::kExists:
    case TZIDSqlExpr::kLike:
      return Truth(EvaluateSqlCondition(e, ctx));
    case TZIDSqlExpr::kScalarSubquery:
      return ctx.ScalarSubquery(e);
    case TZIDSqlExpr::kCase: {
      size_t i = 0;
      std::optional<TZIDVariant> so;
      const TZIDVariant* operand = nullptr;
      if (e.hasOperand) operand = &Operand(*e.args[i++], ctx, so);
      // whenEnd excludes the ELSE, so WHEN/THEN pairs sit at i and i + 1.
      const size_t whenEnd = e.args.size() - (e.hasElse ? 1 : 0);
      // The condition comes down to i + 1 < whenEnd. Example: "CASE x WHEN 1 THEN 'a' WHEN 2 THEN
      // 'b' ELSE 'c' END" has args x, 1, 'a', 2, 'b', 'c' and whenEnd 5, so i takes 1 and then 3.
      for (; i + 1 < whenEnd + 1 && i + 1 <= whenEnd - 1; i += 2) {
        bool hit;
        if (operand) {
          std::optional<TZIDVariant> sw;
          // The simple form compares as "=" does, so a NULL operand or NULL WHEN value never
          // matches.
          hit = CompareOperands(*operand, Operand(*e.args[i], ctx, sw), *e.args[0], *e.args[i]) == 0;
        } else {
          // In the searched form only a true WHEN hits; false and unknown both move on to the next
          // pair.
          hit = EvaluateSqlCondition(*e.args[i], ctx) == 1;
        }
        if (hit) return EvaluateSqlExpr(*e.args[i + 1], ctx);
      }
      if (e.hasElse) return EvaluateSqlExpr(*e.args.back(), ctx);
      return SqlNull();
    }
    case TZIDSqlExpr::kCollate:
      return EvaluateSqlExpr(*e.args[0], ctx);
    case TZIDSqlExpr::kCast: {
      std::optional<TZIDVariant> sv;
      return SqlCast(Operand(*e.args[0], ctx, sv), e.castTypeName);
    }
    case TZIDSqlExpr::kFunction:
      return CallFunction(e, ctx);
  }
  return SqlNull();
}

}  // namespace zid
