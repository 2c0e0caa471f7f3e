// Writing, reading and emptying the redo log (format in redo_log.h).
#include "disk/redo_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include "common/byte_order.h"
#include "common/crc.h"
#include "common/exception.h"
#include "common/platform.h"

namespace zid {
namespace {

constexpr std::uint32_t kRecordMagic = 0x474C445A;  // "ZDLG"
constexpr std::uint32_t kCommitMagic = 0x54494D43;  // "CMIT"
constexpr std::uint16_t kFormatVersion = 1;
constexpr std::size_t kRecordHeaderSize = 48;
constexpr std::size_t kTrailerSize = 8;
constexpr std::size_t kEntryHeaderSize = 8;
constexpr PageNo kHeaderEntry = -1;
// The log grows in steps of written zeros: a record that lands on blocks
// the file already holds is flushed without a change of size or block
// allocation, which the file system must journal (about half again the
// cost of the flush of an appended record).
constexpr std::int64_t kGrowthStep = 512 << 10;
// The most of a record held in memory on its way to the log, and the
// most of that buffer kept between records.
constexpr std::size_t kWriteChunk = 256 << 10;
constexpr std::size_t kKeptBuffer = 64 << 10;
// Zeros for the log's growth steps: never written to, so its pages stay the
// system's shared zero page and cost this process no memory.
std::uint8_t growthZeros[kGrowthStep];

std::uint32_t StandardCrc32(const std::uint8_t* data, std::size_t length) {
  return ~ZIDCrc32(0xFFFFFFFFu, data, length);
}

std::uint64_t RandomSequence() {
  std::random_device device;
  std::uint64_t v = (std::uint64_t{device()} << 32) ^ device();
  return v >> 2;  // room to count up
}

bool ReadFully(int fd, std::uint8_t* buffer, std::size_t count, std::int64_t position) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void TZIDCommitImage::Overlay(const TZIDCommitImage& later) {
  for (const auto& [pageNo, bytes] : later.pages) pages[pageNo] = bytes;
  if (later.header) header = later.header;
  if (later.fileSize >= 0) fileSize = later.fileSize;
}

void TZIDCommitImage::Overlay(TZIDCommitImage&& later) {
  for (auto& [pageNo, bytes] : later.pages) pages[pageNo] = std::move(bytes);
  if (later.header) header = later.header;
  if (later.fileSize >= 0) fileSize = later.fileSize;
  later.Clear();
}

TZIDRedoLog::TZIDRedoLog(std::string databaseFileName) : path_(PathFor(databaseFileName)) {}

TZIDRedoLog::~TZIDRedoLog() = default;

std::string TZIDRedoLog::PathFor(const std::string& databaseFileName) {
  return databaseFileName + "-log";
}

bool TZIDRedoLog::HasRecord(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t magic[4];
  bool found = ReadFully(fd, magic, 4, 0) && LoadLE<std::uint32_t>(magic) == kRecordMagic;
  ::close(fd);
  return found;
}

TZIDCommitImage TZIDRedoLog::ReadCommitted(const std::string& path, const TZIDLogGeometry& geometry,
                                           int* records) {
  TZIDCommitImage merged;
  if (records) *records = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return merged;
  struct stat st;
  const std::int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  std::int64_t at = 0;
  std::uint64_t previous = 0;
  std::vector<std::uint8_t> record;
  for (int count = 0;; ++count) {
    std::uint8_t head[kRecordHeaderSize];
    if (at + static_cast<std::int64_t>(kRecordHeaderSize + kTrailerSize) > size ||
        !ReadFully(fd, head, kRecordHeaderSize, at))
      break;
    const std::uint64_t seq = LoadLE<std::uint64_t>(head + 8);
    const std::uint32_t entries = LoadLE<std::uint32_t>(head + 40);
    const std::uint32_t body = LoadLE<std::uint32_t>(head + 44);
    if (LoadLE<std::uint32_t>(head) != kRecordMagic ||
        LoadLE<std::uint16_t>(head + 4) != kFormatVersion ||
        LoadLE<std::uint16_t>(head + 6) != geometry.pageSize ||
        LoadLE<std::int64_t>(head + 16) != geometry.pageAreaStart ||
        LoadLE<std::int64_t>(head + 24) != geometry.headerPosition ||
        (count > 0 && seq != previous + 1))
      break;
    const std::int64_t total = static_cast<std::int64_t>(kRecordHeaderSize) + body + kTrailerSize;
    if (at + total > size) break;  // cut off
    record.resize(static_cast<std::size_t>(total));
    if (!ReadFully(fd, record.data(), record.size(), at)) break;
    const std::uint8_t* trailer = record.data() + kRecordHeaderSize + body;
    if (LoadLE<std::uint32_t>(trailer + 4) != kCommitMagic ||
        LoadLE<std::uint32_t>(trailer) != StandardCrc32(record.data(), kRecordHeaderSize + body))
      break;
    // A whole record; its entries must lie inside its body.
    TZIDCommitImage image;
    image.fileSize = LoadLE<std::int64_t>(head + 32);
    std::size_t pos = kRecordHeaderSize;
    const std::size_t end = kRecordHeaderSize + body;
    bool sound = true;
    for (std::uint32_t i = 0; i < entries && sound; ++i) {
      if (end - pos < kEntryHeaderSize) {
        sound = false;
        break;
      }
      const PageNo pageNo = LoadLE<std::int32_t>(record.data() + pos);
      const std::uint32_t length = LoadLE<std::uint32_t>(record.data() + pos + 4);
      pos += kEntryHeaderSize;
      const bool header = pageNo == kHeaderEntry;
      if (pageNo < kHeaderEntry || (header ? length != kFileHeaderSize : length > geometry.pageSize) ||
          end - pos < length) {
        sound = false;
        break;
      }
      if (header) {
        image.header.emplace();
        std::memcpy(image.header->data(), record.data() + pos, length);
      } else {
        // A page's trailing zeros are not stored.
        std::vector<std::uint8_t>& page = image.pages[pageNo];
        page.assign(geometry.pageSize, 0);
        std::memcpy(page.data(), record.data() + pos, length);
      }
      pos += length;
    }
    if (!sound || pos != end) break;
    merged.Overlay(image);
    if (records) ++*records;
    previous = seq;
    at += total;
  }
  ::close(fd);
  return merged;
}

void TZIDRedoLog::Attach() {
  if (file_.IsOpen() && !file_.NamesOpenFile()) {
    // Removed (a process that closed the database last) or replaced: the
    // records must go to the file that the name gives now.
    try {
      file_.Close();
    } catch (...) {
    }
    end_ = 0;
  }
  if (!file_.IsOpen()) {
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      int error = errno;
      throw EZIDException(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s", path_,
                          error, ZIDSystemErrorMessage(error));
    }
    ::close(fd);
    file_.Open(path_, kAccessReadWrite, kShareReadWrite);
    end_ = 0;
    extent_ = file_.GetSize();
  }
  if (end_ > 0) {
    // Another process may have emptied the log since (recovery, a close):
    // then the records start again at 0.
    std::uint8_t head[16];
    if (!file_.ReadAt(head, 0, sizeof head) || LoadLE<std::uint32_t>(head) != kRecordMagic ||
        LoadLE<std::uint64_t>(head + 8) != firstSeq_)
      end_ = 0;
  }
  if (end_ == 0 && nextSeq_ == 0) nextSeq_ = RandomSequence();
}

void TZIDRedoLog::Append(const TZIDCommitImage& image, const TZIDLogGeometry& geometry, bool flush) {
  Attach();
  std::size_t body = 0;
  std::uint32_t entries = 0;
  // Pages are stored without their trailing zeros (most pages fill from
  // their start: the flushed record shrinks with their free space).
  auto storedLength = [](const std::vector<std::uint8_t>& bytes) {
    std::size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == 0) --n;
    return n;
  };
  for (const auto& [pageNo, bytes] : image.pages) {
    body += kEntryHeaderSize + storedLength(bytes);
    ++entries;
  }
  if (image.header) {
    body += kEntryHeaderSize + kFileHeaderSize;
    ++entries;
  }
  // The body's length is stored in 32 bits: a bigger commit cannot be
  // logged, and is refused before anything is written.
  if (body > std::numeric_limits<std::uint32_t>::max())
    throw EZIDException(10469, "Cannot write changes. The commit holds %d MB, more than the redo log takes",
                        static_cast<std::int64_t>(body >> 20));
  std::uint8_t head[kRecordHeaderSize];
  const std::uint64_t seq = nextSeq_;
  StoreLE<std::uint32_t>(head, kRecordMagic);
  StoreLE<std::uint16_t>(head + 4, kFormatVersion);
  StoreLE<std::uint16_t>(head + 6, geometry.pageSize);
  StoreLE<std::uint64_t>(head + 8, seq);
  StoreLE<std::int64_t>(head + 16, geometry.pageAreaStart);
  StoreLE<std::int64_t>(head + 24, geometry.headerPosition);
  StoreLE<std::int64_t>(head + 32, image.fileSize);
  StoreLE<std::uint32_t>(head + 40, entries);
  StoreLE<std::uint32_t>(head + 44, static_cast<std::uint32_t>(body));

