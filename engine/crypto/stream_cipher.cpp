// The redo log's stream cipher: AES-256-CTR keyed by HKDF-SHA256 from the
// page key (crypto/cipher.h's ZIDDeriveKey). On the processor's AES
// instructions the keystream is made where it is needed, block by number
// (a record's sealed entries are a few hundred bytes each, at scattered
// positions: Crypto++'s mode would seek and buffer for each); elsewhere
// Crypto++'s mode makes the same bytes.
#include "crypto/stream_cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/hkdf.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <array>
#include <vector>

#include "common/byte_order.h"
#include "crypto/cipher.h"
#include "crypto/rijndael_aes_ni.h"

namespace zid {

namespace {
// The purpose the log's key is drawn for: another purpose, another key.
constexpr char kLogKeyInfo[] = "zid redo log records";
}  // namespace

struct TZIDStreamCipher::State {
  std::unique_ptr<TZIDAesCounter> aesNi;  // null: the library's mode below
  CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption ctr;
  std::uint64_t nonce = 0;
  bool synced = false;
};

TZIDStreamCipher::TZIDStreamCipher(const std::uint8_t* key, std::size_t size) : state_(std::make_unique<State>()) {
  state_->aesNi = ZIDMakeAesCounterAesNi(key, size);
  if (state_->aesNi) return;
  const std::array<std::uint8_t, CryptoPP::AES::BLOCKSIZE> iv{};
  state_->ctr.SetKeyWithIV(key, size, iv.data(), iv.size());
}
TZIDStreamCipher::~TZIDStreamCipher() = default;

std::unique_ptr<TZIDStreamCipher> TZIDStreamCipher::FromPassword(std::uint8_t code, std::string_view password) {
  try {
    std::vector<std::uint8_t> pageKey = ZIDDeriveKey(code, password);
    if (pageKey.empty()) return nullptr;
    std::array<std::uint8_t, CryptoPP::AES::MAX_KEYLENGTH> key;
    // The cipher code goes in too: one password under two codes gives two keys.
    std::array<std::uint8_t, sizeof kLogKeyInfo> info;
    std::copy(kLogKeyInfo, kLogKeyInfo + sizeof kLogKeyInfo - 1, info.begin());
    info.back() = code;
    CryptoPP::HKDF<CryptoPP::SHA256>().DeriveKey(key.data(), key.size(), pageKey.data(), pageKey.size(), nullptr, 0,
                                                 info.data(), info.size());
    return std::unique_ptr<TZIDStreamCipher>(new TZIDStreamCipher(key.data(), key.size()));
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<TZIDStreamCipher> TZIDStreamCipher::WithRandomKey() {
  try {
    std::array<std::uint8_t, CryptoPP::AES::MAX_KEYLENGTH> key;
    CryptoPP::OS_GenerateRandomBlock(false, key.data(), key.size());
    return std::unique_ptr<TZIDStreamCipher>(new TZIDStreamCipher(key.data(), key.size()));
  } catch (...) {
    return nullptr;
  }
}

void TZIDStreamCipher::Apply(std::uint64_t nonce, std::uint64_t position, std::uint8_t* bytes,
                             std::size_t length) const {
  if (length == 0) return;
  State& s = *state_;
  if (s.aesNi) {
    s.aesNi->Apply(nonce, position, bytes, length);
    return;
  }
  if (!s.synced || s.nonce != nonce) {
    // The counter block: the nonce in its first half, the block's number in
    // the second (big-endian, as the mode counts).
    std::array<std::uint8_t, CryptoPP::AES::BLOCKSIZE> iv{};
    StoreLE<std::uint64_t>(iv.data(), nonce);
    s.ctr.Resynchronize(iv.data(), static_cast<int>(iv.size()));
    s.nonce = nonce;
    s.synced = true;
  }
  s.ctr.Seek(position);
  s.ctr.ProcessData(bytes, bytes, length);
}

}  // namespace zid
