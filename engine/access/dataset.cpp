// The dataset model over the engine cursor.
#include "access/dataset.h"

#include <algorithm>
#include <cstring>

#include "access/database_error.h"
#include "access/engine_error.h"
#include "access/session.h"
#include "common/exception.h"
#include "disk/name_compare.h"
#include "table/field_types.h"

namespace zid {

namespace {
constexpr int32_t kGuidSize = 38;
}  // namespace

TZIDDataSet::TZIDDataSet(std::string name, const void* owner) : name_(std::move(name)), owner_(owner) {}

TZIDDataSet::~TZIDDataSet() {
  try {
    Close();
  } catch (...) {
  }
}

void TZIDDataSet::Fail(const std::string& message) const {
  throw EDatabaseError(WithComponentName(name_, message));
}

void TZIDDataSet::RequireClosed() const {
  if (Active()) Fail("Cannot perform this operation on an open dataset");
}

void TZIDDataSet::SetDatabaseName(const std::string& name) {
  RequireClosed();
  if (database_) Fail("Cannot perform this operation on an open database");
  databaseName_ = name;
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
  if (on) databaseName_ = "MEMORY";
}

// ---------------------------------------------------------------------------
// Open and close

TZIDDatabase& TZIDDataSet::AttachDatabase() {
  TZIDSession& session = TZIDSessionList::Instance().FindSession(sessionName_);
  TZIDDatabase& database = session.OpenDatabase(databaseName_, owner_);
  database_ = &database;
  database.AttachClient(this);
  return database;
}

void TZIDDataSet::DetachDatabase() {
  if (!database_) return;
  TZIDDatabase* database = database_;
  database_ = nullptr;
  database->DetachClient(this);
  // While the connection itself disconnects, its use count is reset there.
  if (!closingForDisconnect_)
    TZIDSessionList::Instance().FindSession(database->SessionName()).CloseDatabase(*database);
}

void TZIDDataSet::Open() {
  if (Active()) return;
  if (databaseName_.empty()) Fail("DatabaseName property is blank");
  TZIDDatabase& database = AttachDatabase();
  try {
    cursor_ = CreateCursor(database);
    if (!cursor_) throw EZIDException(20001, "Error creating table handle");
    cursor_->OpenTable();
    if (cursor_->ReadOnly()) readOnly_ = true;
    BuildFields();
    state_ = TZIDDataSetState::Browse;
    First();
  } catch (...) {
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
  cursor_.reset();
  fields_.clear();
  active_.clear();
  savedActive_.clear();
  oldRecord_.clear();
  keyBuffer_.clear();
  hasRecord_ = false;
  bof_ = eof_ = true;
  state_ = TZIDDataSetState::Inactive;
  DetachDatabase();
  Changed();
}

void TZIDDataSet::CloseForDisconnect() {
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
  if (spare_.size() != size) spare_.assign(size, 0);
  const int result = found ? cursor_->ReadFoundRecord(spare_.data()) : cursor_->ReadRecord(spare_.data(), mode);
  if (result == 0) {
    // Bytes the cursor's record does not cover stay zero, as in a new buffer.
    const size_t read = std::min(cursor_->RecordBuffer.size(), size);
    std::fill(spare_.begin() + static_cast<std::ptrdiff_t>(read), spare_.end(), uint8_t{0});
    layout.SetRecordID(spare_.data(), cursor_->CurrentRecordID);
    layout.SetBookmarkFlag(spare_.data(), bfCurrent);
    if (&buffer == &active_) FreeActiveBlobs();
    buffer.swap(spare_);
  }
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
    cursor_->RestorePosition(at);
    if (ReadInto(active_, 2) == 0) {
      hasRecord_ = true;
      bof_ = eof_ = false;
      return;
    }
    SetEmpty();
    return;
  }
  First();
}

void TZIDDataSet::CheckActive(int code) const {
  if (!Active()) throw EZIDException(code, "Dataset is not opened");
}

bool TZIDDataSet::IsEmpty() const { return !Active() || (!hasRecord_ && state_ != TZIDDataSetState::Insert); }

void TZIDDataSet::Changed() {
  if (OnDataChange) OnDataChange();
}

// Navigation posts a pending record first, as the general model does.
void TZIDDataSet::SettleBeforeMove() {
  if (!Active()) Fail("Cannot perform this operation on a closed dataset");
  if (state_ != TZIDDataSetState::Browse) Post();
}

void TZIDDataSet::First() {
  SettleBeforeMove();
  cursor_->GoToBeginning();
  hasRecord_ = ReadInto(active_, 1) == 0;
  if (!hasRecord_) SetEmpty();
  bof_ = true;
  eof_ = !hasRecord_;
  Changed();
}

void TZIDDataSet::Last() {
  SettleBeforeMove();
  cursor_->GoToEnd();
  hasRecord_ = ReadInto(active_, 2) == 0;
  if (!hasRecord_) SetEmpty();
  eof_ = true;
  bof_ = !hasRecord_;
  Changed();
}

void TZIDDataSet::Next() {
  SettleBeforeMove();
  if (!hasRecord_) {
    eof_ = true;
    return;
  }
  PositionOn(active_);
  if (ReadInto(active_, 1) == 0) {
    bof_ = eof_ = false;
    Changed();
  } else {
    PositionOn(active_);
    eof_ = true;
  }
}

void TZIDDataSet::Prior() {
  SettleBeforeMove();
  if (!hasRecord_) {
    bof_ = true;
    return;
  }
  PositionOn(active_);
  if (ReadInto(active_, 2) == 0) {
    bof_ = eof_ = false;
    Changed();
  } else {
    PositionOn(active_);
    bof_ = true;
  }
}

// ---------------------------------------------------------------------------
// Changes

void TZIDDataSet::CheckEngineStatus(int status) {
  if (status != csOK) throw EZIDEngineError(status, ZIDCursorStatusText(status, cursor_->LastErrorText()));
}

void TZIDDataSet::NewRecordBuffer() {
  FreeActiveBlobs();
  // A zero-filled buffer as AllocRecordBuffer makes one, in the storage the
  // active record had: no allocation per new record.
  active_.assign(static_cast<size_t>(cursor_->Layout().BufferSize(0)), uint8_t{0});
  cursor_->InitRecordBuffer(active_.data(), true);
  cursor_->Layout().SetBookmarkFlag(active_.data(), bfInserted);
  cursor_->Layout().SetRecordID(active_.data(), RecordID{kNoPage, 0xFFFF});
}

void TZIDDataSet::Insert() {
  SettleBeforeMove();
  if (readOnly_) Fail("Cannot modify a read-only dataset");
  savedActive_ = active_;
  savedHasRecord_ = hasRecord_;
  NewRecordBuffer();
  cursor_->PrepareInsert(active_.data());
  state_ = TZIDDataSetState::Insert;
  ApplyBlobDefaults();
  Changed();
}

void TZIDDataSet::Append() {
  SettleBeforeMove();
  if (readOnly_) Fail("Cannot modify a read-only dataset");
  savedActive_ = active_;
  savedHasRecord_ = hasRecord_;
  cursor_->GoToEnd();
  NewRecordBuffer();
  cursor_->PrepareInsert(active_.data());
  state_ = TZIDDataSetState::Insert;
  ApplyBlobDefaults();
  eof_ = true;
  Changed();
}

void TZIDDataSet::Edit() {
  if (state_ == TZIDDataSetState::Edit || state_ == TZIDDataSetState::Insert) return;
  if (!Active()) Fail("Cannot perform this operation on a closed dataset");
  if (state_ == TZIDDataSetState::SetKey) Cancel();
  if (!hasRecord_) {
    // The general model appends on an empty dataset.
    Append();
    return;
  }
  if (readOnly_) Fail("Cannot modify a read-only dataset");
  oldRecord_ = active_;
  PositionOn(active_);
  const int status = cursor_->PrepareUpdate(active_.data());
  if (status != csOK) {
    oldRecord_.clear();
    CheckEngineStatus(status);
  }
  state_ = TZIDDataSetState::Edit;
  Changed();
}

void TZIDDataSet::Post() {
  if (state_ == TZIDDataSetState::SetKey) {
    // Leaving a key unsearched: the dataset browses on where it was.
    Cancel();
    return;
  }
  if (state_ == TZIDDataSetState::Edit || state_ == TZIDDataSetState::Insert) {
    for (const TZIDDataSetField& field : fields_)
      if (field.Required && !GetData(field, nullptr)) Fail("Field '" + field.Name + "' must have a value");
  }
  CheckActive(10029);
  if (state_ != TZIDDataSetState::Edit && state_ != TZIDDataSetState::Insert)
    throw EZIDException(10030, "Dataset is not in insert or edit mode");
  if (readOnly_) throw EZIDException(10032, "Dataset is in read only mode");
  const bool insert = state_ == TZIDDataSetState::Insert;
  if (!insert) PositionOn(active_);
  const int status = cursor_->StoreRecord(active_.data(), insert ? nullptr : oldRecord_.data(), insert);
  CheckEngineStatus(status);
  oldRecord_.clear();
  savedActive_.clear();
  state_ = TZIDDataSetState::Browse;
  // The record just stored, as the cursor holds it; read afresh, or its
  // neighbour, when the cursor does not.
  if (cursor_->AtBeginning || cursor_->AtEnd || ReadInto(active_, 0, /*found=*/true) != 0) {
    Resync();
  } else {
    hasRecord_ = true;
    bof_ = eof_ = false;
  }
  Changed();
}

void TZIDDataSet::SetKey() {
  SettleBeforeMove();
  keyBuffer_ = cursor_->AllocRecordBuffer();
  cursor_->InitRecordBuffer(keyBuffer_.data(), /*applyDefaults=*/false);
  state_ = TZIDDataSetState::SetKey;
}

bool TZIDDataSet::GotoKey() {
  if (state_ != TZIDDataSetState::SetKey) Fail("Dataset not in SetKey mode");
  state_ = TZIDDataSetState::Browse;
  const std::vector<uint8_t> key = std::move(keyBuffer_);
  keyBuffer_.clear();
  if (!cursor_->FindKey(key.data(), -1)) return false;
  if (ReadInto(active_, 0, /*found=*/true) != 0) {
    Resync();
  } else {
    hasRecord_ = true;
    bof_ = eof_ = false;
  }
  Changed();
  return true;
}

void TZIDDataSet::Cancel() {
  if (state_ == TZIDDataSetState::SetKey) {
    keyBuffer_.clear();
    state_ = TZIDDataSetState::Browse;
    return;
  }
  if (state_ != TZIDDataSetState::Edit && state_ != TZIDDataSetState::Insert) return;
  const bool insert = state_ == TZIDDataSetState::Insert;
  oldRecord_.clear();
  const int status = cursor_->CancelChange(active_.data(), insert);
  CheckEngineStatus(status);
  state_ = TZIDDataSetState::Browse;
  if (insert) {
    active_ = std::move(savedActive_);
    hasRecord_ = savedHasRecord_;
    savedActive_.clear();
  }
  if (hasRecord_) {
    PositionOn(active_);
    Resync();
  } else {
    First();
  }
  Changed();
}

void TZIDDataSet::Delete() {
  CheckActive(10068);
  if (state_ == TZIDDataSetState::SetKey) Cancel();
  if (state_ == TZIDDataSetState::Insert) {
    Cancel();
    return;
  }
  if (!hasRecord_) Fail("Cannot perform this operation on an empty dataset");
  if (readOnly_) throw EZIDException(10069, "Dataset is in read only mode");
  // An edit in progress gives back its locks before the record goes.
  if (state_ == TZIDDataSetState::Edit) Cancel();
  PositionOn(active_);
  const int status = cursor_->DeleteRecord(active_.data());
  CheckEngineStatus(status);
  Resync();
  Changed();
}

// ---------------------------------------------------------------------------
// Counts, numbers, bookmarks

int64_t TZIDDataSet::RecordCount() { return Active() ? cursor_->VisibleRecordCount() : 0; }

int64_t TZIDDataSet::RecNo() {
  if (!Active() || state_ == TZIDDataSetState::Insert || !hasRecord_) return -1;
  const TZIDCursorPosition saved = cursor_->SavePosition();
  PositionOn(active_);
  int64_t number = -1;
  try {
    number = cursor_->CurrentRecNo();
  } catch (...) {
    cursor_->RestorePosition(saved);
    throw;
  }
  cursor_->RestorePosition(saved);
  return number;
}

void TZIDDataSet::SetRecNo(int64_t number) {
  SettleBeforeMove();
  cursor_->GoToRecNo(number);
  if (ReadInto(active_, 0) == 0) {
    hasRecord_ = true;
    bof_ = eof_ = false;
  } else if (hasRecord_) {
    PositionOn(active_);
  }
  Changed();
}

TZIDBookmark TZIDDataSet::GetBookmark() const {
  if (!Active() || !hasRecord_ || state_ == TZIDDataSetState::Insert) return {};
  const uint8_t* at = active_.data() + cursor_->RecordDataSize();
  return TZIDBookmark(at, at + RecordID::kStoredSize);
}

void TZIDDataSet::GotoBookmark(const TZIDBookmark& bookmark) {
  SettleBeforeMove();
  if (bookmark.size() != RecordID::kStoredSize) throw EZIDException(10026, "Cannot retrieve record");
  const TZIDCursorPosition saved = cursor_->SavePosition();
  cursor_->SetCurrentRecordID(RecordID::Load(bookmark.data()));
  if (ReadInto(active_, 0) != 0) {
    cursor_->RestorePosition(saved);
    throw EZIDException(10026, "Cannot retrieve record");
  }
  hasRecord_ = true;
  bof_ = eof_ = false;
  Changed();
}

bool TZIDDataSet::BookmarkValid(const TZIDBookmark& bookmark) {
  if (!Active() || bookmark.size() != RecordID::kStoredSize) return false;
  const TZIDCursorPosition saved = cursor_->SavePosition();
  std::vector<uint8_t> scratch;
  cursor_->SetCurrentRecordID(RecordID::Load(bookmark.data()));
  int result = 3;
  try {
    result = ReadInto(scratch, 0);
  } catch (...) {
    cursor_->RestorePosition(saved);
    throw;
  }
  cursor_->RestorePosition(saved);
  return result == 0;
}

int TZIDDataSet::CompareBookmarks(const TZIDBookmark& a, const TZIDBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (b.empty()) return -1;
  if (a.empty()) return 1;
  const TZIDCursorPosition saved = cursor_->SavePosition();
  cursor_->SetCurrentRecordID(RecordID::Load(a.data()));
  const int64_t na = cursor_->CurrentRecNo();
  cursor_->SetCurrentRecordID(RecordID::Load(b.data()));
  const int64_t nb = cursor_->CurrentRecNo();
  cursor_->RestorePosition(saved);
  return na == nb ? 0 : (na > nb ? 1 : -1);
}

// ---------------------------------------------------------------------------
// Fields

const TZIDDataSetField* TZIDDataSet::FindField(const std::string& name) const {
  for (const TZIDDataSetField& field : fields_)
    if (SameNameIgnoringCase(field.Name, name)) return &field;
  return nullptr;
}

const TZIDDataSetField& TZIDDataSet::FieldByName(const std::string& name) const {
  const TZIDDataSetField* field = FindField(name);
  if (!field) Fail("Field '" + name + "' not found");
  return *field;
}

uint8_t* TZIDDataSet::ValueBuffer() const {
  switch (state_) {
    case TZIDDataSetState::Edit:
    case TZIDDataSetState::Insert:
      return const_cast<uint8_t*>(active_.data());
    case TZIDDataSetState::Browse:
      return hasRecord_ ? const_cast<uint8_t*>(active_.data()) : nullptr;
    case TZIDDataSetState::SetKey:
      return const_cast<uint8_t*>(keyBuffer_.data());
    default:
      return nullptr;
  }
}

bool TZIDDataSet::GetData(const TZIDDataSetField& field, void* destination) const {
  const uint8_t* buffer = ValueBuffer();
  if (!buffer) return false;
  if (!destination) return !cursor_->FieldManager().IsFieldNull(buffer, field.FieldNo);
  return cursor_->GetFieldData(field.FieldNo, buffer, destination);
}

void TZIDDataSet::SetData(const TZIDDataSetField& field, const void* source) {
  if (IsBlobField(field) && state_ != TZIDDataSetState::SetKey) {
    if (source) Fail("Field '" + field.Name + "' is a BLOB field: its value is written through a BLOB stream");
    SetBlob(field, {});
    return;
  }
  if (state_ == TZIDDataSetState::SetKey) {
    cursor_->SetFieldData(field.FieldNo, keyBuffer_.data(), source);
    return;
  }
  if (state_ != TZIDDataSetState::Edit && state_ != TZIDDataSetState::Insert)
    throw EZIDException(10007, "Dataset not in edit or insert mode");
  cursor_->SetFieldData(field.FieldNo, active_.data(), source);
  Changed();
}

void TZIDDataSet::RequireText(const TZIDFieldDef& def) const {
  // Text access is for the 8-bit text kinds; the others go through GetData.
  if (!IsTextDataType(def.DataType()) || IsWideTextDataType(def.DataType()) || def.DataType() == kDtGuid)
    Fail("Field '" + def.Name + "' is not a text field");
}

std::optional<std::string> TZIDDataSet::TextOf(const TZIDDataSetField& field, const uint8_t* buffer) const {
  if (!buffer) return std::nullopt;
  const TZIDCursor& cursor = *cursor_;
  const TZIDFieldDef& def = cursor.CursorFields()[field.FieldNo];
  RequireText(def);
  std::vector<char> value(static_cast<size_t>(def.MemoryDataSize()) + 1, 0);
  if (!cursor.GetFieldData(field.FieldNo, buffer, value.data())) return std::nullopt;
  return std::string(value.data(), strnlen(value.data(), value.size()));
}

std::optional<std::string> TZIDDataSet::GetText(const TZIDDataSetField& field) const {
  if (!Active()) return std::nullopt;
  return TextOf(field, ValueBuffer());
}

void TZIDDataSet::SetText(const TZIDDataSetField& field, const std::string& text) {
  if (!cursor_) throw EZIDException(10007, "Dataset not in edit or insert mode");
  const TZIDFieldDef& def = cursor_->CursorFields()[field.FieldNo];
  RequireText(def);
  // The text field object cuts the value to the field's size.
  std::string value = text.substr(0, static_cast<size_t>(std::max(def.Size(), 0)));
  SetData(field, value.empty() ? nullptr : value.c_str());
}

void TZIDDataSet::SetNull(const TZIDDataSetField& field) { SetData(field, nullptr); }

std::optional<double> TZIDDataSet::GetMoment(const TZIDDataSetField& field) const {
  const uint8_t* buffer = Active() ? ValueBuffer() : nullptr;
  if (!buffer) return std::nullopt;
  const TZIDFieldDef& def = cursor_->CursorFields()[field.FieldNo];
  if (!IsDateTimeStorageType(def.StorageType())) Fail("Field '" + def.Name + "' is not a date or time field");
  const TZIDVariant value = cursor_->GetFieldValue(field.FieldNo, buffer);
  if (value.IsNull()) return std::nullopt;
  switch (def.StorageType()) {
    case kStDate: return DecodeMoment({value.GetDate(), 0});
    case kStTime: return static_cast<double>(value.GetTime()) / kMsPerDay;
    default: return DecodeMoment(value.GetDateTime());
  }
}

void TZIDDataSet::SetMoment(const TZIDDataSetField& field, double moment) {
  if (!cursor_) throw EZIDException(10007, "Dataset not in edit or insert mode");
  const TZIDFieldDef& def = cursor_->CursorFields()[field.FieldNo];
  if (!IsDateTimeStorageType(def.StorageType())) Fail("Field '" + def.Name + "' is not a date or time field");
  TZIDVariant value(def.StorageType());
  switch (def.StorageType()) {
    case kStDate: value.SetDateFromMoment(moment); break;
    case kStTime: value.SetTimeFromMoment(moment); break;
    default: value.SetDateTimeFromMoment(moment); break;
  }
  SetData(field, value.Data());
}

std::optional<std::u16string> TZIDDataSet::GetWideText(const TZIDDataSetField& field) const {
  const uint8_t* buffer = Active() ? ValueBuffer() : nullptr;
  if (!buffer) return std::nullopt;
  const TZIDFieldDef& def = cursor_->CursorFields()[field.FieldNo];
  if (!IsWideTextDataType(def.DataType())) Fail("Field '" + def.Name + "' is not a wide text field");
  std::vector<char16_t> value(static_cast<size_t>(def.MemoryDataSize()) / 2 + 1, 0);
  if (!cursor_->GetFieldData(field.FieldNo, buffer, value.data())) return std::nullopt;
  return std::u16string(value.data());
}

void TZIDDataSet::SetWideText(const TZIDDataSetField& field, const std::u16string& text) {
  if (!cursor_) throw EZIDException(10007, "Dataset not in edit or insert mode");
  const TZIDFieldDef& def = cursor_->CursorFields()[field.FieldNo];
  if (!IsWideTextDataType(def.DataType())) Fail("Field '" + def.Name + "' is not a wide text field");
  const std::u16string value = text.substr(0, static_cast<size_t>(std::max(def.Size(), 0)));
  SetData(field, value.empty() ? nullptr : value.c_str());
}

std::optional<std::string> TZIDDataSet::GetTextAt(const TZIDBookmark& bookmark, const TZIDDataSetField& field) {
  if (!Active() || bookmark.size() != RecordID::kStoredSize) return std::nullopt;
  const TZIDCursorPosition saved = cursor_->SavePosition();
  std::vector<uint8_t> scratch;
  cursor_->SetCurrentRecordID(RecordID::Load(bookmark.data()));
  int result = 3;
  try {
    result = ReadInto(scratch, 0);
  } catch (...) {
    cursor_->RestorePosition(saved);
    throw;
  }
  cursor_->RestorePosition(saved);
  return result == 0 ? TextOf(field, scratch.data()) : std::nullopt;
}

std::optional<std::string> TZIDDataSet::GetTextAtRecNo(int64_t number, const TZIDDataSetField& field) {
  if (!Active()) return std::nullopt;
  const TZIDCursorPosition saved = cursor_->SavePosition();
  std::vector<uint8_t> scratch;
  int result = 3;
  try {
    cursor_->GoToRecNo(number);
    result = ReadInto(scratch, 0);
  } catch (...) {
    cursor_->RestorePosition(saved);
    throw;
  }
  cursor_->RestorePosition(saved);
  return result == 0 ? TextOf(field, scratch.data()) : std::nullopt;
}

std::vector<std::optional<std::string>> TZIDDataSet::GetTextsAtRecNo(int64_t number) {
  std::vector<std::optional<std::string>> texts;
  if (!Active()) return texts;
  const TZIDCursorPosition saved = cursor_->SavePosition();
  std::vector<uint8_t> scratch;
  int result = 3;
  try {
    cursor_->GoToRecNo(number);
    result = ReadInto(scratch, 0);
  } catch (...) {
    cursor_->RestorePosition(saved);
    throw;
  }
  cursor_->RestorePosition(saved);
  if (result != 0) return texts;
  for (const TZIDDataSetField& field : fields_) {
    const uint8_t type = field.DataType;
    const bool text = IsTextDataType(type) && !IsWideTextDataType(type) && type != kDtGuid;
    texts.push_back(text ? TextOf(field, scratch.data()) : std::nullopt);
  }
  return texts;
}

}  // namespace zid
