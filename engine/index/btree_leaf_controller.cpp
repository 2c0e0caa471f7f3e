// Tree operations on a leaf page: the entries themselves.
#include <cstring>

#include "index/btree_controller.h"
#include "index/btree_maintenance.h"
#include "index/btree_page.h"
#include "index/index_error.h"
#include "index/key_ref.h"

namespace zid {

// Carries out tree operations on a leaf page, whose entries pair a key with a reference. Lookups
// use the shared BinarySearch and EqualBounds, with CompareTie ordering equal keys by their
// reference bytes. Insert and Delete find a position and hand it to InsertEntryAt or
// RemoveEntryAt. These change the page and then either push the leaf's level onto the caller's
// path or, after TZIDBTreeMaintenance splits or merges, clear it. Positioning calls such as
// GoFirst, FindExact and Search record their result by pushing (page, entry, count) onto the path.
int TZIDBTreeLeafController::CompareTie(int32_t, uint32_t i, const uint8_t*, const uint8_t* ref) {
  return CompareReferences(ref, page_.Ref(i), page_.KeyRef().RefSize);
}

void TZIDBTreeLeafController::Insert(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) {
  // With the reference as tie-break, an existing identical (key, ref) yields its own index, so the
  // new copy goes in just before it; a miss yields the insertion point.
  const TZIDBinarySearchResult at = BinarySearch(sessionId, key, true, 0, ref, TZIDBinarySearchMode::Any);
  InsertEntryAt(sessionId, static_cast<uint32_t>(at.index), key, ref, path);
}

void TZIDBTreeLeafController::InsertEntryAt(int32_t sessionId, uint32_t pos, const uint8_t* key, const uint8_t* ref,
                                            TZIDKeyPath& path) {
  // The entry is placed before the overflow check, so Split works on the page that already holds
  // it.
  page_.InsertAt(pos, key, ref);
  if (page_.IsOverfull()) {
    TZIDBTreeMaintenance::Split(page_, sessionId, path);
    path.Clear();  // the levels above may have changed
  } else {
    page_.MarkModified();
    // The pushed level names the new entry, leaving the path positioned on what was inserted.
    path.Push(page_.GetPageNo(), static_cast<int32_t>(pos), page_.EntryCount());
  }
}

bool TZIDBTreeLeafController::KeyFitsBefore(int32_t sessionId, uint32_t pos, const uint8_t* key) {
  const uint32_t n = page_.EntryCount();
  // pos may equal n, meaning after the last entry; anything beyond that never fits.
  if (pos > n) return false;
  // Two entries only: each is checked as it is read.
  if (pos > 0 && CompareKey(sessionId, key, pos - 1, nullptr, true) <= 0) return false;
  if (pos < n && CompareKey(sessionId, key, pos, nullptr, true) >= 0) return false;
  return true;
}

bool TZIDBTreeLeafController::AloneHolds(int32_t sessionId, const uint8_t* key, const uint8_t* ref, bool& pastLast) {
  pastLast = false;
  const uint32_t n = page_.EntryCount();
  // An empty leaf never claims a key.
  if (n == 0) return false;
  // Two entries only: each is checked as it is read.
  const auto order = [&](uint32_t i) {
    const int c = CompareKey(sessionId, key, i, ref, true);
    return c != 0 || ref == nullptr ? c : CompareTie(sessionId, i, key, ref);
  };
  // A key at or before the first entry may belong to an earlier leaf, so this leaf cannot claim it
  // alone.
  if (order(0) <= 0) return false;
  // With one entry the check above already shows the key is past it, so 1 stands in without a
  // second comparison.
  const int last = n == 1 ? 1 : order(n - 1);
  pastLast = last > 0;
  // On the tree's last leaf nothing follows, so any key after the first entry belongs here.
  if (page_.NextPageNo() == -1) return true;
  // Elsewhere the key must order before the last entry, or merely equal its key when no ref is
  // given.
  return last < 0 || (last == 0 && ref == nullptr);
}

int32_t TZIDBTreeLeafController::FindEntry(int32_t sessionId, const uint8_t* key, const uint8_t* ref) {
  const int32_t n = page_.EntryCount();
  const uint16_t refSize = page_.KeyRef().RefSize;
  // Without a key, entries are scanned in order for a matching reference, and the first match
  // wins.
  if (key == nullptr) {
    for (int32_t i = 0; i < n; ++i)
      if (CompareReferences(ref, page_.Ref(static_cast<uint32_t>(i)), refSize) == 0) return i;
    return -1;
  }
  const TZIDBinarySearchResult first = BinarySearch(sessionId, key, true, 0, ref, TZIDBinarySearchMode::First);
  if (!first.found()) return -1;
  if (ref == nullptr) return first.index;
  // first.index starts the run of equal keys, because the First walk ignores the tie-break; the
  // run is scanned for the reference until the key changes.
  for (int32_t i = first.index; i < n; ++i) {
    const uint32_t u = static_cast<uint32_t>(i);
    if (CompareKey(sessionId, key, u, ref, true) != 0) return -1;
    if (CompareReferences(ref, page_.Ref(u), refSize) == 0) return i;
  }
  return -1;
}

bool TZIDBTreeLeafController::Delete(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) {
  const int32_t i = FindEntry(sessionId, key, ref);
  if (i < 0) return false;
  RemoveEntryAt(sessionId, i, path);
  return true;
}

void TZIDBTreeLeafController::RemoveEntryAt(int32_t sessionId, int32_t i, TZIDKeyPath& path) {
  // The page is marked modified before the underfull check, so the removal is recorded even when
  // Merge then moves the entries away.
  page_.RemoveAt(static_cast<uint32_t>(i));
  page_.MarkModified();
  if (page_.IsUnderfull()) {
    TZIDBTreeMaintenance::Merge(page_, sessionId, path);
    path.Clear();  // the levels above may have changed
    return;
  }
  // After the removal, entry number i names the entry that followed the removed one, or equals the
  // count when the last entry was removed.
  path.Push(page_.GetPageNo(), i, page_.EntryCount());
}

void TZIDBTreeLeafController::FreeSubtree(int32_t sessionId, bool keepRoot) {
  // A leaf has no children, so only the page itself is freed, unless it is the root and keepRoot
  // is set.
  if (!(page_.IsRoot() && keepRoot)) TZIDBTreePage::Free(page_.Pages(), sessionId, page_.GetPageNo());
}

void TZIDBTreeLeafController::CheckIntegrity(int32_t sessionId, TZIDKeyPath&) {
  const uint32_t n = page_.EntryCount();
  TZIDBTreeKeyRef& keyRef = page_.KeyRef();
  // Only neighbours are compared, n - 1 comparisons for n entries, each with both entries'
  // references passed and fullCompare off.
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const int c = keyRef.CompareEntry(page_.Key(i), page_.Key(i + 1), page_.Ref(i + 1), page_.Ref(i), sessionId, false);
    if (c > 0) RaiseIndexError(kErrLeafOrder, page_.GetPageNo(), i);
    // Equal keys must have ascending references only when the key reference reports no cut
    // columns.
    if (c == 0 && keyRef.HasNoCutColumns() && CompareReferences(page_.Ref(i), page_.Ref(i + 1), keyRef.RefSize) > 0)
      RaiseIndexError(kErrLeafRefOrder, page_.GetPageNo(), i);
  }
}

