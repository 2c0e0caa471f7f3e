// The PPMd sub-allocator: one heap of a fixed size in which the model keeps
// its contexts and symbol lists, in units of 12 bytes, with free lists for
// 38 block sizes. The bottom of the heap holds the text already coded (the
// model points into it for contexts not yet built); contexts are taken from
// the top, symbol lists from just above the text. When the heap is full the
// model restarts, so where exactly blocks are placed decides when that
// happens, and both sides of a stream must place them identically.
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

  // Forgets every block: the text starts at the bottom, units above it.
  void Init();

  uint8_t* Base() const { return base_; }
  template <typename T>
  T* At(uint32_t offset) const { return reinterpret_cast<T*>(base_ + offset); }
  uint32_t OffsetOf(const void* p) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_);
  }

  // Allocation in units; 0 when the heap is exhausted.
  uint32_t AllocContext();
  uint32_t AllocUnits(int units);
  uint32_t ExpandUnits(uint32_t old, int oldUnits);
  uint32_t ShrinkUnits(uint32_t old, int oldUnits, int newUnits);
  void FreeUnits(uint32_t block, int units);

  // The text area: Text() is where the next coded byte goes; it may grow up
  // to UnitsStart().
  uint32_t text = 0;
  uint32_t UnitsStart() const { return unitsStart_; }

 private:
  struct Node;
  void InsertNode(uint32_t block, int index);
  uint32_t RemoveNode(int index);
  void SplitBlock(uint32_t block, int oldIndex, int newIndex);
  void GlueFreeBlocks();
  uint32_t AllocUnitsRare(int index);

  std::unique_ptr<uint8_t[]> heap_;
  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
  uint32_t heapStart_ = 0, unitsStart_ = 0, loUnit_ = 0, hiUnit_ = 0;
  int glueCount_ = 0;
  uint32_t freeList_[kIndexCount] = {};
  uint8_t indexToUnits_[kIndexCount] = {};
  uint8_t unitsToIndex_[128] = {};
};

}  // namespace zid::ppmd
