// The PPMd variant G sub-allocator: the reserve, splitting, expanding and
// shrinking of unit blocks.
#include "compress/ppmd_sub_allocator.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace zid::ppmd {
namespace {
// The reserve: 128 blocks of the largest size.
constexpr uint32_t kReserveBlocks = 128, kReserveBlockUnits = 128;
}  // namespace

TPpmdSubAllocator::TPpmdSubAllocator() {
  // Block sizes: 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28, 32, ... 128 units.
  int k = 0;
  for (int i = 0; i < kIndexCount; ++i) {
    int step = i >= 12 ? 4 : (i >> 2) + 1;
    do {
      unitsToIndex_[k++] = static_cast<uint8_t>(i);
    } while (--step);
    indexToUnits_[i] = static_cast<uint8_t>(k);
  }
}

// Under AddressSanitizer the heap is an ordinary allocation, so that an
// access past its end is reported.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapHeap = false;
#else
constexpr bool kMapHeap = true;
#endif

void TPpmdSubAllocator::Unmap::operator()(uint8_t* p) const {
  if (kMapHeap) munmap(p, bytes);
  else std::free(p);
}

bool TPpmdSubAllocator::Start(uint32_t bytes) {
  if (heap_ && size_ == bytes) return true;
  heap_.reset();
  size_ = 0;
  // The reserve alone needs this much; the model's smallest mode has far more.
  if (bytes / kUnitSize < kReserveBlocks * kReserveBlockUnits + 256) return false;
  // Room for the heap and a unit below it, so that no block sits at offset 0.
  const size_t mapped = size_t{bytes} + kUnitSize;
  void* p = nullptr;
  if (kMapHeap) {
    p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    madvise(p, mapped, MADV_HUGEPAGE);  // advice only: without it the heap works the same
  } else {
    p = std::calloc(mapped, 1);
    if (!p) return false;
  }
  heap_ = std::unique_ptr<uint8_t, Unmap>(static_cast<uint8_t*>(p), Unmap{mapped});
  base_ = heap_.get();
  size_ = bytes;
  return true;
}

void TPpmdSubAllocator::Init() {
  std::memset(freeList_, 0, sizeof freeList_);
  reserve_ = kUnitSize;
  loUnit_ = reserve_ + kReserveBlocks * kReserveBlockUnits * kUnitSize;
  hiUnit_ = kUnitSize + size_ / kUnitSize * kUnitSize;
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

uint32_t TPpmdSubAllocator::AllocUnitsRare(int index) {
  if (reserve_ != 0) {
    // Pushed in address order, so the highest block is taken first.
    for (uint32_t i = 0; i < kReserveBlocks; ++i)
      InsertNode(reserve_ + i * kReserveBlockUnits * kUnitSize, kIndexCount - 1);
    reserve_ = 0;
  }
  // A larger block split down; the list of this size itself is not looked at
  // again, so a 128-unit request fails here even with the reserve just freed.
  int i = index;
  do {
    if (++i == kIndexCount) return 0;
  } while (freeList_[i] == 0);
  const uint32_t block = RemoveNode(i);
  SplitBlock(block, i, index);
  return block;
}

uint32_t TPpmdSubAllocator::MoveToLarger(uint32_t old, int oldUnits) {
  const uint32_t block = AllocUnits(oldUnits + 1);
  if (block != 0) {
    std::memcpy(base_ + block, base_ + old, oldUnits * kUnitSize);
    InsertNode(old, unitsToIndex_[oldUnits - 1]);
  }
  return block;
}

uint32_t TPpmdSubAllocator::ShrinkUnits(uint32_t old, int oldUnits, int newUnits) {
  const int i0 = unitsToIndex_[oldUnits - 1], i1 = unitsToIndex_[newUnits - 1];
  if (i0 == i1) return old;
  if (freeList_[i1] != 0) {
    const uint32_t block = RemoveNode(i1);
    std::memcpy(base_ + block, base_ + old, newUnits * kUnitSize);
    InsertNode(old, i0);
    return block;
  }
  SplitBlock(old, i0, i1);
  return old;
}

}  // namespace zid::ppmd
