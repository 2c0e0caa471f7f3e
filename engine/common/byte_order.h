// Little-endian loads and stores of the fixed-size integers and doubles kept
// in the database file. Callers check bounds before calling; these helpers
// only move bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zid {

template <typename T>
inline T LoadLE(const void* at) {
  static_assert(std::is_trivially_copyable_v<T>);
  static_assert(std::endian::native == std::endian::little, "the engine stores little-endian");
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

template <typename T>
inline void StoreLE(void* at, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  static_assert(std::endian::native == std::endian::little, "the engine stores little-endian");
  std::memcpy(at, &value, sizeof(T));
}

}  // namespace zid
