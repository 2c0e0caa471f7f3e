// The eight page ciphers: published vectors for the raw block ciphers and
// the key hashes, the chaining with its final-bytes rule, the bytes the
// engine stored before its ciphers ran whole buffers (a fixture), the
// 24-byte triple DES against its definition from single DES, and round
// trips of a page's data area for every code.
#include "crypto/cipher.h"

#include <cryptopp/des.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/crc.h"
#include "crypto/cipher_cache.h"
#include "reference_chaining.h"

namespace zid {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::ReferenceDecipher;
using test::ReferenceEncipher;

Bytes Hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes Sequence(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

struct VectorCase {
  std::uint8_t code;
  Bytes key, plain, cipher;
};

// FIPS-197 (AES), FIPS 46 worked example (DES), Schneier's Blowfish
// vectors, the Twofish paper's zero-key vectors, the Square reference.
TEST(TZIDBlockCipherTest, PublishedVectors) {
  const VectorCase cases[] = {
      {0, Sequence(16), Hex("00112233445566778899aabbccddeeff"), Hex("69c4e0d86a7b0430d8cdb78070b4c55a")},
      {1, Sequence(32), Hex("00112233445566778899aabbccddeeff"), Hex("8ea2b7ca516745bfeafc49904b496089")},
      // a 24-byte key: Crypto++'s Rijndael, not the AES-instruction path
      {0, Sequence(24), Hex("00112233445566778899aabbccddeeff"), Hex("dda97ca4864cdfe06eaf70a0ec0d7191")},
      {2, Hex("133457799bbcdff1"), Hex("0123456789abcdef"), Hex("85e813540f0ab405")},
      {4, Bytes(8, 0), Bytes(8, 0), Hex("4ef997456198dd78")},
      {4, Bytes(8, 0xff), Bytes(8, 0xff), Hex("51866fd5b85ecb8a")},
      {5, Bytes(16, 0), Bytes(16, 0), Hex("9f589f5cf6122c32b6bfec2f2ae8c35a")},
      {6, Bytes(32, 0), Bytes(16, 0), Hex("57ff739d4dc92c1bd7fc01700cc8216f")},
      {7, Sequence(16), Sequence(16), Hex("7c3491d94994e70f0ec2e7a5ccb5a14f")},
  };
  for (const VectorCase& c : cases) {
    std::unique_ptr<TZIDBlockCipher> block = ZIDMakeBlockCipher(c.code, c.key.data(), c.key.size());
    ASSERT_NE(block, nullptr) << int{c.code};
    ASSERT_EQ(block->BlockSize(), c.plain.size());
    Bytes b = c.plain;
    block->EncryptBlock(b.data());
    EXPECT_EQ(b, c.cipher) << "code " << int{c.code};
    block->DecryptBlock(b.data());
    EXPECT_EQ(b, c.plain) << "code " << int{c.code};
  }
}

// RIPEMD-128("abc") and RIPEMD-256("abc"), cut to each cipher's key.
TEST(TZIDCipherTest, KeysAreTheRipemdDigestOfThePassword) {
  const Bytes md128 = Hex("c14a12199c66e4ba84636b0f69144c77");
  const Bytes md256 = Hex("afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65");
  Bytes tripleKey(md128);
  tripleKey.resize(24, 0);
  const std::pair<std::uint8_t, Bytes> cases[] = {
      {0, md128}, {1, md256}, {2, Bytes(md128.begin(), md128.begin() + 8)}, {3, tripleKey}, {4, md256}, {5, md128},
      {6, md256}, {7, md128},
  };
  for (const auto& [code, key] : cases) EXPECT_EQ(ZIDDeriveKey(code, "abc"), key) << int{code};
  EXPECT_TRUE(ZIDDeriveKey(8, "abc").empty());
}

TEST(TZIDCipherTest, NamesAndCodes) {
  const char* names[] = {"Rijndael_128", "Rijndael_256", "DES_Single",  "DES_Triple",
                         "Blowfish",     "Twofish_128",  "Twofish_256", "Square"};
  for (std::uint8_t code = 0; code < 8; ++code) {
    EXPECT_EQ(ZIDCipherName(code), names[code]);
    EXPECT_EQ(ZIDCipherCodeFromText(names[code]), code);
    EXPECT_EQ(ZIDCipherCodeFromText(std::to_string(code)), code);
  }
  EXPECT_EQ(ZIDCipherCodeFromText("blowfish"), 4);
  EXPECT_EQ(ZIDCipherName(8), "");
  for (const char* bad : {"8", "", "-1", "AES", "0x1", "1 "}) EXPECT_FALSE(ZIDCipherCodeFromText(bad)) << bad;
}

// Whole-buffer chaining against the block-at-a-time definition, around
// every block boundary and the runs deciphering works in (1536 bytes; 64
// and 256 for Rijndael's wide decipher), and the CRC a decipher takes in
// the same pass against the CRC of the plain bytes.
// Every code, and Rijndael with a 24-byte key (the library's own rounds).
TEST(TZIDCipherTest, ChainingAndFinalBytesFollowTheirDefinition) {
  std::vector<std::unique_ptr<TZIDCipher>> ciphers;
  for (std::uint8_t code = 0; code < 8; ++code) ciphers.push_back(TZIDCipher::FromPassword(code, "page key"));
  ciphers.push_back(TZIDCipher::FromKey(0, Sequence(24).data(), 24));
  for (const std::unique_ptr<TZIDCipher>& cipher : ciphers) {
    ASSERT_NE(cipher, nullptr);
    const std::uint8_t code = cipher->Code();
    const std::size_t b = cipher->Block().BlockSize();
    for (std::size_t length :
         {std::size_t{0}, std::size_t{1}, b - 1, b, b + 1, 3 * b + 5, std::size_t{63}, std::size_t{64}, std::size_t{65},
          std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{335}, std::size_t{1535}, std::size_t{1536},
          std::size_t{1537}, std::size_t{3073}, std::size_t{4056}}) {
      const Bytes plain = Random(length, code * 100 + unsigned(length));
      Bytes data = plain;
      ASSERT_TRUE(cipher->Encipher(data.data(), data.size()));
      EXPECT_EQ(data, ReferenceEncipher(cipher->Block(), plain)) << int{code} << " / " << length;
      EXPECT_EQ(ReferenceDecipher(cipher->Block(), data), plain) << int{code} << " / " << length;
      Bytes checked = data;
      ASSERT_TRUE(cipher->Decipher(data.data(), data.size()));
      EXPECT_EQ(data, plain) << int{code} << " / " << length;
      std::uint32_t crc = 0;
      ASSERT_TRUE(cipher->DecipherCrc(checked.data(), checked.size(), crc));
      EXPECT_EQ(checked, plain) << int{code} << " / " << length;
      EXPECT_EQ(crc, ZIDCrc32(plain.data(), plain.size())) << int{code} << " / " << length;
    }
  }
}

// Stored pages must read the same whatever path enciphers them. For each
// code, the SHA-256 over the enciphered and the deciphered bytes of twenty
// buffers (every boundary of every block size, a page's 4056 bytes), as
// written by the engine before its ciphers took whole buffers at once and
// Rijndael took the processor's AES instructions.
TEST(TZIDCipherTest, BytesAreThoseOfTheEarlierBuild) {
  const char* digests[kZIDCipherCount] = {
      "a8e3c61abf7299ba53a19a889130954198cdda9ec4e38e2f75f3cd1ca4e871dd",
      "4318d0de208eda3ec725e510797f28ad88e6913ff3ae8b162ca14243f5b29a9b",
      "c164e2562f536d1a36711f29710300e0bdd4aad754b7fceb1713ef2db77a4d2b",
      "585350acc73fd92d1d124ba0c34e782a43c211d2a07e715e8fd4968162192918",
      "e11fa7d08574c04c0127ec021a33c6845922e1b9bd4250255a29455b2644424c",
      "c3d80a198f52147c804ae6cb6c834cb075b4739e73650d89151893860e9a9a9c",
      "26ce62ae6c110de63be6ec84f5f463b644a2ac17620404e108bd9c724c5ae593",
      "1756ea307379a365bed6399f67fdf967a02053fc35ca1c711e44a57f86a4ec10",
  };
  const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 47, 48, 49, 256, 767, 768, 769, 1000, 4056};
  for (std::uint8_t code = 0; code < kZIDCipherCount; ++code) {
    std::unique_ptr<TZIDCipher> cipher = TZIDCipher::FromPassword(code, "fixture password");
    ASSERT_NE(cipher, nullptr);
    CryptoPP::SHA256 sha;
    for (std::size_t length : lengths) {
      std::mt19937 rng(1000u * code + unsigned(length));
      Bytes enciphered(length);
      for (auto& x : enciphered) x = static_cast<std::uint8_t>(rng());
      Bytes deciphered = enciphered;
      ASSERT_TRUE(cipher->Encipher(enciphered.data(), enciphered.size()));
      ASSERT_TRUE(cipher->Decipher(deciphered.data(), deciphered.size()));
      sha.Update(enciphered.data(), enciphered.size());
      sha.Update(deciphered.data(), deciphered.size());
    }
    Bytes digest(CryptoPP::SHA256::DIGESTSIZE);
    sha.Final(digest.data());
    EXPECT_EQ(digest, Hex(digests[code])) << ZIDCipherName(code);
  }
}

// Several buffers at once, as a commit's pages: each gets the bytes of a
// call of its own, whatever the count (Rijndael runs four chains at a time).
TEST(TZIDCipherTest, SeveralBuffersAtOnceGiveTheBytesOfOneCallEach) {
  for (std::uint8_t code = 0; code < 8; ++code) {
    std::unique_ptr<TZIDCipher> cipher = TZIDCipher::FromPassword(code, "commit");
    for (std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{16}, std::size_t{33}, std::size_t{4056}}) {
      for (std::size_t count : {1, 2, 3, 4, 5, 9}) {
        std::vector<Bytes> each, want;
        std::vector<std::uint8_t*> buffers;
        for (std::size_t i = 0; i < count; ++i) {
          each.push_back(Random(length, unsigned(code * 1000 + count * 10 + i)));
          want.push_back(each.back());
          ASSERT_TRUE(cipher->Encipher(want.back().data(), length));
        }
        for (Bytes& b : each) buffers.push_back(b.data());
        ASSERT_TRUE(cipher->EncipherEach(buffers.data(), count, length));
        EXPECT_EQ(each, want) << int{code} << " / " << length << " x " << count;
      }
    }
  }
}

