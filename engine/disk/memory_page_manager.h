// TZIDMemoryPageManager: a page manager whose pages live in the process's
// memory and never reach a file. It serves the memory database (tables
// opened in memory, alive for the process) and a table's temporary indexes.
// Each committed page is one engine buffer in a store indexed by page
// number; page numbers freed at commit (or allocated by a rolled-back
// transaction) are handed out again. The cache, the sessions' private
// pages, commit and rollback are the base class's rules unchanged, so a
// transaction on memory pages rolls back exactly as one on a file: the
// store keeps the committed bytes until the commit copies the new ones in.
//
// A page pinned to read only (GetPageToRead) is the store's own bytes, lent
// to a page object outside the cache for as long as it is held: no copy, and
// any number of sessions may hold it at once. A commit or a free that
// replaces those bytes meanwhile gives the store fresh ones and leaves the
// lent bytes to their holders, so a pinned page never changes under a
// reader. A page a derived manager keeps elsewhere is read into a page
// object of its own for the pin, outside the cache alike. A session that
// has the page among its private pages, or holds it pinned in the cache,
// reads it through GetPage as before (its own changes).
//
// No lock, no flush, no log. Callers hold the owner's access guard, as
// with every page manager.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/memory_manager.h"
#include "disk/page_manager.h"

namespace zid {

class TZIDMemoryPageManager : public TZIDPageManager {
 public:
  explicit TZIDMemoryPageManager(std::uint16_t pageSize);
  ~TZIDMemoryPageManager() override;

  // Page numbers handed out so far (the highest plus one).
  std::int32_t PageCount() override { return nextPageNo_; }
  void AssignNewPage(TZIDPage& page) override;
  void FreePageNo(PageNo pageNo) override;
  bool ReadPage(TZIDPage& page) override;
  void WritePage(TZIDPage& page) override;
  TZIDPage* GetPageToRead(SessionID session, PageNo pageNo, bool checkCurrent, PageType expectedType) override;

  // Page numbers in use: allocated and not freed.
  std::size_t PagesInUse() const { return inUse_; }
  // Bytes the store holds for committed pages.
  std::int64_t StoredBytes() const;

 protected:
  // Whether pageNo is a number this manager handed out and did not free.
  bool IsAssigned(PageNo pageNo) const;
  // The stored bytes of a page (null when it was never committed).
  std::uint8_t* StoredPage(PageNo pageNo) const;
  // Drops the stored bytes of a page, keeping its number assigned (a
  // derived manager that moved them elsewhere).
  void DropStoredPage(PageNo pageNo);
  std::size_t StoredPageCount() const { return stored_; }
  void ReadPinReleased(TZIDPage& page) noexcept override;

 private:
  struct Slot {
    TZIDMemBlock bytes;        // empty while lent
    TZIDPage* lent = nullptr;  // the page object holding the bytes for its readers
    bool assigned = false;
  };
  // The slot's bytes stop being lent: the page object keeps them for its
  // holders and frees them when they let go.
  void Unlend(Slot& slot);
  TZIDPage* SpareReadPage();
  std::vector<Slot> slots_;  // index = page number
  std::vector<PageNo> freeList_;
  // Page objects for read pins: every one made, and those not lent now.
  std::vector<std::unique_ptr<TZIDPage>> readPages_;
  std::vector<TZIDPage*> spareReadPages_;
  PageNo nextPageNo_ = 1;  // page 0 is never handed out
  std::size_t inUse_ = 0;
  std::size_t stored_ = 0;
};

}  // namespace zid
