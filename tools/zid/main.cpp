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

int Help(const std::vector<std::string>&, std::ostream& out, std::ostream&) {
  out << "usage: zid COMMAND [ARGS]\n\ncommands:\n";
  std::vector<ZidCommand> sorted = ZidCommands();
  std::sort(sorted.begin(), sorted.end(),
            [](const ZidCommand& a, const ZidCommand& b) { return a.name < b.name; });
  for (const ZidCommand& c : sorted) {
    std::string usage = c.usage;
    if (usage.size() < 24) usage.resize(24, ' ');
    out << "  " << usage << " " << c.summary << "\n";
  }
  out << "\nevery command that opens a database takes --password TEXT for an encrypted one\n";
  return 0;
}

const ZidCommandRegistrar kHelp({"help", "help", "list the commands", &Help});

}  // namespace
}  // namespace zid::tool

int main(int argc, char** argv) {
  using namespace zid::tool;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    Help({}, std::cerr, std::cerr);
    return 2;
  }
  const ZidCommand* command = FindZidCommand(args[0]);
  if (!command) {
    std::cerr << "zid: unknown command '" << args[0] << "' (try 'zid help')\n";
    return 2;
  }
  args.erase(args.begin());
  if (!TakeZidPasswordOptions(args, std::cerr)) return 2;
  return command->run(args, std::cout, std::cerr);
}
