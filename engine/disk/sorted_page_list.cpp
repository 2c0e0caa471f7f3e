// Sorted arrays of page numbers and entries, searched by binary search.
#include "disk/sorted_page_list.h"

#include <algorithm>

#include "common/exception.h"
#include "disk/page.h"

namespace zid {
namespace {
constexpr std::size_t kMaxStep = 10000;
}

TZIDSortedPageList::TZIDSortedPageList() = default;
TZIDSortedPageList::~TZIDSortedPageList() = default;

std::int64_t TZIDSortedPageList::Search(PageNo pageNo) const {
  // A walk pins the same page once per record, and a release touches the
  // page it found: the last index found is tried first.
  if (lastFound_ < pageNos_.size() && pageNos_[lastFound_] == pageNo) return static_cast<std::int64_t>(lastFound_);
  auto it = std::lower_bound(pageNos_.begin(), pageNos_.end(), pageNo);
  std::int64_t index = it - pageNos_.begin();
  if (it != pageNos_.end() && *it == pageNo) {
    lastFound_ = static_cast<std::size_t>(index);
    return index;
  }
  return -index - 1;
}

void TZIDSortedPageList::GrowFor(std::size_t needed) {
  if (needed <= capacity_) return;
  growStep_ = std::min(growStep_ * 2, kMaxStep);
  capacity_ = std::max(capacity_ + growStep_, needed);
  pageNos_.reserve(capacity_);
  entries_.reserve(capacity_);
}

void TZIDSortedPageList::ShrinkIfSparse() {
  if (capacity_ - pageNos_.size() <= shrinkStep_) return;
  shrinkStep_ = std::min(shrinkStep_ * 2, kMaxStep);
  capacity_ = pageNos_.size();
  pageNos_.shrink_to_fit();
  entries_.shrink_to_fit();
}

TZIDPage* TZIDSortedPageList::Add(std::unique_ptr<TZIDPage> page) {
  std::int64_t index = Search(page->GetPageNo());
  if (index >= 0) throw EZIDException(20166 /* never two entries per number */,
                                      "TSortedPageList.Add - duplicate element, key = %d",
                                      page->GetPageNo());
  std::size_t at = static_cast<std::size_t>(-index - 1);
  GrowFor(pageNos_.size() + 1);
  TZIDPage* raw = page.get();
  raw->list_ = this;
  pageNos_.insert(pageNos_.begin() + at, raw->GetPageNo());
  entries_.insert(entries_.begin() + at, Entry{std::move(page), ++accessCounter_});
  return raw;
}

TZIDPage* TZIDSortedPageList::Find(PageNo pageNo) const {
  std::int64_t index = Search(pageNo);
  return index >= 0 ? entries_[index].page.get() : nullptr;
}

std::unique_ptr<TZIDPage> TZIDSortedPageList::Extract(PageNo pageNo) {
  std::int64_t index = Search(pageNo);
  if (index < 0) return nullptr;
  std::unique_ptr<TZIDPage> page = std::move(entries_[index].page);
  pageNos_.erase(pageNos_.begin() + index);
  entries_.erase(entries_.begin() + index);
  if (page->list_ == this) page->list_ = nullptr;
  ShrinkIfSparse();
  return page;
}

void TZIDSortedPageList::Delete(PageNo pageNo) {
  if (pageNos_.empty()) throw EZIDException(20165, "TSortedPageList.Delete - no elements in array!");
  if (Search(pageNo) < 0)
    throw EZIDException(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        pageNo, Count());
  Extract(pageNo);  // the page object dies here
}

void TZIDSortedPageList::Touch(PageNo pageNo) {
  std::int64_t index = Search(pageNo);
  if (index < 0) throw EZIDException(20167, "Page not found");
  entries_[index].stamp = ++accessCounter_;
}

TZIDPage* TZIDSortedPageList::LeastRecentlyUsed(bool skipPinned) const {
  const Entry* best = nullptr;
  for (const Entry& e : entries_) {  // page-number order: the first of equal stamps wins
    if (skipPinned && e.page->useCount_ > 0) continue;
    if (!best || e.stamp < best->stamp) best = &e;
  }
  return best ? best->page.get() : nullptr;
}

void TZIDSortedPageList::Clear() {
  pageNos_.clear();
  entries_.clear();
}

}  // namespace zid
