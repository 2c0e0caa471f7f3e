// TZIDPageOverlay (page_overlay.h): the one order in which the places a
// page's newest bytes wait in are asked.
#include "disk/page_overlay.h"

#include <cstring>
#include <utility>

namespace zid {

// Finds where a page's or the header's newest bytes still wait, asking the batch, the deferred
// writes, the spill state, pages written ahead to the log, the checkpoint queue's copies and
// cached buffers, then a reader's log view; the first hit wins. Find also reports, through plain,
// whether the bytes are a sealed page's held plain. DropGathered and PatchGathered touch only
// batch and pending.
const std::uint8_t* TZIDPageOverlay::Find(PageNo pageNo, bool* plain) {
  bool unused = false;
  // Binding to a local when plain is null lets every branch assign isPlain without a check.
  bool& isPlain = plain ? *plain : unused;
  isPlain = false;
  for (const TZIDCommitImage* image : {static_cast<const TZIDCommitImage*>(batch_), &std::as_const(pending_)}) {
    if (!image) continue;
    auto it = image->pages.find(pageNo);
    if (it != image->pages.end()) {
      isPlain = image->IsSealed(pageNo);
      return it->second.data();
    }
  }
  const std::uint16_t pageSize = backing_.PageBytes();
  if (const std::uint8_t* placed = spill_.Find(backing_.PageOffsetOf(pageNo), pageSize, &isPlain)) return placed;
  // One buffer is reused, so a written-ahead page returned here is overwritten by the next Find
  // that reads one.
  aheadPage_.resize(pageSize);
  if (backing_.ReadWrittenAhead(pageNo, aheadPage_.data())) return aheadPage_.data();
  const TZIDCommitImage& logged = queue_.Image();
  auto it = logged.pages.find(pageNo);
  if (it != logged.pages.end()) {
    isPlain = logged.IsSealed(pageNo);
    return it->second.data();
  }
  if (queue_.ServedByCache(pageNo)) {
    isPlain = logged.IsSealed(pageNo);  // the mark outlives the copy it served
    return backing_.CachedBytes(pageNo);
  }
  // The local view only says whether the page is there; its bytes come from the Backing's current
  // view, which may have been taken again.
  if (logView_.pages.empty() || !logView_.pages.count(pageNo)) return nullptr;
  TZIDCommitImage& view = backing_.CurrentLogView();
  it = view.pages.find(pageNo);
  if (it == view.pages.end()) return nullptr;
  isPlain = view.IsSealed(pageNo);
  return it->second.data();
}

const std::array<std::uint8_t, kFileHeaderSize>* TZIDPageOverlay::FindHeader() {
  for (const TZIDCommitImage* image : {static_cast<const TZIDCommitImage*>(batch_), &std::as_const(pending_),
                                       &queue_.Image(), &std::as_const(logView_)}) {
    // The local log view counts only when it holds a header; the header is then read from the
    // Backing's current view.
    if (image == &logView_ && image->header) image = &backing_.CurrentLogView();
    if (image && image->header) return &*image->header;
  }
  return nullptr;
}

void TZIDPageOverlay::DropGathered(PageNo pageNo) {
  if (batch_) batch_->pages.erase(pageNo);
  pending_.pages.erase(pageNo);
}

void TZIDPageOverlay::PatchGathered(PageNo pageNo, std::uint32_t offset, const void* buffer, std::uint32_t count) {
  for (TZIDCommitImage* image : {batch_, &pending_}) {
    if (!image) continue;
    auto it = image->pages.find(pageNo);
    if (it != image->pages.end()) std::memcpy(it->second.data() + offset, buffer, count);
  }
}

void TZIDPageOverlay::Reset() {
  pending_.Clear();
  logView_.Clear();
}

}  // namespace zid
