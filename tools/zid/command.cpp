// The command table and the error convention shared by all commands.
#include "command.h"

#include <ostream>

#include "common/exception.h"

namespace zid::tool {

std::vector<ZidCommand>& ZidCommands() {
  static std::vector<ZidCommand> commands;
  return commands;
}

const ZidCommand* FindZidCommand(const std::string& name) {
  for (const ZidCommand& c : ZidCommands())
    if (c.name == name) return &c;
  return nullptr;
}

ZidCommandRegistrar::ZidCommandRegistrar(ZidCommand command) {
  ZidCommands().push_back(std::move(command));
}

int RunReportingErrors(std::ostream& err, const std::function<int()>& body) {
  try {
    return body();
  } catch (const EZIDException& e) {
    err << e.what() << "\n";
  } catch (const std::exception& e) {
    err << "Error: " << e.what() << "\n";
  }
  return 1;
}

}  // namespace zid::tool
