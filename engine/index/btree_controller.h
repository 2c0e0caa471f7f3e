// The tree operations of one B-tree page, dispatched on the page's kind: a
// leaf controller acts on the entries themselves, a node controller picks
// the child to descend into. Both run the same binary search over a page's
// entries. Splits, merges and separator repair, which change several pages
// at once, are in btree_maintenance.h.
#pragma once

#include <cstdint>
#include <memory>

#include "index/key_path.h"
#include "index/key_ref.h"
#include "index/search_kind.h"

namespace zid {

class TZIDBTreePage;

// Binary search modes: the first, the last or any of the equal keys.
enum class TZIDBinarySearchMode : uint8_t { First = 0, Last = 1, Any = 2 };

struct TZIDBinarySearchResult {
  enum Outcome : uint8_t { Found, NotFound, Empty };
  Outcome outcome = Empty;
  int32_t index = 0;  // the entry found, or the insertion point
  bool found() const { return outcome == Found; }
};

class TZIDBTreePageController {
 public:
  explicit TZIDBTreePageController(TZIDBTreePage& page) : page_(page) {}
  TZIDBTreePageController(const TZIDBTreePageController&) = delete;
  TZIDBTreePageController& operator=(const TZIDBTreePageController&) = delete;
  virtual ~TZIDBTreePageController() = default;

  // Orders (search key, ref) against entry i once their keys compare equal.
  virtual int CompareTie(int32_t sessionId, uint32_t i, const uint8_t* key, const uint8_t* ref) = 0;
  virtual void Insert(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) = 0;
  virtual bool Delete(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) = 0;
  virtual void FreeSubtree(int32_t sessionId, bool keepRoot) = 0;
  virtual void CheckIntegrity(int32_t sessionId, TZIDKeyPath& path) = 0;
  virtual bool FindExact(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) = 0;
  virtual bool GoFirst(int32_t sessionId, TZIDKeyPath& path) = 0;
  virtual bool GoLast(int32_t sessionId, TZIDKeyPath& path) = 0;
  // Positions on the first or last entry that satisfies `kind` for `key`
  // (every entry when `key` is null); `foundRef`, when given, receives the
  // entry's reference (RefSize bytes) read while its leaf is open.
  virtual bool Search(int32_t sessionId, TZIDSearchKind kind, bool last, const uint8_t* key, TZIDKeyPath& path,
                      uint8_t* foundRef) = 0;
  virtual void SmallestKey(int32_t sessionId, uint8_t* key) = 0;
  virtual void LargestKey(int32_t sessionId, uint8_t* key) = 0;
  virtual void SmallestEntry(int32_t sessionId, uint8_t* key, uint8_t* ref) = 0;
  virtual void LargestEntry(int32_t sessionId, uint8_t* key, uint8_t* ref) = 0;

  // Binary search over the entries from `start`; with `ref`, keys that
  // compare equal are ordered by the tie-break.
  TZIDBinarySearchResult BinarySearch(int32_t sessionId, const uint8_t* key, bool fullCompare, uint32_t start,
                                      const uint8_t* ref, TZIDBinarySearchMode mode);

 protected:
  // The page's entries for the length of one search: the sizes read from
  // the header once and every entry checked once to lie within the page
  // buffer. When they do not, `base` is null and each access goes through
  // the page's checked accessors, which raise at the first bad entry.
  struct EntryView {
    const uint8_t* base = nullptr;
    uint32_t entrySize = 0;
    uint32_t keySize = 0;
    bool leaf = false;
    // The key reference when its keys compare as plain integers (else null).
    const TZIDBTreeKeyRef* plain = nullptr;
  };
  EntryView ViewEntries() const;

  // Key comparison of `key` with entry i's key (leaf entries pass their
  // reference to the key reference, node entries none).
  int CompareKey(int32_t sessionId, const uint8_t* key, uint32_t i, const uint8_t* secondRef, bool fullCompare);
  int CompareKey(int32_t sessionId, const EntryView& view, const uint8_t* key, uint32_t i, const uint8_t* secondRef,
                 bool fullCompare);

  // First and last equal keys, or the insertion point, of one search.
  struct Bounds {
    bool found = false;
    int32_t firstEqual = 0;
    int32_t lastEqual = 0;
    int32_t insertAt = 0;
  };
  Bounds EqualBounds(int32_t sessionId, const uint8_t* key, bool fullCompare, uint32_t start);

  TZIDBTreePage& page_;
};

class TZIDBTreeLeafController : public TZIDBTreePageController {
 public:
  using TZIDBTreePageController::TZIDBTreePageController;

