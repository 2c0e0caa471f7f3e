// TZIDDatabaseFile: the one operating-system file of a database. Every byte
// of the database is read, written and byte-range-locked through it. It owns
// the retry after reconnection, the lock-failure rule and the search for the
// file header; what the bytes mean belongs to the page manager.
//
// Byte-range locks are exclusive. Between processes (and between two
// handles of one process) they are open-file-description locks; within one
// handle a registry of the ranges it holds refuses an overlapping range, so
// sessions of one process sharing the handle exclude each other. A lock
// either never waits or waits in the system for the holder's release, with a
// time limit (byte_lock_wait.h); a range held through this same handle is
// waited for by asking again after a pause, as the system cannot tell the
// sessions of one handle apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disk/byte_lock_wait.h"
#include "disk/name_watch.h"

namespace zid {

enum : std::uint8_t { kAccessReadOnly = 0, kAccessReadWrite = 1 };
enum : std::uint8_t { kShareNone = 0, kShareReadWrite = 1, kShareRead = 2 };

// Transient-open mode: a process-wide flag for hosts that keep files closed
// between operations (a form designer). In that mode a file is closed right
// after opening and each operation opens it around itself.
void ZIDSetTransientOpenMode(bool on);
bool ZIDTransientOpenMode();

// Whether byte locks that wait block in the system until the holder
// releases them (on, the default) or ask again after every pause of
// kLockRetryPauseMs, as every wait did before; for measurements that
// compare the two. Process-wide.
void ZIDSetByteLockWaits(bool on);
bool ZIDByteLockWaits();

// A fault injector for tests of failing disks: consulted before every
// write, flush, resize and space reservation of every database file; an
// answer other than 0 fails that operation with that errno (no retry).
// Consulted with Read before every attempt of a read, which fails that
// attempt (a read is tried again after its handle was checked, as a
// failed read always is). Asked with Handle whenever a handle is checked
// (after a failure, before a reconnection), an answer other than 0 says
// the handle was lost.
enum class TZIDFileOperation { Write, Flush, Resize, Reserve, Handle, Read };
using TZIDFileFaultHook = std::function<int(TZIDFileOperation operation, const std::string& fileName,
                                            std::int64_t position, std::int64_t count)>;
void ZIDSetFileFaultHook(TZIDFileFaultHook hook);

class TZIDDatabaseFile {
 public:
  TZIDDatabaseFile() = default;
  ~TZIDDatabaseFile();
  TZIDDatabaseFile(const TZIDDatabaseFile&) = delete;
  TZIDDatabaseFile& operator=(const TZIDDatabaseFile&) = delete;

  // Creates a new file for reading and writing, no sharing. An existing
  // file of that name loses its read-only attribute and is replaced.
  // 30374 blank name, 30361 failure, 30377 when open.
  void Create(const std::string& fileName);
  // Opens an existing file. 30366/30367 unknown modes, 30364 failure,
  // 30377 when open.
  void Open(const std::string& fileName, std::uint8_t access, std::uint8_t share);
  // 30365 failure, 30376 when closed.
  void Close();

  std::int64_t GetPosition();  // 30373
  // nativeCode 0 means 30372.
  void SetPosition(std::int64_t position, int nativeCode = 0);
  std::int64_t GetSize();           // 30371
  void SetSize(std::int64_t size);  // 30370
  // Reads count bytes at position; false when not all could be read.
  bool ReadAt(void* buffer, std::int64_t position, std::size_t count);
  // Same, raising "Cannot Read from file..." with nativeCode on failure.
  void ReadAtStrict(void* buffer, int nativeCode, std::int64_t position, std::size_t count);
  // Writes count bytes at position, raising "Cannot Write to file..." with
  // nativeCode on failure.
  void WriteAt(const void* buffer, int nativeCode, std::int64_t position, std::size_t count);
  // Forces written data to the disk. A failure on a working handle is
  // reported at once, never retried (see the source). 30379.
  void Flush();
  // Asks the system to start writing [position, position + count) back to
  // the disk now, without waiting, so that the Flush that must follow has
  // less left to wait for. A hint: it promises nothing about what is on
  // the disk, and never fails.
  void StartWriteBack(std::int64_t position, std::int64_t count) noexcept;
  // Gives [position, position + count) disk blocks now, so that later
  // writes there cannot fail for want of space (30370 when the disk is
  // full; nothing where the file system cannot reserve).
  void Reserve(std::int64_t position, std::int64_t count);
  // Whether the file name still names the file this object has open (not
  // removed, not replaced by another file). With readReports false, the
  // kernel's reports of changed names are not read again: the caller has
  // just checked a file in the same directory, which read them (a change
  // since is seen by the next check that reads them).
  bool NamesOpenFile(bool readReports = true) const;
  // Flushes done since the file was opened (what a commit cost the disk).
  std::uint64_t FlushCount() const { return flushCount_; }

