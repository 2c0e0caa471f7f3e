// Block layout: [int32 size][uint8 method][7 bytes padding][uint32 leading
// guard] caller bytes [uint32 trailing guard]. The 16-byte prefix keeps the
// caller's bytes aligned as malloc's are.
#include "common/memory_manager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/exception.h"
#include "common/native_codes.h"
#include "common/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace zid {
namespace {

constexpr std::size_t kPrefix = 16;
constexpr std::size_t kSuffix = 4;
constexpr std::size_t kSizeAt = 0;
constexpr std::size_t kMethodAt = 4;
constexpr std::size_t kLeadAt = 12;
// kDeadGuard replaces the leading guard on free, so a later free or realloc of the same pointer
// fails GuardOk as long as those bytes have not been reused.
constexpr std::uint32_t kLeadGuard = 0x5A1DC0DE;
constexpr std::uint32_t kTrailGuard = 0xC0DEF1DE;
constexpr std::uint32_t kDeadGuard = 0xDEADDEAD;
// Caps a request so that the prefix, the caller bytes and the suffix together still fit the int32
// size field.
constexpr std::size_t kMaxSize = std::numeric_limits<std::int32_t>::max() - kPrefix - kSuffix;

enum : std::uint8_t { kMethodPlain = 1, kMethodZeroed = 2 };

// Each caller pointer sits kPrefix bytes after its malloc'd base, so this holds only for pointers
// this manager returned.
std::uint8_t* Base(const void* p) { return static_cast<std::uint8_t*>(const_cast<void*>(p)) - kPrefix; }

// Only the leading guard is checked here. The trailing guard is checked when the block is freed.
bool GuardOk(const void* p) {
  std::uint32_t lead;
  std::memcpy(&lead, Base(p) + kLeadAt, 4);
  return lead == kLeadGuard;
}

std::size_t StoredSize(const void* p) {
  std::int32_t size;
  std::memcpy(&size, Base(p) + kSizeAt, 4);
  return static_cast<std::size_t>(size);
}

// Under AddressSanitizer the trailing guard is made unaddressable, so a
// read or write past the caller's bytes is caught where it happens, not
// only (for writes) when the block is freed.
void HideTrailGuard(std::uint8_t* trail) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(trail, kSuffix);
#else
  (void)trail;
#endif
}

void ShowTrailGuard(std::uint8_t* trail) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(trail, kSuffix);
#else
  (void)trail;
#endif
}

// Writes the header and both guards for size caller bytes and returns the caller's pointer. It
// serves new and resized blocks alike, so the trailing guard always moves to the new end.
void* Stamp(std::uint8_t* base, std::size_t size, std::uint8_t method) {
  std::int32_t s = static_cast<std::int32_t>(size);
  std::memcpy(base + kSizeAt, &s, 4);
  base[kMethodAt] = method;
  std::memcpy(base + kLeadAt, &kLeadGuard, 4);
  std::memcpy(base + kPrefix + size, &kTrailGuard, 4);
  HideTrailGuard(base + kPrefix + size);
  return base + kPrefix;
}

}  // namespace

TZIDMemoryManager& TZIDMemoryManager::Instance() {
  // The manager is allocated once and never deleted, so blocks freed during static destruction
  // still find it.
  static TZIDMemoryManager* instance = new TZIDMemoryManager();  // lives until exit
  return *instance;
}

// allocated_ counts caller bytes only, not the 20 bytes of prefix and suffix per block.
void TZIDMemoryManager::Account(std::int64_t delta) {
  std::lock_guard<std::mutex> g(lock_);
  allocated_ += delta;
}

std::int64_t TZIDMemoryManager::AllocatedBytes() const {
  std::lock_guard<std::mutex> g(lock_);
  return allocated_;
}

void* TZIDMemoryManager::GetMem(std::size_t size) {
  // A zero size is refused outright here, while ReallocMem turns a zero size into a free.
  if (size == 0) throw EZIDException(kNativeAllocZeroBytes, "Cannot allocate 0 bytes");
  if (size > kMaxSize) throw EZIDException(kNativeGetMemFailed, "GetMem error: %s", ZIDSystemErrorMessage(ENOMEM));
  auto* base = static_cast<std::uint8_t*>(std::malloc(kPrefix + size + kSuffix));
  if (!base) throw EZIDException(kNativeGetMemFailed, "GetMem error: %s", ZIDSystemErrorMessage(ENOMEM));
  Account(static_cast<std::int64_t>(size));
  return Stamp(base, size, kMethodPlain);
}

