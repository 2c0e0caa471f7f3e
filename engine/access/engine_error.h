// EZIDEngineError: how the access layer reports a non-zero status of an
// engine cursor's record operation (cursor.h): the status as ErrorCode and
// the message "Radazavi Engine Error # <status> <text>", the text being the
// status's own (or, for -8, the text of the error that caused it). Errors
// that are not record statuses travel as EZIDException.
#pragma once

#include <stdexcept>
#include <string>

namespace zid {

class EZIDEngineError : public std::runtime_error {
 public:
  // text: the status's text as ZIDCursorStatusText gives it.
  EZIDEngineError(int errorCode, const std::string& text);

  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

}  // namespace zid
