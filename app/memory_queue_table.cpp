// The in-memory queue table: records in arrival order, each with a number
// that never repeats, which is its bookmark.
#include "memory_queue_table.h"

#include <QDate>
#include <QTime>
#include <algorithm>

#include "record_line.h"
#include "stamps.h"
#include "station_error.h"

// Builds one definition per name in kQueueFields, in that order, each with kQueueFieldLength; a
// field's position here is the index that FieldIndex returns and that every record's value vector
// uses.
std::vector<QueueFieldDef> QueueFieldDefs() {
  std::vector<QueueFieldDef> defs;
  for (const char* name : kQueueFields) defs.push_back({QString::fromLatin1(name), kQueueFieldLength});
  return defs;
}

MemoryQueueDatabase::MemoryQueueDatabase(QString name) : name_(std::move(name)) {}

void MemoryQueueDatabase::Connect() { connected_ = true; }

void MemoryQueueDatabase::Disconnect() {
  if (!connected_) return;
  // Any open transaction is undone before the tables close, so its changes do not survive the
  // disconnect.
  if (saved_) Rollback();  // an unfinished transaction is forgotten
  // The loop walks a copy of tables_, so a table that unregisters itself while closing does not
  // disturb the iteration.
  for (MemoryQueueTable* table : std::vector<MemoryQueueTable*>(tables_)) table->Close();
  connected_ = false;
}

void MemoryQueueDatabase::StartTransaction() {
  if (!connected_) throw EStationError(name_ + QStringLiteral(": Database is not connected"));
  if (saved_) throw EStationError(name_ + QStringLiteral(": Database is already within a transaction"));
  // The snapshot copies the whole record vector and the id counter, and Rollback restores both.
  saved_.emplace(records_, nextId_);
}

void MemoryQueueDatabase::Commit() {
  if (!saved_)
    throw EStationError(name_ + QStringLiteral(": Database is not within a transaction. Cannot perform operation"));
  // The changes are already in records_, so committing only drops the snapshot.
  saved_.reset();
}

void MemoryQueueDatabase::Rollback() {
  if (!saved_)
    throw EStationError(name_ + QStringLiteral(": Database is not within a transaction. Cannot perform operation"));
  records_ = std::move(saved_->first);
  nextId_ = saved_->second;
  saved_.reset();
  // Each table is reset because its current row and pending record may point at rows that the
  // restore has removed.
  for (MemoryQueueTable* table : tables_) table->RolledBack();
}

void MemoryQueueTable::RolledBack() {
  if (!open_) return;
  mode_ = Mode::Browse;
  pending_.clear();
  // After a rollback the table sits on the last record, or on -1 when none are left.
  current_ = static_cast<int>(Records().size()) - 1;
  Notify(Change::Data);
}

MemoryQueueTable::MemoryQueueTable(MemoryQueueDatabase& database, std::vector<QueueFieldDef> fields, QString name)
    : database_(database), fields_(std::move(fields)), name_(std::move(name)) {
  // The table registers itself so the database can close it and reset it on rollback. The database
  // must outlive it, because database_ is a reference.
  database_.tables_.push_back(this);
}

MemoryQueueTable::~MemoryQueueTable() {
  auto& tables = database_.tables_;
  tables.erase(std::remove(tables.begin(), tables.end(), this), tables.end());
}

void MemoryQueueTable::Fail(const QString& message) const {
  throw EStationError(name_ + QStringLiteral(": ") + message);
}

void MemoryQueueTable::CheckOpen() const {
  if (!open_) Fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

int MemoryQueueTable::FieldIndex(const QString& name) const {
  // A closed table has no fields, as the dataset drops its field objects.
  if (!open_) Fail(QStringLiteral("Field '%1' not found").arg(name));
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  }
  // Fail is noreturn, so an unmatched name never reaches the end of the function.
  Fail(QStringLiteral("Field '%1' not found").arg(name));
}

void MemoryQueueTable::Open() {
  if (open_) return;
  if (!database_.Connected()) Fail(QStringLiteral("Database '%1' is not connected").arg(database_.Name()));
  open_ = true;
  mode_ = Mode::Browse;
  // The records live in the database, so a reopened table finds what was there before it closed
  // and starts on row 0.
  current_ = Records().empty() ? -1 : 0;
  Notify(Change::Data);
}

void MemoryQueueTable::Close() {
  if (!open_) return;
  open_ = false;
  mode_ = Mode::Browse;
  pending_.clear();
  current_ = -1;
  Notify(Change::Data);
}

void MemoryQueueTable::SettleBeforeMove() {
  // Moving away from a pending append or edit posts it rather than dropping it.
  if (mode_ != Mode::Browse) Post();
}

void MemoryQueueTable::Last() {
  CheckOpen();
  SettleBeforeMove();
  current_ = static_cast<int>(Records().size()) - 1;
  Notify(Change::Current);
}

void MemoryQueueTable::Append() {
  CheckOpen();
  SettleBeforeMove();
  pending_.assign(fields_.size(), std::nullopt);
  mode_ = Mode::Append;
}

void MemoryQueueTable::Edit() {
  CheckOpen();
  // Calling Edit again while editing keeps the values already set. From Append mode, the new
  // record is posted first and then becomes the row that is edited.
  if (mode_ == Mode::Edit) return;
  SettleBeforeMove();
  if (current_ < 0) Fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
  pending_ = Records()[current_].values;
  mode_ = Mode::Edit;
}

