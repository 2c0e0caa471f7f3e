// Page lists: a hash by page number, two lists in order of use, and the
// page-number order sorted when asked for.
#include "disk/sorted_page_list.h"

#include <algorithm>

#include "common/exception.h"

namespace zid {

TZIDSortedPageList::TZIDSortedPageList() = default;
TZIDSortedPageList::~TZIDSortedPageList() = default;

void TZIDSortedPageList::LinkNewest(TZIDPage* page, bool retained) {
  Chain& chain = chains_[retained ? 1 : 0];
  page->retained_ = retained;
  page->useStamp_ = ++useCounter_;
  page->older_ = chain.newest;
  page->newer_ = nullptr;
  if (chain.newest) chain.newest->newer_ = page;
  else chain.oldest = page;
  chain.newest = page;
  if (retained) ++retainedCount_;
}

void TZIDSortedPageList::Unlink(TZIDPage* page) {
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
  auto [it, inserted] = pages_.try_emplace(pageNo);
  if (!inserted) throw EZIDException(20166 /* never two entries per number */,
                                     "TSortedPageList.Add - duplicate element, key = %d", pageNo);
  TZIDPage* raw = page.get();
  it->second = std::move(page);
  raw->list_ = this;
  LinkNewest(raw, false);
  orderedValid_ = false;
  return raw;
}

TZIDPage* TZIDSortedPageList::Find(PageNo pageNo) const {
  if (lastFound_ && lastFound_->GetPageNo() == pageNo) return lastFound_;
  auto it = pages_.find(pageNo);
  if (it == pages_.end()) return nullptr;
  lastFound_ = it->second.get();
  return lastFound_;
}

std::unique_ptr<TZIDPage> TZIDSortedPageList::Extract(PageNo pageNo) {
  auto it = pages_.find(pageNo);
  if (it == pages_.end()) return nullptr;
  std::unique_ptr<TZIDPage> page = std::move(it->second);
  pages_.erase(it);
  Unlink(page.get());
  if (lastFound_ == page.get()) lastFound_ = nullptr;
  if (page->list_ == this) page->list_ = nullptr;
  orderedValid_ = false;
  return page;
}

void TZIDSortedPageList::Delete(PageNo pageNo) {
  if (pages_.empty()) throw EZIDException(20165, "TSortedPageList.Delete - no elements in array!");
  if (!Find(pageNo))
    throw EZIDException(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        pageNo, Count());
  Extract(pageNo);  // the page object dies here
}

void TZIDSortedPageList::Touch(PageNo pageNo, bool retained) {
  TZIDPage* page = Find(pageNo);
  if (!page) throw EZIDException(20167, "Page not found");
  if (page->retained_ == retained && page == chains_[retained ? 1 : 0].newest) return;
  Unlink(page);
  LinkNewest(page, retained);
}

TZIDPage* TZIDSortedPageList::LeastRecentlyUsedOf(bool retained, bool skipPinned) const {
  for (TZIDPage* p = chains_[retained ? 1 : 0].oldest; p; p = p->newer_) {
    if (!skipPinned || p->useCount_ == 0) return p;
  }
  return nullptr;
}

TZIDPage* TZIDSortedPageList::LeastRecentlyUsed(bool skipPinned) const {
  TZIDPage* ordinary = LeastRecentlyUsedOf(false, skipPinned);
  TZIDPage* retained = LeastRecentlyUsedOf(true, skipPinned);
  if (!ordinary) return retained;
  if (!retained) return ordinary;
  return ordinary->useStamp_ < retained->useStamp_ ? ordinary : retained;
}

void TZIDSortedPageList::Clear() {
  chains_[0] = chains_[1] = Chain{};
  retainedCount_ = 0;
  lastFound_ = nullptr;
  pages_.clear();
  ordered_.clear();
  orderedValid_ = true;
}

const std::vector<TZIDPage*>& TZIDSortedPageList::Ordered() const {
  if (!orderedValid_) {
    ordered_.clear();
    ordered_.reserve(pages_.size());
    for (const auto& [pageNo, page] : pages_) ordered_.push_back(page.get());
    std::sort(ordered_.begin(), ordered_.end(),
              [](const TZIDPage* a, const TZIDPage* b) { return a->GetPageNo() < b->GetPageNo(); });
    orderedValid_ = true;
  }
  return ordered_;
}

}  // namespace zid
