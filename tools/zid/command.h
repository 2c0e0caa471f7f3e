// The zid command table, the shared option parser and the exit codes every
// command keeps. Each command lives in a file of its own and registers
// itself with a ZidCommandRegistrar.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zid::tool {

// Exit codes: 0 done; 1 the command failed (an engine error, a bad value in
// an import, a file that exists) or `check` found faults, with the reason
// on standard error (faults on standard output); 2 the command line was
// wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct ZidCommand {
  std::string name;
  std::string usage;    // e.g. "info FILE"
  std::string summary;  // one line for `zid help`
  int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
  std::string details = {};  // further lines for `zid help COMMAND`
};

// Commands in registration order.
std::vector<ZidCommand>& ZidCommands();
const ZidCommand* FindZidCommand(const std::string& name);

struct ZidCommandRegistrar {
  explicit ZidCommandRegistrar(ZidCommand command);
};

// Runs body, turning an engine error into its message on err and exit code 1.
int RunReportingErrors(std::ostream& err, const std::function<int()>& body);

// One option a command accepts: "--csv" alone, or "--null" followed by a
// value ("--null TEXT" or "--null=TEXT"); a repeatable option keeps every
// value it was given.
struct ZidOption {
  std::string name;
  bool takesValue = false;
};

// A command line split into its positional arguments and its options.
class ZidArgs {
 public:
  // Parses args for the command named `command`. On an unknown option, an
  // option without its value, or a positional count outside
  // [minPositional, maxPositional] (-1: no limit) it writes the command's
  // usage to err and answers false; the command then exits kExitUsage.
  bool Parse(const std::string& command, const std::vector<std::string>& args, std::initializer_list<ZidOption> options,
             int minPositional, int maxPositional, std::ostream& err);

  const std::vector<std::string>& Positional() const { return positional_; }
  const std::string& operator[](std::size_t i) const { return positional_.at(i); }
  bool Has(const std::string& option) const { return values_.count(option) > 0; }
  // The last value given for the option, or fallback.
  std::string Value(const std::string& option, const std::string& fallback = {}) const;
  // Every value given for a repeatable option, in order.
  std::vector<std::string> Values(const std::string& option) const;

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::vector<std::string>> values_;
};

// Writes "usage: zid USAGE" for the command and answers kExitUsage.
int UsageError(const std::string& command, std::ostream& err);

}  // namespace zid::tool
