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

}  // namespace zid
