// The station's queue on the engine: EngineQueueDatabase is `DB1`, the
// connection object (TZIDDatabase) named "Db1" on "Fila.zid" in the working
// directory; EngineQueueTable is `FilaT`, the table dataset (TZIDTable) on
// "Fila" through it. They adapt the engine's dataset to the queue table
// contract (queue_table.h): Qt texts to and from the site's code page,
// stamps as their texts, rows for the grid read by record number (the rows
// read lately kept until the table changes), and bookmarks as the record's
// place (its RecordID) with the number of times this table deleted a record
// in that place: the engine gives a freed place to the next new record, and
// a bookmark must not name that newcomer. The station never creates the
// table: "Fila.zid" comes with it (zid create-queue).
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/table_dataset.h"
#include "queue_database.h"
#include "queue_table.h"
#include "station_error.h"

class EngineQueueTable;

class EngineQueueDatabase : public QueueDatabase {
 public:
  // databaseName: the name datasets find the connection by.
  explicit EngineQueueDatabase(const QString& fileName = QStringLiteral("Fila.zid"),
                               const QString& name = QStringLiteral("DB1"),
                               const QString& databaseName = QStringLiteral("Db1"));
  ~EngineQueueDatabase() override;

  QString Name() const override { return name_; }
  void Connect() override;
  // Closes the tables first (the engine would close them too; the grid
  // hears of it this way).
  void Disconnect() override;
  bool Connected() const override { return db_.Connected(); }

  void StartTransaction() override;
  // Durable when it returns (the connection flushes at commit).
  void Commit() override;
  void Rollback() override;

  zid::TZIDDatabase& Engine() { return db_; }

  // What the operator reads when a write is refused because the file name
  // no longer leads to the file the station has open: the file was removed
  // or replaced under the running station (native code 20196 kept), and
  // the short form for the status line.
  OperatorText FileGoneText() const;

 private:
  friend class EngineQueueTable;
  // Runs an engine write; a refusal for a removed or replaced file
  // (FileGoneText) is raised in the station's words, a full disk with a
  // short form, anything else as it is.
  template <class Write>
  void Writing(Write&& write);
  // Raises the engine's message with the status line's short form when
  // it says the disk is full, or the file's disk has no room left.
  void RaiseIfDiskFull(const char* message) const;
  QString name_;
  zid::TZIDDatabase db_;
  std::vector<EngineQueueTable*> tables_;
};

class EngineQueueTable : public QueueTable {
 public:
  explicit EngineQueueTable(EngineQueueDatabase& database, const QString& tableName = QStringLiteral("Fila"),
                            const QString& name = QStringLiteral("FilaT"));
  ~EngineQueueTable() override;
  EngineQueueTable(const EngineQueueTable&) = delete;
  EngineQueueTable& operator=(const EngineQueueTable&) = delete;

  QString Name() const override { return name_; }
  void Open() override;
  void Close() override;
  bool IsOpen() const override { return table_.Active(); }
  // "O arquivo Fila.zid está a ser usado por outro programa", or "O arquivo
  // Fila.zid não pode ser gravado: " and the reason (no write permission,
  // a read-only file system) when the engine opened the file read-only.
  void CheckWritable() const override;

  void Last() override;
  void Append() override;
  void Edit() override;
  void SetField(const QString& name, const QVariant& value) override;
  void Post() override;
  void Cancel() override;
  bool IsPending() const override;
  void Delete() override;

  FieldValue GetField(const QString& name) const override;
  int RecordCount() const override;

  int CurrentRow() const override;
  void MoveToRow(int row) override;
  FieldValue RowField(int row, const QString& name) const override;

  Bookmark GetBookmark() const override;
  bool BookmarkValid(const Bookmark& bookmark) const override;
  FieldValue GetFieldAt(const Bookmark& bookmark, const QString& name) const override;
  bool GotoBookmark(const Bookmark& bookmark) override;
  bool DeleteAt(const Bookmark& bookmark) override;

  zid::TZIDTable& Dataset() { return table_; }

 private:
  friend class EngineQueueDatabase;
  // After a rollback: nothing pending, the last record current.
  void RolledBack();
  [[noreturn]] void Fail(const QString& message) const;
  void CheckOpen() const;
  const zid::TZIDDataSetField& Field(const QString& name) const;
  void SettleBeforeMove();
  void Changed(Change change);
  // The engine's bookmark of the record a station bookmark names, when
  // that record was not deleted since (whether it still exists is the
  // engine's to say); nothing otherwise.
  std::optional<zid::TZIDBookmark> PlaceOf(const Bookmark& bookmark) const;
  // Deletes the current record and counts the deletion in its place.
  void DeleteCurrent();

  EngineQueueDatabase& database_;
  QString name_;
  // The dataset is mutable: reading rows moves the cursor and puts it back.
  mutable zid::TZIDTable table_;
  // Rows read for the grid, until the table changes (at most kCachedRows:
  // about what a grid shows at once).
  static constexpr size_t kCachedRows = 128;
  mutable std::map<int, std::vector<std::optional<std::string>>> rows_;
  // Deletions by place (engine bookmark); at most one entry per place the
  // table ever freed.
  std::map<zid::TZIDBookmark, quint32> deletions_;
};
