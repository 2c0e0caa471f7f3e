// Page index operations over a page-number-keyed B-tree.
#include "index/page_index.h"

#include <array>

#include "common/byte_order.h"
#include "common/native_codes.h"
#include "index/index_error.h"

namespace zid {

namespace {

// Keeps one 16-bit counter per file page as the reference of a B-tree entry keyed by that page
// number. Lookups go through tree_. A counter change is written into the leaf's reference bytes in
// place and the leaf is marked modified, so the tree's shape changes only when Add enters a new
// page or Subtract takes a counter to zero. FindPageWithRoom asks the subclass's HasRoom or
// RoomBelow and can hand back a spot, which AddAtSpot checks again before using it to skip the
// descent. First, Last, FindPage, Add and Subtract raise when there is no root, while Drop and
// Empty then do nothing.
constexpr TZIDStepErrors kPageIndexStepErrors{kNativePageIndexNextEmptyPath, kNativePageIndexNextLinkMissing,
                                              kNativePageIndexPriorEmptyPath, kNativePageIndexPriorLinkMissing};

std::array<uint8_t, 4> PageKey(int32_t pageNo) {
  std::array<uint8_t, 4> key{};
  StoreLE<int32_t>(key.data(), pageNo);
  return key;
}

std::array<uint8_t, 2> CounterRef(uint16_t counter) {
  std::array<uint8_t, 2> ref{};
  StoreLE<uint16_t>(ref.data(), counter);
  return ref;
}

}  // namespace

TZIDBTreePageIndex::TZIDBTreePageIndex(TZIDPageManager& pages)
    : pages_(pages), tree_(pages, keyRef_, kPageIndexStepErrors) {}

void TZIDBTreePageIndex::Create(int32_t sessionId) { tree_.CreateRoot(sessionId); }

void TZIDBTreePageIndex::Drop(int32_t sessionId) {
  // Drop and Empty differ only in the flag they pass to Free.
  if (tree_.RootPageNo == -1) return;
  tree_.Free(sessionId, false);
}

void TZIDBTreePageIndex::Empty(int32_t sessionId) {
  if (tree_.RootPageNo == -1) return;
  tree_.Free(sessionId, true);
}

bool TZIDBTreePageIndex::First(int32_t sessionId, TZIDKeyPath& path) {
  if (tree_.RootPageNo == -1) RaiseIndexError(kErrFirstNoTree);
  return tree_.First(sessionId, path);
}

bool TZIDBTreePageIndex::Last(int32_t sessionId, TZIDKeyPath& path) {
  if (tree_.RootPageNo == -1) RaiseIndexError(kErrLastNoTree);
  return tree_.Last(sessionId, path);
}

bool TZIDBTreePageIndex::Next(int32_t sessionId, TZIDKeyPath& path) { return tree_.Next(sessionId, path); }

bool TZIDBTreePageIndex::Prior(int32_t sessionId, TZIDKeyPath& path) { return tree_.Prior(sessionId, path); }

bool TZIDBTreePageIndex::FindPage(int32_t sessionId, int32_t pageNo, TZIDKeyPath& path) {
  if (tree_.RootPageNo == -1) RaiseIndexError(kErrFindNoTree);
  const auto key = PageKey(pageNo);
  return tree_.Search(sessionId, TZIDSearchKind::skEqual, false, key.data(), path);
}

uint16_t TZIDBTreePageIndex::CounterAt(int32_t sessionId, const TZIDKeyPath& path) {
  // The counter is the reference of the path's last entry. The leaf is opened from the path, not
  // searched by page number.
  TZIDBTreePagePtr leaf = tree_.OpenLeafAt(sessionId, path, kErrCounterAtEmptyPath.Code);
  return LoadLE<uint16_t>(leaf->Ref(static_cast<uint32_t>(path.Last().EntryNo)));
}

void TZIDBTreePageIndex::SetCounterAt(int32_t sessionId, const TZIDKeyPath& path, uint16_t counter) {
  TZIDBTreePagePtr leaf = tree_.OpenLeafAt(sessionId, path, kErrSetCounterAtEmptyPath.Code);
  StoreLE<uint16_t>(leaf->Ref(static_cast<uint32_t>(path.Last().EntryNo)), counter);
  leaf->MarkModified();
}

int32_t TZIDBTreePageIndex::PageAt(int32_t sessionId, const TZIDKeyPath& path) {
  TZIDBTreePagePtr leaf = tree_.OpenLeafAt(sessionId, path, kErrPageAtEmptyPath.Code);
  return LoadLE<int32_t>(leaf->Key(static_cast<uint32_t>(path.Last().EntryNo)));
}

int32_t TZIDBTreePageIndex::ScanLeafForRoom(int32_t sessionId, const TZIDKeyPath& path, int32_t step, int32_t amount,
                                            TZIDPageIndexSpot* spot) {
  TZIDBTreePagePtr leaf = tree_.OpenLeafAt(sessionId, path, kErrCounterAtEmptyPath.Code);
  const int32_t n = leaf->EntryCount();
  // Example: a last leaf of 5 entries reached at entry 4 and walked with step -1 examines entries
  // 4, 3, 2 and 1, leaving entry 0 to the forward scan. A first leaf walked from entry 0 with step
  // +1 examines entries 0 to 3.
  int32_t at = path.Last().EntryNo;
  // max(1, n - 1) entries from `at`.
  const int32_t count = n > 2 ? n - 1 : 1;
  // A leaf whose walked entries all lie in its buffer is read without a
  // check per entry (a full leaf is walked whole whenever the last page
  // fills); otherwise each entry is checked as it is read.
  const int32_t lastAt = at + step * (count - 1);
  // Example: with n = 5, a start at 4 and step -1, lastAt is 1, which lies inside the leaf, so the
  // buffer is read directly.
  const uint8_t* entries =
      at >= 0 && at < n && lastAt >= 0 && lastAt < n ? leaf->EntriesWithin(static_cast<uint32_t>(n)) : nullptr;
  const size_t entrySize = leaf->EntrySize(), keySize = leaf->KeySize();
  // When room is simply a counter below a bound, the counters are compared
  // inline.
  const int32_t below = RoomBelow(amount);
  if (entries && below >= 0) {
    // The whole walk lies in the buffer: counters read in a tight loop (a
    // last leaf of full pages is walked whole each time a page fills).
    const ptrdiff_t stride = static_cast<ptrdiff_t>(step) * static_cast<ptrdiff_t>(entrySize);
    const uint8_t* first = entries + static_cast<size_t>(at) * entrySize;
    for (int32_t examined = 0; examined < count; ++examined) {
      const uint8_t* entry = first + examined * stride;
      if (LoadLE<uint16_t>(entry + keySize) >= below) continue;
      const int32_t pageNo = LoadLE<int32_t>(entry);
      // The entry number is worked out from the start and the step, because `at` does not move in
      // this loop.
      if (spot) *spot = {pageNo, path.Last().PageNo, at + step * examined};
      return pageNo;
    }
    return -1;
  }
  // This loop serves a subclass without RoomBelow, even when the buffer is available, and any walk
  // that leaves the buffer. Here `at` advances with each entry.
  for (int32_t examined = 0; examined < count; ++examined, at += step) {
    const uint8_t* key = entries ? entries + static_cast<size_t>(at) * entrySize : leaf->Key(static_cast<uint32_t>(at));
    const uint16_t counter = LoadLE<uint16_t>(entries ? key + keySize : leaf->Ref(static_cast<uint32_t>(at)));
    if (below >= 0 ? counter < below : HasRoom(counter, amount)) {
      const int32_t pageNo = LoadLE<int32_t>(key);
      if (spot) *spot = {pageNo, path.Last().PageNo, at};
      return pageNo;
    }
  }
  return -1;
}

int32_t TZIDBTreePageIndex::FindPageWithRoom(int32_t sessionId, int32_t amount, TZIDPageIndexSpot* spot) {
  TZIDKeyPath path;
  // When Last finds no entry, there is no page to offer.
  if (!Last(sessionId, path)) return -1;
  const int32_t fromLast = ScanLeafForRoom(sessionId, path, -1, amount, spot);
  if (fromLast != -1) return fromLast;
  // Only the last and the first leaf are looked at, so pages listed on inner leaves are never
  // offered. With a single leaf, that same leaf is scanned once from each end.
  if (!First(sessionId, path)) return -1;
  return ScanLeafForRoom(sessionId, path, +1, amount, spot);
}

int32_t TZIDBTreePageIndex::AddAtSpot(int32_t sessionId, const TZIDPageIndexSpot& spot, int32_t amount) {
  // A spot counts as stale on any of these: a missing root, negative fields, a page that is no
  // longer a leaf, an entry past the count, or a different page number at the entry. Each gives -1
  // with nothing written.
  if (tree_.RootPageNo == -1 || spot.PageNo < 0 || spot.LeafPageNo < 0 || spot.EntryNo < 0) return -1;
  TZIDBTreePagePtr leaf = TZIDBTreePage::Open(pages_, keyRef_, sessionId, spot.LeafPageNo);
  const auto u = static_cast<uint32_t>(spot.EntryNo);
  if (!leaf->IsLeaf() || spot.EntryNo >= leaf->EntryCount() || LoadLE<int32_t>(leaf->Key(u)) != spot.PageNo) return -1;
  uint8_t* ref = leaf->Ref(u);
  const uint16_t counter = LoadLE<uint16_t>(ref);
  // Lack of room also gives -1 here, where Add would raise.
  if (!HasRoom(counter, amount)) return -1;
  // Example: counter 30 and amount 12 store and return 42.
  const auto raised = static_cast<uint16_t>(counter + amount);
  StoreLE<uint16_t>(ref, raised);
  leaf->MarkModified();
  return raised;
}

void TZIDBTreePageIndex::Add(int32_t sessionId, int32_t pageNo, int32_t amount) {
  if (tree_.RootPageNo == -1) RaiseIndexError(kErrFindNoTree);
  TZIDKeyPath path;
  const auto key = PageKey(pageNo);
  // The counter is found, read and raised through one opening of its leaf.
  TZIDBTreePagePtr leaf = tree_.OpenFirstEqual(sessionId, key.data(), path, kErrCounterAtEmptyPath.Code);
  // A page not yet listed enters with `amount` as its counter. HasRoom is asked only for a page
  // already in the index.
  if (!leaf) {
    const auto ref = CounterRef(static_cast<uint16_t>(amount));
    tree_.Insert(sessionId, key.data(), ref.data(), path);
    return;
  }
  uint8_t* ref = leaf->Ref(static_cast<uint32_t>(path.Last().EntryNo));
  const uint16_t counter = LoadLE<uint16_t>(ref);
  if (!HasRoom(counter, amount)) RaiseIndexError(kErrPageFull);
  StoreLE<uint16_t>(ref, static_cast<uint16_t>(counter + amount));
  leaf->MarkModified();
}

void TZIDBTreePageIndex::Subtract(int32_t sessionId, int32_t pageNo, int32_t amount, int32_t newValue) {
  if (tree_.RootPageNo == -1) RaiseIndexError(kErrSubtractNoTree);
  TZIDKeyPath path;
  const auto key = PageKey(pageNo);
  uint16_t counter;
  {
    // The counter is found, read and, while it stays above zero, lowered
    // through one opening of its leaf.
    TZIDBTreePagePtr leaf = tree_.OpenFirstEqual(sessionId, key.data(), path, kErrCounterAtEmptyPath.Code);
    if (!leaf) RaiseIndexError(kErrSubtractAbsent);
    uint8_t* ref = leaf->Ref(static_cast<uint32_t>(path.Last().EntryNo));
    counter = LoadLE<uint16_t>(ref);
    uint16_t result;
    // A newValue of 0 takes the same way as a subtraction that reaches 0: the entry is deleted.
    if (newValue >= 0) {
      result = static_cast<uint16_t>(newValue);
    } else {
      // Taking off more than the page holds would wrap the 16-bit counter
      // into a huge value and misstate the page's use from then on.
      if (counter == 0 || amount > counter) RaiseIndexError(kErrSubtractEmpty);
      result = static_cast<uint16_t>(counter - amount);
    }
    // Example: counter 5 and amount 5 give 0, so nothing is written and the entry leaves the tree
    // below.
    if (result != 0) {
      StoreLE<uint16_t>(ref, result);
      leaf->MarkModified();
      return;
    }
  }
  // The leaf pointer has gone out of scope before the delete changes the tree. The key and the old
  // counter name the entry, though the page key reference orders by page number alone.
  const auto ref = CounterRef(counter);
  tree_.Delete(sessionId, key.data(), ref.data(), path);
}

void TZIDBTreePageIndex::ForEach(int32_t sessionId, const std::function<bool(int32_t, uint16_t)>& visit) {
  TZIDKeyPath path;
  if (!First(sessionId, path)) return;
  int32_t pageNo = path.Last().PageNo;
  // A leaf chain longer than the file has pages loops: a corrupt link.
  const int64_t maxLeaves = pages_.PageCount();
  // The walk follows each leaf's next-page link rather than stepping the path, so each leaf is
  // opened once.
  for (int64_t visited = 0; pageNo != -1; ++visited) {
    // More leaves than the file has pages can only come from a loop in the leaf links. That loop
    // raises, reporting the page reached.
    if (visited >= maxLeaves) RaiseIndexError(kErrBadPage, pageNo, 0);
    TZIDBTreePagePtr leaf = TZIDBTreePage::Open(pages_, keyRef_, sessionId, pageNo);
    if (!leaf->IsLeaf()) RaiseIndexError(kErrBadPage, pageNo, 0);
    const uint32_t n = leaf->EntryCount();
    for (uint32_t i = 0; i < n; ++i)
      if (!visit(LoadLE<int32_t>(leaf->Key(i)), LoadLE<uint16_t>(leaf->Ref(i)))) return;
    pageNo = leaf->NextPageNo();
  }
}

}  // namespace zid
