// The file stream on POSIX descriptors.
#include "compress/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

std::unique_ptr<TZIDFileStream> TZIDFileStream::Create(const std::string& fileName, bool temporary) {
  // O_TRUNC empties any file that already has this name, and O_CLOEXEC keeps the descriptor out of
  // programs started by exec.
  const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw EZIDException(kNativeFileStreamCreate, "Cannot create file. FileName = %s", fileName);
  // Unlinking right after open removes the name, but the open descriptor keeps the file alive
  // until it is closed.
  if (temporary) ::unlink(fileName.c_str());
  return std::unique_ptr<TZIDFileStream>(new TZIDFileStream(fd, fileName, temporary));
}

std::unique_ptr<TZIDFileStream> TZIDFileStream::CreateTemporary(const std::string& folder, const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path dir =
      folder.empty() ? std::filesystem::temp_directory_path(ec) : std::filesystem::path(folder);
  std::string pattern = (dir / (prefix + "XXXXXX")).string();
  // mkostemp replaces the trailing X characters in place, so it needs a writable, NUL-terminated
  // copy of the pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw EZIDException(kNativeFileStreamCreate, "Cannot create file. FileName = %s", pattern);
  ::unlink(name.data());
  // The stored name is the generated one, already unlinked, so FileName gives a path that no
  // longer exists.
  return std::unique_ptr<TZIDFileStream>(new TZIDFileStream(fd, name.data(), true));
}

std::unique_ptr<TZIDFileStream> TZIDFileStream::Open(const std::string& fileName, int mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case fmOpenRead:
      flags |= O_RDONLY;
      break;
    case fmOpenWrite:
      flags |= O_WRONLY;
      break;
    case fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    // Mode values other than 0, 1 and 2 are refused before any open; without O_CREAT, a missing
    // file fails as well.
    default:
      throw EZIDException(kNativeFileStreamOpen, "Cannot open file. FileName = %s, Mode = %d", fileName, mode);
  }
  const int fd = ::open(fileName.c_str(), flags);
  if (fd < 0) throw EZIDException(kNativeFileStreamOpen, "Cannot open file. FileName = %s, Mode = %d", fileName, mode);
  return std::unique_ptr<TZIDFileStream>(new TZIDFileStream(fd, fileName, false));
}

TZIDFileStream::~TZIDFileStream() { ::close(fd_); }

int64_t TZIDFileStream::Read(void* buffer, int64_t count) {
  auto* at = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // read may return fewer bytes than asked, so the loop keeps going. EINTR retries, end of file
  // stops with a short count (asking 100 with 40 left returns 40), and an error returns 0 even
  // after some bytes were read.
  while (done < count) {
    const ssize_t n = ::read(fd_, at + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TZIDFileStream::Write(const void* buffer, int64_t count) {
  const auto* at = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, at + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // A write that reports 0 bytes counts as failure, since looping again could make no progress.
    if (n <= 0) return 0;
    done += n;
  }
  return done;
}

int64_t TZIDFileStream::Seek(int64_t offset, TZIDSeekOrigin origin) {
  // Any origin other than soBeginning and soCurrent counts from the end.
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

int64_t TZIDFileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

void TZIDFileStream::SetSize(int64_t size) {
  const int64_t position = Position();
  // A negative size truncates to 0; the position is taken first so that the error can report it.
  if (::ftruncate(fd_, static_cast<off_t>(size < 0 ? 0 : size)) != 0)
    throw EZIDException(kNativeStreamWrite,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                        position, Size(), size, int64_t{0});
  // ftruncate leaves the file offset where it was, so a position past the new end is pulled back
  // to it.
  if (position > size) Seek(size, soBeginning);
}

}  // namespace zid