bool TZIDBTreeLeafController::FindExact(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) {
  const int32_t i = FindEntry(sessionId, key, ref);
  if (i < 0) return false;
  path.Push(page_.GetPageNo(), i, page_.EntryCount());
  return true;
}

bool TZIDBTreeLeafController::GoFirst(int32_t, TZIDKeyPath& path) {
  const int32_t n = page_.EntryCount();
  if (n == 0) return false;
  path.Push(page_.GetPageNo(), 0, n);
  return true;
}

bool TZIDBTreeLeafController::GoLast(int32_t, TZIDKeyPath& path) {
  const int32_t n = page_.EntryCount();
  if (n == 0) return false;
  path.Push(page_.GetPageNo(), n - 1, n);
  return true;
}

bool TZIDBTreeLeafController::Search(int32_t sessionId, TZIDSearchKind kind, bool last, const uint8_t* key,
                                     TZIDKeyPath& path, uint8_t* foundRef) {
  const int32_t n = page_.EntryCount();
  if (n == 0) return false;
  // A null key makes every entry qualify, whatever kind was asked.
  if (key == nullptr) kind = TZIDSearchKind::skAny;
  int32_t chosen = -1;
  if (kind == TZIDSearchKind::skAny) {
    chosen = last ? n - 1 : 0;
  } else {
    // With keys 1,3,3,5 and key 3, firstEqual is 1 and lastEqual is 2: skLess chooses 0, skGreater
    // 3, skLessEqual 0 or 2 by last. With key 4, not found, insertAt is 3: skLess chooses 0 or 2,
    // skGreaterEqual 3.
    const Bounds b = EqualBounds(sessionId, key, true, 0);
    int32_t x = 0;
    switch (kind) {
      case TZIDSearchKind::skEqual:
        if (b.found) chosen = last ? b.lastEqual : b.firstEqual;
        break;
      case TZIDSearchKind::skLess:
        x = b.found ? b.firstEqual - 1 : b.insertAt - 1;
        if (x >= 0) chosen = last ? x : 0;
        break;
      case TZIDSearchKind::skGreater:
        x = b.found ? b.lastEqual + 1 : b.insertAt;
        if (x < n) chosen = last ? n - 1 : x;
        break;
      case TZIDSearchKind::skLessEqual:
        x = b.found ? b.lastEqual : b.insertAt - 1;
        if (x >= 0) chosen = last ? x : 0;
        break;
      case TZIDSearchKind::skGreaterEqual:
        x = b.found ? b.firstEqual : b.insertAt;
        if (x < n) chosen = last ? n - 1 : x;
        break;
      case TZIDSearchKind::skAny:
        break;
    }
  }
  // When no entry on this leaf qualifies, the path and foundRef are left untouched.
  if (chosen < 0) return false;
  path.Push(page_.GetPageNo(), chosen, n);
  if (foundRef) std::memcpy(foundRef, page_.Ref(static_cast<uint32_t>(chosen)), page_.KeyRef().RefSize);
  return true;
}

