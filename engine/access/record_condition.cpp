// Conditions over a cursor's fields: parsing, binding names to fields, the
// filter options' rewriting of text comparisons, and the test of one
// record.
#include "access/record_condition.h"

#include <deque>

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/collation.h"
#include "table/field_def.h"

namespace zid {

namespace {

[[noreturn]] void FilterBindFail(const TZIDSqlExpr& at, const std::string& what) {
  throw EZIDException(kSqlBindError, "%s in the condition at line %d, column %d", what, at.line, at.column);
}

// Binds the condition's names to the cursor's fields (slot: the field's
// position, affinity: its kind); what needs a statement around it (a
// subquery, an aggregate, a parameter) has no place in a record condition.
void BindFilter(TZIDSqlExpr& e, const TZIDCursor& cursor) {
  switch (e.kind) {
    case TZIDSqlExpr::kColumn: {
      if (!e.table.empty()) FilterBindFail(e, "A field name takes no table name: " + e.table + "." + e.name);
      const TZIDFieldDefs& fields = cursor.CursorFields();
      const int fieldNo = fields.IndexOfName(e.name);
      if (fieldNo < 0) FilterBindFail(e, "No such field: " + e.name);
      e.slot = fieldNo;
      e.affinity = SqlAffinityOfStorage(fields[fieldNo].StorageType());
      break;
    }
    case TZIDSqlExpr::kParam:
    case TZIDSqlExpr::kAggregate:
    case TZIDSqlExpr::kInSubquery:
    case TZIDSqlExpr::kExists:
    case TZIDSqlExpr::kScalarSubquery:
      FilterBindFail(e, "Only fields, values, operators and functions are allowed");
    case TZIDSqlExpr::kFunction:
      if (IsSqlAggregateName(e.op)) FilterBindFail(e, "Only fields, values, operators and functions are allowed");
      break;
    default:
      break;
  }
  for (auto& arg : e.args) BindFilter(*arg, cursor);
}

bool IsTextField(const TZIDSqlExpr& e) { return e.kind == TZIDSqlExpr::kColumn && e.affinity == 'T'; }

// A text literal ending in '*' (and longer than the '*' alone).
bool IsPartialText(const TZIDSqlExpr& e) {
  if (e.kind != TZIDSqlExpr::kLiteral || !SqlIsText(e.value)) return false;
  const std::string_view text = SqlTextView(e.value);
  return text.size() > 1 && text.back() == '*';
}

// Applies the filter options to a bound condition. Without letter case:
// every text literal is upper-cased here and every text field's value as
// it is read (TZIDFilterContext), so comparisons and LIKE meet both sides
// in one case. Partial compare: "field = 'Ab*'" becomes
// "SUBSTR(field, 1, 2) = 'Ab'" (the prefix's bytes), and <> alike.
void ApplyFilterOptions(TZIDSqlExpr& e, const TZIDFilterOptions& options) {
  for (auto& arg : e.args) ApplyFilterOptions(*arg, options);
  if (options.CaseInsensitive && e.kind == TZIDSqlExpr::kLiteral && SqlIsText(e.value))
    e.value = SqlText(UpperText(SqlTextView(e.value)));
  if (options.NoPartialCompare || e.kind != TZIDSqlExpr::kBinary || (e.op != "=" && e.op != "<>")) return;
  for (int side = 0; side < 2; ++side) {
    std::unique_ptr<TZIDSqlExpr>& field = e.args[side];
    TZIDSqlExpr& literal = *e.args[1 - side];
    if (!IsTextField(*field) || !IsPartialText(literal)) continue;
    const std::string_view text = SqlTextView(literal.value);
    const std::string prefix(text.substr(0, text.size() - 1));
    auto substr = std::make_unique<TZIDSqlExpr>();
    substr->kind = TZIDSqlExpr::kFunction;
    substr->op = "SUBSTR";
    substr->line = field->line;
    substr->column = field->column;
    auto number = [](int64_t n) {
      auto lit = std::make_unique<TZIDSqlExpr>();
      lit->value = SqlInteger(n);
      return lit;
    };
    substr->args.push_back(std::move(field));
    substr->args.push_back(number(1));
    substr->args.push_back(number(static_cast<int64_t>(prefix.size())));
    field = std::move(substr);
    literal.value = SqlText(prefix);
    return;
  }
}

// The record under test as the condition reads it.
class TZIDFilterContext : public TZIDSqlEvalContext {
 public:
  TZIDFilterContext(const TZIDCursor& cursor, const uint8_t* record, bool caseInsensitive)
      : cursor_(cursor), record_(record), caseInsensitive_(caseInsensitive) {}
  const TZIDVariant& Column(const TZIDSqlExpr& column) override {
    TZIDVariant value = SqlValueOf(cursor_.GetFieldValue(column.slot, record_));
    if (caseInsensitive_ && column.affinity == 'T' && SqlIsText(value))
      value = SqlText(UpperText(SqlTextView(value)));
    values_.push_back(std::move(value));
    return values_.back();
  }

 private:
  const TZIDCursor& cursor_;
  const uint8_t* record_;
  bool caseInsensitive_;
  std::deque<TZIDVariant> values_;  // stable while the condition is evaluated
};

}  // namespace

std::shared_ptr<const TZIDSqlExpr> ParseRecordCondition(const std::string& text) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return nullptr;
  TZIDSqlExprParser parser(TokenizeSql(text));
  return parser.ParseWholeExpr();
}

TZIDRecordCondition::TZIDRecordCondition(const TZIDSqlExpr& parsed, const TZIDCursor& cursor,
                                         const TZIDFilterOptions& options)
    : cursor_(cursor), caseInsensitive_(options.CaseInsensitive) {
  std::shared_ptr<TZIDSqlExpr> bound = parsed.Clone();
  BindFilter(*bound, cursor);
  ApplyFilterOptions(*bound, options);
  condition_ = std::move(bound);
}

bool TZIDRecordCondition::Passes(const uint8_t* record) const {
  TZIDFilterContext context(cursor_, record, caseInsensitive_);
  return SqlTruth(EvaluateSqlExpr(*condition_, context)) == 1;
}

}  // namespace zid
