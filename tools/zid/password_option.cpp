// --password and --cipher, taken out of a command's arguments.
#include "password_option.h"

#include <ostream>

#include "crypto/cipher.h"

namespace zid::tool {
namespace {
ZidPasswordOptions gOptions;
}

const ZidPasswordOptions& ZidPassword() { return gOptions; }

bool TakeZidPasswordOptions(std::vector<std::string>& args, std::ostream& err) {
  for (std::size_t i = 0; i < args.size();) {
    const bool password = args[i] == "--password", cipher = args[i] == "--cipher";
    if (!password && !cipher) {
      ++i;
      continue;
    }
    if (i + 1 >= args.size()) {
      err << "zid: " << args[i] << " needs a value\n";
      return false;
    }
    const std::string value = args[i + 1];
    args.erase(args.begin() + i, args.begin() + i + 2);
    if (password) {
      gOptions.password = value;
    } else if (auto code = ZIDCipherCodeFromText(value)) {
      gOptions.cipher = *code;
    } else {
      err << "zid: --cipher takes a name or a code from 0 to 7 (";
      for (std::uint8_t c = 0; c < kZIDCipherCount; ++c) err << (c ? ", " : "") << ZIDCipherName(c);
      err << "), not '" << value << "'\n";
      return false;
    }
  }
  return true;
}

}  // namespace zid::tool
