// The dataset model over the engine cursor: its connection properties,
// open and close, the field list, and reading a record into the active
// buffer. Movements, counts and bookmarks are dataset_navigation.cpp's,
// changes dataset_editing.cpp's, field values dataset_fields.cpp's, BLOB
// fields dataset_blobs.cpp's.
#include "access/dataset.h"

#include <algorithm>

#include "access/database_error.h"
#include "access/session.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/name_compare.h"
#include "table/field_types.h"

namespace zid {

namespace {
// Reported as the Size of every GUID field, whatever its definition holds.
constexpr int32_t kGuidSize = 38;
}  // namespace

TZIDDataSet::TZIDDataSet(std::string name, const void* owner) : name_(std::move(name)), owner_(owner) {}

TZIDDataSet::~TZIDDataSet() {
  // Errors of Close are swallowed so destruction never throws.
  try {
    Close();
  } catch (...) {}
}

void TZIDDataSet::Fail(const std::string& message) const { throw EDatabaseError(WithComponentName(name_, message)); }

void TZIDDataSet::RequireClosed() const {
  if (Active()) Fail("Cannot perform this operation on an open dataset");
}

void TZIDDataSet::SetDatabaseName(const std::string& name) {
  RequireClosed();
  if (database_) Fail("Cannot perform this operation on an open database");
  databaseName_ = name;
  // A name equal to MEMORY in any letter case turns InMemory on; any other name leaves InMemory as
  // it was.
  if (SameNameIgnoringCase(name, "MEMORY")) inMemory_ = true;
}

void TZIDDataSet::SetSessionName(const std::string& name) {
  RequireClosed();
  sessionName_ = name;
}

void TZIDDataSet::SetExclusive(bool on) {
  RequireClosed();
  exclusive_ = on;
}

void TZIDDataSet::SetReadOnly(bool on) {
  RequireClosed();
  readOnly_ = on;
}

void TZIDDataSet::SetInMemory(bool on) {
  RequireClosed();
  inMemory_ = on;
  // Switching off leaves DatabaseName as it is.
  if (on) databaseName_ = "MEMORY";
}

// ---------------------------------------------------------------------------
// Open and close

TZIDDatabase& TZIDDataSet::AttachDatabase() {
  // The session's connection of that name is opened, and attaching as its client lets its
  // disconnect close this dataset.
  TZIDSession& session = TZIDSessionList::Instance().FindSession(sessionName_);
  TZIDDatabase& database = session.OpenDatabase(databaseName_, owner_);
  database_ = &database;
  database.AttachClient(this);
  return database;
}

void TZIDDataSet::DetachDatabase() {
  if (!database_) return;
  TZIDDatabase* database = database_;
  // database_ is cleared before DetachClient, so the dataset already counts as detached while the
  // connection drops it.
  database_ = nullptr;
  database->DetachClient(this);
  // While the connection itself disconnects, its use count is reset there.
  if (!closingForDisconnect_) TZIDSessionList::Instance().FindSession(database->SessionName()).CloseDatabase(*database);
}

void TZIDDataSet::Open() {
  if (Active()) return;
  if (databaseName_.empty()) Fail("DatabaseName property is blank");
  TZIDDatabase& database = AttachDatabase();
  try {
    cursor_ = CreateCursor(database);
    // A null cursor becomes the native table-handle error; a cursor that opened its table
    // read-only makes the dataset read-only too.
    if (!cursor_) throw EZIDException(kNativeTableHandle, "Error creating table handle");
    cursor_->OpenTable();
    if (cursor_->ReadOnly()) readOnly_ = true;
    BuildFields();
    // Browse is set before the filter is installed and the first record read, so both see an open
    // dataset.
    state_ = TZIDDataSetState::Browse;
    InstallFilter();
    First();
  } catch (...) {
    // Any failure undoes the steps so far and detaches from the connection, leaving the dataset
    // inactive before the error goes on.
    cursor_.reset();
    fields_.clear();
    state_ = TZIDDataSetState::Inactive;
    DetachDatabase();
    throw;
  }
}

void TZIDDataSet::BuildFields() {
  cursor_->BuildFieldLists();
  fields_.clear();
  hasBlobFields_ = false;
  const TZIDFieldDefs& defs = cursor_->CursorFields();
  const TZIDConstraintDefs& constraints = cursor_->ConstraintDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const TZIDFieldDef& def = defs[i];
    TZIDDataSetField field;
    field.Name = def.Name;
    field.DataType = def.DataType();
    field.Size = IsSizedDataType(def.DataType()) ? def.Size() : 0;
    if (def.DataType() == kDtGuid) field.Size = kGuidSize;
    field.FieldNo = i;
    if (IsBlobStorageType(def.StorageType())) hasBlobFields_ = true;
    // Autoinc fields are never Required; any other field is Required when a NOT NULL constraint
    // has its ObjectID as ColumnID.
    if (!IsAutoincDataType(def.DataType())) {
      for (int c = 0; c < constraints.Count(); ++c) {
        const auto& constraint = static_cast<const TZIDConstraintDef&>(constraints.At(c));
        if (constraint.ConstraintType == kConstraintNotNull && constraint.ColumnID == def.ObjectID)
          field.Required = true;
      }
    }
    fields_.push_back(std::move(field));
  }
}

