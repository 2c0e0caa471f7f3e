// TZIDSortedPageList: page objects kept in page-number order with an access
// stamp each, for the shared cache and each session's private pages. The
// list owns the page objects it holds: deleting an entry frees its page,
// extracting one hands the page over to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/types.h"

namespace zid {

class TZIDPage;

class TZIDSortedPageList {
 public:
  TZIDSortedPageList();
  ~TZIDSortedPageList();
  TZIDSortedPageList(const TZIDSortedPageList&) = delete;
  TZIDSortedPageList& operator=(const TZIDSortedPageList&) = delete;

  // Inserts the page (its PageNo must not be present) with a new stamp and
  // points the page's list at this list.
  TZIDPage* Add(std::unique_ptr<TZIDPage> page);
  TZIDPage* Find(PageNo pageNo) const;
  // Removes the entry and frees its page. 20165 on an empty list, 20166
  // when the number is not present.
  void Delete(PageNo pageNo);
  // Removes the entry and returns its page (null when not present).
  std::unique_ptr<TZIDPage> Extract(PageNo pageNo);
  // New stamp for the page; 20167 "Page not found".
  void Touch(PageNo pageNo);
  // The entry with the smallest stamp (ties: lowest page number); null
  // when empty. With skipPinned, pages in use are passed over.
  TZIDPage* LeastRecentlyUsed(bool skipPinned = false) const;
  // Removes and frees every page.
  void Clear();

  std::int32_t Count() const { return static_cast<std::int32_t>(pageNos_.size()); }
  bool Empty() const { return pageNos_.empty(); }
  // The i-th page in page-number order.
  TZIDPage* At(std::int32_t i) const { return entries_[i].page.get(); }
  PageNo PageNoAt(std::int32_t i) const { return pageNos_[i]; }

 private:
  struct Entry {
    std::unique_ptr<TZIDPage> page;
    std::uint64_t stamp;
  };
  // Index of pageNo, or -(insertion point) - 1.
  std::int64_t Search(PageNo pageNo) const;
  void GrowFor(std::size_t needed);
  void ShrinkIfSparse();

  std::vector<PageNo> pageNos_;
  std::vector<Entry> entries_;
  std::uint64_t accessCounter_ = 0;
  // The index the last successful search found (checked before use: any
  // insert or removal may have moved it).
  mutable std::size_t lastFound_ = 0;
  std::size_t capacity_ = 0;
  std::size_t growStep_ = 1000;
  std::size_t shrinkStep_ = 1000;
};

}  // namespace zid
