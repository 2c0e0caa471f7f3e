// zid: the database tool. `zid COMMAND ARGS...`; `zid help`, `zid --help`
// and `zid -h` list the commands, `zid COMMAND --help` tells one,
// `zid --version` names the tool's and the file format's version. Commands
// live in their own files (see command.h).
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "disk/file_layout.h"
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
  std::sort(sorted.begin(), sorted.end(), [](const ZidCommand& a, const ZidCommand& b) { return a.name < b.name; });
  for (const ZidCommand& c : sorted) {
    // Usage and summary on one line; a long usage gets its summary below.
    constexpr std::size_t kColumn = 40;
    std::string usage = c.usage;
    if (usage.size() < kColumn) usage.resize(kColumn, ' ');
    else usage += "\n" + std::string(kColumn + 2, ' ');
    out << "  " << usage << " " << c.summary << "\n";
  }
  out << "\nan encrypted database's password: --password-file FILE, the environment variable\n"
         "ZID_PASSWORD, a prompt when standard input is a terminal, or --password TEXT\n"
         "(seen by every user in the process list); --cipher NAME|CODE chooses the cipher\n"
         "of create and rekey. \"-\" is standard input (import) or output (export, blob).\n";
  return 0;
}

const ZidCommandRegistrar kHelp({"help", "help [COMMAND]", "list the commands, or tell one command's use", &Help});

}  // namespace
}  // namespace zid::tool

int main(int argc, char** argv) {
  using namespace zid::tool;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Without a command zid says what it takes, on standard output as any
  // help, but exits as a command line that names nothing to do.
  if (args.empty()) {
    Help({}, std::cout, std::cerr);
    return kExitUsage;
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return Help({}, std::cout, std::cerr);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "zid " << zid::kZIDVersion << "\n";  // the engine's version, which is its file format's
    return kExitOk;
  }
  const ZidCommand* command = FindZidCommand(args[0]);
  if (!command) {
    std::cerr << "zid: unknown command '" << args[0] << "' (try 'zid --help')\n";
    return kExitUsage;
  }
  args.erase(args.begin());
  // `zid COMMAND --help` (or -h) anywhere among its arguments is `zid help COMMAND`.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") return Help({command->name}, std::cout, std::cerr);
  if (!TakeZidPasswordOptions(command->name, args, std::cerr)) return kExitUsage;
  return command->run(args, std::cout, std::cerr);
}
