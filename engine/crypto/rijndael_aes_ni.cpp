// AES rounds, key expansion, the page chaining and counter mode on AES-NI.
#include "crypto/rijndael_aes_ni.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/rijndael.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/crc.h"
#include "crypto/page_chaining.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZID_AES_NI 1
#endif

namespace zid {

#if ZID_AES_NI
namespace {

#define ZID_AES_TARGET __attribute__((target("aes,sse2")))

ZID_AES_TARGET inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
ZID_AES_TARGET inline void Store(std::uint8_t* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

// The four words of a round key, each xored with all the words before it:
// w0, w0^w1, w0^w1^w2, w0^w1^w2^w3.
ZID_AES_TARGET inline __m128i PrefixXor(__m128i k) {
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, _mm_slli_si128(k, 8));
}

// The next round key from the previous one and AESKEYGENASSIST's word:
// RotWord(SubWord(last word)) xor Rcon (shuffle 0xFF), or, for the odd
// round keys of a 32-byte key, SubWord(last word) alone (shuffle 0xAA).
ZID_AES_TARGET inline __m128i NextKey(__m128i previous, __m128i assistWord) {
  return _mm_xor_si128(PrefixXor(previous), assistWord);
}

template <int Rcon>
ZID_AES_TARGET inline __m128i RotSubRcon(__m128i k) {
  return _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k, Rcon), 0xFF);
}

ZID_AES_TARGET inline __m128i SubOnly(__m128i k) { return _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k, 0), 0xAA); }

ZID_AES_TARGET void Expand128(const std::uint8_t* key, __m128i* rk) {
  rk[0] = Load(key);
  rk[1] = NextKey(rk[0], RotSubRcon<0x01>(rk[0]));
  rk[2] = NextKey(rk[1], RotSubRcon<0x02>(rk[1]));
  rk[3] = NextKey(rk[2], RotSubRcon<0x04>(rk[2]));
  rk[4] = NextKey(rk[3], RotSubRcon<0x08>(rk[3]));
  rk[5] = NextKey(rk[4], RotSubRcon<0x10>(rk[4]));
  rk[6] = NextKey(rk[5], RotSubRcon<0x20>(rk[5]));
  rk[7] = NextKey(rk[6], RotSubRcon<0x40>(rk[6]));
  rk[8] = NextKey(rk[7], RotSubRcon<0x80>(rk[7]));
  rk[9] = NextKey(rk[8], RotSubRcon<0x1B>(rk[8]));
  rk[10] = NextKey(rk[9], RotSubRcon<0x36>(rk[9]));
}

ZID_AES_TARGET void Expand256(const std::uint8_t* key, __m128i* rk) {
  rk[0] = Load(key);
  rk[1] = Load(key + 16);
  rk[2] = NextKey(rk[0], RotSubRcon<0x01>(rk[1]));
  rk[3] = NextKey(rk[1], SubOnly(rk[2]));
  rk[4] = NextKey(rk[2], RotSubRcon<0x02>(rk[3]));
  rk[5] = NextKey(rk[3], SubOnly(rk[4]));
  rk[6] = NextKey(rk[4], RotSubRcon<0x04>(rk[5]));
  rk[7] = NextKey(rk[5], SubOnly(rk[6]));
  rk[8] = NextKey(rk[6], RotSubRcon<0x08>(rk[7]));
  rk[9] = NextKey(rk[7], SubOnly(rk[8]));
  rk[10] = NextKey(rk[8], RotSubRcon<0x10>(rk[9]));
  rk[11] = NextKey(rk[9], SubOnly(rk[10]));
  rk[12] = NextKey(rk[10], RotSubRcon<0x20>(rk[11]));
  rk[13] = NextKey(rk[11], SubOnly(rk[12]));
  rk[14] = NextKey(rk[12], RotSubRcon<0x40>(rk[13]));
}

// Rounds 1 .. Rounds-1; the last round is the caller's.
template <int Rounds>
ZID_AES_TARGET inline __m128i MiddleRounds(__m128i x, const __m128i* rk) {
#pragma GCC unroll 16
  for (int r = 1; r < Rounds; ++r) x = _mm_aesenc_si128(x, rk[r]);
  return x;
}

