// Runs a built executable with arguments and collects its exit code, its
// standard output and its standard error.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zid::test {

struct ToolResult {
  int exitCode = -1;
  std::string out, err;
};

// Built executables sit in ZID_TEST_BIN, which is also where the test
// executables are: without the variable, the directory of this program.
inline std::string ToolPath(const std::string& name) {
  const char* bin = std::getenv("ZID_TEST_BIN");
  if (bin && *bin) return std::string(bin) + "/" + name;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : self.parent_path()).string() + "/" + name;
}

// Runs the program at path. env: NAME=VALUE settings it runs with on top of
// this process's environment; input: a file for its standard input.
inline ToolResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                             const std::string& scratchDir, const std::vector<std::string>& env = {},
                             const std::string& input = {}) {
  std::string outPath = scratchDir + "/stdout", errPath = scratchDir + "/stderr";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!input.empty()) ::dup2(::open(input.c_str(), O_RDONLY), 0);
    int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<std::string> settings = env;
    for (std::string& s : settings) ::putenv(s.data());
    std::string program = path;
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ToolResult r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  auto slurp = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  return r;
}

// Runs the built executable `name` (zid, peer, ...), as RunProgram does.
inline ToolResult RunTool(const std::string& name, const std::vector<std::string>& args, const std::string& scratchDir,
                          const std::vector<std::string>& env = {}, const std::string& input = {}) {
  return RunProgram(ToolPath(name), args, scratchDir, env, input);
}

}  // namespace zid::test
