// Page lists: a hash table by page number, two lists in order of use, and the
// page-number order sorted when asked for.
#include "disk/sorted_page_list.h"

#include <algorithm>

#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

TZIDSortedPageList::TZIDSortedPageList() = default;
TZIDSortedPageList::~TZIDSortedPageList() { Clear(); }

// Callers reach this only with a non-empty table. The multiplicative hash picks a home slot, then
// linear probing steps one slot on until it finds the page or an empty slot. The loop ends because
// the table is never more than half full.
std::size_t TZIDSortedPageList::SlotOf(PageNo pageNo) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = (static_cast<std::uint32_t>(pageNo) * 2654435761u) & mask;
  while (slots_[i] && slots_[i]->GetPageNo() != pageNo) i = (i + 1) & mask;
  return i;
}

// slotCount must be a power of two larger than twice count_. Each page is reinserted at its slot
// in the new table.
void TZIDSortedPageList::Rehash(std::size_t slotCount) {
  std::vector<TZIDPage*> old(slotCount, nullptr);
  old.swap(slots_);
  for (TZIDPage* page : old)
    if (page) slots_[SlotOf(page->GetPageNo())] = page;
}

// Pushes the page on at the newest end of the chain chosen by retained.
void TZIDSortedPageList::LinkNewest(TZIDPage* page, bool retained) {
  Chain& chain = chains_[retained ? 1 : 0];
  page->retained_ = retained;
  page->older_ = chain.newest;
  page->newer_ = nullptr;
  if (chain.newest) chain.newest->newer_ = page;
  else chain.oldest = page;
  chain.newest = page;
  if (retained) ++retainedCount_;
}

void TZIDSortedPageList::Unlink(TZIDPage* page) {
  // The chain is chosen by the page's own retained_ flag, so that flag must still be set when this
  // runs; it is cleared at the end.
  Chain& chain = chains_[page->retained_ ? 1 : 0];
  if (page->older_) page->older_->newer_ = page->newer_;
  else chain.oldest = page->newer_;
  if (page->newer_) page->newer_->older_ = page->older_;
  else chain.newest = page->older_;
  page->older_ = page->newer_ = nullptr;
  if (page->retained_) --retainedCount_;
  page->retained_ = false;
}

TZIDPage* TZIDSortedPageList::Add(std::unique_ptr<TZIDPage> page) {
  const PageNo pageNo = page->GetPageNo();
  if (Find(pageNo))
    throw EZIDException(kNativeSortedListKey /* never two entries per number */,
                        "TSortedPageList.Add - duplicate element, key = %d", pageNo);
  // Grows before inserting, so the table stays at most half full. With 16 slots and 8 pages, the
  // 9th page gives 18 > 16 and the table doubles to 32. The first Add on an empty table gives 2 >
  // 0, so it starts at 16 slots.
  if (static_cast<std::size_t>(count_ + 1) * 2 > slots_.size()) Rehash(std::max<std::size_t>(16, slots_.size() * 2));
  TZIDPage* raw = page.release();
  slots_[SlotOf(pageNo)] = raw;
  ++count_;
  raw->list_ = this;
  LinkNewest(raw, false);
  orderedValid_ = false;
  return raw;
}

TZIDPage* TZIDSortedPageList::Find(PageNo pageNo) const {
  // Extract and Clear reset this cache, so it never names a page that has left the list.
  if (lastFound_ && lastFound_->GetPageNo() == pageNo) return lastFound_;
  if (count_ == 0) return nullptr;
  TZIDPage* page = slots_[SlotOf(pageNo)];
  if (page) lastFound_ = page;
  return page;
}