template <int Rounds>
ZID_AES_TARGET inline __m128i EncryptRounds(__m128i x, const __m128i* rk) {
  return _mm_aesenclast_si128(MiddleRounds<Rounds>(x, rk), rk[Rounds]);
}

// The chaining with the round keys in registers. Block i+1 enters its
// rounds as X = P(i+1) xor K0 xor F(i+1), and F(i+1) = F(i) xor C(i), so
// X = Y xor C(i) with Y = P(i+1) xor K0 xor F(i), known before block i is
// done. The last round of block i adds its round key last, so it takes
// Y into that key: its output is X itself, and C(i) = X xor Y comes off
// the path. Only the rounds stand between one block and the next.
template <int Rounds>
ZID_AES_TARGET void EncipherChainRounds(const __m128i* keys, std::uint8_t* p, std::size_t length) {
  __m128i rk[Rounds + 1];
  for (int r = 0; r <= Rounds; ++r) rk[r] = keys[r];
  __m128i feedback = _mm_set1_epi8(static_cast<char>(kZIDCipherIVByte));
  if (length >= 16) {
    __m128i x = _mm_xor_si128(_mm_xor_si128(Load(p), rk[0]), feedback);
    for (; length >= 32; p += 16, length -= 16) {
      const __m128i state = MiddleRounds<Rounds>(x, rk);
      const __m128i y = _mm_xor_si128(_mm_xor_si128(Load(p + 16), rk[0]), feedback);
      x = _mm_aesenclast_si128(state, _mm_xor_si128(rk[Rounds], y));
      const __m128i c = _mm_xor_si128(x, y);
      Store(p, c);
      feedback = _mm_xor_si128(feedback, c);
    }
    const __m128i c = _mm_aesenclast_si128(MiddleRounds<Rounds>(x, rk), rk[Rounds]);
    Store(p, c);
    feedback = _mm_xor_si128(feedback, c);
    p += 16;
    length -= 16;
  }
  if (length > 0) {
    std::uint8_t stream[16];
    Store(stream, EncryptRounds<Rounds>(_mm_xor_si128(feedback, rk[0]), rk));
    for (std::size_t i = 0; i < length; ++i) p[i] ^= stream[i];
  }
}

// K buffers of one length enciphered side by side, each with its own
// chaining: the K blocks of a step go through each round together, so K
// chains take about the time of one (enciphering one chain waits on each
// round's result; the processor starts several rounds at once).
template <int Rounds, int K>
ZID_AES_TARGET void EncipherChainsRounds(const __m128i* rk, std::uint8_t* const* buffers, std::size_t length) {
  std::uint8_t* p[K];
  __m128i feedback[K], x[K];
#pragma GCC unroll 4
  for (int k = 0; k < K; ++k) {
    p[k] = buffers[k];
    feedback[k] = _mm_set1_epi8(static_cast<char>(kZIDCipherIVByte));
  }
  std::size_t blocks = length / 16;
  if (blocks > 0) {
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) x[k] = _mm_xor_si128(_mm_xor_si128(Load(p[k]), rk[0]), feedback[k]);
    for (; blocks > 1; --blocks) {
#pragma GCC unroll 16
      for (int r = 1; r < Rounds; ++r)
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) x[k] = _mm_aesenc_si128(x[k], rk[r]);
#pragma GCC unroll 4
      for (int k = 0; k < K; ++k) {
        const __m128i y = _mm_xor_si128(_mm_xor_si128(Load(p[k] + 16), rk[0]), feedback[k]);
        x[k] = _mm_aesenclast_si128(x[k], _mm_xor_si128(rk[Rounds], y));
        const __m128i c = _mm_xor_si128(x[k], y);
        Store(p[k], c);
        feedback[k] = _mm_xor_si128(feedback[k], c);
        p[k] += 16;
      }
    }
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      const __m128i c = EncryptRounds<Rounds>(x[k], rk);
      Store(p[k], c);
      feedback[k] = _mm_xor_si128(feedback[k], c);
      p[k] += 16;
    }
  }
  const std::size_t rest = length % 16;
  if (rest > 0) {
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      std::uint8_t stream[16];
      Store(stream, EncryptRounds<Rounds>(_mm_xor_si128(feedback[k], rk[0]), rk));
      for (std::size_t i = 0; i < rest; ++i) p[k][i] ^= stream[i];
    }
  }
}

