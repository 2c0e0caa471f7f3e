// --password, --password-file, --cipher and ZID_PASSWORD, taken out of a
// command's arguments, and the prompt for an encrypted file's password.
#include "password_option.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <ostream>

#include "common/exception.h"
#include "crypto/cipher.h"
#include "disk/file_info.h"
#include "write_access.h"

namespace zid::tool {
namespace {

// Filled by TakeZidPasswordOptions; ZidPasswordFor also stores a typed password here, so later
// files in the same run reuse it without asking.
ZidPasswordOptions gOptions;

// Only these commands write a new key; any other opens a file with the cipher it already has.
bool TakesCipher(const std::string& command) {
  return command == "create" || command == "create-queue" || command == "rekey";
}

// "--name VALUE" or "--name=VALUE" at args[i] for one of names: the name,
// with the value taken out of args (nullopt value when it lacks one).
struct TakenOption {
  std::string name;
  std::optional<std::string> value;
};

// A name matches whole or followed by '=', so "--password" never takes "--password-file". The
// taken words are erased, so index i then holds the next argument: {"a","--password","x","b"} at i
// 1 gives value "x" and leaves {"a","b"}.
std::optional<TakenOption> TakeOption(std::vector<std::string>& args, std::size_t i,
                                      std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const std::string n = name;
    if (args[i] == n) {
      TakenOption taken{n, std::nullopt};
      // The following word is the value whatever it looks like; a bare name at the end gets none,
      // and only the name is erased.
      if (i + 1 < args.size()) taken.value = args[i + 1];
      args.erase(args.begin() + i, args.begin() + std::min(args.size(), i + 2));
      return taken;
    }
    if (args[i].starts_with(n + "=")) {
      TakenOption taken{n, args[i].substr(n.size() + 1)};
      args.erase(args.begin() + i);
      return taken;
    }
  }
  return std::nullopt;
}

}  // namespace

const ZidPasswordOptions& ZidPassword() { return gOptions; }

bool TakeZidPasswordOptions(const std::string& command, std::vector<std::string>& args, std::ostream& err) {
  bool given = false;
  // i advances only when nothing was taken, because a take shifts the next argument into i; a
  // repeated option overwrites the earlier one.
  for (std::size_t i = 0; i < args.size();) {
    const std::optional<TakenOption> option = TakeOption(args, i, {"--password", "--password-file", "--cipher"});
    if (!option) {
      ++i;
      continue;
    }
    if (!option->value) {
      err << "zid: " << option->name << " needs a value\n";
      return false;
    }
    const std::string& value = *option->value;
    if (option->name == "--cipher") {
      if (!TakesCipher(command)) {
        err << "zid " << command
            << ": --cipher chooses the cipher of a new or re-keyed file (create, "
               "create-queue, rekey); an existing file is opened with its own\n";
        return false;
      }
      const std::optional<std::uint8_t> code = ZIDCipherCodeFromText(value);
      if (!code) {
        err << "zid: --cipher takes a name or a code from 0 to 7 (";
        for (std::uint8_t c = 0; c < kZIDCipherCount; ++c) err << (c ? ", " : "") << ZIDCipherName(c);
        err << "), not '" << value << "'\n";
        return false;
      }
      gOptions.cipher = *code;
      continue;
    }
    std::string password = value;
    // Here the value is a path, and the file's first line replaces it as the password.
    if (option->name == "--password-file" && !ReadPasswordFile(value, password)) {
      err << "zid: cannot read the password file " << value << "\n";
      return false;
    }
    if (password.empty()) {
      err << "zid: " << option->name << " gives an empty password; a database is either encrypted with a "
          << "password that is not empty or not encrypted at all\n";
      return false;
    }
    gOptions.password = password;
    given = true;
  }
  // ZID_PASSWORD is read only when no option gave a password, and an empty variable is ignored.
  if (!given) {
    const char* fromEnvironment = std::getenv("ZID_PASSWORD");
    if (fromEnvironment && *fromEnvironment) gOptions.password = fromEnvironment;
  }
  return true;
}

// A trailing '\r' from CRLF line ends is dropped; an empty file leaves password empty yet returns
// true, and the caller then refuses it as empty.
bool ReadPasswordFile(const std::string& path, std::string& password) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  password.clear();
  std::getline(in, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

std::optional<std::string> PromptZidPassword(const std::string& prompt) {
  // No terminal, no prompt: piped input is never read as a password.
  if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
  termios saved{};
  // Echo is turned off, and later restored, only when the terminal settings could be read;
  // TCSAFLUSH also discards input typed before the prompt.
  const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  std::cerr << prompt << std::flush;
  std::string password;
  std::getline(std::cin, password);
  if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // The unechoed Enter left the cursor on the prompt line.
  std::cerr << "\n";
  // At end of input the string stays empty and is returned as "" rather than nullopt.
  return password;
}

std::string ZidPasswordFor(const std::string& file) {
  // A given or earlier typed password is used without reading the file's header.
  if (!gOptions.password.empty()) return gOptions.password;
  bool encrypted = false;
  try {
    encrypted = ReadDatabaseFileInfo(file).Header.IsEncrypted();
  } catch (const EZIDException&) {
    return {};  // the open says what is wrong with the file
  }
  if (!encrypted) return {};
  // Typing nothing counts as no answer and falls through to the refusal.
  if (const std::optional<std::string> typed = PromptZidPassword("password for " + file + ": ");
      typed && !typed->empty()) {
    gOptions.password = *typed;
    return *typed;
  }
  throw ZidRefusal(file +
                   " is encrypted: give its password with --password-file FILE, the environment variable "
                   "ZID_PASSWORD, or --password TEXT");
}

}  // namespace zid::tool
