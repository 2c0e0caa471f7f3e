// TZIDDatabaseFreeSpaceManager: which page number a new page gets, and
// taking freed pages back. It keeps the PFS pages (one bit per page, 1 =
// used) and EAM pages (two bits per extent: 3 = full, else not full) inside
// the database file, grows the file when no page is free and cuts free
// pages off its end. Map pages are read and written directly, outside the
// page cache and any transaction, under the file's allocation lock.
//
// The header fields LastUsedPageNo and TotalPageCount are re-read from the
// file before every public operation and written back when they changed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/types.h"

namespace zid {

class TZIDDiskPageManager;
class TZIDPage;

class TZIDDatabaseFreeSpaceManager {
 public:
  explicit TZIDDatabaseFreeSpaceManager(TZIDDiskPageManager& manager);
  ~TZIDDatabaseFreeSpaceManager();

  // A free page number, marked used (the file grows when none is free).
  PageNo Allocate();
  // Marks pageNo free, recomputes LastUsedPageNo and trims the free tail.
  void Free(PageNo pageNo);
  // 30434 "Cannot delete PFS or EAM page. PageNo=%d" for a map page.
  // Raises 30434 for a map page; every page fetch asks, so the usual page
  // numbers (before the first map page past the file's start) are answered
  // inline.
  void CheckNotMapPage(PageNo pageNo) const {
    if (pageNo >= 2 && pageNo < firstMapPageAfterStart_) return;
    CheckNotMapPageFully(pageNo);
  }
  bool IsMapPage(PageNo pageNo) const;
  // Whether the page's bit in its page free-space map says "used" (for
  // integrity checks; nothing changes).
  bool IsPageUsed(PageNo pageNo);

  // Marks a page used or free in its PFS page and its extent's EAM state.
  // 30430/30431 out of range, 30425 already used, 30427 already free.
  // Callers hold the allocation lock and have re-read the header.
  void MarkPage(PageNo pageNo, bool used);
  // The two halves of MarkPage: the PFS bit (a bit already in that state
  // raises unless tolerateSame), and the recomputed state of the page's
  // extent (30431 out of range).
  void MarkPFS(PageNo pageNo, bool used, bool tolerateSame = false);
  void UpdateEAM(PageNo pageNo);
  // Writes the PFS and EAM pages that hold the given pages' states again,
  // as they stand, each once: a commit that gathers its writes takes them,
  // so that its record holds the allocations its pages rely on even when
  // they went to the file before the commit (multi-user mode).
  void Restate(const std::vector<PageNo>& pages);
  // Takes LastUsedPageNo and TotalPageCount from the header again (a
  // reader that holds the allocation lock to see one committed state).
  void Refresh() { LoadHeaderFields(); }
  // Pages added when the file has totalPageCount pages and none is free.
  std::int32_t GrowthStep(std::int32_t totalPageCount) const;

  // Set and cleared by the session layer; read by the record layer: while
  // set, record pages are accepted whatever table they carry.
  bool OwnershipOverride() const { return ownershipOverride_; }
  void SetOwnershipOverride(bool on) { ownershipOverride_ = on; }

  std::int32_t PagesPerPFS() const { return pagesPerPFS_; }        // P
  std::int32_t ExtentsPerEAM() const { return extentsPerEAM_; }    // X
  std::int64_t PagesPerEAM() const { return pagesPerEAM_; }        // E
  std::int32_t PagesPerExtent() const { return pagesPerExtent_; }  // T
  std::int32_t LastUsedPageNo() const { return lastUsedPageNo_; }
  std::int32_t TotalPageCount() const { return totalPageCount_; }

  PageNo PFSPageNo(std::int32_t index) const;
  PageNo EAMPageNo(std::int32_t index) const;

 private:
  class MapPage;
  class OperationScope;
  // The map page pageNo as the current operation holds it, read and checked
  // for its type (nativeCode when it is not) the first time it is asked for.
  MapPage& Map(PageNo pageNo, PageType expected, int nativeCode);
  // A new map page of the type written at pageNo, held in place of any
  // object the operation had for that number.
  void NewMap(PageNo pageNo, PageType type);

  void LoadHeaderFields();
  // Writes the header when the fields differ from it.
  void StoreHeaderFields();
  PageNo SearchFreePage();
  PageNo GrowFile();
  PageNo HighestUsedPage();
  void TrimTail();
  std::int32_t LastIndex(std::int64_t pagesPerMap) const;

  TZIDDiskPageManager& manager_;
  std::int32_t pagesPerExtent_;
  std::int32_t pagesPerPFS_;
  std::int32_t extentsPerEAM_;
  std::int64_t pagesPerEAM_;
  std::int64_t firstMapPageAfterStart_ = 0;  // the smaller of the two above
  void CheckNotMapPageFully(PageNo pageNo) const;
  std::int32_t lastUsedPageNo_ = -1;
  std::int32_t totalPageCount_ = 0;
  bool ownershipOverride_ = false;
  // The map pages read by the public operation under way (nested ones
  // count scopeDepth_ up); dropped when it ends.
  std::vector<std::unique_ptr<MapPage>> held_;
  int scopeDepth_ = 0;
};

}  // namespace zid
