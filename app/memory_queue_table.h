// The in-memory queue table and its connection: the station's table until
// the engine-backed one takes its place, and the reference the contract
// suite is first run against. MemoryQueueDatabase keeps the records (they
// outlive a table's close, as a file would) and closes its tables when it
// disconnects; MemoryQueueTable is the dataset over them, with the fields'
// declared lengths, the current record, the pending record and bookmarks.
#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "queue_database.h"
#include "queue_table.h"

// The length every text field of the in-memory queue table is declared with.
inline constexpr int kQueueFieldLength = 40;

struct QueueFieldDef {
  QString name;
  int length;
};

// The 25 fields of the queue record, each text of kQueueFieldLength.
std::vector<QueueFieldDef> QueueFieldDefs();

class MemoryQueueTable;

class MemoryQueueDatabase : public QueueDatabase {
 public:
  explicit MemoryQueueDatabase(QString name = QStringLiteral("DB1"));

  QString Name() const override { return name_; }
  void Connect() override;
  void Disconnect() override;
  bool Connected() const override { return connected_; }

  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;

 private:
  friend class MemoryQueueTable;
  struct Record {
    quint64 id;
    std::vector<FieldValue> values;
  };

  QString name_;
  bool connected_ = false;
  std::vector<Record> records_;
  quint64 nextId_ = 1;
  std::vector<MemoryQueueTable*> tables_;
  // The records as they were when the transaction started.
  std::optional<std::pair<std::vector<Record>, quint64>> saved_;
};

class MemoryQueueTable : public QueueTable {
 public:
  MemoryQueueTable(MemoryQueueDatabase& database, std::vector<QueueFieldDef> fields = QueueFieldDefs(),
                   QString name = QStringLiteral("FilaT"));
  ~MemoryQueueTable() override;
  MemoryQueueTable(const MemoryQueueTable&) = delete;
  MemoryQueueTable& operator=(const MemoryQueueTable&) = delete;

  QString Name() const override { return name_; }
  void Open() override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  void CheckWritable() const override {}

  void Last() override;
  void Append() override;
  void Edit() override;
  void SetField(const QString& name, const QVariant& value) override;
  void Post() override;
  void Cancel() override;
  bool IsPending() const override { return mode_ != Mode::Browse; }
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

 private:
  friend class MemoryQueueDatabase;
  void RolledBack();
  enum class Mode { Browse, Append, Edit };
  using Record = MemoryQueueDatabase::Record;

  [[noreturn]] void Fail(const QString& message) const;
  void CheckOpen() const;
  int FieldIndex(const QString& name) const;  // raises "Field '%s' not found"
  void SettleBeforeMove();                    // posts a pending record first
  void RemoveRow(int row);
  int RowOf(const Bookmark& bookmark) const;  // -1 when gone
  std::vector<Record>& Records() { return database_.records_; }
  const std::vector<Record>& Records() const { return database_.records_; }

  MemoryQueueDatabase& database_;
  std::vector<QueueFieldDef> fields_;
  QString name_;
  bool open_ = false;
  Mode mode_ = Mode::Browse;
  int current_ = -1;
  std::vector<FieldValue> pending_;
};
