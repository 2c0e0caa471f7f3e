// TZIDPageOverlay: the places where a page's newest bytes may wait before
// the database file holds them, and the one order in which they are asked
// (newest first):
//   1. the commit being gathered (batch);
//   2. the deferred writes: allocations made outside a commit, which go
//      with the next one (pending);
//   3. pages placed in the file ahead of the commit's record and still on
//      their way (TZIDSpillState);
//   4. a big commit's pages written to the log ahead of its record (newer
//      than what waits for them in 5; never both, as a commit drops them
//      from 5 when its record is whole);
//   5. the commits whole in the log that wait for the checkpoint
//      (TZIDCheckpointQueue): their own copies, then
//   6. those a cached page's buffer serves;
//   7. a reader's view of the log's whole records (a process that does not
//      write the file sees there what writers committed and did not put in
//      place yet).
// The header is asked in the same order, of 1, 2, 5 and 7. Places 4, 6 and
// 7 are reached through the page manager that owns the log and the cache
// (Backing); the overlay holds 1, 2 and 7 itself.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/types.h"
#include "disk/checkpoint_queue.h"
#include "disk/file_layout.h"
#include "disk/redo_log.h"
#include "disk/spill_state.h"

namespace zid {

class TZIDPageOverlay {
 public:
  // What the page manager lends the lookup.
  class Backing {
   public:
    virtual std::int64_t PageOffsetOf(PageNo pageNo) const = 0;
    virtual std::uint16_t PageBytes() const = 0;
    // A page written to the log ahead of a record, into page (false: none).
    virtual bool ReadWrittenAhead(PageNo pageNo, std::uint8_t* page) = 0;
    // The cached page's buffer that serves a waiting commit's copy.
    virtual const std::uint8_t* CachedBytes(PageNo pageNo) = 0;
    // The reader's view of the log, taken again when the log it was taken
    // from is gone.
    virtual TZIDCommitImage& CurrentLogView() = 0;

   protected:
    ~Backing() = default;
  };

  TZIDPageOverlay(const TZIDSpillState& spill, const TZIDCheckpointQueue& queue, Backing& backing)
      : spill_(spill), queue_(queue), backing_(backing) {}

  // A page's newest bytes waiting anywhere, or null when the file holds
  // them. plain (when given) says whether they are a sealed page's, held
  // plain (TZIDCommitImage), rather than as stored.
  const std::uint8_t* Find(PageNo pageNo, bool* plain = nullptr);
  // The newest header waiting, or null when the file's is current.
  const std::array<std::uint8_t, kFileHeaderSize>* FindHeader();

  // Where writes go: the commit being gathered, else (deferred) the
  // deferred writes, else (null) the file.
  TZIDCommitImage* WriteTarget(bool deferred) { return batch_ ? batch_ : deferred ? &pending_ : nullptr; }
  TZIDCommitImage* Batch() const { return batch_; }
  void SetBatch(TZIDCommitImage* batch) { batch_ = batch; }
  TZIDCommitImage& Pending() { return pending_; }
  const TZIDCommitImage& Pending() const { return pending_; }
  // Copies gathered before a page goes in place are older: dropped.
  void DropGathered(PageNo pageNo);
  // count bytes at offset of the copies of pageNo gathered take buffer's
  // (the waiting commits' copy is the queue's to patch).
  void PatchGathered(PageNo pageNo, std::uint32_t offset, const void* buffer, std::uint32_t count);

  // The reader's view of the log's whole records, and where they end.
  TZIDCommitImage& LogView() { return logView_; }
  TZIDRedoLog::ViewMark& LogViewMark() { return logViewMark_; }

  // A file made or opened: nothing waits.
  void Reset();

 private:
  const TZIDSpillState& spill_;
  const TZIDCheckpointQueue& queue_;
  Backing& backing_;
  TZIDCommitImage* batch_ = nullptr;     // the commit being gathered
  TZIDCommitImage pending_;              // deferred writes (allocations outside a commit)
  TZIDCommitImage logView_;              // a reader's view of the log's whole records
  TZIDRedoLog::ViewMark logViewMark_;    // where the log's records it took end
  std::vector<std::uint8_t> aheadPage_;  // a page written ahead, read back from the log
};

}  // namespace zid
