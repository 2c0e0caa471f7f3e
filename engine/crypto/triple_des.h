// Triple DES over 24-byte blocks, the engine's own arrangement of single
// DES (cipher code 3). The 24-byte key gives K1 (bytes 0-7), K2 (8-15) and
// K3 (16-23). A block is three DES blocks A, B, C. Enciphering: each of
// A, B, C enciphered under K1; bytes 4-7 exchanged with bytes 8-11; each
// deciphered under K2; the same exchange; each enciphered under K3.
// Deciphering runs those five steps backwards. This is not the standard
// EDE3 over 8-byte blocks: the exchanges mix A and B between the passes.
#pragma once

#include <cryptopp/des.h>

#include "crypto/block_cipher.h"

namespace zid {

class TZIDTripleDES24 final : public TZIDBlockCipher {
 public:
  static constexpr std::size_t kBlockSize = 24;
  static constexpr std::size_t kKeySize = 24;

  explicit TZIDTripleDES24(const std::uint8_t (&key)[kKeySize]);

  std::size_t BlockSize() const override { return kBlockSize; }
  void EncryptBlock(std::uint8_t* block) const override { EncryptBlocks(block, 1); }
  void DecryptBlock(std::uint8_t* block) const override { DecryptBlocks(block, 1); }
  void EncipherChain(std::uint8_t* buffer, std::size_t length) const override;
  void DecipherChain(std::uint8_t* buffer, std::size_t length) const override;

 private:
  // Each of count consecutive 24-byte blocks on its own, step by step.
  void EncryptBlocks(std::uint8_t* blocks, std::size_t count) const;
  void DecryptBlocks(std::uint8_t* blocks, std::size_t count) const;

  CryptoPP::DES::Encryption encrypt1_, encrypt2_, encrypt3_;
  CryptoPP::DES::Decryption decrypt1_, decrypt2_, decrypt3_;
};

}  // namespace zid
