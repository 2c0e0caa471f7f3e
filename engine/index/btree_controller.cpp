// Binary search over one page's entries, shared by leaf and node pages.
#include "index/btree_controller.h"

#include "common/byte_order.h"
#include "index/btree_page.h"

namespace zid {

// Runs the binary search that leaf and node controllers share. BinarySearch reads the page layout
// once through ViewEntries, then gives SearchEntries a comparison chosen by key kind, plus the
// subclass's CompareTie as tie-break. The comparison is an inline integer compare, the key
// reference's ComparePlain, or CompareKey. CompareKey reads through page_'s accessors whenever the
// view has no base. EqualBounds builds on a First-mode search to report the run of equal keys, or
// the insertion point.
TZIDBTreePageController::EntryView TZIDBTreePageController::ViewEntries() const {
  EntryView view;
  view.base = page_.EntriesWithin(page_.EntryCount());
  view.entrySize = page_.EntrySize();
  view.keySize = page_.KeySize();
  view.leaf = page_.IsLeaf();
  view.plain = page_.KeyRef().ComparesPlain() ? &page_.KeyRef() : nullptr;
  return view;
}

int TZIDBTreePageController::CompareKey(int32_t sessionId, const uint8_t* key, uint32_t i, const uint8_t* secondRef,
                                        bool fullCompare) {
  if (page_.KeyRef().ComparesPlain()) return page_.KeyRef().ComparePlain(key, page_.Key(i));
  const uint8_t* entryRef = page_.IsLeaf() ? page_.Ref(i) : nullptr;
  return page_.KeyRef().CompareEntry(key, page_.Key(i), entryRef, secondRef, sessionId, fullCompare);
}

int TZIDBTreePageController::CompareKey(int32_t sessionId, const EntryView& view, const uint8_t* key, uint32_t i,
                                        const uint8_t* secondRef, bool fullCompare) {
  if (!view.base) return CompareKey(sessionId, key, i, secondRef, fullCompare);
  // A leaf entry's reference follows its key bytes, hence entry + keySize below; the size_t
  // product keeps the offset from wrapping at 32 bits.
  const uint8_t* entry = view.base + size_t{i} * view.entrySize;
  if (view.plain) return view.plain->ComparePlain(key, entry);
  return page_.KeyRef().CompareEntry(key, entry, view.leaf ? entry + view.keySize : nullptr, secondRef, sessionId,
                                     fullCompare);
}

namespace {

// The binary search itself, over `compare(i)` (the search key against entry
// i) and `tie(i)` (the order of equal keys by reference).
template <typename Compare, typename Tie>
TZIDBinarySearchResult SearchEntries(int32_t n, uint32_t start, bool withRef, TZIDBinarySearchMode mode,
                                     Compare compare, Tie tie) {
  TZIDBinarySearchResult result;
  // lo begins at start, so earlier entries are never compared; c begins at 1 so an empty range
  // (start > n - 1) reports NotFound with index start.
  int32_t lo = static_cast<int32_t>(start), hi = n - 1, mid = 0;
  int c = 1;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    c = compare(static_cast<uint32_t>(mid));
    // The tie-break runs only on a key match and only when a reference was given; without one, any
    // equal key ends the search.
    if (c == 0 && withRef) c = tie(static_cast<uint32_t>(mid));
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      break;
    }
  }
  // On a miss lo is the insertion point: keys 10,20,30 searched for 25 probe index 1 (lo becomes
  // 2), then index 2 (hi becomes 1), ending with lo = 2.
  if (c != 0) {
    result.outcome = TZIDBinarySearchResult::NotFound;
    result.index = lo;
    return result;
  }
  result.outcome = TZIDBinarySearchResult::Found;
  // First and Last walk from the match to the end of the equal run using compare alone, without
  // the tie-break, and stay within start..n-1. With keys 5,7,7,7,9 the search for 7 hits index 2;
  // First then moves to 1 and Last to 3.
  if (mode != TZIDBinarySearchMode::Any) {
    const int32_t step = mode == TZIDBinarySearchMode::First ? -1 : 1;
    while (true) {
      const int32_t next = mid + step;
      if (next < static_cast<int32_t>(start) || next > n - 1) break;
      if (compare(static_cast<uint32_t>(next)) != 0) break;
      mid = next;
    }
  }
  result.index = mid;
  return result;
}

}  // namespace

TZIDBinarySearchResult TZIDBTreePageController::BinarySearch(int32_t sessionId, const uint8_t* key, bool fullCompare,
                                                             uint32_t start, const uint8_t* ref,
                                                             TZIDBinarySearchMode mode) {
  const int32_t n = page_.EntryCount();
  if (n == 0) return {};  // empty, index 0

  const EntryView view = ViewEntries();
  const auto tie = [&](uint32_t i) { return CompareTie(sessionId, i, key, ref); };
  // The fast paths need both an in-bounds view and plainly comparing keys; otherwise every probe
  // goes through CompareKey.
  if (view.base && view.plain) {
    // Plain integer keys: compared inline, straight from the entries.
    const TZIDBTreeKeyRef& keyRef = *view.plain;
    const uint8_t* base = view.base;
    const size_t entrySize = view.entrySize;
    // A NULL search key or a descending order falls through to ComparePlain below.
    if (keyRef.PlainNullByte && !keyRef.PlainDescending && key[0] == 0) {
      // The usual integer key (32 or 64 bits), ascending, the search key not
      // NULL: its value is read once (a NULL entry sorts first).
      const auto search = [&](auto x) {
        using Integer = decltype(x);
        return SearchEntries(
            n, start, ref != nullptr, mode,
            [&](uint32_t i) {
              const uint8_t* entry = base + i * entrySize;
              // A nonzero flag byte marks a NULL entry, which sorts before any non-NULL search
              // key.
              if (entry[0] != 0) return 1;
              const Integer y = LoadLE<Integer>(entry + 1);
              return x < y ? -1 : (y < x ? 1 : 0);
            },
            tie);
      };
      // Any PlainWidth other than 8 is read as a 32-bit value.
      if (keyRef.PlainWidth == 8) return search(LoadLE<int64_t>(key + 1));
      return search(LoadLE<int32_t>(key + 1));
    }
    return SearchEntries(
        n, start, ref != nullptr, mode, [&](uint32_t i) { return keyRef.ComparePlain(key, base + i * entrySize); },
        tie);
  }
  return SearchEntries(
      n, start, ref != nullptr, mode, [&](uint32_t i) { return CompareKey(sessionId, view, key, i, ref, fullCompare); },
      tie);
}

// No reference is passed, so the bounds cover every entry whose key compares equal, whatever its
// reference.
TZIDBTreePageController::Bounds TZIDBTreePageController::EqualBounds(int32_t sessionId, const uint8_t* key,
                                                                     bool fullCompare, uint32_t start) {
  Bounds b;
  const TZIDBinarySearchResult first =
      BinarySearch(sessionId, key, fullCompare, start, nullptr, TZIDBinarySearchMode::First);
  if (!first.found()) {
    // Without a match, insertAt is the index of the first entry greater than key, or n.
    b.insertAt = first.index;
    return b;
  }
  // Equal entries sit together, so the last one is found by stepping on from
  // the first: one comparison for a unique key instead of a second search.
  const int32_t n = page_.EntryCount();
  const EntryView view = ViewEntries();
  int32_t last = first.index;
  while (last + 1 < n && CompareKey(sessionId, view, key, static_cast<uint32_t>(last + 1), nullptr, fullCompare) == 0)
    ++last;
  b.found = true;
  b.firstEqual = first.index;
  b.lastEqual = last;
  return b;
}

}  // namespace zid
