// The query dataset and the cursor over a query's result.
#include "sql/query_dataset.h"

#include <algorithm>
#include <cstring>

#include "access/database.h"
#include "access/local_session.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "sql/sql_plan.h"
#include "table/collation.h"
#include "table/field_types.h"

namespace zid {
namespace {

// A read-only cursor over the rows of one result, each held as a memory
// record of fields typed after the column's values: integers as LargeInt,
// reals as Float, texts as String as long as the longest, dates and times as
// themselves, and a column with any BLOB value as a BLOB field (its values
// kept whole by the cursor, every byte of them, the others as their text's
// bytes; the field's data in the record is the value's place in that list).
// Position i is the RecordID (page i + 1, slot 0).
class TZIDQueryCursor : public TZIDCursor {
 public:
  // Two passes: the first fixes each column's field type and text size from every row, the second
  // stores each row as a memory record in rows_.
  TZIDQueryCursor(std::shared_ptr<TZIDLocalSession> session, const TZIDSqlResult& result)
      : TZIDCursor(std::move(session), "query", ReadOnlyOptions()) {
    TZIDFieldDefs& defs = fields_.FieldDefs();
    for (size_t c = 0; c < result.columnNames.size(); ++c) {
      uint8_t type = 0;
      // Starts at 1, so a text column whose values are all empty or NULL still gets a size of at
      // least one.
      int32_t longest = 1;
      for (const auto& row : result.rows) {
        const TZIDVariant& v = row[c];
        if (v.IsNull()) continue;
        uint8_t t = kDtString;
        if (SqlIsInteger(v)) t = kDtLargeInt;
        else if (SqlIsReal(v)) t = kDtFloat;
        else if (v.Type() == kStDate) t = kDtDate;
        else if (v.Type() == kStTime) t = kDtTime;
        else if (v.Type() == kStDateTime) t = kDtDateTime;
        else if (v.Type() == kStBlob) t = kDtBlob;
        // Floats count too: a float column that meets a text turns into text and then holds each
        // float as its text.
        if (t == kDtString || t == kDtFloat)
          longest = std::max<int32_t>(longest, static_cast<int32_t>(SqlToText(v).size()));
        // Columns that mix kinds fall back to the wider one, or to text;
        // a BLOB among them makes a BLOB column, which keeps every byte.
        if (type == kDtBlob || t == kDtBlob) type = kDtBlob;
        else if (type == 0 || type == t) type = t;
        else if ((type == kDtLargeInt && t == kDtFloat) || (type == kDtFloat && t == kDtLargeInt)) type = kDtFloat;
        else type = kDtString;
      }
      // A column with no rows, or only NULLs, becomes text.
      if (type == 0) type = kDtString;
      TZIDFieldDef& def = defs.InternalAddCreated();
      // The def is added before it is named, so UniqueName compares against every earlier def but
      // not this one.
      def.Name = UniqueName(defs, result.columnNames[c], static_cast<int>(c));
      def.SetType(type, type == kDtString ? longest : 0);
    }
    fields_.Prepare();
    // With no columns the records are empty, and RecordBuffer holds nothing.
    layout_.RecordDataSize = fields_.FieldCount() == 0 ? 0 : fields_.MemoryRecordSize();
    RecordBuffer.assign(static_cast<size_t>(layout_.RecordDataSize), 0);
    // The work buffer may be larger than the record data; each row keeps only its first
    // RecordDataSize bytes.
    std::vector<uint8_t> buffer(static_cast<size_t>(layout_.BufferSize(0)), 0);
    for (const auto& row : result.rows) {
      // Zeroed for each row so nothing of the row before stays in bytes the next row leaves unset.
      std::fill(buffer.begin(), buffer.end(), uint8_t{0});
      fields_.InitRecord(buffer.data(), false);
      for (size_t c = 0; c < row.size(); ++c) {
        TZIDVariant v = row[c];
        // BLOB columns keep their values in blobs_; the record holds only each value's place
        // there.
        if (defs[static_cast<int>(c)].StorageType() == kStBlob) {
          StoreBlob(buffer.data(), static_cast<int>(c), v);
          continue;
        }
        // A column typed as text holds every value as its text.
        if (!v.IsNull() && defs[static_cast<int>(c)].StorageType() == kStString && !SqlIsText(v))
          v = SqlText(SqlToText(v));
        StoreValue(*this, buffer.data(), static_cast<int>(c), v);
      }
      rows_.emplace_back(buffer.begin(), buffer.begin() + layout_.RecordDataSize);
    }
  }