// Any number of buffers, four at a time.
template <int Rounds>
ZID_AES_TARGET void EncipherEachRounds(const __m128i* rk, std::uint8_t* const* buffers, std::size_t count,
                                       std::size_t length) {
  for (; count >= 4; buffers += 4, count -= 4) EncipherChainsRounds<Rounds, 4>(rk, buffers, length);
  switch (count) {
    case 3:
      EncipherChainsRounds<Rounds, 3>(rk, buffers, length);
      break;
    case 2:
      EncipherChainsRounds<Rounds, 2>(rk, buffers, length);
      break;
    case 1:
      EncipherChainsRounds<Rounds, 1>(rk, buffers, length);
      break;
    default:
      break;
  }
}

template <int Rounds>
ZID_AES_TARGET void EncryptOne(const __m128i* rk, std::uint8_t* block) {
  Store(block, EncryptRounds<Rounds>(_mm_xor_si128(Load(block), rk[0]), rk));
}

// ---- deciphering ----
//
// P = D(C) xor F needs no result of the block before it, so deciphering
// runs many blocks at once: with the VAES instructions four blocks share a
// 64-byte register and four registers (sixteen blocks) go through each
// round together, enough to keep the AES units busy however long one
// round takes. The plain bytes are folded into the page's CRC as they
// come out of the last round, in the same registers (VPCLMULQDQ), so the
// check costs no second pass over the page.

#define ZID_WIDE_TARGET __attribute__((target("aes,sse2,pclmul,avx512f,vaes,vpclmulqdq")))

// The round keys of the equivalent inverse cipher (FIPS-197, 5.3.5): the
// encryption keys in reverse order, InvMixColumns applied to the middle ones.
ZID_AES_TARGET void InverseKeys(const __m128i* rk, int rounds, __m128i* dk) {
  dk[0] = rk[rounds];
  for (int r = 1; r < rounds; ++r) dk[r] = _mm_aesimc_si128(rk[rounds - r]);
  dk[rounds] = rk[0];
}

// The feedback of the four blocks of c, given the feedback of the first in
// every lane: F, F^C0, F^C0^C1, F^C0^C1^C2. The feedback of the next four
// (F^C0^C1^C2^C3) goes to every lane of feedback.
ZID_WIDE_TARGET inline __m512i GroupFeedback(__m512i c, __m512i& feedback) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i s = _mm512_maskz_alignr_epi64(0xFF, c, zero, 6);               // 0, C0, C1, C2
  s = _mm512_xor_si512(s, _mm512_maskz_alignr_epi64(0xFF, s, zero, 6));  // 0, C0, C0^C1, C1^C2
  s = _mm512_xor_si512(s, _mm512_maskz_alignr_epi64(0xFF, s, zero, 4));  // 0, C0, C0^C1, C0^C1^C2
  const __m512i f = _mm512_xor_si512(s, feedback);
  const __m512i next = _mm512_xor_si512(f, c);
  feedback = _mm512_maskz_shuffle_i64x2(0xFF, next, next, 0xFF);
  return f;
}

// lanes = lanes folded over the next 64 bytes, xor plain (crc.h).
ZID_WIDE_TARGET inline __m512i FoldLanes(__m512i lanes, __m512i fold, __m512i plain) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, fold, 0x00),
                                   _mm512_clmulepi64_epi128(lanes, fold, 0x11), plain, 0x96);
}

