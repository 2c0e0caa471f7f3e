// The five steps of the 24-byte triple DES, each pass over the three DES
// blocks of the 24-byte block, or over every DES block of a run of them.
#include "crypto/triple_des.h"

#include <algorithm>

#include "crypto/page_chaining.h"

namespace zid {
namespace {

using DesEncryption = CryptoPP::DES::Encryption;
using DesDecryption = CryptoPP::DES::Decryption;

// One DES direction over count 24-byte blocks; the call names the class,
// so it binds directly.
template <typename Des>
void EachDesBlock(const Des& des, std::uint8_t* blocks, std::size_t count) {
  for (std::size_t i = 0; i < 3 * count; ++i) des.Des::ProcessAndXorBlock(blocks + 8 * i, nullptr, blocks + 8 * i);
}

// In each 24-byte block, the second half of A changes places with the
// first half of B.
void ExchangeHalves(std::uint8_t* blocks, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* block = blocks + TZIDTripleDES24::kBlockSize * i;
    std::swap_ranges(block + 4, block + 8, block + 8);
  }
}

}  // namespace

TZIDTripleDES24::TZIDTripleDES24(const std::uint8_t (&key)[kKeySize])
    : encrypt1_(key, 8),
      encrypt2_(key + 8, 8),
      encrypt3_(key + 16, 8),
      decrypt1_(key, 8),
      decrypt2_(key + 8, 8),
      decrypt3_(key + 16, 8) {}

void TZIDTripleDES24::EncryptBlocks(std::uint8_t* blocks, std::size_t count) const {
  EachDesBlock(encrypt1_, blocks, count);
  ExchangeHalves(blocks, count);
  EachDesBlock(decrypt2_, blocks, count);
  ExchangeHalves(blocks, count);
  EachDesBlock(encrypt3_, blocks, count);
}

void TZIDTripleDES24::DecryptBlocks(std::uint8_t* blocks, std::size_t count) const {
  EachDesBlock(decrypt3_, blocks, count);
  ExchangeHalves(blocks, count);
  EachDesBlock(encrypt2_, blocks, count);
  ExchangeHalves(blocks, count);
  EachDesBlock(decrypt1_, blocks, count);
}

void TZIDTripleDES24::EncipherChain(std::uint8_t* buffer, std::size_t length) const {
  ZIDEncipherChain<kBlockSize>([this](std::uint8_t* b) { EncryptBlocks(b, 1); }, buffer, length);
}

void TZIDTripleDES24::DecipherChain(std::uint8_t* buffer, std::size_t length) const {
  ZIDDecipherChain<kBlockSize>([this](std::uint8_t* b) { EncryptBlocks(b, 1); },
                               [this](std::uint8_t* blocks, const std::uint8_t* feedback, std::size_t count) {
                                 DecryptBlocks(blocks, count);
                                 for (std::size_t i = 0; i < count; ++i)
                                   ZIDXorBlock<kBlockSize>(blocks + kBlockSize * i, feedback + kBlockSize * i);
                               },
                               buffer, length);
}

}  // namespace zid