// On a 16-byte cipher, 21 bytes are one block and 5 final bytes xored with
// E(C0 xor IV); changing a final byte changes only that byte.
TEST(TZIDCipherTest, ShortFinalBlockOnSixteenByteCiphers) {
  for (std::uint8_t code : {0, 1, 5, 6, 7}) {
    std::unique_ptr<TZIDCipher> cipher = TZIDCipher::FromPassword(code, "secret");
    ASSERT_EQ(cipher->Block().BlockSize(), 16u);
    Bytes data = Sequence(21);
    Bytes c0(data.begin(), data.begin() + 16);
    for (auto& x : c0) x ^= kZIDCipherIVByte;
    cipher->Block().EncryptBlock(c0.data());
    Bytes k(16);
    for (int i = 0; i < 16; ++i) k[i] = c0[i] ^ kZIDCipherIVByte;
    cipher->Block().EncryptBlock(k.data());

    cipher->Encipher(data.data(), data.size());
    EXPECT_TRUE(std::equal(c0.begin(), c0.end(), data.begin())) << int{code};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(data[16 + i], std::uint8_t((16 + i) ^ k[i])) << int{code};

    Bytes other = Sequence(21);
    other[19] ^= 0x80;
    cipher->Encipher(other.data(), other.size());
    for (int i = 0; i < 21; ++i) EXPECT_EQ(other[i] ^ data[i], i == 19 ? 0x80 : 0) << int{code};
  }
}

