// The seam through which pages and the password check block are enciphered.
// A database enciphers with the engine's ciphers (crypto/cipher.h), keyed
// once per code and password for the life of its page manager. A process
// may install a hook in their place (tests use one to make a cipher fail
// at a chosen call); while one is installed every database uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/cipher_cache.h"

namespace zid {

// A database password: its text and the cipher code. An empty text means
// the database is not encrypted.
struct TZIDPassword {
  std::string Password;
  std::uint8_t CryptoAlgorithm = 0;

  bool Empty() const { return Password.empty(); }
};

class TZIDEncryptionHook {
 public:
  virtual ~TZIDEncryptionHook() = default;
  // Transform length bytes in place, keeping the length. The result is a
  // success flag the page manager does not rely on: the page CRC catches
  // what went wrong.
  virtual bool Encrypt(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password) = 0;
  virtual bool Decrypt(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password) = 0;
};

// Installs the hook (null removes it) and returns the previous one. The
// hook must outlive every database that uses it.
TZIDEncryptionHook* ZIDSetEncryptionHook(TZIDEncryptionHook* hook);
TZIDEncryptionHook* ZIDEncryptionHook();

// The ciphers of one database: the installed hook if there is one, else
// the engine's ciphers with their keys kept between calls. Used under the
// database's access guard.
class TZIDPageEncryption {
 public:
  // Pages handed to EncryptEach at a time where many are due: enough to
  // keep the cipher's side-by-side chains full, few enough to stay in
  // the cache.
  static constexpr std::size_t kSealBatch = 8;

  bool Encrypt(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password);
  bool Decrypt(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password);
  // Decrypt, and the CRC (common/crc.h) of the plain bytes into crc: the
  // engine's Rijndael takes it in the same pass, as the bytes come out of
  // the rounds. False when the engine's cipher failed (crc is then not
  // set); an installed hook's bytes always get their CRC.
  bool DecryptCrc(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password,
                  std::uint32_t& crc);
  // Encrypt on each of count distinct buffers of one length, with the same
  // bytes as one call each: the pages a commit writes handed over together
  // encipher side by side where the cipher can (Rijndael). False when any
  // failed; an installed hook gets one call per buffer.
  bool EncryptEach(std::uint8_t cipher, std::uint8_t* const* buffers, std::size_t count, std::size_t length,
                   const std::string& password);
  void Forget() noexcept { ciphers_.Clear(); }

 private:
  TZIDCipherCache ciphers_;
};

}  // namespace zid
