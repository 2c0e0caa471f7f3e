// Linux implementation of the names of database files: open(O_CREAT |
// O_EXCL), unlink, rename, and fsync of a directory descriptor.
#include "disk/file_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/exception.h"
#include "common/native_codes.h"
#include "common/platform.h"
#include "disk/file_trace.h"

namespace zid {
namespace {

// For example, "db/a.zid" gives "db", "/a.zid" gives "/", and a bare "a.zid" gives ".", the
// current directory.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// fsync of an open descriptor, 0 or the errno.
int SyncDescriptor(int fd, bool dataOnly) {
  // The sync is retried only when a signal interrupted it (EINTR). Any other errno is handed back
  // so the caller can raise it with the path.
  for (;;) {
    if ((dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

[[noreturn]] void RaiseFlushFailure(const std::string& path, int error) {
  throw EZIDException(kNativeFileFlush, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                      path, error, ZIDSystemErrorMessage(error));
}

}  // namespace

bool ZIDCreateFileIfMissing(const std::string& path) {
  // O_EXCL makes the existence test and the creation a single step, so when two callers race on
  // the same path only one of them gets true.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // EEXIST is the expected "already there" case, not an error; the existing file is left
  // untouched.
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) {
    const int error = errno;
    throw EZIDException(kNativeFileOpen, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s", path, error,
                        ZIDSystemErrorMessage(error));
  }
  ::close(fd);
  if (TZIDFileTrace* trace = ZIDFileTraceListener()) trace->Created(path);
  return true;
}

bool ZIDRemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    // A missing file returns false instead of raising, so removing the same file twice does not
    // throw.
    if (errno == ENOENT) return false;
    const int error = errno;
    throw EZIDException(kNativeFileClose, "Cannot remove file:'%s' Error code: %d. ErrorMessage: %s", path, error,
                        ZIDSystemErrorMessage(error));
  }
  if (TZIDFileTrace* trace = ZIDFileTraceListener()) trace->Removed(path);
  return true;
}

void ZIDRenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    throw EZIDException(kNativeFileClose, "Cannot rename file:'%s' to '%s' Error code: %d. ErrorMessage: %s", from, to,
                        error, ZIDSystemErrorMessage(error));
  }
  if (TZIDFileTrace* trace = ZIDFileTraceListener()) trace->Renamed(from, to);
}

void ZIDFlushFileNamed(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) RaiseFlushFailure(path, errno);
  // A data-only sync is used because the file's contents are what must reach the disk. Its name is
  // made durable by flushing the directory.
  const int error = SyncDescriptor(fd, /*dataOnly=*/true);
  ::close(fd);
  // The result is checked only after close, so the descriptor is released even when the flush
  // fails.
  if (error != 0) RaiseFlushFailure(path, error);
  if (TZIDFileTrace* trace = ZIDFileTraceListener()) trace->Flushed(path);
}

void ZIDFlushDirectoryOf(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  // A directory can be opened only read-only. O_DIRECTORY makes a path that is not a directory
  // fail here rather than at the sync.
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseFlushFailure(directory, errno);
  const int error = SyncDescriptor(fd, /*dataOnly=*/false);
  ::close(fd);
  // When EINVAL is passed over, the trace still receives DirectoryFlushed, the same as for a real
  // flush.
  if (error != 0 && error != EINVAL) RaiseFlushFailure(directory, error);
  if (TZIDFileTrace* trace = ZIDFileTraceListener()) trace->DirectoryFlushed(directory);
}

}  // namespace zid
