// TZIDSortedPageList: the page objects of the shared cache or of one
// session's private pages, found by page number, kept in order of use for
// the cache's choice of victim, and listed in page-number order on demand.
// The list owns the page objects it holds: deleting an entry frees its page,
// extracting one hands the page over to the caller.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/types.h"
#include "disk/page.h"

namespace zid {

class TZIDSortedPageList {
 public:
  TZIDSortedPageList();
  ~TZIDSortedPageList();
  TZIDSortedPageList(const TZIDSortedPageList&) = delete;
  TZIDSortedPageList& operator=(const TZIDSortedPageList&) = delete;

  // Inserts the page (its PageNo must not be present) as the most recently
  // used and points the page's list at this list.
  TZIDPage* Add(std::unique_ptr<TZIDPage> page);
  TZIDPage* Find(PageNo pageNo) const;
  // Removes the entry and frees its page. 20165 on an empty list, 20166
  // when the number is not present.
  void Delete(PageNo pageNo);
  // Removes the entry and returns its page (null when not present).
  std::unique_ptr<TZIDPage> Extract(PageNo pageNo);
  // Makes the page the most recently used; 20167 "Page not found". A
  // retained page joins the retained pages' order of use, any other the
  // ordinary pages' (see LeastRecentlyUsedOf).
  void Touch(PageNo pageNo, bool retained = false);
  // The least recently used (added or touched longest ago) among the
  // retained pages only, or among the others only; null when there is
  // none. With skipPinned, pages in use are passed over.
  TZIDPage* LeastRecentlyUsedOf(bool retained, bool skipPinned = false) const;
  // The least recently used ordinary page, or when there is none the least
  // recently used retained page.
  TZIDPage* LeastRecentlyUsed(bool skipPinned = false) const;
  std::int32_t RetainedCount() const { return retainedCount_; }
  // Removes and frees every page.
  void Clear();
  // Empties the list, handing each page to take in page-number order (what
  // one Extract per page would do, without emptying the table slot by
  // slot). Pages not yet handed over when take throws are freed.
  template <typename F>
  void TakeAll(F&& take);

  std::int32_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  // The i-th page in page-number order. The order is built at the first
  // call after a change, so a loop over it must not add or remove pages.
  TZIDPage* At(std::int32_t i) const { return Ordered()[static_cast<std::size_t>(i)]; }
  PageNo PageNoAt(std::int32_t i) const { return At(i)->GetPageNo(); }
  // Calls f with every page (the ordinary ones, then the retained ones,
  // each least recently used first); f must not add or remove pages.
  template <typename F>
  void ForEachByUse(F&& f) const {
    for (const Chain& chain : chains_)
      for (TZIDPage* p = chain.oldest; p; p = p->newer_) f(p);
  }

 private:
  // One order of use, a list through the pages themselves: O(1) to touch,
  // to remove and to find the victim, whatever the number of pages.
  struct Chain {
    TZIDPage* oldest = nullptr;
    TZIDPage* newest = nullptr;
  };
  const std::vector<TZIDPage*>& Ordered() const;
  void LinkNewest(TZIDPage* page, bool retained);
  void Unlink(TZIDPage* page);

  // The slot of pageNo in slots_, or of the empty slot where it would go.
  std::size_t SlotOf(PageNo pageNo) const;
  void Rehash(std::size_t slotCount);

  // The pages by number: an open-addressed table (linear probing, a power
  // of two of slots, at most half full), 8 bytes a slot. Owns its pages.
  std::vector<TZIDPage*> slots_;
  std::int32_t count_ = 0;
  Chain chains_[2];  // [0] ordinary pages, [1] retained pages
  std::int32_t retainedCount_ = 0;
  mutable std::vector<TZIDPage*> ordered_;
  mutable bool orderedValid_ = true;
  // The page the last search found: a walk pins the same page once per
  // record, and a release touches the page just found.
  mutable TZIDPage* lastFound_ = nullptr;
};

template <typename F>
void TZIDSortedPageList::TakeAll(F&& take) {
  if (count_ == 0) return;
  std::vector<TZIDPage*> pages;
  Ordered();
  pages.swap(ordered_);
  // A list that held a big transaction's pages gives the room back.
  if (slots_.size() > 64) std::vector<TZIDPage*>().swap(slots_);
  else std::fill(slots_.begin(), slots_.end(), nullptr);
  count_ = 0;
  chains_[0] = chains_[1] = Chain{};
  retainedCount_ = 0;
  lastFound_ = nullptr;
  orderedValid_ = false;
  // The storage of the order goes back for the next round, unless a big
  // transaction grew it.
  struct GiveBack {
    TZIDSortedPageList& list;
    std::vector<TZIDPage*>& pages;
    std::size_t next = 0;
    ~GiveBack() {
      for (; next < pages.size(); ++next) delete pages[next];
      pages.clear();
      if (pages.capacity() <= 64) list.ordered_.swap(pages);
    }
  } giveBack{*this, pages};
  for (; giveBack.next < pages.size();) {
    TZIDPage* page = pages[giveBack.next++];
    page->older_ = page->newer_ = nullptr;
    page->retained_ = false;
    if (page->list_ == this) page->list_ = nullptr;
    take(std::unique_ptr<TZIDPage>(page));
  }
}

}  // namespace zid
