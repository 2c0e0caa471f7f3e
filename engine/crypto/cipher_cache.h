// The ciphers of one database, keyed once per (code, password) instead of
// once per page: deriving the key (a RIPEMD hash) and building the key
// schedule cost more than enciphering a 4 KiB page with it. The bytes are
// those of a fresh cipher per call (cipher.h): the cache only keeps what a
// fresh cipher would rebuild. A page may carry any code, so up to one
// cipher per code is kept; a different password empties the cache.
//
// Not thread-safe: its owner (a page manager) is used under the database's
// access guard.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/cipher.h"

namespace zid {

class TZIDCipherCache {
 public:
  // The same contract as ZIDEncipherBuffer / ZIDDecipherBuffer.
  bool Encipher(std::uint8_t code, void* buffer, std::size_t length, std::string_view password) noexcept;
  bool Decipher(std::uint8_t code, void* buffer, std::size_t length, std::string_view password) noexcept;
  // TZIDCipher::DecipherCrc with the cached cipher.
  bool DecipherCrc(std::uint8_t code, void* buffer, std::size_t length, std::string_view password,
                   std::uint32_t& crc) noexcept;
  // TZIDCipher::EncipherEach with the cached cipher.
  bool EncipherEach(std::uint8_t code, std::uint8_t* const* buffers, std::size_t count, std::size_t length,
                    std::string_view password) noexcept;

  // Forgets every key (for instance when the database closes).
  void Clear() noexcept;

 private:
  const TZIDCipher* Find(std::uint8_t code, std::string_view password) noexcept;

  std::string password_;
  std::array<std::unique_ptr<TZIDCipher>, kZIDCipherCount> ciphers_;
};

}  // namespace zid
