// The PPMd variant G sub-allocator: one heap of a fixed size in which the
// model keeps its contexts and symbol lists, in units of 12 bytes, with LIFO
// free lists for 38 block sizes (1, 2, 3, 4, 6, 8, ... 128 units).
//
// Layout after Init: a reserve of 128 blocks of 128 units at the very start,
// then the free gap between LO (growing up, symbol lists) and HI (growing
// down, one-unit contexts) up to the end of the usable heap. A block comes
// from its free list, else from LO, else (once per Init) the reserve is put
// on the 128-unit list and a larger free block is split. Free blocks are
// never merged nor given back to the gap. When nothing is left the model
// restarts, so where exactly blocks are placed decides when that happens,
// and both sides of a stream must place them identically.
//
// Blocks are addressed by 32-bit offsets from the heap's base; offset 0 is
// never a block and means "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zid::ppmd {

constexpr uint32_t kUnitSize = 12;
constexpr int kIndexCount = 38;

class TPpmdSubAllocator {
 public:
  TPpmdSubAllocator();

  // Makes the heap hold bytes; an allocator already of that size keeps its
  // memory. False when the memory cannot be had.
  bool Start(uint32_t bytes);
  uint32_t Size() const { return size_; }

  // Forgets every block: free lists empty, the reserve back in place.
  void Init();

  uint8_t* Base() const { return base_; }
  template <typename T>
  T* At(uint32_t offset) const {
    return reinterpret_cast<T*>(base_ + offset);
  }
  uint32_t OffsetOf(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_); }

  // Allocation in units; 0 when the heap is exhausted.
  uint32_t AllocContext() {
    if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
    return AllocUnits(1);
  }
  uint32_t AllocUnits(int units) {
    const int index = unitsToIndex_[units - 1];
    if (freeList_[index] != 0) return RemoveNode(index);
    const uint32_t bytes = indexToUnits_[index] * kUnitSize;
    if (hiUnit_ - loUnit_ >= bytes) {
      const uint32_t block = loUnit_;
      loUnit_ += bytes;
      return block;
    }
    return AllocUnitsRare(index);
  }
  // A block grown by one unit: the same block while its size class holds
  // the new size (the common case, kept inline), else a new block.
  uint32_t ExpandUnits(uint32_t old, int oldUnits) {
    if (unitsToIndex_[oldUnits - 1] == unitsToIndex_[oldUnits]) return old;
    return MoveToLarger(old, oldUnits);
  }
  uint32_t ShrinkUnits(uint32_t old, int oldUnits, int newUnits);
  void FreeUnits(uint32_t block, int units) { InsertNode(block, unitsToIndex_[units - 1]); }

 private:
  void InsertNode(uint32_t block, int index) {
    *At<uint32_t>(block) = freeList_[index];
    freeList_[index] = block;
  }
  uint32_t RemoveNode(int index) {
    const uint32_t block = freeList_[index];
    freeList_[index] = *At<uint32_t>(block);
    return block;
  }
  void SplitBlock(uint32_t block, int oldIndex, int newIndex);
  uint32_t MoveToLarger(uint32_t old, int oldUnits);
  uint32_t AllocUnitsRare(int index);

  // The heap's memory, mapped from the system: zero pages come as they are
  // touched, in huge pages where the system gives them (the model reaches
  // all over the heap, so fewer pages mean fewer address translation misses).
  struct Unmap {
    size_t bytes;
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Unmap> heap_{nullptr, Unmap{0}};
  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
  uint32_t loUnit_ = 0, hiUnit_ = 0;
  uint32_t reserve_ = 0;  // the reserve's first unit until it is released, then 0
  uint32_t freeList_[kIndexCount] = {};
  uint8_t indexToUnits_[kIndexCount] = {};
  uint8_t unitsToIndex_[128] = {};
};

}  // namespace zid::ppmd
