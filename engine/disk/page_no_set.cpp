// The flat page-number set: insertion with growth at three quarters full,
// and erasure that moves the entries after the freed slot back into it
// where their probe passed it, so no tombstone is ever needed.
#include "disk/page_no_set.h"

#include <algorithm>
#include <stdexcept>

namespace zid {

void TZIDPageNoSet::Insert(PageNo pageNo) {
  if (pageNo == kFree) throw std::invalid_argument("not a page number");
  if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
  std::size_t i = Home(pageNo);
  for (; slots_[i] != kFree; i = Next(i)) {
    if (slots_[i] == pageNo) return;
  }
  slots_[i] = pageNo;
  ++count_;
}

void TZIDPageNoSet::Erase(PageNo pageNo) {
  if (count_ == 0) return;
  std::size_t hole = Home(pageNo);
  for (; slots_[hole] != pageNo; hole = Next(hole)) {
    if (slots_[hole] == kFree) return;
  }
  slots_[hole] = kFree;
  --count_;
  // An entry after the hole whose home lies cyclically outside (hole, i]
  // probed through the hole: it moves into it, and its slot is the hole.
  for (std::size_t i = Next(hole); slots_[i] != kFree; i = Next(i)) {
    const std::size_t home = Home(slots_[i]);
    const bool reachable = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (reachable) continue;
    slots_[hole] = slots_[i];
    slots_[i] = kFree;
    hole = i;
  }
}

void TZIDPageNoSet::Clear() {
  if (slots_.size() > kKeptSlots) {
    std::vector<PageNo>().swap(slots_);
  } else if (count_ > 0) {
    std::fill(slots_.begin(), slots_.end(), kFree);
  }
  count_ = 0;
}

void TZIDPageNoSet::Grow() {
  std::vector<PageNo> old(std::max(kFirstSlots, slots_.size() * 2), kFree);
  old.swap(slots_);
  count_ = 0;
  for (PageNo pageNo : old) {
    if (pageNo != kFree) Insert(pageNo);
  }
}

}  // namespace zid