  // Schema operations throw, while the record operations below (PrepareInsert to DeleteRecord)
  // return csPrepareError through Refused.
  void CreateTable(const TZIDFieldDefs&, const TZIDIndexDefs&, const TZIDConstraintDefs&) override { ReadOnly(); }
  void DeleteTable() override { ReadOnly(); }
  void EmptyTable() override { ReadOnly(); }
  void RenameTable(const std::string&) override { ReadOnly(); }
  void BuildFieldLists() override {}
  // Opening only sets the flag: the rows were read whole when the cursor was built.
  void OpenTable() override { isOpen_ = true; }
  void CloseTable() override { isOpen_ = false; }
  void BeginTableAccess() override {}
  void EndTableAccess() override {}
  // There is nothing to share or change, so locking always succeeds.
  bool LockTable(int) override { return true; }
  bool UnlockTable(int) override { return true; }
  void AddIndex(TZIDIndexDef&) override { ReadOnly(); }
  void DeleteIndex(const std::string&) override { ReadOnly(); }
  void DeleteAllIndexes() override { ReadOnly(); }
  // ReadOnly never returns, so no value is needed here.
  std::string CreateTemporaryIndex(const std::vector<std::string>&, const std::vector<std::string>&,
                                   const std::vector<std::string>&) override {
    ReadOnly();
  }
  bool HasIndexForFields(const std::vector<std::string>&, const std::vector<std::string>&,
                         const std::vector<std::string>&) override {
    return false;
  }
  void InitRecordBuffer(uint8_t* buffer, bool) override { fields_.InitRecord(buffer, false); }
  int64_t VisibleRecordCount() override { return static_cast<int64_t>(rows_.size()); }
  // The field's data is an 8-byte place in blobs_ written by StoreBlob; a non-BLOB field or a
  // place past the list throws, and a NULL field gives no value.
  std::optional<std::vector<uint8_t>> BlobValue(int fieldNo, const uint8_t* buffer) const override {
    CheckFieldNo(fieldNo);
    const TZIDFieldDef& def = CursorFields()[fieldNo];
    if (def.StorageType() != kStBlob) throw EZIDException(kNativeBlobNil, "Pointer is nil");
    if (fields_.IsFieldNull(buffer, fieldNo)) return std::nullopt;
    uint64_t at = 0;
    std::memcpy(&at, buffer + def.MemoryOffset, sizeof at);
    if (at >= blobs_.size()) throw EZIDException(kNativeBlobNil, "Pointer is nil");
    return blobs_[at];
  }

  // Mode 1 moves to the next row, mode 2 to the prior one, and any other mode rereads the current
  // row. The results are 0 for a row, 2 past the end, 1 before the beginning and 3 with no current
  // row. Example: with 3 rows at row 3 (position 2), mode 1 gives 3, which is not below 3, so the
  // cursor goes to the end and returns 2.
  int ReadRecord(uint8_t* buffer, int mode) override {
    const int64_t n = static_cast<int64_t>(rows_.size());
    int64_t at = Position();
    if (mode == 1) {
      // From the beginning, the next row is always the first, whatever CurrentRecordID holds.
      at = AtBeginning ? 0 : at + 1;
      if (at >= n) {
        GoToEnd();
        return 2;
      }
    } else if (mode == 2) {
      at = AtEnd ? n - 1 : at - 1;
      if (at < 0) {
        GoToBeginning();
        return 1;
      }
    } else if (AtBeginning || AtEnd || at < 0 || at >= n) {
      return 3;
    }
    SetCurrentRecordID(RecordID{static_cast<PageNo>(at + 1), 0});
    const std::vector<uint8_t>& record = rows_[static_cast<size_t>(at)];
    // RecordBuffer always follows the position; the caller's buffer is filled only when given.
    std::copy(record.begin(), record.end(), RecordBuffer.begin());
    if (buffer) std::copy(record.begin(), record.end(), buffer);
    return 0;
  }

