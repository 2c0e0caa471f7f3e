// Table-driven CRC, eight bytes per step (slicing-by-8); the tables are
// built at compile time from the reflected polynomial. Where the processor
// multiplies without carries (PCLMULQDQ), long inputs are first folded
// sixty-four bytes per step into sixteen with the same CRC, after Gopal et
// al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ
// Instruction" (Intel, 2009); the folding constants are x^n mod P, worked
// out below.
#include "common/crc.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZID_CRC_FOLDING 1
#endif

namespace zid {
namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (std::uint32_t n = 0; n < 256; ++n)
    for (int s = 1; s < 8; ++s) t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

std::uint32_t TableCrc(std::uint32_t crc, const std::uint8_t* p, std::size_t length) {
  while (length >= 8) {
    std::uint32_t lo =
        crc ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
    crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^
          kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    p += 8;
    length -= 8;
  }
  while (length--) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#if ZID_CRC_FOLDING
// The message as a polynomial over GF(2): bit t of the input (bytes in
// order, each from its lowest bit) is the coefficient of x^(L-1-t), and the
// CRC from register 0 is M(x) x^32 mod P, P = x^32 + ... (0x104C11DB7).
// Sixteen bytes loaded as two little-endian words hold their first half in
// the low word, bit i of a word being the coefficient of x^(63-i) within
// it: the block is A = Lo x^64 + Hi. A carry-less product of two such
// words has bit k for x^(126-k), so a constant stored the same way for
// x^(n-1) mod P yields, read as sixteen bytes, a block congruent to the
// word times x^n. Folding A over the D bits that follow it:
// A x^D = Lo x^(D+64) + Hi x^D, which the next block at that distance
// takes in by exclusive or, leaving the CRC as it was.

// x^n mod P, as a reflected word: the coefficient of x^d at bit 63 - d.
constexpr std::uint64_t XPowerModP(int n) {
  std::uint64_t r = 1;  // bit d: x^d
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (std::uint64_t{1} << 32)) r ^= 0x104C11DB7u;
  }
  std::uint64_t reflected = 0;
  for (int d = 0; d < 32; ++d)
    if (r & (std::uint64_t{1} << d)) reflected |= std::uint64_t{1} << (63 - d);
  return reflected;
}

// Fold constants: the low word for Lo (x^(D+64-1)), the high one for Hi (x^(D-1)).
constexpr std::uint64_t kFold512Lo = XPowerModP(512 + 64 - 1), kFold512Hi = XPowerModP(512 - 1);
constexpr std::uint64_t kFold128Lo = XPowerModP(128 + 64 - 1), kFold128Hi = XPowerModP(128 - 1);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), next);
}

// The four lanes of a fold over whole 64-byte groups, then length more
// bytes: the lanes fold into one, the rest's whole 16-byte blocks fold in,
// and what is left (sixteen folded bytes and fewer than sixteen of input)
// goes through the tables from register 0.
__attribute__((target("pclmul,sse2"))) std::uint32_t FinishFolded(const std::uint8_t* lanes, const std::uint8_t* p,
                                                                  std::size_t length) {
  auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  __m128i x = Fold(Fold(Fold(load(lanes), k128, load(lanes + 16)), k128, load(lanes + 32)), k128, load(lanes + 48));
  while (length >= 16) {
    x = Fold(x, k128, load(p));
    p += 16;
    length -= 16;
  }
  std::uint8_t folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
  return TableCrc(TableCrc(0, folded, sizeof folded), p, length);
}

// length >= 64. The register is taken into the first four bytes.
__attribute__((target("pclmul,sse2"))) std::uint32_t FoldedCrc(std::uint32_t crc, const std::uint8_t* p,
                                                               std::size_t length) {
  auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  length -= 64;
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
  while (length >= 64) {
    x0 = Fold(x0, k512, load(p));
    x1 = Fold(x1, k512, load(p + 16));
    x2 = Fold(x2, k512, load(p + 32));
    x3 = Fold(x3, k512, load(p + 48));
    p += 64;
    length -= 64;
  }
  std::uint8_t lanes[64];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), x0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 16), x1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 32), x2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 48), x3);
  return FinishFolded(lanes, p, length);
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return can;
}
#endif

}  // namespace

#if ZID_CRC_FOLDING
bool ZIDCrcCanFold() { return CanFold(); }

TZIDCrcFold512 ZIDCrcFold512Constants() { return {kFold512Lo, kFold512Hi}; }

std::uint32_t ZIDCrcFromFoldedLanes(const std::uint8_t* lanes, const void* rest, std::size_t length) {
  return FinishFolded(lanes, static_cast<const std::uint8_t*>(rest), length);
}
#else
bool ZIDCrcCanFold() { return false; }
TZIDCrcFold512 ZIDCrcFold512Constants() { return {}; }
std::uint32_t ZIDCrcFromFoldedLanes(const std::uint8_t*, const void*, std::size_t) { return 0; }
#endif

std::uint32_t ZIDCrc32(std::uint32_t crc, const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
#if ZID_CRC_FOLDING
  if (length >= 64 && CanFold()) return FoldedCrc(crc, p, length);
#endif
  return TableCrc(crc, p, length);
}

}  // namespace zid
