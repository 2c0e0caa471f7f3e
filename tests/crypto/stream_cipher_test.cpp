// The redo log's stream cipher: the keystream an encrypted database's log
// was written with (a fixture: a log left by a crash is replayed by the
// next build), and pieces enciphered at any position, in any order, giving
// the bytes of one call over the whole.
#include "crypto/stream_cipher.h"

#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zid {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string HexOf(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

constexpr std::uint64_t kNonces[] = {0, 1, 0x0123456789abcdefULL, std::numeric_limits<std::uint64_t>::max()};

TEST(TZIDStreamCipherTest, KeystreamIsThatOfTheEarlierBuild) {
  // Both Rijndael codes; each nonce's first 1000 bytes from position 0 and
  // 300 from position 4093 (inside a block), digested.
  const char* digests[] = {
      "fd1c41b1656df53a80c1920e0ee218bbc0d6a475a136931c9fb9bfef515f3d2e",
      "d9dfa13551a878248ffb53da464f312a9c4adf5c0171be84e982052b816a227e",
  };
  for (std::uint8_t code = 0; code < 2; ++code) {
    const std::unique_ptr<TZIDStreamCipher> cipher = TZIDStreamCipher::FromPassword(code, "fixture password");
    ASSERT_NE(cipher, nullptr);
    CryptoPP::SHA256 sha;
    for (std::uint64_t nonce : kNonces) {
      Bytes head(1000, 0), inside(300, 0);
      cipher->Apply(nonce, 0, head.data(), head.size());
      cipher->Apply(nonce, 4093, inside.data(), inside.size());
      sha.Update(head.data(), head.size());
      sha.Update(inside.data(), inside.size());
    }
    Bytes digest(CryptoPP::SHA256::DIGESTSIZE);
    sha.Final(digest.data());
    EXPECT_EQ(HexOf(digest), digests[code]) << int(code);
  }
}

TEST(TZIDStreamCipherTest, PiecesAtAnyPositionGiveTheBytesOfTheWhole) {
  std::vector<std::unique_ptr<TZIDStreamCipher>> ciphers;
  ciphers.push_back(TZIDStreamCipher::FromPassword(1, "pieces"));
  ciphers.push_back(TZIDStreamCipher::WithRandomKey());
  std::mt19937 rng(7);
  Bytes plain(3000);
  for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
  for (const auto& cipher : ciphers) {
    ASSERT_NE(cipher, nullptr);
    for (std::uint64_t nonce : kNonces) {
      Bytes whole = plain;
      cipher->Apply(nonce, 0, whole.data(), whole.size());
      EXPECT_NE(whole, plain);
      // Pieces of every length that takes a path of its own (part of a
      // block, whole blocks, groups of eight and what follows them), at
      // positions inside and on block edges, in shuffled order.
      const std::size_t lengths[] = {0, 1, 5, 11, 16, 17, 31, 127, 128, 129, 200, 255, 300, 1000};
      std::vector<std::pair<std::size_t, std::size_t>> pieces;  // position, length
      std::size_t at = 0;
      for (std::size_t i = 0; at < plain.size(); ++i) {
        const std::size_t length = std::min(lengths[i % std::size(lengths)], plain.size() - at);
        pieces.emplace_back(at, length);
        at += length;
      }
      std::shuffle(pieces.begin(), pieces.end(), rng);
      Bytes piecewise = plain;
      for (const auto& [position, length] : pieces) cipher->Apply(nonce, position, piecewise.data() + position, length);
      EXPECT_EQ(piecewise, whole) << nonce;
      // Applied again, the keystream gives the plain bytes back.
      cipher->Apply(nonce, 0, piecewise.data(), piecewise.size());
      EXPECT_EQ(piecewise, plain) << nonce;
    }
    // Another nonce, another keystream.
    Bytes a(64, 0), b(64, 0);
    cipher->Apply(1, 0, a.data(), a.size());
    cipher->Apply(2, 0, b.data(), b.size());
    EXPECT_NE(a, b);
  }
}

}  // namespace
}  // namespace zid