  // Exclusive lock of [position, position + count) without waiting. False
  // when an overlapping range is locked by anyone, this handle included.
  bool LockBytes(std::int64_t position, std::int64_t count = 1);
  bool UnlockBytes(std::int64_t position, std::int64_t count = 1);
  // A shared lock of one byte: any number of handles hold it together, and
  // LockBytes of that byte by another handle fails while one does. False
  // when another handle holds the byte with LockBytes. Never LockBytes a
  // byte through the handle that shares it (the system would turn the
  // shared lock into that one).
  bool ShareByte(std::int64_t position);
  // Whether LockBytes of the range would fail now (another handle holds a
  // lock overlapping it, or a session of this handle does), asked without
  // taking it.
  bool IsByteLocked(std::int64_t position);
  bool IsRegionLocked(std::int64_t position, std::int64_t count);
  // Whether anyone holds a lock overlapping the range, asked without taking
  // one, so that a holder or a process about to lock is never disturbed
  // (for tools that watch a file in use).
  bool PeekRegionLocked(std::int64_t position, std::int64_t count = 1);
  // The lock of LockBytes, waited for up to timeoutMs: true as soon as the
  // range is had (the moment another process or handle releases it), false
  // when the time ran out. A holder of this same handle, or a file whose
  // locking is unsupported, is asked again every kLockRetryPauseMs.
  bool LockBytesWaiting(std::int64_t position, std::int64_t count, std::uint32_t timeoutMs);
  // LockBytesWaiting with the standard limit of kLockRetryCount pauses of
  // kLockRetryPauseMs (90 s).
  bool LockBytesWithRetry(std::int64_t position, std::int64_t count = 1);
  // Release marks of this handle (byte_lock_wait.h), for waits on things
  // that are more than one byte (a table lock of some kind held by any of
  // the other sessions). Marks are positions at kReleaseMarkBase and above.
  // With waits off, in transient-open mode or where locking is unsupported
  // nothing is marked and WaitForRelease answers NotMarked at once.
  static constexpr std::int64_t kReleaseMarkBase = std::int64_t(1) << 60;
  void HoldReleaseMark(std::int64_t mark);
  void DropReleaseMark(std::int64_t mark);
  TZIDReleaseMarks::Wait WaitForRelease(std::int64_t mark, std::uint32_t timeoutMs);
  // The first held mark of [position, position + count), this handle's
  // included; -1 when none is held or marks are off.
  std::int64_t FindReleaseMark(std::int64_t position, std::int64_t count);
  // Whether marks are set and waited for on this handle at all.
  bool MarksWork() const;

  // Whether another handle has the file open, of this process or another
  // (its share mode keeps out a handle that wants no sharing, as an
  // exclusive open would find). Asked without opening the file for use.
  static bool OpenElsewhere(const std::string& fileName);

  // Position of the file header: 0 when a header stands there, else the
  // first position in the file where the signature and header size 76
  // match, else 0. The file position is kept.
  std::int64_t FindHeader(bool* found = nullptr);

  const std::string& FileName() const { return fileName_; }
  std::uint8_t Access() const { return access_; }
  std::uint8_t Share() const { return share_; }
  bool IsOpen() const { return isOpen_; }
  bool IsWritable() const { return isOpen_ && access_ == kAccessReadWrite; }
  // The handle was lost with the byte locks it held: the file is given up,
  // and every operation but Close raises 30503.
  bool LocksLost() const { return locksLost_; }
  bool LockingUnsupported() const { return lockingUnsupported_; }

