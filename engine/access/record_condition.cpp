// Conditions over a cursor's fields: parsing, binding names to fields, the
// filter options' rewriting of text comparisons, and the test of one
// record.
#include "access/record_condition.h"

#include <deque>

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/collation.h"
#include "table/field_def.h"
#include "table/field_types.h"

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
    if (caseInsensitive_ && column.affinity == 'T' && SqlIsText(value)) value = SqlText(UpperText(SqlTextView(value)));
    values_.push_back(std::move(value));
    return values_.back();
  }

 private:
  const TZIDCursor& cursor_;
  const uint8_t* record_;
  bool caseInsensitive_;
  std::deque<TZIDVariant> values_;  // stable while the condition is evaluated
};

// The terms of the top-level AND.
void CollectTerms(const TZIDSqlExpr& e, std::vector<const TZIDSqlExpr*>& terms) {
  if (e.kind == TZIDSqlExpr::kBinary && e.op == "AND") {
    CollectTerms(*e.args[0], terms);
    CollectTerms(*e.args[1], terms);
    return;
  }
  terms.push_back(&e);
}

// What the terms say of one field, each a value a record must meet to pass.
struct FieldTerms {
  const TZIDVariant* equal = nullptr;
  const TZIDVariant* low = nullptr;     // field >= low (or >)
  const TZIDVariant* high = nullptr;    // field <= high (or <)
  const TZIDVariant* prefix = nullptr;  // the field's text begins with it
};

bool IsValue(const TZIDSqlExpr& e) { return e.kind == TZIDSqlExpr::kLiteral && !e.value.IsNull(); }

// The field of SUBSTR(field, 1, n), with n its prefix length; null otherwise.
const TZIDSqlExpr* PrefixField(const TZIDSqlExpr& e, int64_t& length) {
  if (e.kind != TZIDSqlExpr::kFunction || e.op != "SUBSTR" || e.args.size() != 3) return nullptr;
  const TZIDSqlExpr &field = *e.args[0], &from = *e.args[1], &count = *e.args[2];
  if (field.kind != TZIDSqlExpr::kColumn || !IsValue(from) || !IsValue(count) || !SqlIsInteger(from.value) ||
      !SqlIsInteger(count.value) || SqlIntegerOf(from.value) != 1)
    return nullptr;
  length = SqlIntegerOf(count.value);
  return &field;
}

// Fills terms (by field position) from one term of the AND.
void NoteTerm(const TZIDSqlExpr& e, std::vector<FieldTerms>& terms) {
  auto at = [&](const TZIDSqlExpr& field) -> FieldTerms& { return terms[static_cast<size_t>(field.slot)]; };
  if (e.kind == TZIDSqlExpr::kBetween && !e.negated && e.args.size() == 3) {
    if (e.args[0]->kind != TZIDSqlExpr::kColumn || !IsValue(*e.args[1]) || !IsValue(*e.args[2])) return;
    FieldTerms& t = at(*e.args[0]);
    t.low = &e.args[1]->value;
    t.high = &e.args[2]->value;
    return;
  }
  if (e.kind != TZIDSqlExpr::kBinary || e.args.size() != 2) return;
  std::string op = e.op;
  const TZIDSqlExpr* field = e.args[0].get();
  const TZIDSqlExpr* value = e.args[1].get();
  if (IsValue(*field)) {
    std::swap(field, value);
    op = op == "<" ? ">" : op == ">" ? "<" : op == "<=" ? ">=" : op == ">=" ? "<=" : op;
  }
  if (!IsValue(*value)) return;
  int64_t length = 0;
  if (const TZIDSqlExpr* prefixed = PrefixField(*field, length)) {
    // The partial compare's rewriting: its prefix, byte for byte.
    if (op == "=" && SqlIsText(value->value) && static_cast<int64_t>(SqlTextView(value->value).size()) == length)
      at(*prefixed).prefix = &value->value;
    return;
  }
  if (field->kind != TZIDSqlExpr::kColumn) return;
  FieldTerms& t = at(*field);
  if (op == "=") t.equal = &value->value;
  else if (op == ">" || op == ">=") t.low = &value->value;
  else if (op == "<" || op == "<=") t.high = &value->value;
}

