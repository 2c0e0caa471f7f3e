// The password and cipher options every command that opens or creates a
// file shares, and where an encrypted file's password comes from, in this
// order: `--password-file FILE` (its first line), `--password TEXT` (seen
// by every user in the process list: for scripts that have no other way),
// the environment variable ZID_PASSWORD, and last a prompt without echo
// when standard input is a terminal. `--cipher NAME|CODE` (a name of
// crypto/cipher.h, letter case ignored, or its code 0..7) chooses the
// cipher of a new file (create, create-queue) or of a re-keyed one (rekey):
// an existing file keeps its own, so other commands refuse it. main takes
// the options out of the arguments before the command runs, wherever they
// stand ("--password=TEXT" as well); a command reads them here. The
// password is never printed back, and an empty one is refused (it would
// make or open an unencrypted file without a word).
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

// Removes the options from the arguments of `command` into ZidPassword(),
// with ZID_PASSWORD as the password when no option gave one. False, with a
// message on err, when one lacks its value, a password is empty, a
// password file cannot be read, no cipher has the name, or the command
// takes no cipher.
bool TakeZidPasswordOptions(const std::string& command, std::vector<std::string>& args, std::ostream& err);

// The password to open an existing file with: the one given; for an
// encrypted file without one, the one typed at the prompt (asked once, when
// standard input is a terminal), else ZidRefusal (write_access.h) saying
// that the file is encrypted and how to give its password. "" for a file
// that is not encrypted (or cannot be read: the open says why).
std::string ZidPasswordFor(const std::string& file);

// The first line of a password file (without its line end); false when
// the file cannot be read.
bool ReadPasswordFile(const std::string& path, std::string& password);

// Asks for a password on the terminal without echo; nullopt when standard
// input is no terminal.
std::optional<std::string> PromptZidPassword(const std::string& prompt);

}  // namespace zid::tool