  void GoToRecNo(int64_t number) override {
    // Record numbers run from 1; a number out of range leaves the position as it was.
    if (number < 1 || number > static_cast<int64_t>(rows_.size())) return;
    SetCurrentRecordID(RecordID{static_cast<PageNo>(number), 0});
  }
  int64_t CurrentRecNo() override {
    const int64_t at = Position();
    // Gives -1 at either end or off the rows; otherwise the position plus one, so the row at
    // position 0 is record 1.
    return AtBeginning || AtEnd || at < 0 || at >= static_cast<int64_t>(rows_.size()) ? -1 : at + 1;
  }
  void GoToBeginning() override {
    // The two flags are set so that they never both hold.
    AtBeginning = true;
    AtEnd = false;
    CurrentRecordID = RecordID{};
  }
  void GoToEnd() override {
    AtBeginning = false;
    AtEnd = true;
    CurrentRecordID = RecordID{};
  }

  int PrepareInsert(uint8_t*) override { return Refused(); }
  int PrepareUpdate(uint8_t*) override { return Refused(); }
  // No change can ever be under way, so cancelling succeeds.
  int CancelChange(uint8_t*, bool) override { return SetResult(csOK); }
  int StoreRecord(uint8_t*, const uint8_t*, bool) override { return Refused(); }
  int DeleteRecord(uint8_t*) override { return Refused(); }
  // Key searches throw, since the result has no index; LocateRecord is the way to find a row.
  bool FindKey(const uint8_t*, int32_t) override {
    throw EZIDException(kNativeNoIndexForKey, "A query result has no index to search");
  }
  bool SearchKey(const uint8_t*, int32_t, TZIDSearchKind, bool) override {
    throw EZIDException(kNativeNoIndexForKey, "A query result has no index to search");
  }
  // The first row, in the result's order, whose fields hold the values.
  bool LocateRecord(const std::vector<int>& fieldNos, const std::vector<TZIDVariant>& values,
                    const TZIDLocateOptions& options) override {
    // Needs at least one field and exactly one value per field; the search goes row by row from
    // the first and takes the first match.
    if (fieldNos.empty() || fieldNos.size() != values.size())
      throw EZIDException(kNativeLocateValueCount, "Locate needs one value for each field");
    for (int fieldNo : fieldNos) CheckFieldNo(fieldNo);
    for (size_t at = 0; at < rows_.size(); ++at) {
      if (!FieldsMatch(rows_[at].data(), fieldNos, values, options)) continue;
      AtBeginning = AtEnd = false;
      SetCurrentRecordID(RecordID{static_cast<PageNo>(at + 1), 0});
      std::copy(rows_[at].begin(), rows_[at].end(), RecordBuffer.begin());
      return true;
    }
    // With no match, the position and RecordBuffer stay as they were.
    return false;
  }
  int64_t GetLastAutoincValue(int) override { return 0; }
  void BeginBatch() override {}
  void EndBatch() override {}
  void CancelBatch() override {}
  void CheckConstraints(const uint8_t*, bool, const uint8_t*) override {}

 private:
  static TZIDCursorOptions ReadOnlyOptions() {
    TZIDCursorOptions o;
    o.ReadOnly = true;
    return o;
  }
  [[noreturn]] static void ReadOnly() { throw EZIDException(kSqlStatementError, "A query result is read-only"); }
  int Refused() { return SetResult(csPrepareError, "A query result is read-only"); }
  // Row i sits at page i + 1, so page n gives position n - 1.
  int64_t Position() const { return static_cast<int64_t>(CurrentRecordID.pageNo) - 1; }

  // Field names must differ: a repeated column name gets its position.
  static std::string UniqueName(const TZIDFieldDefs& defs, const std::string& name, int position) {
    // Only the defs before the last one are checked, since the last one is the def being named.
    // Example: columns "id" then "ID" give "id" and "ID_2"; an empty name at position 2 becomes
    // "column3".
    std::string candidate = name.empty() ? "column" + std::to_string(position + 1) : name;
    for (int i = 0; i < defs.Count() - 1; ++i)
      if (SameNameIgnoringCase(defs[i].Name, candidate)) return candidate + "_" + std::to_string(position + 1);
    return candidate;
  }

  // A BLOB column's value: its bytes (a text's, or a number's text) join
  // the list and the record names their place.
  void StoreBlob(uint8_t* buffer, int fieldNo, const TZIDVariant& v) {
    // A NULL gets no entry in the list; only the field's null flag is set.
    if (v.IsNull()) {
      fields_.SetFieldNull(buffer, fieldNo, true);
      return;
    }
    if (v.Type() == kStBlob) {
      blobs_.emplace_back(v.Data(), v.Data() + v.Size());
    } else {
      const std::string text = SqlToText(v);
      blobs_.emplace_back(text.begin(), text.end());
    }
    // The new entry's place is written as 8 bytes at the field's offset, where BlobValue reads it
    // back.
    const uint64_t at = blobs_.size() - 1;
    std::memcpy(buffer + CursorFields()[fieldNo].MemoryOffset, &at, sizeof at);
    fields_.SetFieldNull(buffer, fieldNo, false);
  }