// The page chaining deciphered in place, sixteen blocks at a time, then four;
// with Crc the CRC of the plain bytes (from register 0) comes back, else 0.
template <int Rounds, bool Crc>
ZID_WIDE_TARGET std::uint32_t DecipherChainWide(const __m128i* dk, const __m128i* rk, std::uint8_t* p,
                                                std::size_t length) {
  std::uint8_t* const start = p;
  __m512i key[Rounds + 1];
  for (int r = 0; r <= Rounds; ++r) key[r] = _mm512_maskz_broadcast_i32x4(0xFFFF, dk[r]);
  __m512i feedback = _mm512_set1_epi8(static_cast<char>(kZIDCipherIVByte));
  __m512i lanes = _mm512_setzero_si512(), fold = lanes;
  if constexpr (Crc) {
    const TZIDCrcFold512 k = ZIDCrcFold512Constants();
    fold = _mm512_maskz_broadcast_i32x4(0xFFFF,
                                        _mm_set_epi64x(static_cast<long long>(k.Hi), static_cast<long long>(k.Lo)));
  }
  const std::size_t groups = length / 64;
  std::size_t left = groups;
  for (; left >= 4; left -= 4, p += 256) {
    __m512i x[4], f[4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      const __m512i c = _mm512_loadu_si512(p + 64 * g);
      f[g] = GroupFeedback(c, feedback);
      x[g] = _mm512_xor_si512(c, key[0]);
    }
#pragma GCC unroll 16
    for (int r = 1; r < Rounds; ++r)
#pragma GCC unroll 4
      for (int g = 0; g < 4; ++g) x[g] = _mm512_aesdec_epi128(x[g], key[r]);
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      x[g] = _mm512_xor_si512(_mm512_aesdeclast_epi128(x[g], key[Rounds]), f[g]);
      _mm512_storeu_si512(p + 64 * g, x[g]);
      if constexpr (Crc) lanes = FoldLanes(lanes, fold, x[g]);
    }
  }
  for (; left > 0; --left, p += 64) {
    const __m512i c = _mm512_loadu_si512(p);
    const __m512i f = GroupFeedback(c, feedback);
    __m512i x = _mm512_xor_si512(c, key[0]);
#pragma GCC unroll 16
    for (int r = 1; r < Rounds; ++r) x = _mm512_aesdec_epi128(x, key[r]);
    x = _mm512_xor_si512(_mm512_aesdeclast_epi128(x, key[Rounds]), f);
    _mm512_storeu_si512(p, x);
    if constexpr (Crc) lanes = FoldLanes(lanes, fold, x);
  }
  // Fewer than four blocks, then the final bytes, one block at a time.
  __m128i f = _mm512_maskz_extracti32x4_epi32(0xF, feedback, 0);
  std::uint8_t* const rest = p;
  std::size_t tail = length % 64;
  for (; tail >= 16; tail -= 16, p += 16) {
    const __m128i c = Load(p);
    __m128i x = _mm_xor_si128(c, dk[0]);
#pragma GCC unroll 16
    for (int r = 1; r < Rounds; ++r) x = _mm_aesdec_si128(x, dk[r]);
    Store(p, _mm_xor_si128(_mm_aesdeclast_si128(x, dk[Rounds]), f));
    f = _mm_xor_si128(f, c);
  }
  if (tail > 0) {
    std::uint8_t stream[16];
    Store(stream, EncryptRounds<Rounds>(_mm_xor_si128(f, rk[0]), rk));
    for (std::size_t i = 0; i < tail; ++i) p[i] ^= stream[i];
  }
  if constexpr (!Crc) return 0;
  if (groups == 0) return ZIDCrc32(start, length);
  alignas(64) std::uint8_t folded[64];
  _mm512_store_si512(folded, lanes);
  return ZIDCrcFromFoldedLanes(folded, rest, static_cast<std::size_t>(start + length - rest));
}

bool HasWideInstructions() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vaes") &&
                          __builtin_cpu_supports("vpclmulqdq") && ZIDCrcCanFold();
  return has;
}

class TRijndaelAesNi final : public TZIDBlockCipher {
 public:
  TRijndaelAesNi(const std::uint8_t* key, std::size_t keyLength)
      : rounds_(keyLength == 16 ? 10 : 14), decrypt_(key, keyLength) {
    if (rounds_ == 10) Expand128(key, roundKeys_);
    else Expand256(key, roundKeys_);
    InverseKeys(roundKeys_, rounds_, decryptKeys_);
  }

