// The seam through which pages and the password check block are enciphered.
// The disk layer never knows a cipher: it calls the process-wide hook
// installed by the code that carries the ciphers. With no hook installed an
// encrypted database can be neither created nor opened (error 30448), so no
// page is ever stored in plain text by mistake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
  virtual bool Encrypt(std::uint8_t cipher, void* buffer, std::size_t length,
                       const std::string& password) = 0;
  virtual bool Decrypt(std::uint8_t cipher, void* buffer, std::size_t length,
                       const std::string& password) = 0;
};

// Installs the hook (null removes it) and returns the previous one. The
// hook must outlive every database that uses it.
TZIDEncryptionHook* ZIDSetEncryptionHook(TZIDEncryptionHook* hook);
TZIDEncryptionHook* ZIDEncryptionHook();

// The installed hook; without one raises 30448.
TZIDEncryptionHook& ZIDRequireEncryptionHook();

}  // namespace zid