  std::vector<std::vector<uint8_t>> rows_;
  std::vector<std::vector<uint8_t>> blobs_;
};

}  // namespace

TZIDQuery::TZIDQuery(std::string name, const void* owner) : TZIDDataSet(std::move(name), owner) {}

TZIDQuery::~TZIDQuery() {
  try {
    // Errors from closing are swallowed so that destruction never throws.
    Close();
  } catch (...) {}
}

void TZIDQuery::SetSQL(const std::string& sql) {
  // The query is closed before the plan is dropped, and the parameter values go with the plan.
  Close();
  UnPrepare();
  sql_ = sql;
}

void TZIDQuery::PrepareOn(TZIDDatabase& database) {
  TZIDSqlSession session(database);
  // Each parse uses a new session; params_ grows to the statement's count with SQL NULLs and keeps
  // any values already there.
  prepared_ = session.Prepare(sql_);
  params_.resize(static_cast<size_t>(prepared_->ParamCount()), SqlNull());
}

void TZIDQuery::Prepare() {
  // Preparing again is a no-op, so later SetParam calls keep their values.
  if (prepared_) return;
  if (sql_.empty()) Fail("SQL property is blank");
  TZIDDatabase& database = AttachDatabase();
  try {
    PrepareOn(database);
  } catch (...) {
    // The database is detached on failure as well as on success, then the error goes on.
    DetachDatabase();
    throw;
  }
  DetachDatabase();
}

void TZIDQuery::UnPrepare() {
  prepared_.reset();
  params_.clear();
}

int TZIDQuery::ParamCount() {
  // Asking for the count can connect and prepare first.
  Prepare();
  return prepared_->ParamCount();
}

void TZIDQuery::SetParam(int index, const TZIDVariant& value) {
  Prepare();
  // Example: with 3 parameters, index 5 fails with "Parameter 5 out of range (0..2)".
  if (index < 0 || index >= prepared_->ParamCount())
    Fail("Parameter " + std::to_string(index) + " out of range (0.." + std::to_string(prepared_->ParamCount() - 1) +
         ")");
  params_[static_cast<size_t>(index)] = SqlValueOf(value);
}

void TZIDQuery::SetParam(const std::string& name, const TZIDVariant& value) {
  Prepare();
  // A negative index from ParamIndex means there is no parameter by that name.
  const int index = prepared_->ParamIndex(name);
  if (index < 0) Fail("Parameter '" + name + "' not found");
  params_[static_cast<size_t>(index)] = SqlValueOf(value);
}

TZIDSqlResult TZIDQuery::Run(TZIDDatabase& database) {
  // The caller already holds the database, so the plan is made on it with no attach or detach;
  // each run uses the parameter values of the moment.
  if (!prepared_) {
    if (sql_.empty()) Fail("SQL property is blank");
    PrepareOn(database);
  }
  TZIDSqlSession session(database);
  return session.Execute(*prepared_, params_);
}

std::unique_ptr<TZIDCursor> TZIDQuery::CreateCursor(TZIDDatabase& database) {
  // A change is refused before it runs: opening never changes data.
  if (!prepared_) {
    if (sql_.empty()) Fail("SQL property is blank");
    PrepareOn(database);
  }
  // The kind of statement is checked before Run, so a statement that changes data never runs when
  // the query opens.
  if (!prepared_->IsQuery()) Fail("The SQL statement returns no rows: run it with ExecSQL");
  TZIDSqlResult result = Run(database);
  return std::make_unique<TZIDQueryCursor>(database.SharedEngineSession(), result);
}

int64_t TZIDQuery::ExecSQL() {
  // An open query is refused; the database is attached only for the run and detached on success or
  // failure.
  if (Active()) Fail("Cannot run ExecSQL on an open query");
  TZIDDatabase& database = AttachDatabase();
  int64_t changed = 0;
  try {
    changed = Run(database).rowsAffected;
  } catch (...) {
    DetachDatabase();
    throw;
  }
  DetachDatabase();
  return changed;
}

}  // namespace zid
