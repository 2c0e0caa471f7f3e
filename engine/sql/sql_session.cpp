// Statements on a connected database: preparing and binding, transaction
// control, the changes (INSERT, UPDATE, DELETE) with their atomicity, the
// schema statements, the views table, and the runtime that reads tables for
// the query executor.
#include "sql/sql_session.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "access/database.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "common/code_page.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"
#include "sql/sql_plan.h"
#include "sql/sql_temp_tables.h"
#include "table/collation.h"
#include "table/constraint_def.h"
#include "table/field_types.h"

namespace zid {

namespace {

std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

[[noreturn]] void StatementFail(const TZIDSqlToken& at, const std::string& what) {
  throw EZIDException(kSqlStatementError, "%s at line %d, column %d", what, at.line, at.column);
}

uint64_t NextRunId() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

std::atomic<uint64_t> gSchemaVersion{1};

void CloseQuietly(TZIDLocalCursor& cursor) noexcept {
  try {
    if (cursor.IsOpen()) cursor.CloseTable();
  } catch (...) {}
}

// A cursor on a table of a database's engine session, opened with its
// field lists.
std::unique_ptr<TZIDLocalCursor> OpenNamedCursor(const std::shared_ptr<TZIDLocalSession>& database,
                                                 const std::string& table, bool readOnly) {
  TZIDCursorOptions options;
  options.ReadOnly = readOnly;
  auto cursor = std::make_unique<TZIDLocalCursor>(database, table, options);
  cursor->OpenTable();
  try {
    cursor->BuildFieldLists();
  } catch (...) {
    CloseQuietly(*cursor);
    throw;
  }
  return cursor;
}

// A cursor that closes its table on every path.
struct OpenCursor {
  std::unique_ptr<TZIDLocalCursor> owned;
  TZIDLocalCursor& cursor;
  // A table of the connection's file by its name there (the views table,
  // a table's metadata).
  OpenCursor(TZIDDatabase& db, const std::string& table, bool readOnly)
      : owned(OpenNamedCursor(db.SharedEngineSession(), table, readOnly)), cursor(*owned) {}
  OpenCursor(TZIDSqlSession& session, const TZIDSqlTableInfo& table, bool readOnly)
      : owned(OpenTableCursor(session, table, readOnly)), cursor(*owned) {}
  ~OpenCursor() { CloseQuietly(cursor); }
};

// Drops what a record buffer's BLOB fields cached, on every path.
struct BufferBlobs {
  TZIDLocalCursor& cursor;
  std::vector<uint8_t>& buffer;
  ~BufferBlobs() {
    try {
      cursor.ReleaseRecordBuffer(buffer.data());
    } catch (...) {}
  }
};

}  // namespace

// ---------------------------------------------------------------- values in records

namespace {

// A BLOB, memo or wide memo field's value through the cursor's BLOB stream:
// a memo reads as a text, a wide memo as a text in the engine's code page,
// any other BLOB field as a BLOB value; a NULL field as NULL.
TZIDVariant ReadBlobField(const TZIDCursor& cursor, const uint8_t* buffer, int fieldNo) {
  auto* local = dynamic_cast<const TZIDLocalCursor*>(&cursor);
  if (!local) return TZIDVariant();
  auto& reader = const_cast<TZIDLocalCursor&>(*local);
  std::vector<uint8_t> bytes;
  {
    std::unique_ptr<TZIDCursorBlobStream> stream = reader.OpenBlob(fieldNo, buffer);
    if (stream->Size() == 0 && cursor.FieldManager().IsFieldNull(buffer, fieldNo)) return TZIDVariant();
    bytes.resize(static_cast<size_t>(stream->Size()));
    if (stream->Read(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
      throw EZIDException(kNativeBlobValue, "Cannot read BLOB field value");
  }
  switch (cursor.CursorFields()[fieldNo].StorageType()) {
    case kStMemo:
      return SqlText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    case kStWideMemo: {
      std::u16string wide(bytes.size() / 2, u'\0');
      for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      return SqlText(EncodeCp1252(wide));
    }
    default: {
      TZIDVariant v;
      v.SetData(kStBlob, bytes.data(), static_cast<int32_t>(bytes.size()));
      return v;
    }
  }
}

// Writes a value into a BLOB, memo or wide memo field of a record buffer:
// a text as its bytes (a wide memo's in UTF-16), a BLOB value as its bytes.
// Numbers and dates go as their text. An empty value is NULL, as the
// engine's fields store it.
void StoreBlobField(const TZIDCursor& cursor, uint8_t* buffer, int fieldNo, const TZIDVariant& value) {
  const TZIDFieldDef& def = cursor.CursorFields()[fieldNo];
  auto* local = dynamic_cast<const TZIDLocalCursor*>(&cursor);
  if (!local)
    throw EZIDException(kSqlTypeError, "Column %s is a %s field: it takes no value here", def.Name,
                        DataTypeName(def.DataType()));
  auto& writer = const_cast<TZIDLocalCursor&>(*local);
  std::string bytes;
  if (!value.IsNull()) {
    if (value.Type() == kStBlob)
      bytes.assign(reinterpret_cast<const char*>(value.Data()), static_cast<size_t>(value.Size()));
    else bytes = SqlToText(value);
  }
  if (def.StorageType() == kStWideMemo && !bytes.empty()) {
    const std::u16string wide = DecodeCp1252(bytes);
    bytes.clear();
    for (char16_t c : wide) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
  }
  if (bytes.empty()) {
    writer.WriteBlobRaw(fieldNo, buffer, TZIDBlobValue{});
    return;
  }
  std::unique_ptr<TZIDCursorBlobStream> stream = writer.OpenBlob(fieldNo, buffer, TZIDBlobStreamMode::Write);
  stream->SetSize(0);
  if (stream->Write(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
    throw EZIDException(kNativeBlobValue, "Cannot write BLOB field value");
  stream->Close();
}

}  // namespace

TZIDVariant ReadField(const TZIDCursor& cursor, const uint8_t* buffer, int fieldNo) {
  if (IsBlobStorageType(cursor.CursorFields()[fieldNo].StorageType())) return ReadBlobField(cursor, buffer, fieldNo);
  return SqlValueOf(cursor.GetFieldValue(fieldNo, buffer));
}

TZIDSqlRow ReadRow(const TZIDCursor& cursor, const uint8_t* buffer) {
  const int n = cursor.FieldManager().FieldCount();
  TZIDSqlRow row;
  row.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) row.push_back(ReadField(cursor, buffer, i));
  return row;
}

namespace {

// The numbers an integer field narrower than 64 bits holds; false for any
// other field.
bool IntegerFieldRange(uint8_t type, int64_t& low, int64_t& high) {
  switch (type) {
    case kStShortInt:
      low = std::numeric_limits<int8_t>::min(), high = std::numeric_limits<int8_t>::max();
      return true;
    case kStByte:
      low = 0, high = std::numeric_limits<uint8_t>::max();
      return true;
    case kStSmallInt:
      low = std::numeric_limits<int16_t>::min(), high = std::numeric_limits<int16_t>::max();
      return true;
    case kStWord:
      low = 0, high = std::numeric_limits<uint16_t>::max();
      return true;
    case kStInteger:
      low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
      return true;
    case kStCardinal:
      low = 0, high = std::numeric_limits<uint32_t>::max();
      return true;
    default:
      return false;
  }
}

}  // namespace

void StoreValue(const TZIDCursor& cursor, uint8_t* buffer, int fieldNo, const TZIDVariant& value) {
  const TZIDFieldDef& def = cursor.CursorFields()[fieldNo];
  const TZIDBaseFieldManager& fields = cursor.FieldManager();
  uint8_t* data = buffer + def.MemoryOffset;
  const uint8_t to = def.StorageType();
  if (IsBlobStorageType(to)) {
    StoreBlobField(cursor, buffer, fieldNo, value);
    return;
  }
  if (value.IsNull()) {
    fields.SetFieldNull(buffer, fieldNo, true);
    return;
  }
  // The value as it goes in: the caller's own unless it must be converted
  // (most are of the field's type already, and are not copied).
  const TZIDVariant* v = &value;
  TZIDVariant converted;
  auto becomes = [&](TZIDVariant n) {
    converted = std::move(n);
    v = &converted;
  };
  if (SqlIsReal(*v) && !IsNumericStorageType(to) && to != kStString && to != kStChar) becomes(SqlText(SqlToText(*v)));
  if (SqlIsReal(*v) &&
      (IsNumericStorageType(to) && to != kStSingle && to != kStFloat && to != kStExtended && to != kStCurrency)) {
    // A real goes into an integer field only when it is a whole number.
    const double d = SqlRealOf(*v);
    if (d != static_cast<double>(static_cast<int64_t>(d)))
      throw EZIDException(kSqlTypeError, "Cannot store %s in %s column %s", SqlToText(*v), DataTypeName(def.DataType()),
                          def.Name);
    becomes(SqlInteger(static_cast<int64_t>(d)));
  }
  if (SqlIsText(*v) && IsNumericStorageType(to)) {
    // A text that is a whole number goes into a number field as that number.
    const std::string text(SqlTextView(*v));
    const TZIDVariant n = SqlNumericPrefix(text);
    if (SqlToText(n) != text && SqlToText(SqlCast(*v, "NUMERIC")) != text)
      throw EZIDException(kSqlTypeError, "Cannot store TEXT '%s' in %s column %s", text, DataTypeName(def.DataType()),
                          def.Name);
    becomes(SqlCast(*v, "NUMERIC"));
  }
  if (SqlIsText(*v) && IsTextStorageType(to) && static_cast<int32_t>(SqlTextView(*v).size()) > def.Size())
    throw EZIDException(kSqlTypeError, "Text of %d characters is too long for %s column %s",
                        static_cast<int64_t>(SqlTextView(*v).size()),
                        std::string(DataTypeName(def.DataType())) + "(" + std::to_string(def.Size()) + ")", def.Name);
  if (v->Type() == kStLargeInt) {
    // A whole number goes into a narrower integer field only when it fits:
    // the conversion would keep its low bytes alone, another number.
    int64_t low = 0, high = 0;
    if (IntegerFieldRange(to, low, high)) {
      const int64_t n = SqlIntegerOf(*v);
      if (n < low || n > high)
        throw EZIDException(kSqlTypeError, "Integer %s is out of range for %s column %s", SqlToText(*v),
                            DataTypeName(def.DataType()), def.Name);
      if (to == kStInteger && def.MemoryDataSize() >= static_cast<int32_t>(sizeof(int32_t))) {
        // The common case, written in place.
        const int32_t narrow = static_cast<int32_t>(n);
        std::memset(data, 0, static_cast<size_t>(def.MemoryDataSize()));
        std::memcpy(data, &narrow, sizeof narrow);
        fields.SetFieldNull(buffer, fieldNo, false);
        return;
      }
    }
  }
  if (v->Type() != to) {
    TZIDVariant typed = *v;
    try {
      typed.ConvertTo(to);
    } catch (const EZIDException&) {
      typed = *v;
    }
    if (typed.Type() != to)
      throw EZIDException(kSqlTypeError, "Cannot store %s %s in %s column %s", SqlTypeName(*v), SqlToText(*v),
                          DataTypeName(def.DataType()), def.Name);
    becomes(std::move(typed));
  }
  std::memset(data, 0, static_cast<size_t>(def.MemoryDataSize()));
  if (!v->WriteTo(data, def.MemoryDataSize())) {
    fields.SetFieldNull(buffer, fieldNo, true);
    return;
  }
  fields.SetFieldNull(buffer, fieldNo, false);
}

// ---------------------------------------------------------------- runtime

namespace {

// Whether the table a cursor opened still has the fields and indexes a
// statement was bound to. A table changed through a dataset or by another
// program gets no SQL schema statement, so the definitions the session
// keeps are checked here, where each statement's cursors open.
bool SameLayout(const TZIDSqlTableInfo& table, const TZIDLocalCursor& cursor) {
  const TZIDFieldDefs& fields = cursor.CursorFields();
  if (fields.Count() != static_cast<int>(table.fields.size())) return false;
  for (int i = 0; i < fields.Count(); ++i) {
    const auto at = static_cast<size_t>(i);
    if (fields[i].Name != table.fields[at] || fields[i].StorageType() != table.storage[at] ||
        fields[i].DataType() != table.dataType[at] || fields[i].Size() != table.size[at])
      return false;
  }
  const TZIDIndexDefs& indexes = cursor.IndexDefs();
  for (const TZIDSqlTableInfo::Index& index : table.indexes) {
    const int i = indexes.IndexOfName(index.name);
    if (i < 0) return false;
    const TZIDIndexDef& def = indexes[i];
    if (def.Columns.size() != index.fields.size() || def.Unique != index.unique) return false;
    for (size_t c = 0; c < def.Columns.size(); ++c) {
      const int f = index.fields[c];
      if (f < 0 || !SameNameIgnoringCase(def.Columns[c].FieldName, table.fields[static_cast<size_t>(f)]) ||
          def.Columns[c].Descending != index.descending[c] || def.Columns[c].CaseInsensitive != index.noCase[c])
        return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<TZIDLocalCursor> OpenTableCursor(TZIDSqlSession& session, const TZIDSqlTableInfo& table,
                                                 bool readOnly) {
  std::unique_ptr<TZIDLocalCursor> cursor = OpenNamedCursor(session.DatabaseOf(table), table.storedName, readOnly);
  // The first open reads the definitions; later ones check them.
  if (!table.fields.empty() && !SameLayout(table, *cursor)) {
    CloseQuietly(*cursor);
    throw EZIDException(kSqlSchemaChanged, "The definition of table %s changed since the statement was prepared",
                        table.name);
  }
  return cursor;
}

TZIDSqlRuntime::TZIDSqlRuntime(TZIDSqlSession& session, const std::vector<TZIDVariant>& params)
    : session_(session), params_(params), runId_(NextRunId()) {}

TZIDSqlRuntime::~TZIDSqlRuntime() = default;

const TZIDVariant& TZIDSqlRuntime::Param(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= params_.size())
    throw EZIDException(kSqlBindError, "No value for parameter %d", index + 1);
  return params_[static_cast<size_t>(index)];
}

TZIDSqlTableCursor::TZIDSqlTableCursor(TZIDSqlSession& session, const TZIDSqlTableInfo& table, bool readOnly) {
  cursor_ = OpenTableCursor(session, table, readOnly);
}

TZIDSqlTableCursor::~TZIDSqlTableCursor() { CloseQuietly(*cursor_); }

// ---------------------------------------------------------------- prepared statements

int TZIDSqlPrepared::ParamIndex(const std::string& name) const {
  const std::string up = Upper(name[0] == ':' ? name.substr(1) : name);
  for (size_t i = 0; i < statement_->paramNames.size(); ++i)
    if (statement_->paramNames[i] == up) return static_cast<int>(i);
  return -1;
}

bool TZIDSqlPrepared::IsQuery() const { return statement_->kind == TZIDSqlStatement::kSelect || statement_->explain; }

namespace {

// Marks the fields of a changed table that a bound expression of its
// statement reads; false when the expression runs a subquery.
bool MarkChangeFields(const TZIDSqlExpr* e, std::vector<bool>& used) {
  if (!e) return true;
  if (e->subquery) return false;
  if (e->kind == TZIDSqlExpr::kColumn && e->depth == 0 && e->slot >= 0 && static_cast<size_t>(e->slot) < used.size())
    used[static_cast<size_t>(e->slot)] = true;
  for (const auto& a : e->args)
    if (!MarkChangeFields(a.get(), used)) return false;
  return true;
}

// The bound form of a change.
struct ChangePlan {
  std::shared_ptr<TZIDSqlTableInfo> table;
  std::vector<int> fields;                                  // INSERT: target field of each value
  std::shared_ptr<TZIDSqlSelectPlan> source;                // INSERT: the rows
  std::vector<std::pair<int, TZIDSqlExprPtr>> assignments;  // UPDATE
  TZIDSqlExprPtr where;                                     // UPDATE, DELETE
  TZIDSqlSourcePlan path;                                   // UPDATE, DELETE: how the records are found
};

}  // namespace

TZIDSqlSession::TZIDSqlSession(TZIDDatabase& database)
    : db_(database), readers_(std::make_unique<TZIDSqlReaderCache>()) {}
TZIDSqlSession::~TZIDSqlSession() = default;

std::unique_ptr<TZIDSqlPrepared> TZIDSqlSession::Prepare(const std::string& text) {
  auto prepared = std::make_unique<TZIDSqlPrepared>();
  prepared->statement_ = TZIDSqlParser::ParseOne(text);
  Bind(*prepared);
  return prepared;
}

void TZIDSqlSession::ReleaseTables() {
  if (!db_.InTransaction()) readers_->Clear();
}

uint64_t TZIDSqlSession::SchemaVersion() { return gSchemaVersion.load(); }

void TZIDSqlSession::StepSchemaVersion() { ++gSchemaVersion; }

void TZIDSqlSession::SchemaChanged() {
  ++gSchemaVersion;
  Refresh();
}

void TZIDSqlSession::Refresh() {
  if (cachedVersion_ == gSchemaVersion.load()) return;
  cachedVersion_ = gSchemaVersion.load();
  tables_.clear();
  viewsLoaded_ = false;
  views_.clear();
}

std::shared_ptr<TZIDSqlTableInfo> TZIDSqlSession::TableInfo(const std::string& name) {
  Refresh();
  const std::string key = Upper(name);
  auto it = tables_.find(key);
  if (it != tables_.end()) {
    readTemporary_ = readTemporary_ || it->second->temporary;
    return it->second;
  }
  auto info = std::make_shared<TZIDSqlTableInfo>();
  // A temporary table of the connection hides a file table of its name.
  const std::shared_ptr<TZIDSqlTempSchema> temp = TZIDSqlTempSchema::Of(db_, false);
  if (temp && !temp->StoredName(name).empty()) {
    info->storedName = temp->StoredName(name);
    info->temporary = true;
    for (const std::string& t : temp->Names())
      if (SameNameIgnoringCase(t, name)) info->name = t;
  } else {
    if (SameNameIgnoringCase(name, kSqlViewsTable) || !db_.TableExists(name)) return nullptr;
    info->name = name;
    for (const std::string& t : db_.GetTableNames())
      if (SameNameIgnoringCase(t, name)) info->name = t;
    info->storedName = info->name;
  }
  OpenCursor open(*this, *info, true);
  TZIDLocalCursor& cursor = open.cursor;
  const TZIDFieldDefs& fields = cursor.CursorFields();
  for (int i = 0; i < fields.Count(); ++i) {
    info->fields.push_back(fields[i].Name);
    info->storage.push_back(fields[i].StorageType());
    info->dataType.push_back(fields[i].DataType());
    info->size.push_back(fields[i].Size());
    info->required.push_back(false);
  }
  const TZIDIndexDefs& indexes = cursor.RefreshIndexDefs();
  for (int i = 0; i < indexes.Count(); ++i) {
    const TZIDIndexDef& def = indexes[i];
    if (def.Temporary) continue;
    TZIDSqlTableInfo::Index index;
    index.name = def.Name;
    index.unique = def.Unique;
    index.primary = def.Primary;
    bool usable = true;
    for (const TZIDIndexColumn& c : def.Columns) {
      const int f = info->FieldNo(c.FieldName);
      if (f < 0) usable = false;
      index.fields.push_back(f);
      index.descending.push_back(c.Descending);
      index.noCase.push_back(c.CaseInsensitive);
    }
    if (usable) info->indexes.push_back(std::move(index));
  }
  tables_[key] = info;
  readTemporary_ = readTemporary_ || info->temporary;
  return info;
}

std::shared_ptr<TZIDLocalSession> TZIDSqlSession::DatabaseOf(const TZIDSqlTableInfo& table) {
  if (!table.temporary) return db_.SharedEngineSession();
  const std::shared_ptr<TZIDSqlTempSchema> temp = TZIDSqlTempSchema::Of(db_, false);
  if (!temp || temp->StoredName(table.name) != table.storedName)
    throw EZIDException(kSqlBindError, "No such table: %s", table.name);
  return temp->Session();
}

void TZIDSqlSession::Bind(TZIDSqlPrepared& prepared) {
  const bool catalogKept = !tables_.empty() || viewsLoaded_;
  try {
    BindOnce(prepared);
  } catch (const EZIDException& e) {
    // The tables the session keeps may be older than the file's (changed
    // through a dataset or by another program): a statement they refuse is
    // bound once more against the tables read again.
    const int code = e.NativeCode();
    if (!catalogKept || (code != kSqlBindError && code != kSqlStatementError && code != kSqlTypeError)) throw;
    ForgetTables();
    BindOnce(prepared);
  }
}

void TZIDSqlSession::ForgetTables() {
  tables_.clear();
  viewsLoaded_ = false;
  views_.clear();
  readers_->Clear();
}

void TZIDSqlSession::BindOnce(TZIDSqlPrepared& prepared) {
  TZIDSqlStatement& s = *prepared.statement_;
  prepared.plan_.reset();
  prepared.schemaVersion_ = SchemaVersion();
  switch (s.kind) {
    case TZIDSqlStatement::kSelect:
      prepared.plan_ = BindSelect(*this, *s.select, nullptr);
      return;
    case TZIDSqlStatement::kInsert:
    case TZIDSqlStatement::kUpdate:
    case TZIDSqlStatement::kDelete: {
      auto plan = std::make_shared<ChangePlan>();
      plan->table = TableInfo(s.name);
      if (!plan->table) {
        std::string text;
        if (ViewText(s.name, text)) StatementFail(s.nameAt, "Cannot change view " + s.name);
        throw EZIDException(kSqlBindError, "No such table: %s at line %d, column %d", s.name, s.nameAt.line,
                            s.nameAt.column);
      }
      TZIDSqlScope scope;
      for (size_t i = 0; i < plan->table->fields.size(); ++i)
        scope.columns.push_back(
            {plan->table->name, plan->table->fields[i], SqlAffinityOfStorage(plan->table->storage[i])});
      scope.width = static_cast<int>(scope.columns.size());
      if (s.kind == TZIDSqlStatement::kInsert) {
        if (s.columnNames.empty()) {
          for (size_t i = 0; i < plan->table->fields.size(); ++i) plan->fields.push_back(static_cast<int>(i));
        } else {
          for (const std::string& c : s.columnNames) {
            const int f = plan->table->FieldNo(c);
            if (f < 0) StatementFail(s.nameAt, "Table " + plan->table->name + " has no column named " + c);
            if (std::find(plan->fields.begin(), plan->fields.end(), f) != plan->fields.end())
              StatementFail(s.nameAt, "Column " + c + " is named twice");
            plan->fields.push_back(f);
          }
        }
        plan->source = BindSelect(*this, *s.select, nullptr);
        const bool defaults =
            !s.select->cores.empty() && !s.select->cores[0].values.empty() && s.select->cores[0].values[0].empty();
        if (defaults) {
          plan->fields.clear();
        } else if (plan->source->names.size() != plan->fields.size()) {
          StatementFail(s.nameAt, "Table " + plan->table->name + " takes " + std::to_string(plan->fields.size()) +
                                      " values, the statement gives " + std::to_string(plan->source->names.size()));
        }
      } else {
        for (const auto& [column, expr] : s.assignments) {
          const int f = plan->table->FieldNo(column);
          if (f < 0) throw EZIDException(kSqlBindError, "No such column: %s", column);
          plan->assignments.emplace_back(f, BindExpr(*this, *expr, scope));
        }
        if (s.where) plan->where = BindExpr(*this, *s.where, scope);
        plan->path.table = plan->table;
        plan->path.alias = plan->table->name;
        plan->path.columns = plan->table->fields;
        // The records are read for the fields the conditions and the new
        // values name (a DELETE's often its key's alone); all of them when a
        // subquery may name any.
        std::vector<bool>& used = plan->path.used;
        used.assign(plan->table->fields.size(), false);
        bool known = MarkChangeFields(plan->where.get(), used);
        for (const auto& assignment : plan->assignments)
          known = known && MarkChangeFields(assignment.second.get(), used);
        if (!known) used.assign(used.size(), true);
        if (plan->where) PlaceAccess(*plan->where, plan->path);
      }
      prepared.plan_ = plan;
      return;
    }
    default:
      return;
  }
}

TZIDSqlResult TZIDSqlSession::Execute(const std::string& text, const std::vector<TZIDVariant>& params) {
  return Execute(TZIDSqlParser::ParseOne(text), params);
}

TZIDSqlResult TZIDSqlSession::Execute(std::unique_ptr<TZIDSqlStatement> statement,
                                      const std::vector<TZIDVariant>& params) {
  TZIDSqlPrepared prepared;
  prepared.statement_ = std::move(statement);
  Bind(prepared);
  return Run(prepared, params);
}

TZIDSqlResult TZIDSqlSession::Execute(TZIDSqlPrepared& prepared, const std::vector<TZIDVariant>& params) {
  if (prepared.schemaVersion_ != SchemaVersion()) Bind(prepared);
  return Run(prepared, params);
}

void TZIDSqlSession::RequireNoTransaction(const char* what) const {
  if (db_.InTransaction())
    throw EZIDException(kSqlStatementError, "%s cannot run inside a transaction; COMMIT or ROLLBACK first", what);
}

TZIDSqlResult TZIDSqlSession::Run(TZIDSqlPrepared& prepared, const std::vector<TZIDVariant>& given,
                                  const TZIDSqlRowHandler* each) {
  // Numbers given in any of the engine's types take SQL's own form (a
  // 64-bit integer, a double), which comparisons and seeks expect: a 32-bit
  // key would find nothing.
  std::vector<TZIDVariant> converted;
  for (size_t i = 0; i < given.size(); ++i) {
    const TZIDVariant& v = given[i];
    if (v.IsNull() || v.Type() == kStLargeInt || v.Type() == kStFloat || v.Type() == kStString || v.Type() == kStBlob)
      continue;
    if (converted.empty()) converted = given;
    converted[i] = SqlValueOf(v);
  }
  const std::vector<TZIDVariant>& params = converted.empty() ? given : converted;
  // A table changed under the statement: what it did is undone by its own
  // failure path (the statement's savepoint, or its transaction), and it
  // runs again bound to the tables as they are now. A table that keeps
  // changing between two tries gives up after a few.
  // Rows already handed to the caller cannot be taken back: a query that
  // gave some does not run again.
  constexpr int kTries = 4;
  bool handed = false;
  const TZIDSqlRowHandler counted = [&](TZIDSqlRow& row) {
    handed = true;
    return (*each)(row);
  };
  for (int tries = 1;; ++tries) {
    try {
      return RunStatement(prepared, params, each ? &counted : nullptr);
    } catch (const EZIDException& e) {
      if (e.NativeCode() != kSqlSchemaChanged || tries == kTries || handed) throw;
    }
    SchemaChanged();
    Bind(prepared);
  }
}

TZIDSqlResult TZIDSqlSession::RunStatement(TZIDSqlPrepared& prepared, const std::vector<TZIDVariant>& params,
                                           const TZIDSqlRowHandler* each) {
  const TZIDSqlStatement& s = *prepared.statement_;
  if (static_cast<int>(params.size()) < s.paramCount)
    throw EZIDException(kSqlBindError, "The statement takes %d parameter(s), %d given", s.paramCount,
                        static_cast<int64_t>(params.size()));
  if (s.explain) {
    TZIDSqlResult result;
    result.isQuery = true;
    result.columnNames = {"plan"};
    std::vector<std::string> lines;
    if (s.kind == TZIDSqlStatement::kSelect) {
      ExplainSelect(*std::static_pointer_cast<TZIDSqlSelectPlan>(prepared.plan_), 0, lines);
    } else if (auto change = std::static_pointer_cast<ChangePlan>(prepared.plan_)) {
      if (s.kind == TZIDSqlStatement::kInsert) {
        lines.push_back("INSERT INTO " + change->table->name);
        ExplainSelect(*change->source, 1, lines);
      } else {
        lines.push_back((s.kind == TZIDSqlStatement::kUpdate ? "UPDATE " : "DELETE FROM ") + change->table->name);
        lines.push_back("  " + ExplainAccess(change->path) + (change->where ? ", FILTER on each record" : ""));
      }
    } else {
      lines.push_back(s.text);
    }
    for (const std::string& line : lines) result.rows.push_back({SqlText(line)});
    return result;
  }
  // A schema statement finds no table held open by an earlier statement.
  if (s.kind != TZIDSqlStatement::kSelect && s.kind != TZIDSqlStatement::kInsert &&
      s.kind != TZIDSqlStatement::kUpdate && s.kind != TZIDSqlStatement::kDelete)
    readers_->Clear();
  switch (s.kind) {
    case TZIDSqlStatement::kSelect: {
      auto plan = std::static_pointer_cast<TZIDSqlSelectPlan>(prepared.plan_);
      TZIDSqlResult result;
      result.isQuery = true;
      // A step-wise caller had the names before the rows.
      if (!each) result.columnNames = plan->names;
      // Outside a transaction the reads see one committed state; inside
      // one they see the session's own changes. A file this process writes
      // alone changes only through its one engine session, whose commits
      // are in the cached pages as they happen: no other process commits
      // to it, so there is nothing to hold off or read again, and the
      // cached pages serve the statement as they are.
      std::unique_ptr<TZIDDiskPageManager::ReadSnapshot> snapshot;
      TZIDDiskPageManager& pages = db_.EngineSession()->Database().PageManager();
      if (!db_.InTransaction() && !pages.LocksInProcessOnly())
        snapshot = std::make_unique<TZIDDiskPageManager::ReadSnapshot>(pages);
      TZIDSqlRuntime runtime(*this, params);
      // The whole result is the step-wise one's rows, kept.
      runtime.RunSelectRows(
          *plan, each ? *each : [&result](TZIDSqlRow& row) {
            result.rows.push_back(std::move(row));
            return true;
          });
      return result;
    }
    case TZIDSqlStatement::kInsert:
    case TZIDSqlStatement::kUpdate:
    case TZIDSqlStatement::kDelete:
      return Change(prepared, params);
    case TZIDSqlStatement::kBegin: {
      if (db_.InTransaction()) throw EZIDException(kSqlStatementError, "A transaction is already active");
      db_.StartTransaction();
      // The temporary tables' changes go with the transaction.
      if (auto temp = TZIDSqlTempSchema::Of(db_, false); temp && !temp->Session()->inTransaction)
        temp->Session()->StartTransaction();
      TZIDSqlResult r;
      r.message = "BEGIN";
      return r;
    }
    case TZIDSqlStatement::kCommit:
    case TZIDSqlStatement::kRollback: {
      if (!db_.InTransaction()) throw EZIDException(kSqlStatementError, "No transaction is active");
      TZIDSqlResult r;
      const std::shared_ptr<TZIDSqlTempSchema> temp = TZIDSqlTempSchema::Of(db_, false);
      if (s.kind == TZIDSqlStatement::kCommit) {
        db_.Commit();
        // The file's commit decides; the memory database's cannot fail
        // for want of room or a disk.
        if (temp && temp->Session()->inTransaction) temp->Session()->Commit();
        r.message = "COMMIT";
      } else {
        if (temp && temp->Session()->inTransaction) temp->Session()->Rollback();
        db_.Rollback();
        r.message = "ROLLBACK";
      }
      return r;
    }
    case TZIDSqlStatement::kCreateTable:
      return CreateTable(s);
    case TZIDSqlStatement::kDropTable:
      return DropTable(s);
    case TZIDSqlStatement::kCreateIndex:
      return CreateIndex(s);
    case TZIDSqlStatement::kDropIndex:
      return DropIndex(s);
    case TZIDSqlStatement::kCreateView:
      return CreateView(s);
    case TZIDSqlStatement::kDropView:
      return DropView(s);
  }
  return {};
}

// ---------------------------------------------------------------- changes

namespace {

// The transaction a change runs in, in its table's database: one of its
// own when none is open there (committed when the statement succeeds),
// else a savepoint of the open one that puts every page back as it was
// when the statement fails, the transaction going on.
class ChangeTransaction {
 public:
  ChangeTransaction(TZIDSqlSession& sql, const TZIDSqlTableInfo& table)
      : file_(table.temporary ? nullptr : &sql.Database()), owner_(sql.DatabaseOf(table)), session_(*owner_) {
    own_ = file_ ? !file_->InTransaction() : !session_.inTransaction;
    if (!own_) session_.BeginStatement();
    else if (file_) file_->StartTransaction();
    else session_.StartTransaction();
  }
  void Keep() {
    if (!own_) session_.EndStatement();
    else if (file_) file_->Commit();
    else session_.Commit();
  }
  void Undo() noexcept {
    if (!own_) {
      try {
        session_.RollbackStatement();
        return;
      } catch (...) {
        // Half a statement must never stay: the whole transaction goes.
      }
    }
    try {
      if (file_) file_->Rollback();
      else session_.Rollback();
    } catch (...) {}
  }

 private:
  TZIDDatabase* file_;
  std::shared_ptr<TZIDLocalSession> owner_;
  TZIDLocalSession& session_;
  bool own_ = false;
};

void CheckStatus(TZIDLocalCursor& cursor, int status) {
  if (status != csOK)
    throw EZIDException(kSqlStatementError, "%s", ZIDCursorStatusText(status, cursor.LastErrorText()));
}

bool PlanReads(const TZIDSqlSelectPlan& plan, const TZIDSqlTableInfo& table);

// Whether a bound expression runs a subquery that reads table.
bool ExprReads(const TZIDSqlExpr* e, const TZIDSqlTableInfo& table) {
  if (!e) return false;
  if (e->subquery) {
    const auto* select = static_cast<const TZIDSqlSelect*>(e->subquery.get());
    if (!select->plan || PlanReads(*select->plan, table)) return true;
  }
  for (const auto& a : e->args)
    if (ExprReads(a.get(), table)) return true;
  return false;
}

// Whether a query reads table anywhere: a source, a view or derived table,
// a subquery.
bool PlanReads(const TZIDSqlSelectPlan& plan, const TZIDSqlTableInfo& table) {
  auto any = [&table](const std::vector<TZIDSqlExprPtr>& exprs) {
    return std::any_of(exprs.begin(), exprs.end(),
                       [&table](const TZIDSqlExprPtr& e) { return ExprReads(e.get(), table); });
  };
  for (const TZIDSqlCorePlan& core : plan.cores) {
    for (const TZIDSqlSourcePlan& s : core.sources) {
      if (s.table && (s.table.get() == &table ||
                      (s.table->temporary == table.temporary && Upper(s.table->name) == Upper(table.name))))
        return true;
      if (s.derived && PlanReads(*s.derived, table)) return true;
      if (s.seekSelect && PlanReads(*s.seekSelect, table)) return true;
      if (ExprReads(s.on.get(), table) || any(s.filters) || ExprReads(s.seekKey.get(), table) || any(s.seekKeys) ||
          ExprReads(s.rangeLow.get(), table) || ExprReads(s.rangeHigh.get(), table) || any(s.leadKeys))
        return true;
    }
    if (any(core.preFilters) || any(core.groupBy) || ExprReads(core.having.get(), table) || any(core.outputs) ||
        any(core.keys))
      return true;
    for (const auto& values : core.values)
      if (any(values)) return true;
  }
  return ExprReads(plan.limit.get(), table) || ExprReads(plan.offset.get(), table);
}

}  // namespace

TZIDSqlResult TZIDSqlSession::Change(TZIDSqlPrepared& prepared, const std::vector<TZIDVariant>& params) {
  const TZIDSqlStatement& s = *prepared.statement_;
  auto plan = std::static_pointer_cast<ChangePlan>(prepared.plan_);
  ChangeTransaction transaction(*this, *plan->table);
  int64_t changed = 0;
  try {
    TZIDSqlRuntime runtime(*this, params);
    // The table's writing cursor the last change left open, or a new one.
    std::unique_ptr<TZIDSqlTableCursor> open = readers_->TakeWriter(plan->table);
    if (!open) open = std::make_unique<TZIDSqlTableCursor>(*this, *plan->table, false);
    TZIDLocalCursor& cursor = open->Get();
    {
      std::vector<uint8_t> buffer = cursor.AllocRecordBuffer();
      BufferBlobs release{cursor, buffer};
      if (s.kind == TZIDSqlStatement::kInsert) {
        auto insert = [&](TZIDSqlRow& row) {
          std::fill(buffer.begin(), buffer.end(), uint8_t{0});
          cursor.InitRecordBuffer(buffer.data(), true);
          CheckStatus(cursor, cursor.PrepareInsert(buffer.data()));
          for (size_t i = 0; i < plan->fields.size(); ++i) StoreValue(cursor, buffer.data(), plan->fields[i], row[i]);
          CheckStatus(cursor, cursor.StoreRecord(buffer.data(), nullptr, true));
          ++changed;
        };
        if (plan->source->correlated || PlanReads(*plan->source, *plan->table)) {
          // The rows first, so that INSERT ... SELECT from the same table
          // reads the table as it was.
          std::vector<TZIDSqlRow> rows = runtime.RunQuery(*plan->source);
          for (TZIDSqlRow& row : rows) insert(row);
        } else {
          // Rows from other tables go in as they are read, none held.
          runtime.RunSelectEach(*plan->source, insert);
        }
      } else {
        // The records to change first, then the changes: a change never
        // meets a record it made.
        // On a multi-user file the table is held for changes before the
        // choice: another process's commit between the choice and the
        // changes would otherwise have them made to records that no longer
        // match the conditions, or computed from values no longer stored.
        // They are found along the path the conditions give (a seek or a
        // range along an index, else a scan).
        // A DELETE keeps the records' ids alone, an UPDATE their values too.
        CheckStatus(cursor, cursor.HoldTableForChanges());
        const bool remove = s.kind == TZIDSqlStatement::kDelete;
        std::vector<RecordID> targets;
        std::vector<TZIDSqlRow> targetRows;
        TZIDSqlRow row(plan->table->fields.size(), SqlNull());
        TZIDSqlRowContext ctx(runtime, &row, nullptr);
        {
          std::unique_ptr<TZIDSqlTableReader> reader = runtime.TakeReader(plan->path);
          reader->Start(plan->path, ctx, runtime);
          while (reader->Next(row.data(), row.size())) {
            if (plan->where && EvaluateSqlCondition(*plan->where, ctx) != 1) continue;
            targets.push_back(reader->CurrentId());
            if (!remove) targetRows.push_back(row);
          }
          runtime.GiveBack(plan->path, std::move(reader));
        }
        std::vector<uint8_t> old;
        for (size_t t = 0; t < targets.size(); ++t) {
          const RecordID id = targets[t];
          if (remove) {
            // Taken out as it is stored once the delete holds its locks (a
            // record gone by then is passed over): not read here first.
            const int status = cursor.DeleteRecordAt(id);
            if (status == csDeleteDeleted) continue;
            CheckStatus(cursor, status);
          } else {
            cursor.SetCurrentRecordID(id);
            if (cursor.ReadRecord(buffer.data(), 0) != 0) {
              SqlRequireReadLock(cursor);
              continue;
            }
            cursor.Layout().SetRecordID(buffer.data(), id);
            old.assign(buffer.begin(), buffer.end());
            row = std::move(targetRows[t]);
            std::vector<TZIDVariant> newValues;
            for (const auto& [field, expr] : plan->assignments) newValues.push_back(EvaluateSqlExpr(*expr, ctx));
            CheckStatus(cursor, cursor.PrepareUpdate(buffer.data()));
            try {
              for (size_t i = 0; i < plan->assignments.size(); ++i)
                StoreValue(cursor, buffer.data(), plan->assignments[i].first, newValues[i]);
              CheckStatus(cursor, cursor.StoreRecord(buffer.data(), old.data(), false));
            } catch (...) {
              cursor.CancelChange(buffer.data(), false);
              throw;
            }
          }
          ++changed;
        }
      }
    }
    // Kept only after a change that succeeded.
    readers_->KeepWriter(plan->table, std::move(open));
  } catch (...) {
    // The statement's own cursors are closed by now; the readers kept open
    // between runs go too, so that no cursor holds a position in pages the
    // undo puts back.
    readers_->Clear();
    transaction.Undo();
    throw;
  }
  transaction.Keep();
  TZIDSqlResult result;
  result.rowsAffected = changed;
  return result;
}

// ---------------------------------------------------------------- schema

namespace {

// A column's SQL type name as a data type and size of the engine.
void MapType(const TZIDSqlColumnDef& c, uint8_t& dataType, int32_t& size) {
  std::string base = c.typeName.substr(0, c.typeName.find('('));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::vector<int32_t> args;
  if (c.typeName.find('(') != std::string::npos) {
    std::string inside = c.typeName.substr(c.typeName.find('(') + 1);
    inside.pop_back();
    size_t start = 0;
    for (;;) {
      const size_t comma = inside.find(',', start);
      args.push_back(static_cast<int32_t>(std::strtol(inside.substr(start, comma - start).c_str(), nullptr, 10)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  size = 0;
  struct Spelling {
    const char* name;
    uint8_t type;
    int32_t defaultSize;  // sized types: the size without (n)
  };
  static const Spelling kSpellings[] = {
      {"INT", kDtInteger, 0},      {"INTEGER", kDtInteger, 0},        {"SMALLINT", kDtSmallInt, 0},
      {"TINYINT", kDtShortInt, 0}, {"BIGINT", kDtLargeInt, 0},        {"REAL", kDtFloat, 0},
      {"DOUBLE", kDtFloat, 0},     {"DOUBLE PRECISION", kDtFloat, 0}, {"FLOAT", kDtFloat, 0},
      {"DECIMAL", kDtFloat, 0},    {"NUMERIC", kDtFloat, 0},          {"CHAR", kDtChar, 1},
      {"CHARACTER", kDtChar, 1},   {"VARCHAR", kDtString, 255},       {"CHARACTER VARYING", kDtString, 255},
      {"TEXT", kDtString, 255},    {"BOOLEAN", kDtLogical, 0},        {"DATE", kDtDate, 0},
      {"TIME", kDtTime, 0},        {"TIMESTAMP", kDtTimeStamp, 0},    {"BLOB", kDtBlob, 0},
  };
  for (const Spelling& s : kSpellings) {
    if (base != s.name) continue;
    dataType = s.type;
    if (IsSizedDataType(s.type)) size = args.empty() ? s.defaultSize : args[0];
    return;
  }
  if (base.empty()) StatementFail(c.at, "Column " + c.name + " needs a type");
  dataType = DataTypeOfName(base);
  if (dataType == 0) StatementFail(c.at, "Unknown type " + base + " of column " + c.name);
  if (IsSizedDataType(dataType)) {
    if (args.empty()) StatementFail(c.at, "Type " + base + " of column " + c.name + " needs a size");
    size = args[0];
  }
}

}  // namespace

TZIDSqlResult TZIDSqlSession::CreateTable(const TZIDSqlStatement& s) {
  RequireNoTransaction("CREATE TABLE");
  std::string text;
  // A temporary table may take the name of a file table (it hides it).
  const std::shared_ptr<TZIDSqlTempSchema> temp = s.temporary ? TZIDSqlTempSchema::Of(db_, true) : nullptr;
  if (temp ? !temp->StoredName(s.name).empty()
           : db_.TableExists(s.name) || ViewText(s.name, text) || SameNameIgnoringCase(s.name, kSqlViewsTable)) {
    if (s.ifNotExists) return {};
    StatementFail(s.nameAt, "Table " + s.name + " already exists");
  }
  TZIDFieldDefs fields;
  TZIDConstraintDefs constraints;
  std::vector<std::unique_ptr<TZIDIndexDef>> indexes;
  std::vector<std::string> names;
  for (const TZIDSqlColumnDef& c : s.columns) {
    for (const std::string& n : names)
      if (SameNameIgnoringCase(n, c.name)) StatementFail(c.at, "Column " + c.name + " is named twice");
    names.push_back(c.name);
    uint8_t type = 0;
    int32_t size = 0;
    MapType(c, type, size);
    TZIDFieldDef& field = fields.InternalAddCreated();
    field.Name = c.name;
    field.SetType(type, size);
    if (IsBlobDataType(type) && field.BlobBlockSize <= 0) field.BlobBlockSize = 512;
    if (c.hasDefault) {
      if (c.defaultExpr->kind == TZIDSqlExpr::kLiteral ||
          (c.defaultExpr->kind == TZIDSqlExpr::kUnary && c.defaultExpr->args[0]->kind == TZIDSqlExpr::kLiteral)) {
        TZIDSqlEvalContext none;
        const TZIDVariant v = EvaluateSqlExpr(*c.defaultExpr, none);
        if (!v.IsNull()) {
          TZIDVariant typed = v;
          if (SqlIsText(v)) {
            typed = TZIDVariant();
            typed.SetText(SqlTextView(v));
          }
          field.SetDefaultValue(typed);
        }
      } else {
        TZIDVariant expression;
        expression.SetText(c.defaultText);
        field.SetDefaultValue(expression);
      }
    }
    if (c.notNull || c.primaryKey) {
      auto notNull = std::make_unique<TZIDConstraintDefNotNull>();
      notNull->ColumnName = c.name;
      constraints.Add(std::move(notNull));
    }
  }
  auto addIndex = [&](const std::vector<std::string>& columns, bool primary) {
    auto made = std::make_unique<TZIDIndexDef>();
    TZIDIndexDef& def = *made;
    def.Primary = primary;
    def.Unique = !primary;
    def.Name = primary ? s.name + "_pk" : s.name + "_" + columns[0] + "_unique";
    for (const auto& existing : indexes)
      if (SameNameIgnoringCase(existing->Name, def.Name)) def.Name += std::to_string(indexes.size() + 1);
    for (const std::string& col : columns) {
      if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameNameIgnoringCase(n, col); }))
        StatementFail(s.nameAt, "Table " + s.name + " has no column named " + col);
      def.Columns.push_back({col, false, false, 20});
    }
    indexes.push_back(std::move(made));
  };
  int primaries = 0;
  for (const TZIDSqlColumnDef& c : s.columns) {
    if (c.primaryKey) addIndex({c.name}, true), ++primaries;
    if (c.unique) addIndex({c.name}, false);
  }
  for (const auto& pk : s.primaryKeys) addIndex(pk, true), ++primaries;
  for (const auto& uk : s.uniqueKeys) addIndex(uk, false);
  if (primaries > 1) StatementFail(s.nameAt, "Table " + s.name + " has more than one primary key");
  TZIDLocalCursor cursor(temp ? temp->Session() : db_.SharedEngineSession(), temp ? temp->Add(s.name) : s.name,
                         TZIDCursorOptions{});
  try {
    cursor.CreateTable(fields, TZIDIndexDefs{}, constraints);
  } catch (...) {
    if (temp) temp->Remove(s.name);
    throw;
  }
  SchemaChanged();
  try {
    // Through AddIndex, so that primary and unique indexes bring their
    // constraints.
    cursor.OpenTable();
    for (auto& index : indexes) cursor.AddIndex(*index);
    cursor.CloseTable();
  } catch (...) {
    CloseQuietly(cursor);
    if (temp) temp->Remove(s.name);
    cursor.DeleteTable();
    throw;
  }
  TZIDSqlResult r;
  r.message = std::string(temp ? "created temporary table " : "created table ") + s.name;
  return r;
}

TZIDSqlResult TZIDSqlSession::DropTable(const TZIDSqlStatement& s) {
  RequireNoTransaction("DROP TABLE");
  if (!TableInfo(s.name)) {
    if (s.ifExists) return {};
    throw EZIDException(kSqlBindError, "No such table: %s at line %d, column %d", s.name, s.nameAt.line,
                        s.nameAt.column);
  }
  const std::shared_ptr<TZIDSqlTableInfo> table = TableInfo(s.name);
  TZIDLocalCursor cursor(DatabaseOf(*table), table->storedName, TZIDCursorOptions{});
  SchemaChanged();
  cursor.DeleteTable();
  if (table->temporary) TZIDSqlTempSchema::Of(db_, true)->Remove(table->name);
  TZIDSqlResult r;
  r.message = "dropped table " + s.name;
  return r;
}

TZIDSqlResult TZIDSqlSession::CreateIndex(const TZIDSqlStatement& s) {
  RequireNoTransaction("CREATE INDEX");
  auto table = TableInfo(s.onTable);
  if (!table) throw EZIDException(kSqlBindError, "No such table: %s", s.onTable);
  for (const std::string& t : TableNames()) {
    auto info = TableInfo(t);
    for (const auto& index : info->indexes)
      if (SameNameIgnoringCase(index.name, s.name)) {
        if (s.ifNotExists) return {};
        StatementFail(s.nameAt, "Index " + s.name + " already exists");
      }
  }
  TZIDIndexDef def;
  def.Name = s.name;
  def.Unique = s.unique;
  for (const TZIDSqlIndexColumn& c : s.indexColumns) {
    const int f = table->FieldNo(c.name);
    if (f < 0) StatementFail(s.nameAt, "Table " + table->name + " has no column named " + c.name);
    def.Columns.push_back({table->fields[static_cast<size_t>(f)], c.descending, c.noCase, 20});
  }
  OpenCursor open(*this, *table, false);
  SchemaChanged();
  open.cursor.AddIndex(def);
  TZIDSqlResult r;
  r.message = "created index " + s.name;
  return r;
}

TZIDSqlResult TZIDSqlSession::DropIndex(const TZIDSqlStatement& s) {
  RequireNoTransaction("DROP INDEX");
  std::shared_ptr<TZIDSqlTableInfo> owner;
  for (const std::string& t : TableNames()) {
    if (!s.onTable.empty() && !SameNameIgnoringCase(t, s.onTable)) continue;
    auto info = TableInfo(t);
    for (const auto& index : info->indexes)
      if (SameNameIgnoringCase(index.name, s.name)) owner = info;
  }
  if (!owner) {
    if (s.ifExists) return {};
    StatementFail(s.nameAt, "No such index: " + s.name);
  }
  OpenCursor open(*this, *owner, false);
  SchemaChanged();
  open.cursor.DeleteIndex(s.name);
  TZIDSqlResult r;
  r.message = "dropped index " + s.name;
  return r;
}

// ---------------------------------------------------------------- views

void TZIDSqlSession::LoadViews() {
  Refresh();
  if (viewsLoaded_) return;
  views_.clear();
  if (db_.TableExists(kSqlViewsTable)) {
    OpenCursor open(db_, kSqlViewsTable, true);
    TZIDLocalCursor& cursor = open.cursor;
    std::vector<uint8_t> buffer = cursor.AllocRecordBuffer();
    std::map<std::string, std::map<int64_t, std::string>> parts;
    std::map<std::string, std::string> names;
    cursor.GoToBeginning();
    while (cursor.ReadRecord(buffer.data(), 1) == 0) {
      const TZIDSqlRow row = ReadRow(cursor, buffer.data());
      if (row.size() < 3 || !SqlIsText(row[0]) || !SqlIsInteger(row[1])) continue;
      const std::string name(SqlTextView(row[0]));
      names[Upper(name)] = name;
      parts[Upper(name)][SqlIntegerOf(row[1])] = row[2].IsNull() ? "" : std::string(SqlTextView(row[2]));
    }
    SqlRequireReadLock(cursor);
    for (const auto& [key, byPart] : parts) {
      std::string text;
      for (const auto& [part, chunk] : byPart) text += chunk;
      views_[key] = {names[key], text};
    }
  }
  viewsLoaded_ = true;
}

bool TZIDSqlSession::ViewText(const std::string& name, std::string& text) {
  LoadViews();
  auto it = views_.find(Upper(name));
  if (it == views_.end()) return false;
  text = it->second.second;
  return true;
}

std::vector<std::string> TZIDSqlSession::ViewNames() {
  LoadViews();
  std::vector<std::string> names;
  for (const auto& [key, view] : views_) names.push_back(view.first);
  return names;
}

void TZIDSqlSession::SaveView(const std::string& name, const std::string& text, bool remove) {
  constexpr int32_t kChunk = 1000;
  if (!db_.TableExists(kSqlViewsTable)) {
    if (remove) return;
    TZIDFieldDefs fields;
    TZIDFieldDef& n = fields.InternalAddCreated();
    n.Name = "Name";
    n.SetType(kDtString, 128);
    TZIDFieldDef& p = fields.InternalAddCreated();
    p.Name = "Part";
    p.SetType(kDtInteger);
    TZIDFieldDef& t = fields.InternalAddCreated();
    t.Name = "Text";
    t.SetType(kDtString, kChunk);
    TZIDLocalCursor cursor(db_.SharedEngineSession(), kSqlViewsTable, TZIDCursorOptions{});
    cursor.CreateTable(fields, TZIDIndexDefs{}, TZIDConstraintDefs{});
  }
  db_.StartTransaction();
  try {
    OpenCursor open(db_, kSqlViewsTable, false);
    TZIDLocalCursor& cursor = open.cursor;
    std::vector<uint8_t> buffer = cursor.AllocRecordBuffer();
    std::vector<RecordID> old;
    cursor.GoToBeginning();
    while (cursor.ReadRecord(buffer.data(), 1) == 0) {
      const TZIDSqlRow row = ReadRow(cursor, buffer.data());
      if (SqlIsText(row[0]) && SameNameIgnoringCase(SqlTextView(row[0]), name)) old.push_back(cursor.CurrentRecordID);
    }
    SqlRequireReadLock(cursor);
    for (const RecordID& id : old) {
      cursor.SetCurrentRecordID(id);
      if (cursor.ReadRecord(buffer.data(), 0) != 0) {
        SqlRequireReadLock(cursor);
        continue;
      }
      cursor.Layout().SetRecordID(buffer.data(), id);
      CheckStatus(cursor, cursor.DeleteRecord(buffer.data()));
    }
    if (!remove) {
      for (size_t at = 0, part = 0; at < text.size(); at += kChunk, ++part) {
        std::fill(buffer.begin(), buffer.end(), uint8_t{0});
        cursor.InitRecordBuffer(buffer.data(), false);
        CheckStatus(cursor, cursor.PrepareInsert(buffer.data()));
        StoreValue(cursor, buffer.data(), 0, SqlText(name));
        StoreValue(cursor, buffer.data(), 1, SqlInteger(static_cast<int64_t>(part)));
        StoreValue(cursor, buffer.data(), 2, SqlText(text.substr(at, kChunk)));
        CheckStatus(cursor, cursor.StoreRecord(buffer.data(), nullptr, true));
      }
    }
  } catch (...) {
    try {
      db_.Rollback();
    } catch (...) {}
    throw;
  }
  db_.Commit();
}

TZIDSqlResult TZIDSqlSession::CreateView(const TZIDSqlStatement& s) {
  RequireNoTransaction("CREATE VIEW");
  if (s.temporary) StatementFail(s.nameAt, "Temporary views are not supported");
  std::string existing;
  if (ViewText(s.name, existing) || TableInfo(s.name) || SameNameIgnoringCase(s.name, kSqlViewsTable)) {
    if (s.ifNotExists) return {};
    StatementFail(s.nameAt, "Table or view " + s.name + " already exists");
  }
  // The query must bind now, on the file's tables alone: the view is kept
  // in the file, for every connection.
  readTemporary_ = false;
  auto plan = BindSelect(*this, *s.select, nullptr);
  if (readTemporary_)
    StatementFail(s.nameAt, "View " + s.name + " reads a temporary table: temporary views are not supported");
  if (!s.columnNames.empty() && s.columnNames.size() != plan->names.size())
    StatementFail(s.nameAt, "View " + s.name + " names " + std::to_string(s.columnNames.size()) +
                                " columns for a query of " + std::to_string(plan->names.size()));
  SaveView(s.name, s.text, false);
  SchemaChanged();
  TZIDSqlResult r;
  r.message = "created view " + s.name;
  return r;
}

TZIDSqlResult TZIDSqlSession::DropView(const TZIDSqlStatement& s) {
  RequireNoTransaction("DROP VIEW");
  std::string text;
  if (!ViewText(s.name, text)) {
    if (s.ifExists) return {};
    StatementFail(s.nameAt, "No such view: " + s.name);
  }
  SaveView(s.name, text, true);
  SchemaChanged();
  TZIDSqlResult r;
  r.message = "dropped view " + s.name;
  return r;
}

// ---------------------------------------------------------------- schema text

std::vector<std::string> TZIDSqlSession::TableNames() {
  std::vector<std::string> names;
  const std::shared_ptr<TZIDSqlTempSchema> temp = TZIDSqlTempSchema::Of(db_, false);
  if (temp) names = temp->Names();
  for (const std::string& t : db_.GetTableNames())
    if (!SameNameIgnoringCase(t, kSqlViewsTable) && !(temp && !temp->StoredName(t).empty())) names.push_back(t);
  std::sort(names.begin(), names.end());
  return names;
}

std::string TZIDSqlSession::SchemaText(const std::string& name) {
  std::string view;
  if (ViewText(name, view)) return view + ";";
  auto table = TableInfo(name);
  if (!table) return {};
  std::string text = std::string(table->temporary ? "CREATE TEMPORARY TABLE " : "CREATE TABLE ") + table->name + " (";
  for (size_t i = 0; i < table->fields.size(); ++i) {
    text += (i ? ", " : "") + table->fields[i] + " " + std::string(DataTypeName(table->dataType[i]));
    if (IsSizedDataType(table->dataType[i])) text += "(" + std::to_string(table->size[i]) + ")";
  }
  text += ");";
  for (const std::string& index : IndexTexts(table->name)) text += "\n" + index;
  return text;
}

std::vector<std::string> TZIDSqlSession::IndexTexts(const std::string& tableName) {
  std::vector<std::string> out;
  for (const std::string& t : TableNames()) {
    if (!tableName.empty() && !SameNameIgnoringCase(t, tableName)) continue;
    auto table = TableInfo(t);
    for (const auto& index : table->indexes) {
      std::string text = std::string(index.primary ? "-- primary key: " : "") + "CREATE " +
                         (index.unique || index.primary ? "UNIQUE " : "") + "INDEX " + index.name + " ON " +
                         table->name + " (";
      for (size_t i = 0; i < index.fields.size(); ++i)
        text += (i ? ", " : "") + table->fields[static_cast<size_t>(index.fields[i])] +
                (index.noCase[i] ? " COLLATE NOCASE" : "") + (index.descending[i] ? " DESC" : "");
      out.push_back(text + ");");
    }
  }
  return out;
}

}  // namespace zid