// Code 3 enciphers a 24-byte block with the five DES steps: K1 encipher,
// exchange bytes 4-7 with 8-11, K2 decipher, exchange, K3 encipher.
TEST(TZIDCipherTest, TripleDesIsItsFiveStepDefinition) {
  const Bytes key = ZIDDeriveKey(3, "triple");
  ASSERT_EQ(key.size(), 24u);
  EXPECT_EQ(Bytes(key.begin() + 16, key.end()), Bytes(8, 0));
  CryptoPP::DES::Encryption e1(key.data(), 8), e3(key.data() + 16, 8);
  CryptoPP::DES::Decryption d2(key.data() + 8, 8);
  const Bytes plain = Random(24, 3);
  Bytes want = plain;
  for (auto& x : want) x ^= kZIDCipherIVByte;
  auto each = [&](const CryptoPP::BlockTransformation& des) {
    for (int i = 0; i < 24; i += 8) des.ProcessBlock(want.data() + i);
  };
  auto exchange = [&] {
    for (int i = 0; i < 4; ++i) std::swap(want[4 + i], want[8 + i]);
  };
  each(e1);
  exchange();
  each(d2);
  exchange();
  each(e3);

  Bytes data = plain;
  ASSERT_TRUE(ZIDEncipherBuffer(3, data.data(), data.size(), "triple"));
  EXPECT_EQ(data, want);
  ASSERT_TRUE(ZIDDecipherBuffer(3, data.data(), data.size(), "triple"));
  EXPECT_EQ(data, plain);
}