std::unique_ptr<TZIDPage> TZIDSortedPageList::Extract(PageNo pageNo) {
  if (count_ == 0) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = SlotOf(pageNo);
  // The slot may be the empty one where the page would go, giving null.
  std::unique_ptr<TZIDPage> page(slots_[hole]);
  if (!page) return nullptr;
  slots_[hole] = nullptr;
  // Moves back the entries after the hole that probed past it, so every
  // entry stays reachable from its home slot without tombstones.
  for (std::size_t i = (hole + 1) & mask; slots_[i]; i = (i + 1) & mask) {
    const std::size_t home = (static_cast<std::uint32_t>(slots_[i]->GetPageNo()) * 2654435761u) & mask;
    // Moves the entry into the hole if the hole lies on its probe path from home. With mask 15 and
    // hole 3, an entry at 5 with home 2 gives 3 >= 2 and moves; with home 4 it gives 1 < 2 and
    // stays.
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      slots_[hole] = slots_[i];
      slots_[i] = nullptr;
      hole = i;
    }
  }
  --count_;
  Unlink(page.get());
  if (lastFound_ == page.get()) lastFound_ = nullptr;
  if (page->list_ == this) page->list_ = nullptr;
  orderedValid_ = false;
  // A list that held a big transaction's pages gives the room back.
  if (slots_.size() > 64 && static_cast<std::size_t>(count_) * 8 < slots_.size()) Rehash(slots_.size() / 2);
  // Drops the order's storage once the list is empty, if it had grown past 64.
  if (count_ == 0 && ordered_.capacity() > 64) std::vector<TZIDPage*>().swap(ordered_);
  return page;
}

void TZIDSortedPageList::Delete(PageNo pageNo) {
  // The empty case is checked first so that it reports its own code.
  if (count_ == 0) throw EZIDException(kNativeSortedListEmpty, "TSortedPageList.Delete - no elements in array!");
  if (!Find(pageNo))
    throw EZIDException(kNativeSortedListKey, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        pageNo, Count());
  // The returned pointer is discarded, which frees the page.
  Extract(pageNo);  // the page object dies here
}

void TZIDSortedPageList::Touch(PageNo pageNo, bool retained) {
  TZIDPage* page = Find(pageNo);
  if (!page) throw EZIDException(kNativeSortedListPageNotFound, "Page not found");
  // A page already newest in the right chain is left as it is.
  if (page->retained_ == retained && page == chains_[retained ? 1 : 0].newest) return;
  Unlink(page);
  LinkNewest(page, retained);
}

TZIDPage* TZIDSortedPageList::LeastRecentlyUsedOf(bool retained, bool skipPinned) const {
  for (TZIDPage* p = chains_[retained ? 1 : 0].oldest; p; p = p->newer_) {
    // Walks from the oldest page, passing over pinned ones (useCount_ not zero).
    if (!skipPinned || p->useCount_ == 0) return p;
  }
  return nullptr;
}

TZIDPage* TZIDSortedPageList::LeastRecentlyUsed(bool skipPinned) const {
  TZIDPage* ordinary = LeastRecentlyUsedOf(false, skipPinned);
  // Ordinary pages are always chosen before retained ones.
  return ordinary ? ordinary : LeastRecentlyUsedOf(true, skipPinned);
}

void TZIDSortedPageList::Clear() {
  std::vector<TZIDPage*> slots;
  // The list is already empty when the pages are deleted.
  slots.swap(slots_);
  count_ = 0;
  chains_[0] = chains_[1] = Chain{};
  retainedCount_ = 0;
  lastFound_ = nullptr;
  ordered_.clear();
  orderedValid_ = true;
  for (TZIDPage* page : slots) delete page;
}

const std::vector<TZIDPage*>& TZIDSortedPageList::Ordered() const {
  // Built lazily from the non-empty slots, then sorted; it stays valid until the next Add or
  // Extract.
  if (!orderedValid_) {
    ordered_.clear();
    ordered_.reserve(static_cast<std::size_t>(count_));
    for (TZIDPage* page : slots_)
      if (page) ordered_.push_back(page);
    std::sort(ordered_.begin(), ordered_.end(),
              [](const TZIDPage* a, const TZIDPage* b) { return a->GetPageNo() < b->GetPageNo(); });
    orderedValid_ = true;
  }
  return ordered_;
}

}  // namespace zid
