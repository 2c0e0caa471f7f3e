// Keyed ciphers kept per code for the current password.
#include "crypto/cipher_cache.h"

namespace zid {

// A cipher is built for a code only on first use and kept until the password changes. A code whose
// cipher cannot be keyed leaves its slot null, so the next call for it tries again.
const TZIDCipher* TZIDCipherCache::Find(std::uint8_t code, std::string_view password) noexcept {
  if (!ZIDIsCipherCode(code)) return nullptr;
  try {
    // A different password drops every cached cipher before the new one is stored, so no cipher
    // keyed from an older password can be handed out.
    if (password != password_) {
      Clear();
      password_ = password;
    }
    std::unique_ptr<TZIDCipher>& cipher = ciphers_[code];
    if (!cipher) cipher = TZIDCipher::FromPassword(code, password);
    return cipher.get();
  } catch (...) {
    // Storing the password can throw; clearing then leaves no cipher paired with a stale password.
    Clear();
    return nullptr;
  }
}

bool TZIDCipherCache::Encipher(std::uint8_t code, void* buffer, std::size_t length,
                               std::string_view password) noexcept {
  const TZIDCipher* cipher = Find(code, password);
  return cipher && cipher->Encipher(buffer, length);
}

bool TZIDCipherCache::EncipherEach(std::uint8_t code, std::uint8_t* const* buffers, std::size_t count,
                                   std::size_t length, std::string_view password) noexcept {
  const TZIDCipher* cipher = Find(code, password);
  return cipher && cipher->EncipherEach(buffers, count, length);
}

bool TZIDCipherCache::Decipher(std::uint8_t code, void* buffer, std::size_t length,
                               std::string_view password) noexcept {
  const TZIDCipher* cipher = Find(code, password);
  return cipher && cipher->Decipher(buffer, length);
}

bool TZIDCipherCache::DecipherCrc(std::uint8_t code, void* buffer, std::size_t length, std::string_view password,
                                  std::uint32_t& crc) noexcept {
  const TZIDCipher* cipher = Find(code, password);
  return cipher && cipher->DecipherCrc(buffer, length, crc);
}

// The password is forgotten too, so the next Find rebuilds whichever cipher it asks for.
void TZIDCipherCache::Clear() noexcept {
  for (auto& cipher : ciphers_) cipher.reset();
  password_.clear();
}

}  // namespace zid
