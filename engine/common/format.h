// Formatting of the engine's message texts. Texts carry printf-like
// directives (%d, %u, %x, %s, %f, %g, %e, %n, %%, with optional index,
// left-justify flag, width and precision, and '*' for width or precision
// taken from the values). Values are typed, so a directive whose value is
// missing or of the wrong kind is detected and reported instead of being
// misread: the message then falls back to the unformatted text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace zid {

// One value to format into a text.
class ZIDFormatArg {
 public:
  template <typename T>
  requires std::is_integral_v<T> &&
      (!std::is_same_v<T, bool>)&&(!std::is_same_v<T, char>)ZIDFormatArg(T v) {  // NOLINT: implicit on purpose
    if constexpr (std::is_signed_v<T>) value_ = static_cast<std::int64_t>(v);
    else value_ = static_cast<std::uint64_t>(v);
  }
  ZIDFormatArg(bool v) : value_(std::int64_t(v ? 1 : 0)) {}
  ZIDFormatArg(char v) : value_(std::string(1, v)) {}
  ZIDFormatArg(double v) : value_(v) {}
  ZIDFormatArg(const char* v) : value_(std::string(v ? v : "")) {}
  ZIDFormatArg(std::string_view v) : value_(std::string(v)) {}
  ZIDFormatArg(const std::string& v) : value_(v) {}

  const std::variant<std::int64_t, std::uint64_t, double, std::string>& value() const { return value_; }

 private:
  std::variant<std::int64_t, std::uint64_t, double, std::string> value_;
};

// The text with the values formatted in; nullopt when a directive is
// malformed or its value is missing or of the wrong kind.
std::optional<std::string> ZIDFormat(std::string_view text, std::initializer_list<ZIDFormatArg> args);

}  // namespace zid
