// The command table, the option parser and the error convention shared by
// all commands.
#include "command.h"

#include <ostream>

#include "common/exception.h"

namespace zid::tool {

// A function-local static lets registrars in other files' static initializers append commands
// safely, whatever order those files are initialized in.
std::vector<ZidCommand>& ZidCommands() {
  static std::vector<ZidCommand> commands;
  return commands;
}

// Linear search by exact, case-sensitive name; if two commands share a name the first registered
// wins.
const ZidCommand* FindZidCommand(const std::string& name) {
  for (const ZidCommand& c : ZidCommands())
    if (c.name == name) return &c;
  return nullptr;
}

ZidCommandRegistrar::ZidCommandRegistrar(ZidCommand command) { ZidCommands().push_back(std::move(command)); }

// Engine errors print their message as is, other std::exceptions get an "Error: " prefix, and both
// return kExitFailed; any other thrown type propagates.
int RunReportingErrors(std::ostream& err, const std::function<int()>& body) {
  try {
    return body();
  } catch (const EZIDException& e) {
    err << e.what() << "\n";
  } catch (const std::exception& e) {
    err << "Error: " << e.what() << "\n";
  }
  return kExitFailed;
}

int UsageError(const std::string& command, std::ostream& err) {
  const ZidCommand* c = FindZidCommand(command);
  // An unregistered command still yields a usage line built from its bare name.
  err << "usage: zid " << (c ? c->usage : command) << "\n";
  return kExitUsage;
}

bool ZidArgs::Parse(const std::string& command, const std::vector<std::string>& args,
                    std::initializer_list<ZidOption> options, int minPositional, int maxPositional, std::ostream& err) {
  positional_.clear();
  values_.clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Anything shorter than three characters is positional, so "-", "--" and "-x" all land in
    // positional_.
    if (args[i].size() < 3 || !args[i].starts_with("--")) {
      positional_.push_back(args[i]);
      continue;
    }
    // "--name=VALUE" is "--name VALUE".
    const std::size_t equals = args[i].find('=');
    const std::string a = args[i].substr(0, equals);
    const ZidOption* option = nullptr;
    // No break: if a name is listed twice, the last entry decides takesValue.
    for (const ZidOption& o : options)
      if (o.name == a) option = &o;
    // "--flag=x" on an option without a value is reported as unknown.
    if (!option || (equals != std::string::npos && !option->takesValue)) {
      err << "zid " << command << ": unknown option " << args[i] << "\n";
      UsageError(command, err);
      return false;
    }
    if (equals != std::string::npos) {
      values_[a].push_back(args[i].substr(equals + 1));
    } else if (!option->takesValue) {
      // A flag stores an empty value so Has answers true.
      values_[a].push_back({});
    } else if (i + 1 < args.size()) {
      // The next argument is taken even if it starts with "--": "--null --csv" stores "--csv" as
      // the value.
      values_[a].push_back(args[++i]);
    } else {
      err << "zid " << command << ": " << a << " needs a value\n";
      UsageError(command, err);
      return false;
    }
  }
  const int n = static_cast<int>(positional_.size());
  if (n < minPositional || (maxPositional >= 0 && n > maxPositional)) {
    UsageError(command, err);
    return false;
  }
  return true;
}

std::string ZidArgs::Value(const std::string& option, const std::string& fallback) const {
  const auto it = values_.find(option);
  // Repeated options keep every value; for "--null a --null b" this answers "b".
  return it == values_.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> ZidArgs::Values(const std::string& option) const {
  const auto it = values_.find(option);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace zid::tool
