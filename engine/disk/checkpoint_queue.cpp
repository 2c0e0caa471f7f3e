// TZIDCheckpointQueue (checkpoint_queue.h): the commits waiting in memory
// for the checkpoint, their spare entries and the pages a cached page
// serves.
#include "disk/checkpoint_queue.h"

#include <cstring>
#include <iterator>
#include <new>
#include <utility>

namespace zid {

std::vector<std::uint8_t>& TZIDCheckpointQueue::Entry(TZIDCommitImage& image, PageNo pageNo, bool& added) {
  auto it = image.pages.find(pageNo);
  added = it == image.pages.end();
  if (added && !spares_.empty()) {
    // An entry (and its page buffer) a logged commit left over.
    auto spare = std::move(spares_.back());
    spares_.pop_back();
    spare.key() = pageNo;
    it = image.pages.insert(std::move(spare)).position;
  } else if (added) {
    it = image.pages.try_emplace(pageNo).first;
  }
  return it->second;
}

void TZIDCheckpointQueue::Keep(TZIDCommitImage&& image, const StopSharing& stopSharing) {
  for (auto page = image.pages.begin(); page != image.pages.end();) {
    const auto next = std::next(page);
    if (!patched_.empty()) patched_.erase(page->first);
    if (!inCache_.empty() && EndSharing(page->first)) stopSharing(page->first);
    logged_.MarkSealed(page->first, image.IsSealed(page->first));
    auto it = logged_.pages.find(page->first);
    if (it == logged_.pages.end()) {
      logged_.pages.insert(image.pages.extract(page));  // the entry moves as it is
    } else {
      it->second.swap(page->second);
      // The older copy's entry and buffer take the next commit's copy of a page.
      if (spares_.size() < kSparePages) spares_.push_back(image.pages.extract(page));
    }
    page = next;
  }
  if (image.header) logged_.header = image.header;
  if (image.fileSize >= 0) logged_.fileSize = image.fileSize;
  image.Clear();
}

void TZIDCheckpointQueue::Drop(PageNo pageNo, const StopSharing& stopSharing) {
  logged_.pages.erase(pageNo);
  patched_.erase(pageNo);
  if (EndSharing(pageNo)) stopSharing(pageNo);
}

void TZIDCheckpointQueue::Patch(PageNo pageNo, std::uint32_t offset, const void* buffer, std::uint32_t count) {
  auto it = logged_.pages.find(pageNo);
  if (it == logged_.pages.end()) return;
  std::memcpy(it->second.data() + offset, buffer, count);
  // The log's image of the page lacks these bytes: the page's next record
  // carries it whole.
  patched_.insert(pageNo);
}

void TZIDCheckpointQueue::TakeBack(PageNo pageNo, const std::uint8_t* bytes, std::size_t size) {
  if (!ServedByCache(pageNo)) return;
  bool added = false;
  // Sealed or not, as when it was shared: its mark stayed.
  Entry(logged_, pageNo, added).assign(bytes, bytes + size);
  inCache_.erase(pageNo);
}

void TZIDCheckpointQueue::ShareWithCache(
    const std::function<TZIDPage*(PageNo, const std::vector<std::uint8_t>&)>& cachedCopy,
    const std::function<void(TZIDPage&)>& share) {
  try {
    for (auto page = logged_.pages.begin(); page != logged_.pages.end();) {
      const auto next = std::next(page);
      if (TZIDPage* cached = cachedCopy(page->first, page->second)) {
        inCache_.insert(page->first);
        share(*cached);
        auto node = logged_.pages.extract(page);
        if (spares_.size() < kSparePages) spares_.push_back(std::move(node));
      }
      page = next;
    }
  } catch (const std::bad_alloc&) {
    // The commit is done; the pages not yet shared keep their own copies.
  }
  ownAfterShare_ = logged_.pages.size();
}

void TZIDCheckpointQueue::Forget(const StopSharing& stopSharing) {
  logged_.Clear();
  patched_.clear();
  for (const PageNo pageNo : inCache_) stopSharing(pageNo);
  inCache_.clear();
  ownAfterShare_ = 0;
}

}  // namespace zid
