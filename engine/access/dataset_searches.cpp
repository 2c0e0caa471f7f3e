// The dataset's searches and views: key searches (exact and nearest), the
// range on the active index, the filter by callback and by condition, and
// Locate / Lookup by field values. Keys are entered only through these operations (state
// SetKey, fields set as a record's); the records' walk and the tests of the
// range and filter are the cursor's and the table's.
#include "access/dataset.h"

#include <deque>

#include "common/exception.h"
#include "table/collation.h"
#include "table/field_def.h"
#include "table/sql_expression.h"

namespace zid {

void TZIDDataSet::StartKey(KeyTarget target) {
  SettleBeforeMove();
  keyBuffer_ = cursor_->AllocRecordBuffer();
  cursor_->InitRecordBuffer(keyBuffer_.data(), /*applyDefaults=*/false);
  keyTarget_ = target;
  keyFieldCount_ = 0;
  keyExclusive_ = false;
  keyPartial_ = false;
  state_ = TZIDDataSetState::SetKey;
}

void TZIDDataSet::SetKeyValues(const std::vector<TZIDVariant>& values) {
  const int indexNo = cursor_->IndexNo();
  if (indexNo < 0)
    throw EZIDException(20258,
                        "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
  const TZIDIndexDef& def = cursor_->RefreshIndexDefs()[indexNo];
  if (values.empty() || values.size() > def.Columns.size()) Fail("Wrong number of key values");
  for (size_t i = 0; i < values.size(); ++i)
    cursor_->SetFieldValue(FieldByName(def.Columns[i].FieldName).FieldNo, keyBuffer_.data(), values[i]);
  keyFieldCount_ = static_cast<int>(values.size());
}

void TZIDDataSet::TakeFound() {
  if (ReadInto(active_, 0, /*found=*/true) != 0) {
    Resync();
  } else {
    hasRecord_ = true;
    bof_ = eof_ = false;
  }
  Changed();
}

bool TZIDDataSet::SearchKey(TZIDSearchKind kind) {
  if (state_ != TZIDDataSetState::SetKey || keyTarget_ != KeyTarget::Search) Fail("Dataset not in SetKey mode");
  state_ = TZIDDataSetState::Browse;
  const std::vector<uint8_t> key = std::move(keyBuffer_);
  keyBuffer_.clear();
  const int32_t columns = keyFieldCount_ > 0 ? keyFieldCount_ : -1;
  if (!cursor_->SearchKey(key.data(), columns, kind, keyPartial_)) return false;
  TakeFound();
  return true;
}

bool TZIDDataSet::GotoNearest() {
  if (SearchKey(TZIDSearchKind::skGreaterEqual)) return true;
  // Every key is before the one sought: the nearest is the last record.
  Last();
  return false;
}

bool TZIDDataSet::FindKey(const std::vector<TZIDVariant>& values) {
  SetKey();
  SetKeyValues(values);
  return GotoKey();
}

bool TZIDDataSet::FindNearest(const std::vector<TZIDVariant>& values) {
  SetKey();
  SetKeyValues(values);
  return GotoNearest();
}

// ---------------------------------------------------------------------------
// Ranges

void TZIDDataSet::KeepRangeKey() {
  if (state_ != TZIDDataSetState::SetKey || keyTarget_ == KeyTarget::Search) return;
  TZIDKeyBound bound;
  bound.Record = std::move(keyBuffer_);
  bound.Columns = keyFieldCount_ > 0 ? keyFieldCount_ : -1;
  bound.Exclusive = keyExclusive_;
  bound.Partial = keyPartial_;
  (keyTarget_ == KeyTarget::RangeStart ? pendingStart_ : pendingEnd_) = std::move(bound);
  keyBuffer_.clear();
  keyTarget_ = KeyTarget::Search;
  state_ = TZIDDataSetState::Browse;
}

void TZIDDataSet::SetRangeStart() {
  KeepRangeKey();
  StartKey(KeyTarget::RangeStart);
}

void TZIDDataSet::SetRangeEnd() {
  KeepRangeKey();
  StartKey(KeyTarget::RangeEnd);
}

void TZIDDataSet::ApplyRange() {
  KeepRangeKey();
  CheckActive(10031);
  SettleBeforeMove();
  const std::optional<TZIDKeyBound> start = std::move(pendingStart_), end = std::move(pendingEnd_);
  pendingStart_.reset();
  pendingEnd_.reset();
  cursor_->SetRange(start ? &*start : nullptr, end ? &*end : nullptr);
  First();
}

void TZIDDataSet::CancelRange() {
  CheckActive(10031);
  SettleBeforeMove();
  pendingStart_.reset();
  pendingEnd_.reset();
  if (!cursor_->HasRange()) return;
  cursor_->CancelRange();
  First();
}

void TZIDDataSet::SetRange(const std::vector<TZIDVariant>& start, const std::vector<TZIDVariant>& end,
                           bool startExclusive, bool endExclusive, bool partial) {
  SetRangeStart();
  SetKeyValues(start);
  SetKeyExclusive(startExclusive);
  SetKeyPartial(partial);
  SetRangeEnd();
  SetKeyValues(end);
  SetKeyExclusive(endExclusive);
  SetKeyPartial(partial);
  ApplyRange();
}

// ---------------------------------------------------------------------------
// Filters

namespace {

[[noreturn]] void FilterBindFail(const TZIDSqlExpr& at, const std::string& what) {
  throw EZIDException(11950, "%s in the filter at line %d, column %d", what, at.line, at.column);
}

// Binds the condition's names to the cursor's fields (slot: the field's
// position, affinity: its kind); what needs a statement around it (a
// subquery, an aggregate, a parameter) has no place in a filter.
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

void TZIDDataSet::SetFilter(const std::string& text) {
  std::shared_ptr<const TZIDSqlExpr> condition;
  if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
    TZIDSqlExprParser parser(TokenizeSql(text));
    condition = parser.ParseWholeExpr();
    // Names that are no field's are refused now, the filter unchanged.
    if (cursor_) BindFilter(*condition->Clone(), *cursor_);
  }
  if (Active()) SettleBeforeMove();
  filterText_ = text;
  filterCondition_ = std::move(condition);
  RefreshFilter();
}

void TZIDDataSet::InstallFilter() {
  if (!cursor_) return;
  if (!filtered_ || (!OnFilterRecord && !filterCondition_)) {
    cursor_->SetFilter({});
    return;
  }
  std::shared_ptr<TZIDSqlExpr> condition;
  if (filterCondition_) {
    condition = filterCondition_->Clone();
    BindFilter(*condition, *cursor_);
    ApplyFilterOptions(*condition, filterOptions_);
  }
  const bool caseInsensitive = filterOptions_.CaseInsensitive;
  cursor_->SetFilter([this, condition, caseInsensitive](const uint8_t* record) {
    if (condition) {
      TZIDFilterContext context(*cursor_, record, caseInsensitive);
      if (SqlTruth(EvaluateSqlExpr(*condition, context)) != 1) return false;
    }
    if (!OnFilterRecord) return true;
    // Field reads during the callback see the record under test.
    const uint8_t* previous = filterRecord_;
    filterRecord_ = record;
    bool accepted = false;
    try {
      accepted = OnFilterRecord(*this);
    } catch (...) {
      filterRecord_ = previous;
      throw;
    }
    filterRecord_ = previous;
    return accepted;
  });
}

void TZIDDataSet::SetFilterOptions(const TZIDFilterOptions& options) {
  if (Active()) SettleBeforeMove();
  filterOptions_ = options;
  if (filtered_ && filterCondition_) RefreshFilter();
}

void TZIDDataSet::SetFiltered(bool on) {
  if (on == filtered_) return;
  if (Active()) SettleBeforeMove();
  filtered_ = on;
  RefreshFilter();
}

void TZIDDataSet::RefreshFilter() {
  if (!Active()) return;
  SettleBeforeMove();
  InstallFilter();
  First();
}

// ---------------------------------------------------------------------------
// Locate and Lookup

std::vector<int> TZIDDataSet::FieldNos(const std::vector<std::string>& names) const {
  std::vector<int> numbers;
  for (const std::string& name : names) numbers.push_back(FieldByName(name).FieldNo);
  return numbers;
}

bool TZIDDataSet::Locate(const std::vector<std::string>& fieldNames, const std::vector<TZIDVariant>& values,
                         TZIDLocateOptions options) {
  SettleBeforeMove();
  if (!cursor_->LocateRecord(FieldNos(fieldNames), values, options)) return false;
  TakeFound();
  return true;
}

std::optional<std::vector<TZIDVariant>> TZIDDataSet::Lookup(const std::vector<std::string>& keyFields,
                                                            const std::vector<TZIDVariant>& values,
                                                            const std::vector<std::string>& resultFields) {
  SettleBeforeMove();
  const std::vector<int> results = FieldNos(resultFields);
  const TZIDCursorPosition saved = cursor_->SavePosition();
  std::optional<std::vector<TZIDVariant>> found;
  try {
    if (cursor_->LocateRecord(FieldNos(keyFields), values, {})) {
      found.emplace();
      for (int fieldNo : results) found->push_back(cursor_->GetFieldValue(fieldNo, cursor_->RecordBuffer.data()));
    }
  } catch (...) {
    cursor_->RestorePosition(saved);
    throw;
  }
  cursor_->RestorePosition(saved);
  return found;
}

}  // namespace zid
