// One-buffer compression: the engine's compressors applied to a whole buffer
// in a single call, as internal files and BLOB blocks use them. It owns the
// choice of library parameters that make the stored bytes what they are
// (zlib: window bits 15, memory level 8, default strategy; bzip2: block size
// = mode, work factor 0; PPM: PPMd variant G with order and memory by mode,
// see ppmd_buffer.h) and nothing else: block headers, checksums and streams
// belong to the callers.
//
// A compressor never throws. It reports failure, and the caller turns that
// into the message that fits its context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zid {

// Algorithm ids as stored in the file (one byte).
enum : uint8_t {
  kCompressionNone = 0,
  kCompressionZlib = 1,
  kCompressionBzip = 2,
  kCompressionPpm = 3,
};

// "NONE", "ZLIB", "BZIP", "PPM", matched without regard to case; an unknown
// name is 0.
uint8_t CompressionAlgorithmFromName(std::string_view name);
std::string_view CompressionAlgorithmName(uint8_t algorithm);

// Whether CompressBuffer writes this algorithm: "ZLIB", "BZIP" and "PPM".
bool CanCompress(uint8_t algorithm);

// Compresses length bytes of data with the algorithm at the given mode
// (1..9). On success out holds the compressed bytes (at least one). Algorithm
// 0, an empty input, an algorithm it does not write (CanCompress), or any error
// inside the compressor gives false and leaves out empty.
bool CompressBuffer(uint8_t algorithm, uint8_t mode, const void* data, size_t length, std::vector<uint8_t>& out);

// Decompresses length bytes of data. expectedLength is the plain size the
// caller recorded; it sizes the output, which may still grow (up to a bound)
// when the stream holds more, so that callers can compare the result's length
// with their record. False on algorithm 0, empty input, any compressor error,
// or an empty result.
bool DecompressBuffer(uint8_t algorithm, const void* data, size_t length, size_t expectedLength,
                      std::vector<uint8_t>& out);

}  // namespace zid
