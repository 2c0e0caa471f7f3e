// TZIDStreamCipher: the stream cipher an encrypted database's redo log
// enciphers its records' page bytes with (AES-256 in counter mode, on the
// processor's AES instructions or through Crypto++). Its key is drawn from the database's page key (HKDF with
// SHA-256), so the password alone opens both; a keystream is chosen by a
// 64-bit nonce, and any byte of it is reached by its position, so that the
// pieces of a record are enciphered where they lie in it, in any order.
//
// A nonce must never serve two different texts: each record of the log
// draws its own (see redo_log.h). The same cipher under a random key keeps
// the pages of temporary files (temporary_page_manager.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace zid {

class TZIDStreamCipher {
 public:
  // Keyed for the database whose pages a password enciphers under a cipher
  // code; null for a code outside 0..7 or when the key cannot be made.
  static std::unique_ptr<TZIDStreamCipher> FromPassword(std::uint8_t code, std::string_view password);
  // Keyed with a key drawn from the system's random source, for bytes that
  // live no longer than the object (temporary files); null when the source
  // fails.
  static std::unique_ptr<TZIDStreamCipher> WithRandomKey();
  ~TZIDStreamCipher();
  TZIDStreamCipher(const TZIDStreamCipher&) = delete;
  TZIDStreamCipher& operator=(const TZIDStreamCipher&) = delete;

  // XORs length bytes with the keystream of nonce from byte position on
  // (enciphering and deciphering are the same). Not for use from several
  // threads at once.
  void Apply(std::uint64_t nonce, std::uint64_t position, std::uint8_t* bytes, std::size_t length) const;

 private:
  struct State;
  // Keyed with AES-256 over the given key bytes; the counter starts at zero.
  TZIDStreamCipher(const std::uint8_t* key, std::size_t size);
  std::unique_ptr<State> state_;
};

}  // namespace zid