  std::size_t BlockSize() const override { return 16; }
  void EncryptBlock(std::uint8_t* block) const override {
    if (rounds_ == 10) EncryptOne<10>(roundKeys_, block);
    else EncryptOne<14>(roundKeys_, block);
  }
  void DecryptBlock(std::uint8_t* block) const override {
    decrypt_.CryptoPP::Rijndael::Decryption::ProcessAndXorBlock(block, nullptr, block);
  }
  void EncipherChain(std::uint8_t* buffer, std::size_t length) const override {
    if (rounds_ == 10) EncipherChainRounds<10>(roundKeys_, buffer, length);
    else EncipherChainRounds<14>(roundKeys_, buffer, length);
  }
  void EncipherEach(std::uint8_t* const* buffers, std::size_t count, std::size_t length) const override {
    if (rounds_ == 10) EncipherEachRounds<10>(roundKeys_, buffers, count, length);
    else EncipherEachRounds<14>(roundKeys_, buffers, count, length);
  }
  void DecipherChain(std::uint8_t* buffer, std::size_t length) const override {
    if (wide_) {
      if (rounds_ == 10) DecipherChainWide<10, false>(decryptKeys_, roundKeys_, buffer, length);
      else DecipherChainWide<14, false>(decryptKeys_, roundKeys_, buffer, length);
      return;
    }
    ZIDDecipherChain<16>([this](std::uint8_t* b) { EncryptBlock(b); },
                         [this](std::uint8_t* blocks, const std::uint8_t* feedback, std::size_t count) {
                           decrypt_.CryptoPP::Rijndael::Decryption::AdvancedProcessBlocks(
                               blocks, feedback, blocks, count * 16, CryptoPP::BlockTransformation::BT_AllowParallel);
                         },
                         buffer, length);
  }
  std::uint32_t DecipherChainCrc(std::uint8_t* buffer, std::size_t length) const override {
    if (!wide_) return TZIDBlockCipher::DecipherChainCrc(buffer, length);
    if (rounds_ == 10) return DecipherChainWide<10, true>(decryptKeys_, roundKeys_, buffer, length);
    return DecipherChainWide<14, true>(decryptKeys_, roundKeys_, buffer, length);
  }
  // Whether the wide decipher runs: on a processor with the instructions,
  // and unless a check of it against the library's found it wrong.
  void UseWide(bool wide) { wide_ = wide && HasWideInstructions(); }

 private:
  int rounds_;
  bool wide_ = false;
  __m128i roundKeys_[15];
  __m128i decryptKeys_[15];
  CryptoPP::Rijndael::Decryption decrypt_;
};

bool HasAesInstructions() {
  static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
  return has;
}

// ---- counter mode ----

// The counter block of block i of a nonce's keystream.
ZID_AES_TARGET inline __m128i CounterBlock(std::uint64_t nonce, std::uint64_t i) {
  return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(i)), static_cast<long long>(nonce));
}

// length bytes (at most 16) xored with the keystream block i from byte
// `skip` of it on.
template <int Rounds>
ZID_AES_TARGET void XorPartOfBlock(const __m128i* rk, std::uint64_t nonce, std::uint64_t i, std::size_t skip,
                                   std::uint8_t* p, std::size_t length) {
  alignas(16) std::uint8_t keystream[16];
  Store(keystream, EncryptRounds<Rounds>(_mm_xor_si128(CounterBlock(nonce, i), rk[0]), rk));
  for (std::size_t k = 0; k < length; ++k) p[k] ^= keystream[skip + k];
}

template <int Rounds>
ZID_AES_TARGET void ApplyCounterRounds(const __m128i* keys, std::uint64_t nonce, std::uint64_t position,
                                       std::uint8_t* p, std::size_t length) {
  __m128i rk[Rounds + 1];
  for (int r = 0; r <= Rounds; ++r) rk[r] = keys[r];
  std::uint64_t block = position / 16;
  if (const std::size_t skip = position % 16; skip != 0) {
    const std::size_t part = std::min(length, 16 - skip);
    XorPartOfBlock<Rounds>(rk, nonce, block++, skip, p, part);
    p += part;
    length -= part;
  }
  for (; length >= 128; p += 128, length -= 128, block += 8) {
    __m128i x[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) x[j] = _mm_xor_si128(CounterBlock(nonce, block + j), rk[0]);
#pragma GCC unroll 16
    for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) x[j] = _mm_aesenc_si128(x[j], rk[r]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
      Store(p + 16 * j, _mm_xor_si128(Load(p + 16 * j), _mm_aesenclast_si128(x[j], rk[Rounds])));
  }
  for (; length >= 16; p += 16, length -= 16, ++block)
    Store(p, _mm_xor_si128(Load(p), EncryptRounds<Rounds>(_mm_xor_si128(CounterBlock(nonce, block), rk[0]), rk)));
  if (length > 0) XorPartOfBlock<Rounds>(rk, nonce, block, 0, p, length);
}

