// The dataset's changes: insert, append and edit into the record buffer,
// post and cancel, key search (SetKey / GotoKey) and delete, each mapped
// onto the cursor, a failing status raised as EZIDEngineError.
#include "access/dataset.h"
#include "access/engine_error.h"
#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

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
  CheckActive(kNativePostInactive);
  if (state_ != TZIDDataSetState::Edit && state_ != TZIDDataSetState::Insert)
    throw EZIDException(kNativePostNotEditing, "Dataset is not in insert or edit mode");
  if (readOnly_) throw EZIDException(kNativeReadOnly, "Dataset is in read only mode");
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

void TZIDDataSet::SetKey() { StartKey(KeyTarget::Search); }

bool TZIDDataSet::GotoKey() { return SearchKey(TZIDSearchKind::skEqual); }

void TZIDDataSet::Cancel() {
  if (state_ == TZIDDataSetState::SetKey) {
    keyBuffer_.clear();
    keyTarget_ = KeyTarget::Search;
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
  CheckActive(kNativeDeleteInactive);
  if (state_ == TZIDDataSetState::SetKey) Cancel();
  if (state_ == TZIDDataSetState::Insert) {
    Cancel();
    return;
  }
  if (!hasRecord_) Fail("Cannot perform this operation on an empty dataset");
  if (readOnly_) throw EZIDException(kNativeDeleteReadOnly, "Dataset is in read only mode");
  // An edit in progress gives back its locks before the record goes.
  if (state_ == TZIDDataSetState::Edit) Cancel();
  PositionOn(active_);
  const int status = cursor_->DeleteRecord(active_.data());
  CheckEngineStatus(status);
  Resync();
  Changed();
}
}  // namespace zid
