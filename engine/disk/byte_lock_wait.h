// A byte-range lock that waits: the caller's thread blocks in the system
// until the range is free (it wakes the moment the holder releases it, in
// whatever process) or until a time limit passes. The limit is kept by a
// one-thread timer whose signal interrupts the blocked call; the signal's
// handler does nothing else. Where that cannot work (the signal is taken by
// the host program, or blocked in this thread, or no timer is left), the
// wait is not started and the caller asks again after a pause instead.
//
// The lock is the same open-file-description lock a lock without waiting
// takes (same range, same type): waiting changes when a lock is had, never
// which bytes are locked, so processes that only ever try the lock are kept
// apart from waiting ones exactly as before. Which ranges a handle holds is
// the caller's (database_file.h); this file only waits.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace zid {

// One open-file-description lock call on [position, position + count) of
// fd: command F_OFD_SETLK, F_OFD_SETLKW or F_OFD_GETLK, type F_WRLCK,
// F_RDLCK or F_UNLCK. 0 when the call succeeded, else its errno. With
// F_OFD_GETLK, *found (when given) is what the system answered: l_type
// F_UNLCK when nothing is in the way, else the first lock that is.
int ZIDByteLockCall(int fd, int command, short type, std::int64_t position, std::int64_t count,
                    struct flock* found = nullptr);

// Returned by ZIDWaitForByteLock when the thread cannot be woken by the
// timer: nothing was waited for.
inline constexpr int kByteLockWaitUnavailable = -1;

// Takes an open-file-description lock of `type` (F_WRLCK or F_RDLCK) on
// [position, position + count) of fd, waiting at most timeoutMs. 0 when
// granted, ETIMEDOUT when the time ran out, kByteLockWaitUnavailable (see
// above), else the errno of the failed lock call.
int ZIDWaitForByteLock(int fd, short type, std::int64_t position, std::int64_t count, std::uint32_t timeoutMs);

}  // namespace zid

namespace zid {

// Release marks: one byte per thing others may wait for (a table's lock of
// one kind, say), at positions past every byte the file's data and locks
// use, so that no process of an earlier build ever touches them. Whoever
// holds such a thing holds its mark shared, counted per handle so that the
// sessions of one handle share it; a waiter asks for the mark exclusively
// through a descriptor of its own and so wakes the moment the last holder
// of another handle drops it, then gives it back at once. A waiter never
// learns more than "released": it looks again at what it waits for.
class TZIDReleaseMarks {
 public:
  enum class Wait {
    Released,   // it was held and is free now
    Free,       // nobody held it when asked (a holder that sets no mark
                // may be in the way, or it was just given back)
    NotMarked,  // it could not be waited for here (marks are off, or no
                // descriptor to wait through)
    HeldHere,   // a session of this handle holds it
    TimedOut,
  };

  TZIDReleaseMarks() = default;
  ~TZIDReleaseMarks() { Forget(); }
  TZIDReleaseMarks(const TZIDReleaseMarks&) = delete;
  TZIDReleaseMarks& operator=(const TZIDReleaseMarks&) = delete;

  // lockFd: the descriptor the holder's locks go through. A mark that
  // cannot be set is left unset (its waiters then pause as they would
  // beside a process that sets none).
  void Hold(int lockFd, std::int64_t mark);
  void Drop(int lockFd, std::int64_t mark);
  // Waits up to timeoutMs for the mark to be free; fileName opens the
  // waiter's own descriptor the first time.
  Wait WaitFor(const std::string& fileName, std::int64_t mark, std::uint32_t timeoutMs);
  // The first mark of [position, position + count) that anyone holds, this
  // handle's sessions included (asked through the waiter's descriptor);
  // -1 when none is held.
  std::int64_t FindHeld(const std::string& fileName, std::int64_t position, std::int64_t count);
  // Does a session of the handle hold any mark?
  bool HoldsAny();
  // The handle was closed: its marks went with it.
  void Forget();

 private:
  std::mutex mutex_;
  std::map<std::int64_t, int> held_;  // mark -> sessions of this handle holding it
  std::set<std::int64_t> set_;        // marks actually locked through the handle
  int waitFd_ = -1;
  // The waiter's descriptor, opened the first time (under mutex_).
  int WaitFd(const std::string& fileName);
};

}  // namespace zid
