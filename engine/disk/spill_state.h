// TZIDSpillState: pages that go into the database file ahead of the
// record of the commit they belong to, past the committed end where no
// reader and no record of the log knows them: a big commit's new pages
// placed in the file (disk_checkpoint.cpp), and a big transaction's pages
// spilled before its commit (disk_commit.cpp). It keeps where placing
// starts, the contiguous pages on their way (one write per run), the sealed
// pages held plain until a group of them is enciphered side by side,
// whether any went (the file is then flushed before the record), and the
// sessions
// whose spilled pages wait for that flush or met a failed one (their
// commits are refused with its error until each rolls back).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/native_codes.h"
#include "common/types.h"
#include "disk/coalescing_writer.h"
#include "disk/database_file.h"
#include "disk/encryption_hook.h"

namespace zid {

class TZIDSpillState {
 public:
  static constexpr PageNo kNothingToPlace = std::numeric_limits<PageNo>::max();
  // Pages with consecutive numbers go in place up to kPlaceChunk bytes per
  // write.
  static constexpr std::size_t kPlaceChunk = 128 << 10;

  // Turns count whole sealed pages (plain, the first at firstOffset) into
  // their stored form where they lie, or raises the cipher's error.
  using Sealer = std::function<void(std::uint8_t* const* pages, std::size_t count, std::int64_t firstOffset)>;
  static constexpr std::size_t kSealBatch = TZIDPageEncryption::kSealBatch;

  TZIDSpillState(TZIDDatabaseFile& file, Sealer seal)
      : placed_(file, kNativePageWrite, kPlaceChunk, kPlaceWriteBack), seal_(std::move(seal)) {}

  // ---- placing: pages from a page number on go straight to the file ----
  // Pages from first on go in place until EndPlacing.
  void BeginPlacing(PageNo first) { placeFrom_ = first; }
  bool Places(PageNo pageNo) const { return pageNo >= placeFrom_; }
  // A page on its way as stored, at its offset in the file.
  void Place(std::int64_t offset, const std::uint8_t* bytes, std::size_t size) {
    ReleaseSealed();
    placedInFile_ = true;
    placed_.Add(offset, bytes, size);
  }
  // A sealed page on its way, plain: a copy waits with up to kSealBatch - 1
  // others, the group is sealed at once (its chains run side by side) and
  // goes on as stored, in the order placed.
  void PlaceSealed(std::int64_t offset, const std::uint8_t* plain, std::size_t size) {
    if (sealCount_ == kSealBatch || (sealCount_ > 0 && size != sealSize_)) ReleaseSealed();
    if (sealCount_ == 0) {
      sealSize_ = size;
      sealing_.resize(kSealBatch * size);
    }
    std::copy(plain, plain + size, sealing_.data() + sealCount_ * size);
    sealOffsets_[sealCount_++] = offset;
    placedInFile_ = true;
  }
  // The bytes of a page still held on their way, or null; plain says
  // whether they are a sealed page not enciphered yet or as stored.
  const std::uint8_t* Find(std::int64_t offset, std::size_t size, bool* plain) const {
    for (std::size_t i = sealCount_; i-- > 0;)  // the newest copy first
      if (sealOffsets_[i] == offset && size == sealSize_) {
        *plain = true;
        return sealing_.data() + i * sealSize_;
      }
    *plain = false;
    return placed_.Find(offset, size);
  }
  // What is held goes to the file (a failed cipher or write is raised).
  void Flush() {
    ReleaseSealed();
    placed_.Flush();
  }
  // The placed bytes start for the disk now (a flush follows later).
  void StartWriteBack() noexcept { placed_.StartWriteBack(); }
  // Placing is over: what was not written is dropped (a commit that failed
  // leaves what went as unused bytes past the committed end).
  void EndPlacing() noexcept {
    placeFrom_ = kNothingToPlace;
    placed_.Clear();
    sealCount_ = 0;
    sealing_ = {};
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

 private:
  // Placed bytes handed to the system's write-back at a time.
  static constexpr std::size_t kPlaceWriteBack = 256 << 10;

  // The held sealed pages enciphered together and placed. A failed cipher
  // drops the group (its copies may be half enciphered), and the placing
  // is over.
  void ReleaseSealed() {
    if (sealCount_ == 0) return;
    const std::size_t count = sealCount_;
    sealCount_ = 0;
    std::array<std::uint8_t*, kSealBatch> pages{};
    for (std::size_t i = 0; i < count; ++i) pages[i] = sealing_.data() + i * sealSize_;
    seal_(pages.data(), count, sealOffsets_[0]);
    for (std::size_t i = 0; i < count; ++i) placed_.Add(sealOffsets_[i], pages[i], sealSize_);
  }

  PageNo placeFrom_ = kNothingToPlace;
  // Contiguous pages on their way there; a flush of the file follows them
  // (at the commit), so they start for the disk as they go.
  TZIDCoalescingWriter placed_;
  Sealer seal_;
  // Sealed pages waiting plain for their group: sealCount_ copies of
  // sealSize_ bytes in sealing_, at sealOffsets_.
  std::vector<std::uint8_t> sealing_;
  std::array<std::int64_t, kSealBatch> sealOffsets_{};
  std::size_t sealCount_ = 0;
  std::size_t sealSize_ = 0;
  bool placedInFile_ = false;  // some went: the file is flushed before the record
  // Sessions whose spilled pages are not flushed yet: the next commit
  // flushes the file.
  std::unordered_set<SessionID> unflushedSpills_;
  // The file's flush failed with these sessions' spilled pages.
  std::unordered_set<SessionID> failedSpills_;
  std::exception_ptr spillFailure_;
};

}  // namespace zid