void TZIDDataSet::Close() {
  if (!Active()) return;
  try {
    if (state_ == TZIDDataSetState::Edit || state_ == TZIDDataSetState::Insert) Cancel();
  } catch (...) {
    // Closing goes on: the cursor's close gives back whatever it held.
  }
  // Every buffer and pending key or range is dropped and bof/eof set, so a reopen starts fresh;
  // detaching follows the switch to Inactive, and OnDataChange hears of it last.
  cursor_.reset();
  fields_.clear();
  active_.clear();
  savedActive_.clear();
  oldRecord_.clear();
  keyBuffer_.clear();
  keyTarget_ = KeyTarget::Search;
  pendingStart_.reset();
  pendingEnd_.reset();
  hasRecord_ = false;
  bof_ = eof_ = true;
  state_ = TZIDDataSetState::Inactive;
  DetachDatabase();
  Changed();
}

void TZIDDataSet::CloseForDisconnect() {
  // The flag makes DetachDatabase skip closing the connection, which is itself disconnecting; it
  // is cleared on the error path as well.
  closingForDisconnect_ = true;
  try {
    Close();
  } catch (...) {
    closingForDisconnect_ = false;
    throw;
  }
  closingForDisconnect_ = false;
}

// ---------------------------------------------------------------------------
// Reading

int TZIDDataSet::ReadInto(std::vector<uint8_t>& buffer, int mode, bool found) {
  // The record is read into a spare buffer that changes places with the
  // target on success: a failed read leaves the target as it was, and the
  // spare is the target's old storage, so steady reading allocates nothing.
  const TZIDRecordBufferLayout& layout = cursor_->Layout();
  const auto size = static_cast<size_t>(layout.BufferSize(0));
  // The spare is resized only when the layout's size changes; otherwise the read overwrites its
  // old bytes.
  if (spare_.size() != size) spare_.assign(size, 0);
  const int result = found ? cursor_->ReadFoundRecord(spare_.data()) : cursor_->ReadRecord(spare_.data(), mode);
  // A result of 0 is a successful read; on any other the target buffer is untouched.
  if (result == 0) {
    // Bytes the cursor's record does not cover stay zero, as in a new buffer.
    const size_t read = std::min(cursor_->RecordBuffer.size(), size);
    // Example: a 120-byte layout and a 100-byte cursor record zero bytes 100 to 119, which may
    // still hold an older record's bytes.
    std::fill(spare_.begin() + static_cast<std::ptrdiff_t>(read), spare_.end(), uint8_t{0});
    layout.SetRecordID(spare_.data(), cursor_->CurrentRecordID);
    layout.SetBookmarkFlag(spare_.data(), bfCurrent);
    // The BLOB streams of the active record are dropped only when the active buffer itself is
    // about to change.
    if (&buffer == &active_) FreeActiveBlobs();
    buffer.swap(spare_);
  }
  return result;
}

int TZIDDataSet::ReadElsewhere(const std::function<void()>& move, std::vector<uint8_t>& buffer) {
  const TZIDCursorPosition saved = cursor_->SavePosition();
  int result = 3;
  try {
    move();
    result = ReadInto(buffer, 0);
  } catch (...) {
    // The position is restored on both paths, so a failing move or read leaves the cursor where it
    // was.
    cursor_->RestorePosition(saved);
    throw;
  }
  cursor_->RestorePosition(saved);
  return result;
}

void TZIDDataSet::PositionOn(const std::vector<uint8_t>& buffer) {
  cursor_->SetCurrentRecordID(cursor_->Layout().GetRecordID(buffer.data()));
}

void TZIDDataSet::SetEmpty() {
  FreeActiveBlobs();
  active_.clear();
  hasRecord_ = false;
  bof_ = eof_ = true;
}

void TZIDDataSet::Resync() {
  // Only a position strictly inside the table is re-read; at the beginning or end the dataset goes
  // to its first record.
  if (!cursor_->AtBeginning && !cursor_->AtEnd) {
    if (ReadInto(active_, 0) == 0) {
      hasRecord_ = true;
      bof_ = eof_ = false;
      return;
    }
    // The record is gone: the one after it, else the one before.
    const TZIDCursorPosition at = cursor_->SavePosition();
    if (ReadInto(active_, 1) == 0) {
      hasRecord_ = true;
      bof_ = eof_ = false;
      return;
    }
    // Back to where the record was before trying the one before, since the failed read of the next
    // may have moved the cursor.
    cursor_->RestorePosition(at);
    if (ReadInto(active_, 2) == 0) {
      hasRecord_ = true;
      bof_ = eof_ = false;
      return;
    }
    // With neither neighbour readable the dataset has no active record.
    SetEmpty();
    return;
  }
  First();
}

void TZIDDataSet::CheckActive(int code) const {
  // Raises EZIDException with the caller's native code, not the name-prefixed EDatabaseError.
  if (!Active()) throw EZIDException(code, "Dataset is not opened");
}

// A dataset in Insert state counts as not empty even before any record is stored.
bool TZIDDataSet::IsEmpty() const { return !Active() || (!hasRecord_ && state_ != TZIDDataSetState::Insert); }

void TZIDDataSet::Changed() {
  if (OnDataChange) OnDataChange();
}

}  // namespace zid
