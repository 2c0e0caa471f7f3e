// zid: the database tool. `zid COMMAND ARGS...`; `zid help` lists the
// commands. Commands live in their own files (see command.h).
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "password_option.h"

namespace zid::tool {
namespace {

int Help(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() > 1) return UsageError("help", err);
  if (args.size() == 1) {
    const ZidCommand* command = FindZidCommand(args[0]);
    if (!command) {
      err << "zid: unknown command '" << args[0] << "' (try 'zid help')\n";
      return kExitUsage;
    }
    out << "usage: zid " << command->usage << "\n\n" << command->summary << "\n";
    if (!command->details.empty()) out << "\n" << command->details;
    return kExitOk;
  }
  out << "usage: zid COMMAND [ARGS]   ('zid help COMMAND' tells more of one)\n\ncommands:\n";
  std::vector<ZidCommand> sorted = ZidCommands();
  std::sort(sorted.begin(), sorted.end(),
            [](const ZidCommand& a, const ZidCommand& b) { return a.name < b.name; });
  for (const ZidCommand& c : sorted) {
    // Usage and summary on one line; a long usage gets its summary below.
    constexpr std::size_t kColumn = 40;
    std::string usage = c.usage;
    if (usage.size() < kColumn) usage.resize(kColumn, ' ');
    else usage += "\n" + std::string(kColumn + 2, ' ');
    out << "  " << usage << " " << c.summary << "\n";
  }
  out << "\nevery command that opens a database takes --password TEXT for an encrypted one\n";
  return 0;
}

const ZidCommandRegistrar kHelp({"help", "help [COMMAND]", "list the commands, or tell one command's use",
                                 &Help});

}  // namespace
}  // namespace zid::tool

int main(int argc, char** argv) {
  using namespace zid::tool;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    Help({}, std::cerr, std::cerr);
    return kExitUsage;
  }
  const ZidCommand* command = FindZidCommand(args[0]);
  if (!command) {
    std::cerr << "zid: unknown command '" << args[0] << "' (try 'zid help')\n";
    return kExitUsage;
  }
  args.erase(args.begin());
  if (!TakeZidPasswordOptions(args, std::cerr)) return 2;
  return command->run(args, std::cout, std::cerr);
}
