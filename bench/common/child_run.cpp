// One measured run of a benchmark in a child process, and the median of
// repeated runs.
#include "child_run.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <utility>

#include "child_process.h"

namespace {

// The first line of a file, or "no message" when it has none.
std::string FirstLineOf(const std::string& path) {
  // A file that cannot be opened also leaves the line empty, so it too reports "no message".
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line.empty() ? "no message" : line;
}

}  // namespace

ChildReply CallChild(const std::vector<std::string>& args, const ChildRunOptions& options) {
  // The child's command line is the executable, then "--child", then the caller's arguments in
  // order.
  std::vector<std::string> argv = {options.executable.empty() ? SelfExecutable() : options.executable, "--child"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess::Options childOptions;
  childOptions.captureOutput = true;
  childOptions.errorFile = options.errorFile;
  ChildProcess child;
  child.Start(argv, childOptions);
  // The limit is given in seconds and multiplied by 1000 for WaitFor.
  const ChildOutcome outcome = options.timeoutSeconds > 0 ? child.WaitFor(options.timeoutSeconds * 1000) : child.Wait();
  ChildReply reply;
  reply.peakKiB = outcome.peakRssKiB;
  std::istringstream in(outcome.output);
  // A reply needs the child to succeed and print at least one word; each later
  // whitespace-separated word becomes a field.
  if (outcome.Succeeded() && in >> reply.word) {
    for (std::string field; in >> field;) reply.fields.push_back(field);
    reply.ok = true;
  } else if (options.timeoutSeconds > 0 && !outcome.exited && outcome.signal == SIGKILL) {
    reply.error = "timed out after " + std::to_string(options.timeoutSeconds) + " s";
  } else {
    const std::string message = options.errorFile.empty() ? std::string("no message") : FirstLineOf(options.errorFile);
    reply.error = message + " (" + outcome.Describe() + ")";
  }
  return reply;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Interpolates between neighbours of the sorted copy: for {1, 2, 3, 4} and q = 0.25, at = 0.75,
  // below = 0, giving 1 + 0.75 × (2 − 1) = 1.75.
  const double at = std::clamp(q, 0.0, 1.0) * static_cast<double>(values.size() - 1);
  const std::size_t below = static_cast<std::size_t>(at);
  // Covers q = 1 and a single value, where no next value exists to interpolate toward.
  if (below + 1 >= values.size()) return values.back();
  const double part = at - static_cast<double>(below);
  return values[below] + part * (values[below + 1] - values[below]);
}

double Median(std::vector<double> values) { return Quantile(std::move(values), 0.5); }
