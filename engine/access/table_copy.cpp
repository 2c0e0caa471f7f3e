// One table's definitions and records into another database.
#include "access/table_copy.h"

#include <cstring>
#include <memory>
#include <vector>

#include "access/local_cursor.h"
#include "access/local_session.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "index/get_record.h"
#include "table/blob_field_stream.h"

namespace zid {

namespace {

// The record's BLOB values go over in their stored form, each read through
// to its end first. A value that cannot be read fails the copy, unless the
// options take the loss: a rebuilt file that quietly holds NULL in its
// place would have lost it.
void CopyBlobValues(TZIDLocalCursor& reader, const uint8_t* record, int64_t recordNo, TZIDLocalCursor& writer,
                    const std::string& tableName, const TZIDTableCopyOptions& options) {
  const TZIDFieldDefs& fields = reader.TableData().FieldManager()->FieldDefs();
  for (int fieldNo : reader.TableData().BlobManager().BlobFields()) {
    TZIDBlobValue value;
    try {
      if (!reader.ReadBlobRaw(fieldNo, record, value)) value = TZIDBlobValue{};
      else ZIDReadStoredBlobValue(fieldNo, fields[fieldNo], value);
    } catch (const EZIDException& e) {
      if (!options.emptyUnreadableBlob)
        throw EZIDException(kNativeCopyBlobUnreadable, "Cannot copy table '%s': a BLOB value cannot be read: %s",
                            tableName, std::string(e.what()));
      options.emptyUnreadableBlob({recordNo, fields[fieldNo].Name, e.what()});
      value = TZIDBlobValue{};  // an empty value leaves the field NULL
    }
    writer.WriteBlobRaw(fieldNo, writer.RecordBuffer.data(), std::move(value));
  }
}

}  // namespace

void ZIDCopyTable(TZIDLocalSession& source, TZIDLocalSession& target, const std::string& tableName,
                  const TZIDTableCopyOptions& options) {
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
  TZIDLocalCursor writer(to, options.targetName.empty() ? tableName : options.targetName, writeOptions);
  TZIDIndexDefs indexes;
  indexes.Assign(in.IndexManager()->IndexDefs());
  TZIDConstraintDefs constraints;
  constraints.Assign(in.ConstraintManager()->ConstraintDefs());
  writer.CreateTable(in.FieldManager()->FieldDefs(), indexes, constraints);
  writer.OpenTable();
  writer.BuildFieldLists();
  TZIDDiskTableData& out = writer.TableData();
  if (out.FieldManager()->MemoryRecordSize() != in.FieldManager()->MemoryRecordSize())
    throw EZIDException(kNativeCopyLayoutsDiffer, "Cannot copy table '%s': record layouts differ", tableName);

  // Page by page through the record page index, slot by slot. A page that
  // cannot be read is left behind with its records and the others are
  // copied, so that the copy can say in the end how many it could not keep.
  TZIDDiskRecordManager& records = *in.RecordManager();
  const SessionID session = reader.SessionId();
  std::vector<int32_t> pages;
  records.PageIndex().ForEach(session, [&](int32_t pageNo, uint16_t) {
    pages.push_back(pageNo);
    return true;
  });
  const size_t recordSize = reader.RecordBuffer.size();
  std::vector<uint8_t> pageRecords;
  int64_t copied = 0;
  writer.InBatch = true;  // one commit at the end instead of one per record
  for (const int32_t pageNo : pages) {
    pageRecords.clear();
    try {
      for (int32_t slot = 0; slot < records.RecordsPerPage(); ++slot) {
        TZIDGetRecordRequest request;
        request.Mode = grmCurrent;
        request.Record = RecordID{pageNo, static_cast<uint16_t>(slot)};
        request.RecordBuffer = reader.RecordBuffer.data();
        records.GetRecord(session, request);
        if (request.Result == grOK)
          pageRecords.insert(pageRecords.end(), reader.RecordBuffer.begin(), reader.RecordBuffer.end());
      }
    } catch (const EZIDException&) {
      continue;  // an unreadable page
    }
    for (size_t at = 0; at < pageRecords.size(); at += recordSize) {
      std::memcpy(writer.RecordBuffer.data(), pageRecords.data() + at, recordSize);
      CopyBlobValues(reader, pageRecords.data() + at, copied + 1, writer, tableName, options);
      // Autoinc counters follow the values copied.
      out.FieldManager()->ApplyAutoincValues(writer.RecordBuffer.data(), nullptr);
      if (!out.InsertRecord(writer))
        throw EZIDException(kNativeCopyRecordRefused, "Cannot copy table '%s': a record was refused", tableName);
      ++copied;
    }
  }
  // The counters (checked against the page index at the open) promise the
  // records a sound table holds: a copy with fewer or more lost or invented
  // some, and the rebuilt file must not take the old one's place.
  if (copied != records.RecordCount)
    throw EZIDException(kNativeCopyCountMismatch, "Cannot copy table '%s': %d records read, the counters promise %d",
                        tableName, copied, records.RecordCount);
  writer.InBatch = false;
  out.CommitSession(writer);
  writer.CloseTable();
  reader.CloseTable();
}

}  // namespace zid
