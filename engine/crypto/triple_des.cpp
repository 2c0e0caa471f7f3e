// The five steps of the 24-byte triple DES, each pass over the three DES
// blocks of the 24-byte block.
#include "crypto/triple_des.h"

#include <algorithm>

namespace zid {
namespace {

void EachDesBlock(const CryptoPP::BlockTransformation& des, std::uint8_t* block) {
  for (int i = 0; i < 3; ++i) des.ProcessBlock(block + 8 * i);
}

// The second half of A changes places with the first half of B.
void ExchangeHalves(std::uint8_t* block) { std::swap_ranges(block + 4, block + 8, block + 8); }

}  // namespace

TZIDTripleDES24::TZIDTripleDES24(const std::uint8_t (&key)[kKeySize])
    : encrypt1_(key, 8), encrypt2_(key + 8, 8), encrypt3_(key + 16, 8),
      decrypt1_(key, 8), decrypt2_(key + 8, 8), decrypt3_(key + 16, 8) {}

void TZIDTripleDES24::EncryptBlock(std::uint8_t* block) const {
  EachDesBlock(encrypt1_, block);
  ExchangeHalves(block);
  EachDesBlock(decrypt2_, block);
  ExchangeHalves(block);
  EachDesBlock(encrypt3_, block);
}

void TZIDTripleDES24::DecryptBlock(std::uint8_t* block) const {
  EachDesBlock(decrypt3_, block);
  ExchangeHalves(block);
  EachDesBlock(encrypt2_, block);
  ExchangeHalves(block);
  EachDesBlock(decrypt1_, block);
}

}  // namespace zid
