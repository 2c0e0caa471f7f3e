// One keyed block cipher of the eight the engine can encipher pages with:
// single blocks in place, and the page chaining (page_chaining.h) over a
// whole buffer in one call. The key derivation from a password and the
// cipher codes are cipher.h's; this file only turns a code and raw key
// bytes into the published block transform (Crypto++ for Rijndael, DES,
// Blowfish, Twofish and Square; rijndael_aes_ni.h for Rijndael with the
// processor's AES instructions; triple_des.h for the 24-byte triple DES).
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
  // The page chaining over length bytes in place, the blocks inside
  // without a virtual call each. May throw the library's exception.
  virtual void EncipherChain(std::uint8_t* buffer, std::size_t length) const = 0;
  virtual void DecipherChain(std::uint8_t* buffer, std::size_t length) const = 0;
  // DecipherChain, answering the CRC (common/crc.h) of the plain bytes: a
  // cipher that can takes it as the bytes come out of the rounds.
  virtual std::uint32_t DecipherChainCrc(std::uint8_t* buffer, std::size_t length) const;
  // EncipherChain on each of count buffers of length bytes; a cipher that
  // can runs the chains side by side.
  virtual void EncipherEach(std::uint8_t* const* buffers, std::size_t count, std::size_t length) const {
    for (std::size_t i = 0; i < count; ++i) EncipherChain(buffers[i], length);
  }
};

// The block cipher of a cipher code (0..7) keyed with keyLength bytes,
// which must be a length the cipher accepts. Null for a code outside 0..7;
// a key the cipher refuses raises the library's exception.
std::unique_ptr<TZIDBlockCipher> ZIDMakeBlockCipher(std::uint8_t code, const std::uint8_t* key, std::size_t keyLength);

}  // namespace zid
