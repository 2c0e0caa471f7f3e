// TZIDTemporaryPageManager: the page store of a table's temporary indexes.
// Its pages live in memory for as long as the table is open and never reach
// the database file, so a temporary index neither grows the file nor takes
// part in a session's transaction. Page numbers freed are reused. The page
// cache rules (pins, private pages, commit) are the base page manager's.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "disk/page_manager.h"

namespace zid {

class TZIDTemporaryPageManager : public TZIDPageManager {
 public:
  explicit TZIDTemporaryPageManager(uint16_t pageSize);
  ~TZIDTemporaryPageManager() override;

  std::int32_t PageCount() override { return nextPageNo_; }
  void AssignNewPage(TZIDPage& page) override;
  void FreePageNo(PageNo pageNo) override;
  bool ReadPage(TZIDPage& page) override;
  void WritePage(TZIDPage& page) override;

  // Pages in use (for tests: a dropped index gives all of its pages back).
  std::size_t PagesInUse() const { return store_.size(); }

 private:
  std::map<PageNo, std::vector<uint8_t>> store_;
  std::vector<PageNo> freeList_;
  PageNo nextPageNo_ = 1;
};

}  // namespace zid
