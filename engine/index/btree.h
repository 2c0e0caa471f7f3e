// One B-tree as its users see it: a root page number, a key reference and
// the page manager its pages live in. It opens the root for every
// operation, hands the work to the root's controller, and walks key paths
// along the level links. It does not own the key reference or the page
// manager; the root page number is kept by the tree's owner (the index
// definition or the table's metadata) and handed in.
#pragma once

#include <cstdint>
#include <functional>

#include "disk/page_manager.h"
#include "index/btree_page.h"
#include "index/key_path.h"
#include "index/key_ref.h"
#include "index/search_kind.h"

namespace zid {

// Native codes of the stepping failures, which differ per kind of index.
struct TZIDStepErrors {
  int EmptyPathNext;
  int MissingLinkNext;
  int EmptyPathPrior;
  int MissingLinkPrior;
};

// Where an absent key goes: the node levels of the way down, as an insert
// records them, and the leaf with its entry count at the time. It stays
// right only while the tree does not change.
struct TZIDInsertSpot {
  bool Usable = false;
  TZIDKeyPath Path;
  int32_t LeafPageNo = -1;
  int32_t LeafEntryCount = -1;
  int32_t LeafEntryNo = -1;  // the entry the key goes before
};

class TZIDBTree {
 public:
  TZIDBTree(TZIDPageManager& pages, TZIDBTreeKeyRef& keyRef, TZIDStepErrors stepErrors);

  int32_t RootPageNo = -1;

  // Creates an empty root leaf and makes it this tree's root.
  int32_t CreateRoot(int32_t sessionId);
  // Frees every page; with `keepRoot` the root stays and is emptied.
  void Free(int32_t sessionId, bool keepRoot);

  // Inserts (key, ref). When no split followed, `path` ends with the leaf
  // the entry went to (its levels above as the descent found them); after a
  // split it is empty.
  void Insert(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path);
  // The same on the leaf `near` ends on, a path an earlier insert of this
  // tree left and no other change of the tree has touched since, when that
  // leaf alone can hold the entry (TZIDBTreeLeafController::AloneHolds):
  // inserts in key order go on without a descent. False, nothing changed,
  // when it cannot.
  bool InsertNear(int32_t sessionId, const uint8_t* key, const uint8_t* ref, const TZIDKeyPath& near,
                  TZIDKeyPath& path);
  // Takes the entry (key, ref) out; false when it is not there. When no
  // merge followed, `path` ends with the leaf the entry left (its levels
  // above as the descent found them); after a merge it is empty.
  bool Delete(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path);
  // The same on the leaf `near` ends on, a path an earlier Delete of this
  // tree left and no change of the tree's shape has touched since, when the
  // entry is on that leaf; false, nothing changed, when it is not.
  bool DeleteNear(int32_t sessionId, const uint8_t* key, const uint8_t* ref, const TZIDKeyPath& near,
                  TZIDKeyPath& path);
  bool FindExact(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path);
  // The first (or last) entry meeting `kind` for `key`; `foundRef`, when
  // given, receives its reference (RefSize bytes), read on the way.
  bool Search(int32_t sessionId, TZIDSearchKind kind, bool last, const uint8_t* key, TZIDKeyPath& path,
              uint8_t* foundRef = nullptr);
  // The first entry equal to `key` (skEqual) or at or after it
  // (skGreaterEqual), as Search finds it, sought from `from`: a path to an
  // entry of this tree as it is now (the caller knows the tree has not
  // changed since the path was taken). The key is looked for on that
  // entry's leaf when it falls after the leaf's first entry, then on the
  // leaf after it, without a descent from the root; anywhere else, and for
  // the other kinds, the search starts at the root.
  bool SearchFrom(int32_t sessionId, TZIDSearchKind kind, const uint8_t* key, const TZIDKeyPath& from,
                  TZIDKeyPath& path, uint8_t* foundRef = nullptr);
  // Whether an entry with `key` exists, as Search(skEqual) answers it. When
  // it does not and no node on the way has a separator equal to `key` (one
  // child could hold it at every level), `spot` is where Insert would put
  // it; otherwise `spot` is not usable.
  bool FindKeyOrSpot(int32_t sessionId, const uint8_t* key, TZIDInsertSpot& spot);
  // FindKeyOrSpot answered on the leaf `near` ends on (a path as for
  // InsertNear) when that leaf alone can hold `key`: `found` says whether
  // the key is there and, when it is not, `spot` is where it goes. False,
  // with neither set, when the leaf cannot answer.
  bool FindKeyOrSpotNear(int32_t sessionId, const uint8_t* key, const TZIDKeyPath& near, bool& found,
                         TZIDInsertSpot& spot);
  // The first entry with `key`, as Search(skEqual) finds it: its leaf
  // opened, and `path` ending at it; null when there is none. For a change
  // to the entry through one opening of its leaf.
  TZIDBTreePagePtr OpenFirstEqual(int32_t sessionId, const uint8_t* key, TZIDKeyPath& path, int emptyPathCode);
  // Inserts (key, ref) on the leaf of `spot` as Insert would after its own
  // descent; false, with nothing changed, when the leaf is no longer as the
  // spot found it.
  bool InsertAtSpot(int32_t sessionId, const uint8_t* key, const uint8_t* ref, const TZIDInsertSpot& spot,
                    TZIDKeyPath& path);
  bool First(int32_t sessionId, TZIDKeyPath& path);
  bool Last(int32_t sessionId, TZIDKeyPath& path);
  // Steps a path to the next / previous entry; false at the end / start,
  // with the path unchanged.
  bool Next(int32_t sessionId, TZIDKeyPath& path);
  bool Prior(int32_t sessionId, TZIDKeyPath& path);

