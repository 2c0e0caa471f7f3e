// The page chaining of cipher.h, written once as templates over a block
// cipher's own calls, so that each cipher runs it with direct calls: a
// buffer costs one virtual call, not one per block.
//
// Enciphering feeds each cipher block into the next and goes block by
// block. Deciphering does not: P = D(C) xor F, and F is the xor of the IV
// and the cipher text before it, so the feedback of a whole run of blocks
// is worked out first and the run goes to the cipher in one call, which
// deciphers its blocks side by side and xors in the feedback.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zid {

inline constexpr std::uint8_t kZIDCipherIVByte = 0xA5;

// a ^= b over a block of B bytes (B a multiple of 8).
template <std::size_t B>
inline void ZIDXorBlock(std::uint8_t* a, const std::uint8_t* b) {
  static_assert(B % 8 == 0);
  for (std::size_t i = 0; i < B; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(a + i, &x, 8);
  }
}

// The feedback block as words, so that it stays in registers: storing
// it byte-wise or in halves and reading it back whole would stall each
// block on the store.
template <std::size_t B>
struct TZIDFeedback {
  static_assert(B % 8 == 0);
  std::uint64_t words[B / 8];

  TZIDFeedback() { std::memset(words, kZIDCipherIVByte, B); }
  // feedback ^= block
  void Take(const std::uint8_t* block) {
    for (std::size_t w = 0; w < B / 8; ++w) {
      std::uint64_t x;
      std::memcpy(&x, block + 8 * w, 8);
      words[w] ^= x;
    }
  }
  // block ^= feedback
  void XorInto(std::uint8_t* block) const {
    for (std::size_t w = 0; w < B / 8; ++w) {
      std::uint64_t x;
      std::memcpy(&x, block + 8 * w, 8);
      x ^= words[w];
      std::memcpy(block + 8 * w, &x, 8);
    }
  }
  void CopyTo(std::uint8_t* block) const {
    for (std::size_t w = 0; w < B / 8; ++w) std::memcpy(block + 8 * w, &words[w], 8);
  }
};

// The final r < B bytes: xored with the first r bytes of E(F), in both
// directions. encrypt(block) enciphers B bytes in place.
template <std::size_t B, typename Encrypt>
inline void ZIDFinalBytes(const Encrypt& encrypt, const TZIDFeedback<B>& feedback, std::uint8_t* p,
                          std::size_t length) {
  if (length == 0) return;
  std::uint8_t stream[B];
  feedback.CopyTo(stream);
  encrypt(stream);
  for (std::size_t i = 0; i < length; ++i) p[i] ^= stream[i];
}

// C = E(P xor F), F = C xor F over the buffer, then the final bytes.
template <std::size_t B, typename Encrypt>
void ZIDEncipherChain(const Encrypt& encrypt, std::uint8_t* p, std::size_t length) {
  TZIDFeedback<B> feedback;
  for (; length >= B; p += B, length -= B) {
    feedback.XorInto(p);
    encrypt(p);
    feedback.Take(p);
  }
  ZIDFinalBytes<B>(encrypt, feedback, p, length);
}

// P = D(C) xor F, F = C xor F, then the final bytes. decryptRun(blocks,
// feedback, count) sets each of count blocks in place to D(block) xor its
// feedback block.
template <std::size_t B, typename Encrypt, typename DecryptRun>
void ZIDDecipherChain(const Encrypt& encrypt, const DecryptRun& decryptRun, std::uint8_t* p, std::size_t length) {
  constexpr std::size_t kRunBlocks = 1536 / B;
  alignas(16) std::uint8_t runFeedback[kRunBlocks * B];
  TZIDFeedback<B> feedback;
  while (length >= B) {
    const std::size_t count = std::min(length / B, kRunBlocks);
    for (std::size_t i = 0; i < count; ++i) {
      feedback.CopyTo(runFeedback + i * B);
      feedback.Take(p + i * B);
    }
    decryptRun(p, runFeedback, count);
    p += count * B;
    length -= count * B;
  }
  ZIDFinalBytes<B>(encrypt, feedback, p, length);
}

}  // namespace zid
