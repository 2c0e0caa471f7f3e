// `zid rekey FILE [--new-password-file F | --new-password TEXT] [--cipher
// NAME|CODE]`: gives a database a new password, a new cipher or both (an
// unencrypted file becomes encrypted). The file is rebuilt through
// FILE.tmp, as compact does, and the copy takes the file's name only once
// it is whole and on the disk: a rekey stopped at any point leaves the file
// under its old key or under its new one, never neither. The old password
// comes as every command's does (password_option.h); the new one from
// --new-password-file, --new-password, ZID_NEW_PASSWORD or, on a terminal,
// a prompt asked twice.
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "access/database_rebuild.h"
#include "command.h"
#include "password_option.h"
#include "rebuild.h"

namespace zid::tool {
namespace {

// The new password: "" when none is given (the file keeps its own); sets
// problem when one cannot be had.
std::string NewPassword(const ZidArgs& args, std::string& problem) {
  std::string password;
  if (args.Has("--new-password-file")) {
    if (!ReadPasswordFile(args.Value("--new-password-file"), password)) {
      problem = "cannot read the password file " + args.Value("--new-password-file");
      return {};
    }
  } else if (args.Has("--new-password")) {
    password = args.Value("--new-password");
  } else if (const char* fromEnvironment = std::getenv("ZID_NEW_PASSWORD"); fromEnvironment && *fromEnvironment) {
    password = fromEnvironment;
  } else if (!ZidPassword().cipher) {
    const std::optional<std::string> typed = PromptZidPassword("new password: ");
    if (!typed) {
      problem =
          "give the new password with --new-password-file FILE, the environment variable ZID_NEW_PASSWORD, "
          "or --new-password TEXT";
      return {};
    }
    if (PromptZidPassword("new password again: ").value_or("") != *typed) {
      problem = "the two new passwords differ";
      return {};
    }
    password = *typed;
  }
  if (password.empty() && (args.Has("--new-password-file") || args.Has("--new-password") || !ZidPassword().cipher))
    problem =
        "the new password is empty; a database is either encrypted with a password that is not empty or not "
        "encrypted at all";
  return password;
}

int Rekey(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  ZidArgs args;
  if (!args.Parse("rekey", argv, {{"--new-password", true}, {"--new-password-file", true}}, 1, 1, err))
    return kExitUsage;
  const std::string& file = args[0];
  return RunReportingErrors(err, [&] {
    TZIDRebuildSettings settings = ReadRebuildSettings(file, ZidPasswordFor(file));
    std::string problem;
    const std::string password = NewPassword(args, problem);
    if (!problem.empty()) {
      err << "zid rekey: " << problem << "\n";
      return kExitUsage;
    }
    if (!password.empty()) settings.newPassword = password;
    if (ZidPassword().cipher) {
      if (password.empty() && settings.password.empty()) {
        err << "zid rekey: " << file << " is not encrypted: give it a new password to encrypt it with that cipher\n";
        return kExitUsage;
      }
      settings.newCipherCode = *ZidPassword().cipher;
    } else if (settings.password.empty()) {
      settings.newCipherCode = 0;  // a file encrypted anew takes the default cipher
    }
    const std::string error = RebuildShowingProgress(settings, "rekey");
    if (!error.empty()) {
      err << "Error: " << error << "; " << file << " keeps its old key\n";
      return kExitFailed;
    }
    out << "rekeyed " << file << "\n";
    return kExitOk;
  });
}

const ZidCommandRegistrar kRekey({"rekey",
                                  "rekey FILE [--new-password-file FILE | --new-password TEXT] [--cipher NAME|CODE]",
                                  "give a database a new password and/or cipher (rebuilt, crash-safe)", &Rekey,
                                  "The file is rebuilt through FILE.tmp with the new key and replaces FILE only\n"
                                  "once whole and on the disk: stopped at any point, FILE keeps its old key or\n"
                                  "has the new one. The old password is given as for any command; the new one\n"
                                  "with --new-password-file FILE, ZID_NEW_PASSWORD, a prompt asked twice on a\n"
                                  "terminal, or --new-password TEXT. --cipher alone keeps the password.\n"
                                  "Nobody may have the file open.\n"});

}  // namespace
}  // namespace zid::tool
