// One buffer through PPMd variant G: the 4-byte header word that names the
// model's order, memory and variant, then the range coder's output. The
// compression mode (1..9) picks order and memory.
//
// The model's memory (up to 100 MB) is kept between calls and reused when the
// next call asks for the same size; calls are serialised on it, so two
// threads never share one model at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zid {

struct TPpmdHeaderWord {
  int order = 0;     // 1..16
  int memoryMB = 0;  // 1..256
  int variant = 0;   // 'G' - 'A' = 6 for what this coder writes and reads

  uint32_t Encode() const;
  static TPpmdHeaderWord Decode(uint32_t word);
};

constexpr int kPpmdVariantG = 6;

// Order and memory of a compression mode 1..9; nothing for other modes.
std::optional<TPpmdHeaderWord> PpmdModeParameters(uint8_t mode);

// The output buffer the compressor writes into: length + length div 20 + 50.
size_t PpmdOutputBound(size_t length);

// False (out empty) for a mode outside 1..9, an empty input, memory that
// cannot be had, or output that would not fit PpmdOutputBound(length).
bool PpmdCompressBuffer(uint8_t mode, const uint8_t* data, size_t length, std::vector<uint8_t>& out);
// The same into at most capacity bytes (header word included).
bool PpmdCompressBuffer(uint8_t mode, const uint8_t* data, size_t length, std::vector<uint8_t>& out, size_t capacity);

// False (out empty) for a header of another variant or with bits set that
// variant G leaves 0, an order below 2, a damaged or truncated stream, or
// output beyond limit bytes.
bool PpmdDecompressBuffer(const uint8_t* data, size_t length, size_t limit, std::vector<uint8_t>& out);

}  // namespace zid
