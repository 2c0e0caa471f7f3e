// One keyed block cipher of the eight the engine can encipher pages with,
// working on single blocks in place. The chaining over a buffer, the key
// derivation from a password and the cipher codes are cipher.h's; this file
// only turns a code and raw key bytes into the published block transform
// (Crypto++ for Rijndael, DES, Blowfish, Twofish and Square; triple_des.h
// for the 24-byte triple DES).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zid {

class TZIDBlockCipher {
 public:
  virtual ~TZIDBlockCipher() = default;
  virtual std::size_t BlockSize() const = 0;
  // Transform one block of BlockSize() bytes in place.
  virtual void EncryptBlock(std::uint8_t* block) const = 0;
  virtual void DecryptBlock(std::uint8_t* block) const = 0;
  // Deciphers count consecutive blocks in place, each on its own (the
  // library pipelines them where it can).
  virtual void DecryptBlocks(std::uint8_t* blocks, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) DecryptBlock(blocks + i * BlockSize());
  }
};

// The block cipher of a cipher code (0..7) keyed with keyLength bytes,
// which must be a length the cipher accepts. Null for a code outside 0..7;
// a key the cipher refuses raises the library's exception.
std::unique_ptr<TZIDBlockCipher> ZIDMakeBlockCipher(std::uint8_t code, const std::uint8_t* key,
                                                    std::size_t keyLength);

}  // namespace zid
