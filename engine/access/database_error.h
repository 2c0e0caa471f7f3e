// EDatabaseError: the access layer's own errors that carry no native code
// ("Database name missing", "Database file '%s' does not exist", ...). A
// connection object puts its name and ": " before the text. Engine failures
// travel as EZIDException instead.
#pragma once

#include <stdexcept>
#include <string>

namespace zid {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
};

// The message prefixed with the component's name ("DB1: ..."); no prefix for
// an unnamed component.
inline std::string WithComponentName(const std::string& name, const std::string& message) {
  return name.empty() ? message : name + ": " + message;
}

}  // namespace zid
