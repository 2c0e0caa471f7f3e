// The zid tool's commands. Each command group lives in a file of its own
// and registers its commands with a ZidCommandRegistrar at start-up; main
// only dispatches. A command returns the process exit code.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace zid::tool {

struct ZidCommand {
  std::string name;
  std::string usage;    // e.g. "info FILE"
  std::string summary;  // one line for `zid help`
  int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

// Commands in registration order.
std::vector<ZidCommand>& ZidCommands();
const ZidCommand* FindZidCommand(const std::string& name);

struct ZidCommandRegistrar {
  explicit ZidCommandRegistrar(ZidCommand command);
};

// Runs body, turning an engine error into its message on err and exit code 1.
int RunReportingErrors(std::ostream& err, const std::function<int()>& body);

}  // namespace zid::tool
