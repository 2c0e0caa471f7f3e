// The options every command that opens or creates a file shares:
// `--password TEXT` and `--cipher NAME|CODE` (a name of crypto/cipher.h,
// letter case ignored, or its code 0..7). main takes them out of the
// arguments before the command runs, wherever they stand; a command reads
// them here. The password is never printed back.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zid::tool {

struct ZidPasswordOptions {
  std::string password;
  std::optional<std::uint8_t> cipher;
};

const ZidPasswordOptions& ZidPassword();

// Removes the options from args into ZidPassword(). False, with a message
// on err, when one lacks its value or names no cipher.
bool TakeZidPasswordOptions(std::vector<std::string>& args, std::ostream& err);

}  // namespace zid::tool
