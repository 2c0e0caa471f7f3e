// The page chaining written out from its definition over a raw block
// cipher, apart from the engine's code: the reference the cipher tests and
// the tests of stored pages compare with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "crypto/block_cipher.h"
#include "crypto/page_chaining.h"

namespace zid {
namespace test {

using ChainingBytes = std::vector<std::uint8_t>;

// The chaining written out from its definition over the raw block cipher.
inline ChainingBytes ReferenceEncipher(const TZIDBlockCipher& block, ChainingBytes data) {
  const std::size_t size = block.BlockSize();
  ChainingBytes feedback(size, kZIDCipherIVByte);
  std::size_t pos = 0;
  for (; pos + size <= data.size(); pos += size) {
    ChainingBytes c(data.begin() + pos, data.begin() + pos + size);
    for (std::size_t i = 0; i < size; ++i) c[i] ^= feedback[i];
    block.EncryptBlock(c.data());
    std::copy(c.begin(), c.end(), data.begin() + pos);
    for (std::size_t i = 0; i < size; ++i) feedback[i] ^= c[i];
  }
  ChainingBytes k = feedback;
  block.EncryptBlock(k.data());
  for (std::size_t i = 0; pos + i < data.size(); ++i) data[pos + i] ^= k[i];
  return data;
}

// Deciphering written out the same way, one block at a time.
inline ChainingBytes ReferenceDecipher(const TZIDBlockCipher& block, ChainingBytes data) {
  const std::size_t size = block.BlockSize();
  ChainingBytes feedback(size, kZIDCipherIVByte);
  std::size_t pos = 0;
  for (; pos + size <= data.size(); pos += size) {
    ChainingBytes c(data.begin() + pos, data.begin() + pos + size);
    ChainingBytes p = c;
    block.DecryptBlock(p.data());
    for (std::size_t i = 0; i < size; ++i) {
      data[pos + i] = p[i] ^ feedback[i];
      feedback[i] ^= c[i];
    }
  }
  ChainingBytes k = feedback;
  block.EncryptBlock(k.data());
  for (std::size_t i = 0; pos + i < data.size(); ++i) data[pos + i] ^= k[i];
  return data;
}

}  // namespace test
}  // namespace zid
