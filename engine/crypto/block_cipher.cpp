// The eight block ciphers by code: Crypto++'s published ciphers behind one
// interface, Rijndael on the processor's AES instructions, and the 24-byte
// triple DES.
#include "crypto/block_cipher.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <algorithm>
#include <stdexcept>

#include "common/crc.h"
#include "crypto/page_chaining.h"
#include "crypto/rijndael_aes_ni.h"
#include "crypto/triple_des.h"

namespace zid {
namespace {

// A Crypto++ block cipher keyed once in both directions. The calls name
// the concrete classes, so they bind directly; deciphering hands the
// library whole runs with their feedback, which it may process in parallel.
template <typename Cipher>
class TLibraryBlockCipher final : public TZIDBlockCipher {
 public:
  using Encryption = typename Cipher::Encryption;
  using Decryption = typename Cipher::Decryption;
  static constexpr std::size_t kBlock = Cipher::BLOCKSIZE;

  TLibraryBlockCipher(const std::uint8_t* key, std::size_t keyLength)
      : encrypt_(key, keyLength), decrypt_(key, keyLength) {}

  std::size_t BlockSize() const override { return kBlock; }
  void EncryptBlock(std::uint8_t* block) const override { Encrypt(block); }
  void DecryptBlock(std::uint8_t* block) const override {
    decrypt_.Decryption::ProcessAndXorBlock(block, nullptr, block);
  }
  void EncipherChain(std::uint8_t* buffer, std::size_t length) const override {
    ZIDEncipherChain<kBlock>([this](std::uint8_t* b) { Encrypt(b); }, buffer, length);
  }
  void DecipherChain(std::uint8_t* buffer, std::size_t length) const override {
    ZIDDecipherChain<kBlock>([this](std::uint8_t* b) { Encrypt(b); },
                             [this](std::uint8_t* blocks, const std::uint8_t* feedback, std::size_t count) {
                               decrypt_.Decryption::AdvancedProcessBlocks(
                                   blocks, feedback, blocks, count * kBlock,
                                   CryptoPP::BlockTransformation::BT_AllowParallel);
                             },
                             buffer, length);
  }

 private:
  void Encrypt(std::uint8_t* block) const { encrypt_.Encryption::ProcessAndXorBlock(block, nullptr, block); }

  Encryption encrypt_;
  Decryption decrypt_;
};

template <typename Cipher>
std::unique_ptr<TZIDBlockCipher> Make(const std::uint8_t* key, std::size_t keyLength) {
  return std::make_unique<TLibraryBlockCipher<Cipher>>(key, keyLength);
}

}  // namespace

std::uint32_t TZIDBlockCipher::DecipherChainCrc(std::uint8_t* buffer, std::size_t length) const {
  DecipherChain(buffer, length);
  return ZIDCrc32(buffer, length);
}

std::unique_ptr<TZIDBlockCipher> ZIDMakeBlockCipher(std::uint8_t code, const std::uint8_t* key, std::size_t keyLength) {
  switch (code) {
    case 0:
    case 1:
      // The rounds follow the key length: 10, 12 or 14, as AES does. The
      // processor's AES instructions where it has them, else Crypto++'s.
      if (std::unique_ptr<TZIDBlockCipher> fast = ZIDMakeRijndaelAesNi(key, keyLength)) return fast;
      return Make<CryptoPP::Rijndael>(key, keyLength);
    case 2:
      return Make<CryptoPP::DES>(key, keyLength);
    case 3: {
      if (keyLength != TZIDTripleDES24::kKeySize) throw std::invalid_argument("triple DES takes a 24-byte key");
      std::uint8_t k[TZIDTripleDES24::kKeySize];
      std::copy_n(key, TZIDTripleDES24::kKeySize, k);
      return std::make_unique<TZIDTripleDES24>(k);
    }
    case 4:
      return Make<CryptoPP::Blowfish>(key, keyLength);
    case 5:
    case 6:
      return Make<CryptoPP::Twofish>(key, keyLength);
    case 7:
      return Make<CryptoPP::Square>(key, keyLength);
    default:
      return nullptr;
  }
}

}  // namespace zid
