// Key derivation (RIPEMD-128/256 from Crypto++) and the chaining over a
// buffer.
#include "crypto/cipher.h"

#include <cryptopp/misc.h>
#include <cryptopp/ripemd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace zid {
namespace {

struct CipherParams {
  std::string_view name;
  bool ripemd256;            // else RIPEMD-128
  std::size_t maxKey;        // the cipher's largest key
  std::size_t keyBuffer;     // a fixed-size key buffer, zero-padded; 0 when the key is exactly the bytes taken
};

constexpr std::array<CipherParams, kZIDCipherCount> kCipherParams = {{
    {"Rijndael_128", false, 32, 0},
    {"Rijndael_256", true, 32, 0},
    {"DES_Single", false, 8, 0},
    {"DES_Triple", false, 24, 24},
    {"Blowfish", true, 56, 0},
    {"Twofish_128", false, 32, 0},
    {"Twofish_256", true, 32, 0},
    {"Square", false, 16, 0},
}};

constexpr std::size_t kLargestBlock = 24;
// Deciphering works through a buffer in runs of this many bytes (a
// multiple of every block size): the blocks of a run are deciphered
// together, then unchained.
constexpr std::size_t kDecipherRun = 24 * 32;

bool SameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

bool ZIDIsCipherCode(std::uint8_t code) { return code < kZIDCipherCount; }

std::string_view ZIDCipherName(std::uint8_t code) {
  return ZIDIsCipherCode(code) ? kCipherParams[code].name : std::string_view{};
}

std::optional<std::uint8_t> ZIDCipherCodeFromText(std::string_view text) {
  for (std::uint8_t code = 0; code < kZIDCipherCount; ++code)
    if (SameLetters(text, kCipherParams[code].name)) return code;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size() && value < kZIDCipherCount)
    return static_cast<std::uint8_t>(value);
  return std::nullopt;
}

std::vector<std::uint8_t> ZIDDeriveKey(std::uint8_t code, std::string_view password) {
  if (!ZIDIsCipherCode(code)) return {};
  const CipherParams& params = kCipherParams[code];
  std::uint8_t digest[CryptoPP::RIPEMD256::DIGESTSIZE];
  std::size_t digestSize;
  const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(password.data());
  if (params.ripemd256) {
    CryptoPP::RIPEMD256().CalculateDigest(digest, bytes, password.size());
    digestSize = CryptoPP::RIPEMD256::DIGESTSIZE;
  } else {
    CryptoPP::RIPEMD128().CalculateDigest(digest, bytes, password.size());
    digestSize = CryptoPP::RIPEMD128::DIGESTSIZE;
  }
  std::size_t taken = std::min(digestSize, params.maxKey);
  std::vector<std::uint8_t> key(digest, digest + taken);
  if (params.keyBuffer > taken) key.resize(params.keyBuffer, 0);
  return key;
}

std::unique_ptr<TZIDCipher> TZIDCipher::FromKey(std::uint8_t code, const std::uint8_t* key,
                                                std::size_t keyLength) {
  try {
    std::unique_ptr<TZIDBlockCipher> block = ZIDMakeBlockCipher(code, key, keyLength);
    if (!block) return nullptr;
    return std::unique_ptr<TZIDCipher>(new TZIDCipher(code, std::move(block)));
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<TZIDCipher> TZIDCipher::FromPassword(std::uint8_t code, std::string_view password) {
  try {
    std::vector<std::uint8_t> key = ZIDDeriveKey(code, password);
    if (key.empty()) return nullptr;
    return FromKey(code, key.data(), key.size());
  } catch (...) {
    return nullptr;
  }
}

bool TZIDCipher::Encipher(void* buffer, std::size_t length) const noexcept {
  try {
    const std::size_t size = block_->BlockSize();
    std::uint8_t feedback[kLargestBlock];
    std::fill_n(feedback, size, kZIDCipherIVByte);
    auto* p = static_cast<std::uint8_t*>(buffer);
    for (; length >= size; p += size, length -= size) {
      CryptoPP::xorbuf(p, feedback, size);
      block_->EncryptBlock(p);
      CryptoPP::xorbuf(feedback, p, size);
    }
    if (length > 0) {
      std::uint8_t stream[kLargestBlock];
      std::copy_n(feedback, size, stream);
      block_->EncryptBlock(stream);
      CryptoPP::xorbuf(p, stream, length);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TZIDCipher::Decipher(void* buffer, std::size_t length) const noexcept {
  try {
    const std::size_t size = block_->BlockSize();
    std::uint8_t feedback[kLargestBlock];
    std::fill_n(feedback, size, kZIDCipherIVByte);
    auto* p = static_cast<std::uint8_t*>(buffer);
    // P = D(C) xor F depends on the feedback only after D, and F on the
    // cipher text alone: the D of a whole run can be done at once.
    std::uint8_t cipherText[kDecipherRun];
    while (length >= size) {
      const std::size_t run = std::min(length - length % size, kDecipherRun);
      std::copy_n(p, run, cipherText);
      block_->DecryptBlocks(p, run / size);
      for (std::size_t at = 0; at < run; at += size) {
        CryptoPP::xorbuf(p + at, feedback, size);
        CryptoPP::xorbuf(feedback, cipherText + at, size);
      }
      p += run;
      length -= run;
    }
    if (length > 0) {
      // The final bytes use the encryption direction, as when enciphering.
      std::uint8_t stream[kLargestBlock];
      std::copy_n(feedback, size, stream);
      block_->EncryptBlock(stream);
      for (std::size_t i = 0; i < length; ++i) p[i] ^= stream[i];
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool ZIDEncipherBuffer(std::uint8_t code, void* buffer, std::size_t length,
                       std::string_view password) noexcept {
  std::unique_ptr<TZIDCipher> cipher = TZIDCipher::FromPassword(code, password);
  return cipher && cipher->Encipher(buffer, length);
}

bool ZIDDecipherBuffer(std::uint8_t code, void* buffer, std::size_t length,
                       std::string_view password) noexcept {
  std::unique_ptr<TZIDCipher> cipher = TZIDCipher::FromPassword(code, password);
  return cipher && cipher->Decipher(buffer, length);
}

}  // namespace zid
