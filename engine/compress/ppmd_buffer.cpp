// PPMd variant G buffers: header word, shared model memory, the coder calls.
#include "compress/ppmd_buffer.h"

#include <mutex>

#include "common/byte_order.h"
#include "compress/ppmd_model.h"

namespace zid {
namespace {

using ppmd::TPpmdModel;
using ppmd::TPpmdRangeDecoder;
using ppmd::TPpmdRangeEncoder;
using ppmd::TPpmdSubAllocator;

// The header word takes the first four bytes of each compressed buffer, stored little-endian.
constexpr size_t kHeaderSize = 4;

// The model memory shared by every call of the process, and its lock.
struct SharedModelMemory {
  std::mutex lock;
  TPpmdSubAllocator memory;
};

SharedModelMemory& Shared() {
  // A function-local static, built on first use with thread-safe initialisation and kept for the
  // life of the process.
  static SharedModelMemory shared;
  return shared;
}

}  // namespace

uint32_t TPpmdHeaderWord::Encode() const {
  // Bits 0..3 hold order - 1, bits 4..11 hold memoryMB - 1 and bits 12..15 hold the variant; mode
  // 5 (order 7, 22 MB, variant 6) gives 6 | 21 << 4 | 6 << 12 = 0x6156.
  return static_cast<uint32_t>((order - 1) & 0x0F) | static_cast<uint32_t>((memoryMB - 1) & 0xFF) << 4 |
         static_cast<uint32_t>(variant & 0x0F) << 12;
}

TPpmdHeaderWord TPpmdHeaderWord::Decode(uint32_t word) {
  TPpmdHeaderWord h;
  h.order = static_cast<int>(word & 0x0F) + 1;
  h.memoryMB = static_cast<int>((word >> 4) & 0xFF) + 1;
  h.variant = static_cast<int>((word >> 12) & 0x0F);
  return h;
}

std::optional<TPpmdHeaderWord> PpmdModeParameters(uint8_t mode) {
  static constexpr int kOrder[9] = {2, 3, 4, 5, 7, 8, 10, 13, 16};
  static constexpr int kMemoryMB[9] = {2, 3, 7, 16, 22, 25, 40, 100, 100};
  // Mode 1 gives order 2 with 2 MB, and mode 9 gives order 16 with 100 MB.
  if (mode < 1 || mode > 9) return std::nullopt;
  return TPpmdHeaderWord{kOrder[mode - 1], kMemoryMB[mode - 1], kPpmdVariantG};
}

// Input length plus 5% plus 50 bytes: 1000 input bytes give 1100.
size_t PpmdOutputBound(size_t length) { return length + length / 20 + 50; }

bool PpmdCompressBuffer(uint8_t mode, const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
  return PpmdCompressBuffer(mode, data, length, out, PpmdOutputBound(length));
}

bool PpmdCompressBuffer(uint8_t mode, const uint8_t* data, size_t length, std::vector<uint8_t>& out, size_t capacity) {
  out.clear();
  const auto params = PpmdModeParameters(mode);
  if (!params || length == 0 || data == nullptr || capacity < kHeaderSize) return false;
  // The vector is sized to the full capacity first so that the encoder writes straight into it;
  // the unused tail is cut after coding.
  out.resize(capacity);
  StoreLE<uint32_t>(out.data(), params->Encode());
  TPpmdRangeEncoder coder(out.data() + kHeaderSize, out.size() - kHeaderSize);
  {
    SharedModelMemory& shared = Shared();
    // The lock is held from sizing the shared memory through the whole model run, since the model
    // builds all its contexts in that one allocator.
    std::lock_guard<std::mutex> guard(shared.lock);
    if (!shared.memory.Start(static_cast<uint32_t>(params->memoryMB) << 20)) {
      out.clear();
      return false;
    }
    TPpmdModel model(shared.memory);
    model.Encode(coder, data, length, params->order);
  }
  // Flush comes after the lock is released; the coder writes only into out.
  coder.Flush();
  if (coder.Overflowed()) {
    out.clear();
    return false;
  }
  out.resize(kHeaderSize + coder.Written());
  return true;
}

bool PpmdDecompressBuffer(const uint8_t* data, size_t length, size_t limit, std::vector<uint8_t>& out) {
  out.clear();
  if (data == nullptr || length < kHeaderSize) return false;
  const uint32_t word = LoadLE<uint32_t>(data);
  const TPpmdHeaderWord h = TPpmdHeaderWord::Decode(word);
  // Bits above 15 must be 0 and the order at least 2, the smallest order any compression mode
  // writes.
  if (h.variant != kPpmdVariantG || (word >> 16) != 0 || h.order < 2) return false;
  TPpmdRangeDecoder coder(data + kHeaderSize, length - kHeaderSize);
  bool ok = false;
  {
    SharedModelMemory& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    // A failed Start returns with out still empty, as it was cleared on entry.
    if (!shared.memory.Start(static_cast<uint32_t>(h.memoryMB) << 20)) return false;
    TPpmdModel model(shared.memory);
    ok = model.Decode(coder, out, limit, h.order);
  }
  // A stream that was read past its end is rejected even when the model finished decoding.
  if (!ok || coder.Overran()) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace zid
