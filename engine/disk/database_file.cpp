// Linux implementation of the database file: pread/pwrite on one
// descriptor, open-file-description locks for byte ranges, flock for the
// share mode (no sharing = exclusive flock, sharing = shared flock), and
// errno values and texts where the messages carry an error code.
#include "disk/database_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/exception.h"
#include "common/native_codes.h"
#include "common/platform.h"
#include "disk/byte_lock_wait.h"
#include "disk/file_layout.h"
#include "disk/file_trace.h"

namespace zid {
namespace {

std::atomic<bool> gTransientOpenMode{false};
std::atomic<bool> gByteLockWaits{true};

constexpr int kReconnectAttempts = 3;
constexpr int kReconnectPauseMs = 1000;
constexpr std::size_t kScanWindow = 10000;
// Failures of our own, kept apart from errno values.
constexpr int kNotLockedHere = -1;
constexpr int kBadRange = -2;

std::string ErrorText(int error) { return ZIDSystemErrorMessage(error); }

TZIDFileFaultHook& FaultHook() {
  static TZIDFileFaultHook hook;
  return hook;
}

// The injected failure of an operation, 0 when it goes on.
int InjectedFault(TZIDFileOperation operation, const std::string& fileName, std::int64_t position, std::int64_t count) {
  const TZIDFileFaultHook& hook = FaultHook();
  return hook ? hook(operation, fileName, position, count) : 0;
}

}  // namespace

void ZIDSetFileFaultHook(TZIDFileFaultHook hook) { FaultHook() = std::move(hook); }

void ZIDSetTransientOpenMode(bool on) { gTransientOpenMode = on; }
bool ZIDTransientOpenMode() { return gTransientOpenMode; }

// Keeps the handle open for one operation in transient-open mode.
class TZIDTransientOpen {
 public:
  explicit TZIDTransientOpen(TZIDDatabaseFile& file) : file_(file) {
    if (!gTransientOpenMode || !file_.isOpen_) return;
    if (file_.transientOpenCount_++ == 0 && file_.fd_ < 0) {
      int error = 0;
      file_.AttachHandle(file_.OpenHandle(file_.fileName_, file_.access_, file_.share_, error));
      if (file_.fd_ < 0) {
        --file_.transientOpenCount_;
        throw EZIDException(kNativeFileOpen, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s", file_.fileName_,
                            error, ErrorText(error));
      }
    }
    active_ = true;
  }
  ~TZIDTransientOpen() {
    if (active_ && --file_.transientOpenCount_ == 0 && file_.fd_ >= 0)
      file_.CloseHandle();  // closing the handle drops its locks too
  }