void* TZIDMemoryManager::GetMemZero(std::size_t size) {
  void* p = GetMem(size);
  std::memset(p, 0, size);
  // ReallocMem copies this method byte into the resized block.
  Base(p)[kMethodAt] = kMethodZeroed;
  return p;
}

void TZIDMemoryManager::ReallocMem(void*& p, std::size_t newSize, bool zeroGrown) {
  // A null pointer makes this call an allocation, and null with size 0 does nothing.
  if (!p) {
    if (newSize == 0) return;
    p = zeroGrown ? GetMemZero(newSize) : GetMem(newSize);
    return;
  }
  if (!GuardOk(p)) throw EZIDException(kNativeReallocInvalidPointer, "Invalid pointer");
  if (newSize == 0) {
    FreeAndNilMem(p);
    return;
  }
  if (newSize > kMaxSize)
    throw EZIDException(kNativeReallocFailed, "ReallocMem error: %s", ZIDSystemErrorMessage(ENOMEM));
  std::size_t oldSize = StoredSize(p);
  std::uint8_t method = Base(p)[kMethodAt];
  // The trailing guard is unpoisoned before realloc copies the block, and poisoned again if
  // realloc fails, because the old block then stays in use.
  ShowTrailGuard(static_cast<std::uint8_t*>(p) + oldSize);
  auto* base = static_cast<std::uint8_t*>(std::realloc(Base(p), kPrefix + newSize + kSuffix));
  if (!base) {
    HideTrailGuard(static_cast<std::uint8_t*>(p) + oldSize);
    throw EZIDException(kNativeReallocFailed, "ReallocMem error: %s", ZIDSystemErrorMessage(ENOMEM));
  }
  p = Stamp(base, newSize, method);
  // Only the bytes beyond the old size are zeroed: growing from 10 to 16 clears bytes 10 to 15.
  if (zeroGrown && newSize > oldSize) std::memset(static_cast<std::uint8_t*>(p) + oldSize, 0, newSize - oldSize);
  Account(static_cast<std::int64_t>(newSize) - static_cast<std::int64_t>(oldSize));
}

void TZIDMemoryManager::FreeAndNilMem(void*& p) {
  if (!p) return;
  if (!GuardOk(p)) throw EZIDException(kNativeFreeInvalidPointer, "Invalid pointer");
  std::size_t size = StoredSize(p);
  std::uint32_t trail;
  ShowTrailGuard(static_cast<std::uint8_t*>(p) + size);
  // The trailing guard is read before the block is freed, but an overrun is reported only after
  // the free and the accounting, so even a damaged block is released.
  std::memcpy(&trail, static_cast<std::uint8_t*>(p) + size, 4);
  std::uint8_t* base = Base(p);
  std::memcpy(base + kLeadAt, &kDeadGuard, 4);  // a second free is refused
  std::free(base);
  p = nullptr;
  Account(-static_cast<std::int64_t>(size));
  if (trail != kTrailGuard) throw EZIDException(kNativeMemoryOverrun, "Memory overrun detected");
}

std::size_t TZIDMemoryManager::MemSize(const void* p) const {
  if (!p || !GuardOk(p)) throw EZIDException(kNativeMemSizeInvalidPointer, "Invalid pointer");
  return StoredSize(p);
}

TZIDMemBlock::TZIDMemBlock(std::size_t size, bool zeroed) {
  auto& mm = TZIDMemoryManager::Instance();
  ptr_ = zeroed ? mm.GetMemZero(size) : mm.GetMem(size);
}

// Catches the manager's exceptions and prints them to stderr, so this can run where throwing is
// not allowed.
void TZIDMemBlock::Release() noexcept {
  try {
    TZIDMemoryManager::Instance().FreeAndNilMem(ptr_);
  } catch (const EZIDException& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

// An empty block reports size 0 instead of throwing, as MemSize does for null.
std::size_t TZIDMemBlock::Size() const { return ptr_ ? TZIDMemoryManager::Instance().MemSize(ptr_) : 0; }

void TZIDMemBlock::Resize(std::size_t newSize, bool zeroGrown) {
  TZIDMemoryManager::Instance().ReallocMem(ptr_, newSize, zeroGrown);
}

// Unlike Release, this lets an invalid-pointer or overrun exception reach the caller.
void TZIDMemBlock::Free() { TZIDMemoryManager::Instance().FreeAndNilMem(ptr_); }

}  // namespace zid
