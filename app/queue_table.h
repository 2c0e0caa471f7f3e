// What the station needs of its queue table (`FilaT`): a current record,
// last/append/edit/set field/post/cancel/delete, fields read by name, the
// record count, rows for the grid, and bookmarks that name one record so a
// command can keep acting on the truck the operator chose. The in-memory
// table (memory_queue_table.h) and the engine-backed table both implement
// it and both pass the same contract suite (tests/app/queue_table_contract.h);
// nothing in the window depends on which one is behind it.
//
// Failures raise exceptions whose text is prefixed with the table object's
// name and ": " ("FilaT: Field 'X' not found").
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

// A field's value: a text, or no value (null).
using FieldValue = std::optional<QString>;

// Names one record for as long as it exists. Empty means no record.
using Bookmark = QByteArray;

class QueueTable {
 public:
  // What changed, for whoever shows the table.
  enum class Change {
    Data,     // records were added, changed or removed, or the table opened/closed
    Current,  // only the current record moved
  };
  using Observer = std::function<void(Change)>;

  virtual ~QueueTable() = default;

  // The object's name, the prefix of its error texts ("FilaT").
  virtual QString Name() const = 0;

  // Opens the table; the first record becomes current (none when empty).
  virtual void Open() = 0;
  // Closes the table; a pending record is discarded.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Raises the reason when the open table cannot be written (its file is
  // in use by another program, or read-only): a station that could not
  // store what it receives must not take records.
  virtual void CheckWritable() const = 0;

  // Makes the last record current.
  virtual void Last() = 0;
  // Starts a new record in which every field has no value.
  virtual void Append() = 0;
  // Starts changing the current record.
  virtual void Edit() = 0;
  // Sets a field of the pending record: a text is cut to the field's
  // length, an empty text or a null QVariant clears the field, a QDate or
  // QTime is kept as its stamp text (stamps.h).
  virtual void SetField(const QString& name, const QVariant& value) = 0;
  // Stores the pending record; it is then the current record.
  virtual void Post() = 0;
  // Discards the pending record; the record that was current before
  // Append or Edit is current again. Nothing happens when none is pending.
  virtual void Cancel() = 0;
  // True between Append/Edit and Post/Cancel.
  virtual bool IsPending() const = 0;
  // Deletes the current record; its successor becomes current, or the new
  // last record, or none on an empty table.
  virtual void Delete() = 0;

  // The named field of the current record (of the pending record while
  // one is pending); null when it has no value or no record is current.
  virtual FieldValue GetField(const QString& name) const = 0;
  virtual int RecordCount() const = 0;

  // Rows for the grid, in table order, 0 .. RecordCount()-1.
  virtual int CurrentRow() const = 0;  // -1 when no record is current
  virtual void MoveToRow(int row) = 0;
  virtual FieldValue RowField(int row, const QString& name) const = 0;

  // Bookmarks: the current record's name, whether a named record still
  // exists, its fields read without moving, making it current, and
  // deleting it (the current record stays unless it was the one deleted,
  // then as Delete). A gone record reads as null and is not deleted.
  virtual Bookmark GetBookmark() const = 0;
  virtual bool BookmarkValid(const Bookmark& bookmark) const = 0;
  virtual FieldValue GetFieldAt(const Bookmark& bookmark, const QString& name) const = 0;
  virtual bool GotoBookmark(const Bookmark& bookmark) = 0;
  virtual bool DeleteAt(const Bookmark& bookmark) = 0;

  // One observer, told after every change (the grid).
  void SetObserver(Observer observer) { observer_ = std::move(observer); }

 protected:
  void Notify(Change change) const {
    if (observer_) observer_(change);
  }

 private:
  Observer observer_;
};
