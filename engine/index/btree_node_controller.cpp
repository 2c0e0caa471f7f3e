// Tree operations on an inner page: choosing children and descending.
#include <algorithm>

#include "index/btree_controller.h"
#include "index/btree_page.h"
#include "index/index_error.h"
#include "index/key_ref.h"

namespace zid {

namespace {

// Opens child `i` with the same read or write pinning as its parent, so a walk opened to read
// never pins a child for writing.
TZIDBTreePagePtr OpenChild(TZIDBTreePage& node, int32_t sessionId, uint32_t i) {
  TZIDBTreePagePtr child =
      TZIDBTreePage::Open(node.Pages(), node.KeyRef(), sessionId, node.ChildPageNo(i), node.OpenedToRead());
  // A child must be a non-root page below its parent: anything else is a
  // corrupt or looping link that would send the descent astray.
  if (child->IsRoot() || child->GetPageNo() == node.GetPageNo()) RaiseIndexError(kErrBadPage, node.GetPageNo(), i);
  return child;
}

// Every walk that picks child 0 or the last child needs at least one entry; a node with none is
// treated as a damaged page.
void RequireEntries(const TZIDBTreePage& node) {
  if (node.EntryCount() == 0) RaiseIndexError(kErrBadPage, node.GetPageNo(), 0);
}

// Bounds the recursions that walk down without a key path (key fetches,
// freeing), so a corrupt file whose child links loop cannot recurse
// without end.
class DescentGuard {
 public:
  // Counts nested guards on this thread and raises before the count can pass the key path's level
  // limit, undoing its own step first so the count stays right for the pages still open above.
  explicit DescentGuard(const TZIDBTreePage& node) {
    if (++depth_ > TZIDKeyPath::kMaxLevels) {
      --depth_;
      RaiseIndexError(kErrBadPage, node.GetPageNo(), 0);
    }
  }
  ~DescentGuard() { --depth_; }
  DescentGuard(const DescentGuard&) = delete;
  DescentGuard& operator=(const DescentGuard&) = delete;