 private:
  TZIDDatabaseFile& file_;
  bool active_ = false;
};

TZIDDatabaseFile::~TZIDDatabaseFile() { CloseHandle(); }

void TZIDDatabaseFile::AttachHandle(int fd) {
  fd_ = fd;
  lockFd_ = -1;
  // Which file the handle is, for NamesOpenFile: it stays the same file
  // while the handle is open (its inode cannot be reused meanwhile).
  struct stat st;
  handleKnown_ = fd_ >= 0 && ::fstat(fd_, &st) == 0;
  if (handleKnown_) {
    handleDevice_ = st.st_dev;
    handleInode_ = st.st_ino;
  }
  if (fd_ >= 0 && access_ == kAccessReadOnly) {
    // Exclusive byte locks need a descriptor open for writing; one is kept
    // for locking only (nothing is written through it). Where the system
    // refuses it, locks on a read-only handle are shared ones.
    lockFd_ = ::open(fileName_.c_str(), O_RDWR | O_CLOEXEC);
  }
}

int TZIDDatabaseFile::CloseHandle() {
  int result = 0;
  if (lockFd_ >= 0) ::close(lockFd_);
  if (fd_ >= 0 && ::close(fd_) != 0) result = errno;
  fd_ = lockFd_ = -1;
  handleKnown_ = false;
  nameWatch_.Stop();
  lockedRanges_.clear();
  sharesBytes_ = false;
  rangesOverlap_ = false;
  releaseMarks_.Forget();
  return result;
}

void TZIDDatabaseFile::RequireOpen(const char* operation) const {
  if (!isOpen_)
    throw EZIDException(kNativeFileClosed, "Cannot perform this operation (%s) on a closed file", operation);
  if (locksLost_)
    throw EZIDException(kNativeFileHandleLost,
                        "Cannot perform this operation (%s): the handle of file '%s' was lost with its locks. "
                        "Open the database again",
                        operation, fileName_);
}

void TZIDDatabaseFile::RequireClosed(const char* operation) const {
  if (isOpen_)
    throw EZIDException(kNativeFileAlreadyOpen, "Cannot perform this operation (%s) on a opened file", operation);
}

int TZIDDatabaseFile::OpenHandle(const std::string& fileName, std::uint8_t access, std::uint8_t share, int& error) {
  int flags = (access == kAccessReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | openFlags_;
  int fd = ::open(fileName.c_str(), flags);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // The share mode: no sharing keeps every other handle out, sharing only
  // keeps out a handle that wants no sharing.
  if (::flock(fd, (share == kShareNone ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // the sequential-scan hint
#endif
  return fd;
}

bool TZIDDatabaseFile::OpenElsewhere(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

void TZIDDatabaseFile::Create(const std::string& fileName) {
  RequireClosed("CreateFile");
  if (fileName.find_first_not_of(" \t") == std::string::npos)
    throw EZIDException(kNativeFileBlankName, "Cannot create file with blank FileName");
  struct stat st;
  if (::stat(fileName.c_str(), &st) == 0) {
    ::chmod(fileName.c_str(), st.st_mode | S_IWUSR);  // clear the read-only attribute
    ::unlink(fileName.c_str());
  }
  int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  int error = errno;
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    ::close(fd);
    fd = -1;
  }
  if (fd < 0)
    throw EZIDException(kNativeFileCreate, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s", fileName, error,
                        ErrorText(error));
  fileName_ = fileName;
  access_ = kAccessReadWrite;
  share_ = kShareNone;
  lockedRanges_.clear();
  rangesOverlap_ = false;
  AttachHandle(fd);
  isOpen_ = true;
  lockingUnsupported_ = false;
  locksLost_ = false;
  if (TZIDFileTrace* trace = ZIDFileTraceListener()) trace->Created(fileName_);
  if (gTransientOpenMode) CloseHandle();
}

void TZIDDatabaseFile::Open(const std::string& fileName, std::uint8_t access, std::uint8_t share) {
  RequireClosed("OpenFile");
  if (access > kAccessReadWrite) throw EZIDException(kNativeFileAccessMode, "Unknown Access mode: '%d'", access);
  if (share > kShareRead) throw EZIDException(kNativeFileShareMode, "Unknown Share mode: '%d'", share);
  int error = 0;
  int fd = OpenHandle(fileName, access, share, error);
  if (fd < 0)
    throw EZIDException(kNativeFileOpen, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s", fileName, error,
                        ErrorText(error));
  fileName_ = fileName;
  access_ = access;
  share_ = share;
  lockedRanges_.clear();
  rangesOverlap_ = false;
  AttachHandle(fd);
  isOpen_ = true;
  lockingUnsupported_ = false;
  locksLost_ = false;
  if (gTransientOpenMode) CloseHandle();
}

void TZIDDatabaseFile::Close() {
  // A file whose handle was lost with its locks closes all the same.
  if (!isOpen_) RequireOpen("CloseFile");
  isOpen_ = false;
  locksLost_ = false;
  transientOpenCount_ = 0;
  if (int error = CloseHandle()) {
    throw EZIDException(kNativeFileClose, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s", fileName_, error,
                        ErrorText(error));
  }
}

bool TZIDDatabaseFile::HandleWorks() const {
  struct stat st;
  return fd_ >= 0 && InjectedFault(TZIDFileOperation::Handle, fileName_, 0, 0) == 0 && ::fstat(fd_, &st) == 0;
}

void TZIDDatabaseFile::Reconnect() {
  if (HandleWorks()) return;
  // The byte locks of a lost handle went with it: another process may have
  // taken any of them since, changed what it guarded and given it back, so
  // locks had again on a new handle would not be the ones held. A handle
  // that held any is not replaced: the file is given up, as if its process
  // had ended, and must be opened again. (Locks granted without the
  // system, and transient-open mode, hold nothing to lose.)
  const bool heldLocks = !gTransientOpenMode && !lockingUnsupported_ &&
                         (!lockedRanges_.empty() || sharesBytes_ || releaseMarks_.HoldsAny());
  CloseHandle();
  if (heldLocks) {
    locksLost_ = true;
    RequireOpen("Reconnect");
  }
  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    int error = 0;
    AttachHandle(OpenHandle(fileName_, access_, share_, error));
    if (fd_ >= 0) return;
    ZIDSleep(kReconnectPauseMs);
  }
}

template <typename Op>
bool TZIDDatabaseFile::WithRetry(Op op) {
  if (op()) return true;
  int error = errno;
  Reconnect();
  if (op()) return true;
  if (errno == 0) errno = error;
  return false;
}

std::int64_t TZIDDatabaseFile::CurrentPositionNoThrow() const {
  return fd_ >= 0 ? static_cast<std::int64_t>(::lseek(fd_, 0, SEEK_CUR)) : -1;
}

std::int64_t TZIDDatabaseFile::CurrentSizeNoThrow() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::int64_t TZIDDatabaseFile::GetPosition() {
  RequireOpen("GetPosition");
  TZIDTransientOpen open(*this);
  off_t pos = -1;
  if (!WithRetry([&] { return (pos = ::lseek(fd_, 0, SEEK_CUR)) >= 0; })) {
    int error = errno;
    throw EZIDException(kNativeFileGetPosition,
                        "Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s", fileName_, error,
                        ErrorText(error));
  }
  return pos;
}

void TZIDDatabaseFile::SetPosition(std::int64_t position, int nativeCode) {
  RequireOpen("SetPosition");
  TZIDTransientOpen open(*this);
  if (!WithRetry([&] { return position >= 0 && ::lseek(fd_, position, SEEK_SET) == position; }))
    throw EZIDException(nativeCode ? nativeCode : kNativeFileSetPosition,
                        "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d", position,
                        fileName_, CurrentPositionNoThrow(), CurrentSizeNoThrow());
}

std::int64_t TZIDDatabaseFile::GetSize() {
  RequireOpen("GetSize");
  TZIDTransientOpen open(*this);
  std::int64_t size = -1;
  if (!WithRetry([&] { return (size = CurrentSizeNoThrow()) >= 0; })) {
    int error = errno;
    throw EZIDException(kNativeFileGetSize, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        fileName_, error, ErrorText(error));
  }
  return size;
}

void TZIDDatabaseFile::SetSize(std::int64_t size) {
  RequireOpen("SetSize");
  TZIDTransientOpen open(*this);
  if (int injected = InjectedFault(TZIDFileOperation::Resize, fileName_, size, 0)) {
    throw EZIDException(kNativeFileTruncate, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                        fileName_, size, injected, ErrorText(injected));
  }
  if (!WithRetry([&] { return size >= 0 && ::ftruncate(fd_, size) == 0 && ::lseek(fd_, size, SEEK_SET) == size; })) {
    int error = size < 0 ? EINVAL : errno;
    throw EZIDException(kNativeFileTruncate, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                        fileName_, size, error, ErrorText(error));
  }
  if (TZIDFileTrace* trace = ZIDFileTraceListener()) trace->Resized(fileName_, size);
}

bool TZIDDatabaseFile::ReadAt(void* buffer, std::int64_t position, std::size_t count) {
  RequireOpen("ReadBuffer");
  TZIDTransientOpen open(*this);
  auto readAll = [&] {
    if (position < 0) {
      errno = EINVAL;
      return false;
    }
    if (const int injected =
            InjectedFault(TZIDFileOperation::Read, fileName_, position, static_cast<std::int64_t>(count))) {
      errno = injected;
      return false;
    }
    std::size_t done = 0;
    while (done < count) {
      ssize_t n =
          ::pread(fd_, static_cast<std::uint8_t*>(buffer) + done, count - done, static_cast<off_t>(position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        errno = ENODATA;  // the file ends before count bytes
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  if (readAll()) return true;
  // A region locked by someone else may have failed the read: test the
  // lock and read once more before thinking of reconnecting.
  int error = errno;
  IsRegionLocked(position, static_cast<std::int64_t>(count));
  errno = error;
  return WithRetry(readAll);
}

void TZIDDatabaseFile::ReadAtStrict(void* buffer, int nativeCode, std::int64_t position, std::size_t count) {
  if (ReadAt(buffer, position, count)) return;
  int error = errno;
  TZIDTransientOpen open(*this);
  throw EZIDException(nativeCode,
                      "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                      "FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
                      fileName_, position, count, CurrentPositionNoThrow(), CurrentSizeNoThrow(), error,
                      ErrorText(error));
}

void TZIDDatabaseFile::WriteAt(const void* buffer, int nativeCode, std::int64_t position, std::size_t count) {
  RequireOpen("WriteBuffer");
  TZIDTransientOpen open(*this);
  auto writeAll = [&] {
    if (position < 0) {
      errno = EINVAL;
      return false;
    }
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::pwrite(fd_, static_cast<const std::uint8_t*>(buffer) + done, count - done,
                           static_cast<off_t>(position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  int injected = InjectedFault(TZIDFileOperation::Write, fileName_, position, static_cast<std::int64_t>(count));
  if (injected == 0 && WithRetry(writeAll)) {
    if (TZIDFileTrace* trace = ZIDFileTraceListener()) trace->Wrote(fileName_, position, buffer, count);
    return;
  }
  int error = injected ? injected : errno;
  throw EZIDException(nativeCode,
                      "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                      "FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
                      fileName_, position, count, CurrentPositionNoThrow(), CurrentSizeNoThrow(), error,
                      ErrorText(error));
}

void TZIDDatabaseFile::Flush() {
  RequireOpen("FlushFileBuffers");
  TZIDTransientOpen open(*this);
  auto flushOnce = [&]() -> int {
    if (const int injected = InjectedFault(TZIDFileOperation::Flush, fileName_, 0, 0)) return injected;
    return ::fdatasync(fd_) == 0 ? 0 : errno;
  };
  int error = flushOnce();
  // A flush that failed on a working handle is not tried again: the system
  // may have dropped the pages it could not write and marked them clean, so
  // a second flush would report success for bytes that never reached the
  // disk. Only a handle that was lost is reopened and flushed once more.
  if (error != 0 && !HandleWorks()) {
    Reconnect();
    error = flushOnce();
  }
  if (error != 0)
    throw EZIDException(kNativeFileFlush, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        fileName_, error, ErrorText(error));
  ++flushCount_;
  if (TZIDFileTrace* trace = ZIDFileTraceListener()) trace->Flushed(fileName_);
}

void TZIDDatabaseFile::StartWriteBack(std::int64_t position, std::int64_t count) noexcept {
  // A closed handle (transient-open mode between operations) has nothing to
  // ask for; a refusal changes nothing, as the flush that follows writes
  // the range all the same.
  if (fd_ < 0 || count <= 0 || position < 0) return;
  (void)::sync_file_range(fd_, position, count, SYNC_FILE_RANGE_WRITE);
}

void TZIDDatabaseFile::Reserve(std::int64_t position, std::int64_t count) {
  RequireOpen("SetSize");
  TZIDTransientOpen open(*this);
  if (count <= 0) return;
  int error = InjectedFault(TZIDFileOperation::Reserve, fileName_, position, count);
  if (error == 0) error = ::posix_fallocate(fd_, position, count);
  if (error == 0) {
    if (TZIDFileTrace* trace = ZIDFileTraceListener()) trace->Reserved(fileName_, position, count);
    return;
  }
  // A file system that cannot reserve gives its blocks at the write.
  if (error == EOPNOTSUPP || error == EINVAL) return;
  throw EZIDException(kNativeFileTruncate, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                      fileName_, position + count, error, ErrorText(error));
}

bool TZIDDatabaseFile::NamesOpenFile(bool readReports) const {
  if (!isOpen_) return false;
  if (fd_ < 0) return true;  // transient-open mode: reopened by name anyway
  // Nothing on the path changed since the name was last found right: the
  // same file still (no stat, no walk of the path). A handle opened for one
  // operation only closes with it, and its watch with it: no watch then.
  if (transientOpenCount_ == 0) {
    if (!nameWatch_.Started()) nameWatch_.Start(fileName_);
    if (nameWatch_.Unchanged(readReports)) return true;
  }
  struct stat byName, byHandle;
  if (::stat(fileName_.c_str(), &byName) != 0) return false;
  bool same;
  if (handleKnown_) {
    same = byName.st_dev == handleDevice_ && byName.st_ino == handleInode_;
  } else {
    if (::fstat(fd_, &byHandle) != 0) return false;
    same = byName.st_dev == byHandle.st_dev && byName.st_ino == byHandle.st_ino;
  }
  if (same) nameWatch_.Confirm();
  return same;
}

bool TZIDDatabaseFile::IsLockUnsupportedError(int error) const {
  // Counterparts of the errors that mean the file cannot be locked at all:
  // a bad handle, an I/O fault, no lock support on the file system.
  switch (error) {
    case EBADF:
    case EIO:
    case ENOLCK:
    case EINVAL:
    case EOPNOTSUPP:
    case ENOSYS:
    case ENXIO:
    case ENODEV:
    case EREMOTEIO:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENOTCONN:
      return true;
    default:
      return false;
  }
}

int TZIDDatabaseFile::TryLock(std::int64_t position, std::int64_t count) {
  if (position < 0 || count <= 0) return kBadRange;
  std::int64_t end = position + count;
  if (HeldHere(position, end)) return EAGAIN;  // held through this handle
  const int fd = LockHandle();
  if (fd < 0) return EBADF;
  if (const int error = ZIDByteLockCall(fd, F_OFD_SETLK, LockType(), position, count)) return error;
  NoteHeld(position, end);
  return 0;
}

// lockedRanges_ is kept in order of start; the ranges do not overlap
// unless locks were granted without the system (rangesOverlap_).
bool TZIDDatabaseFile::HeldHere(std::int64_t start, std::int64_t end) const {
  if (rangesOverlap_) {
    for (const Range& r : lockedRanges_)
      if (r.start < end && start < r.end) return true;
    return false;
  }
  // The last range starting before end has the furthest end of those.
  auto it = std::lower_bound(lockedRanges_.begin(), lockedRanges_.end(), end,
                             [](const Range& r, std::int64_t value) { return r.start < value; });
  return it != lockedRanges_.begin() && std::prev(it)->end > start;
}

void TZIDDatabaseFile::NoteHeld(std::int64_t start, std::int64_t end) {
  if (HeldHere(start, end)) rangesOverlap_ = true;
  auto it = std::upper_bound(lockedRanges_.begin(), lockedRanges_.end(), start,
                             [](std::int64_t value, const Range& r) { return value < r.start; });
  lockedRanges_.insert(it, Range{start, end});
}

int TZIDDatabaseFile::TryUnlock(std::int64_t position, std::int64_t count) {
  auto it = std::lower_bound(lockedRanges_.begin(), lockedRanges_.end(), position,
                             [](const Range& r, std::int64_t value) { return r.start < value; });
  while (it != lockedRanges_.end() && it->start == position && it->end != position + count) ++it;
  if (it == lockedRanges_.end() || it->start != position) return kNotLockedHere;
  lockedRanges_.erase(it);
  const int fd = LockHandle();
  if (fd < 0) return EBADF;
  return ZIDByteLockCall(fd, F_OFD_SETLK, F_UNLCK, position, count);
}

bool TZIDDatabaseFile::LockBytes(std::int64_t position, std::int64_t count) {
  RequireOpen("LockByte");
  TZIDTransientOpen open(*this);
  int error = TryLock(position, count);
  // A refused lock is asked for once more. A lock held by another is the
  // common refusal, and the system has just answered through the handle,
  // so only another error can mean a lost handle worth reconnecting first.
  // (The second try, right after, often finds a lock that was held for a
  // moment given back: brief locks such as a locks file's whole-file lock
  // are then had without a wait.)
  if (error != 0) {
    if (!IsConflictError(error)) Reconnect();
    error = TryLock(position, count);
  }
  if (error == 0) return true;
  if (IsLockUnsupportedError(error)) lockingUnsupported_ = true;
  if (lockingUnsupported_) {
    NoteHeld(position, position + count);  // granted without the system
    return true;
  }
  return false;
}

bool TZIDDatabaseFile::UnlockBytes(std::int64_t position, std::int64_t count) {
  // The locks went with the lost handle: there is nothing left to give
  // back (and guards give back in destructors, which must not raise).
  if (locksLost_ && isOpen_) return true;
  RequireOpen("UnlockByte");
  TZIDTransientOpen open(*this);
  int error = TryUnlock(position, count);
  if (error == 0) return true;
  if (IsLockUnsupportedError(error)) lockingUnsupported_ = true;
  return lockingUnsupported_ || gTransientOpenMode;
}

bool TZIDDatabaseFile::ShareByte(std::int64_t position) {
  RequireOpen("ShareByte");
  const int fd = LockHandle();
  if (fd < 0 || ZIDByteLockCall(fd, F_OFD_SETLK, F_RDLCK, position, 1) != 0) return false;
  sharesBytes_ = true;
  return true;
}

bool TZIDDatabaseFile::IsByteLocked(std::int64_t position) {
  RequireOpen("IsByteLocked");
  return IsRegionLocked(position, 1);
}

short TZIDDatabaseFile::LockType() const { return access_ == kAccessReadWrite || lockFd_ >= 0 ? F_WRLCK : F_RDLCK; }

bool TZIDDatabaseFile::IsConflictError(int error) { return error == EAGAIN || error == EACCES; }

int TZIDDatabaseFile::AskLocked(std::int64_t position, std::int64_t count, short type) const {
  if (HeldHere(position, position + count)) return 1;
  const int fd = LockHandle();
  struct flock found {};
  if (fd < 0 || ZIDByteLockCall(fd, F_OFD_GETLK, type, position, count, &found) != 0) return -1;
  return found.l_type != F_UNLCK ? 1 : 0;
}

bool TZIDDatabaseFile::IsRegionLocked(std::int64_t position, std::int64_t count) {
  RequireOpen("IsRegionLocked");
  if (count <= 0) return false;
  TZIDTransientOpen open(*this);
  if (position >= 0 && !lockingUnsupported_) {
    // Asked as the lock itself would be (shared on a handle without the
    // write bit), in one call and without taking it.
    const int locked = AskLocked(position, count, LockType());
    if (locked >= 0) return locked == 1;
  }
  // The system could not be asked: take the lock and give it back, which
  // reconnects a lost handle and follows the rule for files that cannot be
  // locked.
  if (!LockBytes(position, count)) return true;
  UnlockBytes(position, count);
  return false;
}

bool TZIDDatabaseFile::PeekRegionLocked(std::int64_t position, std::int64_t count) {
  RequireOpen("PeekRegionLocked");
  if (position < 0 || count <= 0) return false;
  return AskLocked(position, count, F_WRLCK) == 1;
}

void ZIDSetByteLockWaits(bool on) { gByteLockWaits = on; }
bool ZIDByteLockWaits() { return gByteLockWaits; }

TZIDDatabaseFile::WaitResult TZIDDatabaseFile::WaitLock(std::int64_t position, std::int64_t count,
                                                        std::uint32_t timeoutMs) {
  TZIDTransientOpen open(*this);
  const std::int64_t end = position + count;
  // The system grants a handle what it holds already: a session of this
  // handle in the way is waited for by asking again.
  if (!gByteLockWaits || lockingUnsupported_ || HeldHere(position, end)) return WaitResult::AskAgain;
  const int fd = LockHandle();
  if (fd < 0) return WaitResult::AskAgain;
  const int error = ZIDWaitForByteLock(fd, LockType(), position, count, timeoutMs);
  if (error == ETIMEDOUT) return WaitResult::TimedOut;
  // A failure is left to LockBytes (reconnection, the lock-failure rule).
  if (error != 0) return WaitResult::AskAgain;
  // A session of this handle that took the range meanwhile holds that very
  // lock: it is that session's, not this one's.
  if (HeldHere(position, end)) return WaitResult::AskAgain;
  NoteHeld(position, end);
  return WaitResult::Granted;
}

bool TZIDDatabaseFile::LockBytesWaiting(std::int64_t position, std::int64_t count, std::uint32_t timeoutMs) {
  if (LockBytes(position, count)) return true;
  if (position < 0 || count <= 0) return false;
  const std::uint64_t start = ZIDTickCount();
  for (;;) {
    const std::uint64_t spent = ZIDTickCount() - start;
    if (spent >= timeoutMs) return false;
    const std::uint32_t left = std::uint32_t(timeoutMs - spent);
    switch (WaitLock(position, count, left)) {
      case WaitResult::Granted:
        return true;
      case WaitResult::TimedOut:
        return false;
      case WaitResult::AskAgain:
        ZIDSleep(std::min<std::uint32_t>(kLockRetryPauseMs, left));
        if (LockBytes(position, count)) return true;
        break;
    }
  }
}

bool TZIDDatabaseFile::LockBytesWithRetry(std::int64_t position, std::int64_t count) {
  return LockBytesWaiting(position, count, std::uint32_t(kLockRetryCount) * kLockRetryPauseMs);
}

bool TZIDDatabaseFile::MarksWork() const {
  return gByteLockWaits && !gTransientOpenMode && !lockingUnsupported_ && isOpen_ && fd_ >= 0;
}

void TZIDDatabaseFile::HoldReleaseMark(std::int64_t mark) {
  if (MarksWork()) releaseMarks_.Hold(LockHandle(), mark);
}

void TZIDDatabaseFile::DropReleaseMark(std::int64_t mark) {
  if (MarksWork()) releaseMarks_.Drop(LockHandle(), mark);
}

TZIDReleaseMarks::Wait TZIDDatabaseFile::WaitForRelease(std::int64_t mark, std::uint32_t timeoutMs) {
  if (!MarksWork()) return TZIDReleaseMarks::Wait::NotMarked;
  return releaseMarks_.WaitFor(fileName_, mark, timeoutMs);
}

std::int64_t TZIDDatabaseFile::FindReleaseMark(std::int64_t position, std::int64_t count) {
  if (!MarksWork()) return -1;
  return releaseMarks_.FindHeld(fileName_, position, count);
}

std::int64_t TZIDDatabaseFile::FindHeader(bool* found) {
  RequireOpen("ReadBuffer");
  TZIDTransientOpen open(*this);
  auto matches = [](const std::uint8_t* p) {
    return std::memcmp(p, kZIDSignature, kSignatureSize) == 0 && p[16] == (kFileHeaderSize & 0xFF) &&
           p[17] == (kFileHeaderSize >> 8);
  };
  if (found) *found = true;
  std::uint8_t head[kFileHeaderSize + kSignatureSize];
  // Reads go by position, so the file position is left where it was.
  if (ReadAt(head, 0, sizeof head) && matches(head)) return 0;
  // Consecutive windows overlap by the 18 bytes a candidate needs (its
  // signature and header size), so no candidate is cut at a window edge.
  constexpr std::size_t kCandidate = kSignatureSize + 2;
  std::int64_t size = GetSize();
  std::vector<std::uint8_t> window(kScanWindow);
  for (std::int64_t start = 0; start + static_cast<std::int64_t>(kCandidate) <= size;
       start += kScanWindow - kCandidate) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(kScanWindow, size - start));
    if (!ReadAt(window.data(), start, n)) break;
    for (std::size_t i = 0; i + kCandidate <= n; ++i)
      if (window[i] == 'D' && matches(&window[i])) return start + static_cast<std::int64_t>(i);
    if (start + static_cast<std::int64_t>(n) >= size) break;
  }
  if (found) *found = false;
  return 0;
}

TZIDByteLockGuard::~TZIDByteLockGuard() {
  try {
    if (file_.IsOpen()) file_.UnlockBytes(position_, count_);
  } catch (...) {}
}

}  // namespace zid
