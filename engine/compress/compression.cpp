// zlib, bzip2 and PPMd behind the one-buffer interface of compression.h.
#include "compress/compression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "compress/ppmd_buffer.h"

namespace zid {
namespace {

// Output of a decompression never grows past this, whatever a damaged buffer
// claims: a corrupt internal file must fail, not exhaust memory.
constexpr size_t kMaxDecompressedSize = size_t{512} << 20;

// Each byte is converted to unsigned char before toupper, because a negative char value is not a
// valid argument to it.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// mode becomes the zlib level, and positive window bits 15 give the zlib header and trailer; the
// output is sized by deflateBound, so one Z_FINISH call must finish, and anything short of
// Z_STREAM_END fails. avail_in is a uInt, hence the length limit.
bool ZlibCompress(int level, const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
  if (length > std::numeric_limits<uInt>::max()) return false;
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&s, static_cast<uLong>(length)));
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = static_cast<uInt>(length);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&s, Z_FINISH);
  // total_out is taken before deflateEnd releases the stream.
  const size_t produced = s.total_out;
  deflateEnd(&s);
  if (rc != Z_STREAM_END) return false;
  out.resize(produced);
  return true;
}

// Output starts at expected (at least 1 byte) and doubles up to the bound; e.g. expected 1000 with
// 2500 plain bytes grows 1000, 2000, 4000 and is then cut to 2500.
bool ZlibDecompress(const uint8_t* data, size_t length, size_t expected, std::vector<uint8_t>& out) {
  if (length > std::numeric_limits<uInt>::max()) return false;
  z_stream s{};
  if (inflateInit2(&s, 15) != Z_OK) return false;
  out.resize(std::clamp<size_t>(expected, 1, kMaxDecompressedSize));
  s.next_in = const_cast<Bytef*>(data);
  s.avail_in = static_cast<uInt>(length);
  int rc = Z_OK;
  for (;;) {
    // Recomputed on every pass because the resize below may move the buffer.
    s.next_out = out.data() + s.total_out;
    s.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - s.total_out, std::numeric_limits<uInt>::max()));
    rc = inflate(&s, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR with output full means "give me more room"; anything else
    // (bad data, truncated input) is a failure.
    const bool outputFull = s.avail_out == 0;
    if ((rc != Z_BUF_ERROR && rc != Z_OK) || !outputFull || out.size() >= kMaxDecompressedSize) {
      inflateEnd(&s);
      return false;
    }
    out.resize(std::min(out.size() * 2, kMaxDecompressedSize));
  }
  out.resize(s.total_out);
  inflateEnd(&s);
  return true;
}

// mode is passed as bzip2's block size, with verbosity 0 and work factor 0; the half-range limit
// keeps the bound within unsigned, e.g. 100000 bytes get room for 101601.
bool BzipCompress(int blockSize, const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
  if (length > std::numeric_limits<unsigned>::max() / 2) return false;
  // bzip2's documented worst case: 1% larger plus 600 bytes.
  unsigned outLength = static_cast<unsigned>(length + length / 100 + 601);
  out.resize(outLength);
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &outLength,
                                          const_cast<char*>(reinterpret_cast<const char*>(data)),
                                          static_cast<unsigned>(length), blockSize, 0, 0);
  if (rc != BZ_OK) return false;
  out.resize(outLength);
  return true;
}

// The buffer-to-buffer call keeps no partial result, so a full output buffer means decompressing
// again from the start into one twice as large.
bool BzipDecompress(const uint8_t* data, size_t length, size_t expected, std::vector<uint8_t>& out) {
  if (length > std::numeric_limits<unsigned>::max()) return false;
  size_t room = std::clamp<size_t>(expected, 1, kMaxDecompressedSize);
  for (;;) {
    out.resize(room);
    unsigned outLength = static_cast<unsigned>(room);
    const int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &outLength,
                                              const_cast<char*>(reinterpret_cast<const char*>(data)),
                                              static_cast<unsigned>(length), 0, 0);
    if (rc == BZ_OK) {
      out.resize(outLength);
      return true;
    }
    if (rc != BZ_OUTBUFF_FULL || room >= kMaxDecompressedSize) return false;
    room = std::min(room * 2, kMaxDecompressedSize);
  }
}

}  // namespace

// Only ids 1 to 3 are matched, so "NONE" and any unknown name both give 0.
uint8_t CompressionAlgorithmFromName(std::string_view name) {
  for (uint8_t id = kCompressionZlib; id <= kCompressionPpm; ++id) {
    if (EqualsIgnoreCase(name, CompressionAlgorithmName(id))) return id;
  }
  return kCompressionNone;
}

std::string_view CompressionAlgorithmName(uint8_t algorithm) {
  switch (algorithm) {
    case kCompressionZlib:
      return "ZLIB";
    case kCompressionBzip:
      return "BZIP";
    case kCompressionPpm:
      return "PPM";
    default:
      return "NONE";
  }
}

bool CanCompress(uint8_t algorithm) {
  return algorithm == kCompressionZlib || algorithm == kCompressionBzip || algorithm == kCompressionPpm;
}

bool CompressBuffer(uint8_t algorithm, uint8_t mode, const void* data, size_t length, std::vector<uint8_t>& out) {
  // out is cleared first so that every failure path leaves it empty, and an empty result also
  // counts as a failure.
  out.clear();
  if (length == 0 || data == nullptr) return false;
  const auto* in = static_cast<const uint8_t*>(data);
  bool ok = false;
  switch (algorithm) {
    case kCompressionZlib:
      ok = ZlibCompress(mode, in, length, out);
      break;
    case kCompressionBzip:
      ok = BzipCompress(mode, in, length, out);
      break;
    case kCompressionPpm:
      ok = PpmdCompressBuffer(mode, in, length, out);
      break;
    default:
      ok = false;
      break;  // none, or an id this build does not know
  }
  if (!ok || out.empty()) {
    out.clear();
    return false;
  }
  return true;
}

bool DecompressBuffer(uint8_t algorithm, const void* data, size_t length, size_t expectedLength,
                      std::vector<uint8_t>& out) {
  out.clear();
  if (length == 0 || data == nullptr) return false;
  const auto* in = static_cast<const uint8_t*>(data);
  bool ok = false;
  switch (algorithm) {
    case kCompressionZlib:
      ok = ZlibDecompress(in, length, expectedLength, out);
      break;
    case kCompressionBzip:
      ok = BzipDecompress(in, length, expectedLength, out);
      break;
    case kCompressionPpm:
      // For PPM, expectedLength only reserves room; the decoder is limited by the global bound
      // alone, so comparing the result's length with the record is left to the caller.
      out.reserve(std::min(expectedLength, kMaxDecompressedSize));
      ok = PpmdDecompressBuffer(in, length, kMaxDecompressedSize, out);
      break;
    default:
      ok = false;
      break;
  }
  if (!ok || out.empty()) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace zid