 private:
  static thread_local int depth_;
};

thread_local int DescentGuard::depth_ = 0;

}  // namespace

// Breaks a tie against separator `i` by comparing `key` and `ref` with the smallest entry found
// under child `i`, and by the references alone when the entries compare equal. The guard is needed
// because SmallestEntry recurses down without a path.
int TZIDBTreeNodeController::CompareTie(int32_t sessionId, uint32_t i, const uint8_t* key, const uint8_t* ref) {
  DescentGuard guard(page_);
  TZIDBTreeKeyRef& keyRef = page_.KeyRef();
  TZIDKeyBuffer lowKey = keyRef.AllocKey();
  TZIDKeyBuffer lowRef(keyRef.RefSize);
  {
    // The child is closed at the end of the block, so its pin is released before the comparison
    // runs.
    TZIDBTreePagePtr child = OpenChild(page_, sessionId, i);
    child->Controller().SmallestEntry(sessionId, lowKey.Data(), lowRef.Data());
  }
  const int c = keyRef.CompareEntry(key, lowKey.Data(), lowRef.Data(), ref, sessionId, true);
  if (c != 0) return c;
  return CompareReferences(ref, lowRef.Data(), keyRef.RefSize);
}

// A found separator names the child that starts at that entry; otherwise the insertion point minus
// one is the child whose range covers the key. With key between Key(2) and Key(3), the insertion
// point is 3 and child 2 is chosen.
uint32_t TZIDBTreeNodeController::ChooseChild(int32_t sessionId, const uint8_t* key, const uint8_t* ref) {
  RequireEntries(page_);
  const TZIDBinarySearchResult r = BinarySearch(sessionId, key, false, 1, ref, TZIDBinarySearchMode::Any);
  return static_cast<uint32_t>(r.found() ? r.index : r.index - 1);
}

// Null when the page is empty or the key equals a separator, since equal keys may then lie in more
// than one child (see the skEqual range in Candidates); otherwise it records the step on the path
// and opens that single child.
TZIDBTreePagePtr TZIDBTreeNodeController::OnlyChildFor(int32_t sessionId, const uint8_t* key, TZIDKeyPath& path) {
  const int32_t n = page_.EntryCount();
  if (n == 0) return nullptr;
  const TZIDBinarySearchResult r = BinarySearch(sessionId, key, false, 1, nullptr, TZIDBinarySearchMode::Any);
  if (r.found()) return nullptr;
  const auto i = static_cast<uint32_t>(r.index - 1);
  path.Push(page_.GetPageNo(), static_cast<int32_t>(i), n);
  return OpenChild(page_, sessionId, i);
}

// The step is pushed before the descent, so the leaf finds on the path each parent, its child
// index and its entry count when it has to split or merge.
void TZIDBTreeNodeController::Insert(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) {
  const uint32_t i = ChooseChild(sessionId, key, ref);
  path.Push(page_.GetPageNo(), static_cast<int32_t>(i), page_.EntryCount());
  TZIDBTreePagePtr child = OpenChild(page_, sessionId, i);
  child->Controller().Insert(sessionId, key, ref, path);
}

bool TZIDBTreeNodeController::Delete(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) {
  if (key == nullptr) RaiseIndexError(kErrNodeRemoveOnLeaf);
  const uint32_t i = ChooseChild(sessionId, key, ref);
  path.Push(page_.GetPageNo(), static_cast<int32_t>(i), page_.EntryCount());
  TZIDBTreePagePtr child = OpenChild(page_, sessionId, i);
  return child->Controller().Delete(sessionId, key, ref, path);
}

// Frees children before the page itself. `keepRoot` is handed down, but OpenChild refuses root
// children, so it can only keep the top page.
void TZIDBTreeNodeController::FreeSubtree(int32_t sessionId, bool keepRoot) {
  DescentGuard guard(page_);
  const uint32_t n = page_.EntryCount();
  for (uint32_t i = 0; i < n; ++i) {
    TZIDBTreePagePtr child = OpenChild(page_, sessionId, i);
    child->Controller().FreeSubtree(sessionId, keepRoot);
  }
  if (!(page_.IsRoot() && keepRoot)) TZIDBTreePage::Free(page_.Pages(), sessionId, page_.GetPageNo());
}

// The path serves as the set of pages on the current branch; meeting one again means a link loops.
void TZIDBTreeNodeController::CheckIntegrity(int32_t sessionId, TZIDKeyPath& path) {
  const int32_t self = page_.GetPageNo();
  if (path.ContainsPage(self)) RaiseIndexError(kErrCircular, self, 0);
  const uint32_t n = page_.EntryCount();
  if (n == 0) RaiseIndexError(kErrBadPage, self, 0);
  TZIDBTreeKeyRef& keyRef = page_.KeyRef();
  auto compare = [&](const uint8_t* a, const uint8_t* b) {
    return keyRef.CompareEntry(a, b, nullptr, nullptr, sessionId, false);
  };
  // Starts at 1 because entry 0's key is not compared as a separator, and it may be left zero by
  // InsertAt.
  for (uint32_t i = 1; i + 1 < n; ++i)
    if (compare(page_.Key(i), page_.Key(i + 1)) > 0) RaiseIndexError(kErrNodeOrder, self, i);

  TZIDKeyBuffer low = keyRef.AllocKey(), high = keyRef.AllocKey();
  bool leafChildren = false;
  // Each child must be the same kind as child 0 and not be empty, link to its neighbouring
  // children, and hold only keys within [Key(i), Key(i+1)].
  for (uint32_t i = 0; i < n; ++i) {
    TZIDBTreePagePtr child = OpenChild(page_, sessionId, i);
    if (i == 0) leafChildren = child->IsLeaf();
    if (child->IsLeaf() != leafChildren || child->EntryCount() == 0) RaiseIndexError(kErrBadPage, self, i);
    if (i > 0 && child->PrevPageNo() != page_.ChildPageNo(i - 1)) RaiseIndexError(kErrPrevLink, self, i);
    if (i + 1 < n && child->NextPageNo() != page_.ChildPageNo(i + 1)) RaiseIndexError(kErrNextLink, self, i);
    child->Controller().SmallestKey(sessionId, low.Data());
    child->Controller().LargestKey(sessionId, high.Data());
    if (i > 0 && compare(low.Data(), page_.Key(i)) < 0) RaiseIndexError(kErrChildRange, self, i);
    if (i + 1 < n && compare(high.Data(), page_.Key(i + 1)) > 0) RaiseIndexError(kErrChildRange, self, i);
    // Pushed and popped around each recursion, so the path holds just this branch when the next
    // child is checked.
    path.Push(self, static_cast<int32_t>(i), static_cast<int32_t>(n));
    child->Controller().CheckIntegrity(sessionId, path);
    path.Pop();
  }
}

// Tries each candidate child in order; a failed child's step is popped, so on success the path
// ends at the entry that was found.
bool TZIDBTreeNodeController::FindExact(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) {
  int32_t lowest = 0, highest = -1;
  Candidates(sessionId, TZIDSearchKind::skEqual, key, lowest, highest);
  const int32_t n = page_.EntryCount();
  for (int32_t c = lowest; c <= highest; ++c) {
    path.Push(page_.GetPageNo(), c, n);
    TZIDBTreePagePtr child = OpenChild(page_, sessionId, static_cast<uint32_t>(c));
    if (child->Controller().FindExact(sessionId, key, ref, path)) return true;
    path.Pop();
  }
  return false;
}

bool TZIDBTreeNodeController::GoFirst(int32_t sessionId, TZIDKeyPath& path) {
  RequireEntries(page_);
  path.Push(page_.GetPageNo(), 0, page_.EntryCount());
  TZIDBTreePagePtr child = OpenChild(page_, sessionId, 0);
  return child->Controller().GoFirst(sessionId, path);
}

bool TZIDBTreeNodeController::GoLast(int32_t sessionId, TZIDKeyPath& path) {
  RequireEntries(page_);
  const int32_t n = page_.EntryCount();
  path.Push(page_.GetPageNo(), n - 1, n);
  TZIDBTreePagePtr child = OpenChild(page_, sessionId, static_cast<uint32_t>(n - 1));
  return child->Controller().GoLast(sessionId, path);
}

// Narrows the children worth visiting to [lowest, highest]; a null key or skAny keeps them all.
// With n = 5 and the key equal to Key(2) and Key(3), skEqual gives 1..3, because child 1 may end
// with equal keys. With no equal separator and insertion point 3, only child 2 is left.
void TZIDBTreeNodeController::Candidates(int32_t sessionId, TZIDSearchKind kind, const uint8_t* key, int32_t& lowest,
                                         int32_t& highest) {
  const int32_t n = page_.EntryCount();
  lowest = 0;
  highest = n - 1;
  if (key == nullptr || kind == TZIDSearchKind::skAny || n == 0) return;
  const Bounds b = EqualBounds(sessionId, key, false, 1);
  switch (kind) {
    case TZIDSearchKind::skEqual:
      lowest = b.found ? std::max(b.firstEqual - 1, 0) : b.insertAt - 1;
      highest = b.found ? b.lastEqual : b.insertAt - 1;
      break;
    case TZIDSearchKind::skLess:
      highest = b.found ? b.firstEqual - 1 : b.insertAt - 1;
      break;
    case TZIDSearchKind::skGreater:
      lowest = b.found ? b.lastEqual : b.insertAt - 1;
      break;
    case TZIDSearchKind::skLessEqual:
      highest = b.found ? b.lastEqual : b.insertAt - 1;
      break;
    case TZIDSearchKind::skGreaterEqual:
      lowest = b.found ? b.firstEqual - 1 : b.insertAt - 1;
      break;
    case TZIDSearchKind::skAny:
      break;
  }
  // Clamped at the end, since firstEqual - 1 or insertAt - 1 can fall below 0.
  lowest = std::max(lowest, 0);
  highest = std::min(highest, n - 1);
}

bool TZIDBTreeNodeController::Search(int32_t sessionId, TZIDSearchKind kind, bool last, const uint8_t* key,
                                     TZIDKeyPath& path, uint8_t* foundRef) {
  const int32_t n = page_.EntryCount();
  if (n == 0) return false;
  int32_t lowest = 0, highest = -1;
  Candidates(sessionId, kind, key, lowest, highest);
  const int32_t step = last ? -1 : 1;
  // With `last` it walks from highest down, so the first match is the largest one.
  for (int32_t c = last ? highest : lowest; c >= lowest && c <= highest; c += step) {
    path.Push(page_.GetPageNo(), c, n);
    TZIDBTreePagePtr child = OpenChild(page_, sessionId, static_cast<uint32_t>(c));
    if (child->Controller().Search(sessionId, kind, last, key, path, foundRef)) return true;
    path.Pop();
  }
  return false;
}

void TZIDBTreeNodeController::SmallestKey(int32_t sessionId, uint8_t* key) {
  DescentGuard guard(page_);
  RequireEntries(page_);
  OpenChild(page_, sessionId, 0)->Controller().SmallestKey(sessionId, key);
}

void TZIDBTreeNodeController::LargestKey(int32_t sessionId, uint8_t* key) {
  DescentGuard guard(page_);
  RequireEntries(page_);
  OpenChild(page_, sessionId, page_.EntryCount() - 1u)->Controller().LargestKey(sessionId, key);
}

void TZIDBTreeNodeController::SmallestEntry(int32_t sessionId, uint8_t* key, uint8_t* ref) {
  DescentGuard guard(page_);
  RequireEntries(page_);
  OpenChild(page_, sessionId, 0)->Controller().SmallestEntry(sessionId, key, ref);
}

void TZIDBTreeNodeController::LargestEntry(int32_t sessionId, uint8_t* key, uint8_t* ref) {
  DescentGuard guard(page_);
  RequireEntries(page_);
  OpenChild(page_, sessionId, page_.EntryCount() - 1u)->Controller().LargestEntry(sessionId, key, ref);
}

}  // namespace zid
