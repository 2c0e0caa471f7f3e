// Rijndael (AES) with 16- and 32-byte keys on the processor's AES
// instructions, for cipher codes 0 and 1. Enciphering a page goes block by
// block (each block feeds the next), so what matters is the latency of one
// block: here the ten or fourteen rounds run back to back in registers
// with no call between blocks. Deciphering needs no block's result for the
// next: with the VAES instructions (four blocks to a register) sixteen
// blocks go through each round together, and the page's CRC is folded in
// as the plain bytes come out (VPCLMULQDQ); without them, Crypto++'s bulk
// interface deciphers four blocks at a time. The round keys follow the key expansion of FIPS-197 with
// AESKEYGENASSIST, as in Intel's AES instructions white paper (Gueron).
// Also AES in counter mode, for the redo log's stream cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/block_cipher.h"

namespace zid {

// Null when the processor has no AES instructions, when the key is not 16
// or 32 bytes long, or when a block enciphered here differs from the same
// block through Crypto++ (the library's cipher is then used instead).
std::unique_ptr<TZIDBlockCipher> ZIDMakeRijndaelAesNi(const std::uint8_t* key, std::size_t keyLength);

// AES in counter mode, counted as Crypto++'s CTR_Mode<AES> counts from an
// IV that holds a 64-bit nonce (little-endian) and eight zero bytes: block
// i of a nonce's keystream is the cipher of the nonce followed by i
// (big-endian). Any byte is reached by its position with no state between
// calls, and eight blocks go through each round together.
class TZIDAesCounter {
 public:
  virtual ~TZIDAesCounter() = default;
  // XORs length bytes with the keystream of nonce from byte position on.
  virtual void Apply(std::uint64_t nonce, std::uint64_t position, std::uint8_t* bytes, std::size_t length) const = 0;
};

// Null when the processor has no AES instructions, when the key is not 16
// or 32 bytes long, or when a keystream made here differs from Crypto++'s
// (whose mode the caller then uses).
std::unique_ptr<TZIDAesCounter> ZIDMakeAesCounterAesNi(const std::uint8_t* key, std::size_t keyLength);

}  // namespace zid