void MemoryQueueTable::SetField(const QString& name, const QVariant& value) {
  const int index = FieldIndex(name);
  if (mode_ == Mode::Browse) Fail(QStringLiteral("Dataset not in edit or insert mode"));
  FieldValue text;
  // A null QVariant stores null. Dates and times are stored as their stamp text. Empty text is
  // also stored as null, and anything longer than the field's length is cut, e.g. 45 characters
  // become 40.
  if (!value.isNull()) {
    if (value.typeId() == QMetaType::QDate) {
      text = DateStamp(value.toDate());
    } else if (value.typeId() == QMetaType::QTime) {
      text = TimeStamp(value.toTime());
    } else {
      text = value.toString();
    }
    if (text->isEmpty()) {
      text.reset();
    } else {
      *text = text->left(fields_[index].length);
    }
  }
  pending_[index] = std::move(text);
}

void MemoryQueueTable::Post() {
  CheckOpen();
  if (mode_ == Mode::Browse) Fail(QStringLiteral("Dataset is not in insert or edit mode"));
  if (mode_ == Mode::Append) {
    // The id comes from the database's counter, so two tables on one database never share an id.
    Records().push_back({database_.nextId_++, std::move(pending_)});
    current_ = static_cast<int>(Records().size()) - 1;
  } else {
    Records()[current_].values = std::move(pending_);
  }
  pending_.clear();
  mode_ = Mode::Browse;
  Notify(Change::Data);
}

void MemoryQueueTable::Cancel() {
  // In Browse mode this does nothing and needs no open table, so a guard can always call it.
  if (mode_ == Mode::Browse) return;
  pending_.clear();
  mode_ = Mode::Browse;
  Notify(Change::Data);
}

void MemoryQueueTable::RemoveRow(int row) {
  Records().erase(Records().begin() + row);
  const int count = static_cast<int>(Records().size());
  // With 5 rows and current 3: removing row 1 gives 2; removing row 3 keeps 3, which now holds the
  // next record; removing row 4 while on it gives 3; removing the only row gives -1.
  if (current_ > row) {
    --current_;
  } else if (current_ == row) {
    current_ = row < count ? row : count - 1;
  }
  Notify(Change::Data);
}

void MemoryQueueTable::Delete() {
  CheckOpen();
  // A record being appended is discarded, not posted; an edit is posted before the delete.
  if (mode_ == Mode::Append) Cancel();
  SettleBeforeMove();
  if (current_ < 0) Fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
  RemoveRow(current_);
}

FieldValue MemoryQueueTable::GetField(const QString& name) const {
  const int index = FieldIndex(name);
  // While appending or editing, reads return the pending values.
  if (mode_ != Mode::Browse) return pending_[index];
  if (current_ < 0) return std::nullopt;
  return Records()[current_].values[index];
}

int MemoryQueueTable::RecordCount() const { return open_ ? static_cast<int>(Records().size()) : 0; }

int MemoryQueueTable::CurrentRow() const { return open_ ? current_ : -1; }

void MemoryQueueTable::MoveToRow(int row) {
  CheckOpen();
  // The range is checked before any pending append is posted, so the row that post adds is out of
  // range for this call.
  if (row < 0 || row >= RecordCount()) Fail(QStringLiteral("Record %1 out of range").arg(row));
  SettleBeforeMove();
  if (row == current_) return;
  current_ = row;
  Notify(Change::Current);
}

FieldValue MemoryQueueTable::RowField(int row, const QString& name) const {
  CheckOpen();
  const int index = FieldIndex(name);
  if (row < 0 || row >= RecordCount()) return std::nullopt;
  return Records()[row].values[index];
}

Bookmark MemoryQueueTable::GetBookmark() const {
  if (!open_ || current_ < 0 || mode_ == Mode::Append) return {};
  // The bookmark is the record id as decimal text, e.g. id 17 gives "17". It is empty while
  // appending, because the pending record has no id yet.
  return QByteArray::number(Records()[current_].id);
}

int MemoryQueueTable::RowOf(const Bookmark& bookmark) const {
  if (!open_ || bookmark.isEmpty()) return -1;
  bool ok = false;
  // Text that is not a number yields -1, as does an id no longer present.
  const quint64 id = bookmark.toULongLong(&ok);
  if (!ok) return -1;
  const auto& records = Records();
  const auto it = std::find_if(records.begin(), records.end(), [id](const Record& r) { return r.id == id; });
  return it == records.end() ? -1 : static_cast<int>(it - records.begin());
}

bool MemoryQueueTable::BookmarkValid(const Bookmark& bookmark) const { return RowOf(bookmark) >= 0; }

FieldValue MemoryQueueTable::GetFieldAt(const Bookmark& bookmark, const QString& name) const {
  CheckOpen();
  const int index = FieldIndex(name);
  const int row = RowOf(bookmark);
  if (row < 0) return std::nullopt;
  return Records()[row].values[index];
}

bool MemoryQueueTable::GotoBookmark(const Bookmark& bookmark) {
  CheckOpen();
  // A pending record is posted even when the bookmark turns out not to match and false is
  // returned.
  SettleBeforeMove();
  const int row = RowOf(bookmark);
  if (row < 0) return false;
  if (row != current_) {
    current_ = row;
    Notify(Change::Current);
  }
  return true;
}

bool MemoryQueueTable::DeleteAt(const Bookmark& bookmark) {
  CheckOpen();
  if (mode_ == Mode::Append) Cancel();
  SettleBeforeMove();
  const int row = RowOf(bookmark);
  if (row < 0) return false;
  RemoveRow(row);
  return true;
}
