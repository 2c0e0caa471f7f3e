// Default expressions on the SQL expression parser (sql_expression.h): the
// text is parsed as a SQL expression and kept when it stays inside the
// language of defaults; it is evaluated with TZIDVariant's own arithmetic,
// the engine's typed rules defaults have always had (an integer literal is
// an Integer when it fits 32 bits, a text literal a String, TRUE and FALSE
// logicals).
#include "table/expression.h"

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/sql_expression.h"

namespace zid {

struct TZIDExpression::Node {
  TZIDSqlExprPtr expr;
};

namespace {

bool IsClockFunction(const TZIDSqlExpr& e) {
  if (e.kind != TZIDSqlExpr::kFunction || !e.args.empty() || e.star || e.distinct) return false;
  const std::string& f = e.op;
  return f == "CURRENT_DATE" || f == "CURRENT_TIME" || f == "CURRENT_TIMESTAMP" || f == "NOW" || f == "DATE" ||
         f == "TIME";
}

// Whether the tree stays inside the language of defaults; literals take
// the engine's literal types on the way.
bool Adopt(TZIDSqlExpr& e, std::string_view text) {
  switch (e.kind) {
    case TZIDSqlExpr::kLiteral: {
      const TZIDVariant v = e.value;
      if (v.IsNull()) {
        e.value = TZIDVariant();
      } else if (SqlIsInteger(v)) {
        const std::string_view word = text.substr(e.offset, 5);
        const int64_t i = SqlIntegerOf(v);
        e.value = TZIDVariant();
        if (!word.empty() && (word[0] == 't' || word[0] == 'T' || word[0] == 'f' || word[0] == 'F'))
          e.value.SetLogical(i != 0);
        else if (i >= INT32_MIN && i <= INT32_MAX) e.value.SetInteger(static_cast<int32_t>(i));
        else e.value.SetLargeInt(i);
      } else if (SqlIsReal(v)) {
        const double d = SqlRealOf(v);
        e.value = TZIDVariant();
        e.value.SetFloat(d);
      } else if (SqlIsText(v)) {
        const std::string s(SqlTextView(v));
        e.value = TZIDVariant(kStString);
        e.value.SetText(s);
      } else {
        return false;
      }
      return true;
    }
    case TZIDSqlExpr::kColumn:
      return e.table.empty();
    case TZIDSqlExpr::kFunction:
      return IsClockFunction(e);
    case TZIDSqlExpr::kUnary:
      return (e.op == "-" || e.op == "+") && Adopt(*e.args[0], text);
    case TZIDSqlExpr::kBinary:
      return (e.op == "+" || e.op == "-" || e.op == "*" || e.op == "/") && Adopt(*e.args[0], text) &&
             Adopt(*e.args[1], text);
    default:
      return false;
  }
}

bool Any(const TZIDSqlExpr& e, bool (*pred)(const TZIDSqlExpr&)) {
  if (pred(e)) return true;
  for (const auto& a : e.args)
    if (Any(*a, pred)) return true;
  return false;
}

TZIDVariant Eval(const TZIDSqlExpr& e, const TZIDExpression::FieldValues& fields) {
  switch (e.kind) {
    case TZIDSqlExpr::kLiteral:
      return e.value;
    case TZIDSqlExpr::kColumn:
      if (!fields)
        throw EZIDException(kNativeFieldWithoutRecord, "Cannot evaluate field '%s' without a record", e.name);
      return fields(e.name);
    case TZIDSqlExpr::kFunction: {
      const TZIDDateTimeValue now = CurrentMoment();
      TZIDVariant v;
      if (e.op == "CURRENT_DATE" || e.op == "DATE") v.SetDate(now.Date);
      else if (e.op == "CURRENT_TIME" || e.op == "TIME") v.SetTime(now.Time);
      else v.SetDateTime(now);
      return v;
    }
    case TZIDSqlExpr::kUnary: {
      TZIDVariant v = Eval(*e.args[0], fields);
      if (e.op == "-") v.Negate();
      return v;
    }
    default: {
      TZIDVariant a = Eval(*e.args[0], fields);
      TZIDVariant b = Eval(*e.args[1], fields);
      if (e.op == "+") {
        a.Add(b);
      } else if (e.op == "-") {
        b.Negate();
        a.Add(b);
      } else if (e.op == "*") {
        a.Multiply(b);
      } else {
        a.Divide(b);
      }
      return a;
    }
  }
}

}  // namespace

TZIDExpression::TZIDExpression(std::unique_ptr<Node> root) : root_(std::move(root)) {}
TZIDExpression::~TZIDExpression() = default;

std::unique_ptr<TZIDExpression> TZIDExpression::Parse(std::string_view text) {
  auto root = std::make_unique<Node>();
  try {
    // Defaults know no comments: "5--3" is five minus minus three.
    TZIDSqlExprParser parser(TokenizeSql(text, /*comments=*/false));
    root->expr = parser.ParseWholeExpr();
  } catch (const EZIDException&) {
    return nullptr;
  }
  if (!Adopt(*root->expr, text)) return nullptr;
  return std::unique_ptr<TZIDExpression>(new TZIDExpression(std::move(root)));
}

bool TZIDExpression::RefersToField() const {
  return Any(*root_->expr, [](const TZIDSqlExpr& e) { return e.kind == TZIDSqlExpr::kColumn; });
}

bool TZIDExpression::CallsFunction() const { return Any(*root_->expr, IsClockFunction); }

TZIDVariant TZIDExpression::Evaluate(const FieldValues& fields) const { return Eval(*root_->expr, fields); }

}  // namespace zid