// A page's data area (4056 bytes) for every code: enciphered, different,
// the same bytes every time, deciphered back; the cache gives the bytes
// of a fresh cipher per call; another password does not decipher it.
TEST(TZIDCipherTest, PageDataAreaRoundTripsForEveryCode) {
  const Bytes page = Random(4056, 7);
  TZIDCipherCache cache;
  for (std::uint8_t code = 0; code < 8; ++code) {
    Bytes once = page, twice = page, cached = page;
    ASSERT_TRUE(ZIDEncipherBuffer(code, once.data(), once.size(), "s3cret"));
    ASSERT_TRUE(ZIDEncipherBuffer(code, twice.data(), twice.size(), "s3cret"));
    ASSERT_TRUE(cache.Encipher(code, cached.data(), cached.size(), "s3cret"));
    EXPECT_NE(once, page) << int{code};
    EXPECT_EQ(once, twice) << int{code};
    EXPECT_EQ(once, cached) << int{code};
    Bytes wrong = once;
    cache.Decipher(code, wrong.data(), wrong.size(), "s3cret!");
    EXPECT_NE(wrong, page) << int{code};
    ASSERT_TRUE(cache.Decipher(code, once.data(), once.size(), "s3cret"));
    EXPECT_EQ(once, page) << int{code};
  }
}

TEST(TZIDCipherTest, UnknownCodeLeavesTheBufferUnchanged) {
  Bytes data = Sequence(40);
  TZIDCipherCache cache;
  for (std::uint8_t code : {8, 9, 255}) {
    EXPECT_FALSE(ZIDEncipherBuffer(code, data.data(), data.size(), "pw"));
    EXPECT_FALSE(ZIDDecipherBuffer(code, data.data(), data.size(), "pw"));
    EXPECT_FALSE(cache.Encipher(code, data.data(), data.size(), "pw"));
    EXPECT_EQ(data, Sequence(40));
  }
  EXPECT_EQ(TZIDCipher::FromKey(0, Sequence(5).data(), 5), nullptr);  // AES refuses a 5-byte key
}

}  // namespace
}  // namespace zid
