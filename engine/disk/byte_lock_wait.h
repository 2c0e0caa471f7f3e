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

#include <cstdint>

namespace zid {

// Returned by ZIDWaitForByteLock when the thread cannot be woken by the
// timer: nothing was waited for.
inline constexpr int kByteLockWaitUnavailable = -1;

// Takes an open-file-description lock of `type` (F_WRLCK or F_RDLCK) on
// [position, position + count) of fd, waiting at most timeoutMs. 0 when
// granted, ETIMEDOUT when the time ran out, kByteLockWaitUnavailable (see
// above), else the errno of the failed lock call.
int ZIDWaitForByteLock(int fd, short type, std::int64_t position, std::int64_t count,
                       std::uint32_t timeoutMs);

}  // namespace zid
