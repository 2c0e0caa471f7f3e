// TZIDTableData: one open table of a database inside a process, shared by
// every cursor that has it open. It owns the table's field, index,
// constraint and record managers while at least one cursor has the table
// open, keeps the list of those cursors, and declares the table-level
// operations (create, open, close, delete, rename, empty, rename a field,
// add and drop an index) and the record-level ones (insert, update,
// delete, constraint checks, reading records, counts and numbers) in their
// fixed order. The disk variant (disk_table_data.h) does them on the
// database file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/record_id.h"
#include "index/get_record.h"
#include "table/base_cursor.h"
#include "table/constraint_def.h"
#include "table/constraint_manager.h"
#include "table/field_manager.h"
#include "table/index_def.h"
#include "table/index_manager.h"
#include "table/record_manager.h"

namespace zid {

class TZIDDatabaseData;

class TZIDTableData {
 public:
  TZIDTableData(TZIDDatabaseData& database, std::string name) : database_(database), tableName_(std::move(name)) {}
  virtual ~TZIDTableData() = default;
  TZIDTableData(const TZIDTableData&) = delete;
  TZIDTableData& operator=(const TZIDTableData&) = delete;

  const std::string& TableName() const { return tableName_; }
  TZIDDatabaseData& Database() const { return database_; }
  const std::vector<TZIDBaseCursor*>& Cursors() const { return cursors_; }
  bool IsOpen() const { return recordManager_ != nullptr; }

  TZIDBaseFieldManager* FieldManager() const { return fieldManager_.get(); }
  TZIDBaseIndexManager* IndexManager() const { return indexManager_.get(); }
  TZIDBaseConstraintManager* ConstraintManager() const { return constraintManager_.get(); }
  TZIDDiskRecordManager* RecordManager() const { return recordManager_.get(); }

  // Tells the cursor the record layout: its record buffer is sized for a
  // memory record.
  void PrepareCursor(TZIDBaseCursor& cursor) const;

  // Table operations.
  virtual void CreateTable(const TZIDFieldDefs& fields, const TZIDIndexDefs& indexes,
                           const TZIDConstraintDefs& constraints) = 0;
  virtual void DeleteTable(TZIDBaseCursor& cursor) = 0;
  virtual void EmptyTable(TZIDBaseCursor& cursor) = 0;
  virtual void RenameTable(const std::string& newName, TZIDBaseCursor& cursor) = 0;
  virtual void OpenTable(TZIDBaseCursor& cursor) = 0;
  virtual void CloseTable(TZIDBaseCursor& cursor) = 0;
  virtual void RenameField(const std::string& oldName, const std::string& newName) = 0;
  virtual int32_t AddIndex(TZIDIndexDef& def, TZIDBaseCursor& cursor) = 0;
  virtual void DropIndex(int32_t objectID, TZIDBaseCursor& cursor) = 0;

  // Record operations.
  virtual int32_t GetRecord(TZIDBaseCursor& cursor, int32_t mode) = 0;
  virtual bool InsertRecord(TZIDBaseCursor& cursor) = 0;
  virtual bool DeleteRecord(TZIDBaseCursor& cursor) = 0;
  virtual bool UpdateRecord(TZIDBaseCursor& cursor) = 0;
  virtual void SetRecordNo(TZIDBaseCursor& cursor, int64_t number) = 0;
  virtual int64_t GetRecordNo(TZIDBaseCursor& cursor) = 0;
  virtual int64_t RecordCount(TZIDBaseCursor& cursor) = 0;
  // Checks a record against the table's constraints (false or an engine
  // error on the first violation).
  bool CheckConstraints(SessionID session, const uint8_t* newRecord, bool raise, const RecordID& id, bool insert,
                        const uint8_t* oldRecord);

 protected:
  TZIDDatabaseData& database_;
  std::string tableName_;
  std::unique_ptr<TZIDBaseFieldManager> fieldManager_;
  std::unique_ptr<TZIDBaseConstraintManager> constraintManager_;
  std::unique_ptr<TZIDBaseIndexManager> indexManager_;
  std::unique_ptr<TZIDDiskRecordManager> recordManager_;
  std::vector<TZIDBaseCursor*> cursors_;
};

}  // namespace zid
