// Waiting byte-range locks with a time limit.
#include "disk/byte_lock_wait.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

namespace zid {
namespace {

// A real-time signal near the top of the range: hosts that use one take the
// first ones (and the C library keeps the lowest for itself).
int WakeSignal() { return SIGRTMAX - 3; }

void OnWake(int) {}

// Installs the do-nothing handler once, without SA_RESTART so that the
// blocked lock call returns EINTR. A signal the host program handles
// already is left to it (no waits then).
bool WakeHandlerInstalled() {
  static const bool installed = [] {
    struct sigaction old {};
    if (::sigaction(WakeSignal(), nullptr, &old) != 0) return false;
    if (old.sa_flags & SA_SIGINFO) return false;
    if (old.sa_handler == OnWake) return true;
    if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) return false;
    struct sigaction act {};
    act.sa_handler = OnWake;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;
    return ::sigaction(WakeSignal(), &act, nullptr) == 0;
  }();
  return installed;
}

bool WakeSignalBlockedHere() {
  sigset_t mask;
  if (::pthread_sigmask(SIG_BLOCK, nullptr, &mask) != 0) return true;
  return sigismember(&mask, WakeSignal()) == 1;
}

struct timespec Milliseconds(std::uint32_t ms) {
  struct timespec t {};
  t.tv_sec = time_t(ms / 1000);
  t.tv_nsec = long(ms % 1000) * 1000000L;
  return t;
}

// A timer that signals this thread at the limit and every few milliseconds
// after it, so that a signal that came just before the thread blocked
// (and was spent on no call) is followed by another. Each thread makes its
// timer once, at its first wait, and arms it for each wait: making and
// deleting one per wait cost three system calls more. Disarmed right after
// the wait, a timer can still have signalled just before, as a deleted one
// could: the signal then reaches the thread between two calls, where the
// handler does nothing.
class WakeTimer {
 public:
  ~WakeTimer() {
    if (created_) ::timer_delete(timer_);
  }
  // A forked child has no timers: the one its thread copied is made again.
  void Forked() { created_ = false; }
  bool Arm(std::uint32_t timeoutMs) {
    if (!created_) {
      struct sigevent event {};
      event.sigev_notify = SIGEV_THREAD_ID;
      event.sigev_signo = WakeSignal();
      event._sigev_un._tid = pid_t(::syscall(SYS_gettid));
      if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return false;
      created_ = true;
    }
    struct itimerspec timing {};
    timing.it_value = Milliseconds(timeoutMs > 0 ? timeoutMs : 1);
    timing.it_interval = Milliseconds(kRepeatMs);
    return ::timer_settime(timer_, 0, &timing, nullptr) == 0;
  }
  void Disarm() {
    struct itimerspec off {};
    (void)::timer_settime(timer_, 0, &off, nullptr);
  }

 private:
  static constexpr std::uint32_t kRepeatMs = 5;
  timer_t timer_{};
  bool created_ = false;
};

// Disarms the thread's timer on every path out of a wait.
class ArmedTimer {
 public:
  explicit ArmedTimer(WakeTimer& timer) : timer_(timer) {}
  ~ArmedTimer() { timer_.Disarm(); }
  ArmedTimer(const ArmedTimer&) = delete;
  ArmedTimer& operator=(const ArmedTimer&) = delete;

 private:
  WakeTimer& timer_;
};

}  // namespace

int ZIDByteLockCall(int fd, int command, short type, std::int64_t position, std::int64_t count, struct flock* found) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = position;
  fl.l_len = count;
  const int result = ::fcntl(fd, command, &fl) == 0 ? 0 : errno;
  if (found) *found = fl;
  return result;
}

