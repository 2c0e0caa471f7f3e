// Child processes by fork/exec and wait4.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

// The caller's environment, copied into every child's environment.
extern char** environ;

std::string ChildOutcome::Describe() const {
  if (exited) return "exit " + std::to_string(exitCode);
  return "signal " + std::to_string(signal);
}

// Kills and then waits for a child still running, so it neither outlives the object nor stays a
// zombie.
ChildProcess::~ChildProcess() {
  if (outFd_ >= 0) ::close(outFd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void ChildProcess::Start(const std::vector<std::string>& argv, const Options& options) {
  if (pid_ > 0) throw std::runtime_error("child process already running");
  if (argv.empty()) throw std::runtime_error("child process without a program");
  // Everything exec needs is built before fork: the child only calls
  // async-signal-safe functions.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  // Extra variables are appended after the caller's whole environment.
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const std::string& e : options.extraEnv) envStore.push_back(e);
  std::vector<char*> env;
  for (const std::string& e : envStore) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  // O_CLOEXEC closes both pipe ends on exec; the copy that dup2 makes as stdout does not carry the
  // flag, so only stdout stays open in the program.
  if (options.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    // Pipe ends exist only when output was to be captured.
    if (pipeFds[0] >= 0) {
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
    }
    throw std::runtime_error(std::string("fork: ") + std::strerror(err));
  }
  if (pid == 0) {
    if (options.captureOutput) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
    } else if (options.silenceOutput) {
      // If /dev/null cannot be opened, the child keeps the inherited stdout.
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, STDOUT_FILENO);
    }
    if (!options.errorFile.empty()) {
      const int log = ::open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (log >= 0) ::dup2(log, STDERR_FILENO);
    }
    // A failed chdir ends the child with 126 and a failed exec with 127; the parent sees these as
    // ordinary exit codes.
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  pid_ = pid;
  outcome_ = ChildOutcome{};
  if (options.captureOutput) {
    ::close(pipeFds[1]);
    outFd_ = pipeFds[0];
  }
}

ChildOutcome ChildProcess::Run(const std::vector<std::string>& argv, const Options& options) {
  ChildProcess child;
  child.Start(argv, options);
  return child.Wait();
}

void ChildProcess::Reap(int status, const struct rusage& usage) {
  pid_ = -1;
  outcome_.peakRssKiB = usage.ru_maxrss;
  outcome_.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (WIFEXITED(status)) {
    outcome_.exited = true;
    outcome_.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome_.signal = WTERMSIG(status);
  }
}

bool ChildProcess::Ended() {
  if (pid_ <= 0) return true;
  int status = 0;
  struct rusage usage {};
  // With WNOHANG, wait4 returns 0 while the child runs and -1 on error; both leave it unreaped.
  const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
  if (done == pid_) {
    Reap(status, usage);
    return true;
  }
  return false;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

// The output is read to its end before waiting: a child blocked writing to a full pipe would never
// end, and waiting first would hang.
ChildOutcome ChildProcess::Wait() {
  if (outFd_ >= 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(outFd_, buffer, sizeof buffer);
      if (got > 0) {
        outcome_.output.append(buffer, static_cast<size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    ::close(outFd_);
    outFd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    struct rusage usage {};
    pid_t done;
    do {
      done = ::wait4(pid_, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    // The outcome is recorded only when wait4 returned this child.
    if (done == pid_) Reap(status, usage);
  }
  return outcome_;
}

// Polls every 10 ms until the deadline; on timeout, Wait still drains the output and reaps the
// child, whose outcome then reads "signal 9".
ChildOutcome ChildProcess::WaitFor(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Ended()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Signal(SIGKILL);
      return Wait();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Wait();
}

std::string SelfExecutable() {
  char path[4096];
  // readlink does not add a terminating null, so the string is built from the returned length; a
  // path of 4095 bytes or more comes back cut.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("cannot find the running executable");
  return std::string(path, static_cast<size_t>(n));
}