class TAesCounterAesNi final : public TZIDAesCounter {
 public:
  TAesCounterAesNi(const std::uint8_t* key, std::size_t keyLength) : rounds_(keyLength == 16 ? 10 : 14) {
    if (rounds_ == 10) Expand128(key, roundKeys_);
    else Expand256(key, roundKeys_);
  }
  void Apply(std::uint64_t nonce, std::uint64_t position, std::uint8_t* bytes, std::size_t length) const override {
    if (rounds_ == 10) ApplyCounterRounds<10>(roundKeys_, nonce, position, bytes, length);
    else ApplyCounterRounds<14>(roundKeys_, nonce, position, bytes, length);
  }

 private:
  int rounds_;
  __m128i roundKeys_[15];
};

}  // namespace

std::unique_ptr<TZIDBlockCipher> ZIDMakeRijndaelAesNi(const std::uint8_t* key, std::size_t keyLength) {
  if ((keyLength != 16 && keyLength != 32) || !HasAesInstructions()) return nullptr;
  auto cipher = std::make_unique<TRijndaelAesNi>(key, keyLength);
  // One block both ways: the library's cipher stays the reference.
  std::uint8_t mine[16], library[16];
  for (int i = 0; i < 16; ++i) mine[i] = library[i] = static_cast<std::uint8_t>(i * 17 + 3);
  cipher->EncryptBlock(mine);
  CryptoPP::Rijndael::Encryption(key, keyLength).ProcessBlock(library);
  if (std::memcmp(mine, library, 16) != 0) return nullptr;
  // The wide decipher and its CRC against the library's rounds on a run
  // that takes every path of it (groups of sixteen and four blocks, single
  // blocks, final bytes).
  std::uint8_t sample[380], wide[380], crcCopy[380];
  for (std::size_t i = 0; i < sizeof sample; ++i) sample[i] = static_cast<std::uint8_t>(i * 29 + 7);
  std::memcpy(wide, sample, sizeof sample);
  std::memcpy(crcCopy, sample, sizeof sample);
  cipher->DecipherChain(sample, sizeof sample);
  cipher->UseWide(true);
  cipher->DecipherChain(wide, sizeof wide);
  const std::uint32_t crc = cipher->DecipherChainCrc(crcCopy, sizeof crcCopy);
  const bool same = std::memcmp(sample, wide, sizeof sample) == 0 && std::memcmp(sample, crcCopy, sizeof sample) == 0 &&
                    crc == ZIDCrc32(sample, sizeof sample);
  cipher->UseWide(same);
  return cipher;
}

std::unique_ptr<TZIDAesCounter> ZIDMakeAesCounterAesNi(const std::uint8_t* key, std::size_t keyLength) {
  if ((keyLength != 16 && keyLength != 32) || !HasAesInstructions()) return nullptr;
  auto counter = std::make_unique<TAesCounterAesNi>(key, keyLength);
  // A keystream that takes every path (a block's tail, groups of eight,
  // single blocks, a block's head) against the library's mode, the
  // reference.
  constexpr std::uint64_t nonce = 0x0123456789abcdefULL;
  constexpr std::uint64_t position = 16 * 0x1234 + 5;
  std::array<std::uint8_t, 300> mine{}, library{};
  counter->Apply(nonce, position, mine.data(), mine.size());
  std::array<std::uint8_t, CryptoPP::AES::BLOCKSIZE> iv{};
  for (int b = 0; b < 8; ++b) iv[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(nonce >> (8 * b));
  CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption reference(key, keyLength, iv.data());
  reference.Seek(position);
  reference.ProcessData(library.data(), library.data(), library.size());
  if (mine != library) return nullptr;
  return counter;
}

#else

std::unique_ptr<TZIDBlockCipher> ZIDMakeRijndaelAesNi(const std::uint8_t*, std::size_t) { return nullptr; }
std::unique_ptr<TZIDAesCounter> ZIDMakeAesCounterAesNi(const std::uint8_t*, std::size_t) { return nullptr; }

#endif

}  // namespace zid