int ZIDWaitForByteLock(int fd, short type, std::int64_t position, std::int64_t count, std::uint32_t timeoutMs) {
  if (!WakeHandlerInstalled() || WakeSignalBlockedHere()) return kByteLockWaitUnavailable;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  thread_local WakeTimer timer;
  static std::once_flag forkHandler;
  std::call_once(forkHandler, [] { ::pthread_atfork(nullptr, nullptr, [] { timer.Forked(); }); });
  if (!timer.Arm(timeoutMs)) return kByteLockWaitUnavailable;
  ArmedTimer armed(timer);
  for (;;) {
    const int error = ZIDByteLockCall(fd, F_OFD_SETLKW, type, position, count);
    if (error == 0) return 0;
    // Another signal than the timer's: the time is not up yet.
    if (error != EINTR) return error;
    if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
  }
}

}  // namespace zid

namespace zid {
namespace {

int TryByteLock(int fd, short type, std::int64_t position) {
  return ZIDByteLockCall(fd, F_OFD_SETLK, type, position, 1);
}

// A waiter holds a mark for no longer than it takes to give it back.
constexpr std::uint32_t kMarkSetLimitMs = 1000;

}  // namespace

void TZIDReleaseMarks::Hold(int lockFd, std::int64_t mark) {
  std::lock_guard guard(mutex_);
  if (lockFd < 0 || held_[mark]++ > 0) return;
  int error = TryByteLock(lockFd, F_RDLCK, mark);
  if (error == EAGAIN || error == EACCES) error = ZIDWaitForByteLock(lockFd, F_RDLCK, mark, 1, kMarkSetLimitMs);
  if (error == 0) set_.insert(mark);
}

void TZIDReleaseMarks::Drop(int lockFd, std::int64_t mark) {
  std::lock_guard guard(mutex_);
  auto it = held_.find(mark);
  if (it == held_.end() || --it->second > 0) return;
  held_.erase(it);
  if (set_.erase(mark) > 0 && lockFd >= 0) (void)TryByteLock(lockFd, F_UNLCK, mark);
}

TZIDReleaseMarks::Wait TZIDReleaseMarks::WaitFor(const std::string& fileName, std::int64_t mark,
                                                 std::uint32_t timeoutMs) {
  int fd;
  {
    std::lock_guard guard(mutex_);
    if (held_.count(mark) > 0) return Wait::HeldHere;
    fd = WaitFd(fileName);
  }
  if (fd < 0) return Wait::NotMarked;
  int error = TryByteLock(fd, F_WRLCK, mark);
  Wait result = error == 0 ? Wait::Free : Wait::NotMarked;
  if (error == EAGAIN || error == EACCES) {
    error = ZIDWaitForByteLock(fd, F_WRLCK, mark, 1, timeoutMs);
    result = error == ETIMEDOUT ? Wait::TimedOut : Wait::Released;
  }
  if (error == 0) (void)TryByteLock(fd, F_UNLCK, mark);
  else if (result == Wait::Released) result = Wait::NotMarked;  // no wait was possible
  return result;
}

int TZIDReleaseMarks::WaitFd(const std::string& fileName) {
  if (waitFd_ < 0) waitFd_ = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
  return waitFd_;
}

std::int64_t TZIDReleaseMarks::FindHeld(const std::string& fileName, std::int64_t position, std::int64_t count) {
  int fd;
  {
    std::lock_guard guard(mutex_);
    fd = WaitFd(fileName);
  }
  if (fd < 0 || count <= 0) return -1;
  struct flock found {};
  if (ZIDByteLockCall(fd, F_OFD_GETLK, F_WRLCK, position, count, &found) != 0 || found.l_type == F_UNLCK) return -1;
  return std::max<std::int64_t>(found.l_start, position);
}

bool TZIDReleaseMarks::HoldsAny() {
  std::lock_guard guard(mutex_);
  return !set_.empty();
}

void TZIDReleaseMarks::Forget() {
  std::lock_guard guard(mutex_);
  held_.clear();
  set_.clear();
  if (waitFd_ >= 0) ::close(waitFd_);
  waitFd_ = -1;
}

}  // namespace zid