  // Standard limit of a byte lock's wait, and the pause of a wait that asks
  // again.
  static constexpr int kLockRetryCount = 4500;
  static constexpr int kLockRetryPauseMs = 20;

 private:
  friend class TZIDTransientOpen;
  struct Range {
    std::int64_t start, end;  // [start, end)
  };

  // Raises 30376 when the file is closed, 30503 when its handle was lost
  // with the byte locks it held (Reconnect).
  void RequireOpen(const char* operation) const;
  void RequireClosed(const char* operation) const;
  int OpenHandle(const std::string& fileName, std::uint8_t access, std::uint8_t share, int& error);
  bool HandleWorks() const;
  // Whether a lock of `type` on the range would meet one held by a session
  // of this handle or by another handle (1) or not (0), asked without
  // taking it; -1 when the system could not be asked.
  int AskLocked(std::int64_t position, std::int64_t count, short type) const;
  void Reconnect();
  // Takes fd as the handle (and, for read-only access, opens the handle
  // byte locks go through); CloseHandle closes both and forgets the locks,
  // returning the errno of a failed close.
  void AttachHandle(int fd);
  int CloseHandle();
  int LockHandle() const { return lockFd_ >= 0 ? lockFd_ : fd_; }
  // Runs op, and once more after a reconnection when it fails.
  template <typename Op>
  bool WithRetry(Op op);
  // 0 = granted, else errno of the failure.
  int TryLock(std::int64_t position, std::int64_t count);
  int TryUnlock(std::int64_t position, std::int64_t count);
  // One wait in the system for the range (see LockBytesWaiting).
  enum class WaitResult { Granted, TimedOut, AskAgain };
  WaitResult WaitLock(std::int64_t position, std::int64_t count, std::uint32_t timeoutMs);
  // Whether a range held through this handle overlaps [start, end); notes
  // [start, end) as held.
  bool HeldHere(std::int64_t start, std::int64_t end) const;
  void NoteHeld(std::int64_t start, std::int64_t end);
  bool IsLockUnsupportedError(int error) const;
  // The refusal of a lock that another handle holds.
  static bool IsConflictError(int error);
  // The type of this handle's byte locks: exclusive, or shared where no
  // descriptor open for writing could be had.
  short LockType() const;
  std::int64_t CurrentPositionNoThrow() const;
  std::int64_t CurrentSizeNoThrow() const;

  std::string fileName_;
  std::uint8_t access_ = kAccessReadOnly;
  std::uint8_t share_ = kShareNone;
  int openFlags_ = 0;
  int fd_ = -1;
  int lockFd_ = -1;  // read-only access: a writable descriptor for byte locks only
  bool isOpen_ = false;
  int transientOpenCount_ = 0;
  bool lockingUnsupported_ = false;
  // The handle was lost while it held byte locks: the file is given up
  // (every operation but Close raises 30503).
  bool locksLost_ = false;
  bool sharesBytes_ = false;  // ShareByte took a byte through this handle
  std::uint64_t flushCount_ = 0;
  std::vector<Range> lockedRanges_;  // in order of start
  bool rangesOverlap_ = false;
  bool handleKnown_ = false;  // the handle's device and inode below
  std::uint64_t handleDevice_ = 0, handleInode_ = 0;
  mutable TZIDNameWatch nameWatch_;  // spares NamesOpenFile its stat while nothing changed
  TZIDReleaseMarks releaseMarks_;
};

// Adopts a byte lock already taken on a file and releases it on every
// path. A release that fails is not reported (there is nothing to undo).
class TZIDByteLockGuard {
 public:
  TZIDByteLockGuard(TZIDDatabaseFile& file, std::int64_t position, std::int64_t count = 1)
      : file_(file), position_(position), count_(count) {}
  ~TZIDByteLockGuard();
  TZIDByteLockGuard(const TZIDByteLockGuard&) = delete;
  TZIDByteLockGuard& operator=(const TZIDByteLockGuard&) = delete;

 private:
  TZIDDatabaseFile& file_;
  std::int64_t position_, count_;
};

}  // namespace zid