  const std::int64_t at = end_;
  const std::int64_t recordEnd = at + static_cast<std::int64_t>(kRecordHeaderSize + body + kTrailerSize);
  try {
    // The record goes out in pieces of at most kWriteChunk bytes, so that a
    // big commit is not copied whole once more; the CRC runs along.
    std::int64_t written = at;
    std::uint32_t crc = 0xFFFFFFFFu;
    buffer_.clear();
    // Room for a whole chunk (and the trailer after it) from the start: a
    // buffer grown on the way holds its old and new storage at once.
    buffer_.reserve(std::min(kWriteChunk, static_cast<std::size_t>(recordEnd - at)) + kTrailerSize);
    auto drain = [&] {
      file_.WriteAt(buffer_.data(), 10469, written, buffer_.size());
      written += static_cast<std::int64_t>(buffer_.size());
      buffer_.clear();
    };
    auto emit = [&](const std::uint8_t* bytes, std::size_t length) {
      crc = ZIDCrc32(crc, bytes, length);
      if (buffer_.size() + length > kWriteChunk && !buffer_.empty()) drain();
      buffer_.insert(buffer_.end(), bytes, bytes + length);
    };
    auto put = [&](PageNo pageNo, const std::uint8_t* bytes, std::size_t length) {
      std::uint8_t entry[kEntryHeaderSize];
      StoreLE<std::int32_t>(entry, pageNo);
      StoreLE<std::uint32_t>(entry + 4, static_cast<std::uint32_t>(length));
      emit(entry, kEntryHeaderSize);
      emit(bytes, length);
    };
    emit(head, kRecordHeaderSize);
    for (const auto& [pageNo, bytes] : image.pages) put(pageNo, bytes.data(), storedLength(bytes));
    if (image.header) put(kHeaderEntry, image.header->data(), kFileHeaderSize);
    std::uint8_t trailer[kTrailerSize];
    StoreLE<std::uint32_t>(trailer, ~crc);
    StoreLE<std::uint32_t>(trailer + 4, kCommitMagic);
    buffer_.insert(buffer_.end(), trailer, trailer + kTrailerSize);
    drain();
    if (buffer_.capacity() > kKeptBuffer) std::vector<std::uint8_t>().swap(buffer_);
    if (recordEnd > extent_) {
      // Zeros to the next step, flushed with the record. Best effort: on a
      // full disk the record alone is enough.
      const std::int64_t grown = (recordEnd + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
      try {
        file_.WriteAt(growthZeros, 10469, recordEnd, static_cast<std::size_t>(grown - recordEnd));
        extent_ = grown;
      } catch (const EZIDException&) {
      }
    }
    if (flush) file_.Flush();
  } catch (...) {
    // The record may be whole in the file (a failed flush): it must never
    // be replayed. A record cut short is ignored anyway.
    lastRecord_ = at;
    CancelLast();
    throw;
  }
  if (at == 0) firstSeq_ = seq;
  lastRecord_ = at;
  end_ = recordEnd;
  extent_ = std::max(extent_, recordEnd);
  nextSeq_ = seq + 1;
}

void TZIDRedoLog::Flush() {
  if (file_.IsOpen() && end_ > 0) file_.Flush();
}

bool TZIDRedoLog::CancelLast() noexcept {
  if (lastRecord_ < 0 || !file_.IsOpen()) return true;
  const std::int64_t at = std::exchange(lastRecord_, -1);
  if (at < end_) end_ = at;  // the next record takes its place
  const std::uint8_t zero[4] = {};
  try {
    file_.WriteAt(zero, 10469, at, sizeof zero);
  } catch (...) {
    try {
      file_.SetSize(at);
      extent_ = std::min(extent_, at);
    } catch (...) {
      return false;
    }
  }
  // The record may be on the disk already (a durable commit flushed it):
  // the cancel must get there too, or a crash would replay a commit that
  // failed. Best effort: a flush that fails leaves it to the cache.
  try {
    file_.Flush();
  } catch (...) {
  }
  return true;
}

void TZIDRedoLog::Reset() {
  lastRecord_ = -1;
  if (!file_.IsOpen() || end_ == 0) {
    end_ = 0;
    return;
  }
  const std::uint8_t zero[4] = {};
  file_.WriteAt(zero, 10469, 0, sizeof zero);
  end_ = 0;
}

void TZIDRedoLog::Discard() {
  lastRecord_ = -1;
  end_ = 0;
  extent_ = 0;
  if (file_.IsOpen()) {
    try {
      file_.Close();
    } catch (...) {
      // Closing a descriptor only fails for one that is gone already.
    }
  }
  if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return;
  // Where the log cannot be removed it is cut to nothing.
  if (::truncate(path_.c_str(), 0) != 0) {
    int error = errno;
    throw EZIDException(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                        path_, 0, error, ZIDSystemErrorMessage(error));
  }
}

}  // namespace zid
