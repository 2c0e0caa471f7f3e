// One table's definitions and records into another database.
#include "access/table_copy.h"

#include <cstring>
#include <memory>

#include "access/local_cursor.h"
#include "access/local_session.h"
#include "common/exception.h"
#include "index/get_record.h"

namespace zid {

void ZIDCopyTable(TZIDLocalSession& source, TZIDLocalSession& target, const std::string& tableName) {
  // The sessions belong to the caller; the cursors only borrow them.
  const std::shared_ptr<TZIDLocalSession> from(&source, [](TZIDLocalSession*) {});
  const std::shared_ptr<TZIDLocalSession> to(&target, [](TZIDLocalSession*) {});

  TZIDCursorOptions readOptions;
  readOptions.Exclusive = true;
  readOptions.ReadOnly = true;
  readOptions.BareRecords = true;
  TZIDLocalCursor reader(from, tableName, readOptions);
  reader.RepairRequested = true;
  reader.OpenTable();
  reader.BuildFieldLists();
  TZIDDiskTableData& in = reader.TableData();

  TZIDCursorOptions writeOptions;
  writeOptions.Exclusive = true;
  writeOptions.BareRecords = true;  // the records come with their values
  TZIDLocalCursor writer(to, tableName, writeOptions);
  TZIDIndexDefs indexes;
  indexes.Assign(in.IndexManager()->IndexDefs());
  TZIDConstraintDefs constraints;
  constraints.Assign(in.ConstraintManager()->ConstraintDefs());
  writer.CreateTable(in.FieldManager()->FieldDefs(), indexes, constraints);
  writer.OpenTable();
  writer.BuildFieldLists();
  TZIDDiskTableData& out = writer.TableData();
  if (out.FieldManager()->MemoryRecordSize() != in.FieldManager()->MemoryRecordSize())
    throw EZIDException(20240, "Cannot copy table '%s': record layouts differ", tableName);

  // One commit at the end instead of one per record.
  writer.InBatch = true;
  reader.GoToBeginning();
  while (in.GetRecord(reader, grmNext) == grOK) {
    std::memcpy(writer.RecordBuffer.data(), reader.RecordBuffer.data(), reader.RecordBuffer.size());
    // Autoinc counters follow the values copied.
    out.FieldManager()->ApplyAutoincValues(writer.RecordBuffer.data(), nullptr);
    if (!out.InsertRecord(writer)) throw EZIDException(20241, "Cannot copy table '%s': a record was refused", tableName);
  }
  writer.InBatch = false;
  out.CommitSession(writer);
  writer.CloseTable();
  reader.CloseTable();
}

}  // namespace zid
