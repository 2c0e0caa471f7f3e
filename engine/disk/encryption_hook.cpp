// The process-wide encryption hook and a database's ciphers.
#include "disk/encryption_hook.h"

#include <atomic>

#include "common/crc.h"

namespace zid {
namespace {
// The hook shared by every database in the process. While it is null, each TZIDPageEncryption
// falls back to its own cached ciphers.
std::atomic<TZIDEncryptionHook*> gHook{nullptr};
}

// exchange installs the new hook and returns the old one in a single atomic step, so two
// installers never both receive the same previous hook.
TZIDEncryptionHook* ZIDSetEncryptionHook(TZIDEncryptionHook* hook) { return gHook.exchange(hook); }

TZIDEncryptionHook* ZIDEncryptionHook() { return gHook.load(); }

// The hook is loaded afresh on each call, so a hook installed or removed between calls takes
// effect from the next page on.
bool TZIDPageEncryption::Encrypt(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password) {
  if (TZIDEncryptionHook* hook = gHook.load()) return hook->Encrypt(cipher, buffer, length, password);
  return ciphers_.Encipher(cipher, buffer, length, password);
}

bool TZIDPageEncryption::EncryptEach(std::uint8_t cipher, std::uint8_t* const* buffers, std::size_t count,
                                     std::size_t length, const std::string& password) {
  if (TZIDEncryptionHook* hook = gHook.load()) {
    bool all = true;
    // The hook call comes before && all so that one failure does not skip the remaining buffers.
    // Every buffer is still enciphered, and the result is false if any call failed.
    for (std::size_t i = 0; i < count; ++i) all = hook->Encrypt(cipher, buffers[i], length, password) && all;
    return all;
  }
  return ciphers_.EncipherEach(cipher, buffers, count, length, password);
}

bool TZIDPageEncryption::Decrypt(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password) {
  if (TZIDEncryptionHook* hook = gHook.load()) return hook->Decrypt(cipher, buffer, length, password);
  return ciphers_.Decipher(cipher, buffer, length, password);
}

bool TZIDPageEncryption::DecryptCrc(std::uint8_t cipher, void* buffer, std::size_t length, const std::string& password,
                                    std::uint32_t& crc) {
  if (TZIDEncryptionHook* hook = gHook.load()) {
    // A hook's flag is not relied on (encryption_hook's contract): the CRC
    // of what it left decides.
    hook->Decrypt(cipher, buffer, length, password);
    // The CRC is taken over whatever the hook left in the buffer, so a failed hook shows up later
    // as a CRC mismatch. That is why this path always returns true with crc set.
    crc = ZIDCrc32(buffer, length);
    return true;
  }
  return ciphers_.DecipherCrc(cipher, buffer, length, password, crc);
}

}  // namespace zid
