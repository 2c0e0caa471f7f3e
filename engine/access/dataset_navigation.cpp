// The dataset's movements: first, last, next and prior (a pending record
// posted first), record counts and numbers, and bookmarks. Reading a record
// into the active buffer is dataset.cpp's.
#include "access/dataset.h"
#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

// Navigation posts a pending record first, as the general model does.
void TZIDDataSet::SettleBeforeMove() {
  // Every movement goes through here, so a closed dataset fails before the cursor is touched, and
  // any state other than Browse is handed to Post() before the active buffer is overwritten.
  if (!Active()) Fail("Cannot perform this operation on a closed dataset");
  if (state_ != TZIDDataSetState::Browse) Post();
}

void TZIDDataSet::First() {
  SettleBeforeMove();
  cursor_->GoToBeginning();
  // hasRecord_ keeps whether the read returned 0; when it did not, the buffer is emptied and eof_
  // joins bof_, so an empty view shows both flags set.
  hasRecord_ = ReadInto(active_, 1) == 0;
  if (!hasRecord_) SetEmpty();
  bof_ = true;
  eof_ = !hasRecord_;
  Changed();
}

void TZIDDataSet::Last() {
  SettleBeforeMove();
  cursor_->GoToEnd();
  // Last mirrors First: eof_ is always set, and bof_ only when no record was read.
  hasRecord_ = ReadInto(active_, 2) == 0;
  if (!hasRecord_) SetEmpty();
  eof_ = true;
  bof_ = !hasRecord_;
  Changed();
}

void TZIDDataSet::Next() {
  SettleBeforeMove();
  // With no current record there is nothing to step from: only eof_ is set, and Changed() is not
  // called.
  if (!hasRecord_) {
    eof_ = true;
    return;
  }
  PositionOn(active_);
  if (ReadInto(active_, 1) == 0) {
    bof_ = eof_ = false;
    Changed();
  } else {
    // A failed step puts the cursor back on the record still in active_, so the dataset stays on
    // its last record with eof_ set and no Changed() notice.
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
    // As in Next, a failed step returns the cursor to the record shown and only sets bof_.
    PositionOn(active_);
    bof_ = true;
  }
}

// ---------------------------------------------------------------------------
// Counts, numbers, bookmarks

int64_t TZIDDataSet::RecordCount() { return Active() ? cursor_->VisibleRecordCount() : 0; }

int64_t TZIDDataSet::RecNo() {
  // -1 stands for no number: closed, inserting (the buffer holds no stored record yet) or without
  // a record.
  if (!Active() || state_ == TZIDDataSetState::Insert || !hasRecord_) return -1;
  // The cursor's position is restored on both paths, so asking for the number never moves it; an
  // exception is rethrown after the restore.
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
  // On a failed read, flags stay as they were and a dataset that had a record returns the cursor
  // to it; Changed() is called either way.
  if (ReadInto(active_, 0) == 0) {
    hasRecord_ = true;
    bof_ = eof_ = false;
  } else if (hasRecord_) {
    PositionOn(active_);
  }
  Changed();
}

TZIDBookmark TZIDDataSet::GetBookmark() const {
  // An empty bookmark stands for no record and sorts after every other in CompareBookmarks.
  if (!Active() || !hasRecord_ || state_ == TZIDDataSetState::Insert) return {};
  // The bookmark is a copy of the kStoredSize bytes that follow the record data in the active
  // buffer.
  const uint8_t* at = active_.data() + cursor_->RecordDataSize();
  return TZIDBookmark(at, at + RecordID::kStoredSize);
}

void TZIDDataSet::GotoBookmark(const TZIDBookmark& bookmark) {
  SettleBeforeMove();
  if (bookmark.size() != RecordID::kStoredSize) throw EZIDException(kNativeBookmarkRecord, "Cannot retrieve record");
  const TZIDCursorPosition saved = cursor_->SavePosition();
  cursor_->SetCurrentRecordID(RecordID::Load(bookmark.data()));
  // A record that cannot be read leaves the cursor where it was before the exception.
  if (ReadInto(active_, 0) != 0) {
    cursor_->RestorePosition(saved);
    throw EZIDException(kNativeBookmarkRecord, "Cannot retrieve record");
  }
  hasRecord_ = true;
  bof_ = eof_ = false;
  Changed();
}

bool TZIDDataSet::BookmarkValid(const TZIDBookmark& bookmark) {
  if (!Active() || bookmark.size() != RecordID::kStoredSize) return false;
  std::vector<uint8_t> scratch;
  // The trial read goes into a scratch buffer through ReadElsewhere, so active_ is left alone; the
  // bookmark is valid when that read returns 0.
  return ReadElsewhere([&] { cursor_->SetCurrentRecordID(RecordID::Load(bookmark.data())); }, scratch) == 0;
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
  // Order follows the record numbers in the cursor's current view: numbers 7 and 3 give 1, 3 and 7
  // give -1.
  return na == nb ? 0 : (na > nb ? 1 : -1);
}
}  // namespace zid
