// Real processes for tests of locking between processes: a forked child
// runs a function and exits with its result; the parent and the child talk
// over two pipes, one byte per message, so that each side waits for the
// other's step instead of sleeping.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>

namespace zid::test {

class ChildProcess {
 public:
  // Sends and receives step markers. Receive gives 0 on timeout or when the
  // other side is gone.
  class Channel {
   public:
    Channel(int readFd, int writeFd) : in_(readFd), out_(writeFd) {}
    void Send(char c) const { (void)!::write(out_, &c, 1); }
    char Receive(int timeoutMs = 60000) const {
      pollfd p{in_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return 0;
      char c = 0;
      return ::read(in_, &c, 1) == 1 ? c : 0;
    }
    // True when a byte is waiting (without taking it).
    bool Ready(int timeoutMs = 0) const {
      pollfd p{in_, POLLIN, 0};
      return ::poll(&p, 1, timeoutMs) > 0;
    }

   private:
    int in_;
    int out_;
  };

  // body runs in the child; its result is the exit code (an escaping
  // exception exits with 99).
  explicit ChildProcess(const std::function<int(const Channel&)>& body) {
    int toChild[2], toParent[2];
    if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(toParent[0]);
      int code = 99;
      try {
        code = body(Channel(toChild[0], toParent[1]));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
      } catch (...) {}
      ::_exit(code);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    channel_ = Channel(toParent[0], toChild[1]);
    fds_[0] = toParent[0];
    fds_[1] = toChild[1];
  }
  ~ChildProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  const Channel& channel() const { return channel_; }
  // Kills the child at once, wherever it is (Wait then answers -1).
  void Kill() {
    if (pid_ > 0 && !waited_) ::kill(pid_, SIGKILL);
  }
  // The child's exit code (-1 when it did not exit normally).
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  Channel channel_{-1, -1};
  int fds_[2] = {-1, -1};
};

}  // namespace zid::test
