// TZIDMemoryManager: the process-wide allocator of every engine buffer
// (pages, typed-value blocks, memory streams, keys, records). Each block
// carries, hidden before the caller's bytes, its size, an allocation-method
// byte and a leading guard value, and after the caller's bytes a trailing
// guard value, so that a foreign pointer is refused and an overrun is caught
// when the block is freed. The allocator keeps the running total of
// allocated bytes.
//
// TZIDMemBlock owns one block and frees it on every path; prefer it to the
// raw calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

namespace zid {

class TZIDMemoryManager {
 public:
  static TZIDMemoryManager& Instance();

  // A block of size bytes. 0 bytes: 30286 "Cannot allocate 0 bytes"; the
  // system refusing: 30015 "GetMem error: %s".
  void* GetMem(std::size_t size);
  // Same, zero-filled.
  void* GetMemZero(std::size_t size);
  // Resizes the block in p (a null p allocates), keeping its content and
  // zero-filling the grown part when asked. A new size of 0 frees the block.
  // Foreign pointer: 30002 "Invalid pointer"; failure: 30014 "ReallocMem
  // error: %s" (p is left unchanged).
  void ReallocMem(void*& p, std::size_t newSize, bool zeroGrown = false);
  // Frees the block in p and sets p to null; a null p does nothing. Foreign
  // pointer: 30001 "Invalid pointer" (nothing freed); changed trailing
  // guard: 30137 "Memory overrun detected" after the block was freed.
  void FreeAndNilMem(void*& p);
  // Size the caller asked for. Foreign pointer: 30005 "Invalid pointer".
  std::size_t MemSize(const void* p) const;

  // Bytes currently allocated to callers.
  std::int64_t AllocatedBytes() const;

 private:
  TZIDMemoryManager() = default;
  void Account(std::int64_t delta);

  mutable std::mutex lock_;
  std::int64_t allocated_ = 0;
};

// Owns one block of the memory manager (or none).
class TZIDMemBlock {
 public:
  TZIDMemBlock() = default;
  explicit TZIDMemBlock(std::size_t size, bool zeroed = true);
  // An empty block (a value kept inline, a moved-from block) goes without
  // a call into the allocator.
  ~TZIDMemBlock() {
    if (ptr_) Release();
  }
  TZIDMemBlock(TZIDMemBlock&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  TZIDMemBlock& operator=(TZIDMemBlock&& other) noexcept {
    if (this != &other) {
      TZIDMemBlock old(std::move(*this));
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  TZIDMemBlock(const TZIDMemBlock&) = delete;
  TZIDMemBlock& operator=(const TZIDMemBlock&) = delete;

  std::uint8_t* Data() const { return static_cast<std::uint8_t*>(ptr_); }
  std::size_t Size() const;
  bool Empty() const { return ptr_ == nullptr; }
  void Resize(std::size_t newSize, bool zeroGrown = true);
  // Frees now and reports an overrun as an exception (the destructor can
  // only note it on stderr).
  void Free();

 private:
  void Release() noexcept;  // the destructor's free, an overrun noted on stderr
  void* ptr_ = nullptr;
};

}  // namespace zid
