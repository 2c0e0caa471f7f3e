// One child process of a benchmark: started from an argument list (optionally
// in another working directory, with extra environment variables), its
// standard output captured through a pipe when asked, and on its end the exit
// status and the peak resident memory the kernel recorded for it (wait4).
// Running each measured side in a child of its own keeps the memory of the
// two sides apart. What the child does is the caller's business.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ChildOutcome {
  bool exited = false;    // ended by exit(), not by a signal
  int exitCode = -1;      // when exited
  int signal = 0;         // when killed by a signal
  long peakRssKiB = 0;    // ru_maxrss of the child
  double cpuSeconds = 0;  // its user and system time
  std::string output;     // its standard output, when captured
  bool Succeeded() const { return exited && exitCode == 0; }
  std::string Describe() const;  // "exit 3", "signal 9"
};

class ChildProcess {
 public:
  struct Options {
    std::string workDir;                // empty: the caller's
    std::vector<std::string> extraEnv;  // "NAME=value" added to the caller's environment
    bool captureOutput = false;         // stdout to a pipe read by Wait(); otherwise inherited
    bool silenceOutput = false;         // stdout to /dev/null
    std::string errorFile;              // stderr to this file (created or truncated); empty: inherited
  };

  ChildProcess() = default;
  ~ChildProcess();  // a child still running is killed and reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path) with the arguments; throws std::runtime_error
  // when the process cannot be created.
  void Start(const std::vector<std::string>& argv, const Options& options);
  // Starts and waits: the outcome of the whole run.
  static ChildOutcome Run(const std::vector<std::string>& argv, const Options& options);

  bool Running() const { return pid_ > 0; }
  // True once the child has ended (without blocking); the outcome is kept.
  bool Ended();
  void Signal(int signal);
  // Reads the captured output to its end, then waits for the child.
  ChildOutcome Wait();
  // Waits at most timeoutMs; on timeout kills the child (SIGKILL) and reaps it.
  ChildOutcome WaitFor(int timeoutMs);

 private:
  void Reap(int status, const struct rusage& usage);

  pid_t pid_ = -1;
  int outFd_ = -1;
  ChildOutcome outcome_;
};

// The path of the running executable.
std::string SelfExecutable();
