// The engine error's message.
#include "access/engine_error.h"

namespace zid {

EZIDEngineError::EZIDEngineError(int errorCode, const std::string& text)
    : std::runtime_error("Radazavi Engine Error # " + std::to_string(errorCode) + " " + text), errorCode_(errorCode) {}

}  // namespace zid