  int CompareTie(int32_t sessionId, uint32_t i, const uint8_t* key, const uint8_t* ref) override;
  void Insert(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) override;
  bool Delete(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) override;
  void FreeSubtree(int32_t sessionId, bool keepRoot) override;
  void CheckIntegrity(int32_t sessionId, TZIDKeyPath& path) override;
  bool FindExact(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) override;
  bool GoFirst(int32_t sessionId, TZIDKeyPath& path) override;
  bool GoLast(int32_t sessionId, TZIDKeyPath& path) override;
  bool Search(int32_t sessionId, TZIDSearchKind kind, bool last, const uint8_t* key, TZIDKeyPath& path,
              uint8_t* foundRef) override;
  void SmallestKey(int32_t sessionId, uint8_t* key) override;
  void LargestKey(int32_t sessionId, uint8_t* key) override;
  void SmallestEntry(int32_t sessionId, uint8_t* key, uint8_t* ref) override;
  void LargestEntry(int32_t sessionId, uint8_t* key, uint8_t* ref) override;

  // Inserts (key, ref) as entry `pos`, where a search has found it belongs,
  // splitting the leaf when it overflows. `path` holds the levels above the
  // leaf and gets the leaf's level pushed, or is emptied after a split.
  void InsertEntryAt(int32_t sessionId, uint32_t pos, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path);
  // Whether `key` orders strictly after entry pos - 1 and before entry pos
  // (where there are such entries): the check that a position found earlier
  // still holds on this leaf.
  bool KeyFitsBefore(int32_t sessionId, uint32_t pos, const uint8_t* key);
  // Whether this leaf is the only one of its tree that can hold `key`
  // (with `ref`: the entry (key, ref), in the order of keys, then
  // references): it orders after the leaf's first entry and, unless the
  // leaf is the tree's last, not after its last one. Every leaf before this
  // one then holds smaller entries and every leaf after it larger ones.
  // `pastLast` says whether it orders after the leaf's last entry.
  bool AloneHolds(int32_t sessionId, const uint8_t* key, const uint8_t* ref, bool& pastLast);
  // Index of the entry (key, ref) on this leaf, or -1.
  int32_t FindEntry(int32_t sessionId, const uint8_t* key, const uint8_t* ref);
  // Takes entry i out, merging the leaf when it is left underfull; `path`
  // holds the levels above the leaf and gets the leaf's level pushed (no
  // merge) or is emptied (a merge may have changed them).
  void RemoveEntryAt(int32_t sessionId, int32_t i, TZIDKeyPath& path);
};

class TZIDBTreeNodeController : public TZIDBTreePageController {
 public:
  using TZIDBTreePageController::TZIDBTreePageController;

  int CompareTie(int32_t sessionId, uint32_t i, const uint8_t* key, const uint8_t* ref) override;
  void Insert(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) override;
  bool Delete(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) override;
  void FreeSubtree(int32_t sessionId, bool keepRoot) override;
  void CheckIntegrity(int32_t sessionId, TZIDKeyPath& path) override;
  bool FindExact(int32_t sessionId, const uint8_t* key, const uint8_t* ref, TZIDKeyPath& path) override;
  bool GoFirst(int32_t sessionId, TZIDKeyPath& path) override;
  bool GoLast(int32_t sessionId, TZIDKeyPath& path) override;
  bool Search(int32_t sessionId, TZIDSearchKind kind, bool last, const uint8_t* key, TZIDKeyPath& path,
              uint8_t* foundRef) override;
  void SmallestKey(int32_t sessionId, uint8_t* key) override;
  void LargestKey(int32_t sessionId, uint8_t* key) override;
  void SmallestEntry(int32_t sessionId, uint8_t* key, uint8_t* ref) override;
  void LargestEntry(int32_t sessionId, uint8_t* key, uint8_t* ref) override;

  // The child to descend into for (key, ref) when inserting or deleting.
  uint32_t ChooseChild(int32_t sessionId, const uint8_t* key, const uint8_t* ref);
  // The child that alone can hold `key`, opened, with its level pushed on
  // `path` as Insert pushes it; null when a separator equals `key` or the
  // page has no entries.
  std::unique_ptr<TZIDBTreePage> OnlyChildFor(int32_t sessionId, const uint8_t* key, TZIDKeyPath& path);

 private:
  // The range of children that may hold entries satisfying `kind`.
  void Candidates(int32_t sessionId, TZIDSearchKind kind, const uint8_t* key, int32_t& lowest, int32_t& highest);
};

}  // namespace zid
