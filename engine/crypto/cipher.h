// Page encryption: the eight cipher codes, the key derived from a password,
// and the chaining that enciphers a buffer in place.
//
// Codes, names, hashes and key lengths:
//   0 "Rijndael_128"  AES, 16-byte blocks   RIPEMD-128, 16-byte key
//   1 "Rijndael_256"  AES, 16-byte blocks   RIPEMD-256, 32-byte key
//   2 "DES_Single"    DES, 8-byte blocks    RIPEMD-128,  8-byte key
//   3 "DES_Triple"    triple_des.h, 24      RIPEMD-128, 16 bytes of a 24-byte key (K3 zero)
//   4 "Blowfish"      8-byte blocks         RIPEMD-256, 32-byte key
//   5 "Twofish_128"   16-byte blocks        RIPEMD-128, 16-byte key
//   6 "Twofish_256"   16-byte blocks        RIPEMD-256, 32-byte key
//   7 "Square"        16-byte blocks        RIPEMD-128, 16-byte key
// The key is the first min(digest size, cipher's largest key) bytes of the
// hash of the password's bytes; a fixed-size key buffer is zero-padded.
//
// Chaining, with F the feedback block (the initial vector at the start of
// every buffer), E/D the block cipher and B its block size: each full block
// P becomes C = E(P xor F), then F = C xor F. A final r < B bytes are
// xored with the first r bytes of K = E(F). Deciphering: P = D(C) xor F,
// F = C xor F, and the final bytes again xor E(F). The output has the
// length of the input; nothing carries over from one buffer to the next,
// so the same page enciphers to the same bytes every time.
//
// The initial vector is every byte kZIDCipherIVByte (page_chaining.h).
// Stored pages and password check blocks depend on it: it must never
// change.
//
// Nothing here keeps shared state; a TZIDCipher is immutable once built and
// may be used from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/block_cipher.h"
#include "crypto/page_chaining.h"

namespace zid {

inline constexpr std::uint8_t kZIDCipherCount = 8;

bool ZIDIsCipherCode(std::uint8_t code);
// "Rijndael_128" ... "Square"; empty for a code outside 0..7.
std::string_view ZIDCipherName(std::uint8_t code);
// The code of a cipher name (letter case ignored), or of a decimal code.
std::optional<std::uint8_t> ZIDCipherCodeFromText(std::string_view text);

// The key bytes a password gives for a code (empty for an unknown code).
std::vector<std::uint8_t> ZIDDeriveKey(std::uint8_t code, std::string_view password);

// One cipher code keyed from one password: the key schedule is built once
// and the object enciphers any number of buffers.
class TZIDCipher {
 public:
  // Null for a code outside 0..7 or when the cipher cannot be keyed.
  static std::unique_ptr<TZIDCipher> FromPassword(std::uint8_t code, std::string_view password);
  // Keyed with raw key bytes (the block cipher's own key).
  static std::unique_ptr<TZIDCipher> FromKey(std::uint8_t code, const std::uint8_t* key, std::size_t keyLength);

  std::uint8_t Code() const { return code_; }
  const TZIDBlockCipher& Block() const { return *block_; }

  // Transform length bytes in place. False when the cipher failed; the
  // buffer may then be partly transformed. Never throws.
  bool Encipher(void* buffer, std::size_t length) const noexcept;
  bool Decipher(void* buffer, std::size_t length) const noexcept;
  // Decipher, and the CRC (common/crc.h) of the plain bytes into crc, in
  // one pass where the cipher can.
  bool DecipherCrc(void* buffer, std::size_t length, std::uint32_t& crc) const noexcept;
  // Encipher on each of count distinct buffers of one length, with the
  // same bytes as one call each; several at once go faster where the
  // cipher can run their chains side by side (Rijndael on the AES
  // instructions).
  bool EncipherEach(std::uint8_t* const* buffers, std::size_t count, std::size_t length) const noexcept;

 private:
  TZIDCipher(std::uint8_t code, std::unique_ptr<TZIDBlockCipher> block) : code_(code), block_(std::move(block)) {}

  std::uint8_t code_;
  std::unique_ptr<TZIDBlockCipher> block_;
};

// Encipher / decipher a buffer in place with a fresh cipher keyed from the
// password. A code outside 0..7 leaves the buffer unchanged and answers
// false; a failing cipher answers false and never throws.
bool ZIDEncipherBuffer(std::uint8_t code, void* buffer, std::size_t length, std::string_view password) noexcept;
bool ZIDDecipherBuffer(std::uint8_t code, void* buffer, std::size_t length, std::string_view password) noexcept;

}  // namespace zid
