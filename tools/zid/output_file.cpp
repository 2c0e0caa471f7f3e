// Output files written whole: a temporary file beside the target, flushed
// and renamed into place; and the identity check that keeps an output off
// the database's own files.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <streambuf>
#include <vector>

#include "access/database_rebuild.h"
#include "common/exception.h"
#include "disk/file_names.h"
#include "disk/redo_log.h"

namespace zid::tool {
namespace {

// Identity by device and inode, so a hard link or another path to the same file matches.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path with "." and ".." resolved and symbolic links followed as far as
// they exist, for comparing a file that does not exist yet.
std::string ResolvedPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  // When the path cannot be resolved, it is compared as given.
  return ec ? path : resolved.string();
}

// Loops over short writes and retries a write interrupted by a signal; returns 0 when all bytes
// are written, else the errno of the failed write.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::string OutputConflict(const std::string& databaseFile, const std::string& output) {
  struct Companion {
    std::string path;
    const char* what;
  };
  const Companion companions[] = {
      {databaseFile, "the database file"},
      {TZIDRedoLog::PathFor(databaseFile), "the redo log of"},
      {ZIDRebuildFileName(databaseFile), "the rebuild copy of"},
  };
  const std::string shown = output == "-" ? "standard output" : output;
  auto refusal = [&](const Companion& c) {
    return shown + " is " + c.what + (c.path == databaseFile ? " " + databaseFile + " itself" : " " + databaseFile) +
           "; nothing was written";
  };
  struct stat out {};
  // A companion that does not exist fails its stat and never matches an existing output.
  const bool exists = output == "-" ? ::fstat(STDOUT_FILENO, &out) == 0 : ::stat(output.c_str(), &out) == 0;
  for (const Companion& c : companions) {
    struct stat file {};
    if (exists) {
      if (::stat(c.path.c_str(), &file) == 0 && SameFile(out, file)) return refusal(c);
    } else if (output != "-" && ResolvedPath(output) == ResolvedPath(c.path)) {
      // Not there yet (a redo log comes and goes): the same name is enough.
      return refusal(c);
    }
  }
  return {};
}

// A stream buffer over a file descriptor that remembers the first failed
// write rather than losing it.
class OutputFile::Buffer : public std::streambuf {
 public:
  // Output collects in a 64 KiB buffer and reaches the descriptor only when the buffer fills, on
  // flush, or on Commit.
  explicit Buffer(int fd) : fd_(fd), data_(1 << 16) { setp(data_.data(), data_.data() + data_.size()); }
  int Error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    // Once a write has failed, eof is returned, so the ostream goes bad and later output is
    // refused.
    if (Drain() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() == 0 ? 0 : -1; }

 private:
  int Drain() {
    // After the first error, nothing more is written: the buffered bytes are dropped and the first
    // errno is kept for Commit.
    if (error_ == 0) error_ = WriteAll(fd_, pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(data_.data(), data_.data() + data_.size());
    return error_;
  }

  int fd_;
  std::vector<char> data_;
  int error_ = 0;
};

OutputFile::OutputFile(std::string path, std::ostream& standardOutput)
    : path_(std::move(path)), standardOutput_(standardOutput) {}

OutputFile::~OutputFile() { Discard(); }

std::string OutputFile::Failure(int error) const { return "cannot write " + path_ + ": " + std::strerror(error); }

// Can be called more than once. The temporary file is removed only when the output was not
// committed.
void OutputFile::Discard() {
  stream_.reset();
  buffer_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::string OutputFile::Open() {
  if (path_ == "-") return {};
  struct stat existing {};
  const bool exists = ::stat(path_.c_str(), &existing) == 0;
  // An existing target that is not a regular file is written in place. temporary_ stays empty, so
  // Commit neither syncs nor renames.
  if (exists && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) return Failure(EISDIR);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return Failure(errno);
  } else {
    // Beside the file a symbolic link leads to, so that the link stays.
    target_ = exists ? ResolvedPath(path_) : path_;
    const std::filesystem::path target(target_);
    const std::string directory = target.has_parent_path() ? target.parent_path().string() + "/" : "";
    std::random_device random;
    // O_EXCL never reuses an existing name. A taken name is retried with a new random suffix, for
    // up to 101 tries; any other error stops at once.
    for (int attempt = 0; fd_ < 0; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
      temporary_ = directory + "." + target.filename().string() + ".zid-" + suffix;
      fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
        const int error = errno;
        temporary_.clear();
        return Failure(error);
      }
    }
    // A replaced file keeps its permissions.
    if (exists) (void)::fchmod(fd_, existing.st_mode & 07777);
  }
  buffer_ = std::make_unique<Buffer>(fd_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  return {};
}

std::ostream& OutputFile::Stream() { return stream_ ? *stream_ : standardOutput_; }

std::string OutputFile::Commit() {
  // Standard output is only flushed, and judged by its stream state.
  if (!stream_) {
    standardOutput_.flush();
    return standardOutput_ ? std::string() : "cannot write " + path_;
  }
  stream_->flush();
  int error = buffer_->Error();
  // Only a temporary file is synced, before the rename, so that the renamed file already holds its
  // bytes on disk.
  if (error == 0 && !temporary_.empty() && ::fsync(fd_) != 0) error = errno;
  if (error == 0 && ::close(fd_) != 0) error = errno;
  fd_ = -1;
  if (error != 0) {
    Discard();
    return Failure(error);
  }
  if (!temporary_.empty()) {
    try {
      ZIDRenameFile(temporary_, target_);
      // Set as soon as the rename succeeds, so a failing directory flush makes Discard leave the
      // new target alone.
      committed_ = true;
      ZIDFlushDirectoryOf(target_);
    } catch (const EZIDException& e) {
      Discard();
      return "cannot write " + path_ + ": " + e.what();
    }
  }
  committed_ = true;
  Discard();
  return {};
}

}  // namespace zid::tool
