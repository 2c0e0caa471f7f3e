// TZIDSpillState: pages that go into the database file ahead of the
// record of the commit they belong to, past the committed end where no
// reader and no record of the log knows them: a big commit's new pages
// placed in the file (disk_checkpoint.cpp), and a big transaction's pages
// spilled before its commit (disk_commit.cpp). It keeps where placing
// starts, the contiguous pages on their way (one write per run), whether
// any went (the file is then flushed before the record), and the sessions
// whose spilled pages wait for that flush or met a failed one (their
// commits are refused with its error until each rolls back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <unordered_set>

#include "common/native_codes.h"
#include "common/types.h"
#include "disk/coalescing_writer.h"
#include "disk/database_file.h"

namespace zid {

class TZIDSpillState {
 public:
  static constexpr PageNo kNothingToPlace = std::numeric_limits<PageNo>::max();
  // Pages with consecutive numbers go in place up to kPlaceChunk bytes per
  // write.
  static constexpr std::size_t kPlaceChunk = 128 << 10;

  explicit TZIDSpillState(TZIDDatabaseFile& file) : placed_(file, kNativePageWrite, kPlaceChunk, kPlaceWriteBack) {}

  // ---- placing: pages from a page number on go straight to the file ----
  // Pages from first on go in place until EndPlacing.
  void BeginPlacing(PageNo first) { placeFrom_ = first; }
  bool Places(PageNo pageNo) const { return pageNo >= placeFrom_; }
  // A page on its way, at its offset in the file.
  void Place(std::int64_t offset, const std::uint8_t* bytes, std::size_t size) {
    placedInFile_ = true;
    placed_.Add(offset, bytes, size);
  }
  // The bytes of a page still held on their way, or null.
  const std::uint8_t* Find(std::int64_t offset, std::size_t size) const { return placed_.Find(offset, size); }
  // What is held goes to the file (a failed write is raised).
  void Flush() { placed_.Flush(); }
  // The placed bytes start for the disk now (a flush follows later).
  void StartWriteBack() noexcept { placed_.StartWriteBack(); }
  // Placing is over: what was not written is dropped (a commit that failed
  // leaves what went as unused bytes past the committed end).
  void EndPlacing() noexcept {
    placeFrom_ = kNothingToPlace;
    placed_.Clear();
    placedInFile_ = false;
  }

  // ---- spilled pages and the flush they wait for ----
  // The file must be flushed before the commit's record: pages were placed,
  // or spilled pages are not flushed yet.
  bool FileFlushOwed() const { return placedInFile_ || !unflushedSpills_.empty(); }
  bool HasUnflushedSpills() const { return !unflushedSpills_.empty(); }
  // The session's spilled pages wait for the next commit's flush (raises
  // std::bad_alloc when it cannot be noted).
  void Spilled(SessionID session) { unflushedSpills_.insert(session); }
  // The session's commit is refused with the error of the flush its
  // spilled pages met.
  void RefuseIfFailed(SessionID session) const {
    if (!failedSpills_.empty() && failedSpills_.count(session)) std::rethrow_exception(spillFailure_);
  }
  // The file's flush failed: after it the system may have dropped spilled
  // pages unwritten, and a later flush would report success without them.
  // The sessions whose pages they were can only roll back.
  void FlushFailed(std::exception_ptr failure) {
    if (unflushedSpills_.empty()) return;
    spillFailure_ = failure;
    failedSpills_.merge(unflushedSpills_);
  }
  void Flushed() noexcept { unflushedSpills_.clear(); }
  // The session's spilled pages are unused bytes past the committed end
  // now, with nothing to flush; another session's still are not.
  void RolledBack(SessionID session) noexcept {
    unflushedSpills_.erase(session);
    failedSpills_.erase(session);
    if (failedSpills_.empty()) spillFailure_ = nullptr;
  }
  // A file made or opened: no spilled page anywhere.
  void Reset() noexcept {
    unflushedSpills_.clear();
    failedSpills_.clear();
    spillFailure_ = nullptr;
  }

 private:  // Placed bytes handed to the system's write-back at a time.
  static constexpr std::size_t kPlaceWriteBack = 256 << 10;

  PageNo placeFrom_ = kNothingToPlace;
  // Contiguous pages on their way there; a flush of the file follows them
  // (at the commit), so they start for the disk as they go.
  TZIDCoalescingWriter placed_;
  bool placedInFile_ = false;  // some went: the file is flushed before the record
  // Sessions whose spilled pages are not flushed yet: the next commit
  // flushes the file.
  std::unordered_set<SessionID> unflushedSpills_;
  // The file's flush failed with these sessions' spilled pages.
  std::unordered_set<SessionID> failedSpills_;
  std::exception_ptr spillFailure_;
};

}  // namespace zid
