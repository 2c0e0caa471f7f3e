// The PPMd sub-allocator: unit blocks, free lists, gluing of free blocks.
#include "compress/ppmd_sub_allocator.h"

#include <cstring>
#include <new>

namespace zid::ppmd {

// A free block: marked with a stamp no live block can carry in its first
// four bytes (a context starts with a symbol count below 255 and its flags, a
// symbol list with a symbol and a frequency below 255).
struct TPpmdSubAllocator::Node {
  uint32_t stamp;
  uint32_t next;
  uint32_t units;
};
static_assert(sizeof(uint32_t) * 3 == kUnitSize);

namespace {
constexpr uint32_t kFreeStamp = 0xFFFFFFFFu;
}

TPpmdSubAllocator::TPpmdSubAllocator() {
  // Block sizes: 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32, ... 128 units.
  int k = 0;
  for (int i = 0; i < kIndexCount; ++i) {
    int step = i >= 12 ? 4 : (i >> 2) + 1;
    do { unitsToIndex_[k++] = static_cast<uint8_t>(i); } while (--step);
    indexToUnits_[i] = static_cast<uint8_t>(k);
  }
}

bool TPpmdSubAllocator::Start(uint32_t bytes) {
  if (heap_ && size_ == bytes) return true;
  heap_.reset();
  size_ = 0;
  // Room for the heap, a unit below it (so no block sits at offset 0) and a
  // unit above it (the head of the list of free blocks while gluing).
  heap_.reset(new (std::nothrow) uint8_t[size_t{bytes} + 2 * kUnitSize]());
  if (!heap_) return false;
  base_ = heap_.get();
  size_ = bytes;
  return true;
}

void TPpmdSubAllocator::Init() {
  std::memset(freeList_, 0, sizeof freeList_);
  heapStart_ = kUnitSize;
  text = heapStart_;
  hiUnit_ = heapStart_ + size_;
  loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glueCount_ = 0;
}

void TPpmdSubAllocator::InsertNode(uint32_t block, int index) {
  Node* n = At<Node>(block);
  n->stamp = kFreeStamp;
  n->next = freeList_[index];
  n->units = indexToUnits_[index];
  freeList_[index] = block;
}

uint32_t TPpmdSubAllocator::RemoveNode(int index) {
  uint32_t block = freeList_[index];
  freeList_[index] = At<Node>(block)->next;
  return block;
}

void TPpmdSubAllocator::SplitBlock(uint32_t block, int oldIndex, int newIndex) {
  int units = indexToUnits_[oldIndex] - indexToUnits_[newIndex];
  uint32_t rest = block + indexToUnits_[newIndex] * kUnitSize;
  int i = unitsToIndex_[units - 1];
  if (indexToUnits_[i] != units) {
    int k = indexToUnits_[--i];
    InsertNode(rest + k * kUnitSize, units - k - 1);
  }
  InsertNode(rest, i);
}

void TPpmdSubAllocator::GlueFreeBlocks() {
  glueCount_ = 255;
  // Everything below loUnit may be free: a live stamp there stops gluing
  // into the gap between loUnit and hiUnit. The top unit always holds the
  // order-0 context, so the heap's end needs no guard.
  if (loUnit_ != hiUnit_) At<Node>(loUnit_)->stamp = 0;

  uint32_t head = 0;
  uint32_t* link = &head;
  for (int i = 0; i < kIndexCount; ++i) {
    uint32_t next = freeList_[i];
    freeList_[i] = 0;
    while (next != 0) {
      Node* node = At<Node>(next);
      if (node->units != 0) {
        *link = next;
        link = &node->next;
        for (;;) {
          Node* after = At<Node>(next + node->units * kUnitSize);
          if (after->stamp != kFreeStamp || after->units == 0) break;
          node->units += after->units;
          after->units = 0;
        }
      }
      next = node->next;
    }
  }
  *link = 0;

  while (head != 0) {
    Node* node = At<Node>(head);
    uint32_t block = head;
    head = node->next;
    uint32_t units = node->units;
    if (units == 0) continue;
    for (; units > 128; units -= 128, block += 128 * kUnitSize) InsertNode(block, kIndexCount - 1);
    int i = unitsToIndex_[units - 1];
    if (indexToUnits_[i] != units) {
      int k = indexToUnits_[--i];
      InsertNode(block + k * kUnitSize, static_cast<int>(units) - k - 1);
    }
    InsertNode(block, i);
  }
}

uint32_t TPpmdSubAllocator::AllocUnitsRare(int index) {
  if (glueCount_ == 0) {
    GlueFreeBlocks();
    if (freeList_[index] != 0) return RemoveNode(index);
  }
  int i = index;
  do {
    if (++i == kIndexCount) {
      uint32_t bytes = indexToUnits_[index] * kUnitSize;
      --glueCount_;
      if (unitsStart_ - text > bytes) {
        unitsStart_ -= bytes;
        return unitsStart_;
      }
      return 0;
    }
  } while (freeList_[i] == 0);
  uint32_t block = RemoveNode(i);
  SplitBlock(block, i, index);
  return block;
}

uint32_t TPpmdSubAllocator::AllocContext() {
  if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
  if (freeList_[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
}

uint32_t TPpmdSubAllocator::AllocUnits(int units) {
  int index = unitsToIndex_[units - 1];
  if (freeList_[index] != 0) return RemoveNode(index);
  uint32_t bytes = indexToUnits_[index] * kUnitSize;
  if (hiUnit_ - loUnit_ >= bytes) {
    uint32_t block = loUnit_;
    loUnit_ += bytes;
    return block;
  }
  return AllocUnitsRare(index);
}

uint32_t TPpmdSubAllocator::ExpandUnits(uint32_t old, int oldUnits) {
  int i0 = unitsToIndex_[oldUnits - 1], i1 = unitsToIndex_[oldUnits];
  if (i0 == i1) return old;
  uint32_t block = AllocUnits(oldUnits + 1);
  if (block != 0) {
    std::memcpy(base_ + block, base_ + old, oldUnits * kUnitSize);
    InsertNode(old, i0);
  }
  return block;
}

uint32_t TPpmdSubAllocator::ShrinkUnits(uint32_t old, int oldUnits, int newUnits) {
  int i0 = unitsToIndex_[oldUnits - 1], i1 = unitsToIndex_[newUnits - 1];
  if (i0 == i1) return old;
  if (freeList_[i1] != 0) {
    uint32_t block = RemoveNode(i1);
    std::memcpy(base_ + block, base_ + old, newUnits * kUnitSize);
    InsertNode(old, i0);
    return block;
  }
  SplitBlock(old, i0, i1);
  return old;
}

void TPpmdSubAllocator::FreeUnits(uint32_t block, int units) {
  InsertNode(block, unitsToIndex_[units - 1]);
}

}  // namespace zid::ppmd