bool IsIntegerStorage(uint8_t t) { return t >= kStShortInt && t <= kStCardinal; }
bool IsSeekableText(uint8_t t) { return t == kStString || t == kStWideString; }

// A prefix the index compares as the condition does: printable ASCII, so
// its bytes are its characters in every encoding a text field is read in.
bool IsAsciiPrefix(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return !text.empty();
}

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

bool TZIDRecordCondition::IndexRange(const TZIDIndexDef& index, TZIDKeyBound& start, bool& hasStart, TZIDKeyBound& end,
                                     bool& hasEnd) const {
  hasStart = hasEnd = false;
  start.Partial = end.Partial = false;
  const TZIDFieldDefs& fields = cursor_.CursorFields();
  std::vector<FieldTerms> terms(static_cast<size_t>(fields.Count()));
  std::vector<const TZIDSqlExpr*> anded;
  CollectTerms(*condition_, anded);
  for (const TZIDSqlExpr* term : anded) NoteTerm(*term, terms);

  start.Record = cursor_.AllocRecordBuffer();
  cursor_.FieldManager().InitRecord(start.Record.data(), false);
  end.Record = start.Record;
  // Writes the value into the field of a bound; false when the field does
  // not hold it exactly (a conversion would move the bound).
  auto write = [&](int fieldNo, std::vector<uint8_t>& record, const TZIDVariant& value) {
    try {
      cursor_.SetFieldValue(fieldNo, record.data(), value);
    } catch (const EZIDException&) {
      return false;
    }
    const TZIDVariant held = SqlValueOf(cursor_.GetFieldValue(fieldNo, record.data()));
    if (held.IsNull()) return false;
    if (SqlIsText(value)) return SqlIsText(held) && SqlTextView(held) == SqlTextView(value);
    return SqlIsInteger(held) && SqlIsInteger(value) && SqlIntegerOf(held) == SqlIntegerOf(value);
  };
  // Whether the field and the value are of a kind the index orders as the
  // condition compares them.
  auto fits = [&](int fieldNo, const TZIDVariant* value) {
    if (!value) return false;
    const uint8_t type = fields[fieldNo].StorageType();
    if (IsIntegerStorage(type)) return SqlIsInteger(*value);
    return IsSeekableText(type) && !caseInsensitive_ && SqlIsText(*value);
  };
  int32_t startColumns = 0, endColumns = 0;
  // A partial bound compares every text column of the key by the length
  // of its value, a text equality before the prefix as a prefix too; the
  // keys would then no longer meet the bound in index order.
  bool textBefore = false;
  for (const TZIDIndexColumn& column : index.Columns) {
    const int fieldNo = fields.IndexOfName(column.FieldName);
    if (fieldNo < 0) break;
    const FieldTerms& t = terms[static_cast<size_t>(fieldNo)];
    if (fits(fieldNo, t.equal) && write(fieldNo, start.Record, *t.equal) && write(fieldNo, end.Record, *t.equal)) {
      ++startColumns;
      ++endColumns;
      textBefore = textBefore || IsSeekableText(fields[fieldNo].StorageType());
      continue;
    }
    if (t.prefix && !textBefore && !caseInsensitive_ && fields[fieldNo].StorageType() == kStString &&
        IsAsciiPrefix(SqlTextView(*t.prefix)) && write(fieldNo, start.Record, *t.prefix) &&
        write(fieldNo, end.Record, *t.prefix)) {
      ++startColumns;
      ++endColumns;
      start.Partial = end.Partial = true;
      break;
    }
    // Bounds on the next field, which a descending column meets the other
    // way round.
    const TZIDVariant* first = column.Descending ? t.high : t.low;
    const TZIDVariant* last = column.Descending ? t.low : t.high;
    if (fits(fieldNo, first) && write(fieldNo, start.Record, *first)) ++startColumns;
    if (fits(fieldNo, last) && write(fieldNo, end.Record, *last)) ++endColumns;
    break;
  }
  // Both ends inclusive: a record on a bound that the condition leaves out
  // is the condition's to reject.
  start.Columns = startColumns;
  end.Columns = endColumns;
  start.Exclusive = end.Exclusive = false;
  hasStart = startColumns > 0;
  hasEnd = endColumns > 0;
  return hasStart || hasEnd;
}

}  // namespace zid
