// Key derivation (RIPEMD-128/256 from Crypto++); the chaining over a
// buffer is each block cipher's own (page_chaining.h).
#include "crypto/cipher.h"

#include <cryptopp/ripemd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace zid {
namespace {

// One row per cipher code, indexed by the code itself: the order of the rows is the code
// numbering, so moving a row changes which cipher a stored code selects and what ZIDCipherName
// answers.
struct CipherParams {
  std::string_view name;
  bool ripemd256;         // else RIPEMD-128
  std::size_t maxKey;     // the cipher's largest key
  // Only triple DES sets it: RIPEMD-128 gives 16 bytes, min(16, 24) = 16 are taken, and the key is
  // then padded with zeros to 24 bytes.
  std::size_t keyBuffer;  // a fixed-size key buffer, zero-padded; 0 when the key is exactly the bytes taken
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

// Four-iterator std::equal makes texts of different lengths unequal; the cast to unsigned char
// keeps tolower defined for bytes above 127.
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

// Names are tried first, then a decimal code: "twofish_128" gives 5, "7" gives 7, while "8" and
// "Rijndael" give nothing.
std::optional<std::uint8_t> ZIDCipherCodeFromText(std::string_view text) {
  for (std::uint8_t code = 0; code < kZIDCipherCount; ++code)
    if (SameLetters(text, kCipherParams[code].name)) return code;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing characters: from_chars alone would read "3x" as 3.
  if (ec == std::errc() && end == text.data() + text.size() && value < kZIDCipherCount)
    return static_cast<std::uint8_t>(value);
  return std::nullopt;
}

std::vector<std::uint8_t> ZIDDeriveKey(std::uint8_t code, std::string_view password) {
  if (!ZIDIsCipherCode(code)) return {};
  const CipherParams& params = kCipherParams[code];
  // Sized for the larger digest, 32 bytes, so either hash fits; digestSize tells how much of it is
  // valid.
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
  // For example, Blowfish hashes with RIPEMD-256 and takes min(32, 56) = 32 bytes, while single
  // DES takes min(16, 8) = 8 of RIPEMD-128's 16.
  std::size_t taken = std::min(digestSize, params.maxKey);
  std::vector<std::uint8_t> key(digest, digest + taken);
  if (params.keyBuffer > taken) key.resize(params.keyBuffer, 0);
  return key;
}

std::unique_ptr<TZIDCipher> TZIDCipher::FromKey(std::uint8_t code, const std::uint8_t* key, std::size_t keyLength) {
  // A key length the library refuses throws while the key schedule is built; that becomes null
  // here, just like an unknown code does.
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
    // Only an unknown code gives an empty key, because any password, even an empty one, hashes to
    // a full digest.
    if (key.empty()) return nullptr;
    return FromKey(code, key.data(), key.size());
  } catch (...) {
    return nullptr;
  }
}

// The chaining runs in place, so a library exception can leave part of the buffer already
// transformed when false comes back.
bool TZIDCipher::Encipher(void* buffer, std::size_t length) const noexcept {
  try {
    block_->EncipherChain(static_cast<std::uint8_t*>(buffer), length);
    return true;
  } catch (...) {
    return false;
  }
}

bool TZIDCipher::EncipherEach(std::uint8_t* const* buffers, std::size_t count, std::size_t length) const noexcept {
  try {
    block_->EncipherEach(buffers, count, length);
    return true;
  } catch (...) {
    return false;
  }
}

bool TZIDCipher::Decipher(void* buffer, std::size_t length) const noexcept {
  try {
    block_->DecipherChain(static_cast<std::uint8_t*>(buffer), length);
    return true;
  } catch (...) {
    return false;
  }
}

bool TZIDCipher::DecipherCrc(void* buffer, std::size_t length, std::uint32_t& crc) const noexcept {
  try {
    crc = block_->DecipherChainCrc(static_cast<std::uint8_t*>(buffer), length);
    return true;
  } catch (...) {
    return false;
  }
}

// Each call derives and schedules the key again; TZIDCipherCache keeps the keyed cipher instead.
bool ZIDEncipherBuffer(std::uint8_t code, void* buffer, std::size_t length, std::string_view password) noexcept {
  std::unique_ptr<TZIDCipher> cipher = TZIDCipher::FromPassword(code, password);
  return cipher && cipher->Encipher(buffer, length);
}

bool ZIDDecipherBuffer(std::uint8_t code, void* buffer, std::size_t length, std::string_view password) noexcept {
  std::unique_ptr<TZIDCipher> cipher = TZIDCipher::FromPassword(code, password);
  return cipher && cipher->Decipher(buffer, length);
}

}  // namespace zid