void TZIDBTreeLeafController::SmallestKey(int32_t, uint8_t* key) {
  // Each of these accessors raises on an empty leaf instead of returning a key.
  if (page_.EntryCount() == 0) RaiseIndexError(kErrPageEmpty);
  std::memcpy(key, page_.Key(0), page_.KeySize());
}

void TZIDBTreeLeafController::LargestKey(int32_t, uint8_t* key) {
  const uint32_t n = page_.EntryCount();
  if (n == 0) RaiseIndexError(kErrPageEmpty);
  std::memcpy(key, page_.Key(n - 1), page_.KeySize());
}

void TZIDBTreeLeafController::SmallestEntry(int32_t, uint8_t* key, uint8_t* ref) {
  if (page_.EntryCount() == 0) RaiseIndexError(kErrPageEmpty);
  std::memcpy(key, page_.Key(0), page_.KeySize());
  std::memcpy(ref, page_.Ref(0), page_.RefSize());
}

void TZIDBTreeLeafController::LargestEntry(int32_t, uint8_t* key, uint8_t* ref) {
  const uint32_t n = page_.EntryCount();
  if (n == 0) RaiseIndexError(kErrPageEmpty);
  std::memcpy(key, page_.Key(n - 1), page_.KeySize());
  std::memcpy(ref, page_.Ref(n - 1), page_.RefSize());
}

}  // namespace zid
