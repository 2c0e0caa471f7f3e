// The pages an open table keeps in the file, for integrity checks that
// compare what is reached with the free-space map.
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"
#include "index/blob_page_index.h"
#include "table/database_data.h"
#include "table/disk_table_data.h"

namespace zid {

void TZIDDiskTableData::ForEachPage(SessionID session, const std::function<void(PageNo)>& visit) {
  // The database's access guard is held for the whole walk, so no other holder of the guard can
  // change the table's managers between the visits.
  std::lock_guard guard(database_.AccessGuard());
  // Throws the not-open error before any manager pointer is touched.
  RequireOpen(kNativeTableNotOpen);
  // The locks file is optional; when it exists, its chain pages are visited first.
  if (locksFile_)
    for (PageNo p : locksFile_->ChainPages()) visit(p);
  for (PageNo p : metaDataFile_->ChainPages(session, true)) visit(p);
  for (PageNo p : countersFile_->ChainPages(session, true)) visit(p);

  // The record page index is visited in two passes: first the pages of its own B-tree, then every
  // page its entries point to; the callback returns true to keep the walk going.
  TZIDBTreeRecordPageIndex& pageIndex = recordManager_->PageIndex();
  pageIndex.Tree().ForEachPage(session, visit);
  pageIndex.ForEach(session, [&](int32_t p, uint16_t) {
    visit(p);
    return true;
  });
  const TZIDIndexDefs& indexes = indexManager_->IndexDefs();
  // An index whose RootPageNo is below 0 holds no pages and is skipped.
  for (int i = 0; i < indexes.Count(); ++i)
    if (indexes[i].RootPageNo >= 0) indexManager_->GetIndex(indexes[i].ObjectID).Tree().ForEachPage(session, visit);

  // BLOB pages are visited only when there is a BLOB manager with a root, in the same
  // tree-then-entries order as the record pages.
  if (blobManager_ && blobManager_->IndexRoot() >= 0) {
    TZIDBTreeBlobPageIndex& blobIndex = blobManager_->PageIndex();
    blobIndex.Tree().ForEachPage(session, visit);
    blobIndex.ForEach(session, [&](int32_t p, uint16_t) {
      visit(p);
      return true;
    });
  }
}

}  // namespace zid