  // Raises the engine's integrity error at the first fault found.
  void Check(int32_t sessionId);

  // Calls visit with every page of the tree, the root first, each once; a
  // page reached twice or a tree deeper than a key path raises the
  // integrity error.
  void ForEachPage(int32_t sessionId, const std::function<void(int32_t)>& visit);

  // The leaf page of a path, opened, with the path's entry checked to lie on
  // it (a path that no longer fits its page raises).
  // With `toRead` it is pinned to read only (TZIDBTreePage::OpenToRead).
  TZIDBTreePagePtr OpenLeafAt(int32_t sessionId, const TZIDKeyPath& path, int emptyPathCode, bool toRead = false);

  TZIDPageManager& Pages() const { return pages_; }
  TZIDBTreeKeyRef& KeyRef() const { return keyRef_; }

 private:
  // Searches and steps pin the pages they pass to read only: a change
  // pins them to change.
  TZIDBTreePagePtr OpenRoot(int32_t sessionId, bool toRead);
  // The leaf where entries with `key` lie, reached through nodes that each
  // have one child for it (path records them); null when a separator on the
  // way equals `key` (several children may hold it).
  TZIDBTreePagePtr DescendFor(int32_t sessionId, const uint8_t* key, TZIDKeyPath& path, bool toRead);
  void CheckKeyFits() const;
  // The leaf `near` ends on, opened, when it still is a leaf at that depth
  // (the root exactly when the path has one level) and alone can hold
  // (key, ref) (TZIDBTreeLeafController::AloneHolds); `at` is then where
  // the entry goes (without `ref`: the first entry with `key`, or where it
  // goes). Null otherwise.
  TZIDBTreePagePtr PlaceNear(int32_t sessionId, const uint8_t* key, const uint8_t* ref, const TZIDKeyPath& near,
                             bool toRead, TZIDBinarySearchResult& at);

  TZIDPageManager& pages_;
  TZIDBTreeKeyRef& keyRef_;
  TZIDStepErrors stepErrors_;
};

}  // namespace zid
