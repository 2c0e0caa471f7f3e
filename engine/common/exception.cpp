// Message building for EZIDException.
#include "common/exception.h"

#include <cstdio>

namespace zid {

// Plain texts zero-fill the code to five digits: code 42 gives "text - Native error: 00042".
EZIDException::EZIDException(int nativeCode, std::string_view text) : nativeCode_(nativeCode), message_(text) {
  char code[32];
  std::snprintf(code, sizeof code, "%05d", nativeCode);
  message_ += " - Native error: ";
  message_ += code;
}

EZIDException::EZIDException(int nativeCode, std::string_view text, std::initializer_list<ZIDFormatArg> args, Formatted)
    : nativeCode_(nativeCode) {
  // If formatting fails, the raw text is kept, so the message still carries its text and its code.
  if (auto formatted = ZIDFormat(text, args)) {
    message_ = std::move(*formatted);
  } else {
    message_ = std::string(text) + " Arguments are invalid!";
  }
  char code[32];
  // Formatted texts pad the code with spaces instead: code 42 gives "   42".
  std::snprintf(code, sizeof code, "%5d", nativeCode);
  message_ += " - Native error: ";
  message_ += code;
}

}  // namespace zid
