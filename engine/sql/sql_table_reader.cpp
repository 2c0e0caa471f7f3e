// Reading a query's tables record by record: the reader of one source (a
// scan in storage order or along an index from either end, an index seek or
// a range along an index, after equal leading fields of a multi-field one),
// and the table's record count where it is exact, with the cursors it
// reads through, and the runtime's keeping of readers across a
// run, so that a source read once per outer row opens its cursors once.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "access/database.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "common/exception.h"
#include "disk/disk_database_data.h"
#include "disk/disk_page_manager.h"
#include "sql/sql_plan.h"
#include "table/collation.h"
#include "table/field_types.h"

namespace zid {

namespace {

// The null bitmap leads a record, a bit a field.
bool FieldIsNull(const uint8_t* record, int fieldNo) { return (record[fieldNo / 8] >> (fieldNo % 8)) & 1; }

// A field of a record as its SQL value, into `out`, from the record's
// bytes in the memory layout (a record buffer, or the record where it lies
// when the cursor reads it in place): numbers and texts straight from the
// bytes (no conversion through a stored value), any other type as
// ReadField reads it. BLOB, memo and wide memo fields only from a record
// buffer (their values are read through the buffer's streams).
void DecodeField(const TZIDCursor& cursor, const uint8_t* record, int fieldNo,
                 const TZIDSqlTableReader::FieldLayout& def, TZIDVariant& out) {
  const uint8_t type = def.storage;
  if (IsBlobStorageType(type)) {
    out = ReadField(cursor, record, fieldNo);
    return;
  }
  if (FieldIsNull(record, fieldNo)) {
    out.Clear(kStLargeInt);
    return;
  }
  const uint8_t* p = record + def.offset;
  int64_t i;
  if (IsIntegerStorageType(type)) {
    i = IntegerAt(type, p);
    out.SetData(kStLargeInt, &i, sizeof i);
    return;
  }
  switch (type) {
    case kStLogical:
      i = LoadLE<int16_t>(p) != 0 ? 1 : 0;
      break;
    case kStFloat: {
      const double d = LoadLE<double>(p);
      out.SetData(kStFloat, &d, sizeof d);
      return;
    }
    case kStString: {
      // The text up to its terminator, kept with it as a SQL text is. A
      // text with its terminator in the record is read in place: the value
      // borrows the record's bytes (no copy, no allocation per row) and
      // holds while they keep this record, which is as long as the row's
      // slots are read - whatever keeps a row past it copies the values,
      // and a copy owns its bytes. The text is measured once, and what is
      // known of its bytes kept with it for the comparisons to come.
      const size_t size = static_cast<size_t>(def.size);
      const auto* text = reinterpret_cast<const char*>(p);
      bool ascii = false;
      const size_t length = MeasureText(text, size, ascii);
      if (length < size) {
        out.SetData(kStString, text, static_cast<int32_t>(length + 1), true);
        out.KnowTextClass(ascii ? TZIDVariant::kTextPrintableAscii : TZIDVariant::kTextOther);
      } else {
        out = SqlText(std::string_view(text, length));
      }
      return;
    }
    default:
      out = SqlValueOf(cursor.GetFieldValue(fieldNo, record));
      return;
  }
  out.SetData(kStLargeInt, &i, sizeof i);
}

// A bound of a filter as a number: an integer, or a real (a NULL or any
// other value: none).
bool NumberOf(const TZIDVariant& v, TZIDSqlTableReader::NumberBound& out) {
  if (SqlIsInteger(v)) {
    out.integer = true;
    out.i = SqlIntegerOf(v);
    return true;
  }
  if (!SqlIsReal(v)) return false;
  out.integer = false;
  out.d = SqlRealOf(v);
  return true;
}

// A value against a bound, -1, 0 or 1 where exact whatever way two numbers
// are compared (integers as integers; otherwise as reals both hold
// exactly); 2 when not (a real beside an integer past 2^53, a NaN).
int CompareToBound(bool integer, int64_t i, double d, const TZIDSqlTableReader::NumberBound& b) {
  if (integer && b.integer) return i < b.i ? -1 : i > b.i ? 1 : 0;
  constexpr int64_t kExact = int64_t{1} << 53;
  if (integer && (i > kExact || i < -kExact)) return 2;
  if (b.integer && (b.i > kExact || b.i < -kExact)) return 2;
  const double x = integer ? static_cast<double>(i) : d;
  const double y = b.integer ? static_cast<double>(b.i) : b.d;
  return x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
}

// A key as an equality with a field of `affinity` meets it: a text meets a
// number field as the number it spells (" 5" and "05" equal 5); false for a
// text that spells none, which equals none of the field's values.
bool KeyForField(char affinity, const TZIDVariant& key, TZIDVariant& out) {
  if (affinity != 'N' || !SqlIsText(key)) {
    out = key;
    return true;
  }
  return SqlTextAsNumber(SqlTextView(key), out);
}

}  // namespace

TZIDSqlTableReader::Path::Path(TZIDSqlSession& session, const TZIDSqlTableInfo& table, const std::string& index)
    : cursor(session, table, true) {
  if (!index.empty()) cursor.Get().SetIndexName(index);
  buffer = cursor.Get().AllocRecordBuffer();
  const TZIDFieldDefs& defs = cursor.Get().CursorFields();
  fields.resize(static_cast<size_t>(cursor.Get().FieldManager().FieldCount()));
  for (size_t i = 0; i < fields.size(); ++i) {
    const TZIDFieldDef& def = defs[static_cast<int>(i)];
    fields[i] = {def.MemoryOffset, def.MemoryDataSize(), def.StorageType()};
  }
}

TZIDSqlTableReader::TZIDSqlTableReader(TZIDSqlSession& session, std::shared_ptr<TZIDSqlTableInfo> table,
                                       const std::vector<bool>& used)
    : session_(session), tableInfo_(std::move(table)), table_(*tableInfo_), used_(used) {
  for (size_t i = 0; i < used.size() && i < table_.fields.size(); ++i) {
    if (!used[i]) continue;
    stages_[kEarly].push_back(static_cast<int>(i));
    if (i < table_.storage.size() && IsBlobStorageType(table_.storage[i])) blobs_ = true;
  }
}

bool TZIDSqlTableReader::Fits(const TZIDSqlSourcePlan& source) const {
  return source.table == tableInfo_ && source.used == used_ && source.early == early_mask_ &&
         source.order == order_mask_;
}

void TZIDSqlTableReader::ReadFirst(const std::vector<bool>& early, const std::vector<bool>& order) {
  early_mask_ = early;
  order_mask_ = order;
  std::vector<int> all;
  for (std::vector<int>& stage : stages_) {
    all.insert(all.end(), stage.begin(), stage.end());
    stage.clear();
  }
  std::sort(all.begin(), all.end());
  auto marked = [](const std::vector<bool>& mask, int f) {
    return static_cast<size_t>(f) < mask.size() && mask[static_cast<size_t>(f)];
  };
  // No split given: every used field is read at once.
  for (int f : all)
    stages_[early.empty() || marked(early, f) ? kEarly : marked(order, f) ? kOrder : kLate].push_back(f);
}

TZIDSqlTableReader::~TZIDSqlTableReader() {
  ReleaseAccess();
  for (auto& entry : paths_) {
    if (!entry.second) continue;
    try {
      entry.second->cursor.Get().ReleaseRecordBuffer(entry.second->buffer.data());
    } catch (...) {}
  }
}

TZIDSqlTableReader::Path& TZIDSqlTableReader::Along(const std::string& index) {
  std::unique_ptr<Path>& slot = paths_[index];
  if (!slot) {
    // A path that cannot open (its table dropped or changed since the
    // statement was bound) leaves no empty slot behind.
    try {
      slot = std::make_unique<Path>(session_, table_, index);
    } catch (...) {
      paths_.erase(index);
      throw;
    }
  }
  return *slot;
}

void TZIDSqlTableReader::Scan(const std::string& index, bool backward) {
  checks_.clear();
  path_ = &Along(index);
  mode_ = kScan;
  first_ = false;
  backward_ = backward;
  if (backward) path_->cursor.Get().GoToEnd();
  else path_->cursor.Get().GoToBeginning();
}

void TZIDSqlTableReader::Start(const TZIDSqlSourcePlan& s, TZIDSqlRowContext& ctx, TZIDSqlRuntime& runtime) {
  ReleaseAccess();
  if (runtime.RunId() != run_) {
    run_ = runtime.RunId();
    sought_ = false;
    near_ = false;
  }
  std::vector<TZIDVariant> leads;
  for (const auto& k : s.leadKeys) leads.push_back(EvaluateSqlExpr(*k, ctx));
  Lead(s.leadFields, leads);
  if (s.seekField >= 0) {
    std::vector<TZIDVariant> keys;
    if (s.seekKey) {
      keys.push_back(EvaluateSqlExpr(*s.seekKey, ctx));
    } else if (s.seekSelect) {
      // Uncorrelated: its rows are made once in the run, read in place.
      for (const TZIDSqlRow& row : runtime.SubqueryRows(*s.seekSelect, &ctx))
        if (!row.empty()) keys.push_back(row[0]);
    } else {
      for (const auto& k : s.seekKeys) keys.push_back(EvaluateSqlExpr(*k, ctx));
    }
    Seek(s.seekIndex, s.seekField, keys, s.seekNull);
  } else if (s.rangeLow || s.rangeHigh) {
    TZIDVariant low, high;
    if (s.rangeLow) low = EvaluateSqlExpr(*s.rangeLow, ctx);
    if (s.rangeHigh) high = EvaluateSqlExpr(*s.rangeHigh, ctx);
    // A bound the field's type cannot hold: the filters decide on a scan,
    // along the index still (the query's order may come from it).
    if (!Range(s.rangeIndex, s.rangeField, s.rangeLow ? &low : nullptr, s.lowInclusive, s.rangeHigh ? &high : nullptr,
               s.highInclusive))
      Scan(s.rangeIndex);
  } else {
    Scan(s.scanIndex, s.scanBackward);
  }
  PlaceChecks(s, ctx);
}

void TZIDSqlTableReader::PlaceChecks(const TZIDSqlSourcePlan& s, TZIDSqlRowContext& ctx) {
  // Only where the filters decide alone whether a record joins: with an ON
  // condition (evaluated first) or a LEFT JOIN (a record that meets ON
  // counts as a match whatever the filters say) every record is delivered.
  checks_.clear();
  if (s.on || s.join == TZIDSqlTableRef::kLeft || mode_ == kNone) return;
  // A seek for one key of a unique index reads one record at most: the
  // checks would cost more to make than they spare.
  if (mode_ == kSeek && seekUnique_ && keys_.size() == 1) return;
  const int end = s.offset + static_cast<int>(s.columns.size());
  // The filters in their order, while each is a comparison of a number
  // field of this table with a parameter or literal that is a number: a
  // record one of them turns away is never delivered, as the filter
  // would have stopped it before any later one ran.
  for (const auto& f : s.filters) {
    const TZIDSqlExpr& e = *f;
    const bool between = e.kind == TZIDSqlExpr::kBetween && !e.negated && e.args.size() == 3;
    const bool compare = e.kind == TZIDSqlExpr::kBinary && e.args.size() == 2 &&
                         (e.op == "<" || e.op == "<=" || e.op == ">" || e.op == ">=" || e.op == "=");
    if (!between && !compare) return;
    // The column's side: a comparison may name it second.
    const bool swapped = compare && e.args[0]->kind != TZIDSqlExpr::kColumn;
    const TZIDSqlExpr& col = *e.args[swapped ? 1 : 0];
    if (col.kind != TZIDSqlExpr::kColumn || col.depth != 0 || col.slot < s.offset || col.slot >= end) return;
    FieldCheck check;
    check.field = col.slot - s.offset;
    if (static_cast<size_t>(check.field) >= path_->fields.size()) return;
    const uint8_t storage = path_->fields[static_cast<size_t>(check.field)].storage;
    if (!IsIntegerStorageType(storage) && storage != kStFloat) return;
    auto bound = [&ctx](const TZIDSqlExpr& b, NumberBound& out) {
      if (b.kind != TZIDSqlExpr::kParam && b.kind != TZIDSqlExpr::kLiteral) return false;
      return NumberOf(EvaluateSqlExpr(b, ctx), out);
    };
    if (between) {
      if (!bound(*e.args[1], check.low) || !bound(*e.args[2], check.high)) return;
      check.hasLow = check.hasHigh = true;
    } else {
      if (!bound(*e.args[swapped ? 0 : 1], check.low)) return;
      // As the column stands on the left: b < col is col > b.
      std::string op = e.op;
      if (swapped && op != "=") op = op[0] == '<' ? ">" + op.substr(1) : "<" + op.substr(1);
      if (op == "=") {
        check.high = check.low;
        check.hasLow = check.hasHigh = true;
      } else if (op[0] == '>') {
        check.hasLow = true;
        check.lowInclusive = op.size() == 2;
      } else {
        check.high = check.low;
        check.hasHigh = true;
        check.highInclusive = op.size() == 2;
      }
    }
    checks_.push_back(check);
  }
}

bool TZIDSqlTableReader::MayPass() const {
  for (const FieldCheck& c : checks_) {
    const int f = c.field;
    // NULL passes no comparison.
    if (FieldIsNull(record_, f)) return false;
    const FieldLayout& layout = path_->fields[static_cast<size_t>(f)];
    const uint8_t* p = record_ + layout.offset;
    const bool integer = layout.storage != kStFloat;
    int64_t i = 0;
    double d = 0;
    if (integer) i = IntegerAt(layout.storage, p);
    else std::memcpy(&d, p, sizeof d);
    if (c.hasLow) {
      const int r = CompareToBound(integer, i, d, c.low);
      if (r == -1 || (r == 0 && !c.lowInclusive)) return false;
    }
    if (c.hasHigh) {
      const int r = CompareToBound(integer, i, d, c.high);
      if (r == 1 || (r == 0 && !c.highInclusive)) return false;
    }
  }
  return true;
}

void TZIDSqlTableReader::Lead(const std::vector<int>& fields, const std::vector<TZIDVariant>& values) {
  leadFields_ = fields;
  leads_ = values;
}

bool TZIDSqlTableReader::StoreLead() {
  TZIDLocalCursor& cursor = path_->cursor.Get();
  if (path_->key.empty()) path_->key = cursor.AllocRecordBuffer();
  cursor.InitRecordBuffer(path_->key.data(), false);
  for (size_t i = 0; i < leadFields_.size(); ++i) {
    if (leads_[i].IsNull()) return false;
    TZIDVariant lead;
    if (!KeyForField(SqlAffinityOfStorage(table_.storage[static_cast<size_t>(leadFields_[i])]), leads_[i], lead))
      return false;
    try {
      StoreValue(cursor, path_->key.data(), leadFields_[i], lead);
    } catch (const EZIDException&) {
      return false;  // a value the field cannot hold equals none of its values
    }
    if (cursor.FieldManager().IsFieldNull(path_->key.data(), leadFields_[i])) return false;
    // As the field holds it, for LeadHolds.
    leads_[i] = ReadField(cursor, path_->key.data(), leadFields_[i]);
  }
  return true;
}

bool TZIDSqlTableReader::LeadHolds() {
  const TZIDLocalCursor& cursor = path_->cursor.Get();
  for (size_t i = 0; i < leadFields_.size(); ++i) {
    const int f = leadFields_[i];
    const TZIDVariant v = ReadField(cursor, path_->buffer.data(), f);
    if (SqlCompare(v, leads_[i], SqlAffinityOfStorage(table_.storage[static_cast<size_t>(f)]), 0) != 0) return false;
  }
  return true;
}

void TZIDSqlTableReader::Seek(const std::string& index, int field, const std::vector<TZIDVariant>& keys, bool null) {
  checks_.clear();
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
  bool lastStoredKept = false;
  seekInteger_ = false;
  TZIDVariant key;
  for (const TZIDVariant& given : keys) {
    if (given.IsNull()) continue;
    lastStoredKept = false;
    if (!KeyForField(affinity_, given, key)) continue;
    cursor.InitRecordBuffer(path_->key.data(), false);
    try {
      StoreValue(cursor, path_->key.data(), field, key);
    } catch (const EZIDException&) {
      continue;
    }
    if (cursor.FieldManager().IsFieldNull(path_->key.data(), field)) continue;
    // Read as a record's field is (Fetch compares them); the copy owns a
    // text that the read borrowed from the key buffer.
    TZIDVariant held;
    DecodeField(cursor, path_->key.data(), field, path_->fields[static_cast<size_t>(field)], held);
    keys_.push_back(held);
    lastStoredKept = true;
  }
  if (null) keys_.assign(1, SqlNull());  // the NULL key the index keeps
  // NULL keys are many in a unique index too.
  seekUnique_ = false;
  for (const auto& i : table_.indexes)
    if (i.name == index) seekUnique_ = !null && (i.unique || i.primary) && i.fields.size() == leadFields_.size() + 1;
  // One key and no leading values (the common seek): it is in the buffer
  // already, as the field holds it, and is not stored again.
  keyInBuffer_ = !null && leadFields_.empty() && keys_.size() == 1 && lastStoredKept;
  seekInteger_ = keyInBuffer_ && keys.size() == 1 && SqlIsInteger(keys[0]) && SqlIsInteger(keys_[0]) &&
                 SqlIntegerOf(keys[0]) == SqlIntegerOf(keys_[0]) &&
                 IsIntegerStorageType(path_->fields[static_cast<size_t>(field)].storage);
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
    const bool stored = keyInBuffer_ && nextKey_ == 0;
    key_ = keys_[nextKey_++];
    if (!stored) {
      if (!StoreLead()) break;
      StoreValue(cursor, path_->key.data(), field_, key_);
    }
    // A key not below the last one this run sought (the sorted keys of a
    // list, an outer side read in key order) is sought from where the
    // cursor stands, its leaf or the next, while the seeks keep landing on
    // the leaf the one before left the cursor on; any other, and the first
    // of a run (the tree may have changed since, and a point read of a
    // statement seldom falls near the last one), from the root. Keys that
    // ascend far apart soon stop trying: a miss costs a leaf or two more
    // than the descent.
    const bool ascending = sought_ && leadFields_.empty() && !key_.IsNull() && !soughtKey_.IsNull() &&
                           SqlCompare(key_, soughtKey_, affinity_, affinity_) >= 0;
    const TZIDIndexPositionCache& at = cursor.PositionCache;
    const int32_t leafBefore = at.ObjectID != -1 && at.Path.Count > 0 ? at.Path.Last().PageNo : -1;
    if (!ascending || !near_) cursor.PositionCache.Clear();
    sought_ = true;
    soughtKey_ = key_;
    const bool found = cursor.FindKey(path_->key.data(), static_cast<int32_t>(leadFields_.size()) + 1);
    near_ = found && leafBefore != -1 && at.ObjectID != -1 && at.Path.Count > 0 && at.Path.Last().PageNo == leafBefore;
    if (!found) continue;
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
  checks_.clear();
  path_ = &Along(index);
  mode_ = kNone;
  if ((low && low->IsNull()) || (high && high->IsNull())) return true;  // NULL bounds hold for no value
  TZIDLocalCursor& cursor = path_->cursor.Get();
  // A range is found from the root: a search near the cursor pays for keys
  // that ascend, which a range's starts seldom do.
  cursor.PositionCache.Clear();
  field_ = field;
  const uint8_t storage = table_.storage[static_cast<size_t>(field)];
  affinity_ = SqlAffinityOfStorage(storage);
  // A text field's bounds compare as its values do only when they are
  // texts (a number bound compares otherwise than the index orders).
  if (IsTextStorageType(storage) && ((low && !SqlIsText(*low)) || (high && !SqlIsText(*high)))) return false;
  hasLow_ = low != nullptr;
  hasHigh_ = high != nullptr;
  lowInclusive_ = lowInclusive;
  highInclusive_ = highInclusive;
  if (low) low_ = *low;
  if (high) high_ = *high;
  const int32_t leads = static_cast<int32_t>(leadFields_.size());
  descending_ = false;
  for (const auto& i : table_.indexes)
    if (i.name == index && static_cast<size_t>(leads) < i.descending.size())
      descending_ = i.descending[static_cast<size_t>(leads)];
  if (leads > 0 && !StoreLead()) return true;  // equal to nothing
  // The bound the index meets first: the low one, or the high one along a
  // descending field (the search kinds go by the index's order).
  const TZIDVariant* start = descending_ ? high : low;
  bool startInclusive = descending_ ? highInclusive : lowInclusive;
  if (start) {
    if (path_->key.empty()) path_->key = cursor.AllocRecordBuffer();
    if (leads == 0) cursor.InitRecordBuffer(path_->key.data(), false);
    try {
      StoreValue(cursor, path_->key.data(), field, *start);
    } catch (const EZIDException&) {
      // A fraction an integer field cannot hold starts at the whole number
      // the range meets first (k > 2.5 from 3, along a descending field
      // k < 2.5 from 2); the bound itself still decides each record.
      if (!SqlIsReal(*start) || !IsNumericStorageType(storage)) return false;
      const double whole = descending_ ? std::floor(SqlRealOf(*start)) : std::ceil(SqlRealOf(*start));
      if (!(std::fabs(whole) < 9.0e18)) return false;
      try {
        StoreValue(cursor, path_->key.data(), field, SqlInteger(static_cast<int64_t>(whole)));
      } catch (const EZIDException&) {
        return false;
      }
      startInclusive = true;
    }
    const TZIDScanSearchCondition condition{path_->key.data(), leads + 1,
                                            startInclusive ? TZIDSearchKind::skGreaterEqual : TZIDSearchKind::skGreater,
                                            false};
    if (!cursor.TableData().FindKey(cursor, condition)) return true;
    mode_ = kRange;
    first_ = true;
    firstStatus_ = cursor.ReadRecord(path_->buffer.data(), 0);
  } else if (leads > 0) {
    // From the first record of the leading values.
    if (!cursor.FindKey(path_->key.data(), leads)) return true;
    mode_ = kRange;
    first_ = true;
    firstStatus_ = cursor.ReadFoundRecord(path_->buffer.data());
  } else {
    cursor.GoToBeginning();
    mode_ = kRange;
    first_ = false;
  }
  return true;
}

void SqlRequireReadLock(const TZIDLocalCursor& cursor) {
  if (cursor.ReadLockRefused) throw EZIDException(kSqlTableLocked, "Table is locked");
}

bool TZIDSqlTableReader::Fetch() {
  TZIDLocalCursor& cursor = path_->cursor.Get();
  for (;;) {
    int status;
    if (first_) {
      status = firstStatus_;
      first_ = false;
      record_ = path_->buffer.data();
    } else if (mode_ == kScan && !blobs_) {
      // A scan reading no BLOB reads each record where it lies, most often
      // in the copy of its page, and decodes just the fields it needs.
      status = cursor.ReadRecordInPlace(backward_ ? 2 : 1, record_, held_ == &cursor);
    } else if (mode_ == kSeek && seekUnique_) {
      // The key's one record was read: on to the next key.
      if (SeekNextKey()) continue;
      return false;
    } else {
      if (blobs_) cursor.ReleaseRecordBuffer(path_->buffer.data());
      status = cursor.ReadRecord(path_->buffer.data(), mode_ == kScan && backward_ ? 2 : 1);
      record_ = path_->buffer.data();
    }
    if (status != 0) {
      SqlRequireReadLock(cursor);
      if (mode_ == kSeek && SeekNextKey()) continue;
      return false;
    }
    if (mode_ == kScan) return true;
    // The key field as the row's slots read it, only to be compared here.
    TZIDVariant v;
    DecodeField(cursor, record_, field_, path_->fields[static_cast<size_t>(field_)], v);
    if (mode_ == kSeek) {
      if ((key_.IsNull() ? v.IsNull() : SqlCompare(v, key_, affinity_, 0) == 0) && LeadHolds()) return true;
      if (SeekNextKey()) continue;
      return false;
    }
    if (!LeadHolds()) return false;  // past the records of the leading values
    if (v.IsNull()) continue;        // NULL keys hold for no bound
    if (hasLow_) {
      const int c = SqlCompare(v, low_, affinity_, 0);
      if (c < 0 || (c == 0 && !lowInclusive_)) {
        if (descending_) return false;  // below the range: the rest is too
        continue;
      }
    }
    if (hasHigh_) {
      const int c = SqlCompare(v, high_, affinity_, 0);
      if (c > 0 || (c == 0 && !highInclusive_)) {
        if (!descending_) return false;
        continue;
      }
    }
    return true;
  }
}

void TZIDSqlTableReader::HoldAccess() {
  if (held_ || mode_ != kScan || blobs_) return;
  TZIDLocalCursor& cursor = path_->cursor.Get();
  cursor.BeginTableAccess();
  held_ = &cursor;
}

void TZIDSqlTableReader::ReleaseAccess() {
  if (!held_) return;
  TZIDLocalCursor* cursor = held_;
  held_ = nullptr;
  cursor->EndTableAccess();
}

bool TZIDSqlTableReader::Next(TZIDVariant* slots, size_t width) {
  if (mode_ == kNone) return false;
  // A record the filters' checks turn away costs no decoded field, and
  // the records they turn away in a row one taking of the access guard.
  struct Hold {
    TZIDSqlTableReader* reader = nullptr;
    ~Hold() {
      if (reader) reader->ReleaseAccess();
    }
  } hold;
  if (!checks_.empty() && !held_) {
    HoldAccess();
    if (held_) hold.reader = this;
  }
  do {
    if (!Fetch()) {
      mode_ = kNone;
      return false;
    }
  } while (!checks_.empty() && !MayPass());
  slots_ = slots;
  width_ = width;
  filled_ = kEarly;
  FillUpTo(kEarly);
  return true;
}

void TZIDSqlTableReader::CompleteOrder() { FillUpTo(kOrder); }

void TZIDSqlTableReader::Complete() { FillUpTo(kLate); }

void TZIDSqlTableReader::FillUpTo(size_t stage) {
  for (; filled_ <= stage && filled_ < kStages; ++filled_) Fill(stages_[filled_]);
}

void TZIDSqlTableReader::Fill(const std::vector<int>& fields) {
  // A table another process changed since the plan was made may read
  // narrower: the plan's columns past its fields stay NULL.
  const TZIDLocalCursor& cursor = path_->cursor.Get();
  const std::vector<FieldLayout>& layout = path_->fields;
  for (int f : fields) {
    if (static_cast<size_t>(f) >= width_) break;
    if (static_cast<size_t>(f) < layout.size())
      DecodeField(cursor, record_, f, layout[static_cast<size_t>(f)], slots_[f]);
    else slots_[f].Clear(kStLargeInt);
  }
}

TZIDVariant TZIDSqlTableReader::IndexEnd(const std::string& index, int field, bool greatest) {
  path_ = &Along(index);
  mode_ = kNone;
  TZIDLocalCursor& cursor = path_->cursor.Get();
  if (greatest) cursor.GoToEnd();
  else cursor.GoToBeginning();
  // NULL keys sit at one end of the index: passed over.
  while (cursor.ReadRecord(path_->buffer.data(), greatest ? 2 : 1) == 0) {
    TZIDVariant v = ReadField(cursor, path_->buffer.data(), field);
    if (!v.IsNull()) return v;
  }
  return SqlNull();
}

bool TZIDSqlTableReader::ExactRecordCount(int64_t& count) {
  const std::shared_ptr<TZIDLocalSession> db = session_.DatabaseOf(table_);
  if (!db->InMemory() && !db->Database().MultiUser() && db->Database().SessionCount() != 1) return false;
  path_ = &Along("");
  mode_ = kNone;
  count = path_->cursor.Get().VisibleRecordCount();
  return true;
}

RecordID TZIDSqlTableReader::CurrentId() const { return path_->cursor.Get().CurrentRecordID; }

bool TZIDSqlReaderCache::Current() {
  if (version_ == TZIDSqlSession::SchemaVersion()) return true;
  Clear();
  version_ = TZIDSqlSession::SchemaVersion();
  return false;
}

std::unique_ptr<TZIDSqlTableReader> TZIDSqlReaderCache::Take(const TZIDSqlSourcePlan& source) {
  if (!Current()) return nullptr;
  auto it = readers_.find(&source);
  if (it == readers_.end()) return nullptr;
  // The entry stays, empty, for the reader to come back to: a subquery run
  // for every outer row takes and keeps its reader without a map node
  // made and freed each time.
  std::unique_ptr<TZIDSqlTableReader> reader = std::move(it->second);
  if (!reader || !reader->Fits(source)) return nullptr;
  return reader;
}

void TZIDSqlReaderCache::Keep(const TZIDSqlSourcePlan& source, std::unique_ptr<TZIDSqlTableReader> reader) {
  if (!Current()) return;
  auto it = readers_.find(&source);
  if (it != readers_.end()) {
    it->second = std::move(reader);
    return;
  }
  if (readers_.size() >= kLimit) readers_.clear();
  readers_[&source] = std::move(reader);
}

std::unique_ptr<TZIDSqlTableCursor> TZIDSqlReaderCache::TakeWriter(const std::shared_ptr<TZIDSqlTableInfo>& table) {
  if (!Current()) return nullptr;
  auto it = writers_.find(table.get());
  if (it == writers_.end()) return nullptr;
  std::unique_ptr<TZIDSqlTableCursor> cursor = std::move(it->second.second);
  writers_.erase(it);
  return cursor;
}

void TZIDSqlReaderCache::KeepWriter(const std::shared_ptr<TZIDSqlTableInfo>& table,
                                    std::unique_ptr<TZIDSqlTableCursor> cursor) {
  if (!Current()) return;
  if (writers_.size() >= kLimit) writers_.clear();
  writers_[table.get()] = {table, std::move(cursor)};
}

std::unique_ptr<TZIDSqlTableReader> TZIDSqlRuntime::TakeReader(const TZIDSqlSourcePlan& source) {
  std::unique_ptr<TZIDSqlTableReader> reader = session_.Readers().Take(source);
  if (reader) return reader;
  reader = std::make_unique<TZIDSqlTableReader>(session_, source.table, source.used);
  reader->ReadFirst(source.early, source.order);
  return reader;
}

void TZIDSqlRuntime::GiveBack(const TZIDSqlSourcePlan& source, std::unique_ptr<TZIDSqlTableReader> reader) {
  session_.Readers().Keep(source, std::move(reader));
}

}  // namespace zid
