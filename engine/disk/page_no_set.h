// TZIDPageNoSet: a set of page numbers in one flat table (open addressing,
// linear probing). A commit image marks each of its pages as it is
// gathered, copied into the pending image and into the checkpoint queue;
// a node set allocated and freed a node at every one of those marks,
// where this table allocates only as it grows, and is kept when cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/types.h"

namespace zid {

class TZIDPageNoSet {
 public:
  bool Empty() const { return count_ == 0; }
  std::size_t Count() const { return count_; }
  bool Contains(PageNo pageNo) const {
    if (count_ == 0) return false;
    for (std::size_t i = Home(pageNo);; i = Next(i)) {
      if (slots_[i] == pageNo) return true;
      if (slots_[i] == kFree) return false;
    }
  }
  void Insert(PageNo pageNo);
  void Erase(PageNo pageNo);
  // Empties the set; a table grown past kKeptSlots is given back.
  void Clear();

 private:
  // Never a page number (they are at least 0, and the log's special
  // entries are small negative numbers): an empty slot.
  static constexpr PageNo kFree = std::numeric_limits<PageNo>::min();
  static constexpr std::size_t kFirstSlots = 16;
  static constexpr std::size_t kKeptSlots = 4096;

  std::size_t Home(PageNo pageNo) const {
    return (static_cast<std::uint32_t>(pageNo) * 0x9E3779B1u) & (slots_.size() - 1);
  }
  std::size_t Next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }
  void Grow();

  std::vector<PageNo> slots_;  // a power of two in size, or empty
  std::size_t count_ = 0;
};

}  // namespace zid
