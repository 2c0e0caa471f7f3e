// The table dataset: cursor creation and table creation and removal.
#include "access/table_dataset.h"

#include "access/local_cursor.h"
#include "access/local_session.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "table/field_types.h"

namespace zid {

namespace {

// Only spaces are trimmed, not tabs. For example, "  Orders " becomes "Orders", and an all-space
// name becomes empty.
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}
}  // namespace

TZIDTable::TZIDTable(std::string name, const void* owner) : TZIDDataSet(std::move(name), owner) {}

TZIDTable::~TZIDTable() {
  try {
    // Errors from Close are swallowed, because a destructor must not throw.
    Close();
  } catch (...) {}
}

void TZIDTable::SetTableName(const std::string& name) {
  // The table name cannot change while the dataset is open.
  RequireClosed();
  tableName_ = name;
}

void TZIDTable::SetIndexName(const std::string& name) {
  // Unlike the table name, the index name can change while open; it is passed on to the live
  // cursor.
  indexName_ = name;
  if (Cursor()) Cursor()->SetIndexName(name);
}

std::string TZIDTable::TrimmedTableName() const { return Trim(tableName_); }

std::unique_ptr<TZIDCursor> TZIDTable::CreateCursor(TZIDDatabase& database) {
  const std::string table = TrimmedTableName();
  if (table.empty()) Fail("Missing TableName property");
  TZIDCursorOptions options;
  options.Exclusive = Exclusive();
  // The cursor is read-only when either the dataset or its connection object is.
  options.ReadOnly = ReadOnly() || database.ReadOnly();
  options.InMemory = InMemory();
  auto cursor = std::make_unique<TZIDLocalCursor>(database.SharedEngineSession(), table, options);
  cursor->SetIndexName(indexName_);
  return cursor;
}

std::unique_ptr<TZIDCursor> TZIDTable::CursorForTableOperation(const char* operation) {
  if (TrimmedTableName().empty()) Fail("Missing TableName property");
  // The dataset is attached to its connection object. A caller must reset the returned cursor and
  // then call DetachDatabase.
  TZIDDatabase& database = AttachDatabase();
  if (database.InTransaction()) {
    // The dataset detaches before failing, so a refused operation leaves no attachment behind.
    DetachDatabase();
    Fail(std::string("Cannot perform '") + operation + "' operation on a database in transaction");
  }
  // Default options are used, so the cursor is neither exclusive nor read-only.
  return std::make_unique<TZIDLocalCursor>(database.SharedEngineSession(), TrimmedTableName(), TZIDCursorOptions{});
}

void TZIDTable::CreateTable(const std::vector<TZIDTableFieldDefinition>& fields) {
  RequireClosed();
  TZIDFieldDefs fieldDefs;
  TZIDIndexDefs indexDefs;
  TZIDConstraintDefs constraintDefs;
  const std::string table = TrimmedTableName();
  // Counts fields from 0, as reported in the missing-name error.
  int fieldNo = 0;
  for (const TZIDTableFieldDefinition& f : fields) {
    if (f.Name.empty())
      throw EZIDException(kNativeMissingFieldName, "Missing field name. FieldNo=%d, table '%s'", fieldNo, table);
    if (IsSizedDataType(f.DataType) && f.Size <= 0)
      throw EZIDException(kNativeBadFieldDefinition, "Cannot create table '%s' with field: %s %s(%d)", table, f.Name,
                          std::string(DataTypeName(f.DataType)), f.Size);
    // The compression mode is checked only for BLOB fields with a nonzero algorithm.
    if (IsBlobDataType(f.DataType) && f.BlobCompressionAlgorithm != 0 &&
        (f.BlobCompressionMode < 1 || f.BlobCompressionMode > 9))
      throw EZIDException(
          kNativeBlobCompressionMode,
          "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create table '%s'", f.Name,
          table);
    TZIDFieldDef& def = static_cast<TZIDFieldDef&>(fieldDefs.InternalAddCreated());
    def.Name = f.Name;
    // A GUID field gets the fixed size 38; any other unsized type gets 0.
    def.SetType(f.DataType, IsSizedDataType(f.DataType) ? f.Size : (f.DataType == kDtGuid ? 38 : 0));
    def.BlobCompressionAlgorithm = f.BlobCompressionAlgorithm;
    def.BlobCompressionMode = f.BlobCompressionMode;
    // A block size of zero or less keeps the definition's default.
    if (f.BlobBlockSize > 0) def.BlobBlockSize = f.BlobBlockSize;
    // Required becomes a NOT NULL constraint, except on autoinc fields.
    if (f.Required && !IsAutoincDataType(f.DataType)) {
      std::unique_ptr<TZIDConstraintDef> constraint = CreateConstraintDef(kConstraintNotNull);
      auto& notNull = static_cast<TZIDConstraintDefNotNull&>(*constraint);
      notNull.ColumnName = f.Name;
      constraintDefs.Insert(constraintDefs.Count(), std::move(constraint));
    }
    ++fieldNo;
  }
  // All definitions are validated before this point, so bad input fails without attaching to the
  // database. The index list stays empty.
  auto cursor = CursorForTableOperation("CreateTable");
  try {
    cursor->CreateTable(fieldDefs, indexDefs, constraintDefs);
  } catch (...) {
    // The cursor is released before detaching, on both the failure and the success path.
    cursor.reset();
    DetachDatabase();
    throw;
  }
  cursor.reset();
  DetachDatabase();
}

void TZIDTable::DeleteTable() {
  // Closing first keeps the dataset's own cursor from holding the table.
  Close();
  auto cursor = CursorForTableOperation("DeleteTable");
  try {
    cursor->DeleteTable();
  } catch (...) {
    cursor.reset();
    DetachDatabase();
    throw;
  }
  cursor.reset();
  DetachDatabase();
}

}  // namespace zid
