// The dataset's searches and views: key searches (exact and nearest), the
// range on the active index, the filter by callback and by condition, and
// Locate / Lookup by field values. Keys are entered only through these operations (state
// SetKey, fields set as a record's); the records' walk and the tests of the
// range and filter are the cursor's and the table's.
#include "access/dataset.h"
#include "access/record_condition.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "table/field_def.h"

namespace zid {

void TZIDDataSet::StartKey(KeyTarget target) {
  SettleBeforeMove();
  // A fresh buffer without defaults, so columns the caller does not set keep InitRecordBuffer's
  // empty values; the count and both flags are reset for each entry.
  keyBuffer_ = cursor_->AllocRecordBuffer();
  cursor_->InitRecordBuffer(keyBuffer_.data(), /*applyDefaults=*/false);
  keyTarget_ = target;
  keyFieldCount_ = 0;
  keyExclusive_ = false;
  keyPartial_ = false;
  // SetKey holds until SearchKey or KeepRangeKey returns the dataset to Browse.
  state_ = TZIDDataSetState::SetKey;
}

void TZIDDataSet::SetKeyValues(const std::vector<TZIDVariant>& values) {
  const int indexNo = cursor_->IndexNo();
  if (indexNo < 0)
    throw EZIDException(kNativeNoIndexForKey,
                        "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
  const TZIDIndexDef& def = cursor_->RefreshIndexDefs()[indexNo];
  // From one value up to the index's column count: with a three-column index, two values fill the
  // first two columns and make keyFieldCount_ 2, so the search uses a two-column prefix.
  if (values.empty() || values.size() > def.Columns.size()) Fail("Wrong number of key values");
  for (size_t i = 0; i < values.size(); ++i)
    cursor_->SetFieldValue(FieldByName(def.Columns[i].FieldName).FieldNo, keyBuffer_.data(), values[i]);
  keyFieldCount_ = static_cast<int>(values.size());
}

void TZIDDataSet::TakeFound() {
  // found=true lets the cursor hand over the record its search just read instead of a fresh read;
  // if that read fails, Resync() is called and the flags are left as they were.
  if (ReadInto(active_, 0, /*found=*/true) != 0) {
    Resync();
  } else {
    hasRecord_ = true;
    bof_ = eof_ = false;
  }
  Changed();
}

bool TZIDDataSet::SearchKey(TZIDSearchKind kind) {
  // Only an entry started for a search is accepted; a range bound being entered is refused here.
  if (state_ != TZIDDataSetState::SetKey || keyTarget_ != KeyTarget::Search) Fail("Dataset not in SetKey mode");
  state_ = TZIDDataSetState::Browse;
  // State and key buffer are reset before the cursor searches, so neither a miss nor an exception
  // leaves the dataset in key entry.
  const std::vector<uint8_t> key = std::move(keyBuffer_);
  keyBuffer_.clear();
  // An entry where no values were set is passed as -1, not as 0 columns.
  const int32_t columns = keyFieldCount_ > 0 ? keyFieldCount_ : -1;
  // On a miss the dataset keeps its record and flags.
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
  // FindKey and FindNearest chain the same three steps that a caller can also make one by one.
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
  // Called at the start of SetRangeStart, SetRangeEnd and ApplyRange, so the bound being entered
  // is kept before the next one begins; it does nothing outside SetKey or for a search key.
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
  CheckActive(kNativeRangeInactive);
  SettleBeforeMove();
  // The pending bounds are moved out and reset, so each ApplyRange uses them once; an unset side
  // reaches the cursor as nullptr.
  const std::optional<TZIDKeyBound> start = std::move(pendingStart_), end = std::move(pendingEnd_);
  pendingStart_.reset();
  pendingEnd_.reset();
  cursor_->SetRange(start ? &*start : nullptr, end ? &*end : nullptr);
  First();
}

void TZIDDataSet::CancelRange() {
  CheckActive(kNativeRangeInactive);
  SettleBeforeMove();
  pendingStart_.reset();
  pendingEnd_.reset();
  // Pending bounds are dropped even when there is no range, and then nothing is re-read.
  if (!cursor_->HasRange()) return;
  cursor_->CancelRange();
  First();
}

void TZIDDataSet::SetRange(const std::vector<TZIDVariant>& start, const std::vector<TZIDVariant>& end,
                           bool startExclusive, bool endExclusive, bool partial) {
  // One partial flag serves both bounds, exclusivity is per side: SetRange({10}, {20}, false,
  // true, false) keeps 10 and leaves out 20.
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

void TZIDDataSet::SetFilter(const std::string& text) {
  std::shared_ptr<const TZIDSqlExpr> condition = ParseRecordCondition(text);
  // Names that are no field's are refused now, the filter unchanged.
  if (condition && cursor_) {
    // Built and dropped at once: only its construction matters here.
    [[maybe_unused]] const TZIDRecordCondition bound(*condition, *cursor_, filterOptions_);
  }
  if (Active()) SettleBeforeMove();
  filterText_ = text;
  filterCondition_ = std::move(condition);
  // When the dataset is closed only the text and condition are kept; RefreshFilter installs
  // nothing until then.
  RefreshFilter();
}

void TZIDDataSet::InstallFilter() {
  if (!cursor_) return;
  // With filtering off or nothing to test, the cursor gets an empty filter.
  if (!filtered_ || (!OnFilterRecord && !filterCondition_)) {
    cursor_->SetFilter({});
    return;
  }
  std::shared_ptr<const TZIDRecordCondition> condition;
  // The condition is bound once per install and shared by the lambda and the cursor.
  if (filterCondition_) condition = std::make_shared<TZIDRecordCondition>(*filterCondition_, *cursor_, filterOptions_);
  cursor_->SetFilter(
      [this, condition](const uint8_t* record) {
        // The condition is tested first, so a record it rejects never reaches OnFilterRecord.
        if (condition && !condition->Passes(record)) return false;
        if (!OnFilterRecord) return true;
        // Field reads during the callback see the record under test.
        const uint8_t* previous = filterRecord_;
        // The previous record is restored on both paths, so a filter call made inside the callback
        // leaves the outer one's record in place.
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
      },
      condition);
}

void TZIDDataSet::SetFilterOptions(const TZIDFilterOptions& options) {
  if (Active()) SettleBeforeMove();
  filterOptions_ = options;
  // Re-installed only when a condition is in use, the only part the options affect.
  if (filtered_ && filterCondition_) RefreshFilter();
}

void TZIDDataSet::SetFiltered(bool on) {
  // Setting the current value is a no-op, with no re-read.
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
  // Numbers keep the names' order, so they line up with the values given beside them.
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
    // Values are read straight from the cursor's RecordBuffer, so active_ is never touched, and
    // the position is restored on both paths.
    if (cursor_->LocateRecord(FieldNos(keyFields), values, {})) {
      // A match with no result fields gives an empty vector; no match gives nullopt.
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
