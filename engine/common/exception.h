// The engine's exception: every failure inside the engine travels as an
// EZIDException carrying the error text and an integer native error code.
// The message is the text with its values formatted in, followed by
// " - Native error: " and the code: five digits zero-filled for a plain text
// (no values), right-aligned in five places for a formatted one. When the
// values cannot be formatted into the text, the unformatted text is followed
// by " Arguments are invalid!" (and then the code). How the access layer
// wraps it for datasets is its own business.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "common/format.h"

namespace zid {

class EZIDException : public std::exception {
 public:
  // A plain text: "text - Native error: 00042".
  EZIDException(int nativeCode, std::string_view text);

  // A text with values: "Invalid PageNo = -1 - Native error: 10471".
  template <typename... Args>
  requires(sizeof...(Args) > 0) EZIDException(int nativeCode, std::string_view text, const Args&... args)
      : EZIDException(nativeCode, text, {ZIDFormatArg(args)...}, Formatted{}) {}

  int NativeCode() const noexcept { return nativeCode_; }
  // The whole message, with the native error suffix.
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  struct Formatted {};
  EZIDException(int nativeCode, std::string_view text, std::initializer_list<ZIDFormatArg> args, Formatted);

  int nativeCode_;
  std::string message_;
};

}  // namespace zid
