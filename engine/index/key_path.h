// The way from a B-tree's root down to one entry: one level per page
// visited, each with the page number, the entry taken there and the page's
// entry count at the time. A path describes a position only while the tree
// does not change. It never opens pages; stepping along a path is the
// tree's job (btree.h).
#pragma once

#include <array>
#include <cstdint>

namespace zid {

struct TZIDKeyPathLevel {
  int32_t PageNo = -1;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;
};

class TZIDKeyPath {
 public:
  static constexpr int32_t kMaxLevels = 32;

  int32_t Count = 0;
  int32_t Depth = 0;  // level pointer used while the tree is being changed

  void Clear() {
    Count = 0;
    Depth = 0;
  }
  void Assign(const TZIDKeyPath& other);

  // Writes the level at `Depth`, then moves `Depth` and `Count` on by one.
  void Push(int32_t pageNo, int32_t entryNo, int32_t entryCount);
  void Pop();
  void Up() { --Depth; }
  void Down() { ++Depth; }

  TZIDKeyPathLevel& Level(int32_t i);
  const TZIDKeyPathLevel& Level(int32_t i) const;
  TZIDKeyPathLevel& Last() { return Level(Count - 1); }
  const TZIDKeyPathLevel& Last() const { return Level(Count - 1); }
  int32_t PageAtDepth() const { return Level(Depth).PageNo; }
  bool ContainsPage(int32_t pageNo) const;

  // Orders two paths through the same pages: the first level whose entry
  // numbers differ decides. Paths of different length or through different
  // pages raise "Invalid index key path".
  int Compare(const TZIDKeyPath& other) const;

  // Where the path's entry lies in the tree, as a fraction in [0, 1).
  double RelativePosition() const;

  // A path as one number, each level an (entry number + 1) digit of radix
  // `radix`, the deepest level the least significant; and back (the page
  // numbers of a path made from a number are -1).
  int64_t ToNumber(int64_t radix) const;
  void FromNumber(int64_t number, int64_t radix);

 private:
  std::array<TZIDKeyPathLevel, kMaxLevels> levels_{};
};

}  // namespace zid
