// The eight block ciphers by code: Crypto++'s published ciphers behind one
// interface, and the 24-byte triple DES.
#include "crypto/block_cipher.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <algorithm>
#include <stdexcept>

#include "crypto/triple_des.h"

namespace zid {
namespace {

// A Crypto++ block cipher keyed once in both directions.
template <typename Cipher>
class TLibraryBlockCipher final : public TZIDBlockCipher {
 public:
  TLibraryBlockCipher(const std::uint8_t* key, std::size_t keyLength)
      : encrypt_(key, keyLength), decrypt_(key, keyLength) {}

  std::size_t BlockSize() const override { return Cipher::BLOCKSIZE; }
  void EncryptBlock(std::uint8_t* block) const override { encrypt_.ProcessBlock(block); }
  void DecryptBlock(std::uint8_t* block) const override { decrypt_.ProcessBlock(block); }
  void DecryptBlocks(std::uint8_t* blocks, std::size_t count) const override {
    decrypt_.AdvancedProcessBlocks(blocks, nullptr, blocks, count * Cipher::BLOCKSIZE, 0);
  }

 private:
  typename Cipher::Encryption encrypt_;
  typename Cipher::Decryption decrypt_;
};

template <typename Cipher>
std::unique_ptr<TZIDBlockCipher> Make(const std::uint8_t* key, std::size_t keyLength) {
  return std::make_unique<TLibraryBlockCipher<Cipher>>(key, keyLength);
}

}  // namespace

std::unique_ptr<TZIDBlockCipher> ZIDMakeBlockCipher(std::uint8_t code, const std::uint8_t* key,
                                                    std::size_t keyLength) {
  switch (code) {
    case 0:
    case 1:
      // Crypto++ picks the rounds by key length: 10, 12 or 14, as AES does.
      return Make<CryptoPP::Rijndael>(key, keyLength);
    case 2:
      return Make<CryptoPP::DES>(key, keyLength);
    case 3: {
      if (keyLength != TZIDTripleDES24::kKeySize)
        throw std::invalid_argument("triple DES takes a 24-byte key");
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
