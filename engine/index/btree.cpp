// Tree-level entry points and stepping along key paths.
#include "index/btree.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "index/btree_controller.h"
#include "index/index_error.h"

namespace zid {

TZIDBTree::TZIDBTree(TZIDPageManager& pages, TZIDBTreeKeyRef& keyRef, TZIDStepErrors stepErrors)
    : pages_(pages), keyRef_(keyRef), stepErrors_(stepErrors) {}

// KeySize is clamped before the unsigned sum so that a negative size cannot wrap around; the test
// below still rejects it. For example, a key of 100 bytes whose wider reference is 8 bytes gives
// widest = 108, so the page must hold 216 bytes plus the header.
void TZIDBTree::CheckKeyFits() const {
  // A split leaves at least one entry on each side and a new root holds
  // two, so two entries of either kind must fit one page.
  const uint64_t widest = uint64_t(keyRef_.KeySize < 0 ? 0 : keyRef_.KeySize) +
                          std::max<uint32_t>(keyRef_.RefSize, TZIDBTreeHeaderLayout::NodeRefSize);
  if (keyRef_.KeySize <= 0 || 2 * widest + TZIDBTreeHeaderLayout::Size > pages_.PageDataSize())
    RaiseIndexError(kErrKeyTooLong);
}

// Every entry point checks that the key fits, and that the page at RootPageNo carries the root
// mark, before any work is handed to its controller.
TZIDBTreePagePtr TZIDBTree::OpenRoot(int32_t sessionId, bool toRead) {
  CheckKeyFits();
  TZIDBTreePagePtr root = TZIDBTreePage::Open(pages_, keyRef_, sessionId, RootPageNo, toRead);
  if (!root->IsRoot()) RaiseIndexError(kErrBadPage, RootPageNo, 0);
  return root;
}

// RootPageNo is replaced by the new page's number; any earlier root is not freed here.
int32_t TZIDBTree::CreateRoot(int32_t sessionId) {
  CheckKeyFits();
  TZIDBTreePagePtr root = TZIDBTreePage::Create(pages_, keyRef_, sessionId);
  root->SetEmptyRootHeader();
  root->MarkModified();
  RootPageNo = root->GetPageNo();
  return RootPageNo;
}

// The inner block releases the root page before RootPageNo is cleared. Without keepRoot the root
// itself goes with the subtree.
void TZIDBTree::Free(int32_t sessionId, bool keepRoot) {
  {
    TZIDBTreePagePtr root = OpenRoot(sessionId, false);
    root->Controller().FreeSubtree(sessionId, keepRoot);
    if (keepRoot) {
      root->SetEmptyRootHeader();
      root->MarkModified();
    }
  }
  if (!keepRoot) RootPageNo = -1;
}

void TZIDBTree::Insert(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) {
  path.Clear();
  OpenRoot(sessionId, false)->Controller().Insert(sessionId, key, ref, path);
}

// Both a path with no levels and a tree with no root give null at once, and the caller then falls
// back to a full descent.
TZIDBTreePagePtr TZIDBTree::PlaceNear(int32_t sessionId, const uint8_t* key, const uint8_t* ref,
                                      const TZIDKeyPath& near, bool toRead, TZIDBinarySearchResult& at) {
  if (near.Count == 0 || RootPageNo == -1) return nullptr;
  CheckKeyFits();
  TZIDBTreePagePtr leaf = TZIDBTreePage::Open(pages_, keyRef_, sessionId, near.Last().PageNo, toRead);
  // The page must still be a leaf, and it must be the root exactly when the path has one level;
  // otherwise the tree's shape has changed since the path was taken.
  if (!leaf->IsLeaf() || leaf->IsRoot() != (near.Count == 1)) return nullptr;
  auto& controller = static_cast<TZIDBTreeLeafController&>(leaf->Controller());
  bool pastLast = false;
  if (!controller.AloneHolds(sessionId, key, ref, pastLast)) return nullptr;
  // Past the last entry (keys counting up) it goes at the end.
  if (pastLast) {
    at = {};
    at.outcome = TZIDBinarySearchResult::NotFound;
    at.index = leaf->EntryCount();
  } else {
    // With a reference, Any mode places the entry among equal keys by its reference; without one,
    // First gives the first entry with the key.
    at = controller.BinarySearch(sessionId, key, true, 0, ref,
                                 ref ? TZIDBinarySearchMode::Any : TZIDBinarySearchMode::First);
  }
  return leaf;
}

bool TZIDBTree::InsertNear(int32_t sessionId, const uint8_t* key, const uint8_t* ref, const TZIDKeyPath& near,
                           TZIDKeyPath& path) {
  TZIDBinarySearchResult at;
  TZIDBTreePagePtr leaf = PlaceNear(sessionId, key, ref, near, false, at);
  if (!leaf) return false;
  // Popping the leaf level leaves only the node levels, as Insert records them; InsertEntryAt then
  // works from these levels.
  path.Assign(near);
  path.Pop();
  static_cast<TZIDBTreeLeafController&>(leaf->Controller())
      .InsertEntryAt(sessionId, static_cast<uint32_t>(at.index), key, ref, path);
  return true;
}

bool TZIDBTree::FindKeyOrSpotNear(int32_t sessionId, const uint8_t* key, const TZIDKeyPath& near, bool& found,
                                  TZIDInsertSpot& spot) {
  TZIDBinarySearchResult at;
  TZIDBTreePagePtr leaf = PlaceNear(sessionId, key, nullptr, near, true, at);
  if (!leaf) return false;
  // An existing key makes the spot unusable and sets LeafEntryNo to -1.
  found = at.found();
  spot.Usable = !found;
  spot.Path.Assign(near);
  spot.Path.Pop();
  spot.LeafPageNo = leaf->GetPageNo();
  spot.LeafEntryCount = leaf->EntryCount();
  spot.LeafEntryNo = found ? -1 : at.index;
  return true;
}

bool TZIDBTree::Delete(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) {
  path.Clear();
  return OpenRoot(sessionId, false)->Controller().Delete(sessionId, key, ref, path);
}

// It checks, as PlaceNear does, that the page is still a leaf at the path's depth, then looks for
// the exact (key, ref) entry; a negative index means the entry is absent and nothing is changed.
bool TZIDBTree::DeleteNear(int32_t sessionId, const uint8_t* key, const uint8_t* ref, const TZIDKeyPath& near,
                           TZIDKeyPath& path) {
  if (near.Count == 0) return false;
  // The leaf a delete changed last: pinned to be changed again.
  TZIDBTreePagePtr leaf = TZIDBTreePage::Open(pages_, keyRef_, sessionId, near.Last().PageNo);
  if (!leaf->IsLeaf() || leaf->IsRoot() != (near.Count == 1)) return false;
  auto& controller = static_cast<TZIDBTreeLeafController&>(leaf->Controller());
  const int32_t i = controller.FindEntry(sessionId, key, ref);
  if (i < 0) return false;
  path.Assign(near);
  path.Pop();
  controller.RemoveEntryAt(sessionId, i, path);
  return true;
}

bool TZIDBTree::FindExact(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) {
  path.Clear();
  return OpenRoot(sessionId, true)->Controller().FindExact(sessionId, key, ref, path);
}

bool TZIDBTree::Search(int32_t sessionId, TZIDSearchKind kind, bool last, const uint8_t* key, TZIDKeyPath& path,
                       uint8_t* foundRef) {
  path.Clear();
  return OpenRoot(sessionId, true)->Controller().Search(sessionId, kind, last, key, path, foundRef);
}

bool TZIDBTree::SearchFrom(int32_t sessionId, TZIDSearchKind kind, const uint8_t* key, const TZIDKeyPath& from,
                           TZIDKeyPath& path, uint8_t* foundRef) {
  // Trace with a leaf holding keys 10, 20, 30. Key 20 gives x = 1, which is past the first entry,
  // so the answer is this leaf's entry 1. Key 5 gives x = 0 on the first leaf, so the search falls
  // back to the root. Key 40 gives x = 3 = n, so the search steps to the next leaf. If that leaf
  // begins with 45, x = 0 there: skGreaterEqual returns 45, while skEqual returns false.
  if (key && from.Count > 0 && (kind == TZIDSearchKind::skEqual || kind == TZIDSearchKind::skGreaterEqual)) {
    TZIDKeyPath at;
    at.Assign(from);
    // The leaf of `from`, then the one after it.
    for (int leafNo = 0; leafNo < 2; ++leafNo) {
      int32_t n = 0;
      int32_t pageNo = -1;
      TZIDBinarySearchResult first;
      {
        TZIDBTreePagePtr leaf = OpenLeafAt(sessionId, at, stepErrors_.EmptyPathNext, true);
        n = leaf->EntryCount();
        pageNo = leaf->GetPageNo();
        first = leaf->Controller().BinarySearch(sessionId, key, true, 0, nullptr, TZIDBinarySearchMode::First);
        // The reference is copied while the leaf is still open, because the leaf is released at
        // the end of this block.
        if (foundRef && first.index < n)
          std::memcpy(foundRef, leaf->Ref(static_cast<uint32_t>(first.index)), keyRef_.RefSize);
      }
      // The leaf's first entry at or after the key. Past the leaf's first
      // entry (or on the leaf after one whose entries are all below the
      // key) every earlier entry of the tree is below the key: this is the
      // tree's first such entry.
      const int32_t x = first.index;
      // An empty leaf cannot answer, so the root search below decides.
      if (n == 0) break;
      if (x < n && (x > 0 || leafNo > 0)) {
        if (kind == TZIDSearchKind::skEqual && !first.found()) return false;
        path.Assign(at);
        path.Last() = {pageNo, x, n};
        return true;
      }
      if (x < n) break;  // at or before the leaf's first entry: an earlier leaf may hold it
      // Every entry of the leaf is below the key: on to the next leaf, or
      // none is at or after it when this leaf is the last.
      at.Last() = {pageNo, n - 1, n};
      // Setting the leaf's last entry and calling Next moves `at` onto the following leaf; Next
      // returns false when this leaf is the tree's last. After two leaves the loop ends and the
      // root search decides.
      if (!Next(sessionId, at)) return false;
    }
  }
  return Search(sessionId, kind, false, key, path, foundRef);
}

// The levels that OnlyChildFor pushes onto `path` are the node levels Insert would record. The
// leaf itself is not pushed.
TZIDBTreePagePtr TZIDBTree::DescendFor(int32_t sessionId, const uint8_t* key, TZIDKeyPath& path, bool toRead) {
  path.Clear();
  TZIDBTreePagePtr page = OpenRoot(sessionId, toRead);
  while (!page->IsLeaf()) {
    auto& node = static_cast<TZIDBTreeNodeController&>(page->Controller());
    TZIDBTreePagePtr child = node.OnlyChildFor(sessionId, key, path);
    if (!child) return nullptr;
    page = std::move(child);
  }
  return page;
}

bool TZIDBTree::FindKeyOrSpot(int32_t sessionId, const uint8_t* key, TZIDInsertSpot& spot) {
  // Reset field by field: the path's levels past its count are never read.
  spot.Usable = false;
  spot.LeafPageNo = spot.LeafEntryCount = spot.LeafEntryNo = -1;
  TZIDBTreePagePtr page = DescendFor(sessionId, key, spot.Path, true);
  if (!page) {
    // Separators equal to the key: several children may hold it.
    TZIDKeyPath found;
    // The spot stays unusable, and only the existence answer from a full search is given.
    return Search(sessionId, TZIDSearchKind::skEqual, false, key, found);
  }
  const TZIDBinarySearchResult at =
      page->Controller().BinarySearch(sessionId, key, true, 0, nullptr, TZIDBinarySearchMode::First);
  // A found key returns true with the spot left unusable, as it was reset above.
  if (at.found()) return true;
  spot.Usable = true;
  spot.LeafPageNo = page->GetPageNo();
  spot.LeafEntryCount = page->EntryCount();
  spot.LeafEntryNo = at.index;
  return false;
}

// The leaf is opened for change (toRead false), so the caller can change the entry through this
// one opening.
TZIDBTreePagePtr TZIDBTree::OpenFirstEqual(int32_t sessionId, const uint8_t* key, TZIDKeyPath& path,
                                           int emptyPathCode) {
  TZIDBTreePagePtr leaf = DescendFor(sessionId, key, path, false);
  if (!leaf) {
    // When a separator matches the key, Search finds the first equal entry across children, and
    // OpenLeafAt reopens its leaf, checking the entry against the path.
    if (!Search(sessionId, TZIDSearchKind::skEqual, false, key, path)) return nullptr;
    return OpenLeafAt(sessionId, path, emptyPathCode);
  }
  const TZIDBinarySearchResult at =
      leaf->Controller().BinarySearch(sessionId, key, true, 0, nullptr, TZIDBinarySearchMode::First);
  if (!at.found()) return nullptr;
  path.Push(leaf->GetPageNo(), at.index, leaf->EntryCount());
  return leaf;
}

bool TZIDBTree::InsertAtSpot(int32_t sessionId, const uint8_t* key, const uint8_t* ref, const TZIDInsertSpot& spot,
                             TZIDKeyPath& path) {
  if (!spot.Usable) return false;
  TZIDBTreePagePtr leaf = TZIDBTreePage::Open(pages_, keyRef_, sessionId, spot.LeafPageNo);
  // The spot's Path holds node levels only, so a root leaf must have Count 0. An unchanged entry
  // count is taken as the sign that the leaf still matches the spot.
  if (!leaf->IsLeaf() || leaf->EntryCount() != spot.LeafEntryCount || leaf->IsRoot() != (spot.Path.Count == 0) ||
      spot.LeafEntryNo < 0)
    return false;
  // No entry on the leaf has the key, so the tie-break by reference plays
  // no part: the key goes where the search without a reference found it,
  // provided its neighbours there still enclose it.
  auto& controller = static_cast<TZIDBTreeLeafController&>(leaf->Controller());
  const auto pos = static_cast<uint32_t>(spot.LeafEntryNo);
  if (!controller.KeyFitsBefore(sessionId, pos, key)) return false;
  path.Assign(spot.Path);
  controller.InsertEntryAt(sessionId, pos, key, ref, path);
  return true;
}

bool TZIDBTree::First(int32_t sessionId, TZIDKeyPath& path) {
  path.Clear();
  return OpenRoot(sessionId, true)->Controller().GoFirst(sessionId, path);
}

bool TZIDBTree::Last(int32_t sessionId, TZIDKeyPath& path) {
  path.Clear();
  return OpenRoot(sessionId, true)->Controller().GoLast(sessionId, path);
}

// The deepest level not yet at its last entry is found first. For example,
// [{root,0,2},{leafA,4,5}] gives k = 0: root entry 0 becomes 1, and the leaf level moves to
// leafA's next page at entry 0. Every level below k takes its page's next link, since the page
// before it has ended.
bool TZIDBTree::Next(int32_t sessionId, TZIDKeyPath& path) {
  if (path.Count == 0) RaiseIndexError(stepErrors_.EmptyPathNext, kTextInvalidPosition);
  int32_t k = path.Count - 1;
  while (k >= 0 && path.Level(k).EntryNo >= path.Level(k).EntryCount - 1) --k;
  if (k < 0) return false;
  if (k == path.Count - 1) {
    // On along the same leaf: nothing to open, nothing that can fail.
    ++path.Level(k).EntryNo;
    return true;
  }
  // Work on a copy so a failure half-way leaves the caller's path as it was.
  TZIDKeyPath next;
  next.Assign(path);
  ++next.Level(k).EntryNo;
  for (int32_t j = k + 1; j < next.Count; ++j) {
    int32_t nextNo;
    {
      // This page is released before the next one is opened, so only one page of the level is open
      // at a time.
      TZIDBTreePagePtr page = TZIDBTreePage::OpenToRead(pages_, keyRef_, sessionId, next.Level(j).PageNo);
      nextNo = page->NextPageNo();
    }
    // A level with no next page while an upper level still has entries means the links are broken,
    // and the failure is raised with this index's own code.
    if (nextNo == -1) RaiseIndexError(stepErrors_.MissingLinkNext, kTextInvalidPageNumber);
    TZIDBTreePagePtr page = TZIDBTreePage::OpenToRead(pages_, keyRef_, sessionId, nextNo);
    next.Level(j) = {nextNo, 0, page->EntryCount()};
  }
  path.Assign(next);
  return true;
}

// This mirrors Next: the deepest level past entry 0 is stepped back, and every lower level moves
// to its previous page at that page's last entry, n - 1.
bool TZIDBTree::Prior(int32_t sessionId, TZIDKeyPath& path) {
  if (path.Count == 0) RaiseIndexError(stepErrors_.EmptyPathPrior, kTextInvalidPosition);
  int32_t k = path.Count - 1;
  while (k >= 0 && path.Level(k).EntryNo < 1) --k;
  if (k < 0) return false;
  if (k == path.Count - 1) {
    --path.Level(k).EntryNo;
    return true;
  }
  TZIDKeyPath prior;
  prior.Assign(path);
  --prior.Level(k).EntryNo;
  for (int32_t j = k + 1; j < prior.Count; ++j) {
    int32_t prevNo;
    {
      TZIDBTreePagePtr page = TZIDBTreePage::OpenToRead(pages_, keyRef_, sessionId, prior.Level(j).PageNo);
      prevNo = page->PrevPageNo();
    }
    if (prevNo == -1) RaiseIndexError(stepErrors_.MissingLinkPrior, kTextInvalidPageNumber);
    TZIDBTreePagePtr page = TZIDBTreePage::OpenToRead(pages_, keyRef_, sessionId, prevNo);
    const int32_t n = page->EntryCount();
    prior.Level(j) = {prevNo, n - 1, n};
  }
  path.Assign(prior);
  return true;
}

void TZIDBTree::Check(int32_t sessionId) {
  TZIDKeyPath path;
  OpenRoot(sessionId, true)->Controller().CheckIntegrity(sessionId, path);
}

// The walk is depth-first with an explicit stack. Children are pushed in reverse so that they are
// visited left to right, each before its own children. Level 1 is the root, which OpenRoot also
// checks; the seen set catches cycles, and the level limit catches over-deep chains.
void TZIDBTree::ForEachPage(int32_t sessionId, const std::function<void(int32_t)>& visit) {
  std::unordered_set<int32_t> seen;
  std::vector<std::pair<int32_t, int32_t>> pending{{RootPageNo, 1}};  // page, level
  while (!pending.empty()) {
    const auto [pageNo, level] = pending.back();
    pending.pop_back();
    if (!seen.insert(pageNo).second || level > TZIDKeyPath::kMaxLevels) RaiseIndexError(kErrCircular, pageNo, 0);
    TZIDBTreePagePtr page =
        level == 1 ? OpenRoot(sessionId, true) : TZIDBTreePage::OpenToRead(pages_, keyRef_, sessionId, pageNo);
    visit(pageNo);
    if (page->IsLeaf()) continue;
    for (uint32_t i = page->EntryCount(); i > 0; --i) pending.push_back({page->ChildPageNo(i - 1), level + 1});
  }
}

// The path's last level must name a leaf whose entry index lies in 0 to EntryCount - 1; otherwise
// the caller's error code is raised.
TZIDBTreePagePtr TZIDBTree::OpenLeafAt(int32_t sessionId, const TZIDKeyPath& path, int emptyPathCode, bool toRead) {
  if (path.Count == 0) RaiseIndexError(emptyPathCode, kTextInvalidPosition);
  const TZIDKeyPathLevel& level = path.Last();
  TZIDBTreePagePtr leaf = TZIDBTreePage::Open(pages_, keyRef_, sessionId, level.PageNo, toRead);
  if (!leaf->IsLeaf() || level.EntryNo < 0 || level.EntryNo >= leaf->EntryCount())
    RaiseIndexError(emptyPathCode, kTextInvalidPosition);
  return leaf;
}

}  // namespace zid
