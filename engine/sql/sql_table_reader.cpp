// Reading a query's tables record by record: the reader of one source (a
// scan in storage order, an index seek, a range along an index) with the
// cursors it reads through, and the runtime's keeping of readers across a
// run, so that a source read once per outer row opens its cursors once.
#include <algorithm>

#include "access/database.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "common/exception.h"
#include "disk/disk_page_manager.h"
#include "sql/sql_plan.h"
#include "table/collation.h"
#include "table/field_types.h"

namespace zid {

TZIDSqlTableReader::Path::Path(TZIDSqlSession& session, const TZIDSqlTableInfo& table, const std::string& index)
    : cursor(session, table, true) {
  if (!index.empty()) cursor.Get().SetIndexName(index);
  buffer = cursor.Get().AllocRecordBuffer();
}

TZIDSqlTableReader::TZIDSqlTableReader(TZIDSqlSession& session, const TZIDSqlTableInfo& table,
                                       const std::vector<bool>& used)
    : session_(session), table_(table) {
  for (size_t i = 0; i < used.size() && i < table.fields.size(); ++i) {
    if (!used[i]) continue;
    fields_.push_back(static_cast<int>(i));
    if (i < table.storage.size() && IsBlobStorageType(table.storage[i])) blobs_ = true;
  }
}

TZIDSqlTableReader::~TZIDSqlTableReader() {
  for (auto& entry : paths_) {
    try {
      entry.second->cursor.Get().ReleaseRecordBuffer(entry.second->buffer.data());
    } catch (...) {
    }
  }
}

TZIDSqlTableReader::Path& TZIDSqlTableReader::Along(const std::string& index) {
  std::unique_ptr<Path>& slot = paths_[index];
  if (!slot) slot = std::make_unique<Path>(session_, table_, index);
  return *slot;
}

void TZIDSqlTableReader::Scan() {
  path_ = &Along("");
  mode_ = kScan;
  first_ = false;
  path_->cursor.Get().GoToBeginning();
}

void TZIDSqlTableReader::Start(const TZIDSqlSourcePlan& s, TZIDSqlRowContext& ctx, TZIDSqlRuntime& runtime) {
  if (s.seekField >= 0) {
    std::vector<TZIDVariant> keys;
    if (s.seekKey) {
      keys.push_back(EvaluateSqlExpr(*s.seekKey, ctx));
    } else if (s.seekSelect) {
      for (TZIDSqlRow& row : runtime.RunSelect(*s.seekSelect, &ctx))
        if (!row.empty()) keys.push_back(std::move(row[0]));
    } else {
      for (const auto& k : s.seekKeys) keys.push_back(EvaluateSqlExpr(*k, ctx));
    }
    Seek(s.seekIndex, s.seekField, keys);
  } else if (s.rangeLow || s.rangeHigh) {
    TZIDVariant low, high;
    if (s.rangeLow) low = EvaluateSqlExpr(*s.rangeLow, ctx);
    if (s.rangeHigh) high = EvaluateSqlExpr(*s.rangeHigh, ctx);
    // A bound the field's type cannot hold: the filters decide on a scan.
    if (!Range(s.rangeIndex, s.rangeField, s.rangeLow ? &low : nullptr, s.lowInclusive, s.rangeHigh ? &high : nullptr,
               s.highInclusive))
      Scan();
  } else {
    Scan();
  }
}

void TZIDSqlTableReader::Seek(const std::string& index, int field, const std::vector<TZIDVariant>& keys) {
  path_ = &Along(index);
  mode_ = kNone;  // until a key is found
  field_ = field;
  affinity_ = SqlAffinityOfStorage(table_.storage[static_cast<size_t>(field)]);
  TZIDLocalCursor& cursor = path_->cursor.Get();
  if (path_->key.empty()) path_->key = cursor.AllocRecordBuffer();
  // Each key as the field holds it: a key the field cannot hold, or NULL,
  // equals none of its values; keys equal in the field are sought once.
  keys_.clear();
  nextKey_ = 0;
  for (const TZIDVariant& key : keys) {
    if (key.IsNull()) continue;
    cursor.InitRecordBuffer(path_->key.data(), false);
    try {
      StoreValue(cursor, path_->key.data(), field, key);
    } catch (const EZIDException&) {
      continue;
    }
    if (cursor.FieldManager().IsFieldNull(path_->key.data(), field)) continue;
    keys_.push_back(ReadField(cursor, path_->key.data(), field));
  }
  if (keys_.size() > 1) {
    std::sort(keys_.begin(), keys_.end(),
              [](const TZIDVariant& a, const TZIDVariant& b) { return SqlOrderCompare(a, b, true) < 0; });
    const char affinity = affinity_;
    keys_.erase(std::unique(keys_.begin(), keys_.end(),
                            [affinity](const TZIDVariant& a, const TZIDVariant& b) {
                              return SqlCompare(a, b, affinity, affinity) == 0;
                            }),
                keys_.end());
  }
  SeekNextKey();
}

bool TZIDSqlTableReader::SeekNextKey() {
  TZIDLocalCursor& cursor = path_->cursor.Get();
  while (nextKey_ < keys_.size()) {
    key_ = keys_[nextKey_++];
    cursor.InitRecordBuffer(path_->key.data(), false);
    StoreValue(cursor, path_->key.data(), field_, key_);
    if (!cursor.FindKey(path_->key.data(), 1)) continue;
    mode_ = kSeek;
    first_ = true;
    firstStatus_ = cursor.ReadFoundRecord(path_->buffer.data());
    return true;
  }
  mode_ = kNone;
  return false;
}

bool TZIDSqlTableReader::Range(const std::string& index, int field, const TZIDVariant* low, bool lowInclusive,
                               const TZIDVariant* high, bool highInclusive) {
  path_ = &Along(index);
  mode_ = kNone;
  if ((low && low->IsNull()) || (high && high->IsNull())) return true;  // NULL bounds hold for no value
  TZIDLocalCursor& cursor = path_->cursor.Get();
  field_ = field;
  hasLow_ = low != nullptr;
  hasHigh_ = high != nullptr;
  lowInclusive_ = lowInclusive;
  highInclusive_ = highInclusive;
  if (low) low_ = *low;
  if (high) high_ = *high;
  if (low) {
    if (path_->key.empty()) path_->key = cursor.AllocRecordBuffer();
    cursor.InitRecordBuffer(path_->key.data(), false);
    try {
      StoreValue(cursor, path_->key.data(), field, *low);
    } catch (const EZIDException&) {
      return false;
    }
    const TZIDScanSearchCondition condition{
        path_->key.data(), 1, lowInclusive ? TZIDSearchKind::skGreaterEqual : TZIDSearchKind::skGreater, false};
    if (!cursor.TableData().FindKey(cursor, condition)) return true;
    mode_ = kRange;
    first_ = true;
    firstStatus_ = cursor.ReadRecord(path_->buffer.data(), 0);
  } else {
    cursor.GoToBeginning();
    mode_ = kRange;
    first_ = false;
  }
  return true;
}

bool TZIDSqlTableReader::Fetch() {
  TZIDLocalCursor& cursor = path_->cursor.Get();
  for (;;) {
    int status;
    if (first_) {
      status = firstStatus_;
      first_ = false;
    } else {
      if (blobs_) cursor.ReleaseRecordBuffer(path_->buffer.data());
      status = cursor.ReadRecord(path_->buffer.data(), 1);
    }
    if (status != 0) {
      if (mode_ == kSeek && SeekNextKey()) continue;
      return false;
    }
    if (mode_ == kScan) return true;
    const TZIDVariant v = ReadField(cursor, path_->buffer.data(), field_);
    if (mode_ == kSeek) {
      if (SqlCompare(v, key_, affinity_, 0) == 0) return true;
      if (SeekNextKey()) continue;
      return false;
    }
    if (v.IsNull()) continue;  // NULL keys hold for no bound
    if (hasLow_) {
      const int c = SqlCompare(v, low_, 'N', 0);
      if (c < 0 || (c == 0 && !lowInclusive_)) continue;
    }
    if (hasHigh_) {
      const int c = SqlCompare(v, high_, 'N', 0);
      if (c > 0 || (c == 0 && !highInclusive_)) return false;
    }
    return true;
  }
}

bool TZIDSqlTableReader::Next(TZIDVariant* slots, size_t width) {
  if (mode_ == kNone) return false;
  if (!Fetch()) {
    mode_ = kNone;
    return false;
  }
  // A table another process changed since the plan was made may read
  // narrower: the plan's columns past its fields stay NULL.
  const TZIDLocalCursor& cursor = path_->cursor.Get();
  const int count = cursor.FieldManager().FieldCount();
  for (int f : fields_) {
    if (static_cast<size_t>(f) >= width) break;
    slots[f] = f < count ? ReadField(cursor, path_->buffer.data(), f) : SqlNull();
  }
  return true;
}

RecordID TZIDSqlTableReader::CurrentId() const { return path_->cursor.Get().CurrentRecordID; }

std::unique_ptr<TZIDSqlTableReader> TZIDSqlRuntime::TakeReader(const TZIDSqlSourcePlan& source) {
  auto it = readers_.find(&source);
  if (it != readers_.end() && it->second) return std::move(it->second);
  return std::make_unique<TZIDSqlTableReader>(session_, *source.table, source.used);
}

void TZIDSqlRuntime::GiveBack(const TZIDSqlSourcePlan& source, std::unique_ptr<TZIDSqlTableReader> reader) {
  readers_[&source] = std::move(reader);
}

}  // namespace zid
