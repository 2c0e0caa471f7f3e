// Changes that span several pages of one B-tree: splitting an overfull page
// (the root keeps its page number by moving its entries into two new
// children), merging an underfull page into a neighbour, removing the merged
// page's entry from its parent with separator repair, and collapsing a root
// left with a single child. All of them find the parents through the key
// path recorded on the way down, whose `Depth` is the level of the page
// being changed.
#pragma once

#include <cstdint>

#include "index/key_path.h"

namespace zid {

class TZIDBTreePage;

class TZIDBTreeMaintenance {
 public:
  // Splits `page`, which has just become overfull.
  static void Split(TZIDBTreePage& page, int32_t sessionId, TZIDKeyPath& path);

  // Merges an underfull `page` into its previous or else its next page when
  // both fit into one; true when it was merged (and freed). The root is
  // never merged.
  static bool Merge(TZIDBTreePage& page, int32_t sessionId, TZIDKeyPath& path);

 private:
  enum class Repair { Backward, Forward };

  static void SplitRoot(TZIDBTreePage& root, int32_t sessionId);
  static void SplitChild(TZIDBTreePage& page, int32_t sessionId, TZIDKeyPath& path);
  static void MergeIntoPrevious(TZIDBTreePage& page, TZIDBTreePage& prev, int32_t sessionId, TZIDKeyPath& path);
  static void MergeIntoNext(TZIDBTreePage& page, TZIDBTreePage& next, int32_t sessionId, TZIDKeyPath& path);
  // Removes the child entry at the path's current level from its page,
  // repairs the separators above it and rebalances that page in turn.
  // `removedLowKey` is the smallest key that moved out of the removed child
  // (null when it held none), used when the child was its parent's first.
  static void RemoveChildEntry(int32_t sessionId, TZIDKeyPath& path, Repair repair, const uint8_t* removedLowKey,
                               const TZIDBTreePage& context);
  static void CollapseRoot(TZIDBTreePage& root, int32_t sessionId);
};

}  // namespace zid
