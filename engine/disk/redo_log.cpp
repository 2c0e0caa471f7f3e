// Writing, reading and emptying the redo log (format in redo_log.h).
#include "disk/redo_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include <zlib.h>

#include "common/byte_order.h"
#include "common/crc.h"
#include "common/exception.h"
#include "common/platform.h"
#include "common/zero_bytes.h"
#include "disk/changed_runs.h"
#include "disk/file_names.h"

namespace zid {
namespace {

constexpr std::uint32_t kRecordMagic = 0x474C445A;  // "ZDLG"
constexpr std::uint32_t kCommitMagic = 0x54494D43;  // "CMIT"
constexpr std::uint16_t kWholePagesVersion = 1;
constexpr std::uint16_t kChangeEntriesVersion = 2;  // may hold change entries
constexpr std::uint32_t kChangeEntryFlag = 0x80000000u;
constexpr std::size_t kRunHeaderSize = kChangedRunHeaderSize;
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

// The standard CRC-32 (zlib's crc32 gives the same values); crc = 0 starts
// one. It is the engine's register CRC with the register complemented
// before and after, which folds long inputs where the processor can.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  return ~ZIDCrc32(~crc, data, length);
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

// count bytes (sizeof(Word) to twice that) copied as two words that
// overlap in the middle.
template <typename Word>
inline void CopyTwoWords(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  Word head, tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + count - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + count - sizeof tail, &tail, sizeof tail);
}

// count bytes copied; the runs of a change entry are mostly a few bytes
// long, copied here without a call.
inline void CopyRun(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  if (count > 16) {
    std::memcpy(to, from, count);
  } else if (count >= 8) {
    CopyTwoWords<std::uint64_t>(to, from, count);
  } else if (count >= 4) {
    CopyTwoWords<std::uint32_t>(to, from, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
  }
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
  std::uint64_t sequence;
  return FirstSequence(path, &sequence);
}

bool TZIDRedoLog::FirstSequence(const std::string& path, std::uint64_t* sequence) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t head[16];
  const bool found = ReadFully(fd, head, sizeof head, 0) && LoadLE<std::uint32_t>(head) == kRecordMagic;
  ::close(fd);
  if (found) *sequence = LoadLE<std::uint64_t>(head + 8);
  return found;
}

bool TZIDRedoLog::StillHolds(const std::string& path, const ViewMark& mark) {
  if (mark.lastRecord < 0) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t first[16];
  std::uint8_t head[kRecordHeaderSize];
  std::uint8_t crc[4];
  bool holds = ReadFully(fd, first, sizeof first, 0) && LoadLE<std::uint32_t>(first) == kRecordMagic &&
               LoadLE<std::uint64_t>(first + 8) == mark.firstSequence &&
               ReadFully(fd, head, sizeof head, mark.lastRecord) && LoadLE<std::uint32_t>(head) == kRecordMagic &&
               LoadLE<std::uint64_t>(head + 8) == mark.lastSequence;
  if (holds) {
    const std::int64_t crcAt = mark.lastRecord + static_cast<std::int64_t>(kRecordHeaderSize) +
                               LoadLE<std::uint32_t>(head + 44);
    holds = ReadFully(fd, crc, sizeof crc, crcAt) && LoadLE<std::uint32_t>(crc) == mark.lastCrc;
  }
  ::close(fd);
  return holds;
}

TZIDCommitImage TZIDRedoLog::ReadCommitted(const std::string& path, const TZIDLogGeometry& geometry,
                                           int* records, ViewMark* mark) {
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
        (LoadLE<std::uint16_t>(head + 4) != kWholePagesVersion &&
         LoadLE<std::uint16_t>(head + 4) != kChangeEntriesVersion) ||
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
        LoadLE<std::uint32_t>(trailer) != Crc32(0, record.data(), kRecordHeaderSize + body))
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
      const std::uint32_t stored = LoadLE<std::uint32_t>(record.data() + pos + 4);
      const bool change = (stored & kChangeEntryFlag) != 0 &&
                          LoadLE<std::uint16_t>(head + 4) == kChangeEntriesVersion;
      const std::uint32_t length = change ? stored & ~kChangeEntryFlag : stored;
      pos += kEntryHeaderSize;
      const bool header = pageNo == kHeaderEntry;
      if (pageNo < kHeaderEntry || (header ? length != kFileHeaderSize || change : length > geometry.pageSize) ||
          end - pos < length) {
        sound = false;
        break;
      }
      if (change) {
        // Written over the page as the records before left it.
        auto earlier = merged.pages.find(pageNo);
        if (earlier == merged.pages.end() || image.pages.count(pageNo)) {
          sound = false;
          break;
        }
        std::vector<std::uint8_t>& page = image.pages[pageNo];
        page = earlier->second;
        std::size_t run = pos;
        const std::size_t entryEnd = pos + length;
        while (run < entryEnd && sound) {
          if (entryEnd - run < kRunHeaderSize) {
            sound = false;
            break;
          }
          const std::size_t offset = LoadLE<std::uint16_t>(record.data() + run);
          const std::size_t runLength = LoadLE<std::uint16_t>(record.data() + run + 2);
          run += kRunHeaderSize;
          if (offset + runLength > page.size() || entryEnd - run < runLength) {
            sound = false;
            break;
          }
          std::memcpy(page.data() + offset, record.data() + run, runLength);
          run += runLength;
        }
        pos = entryEnd;
        continue;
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
    merged.Overlay(std::move(image));
    if (records) ++*records;
    if (mark) {
      if (count == 0) mark->firstSequence = seq;
      mark->lastRecord = at;
      mark->lastSequence = seq;
      mark->lastCrc = LoadLE<std::uint32_t>(trailer);
    }
    previous = seq;
    at += total;
  }
  ::close(fd);
  return merged;
}

void TZIDRedoLog::Attach() {
  // Every record is appended under the database's commit lock right after
  // the database file's own name check, which read the kernel's reports of
  // changed names in this directory: the log's check spares that read.
  if (file_.IsOpen() && !file_.NamesOpenFile(/*readReports=*/false)) {
    // Removed (a process that closed the database last) or replaced: the
    // records must go to the file that the name gives now. One writer's
    // records hold commits that are not in place yet: they go there first,
    // from the file they were written to (kept until they are copied).
    std::int64_t kept = 0;
    if (soleWriter_ && end_ > 0) {
      ZIDCreateFileIfMissing(path_);
      TZIDDatabaseFile moved;
      moved.Open(path_, kAccessReadWrite, kShareReadWrite);
      std::vector<std::uint8_t> chunk;
      for (std::int64_t at = 0; at < end_;) {
        chunk.resize(static_cast<std::size_t>(std::min<std::int64_t>(kWriteChunk, end_ - at)));
        if (!file_.ReadAt(chunk.data(), at, chunk.size()))
          throw EZIDException(10468, "Cannot read file:'%s'", path_);
        moved.WriteAt(chunk.data(), 10469, at, chunk.size());
        at += static_cast<std::int64_t>(chunk.size());
      }
      moved.Flush();  // some were flushed before: they stay on the disk
      moved.Close();
      kept = end_;
    }
    try {
      file_.Close();
    } catch (...) {
    }
    if (kept > 0) {
      file_.Open(path_, kAccessReadWrite, kShareReadWrite);
      extent_ = std::max(file_.GetSize(), kept);
    }
    end_ = kept;
  }
  if (!file_.IsOpen()) {
    ZIDCreateFileIfMissing(path_);
    file_.Open(path_, kAccessReadWrite, kShareReadWrite);
    end_ = 0;
    extent_ = file_.GetSize();
  }
  if (end_ > 0 && !soleWriter_) {
    // Another process may have emptied the log since (recovery, a close):
    // then the records start again at 0.
    std::uint8_t head[16];
    if (!file_.ReadAt(head, 0, sizeof head) || LoadLE<std::uint32_t>(head) != kRecordMagic ||
        LoadLE<std::uint64_t>(head + 8) != firstSeq_)
      end_ = 0;
  }
  if (end_ == 0 && nextSeq_ == 0) nextSeq_ = RandomSequence();
}

void TZIDRedoLog::Append(const TZIDCommitImage& image, const TZIDLogGeometry& geometry, bool flush,
                         const TZIDCommitImage* base, const std::unordered_set<PageNo>* fullPages) {
  const bool ahead = openAt_ >= 0;
  if (!ahead) Attach();
  if (!image.pages.empty()) highestPageNo_ = std::max(highestPageNo_, image.pages.rbegin()->first);
  // An empty log (emptied, or a new file where the old one was removed)
  // holds no image to write changes over; nor does a record with pages
  // written ahead (a change entry may not follow its page's whole entry in
  // one record).
  if (end_ == 0 || ahead) base = nullptr;
  std::size_t body = ahead ? openBody_ : 0;
  std::uint32_t entries = ahead ? openEntries_ : 0;
  bool changeEntries = false;
  entries_.clear();
  runs_.clear();
  for (const auto& [pageNo, bytes] : image.pages) {
    PageEntry entry;
    const std::vector<std::uint8_t>* before = nullptr;
    if (base && !(fullPages && fullPages->count(pageNo))) {
      auto it = base->pages.find(pageNo);
      if (it != base->pages.end() && it->second.size() == bytes.size()) before = &it->second;
    }
    if (before) {
      entry.firstRun = runs_.size();
      // A page changed through and through goes whole (no run heads).
      entry.length = ZIDChangedRuns(before->data(), bytes.data(), bytes.size(), runs_, bytes.size() / 2);
      entry.runCount = runs_.size() - entry.firstRun;
      if (entry.length > bytes.size() / 2) {
        runs_.resize(entry.firstRun);
        before = nullptr;
      }
    }
    if (!before) {
      // Pages are stored without their trailing zeros (most pages fill from
      // their start: the flushed record shrinks with their free space).
      entry = PageEntry{ZIDLengthBeforeZeros(bytes.data(), bytes.size()), 0, 0};
    } else {
      changeEntries = true;
    }
    body += kEntryHeaderSize + entry.length;
    entries_.push_back(entry);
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
  StoreLE<std::uint16_t>(head + 4, changeEntries ? kChangeEntriesVersion : kWholePagesVersion);
  StoreLE<std::uint16_t>(head + 6, geometry.pageSize);
  StoreLE<std::uint64_t>(head + 8, seq);
  StoreLE<std::int64_t>(head + 16, geometry.pageAreaStart);
  StoreLE<std::int64_t>(head + 24, geometry.headerPosition);
  StoreLE<std::int64_t>(head + 32, image.fileSize);
  StoreLE<std::uint32_t>(head + 40, entries);
  StoreLE<std::uint32_t>(head + 44, static_cast<std::uint32_t>(body));

  const std::int64_t at = ahead ? openAt_ : end_;
  const std::int64_t recordEnd = at + static_cast<std::int64_t>(kRecordHeaderSize + body + kTrailerSize);
  bool whole = false;  // every byte of the record written
  try {
    // The record goes out in pieces of at most kWriteChunk bytes, so that a
    // big commit is not copied whole once more; the CRC runs along, from
    // the head on, once a piece goes out (a record written in one piece
    // has its head and body taken in one pass at the end; a record begun
    // ahead has its body's joined to the head's at the end).
    std::int64_t written = ahead ? openWritten_ : at;
    std::uint32_t bodyCrc = ahead ? openCrc_ : 0;
    bool crcStarted = ahead;  // bodyCrc holds the bytes before buffer_'s
    std::size_t crcFrom = 0;  // the body bytes of buffer_ start here
    std::size_t used = 0;     // bytes of buffer_ to go
    bool headInBuffer = !ahead;
    // Room for a whole chunk (and the trailer after it) from the start: a
    // buffer grown on the way holds its old and new storage at once. It is
    // filled by hand (its size is its room, kept between records).
    const std::size_t room = std::min(kWriteChunk, static_cast<std::size_t>(recordEnd - at)) + kTrailerSize;
    if (buffer_.size() < room) buffer_.resize(room);
    if (headInBuffer) {
      std::memset(buffer_.data(), 0, kRecordHeaderSize);  // the head goes here at the end
      used = crcFrom = kRecordHeaderSize;
    }
    auto drain = [&] {
      if (!crcStarted) bodyCrc = Crc32(0, head, kRecordHeaderSize);
      crcStarted = true;
      bodyCrc = Crc32(bodyCrc, buffer_.data() + crcFrom, used - crcFrom);
      file_.WriteAt(buffer_.data(), 10469, written, used);
      written += static_cast<std::int64_t>(used);
      used = crcFrom = 0;
      headInBuffer = false;  // zeros in the head's place: the record ends there until its head comes
    };
    // Room for length more bytes of the record, counted as used.
    auto reserve = [&](std::size_t length) {
      if (used + length > kWriteChunk && used > 0) drain();
      if (used + length > buffer_.size()) buffer_.resize(used + length);
      used += length;
      return buffer_.data() + used - length;
    };
    auto emit = [&](const std::uint8_t* bytes, std::size_t length) { std::memcpy(reserve(length), bytes, length); };
    auto entryHead = [&](PageNo pageNo, std::uint32_t length) {
      std::uint8_t entry[kEntryHeaderSize];
      StoreLE<std::int32_t>(entry, pageNo);
      StoreLE<std::uint32_t>(entry + 4, length);
      emit(entry, kEntryHeaderSize);
    };
    std::size_t index = 0;
    for (const auto& [pageNo, bytes] : image.pages) {
      const PageEntry& entry = entries_[index++];
      if (entry.runCount == 0) {
        entryHead(pageNo, static_cast<std::uint32_t>(entry.length));
        emit(bytes.data(), entry.length);
        continue;
      }
      entryHead(pageNo, static_cast<std::uint32_t>(entry.length) | kChangeEntryFlag);
      // The runs (mostly a few bytes each) go straight into room made for
      // the whole entry.
      std::uint8_t* out = reserve(entry.length);
      for (std::size_t r = entry.firstRun; r < entry.firstRun + entry.runCount; ++r) {
        StoreLE<std::uint16_t>(out, runs_[r].offset);
        StoreLE<std::uint16_t>(out + 2, runs_[r].count);
        CopyRun(out + kRunHeaderSize, bytes.data() + runs_[r].offset, runs_[r].count);
        out += kRunHeaderSize + runs_[r].count;
      }
    }
    if (image.header) {
      entryHead(kHeaderEntry, kFileHeaderSize);
      emit(image.header->data(), kFileHeaderSize);
    }
    if (headInBuffer) {
      std::memcpy(buffer_.data(), head, kRecordHeaderSize);
      crcFrom = 0;
    }
    bodyCrc = Crc32(bodyCrc, buffer_.data() + crcFrom, used - crcFrom);
    const std::uint32_t crc =
        ahead ? static_cast<std::uint32_t>(
                    ::crc32_combine(Crc32(0, head, kRecordHeaderSize), bodyCrc, static_cast<z_off_t>(body)))
              : bodyCrc;
    std::uint8_t trailer[kTrailerSize];
    StoreLE<std::uint32_t>(trailer, crc);
    StoreLE<std::uint32_t>(trailer + 4, kCommitMagic);
    // In the room kept for it: the trailer never starts a piece of its own.
    if (used + kTrailerSize > buffer_.size()) buffer_.resize(used + kTrailerSize);
    std::memcpy(buffer_.data() + used, trailer, kTrailerSize);
    used += kTrailerSize;
    file_.WriteAt(buffer_.data(), 10469, written, used);
    if (buffer_.capacity() > kKeptBuffer) std::vector<std::uint8_t>().swap(buffer_);
    // A record written in pieces gets its head last: until then its zero
    // magic ends the log.
    if (!headInBuffer) file_.WriteAt(head, 10469, at, kRecordHeaderSize);
    if (recordEnd > extent_) {
      // Zeros to the next step, flushed with the record. Best effort: on a
      // full disk the record alone is enough. Without a flush now, they
      // start for the disk at once, so that the flush that comes (at the
      // checkpoint) waits for the record alone.
      const std::int64_t grown = (recordEnd + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
      try {
        file_.WriteAt(growthZeros, 10469, recordEnd, static_cast<std::size_t>(grown - recordEnd));
        if (!flush) file_.StartWriteBack(recordEnd, grown - recordEnd);
        extent_ = grown;
      } catch (const EZIDException&) {
      }
    }
    whole = true;
    if (flush) file_.Flush();
  } catch (...) {
    // The record may be whole in the file (a failed flush): it must never
    // be replayed. A record cut short (a failed write) is ignored anyway,
    // so a cancel that fails then leaves nothing to void.
    openAt_ = -1;
    ClearSpilled();
    lastRecord_ = at;
    lastSeq_ = seq;
    if (!CancelLast() && !whole) {
      lastRecord_ = -1;
      cancelFailed_ = false;
    }
    throw;
  }
  if (at == 0) firstSeq_ = seq;
  openAt_ = -1;
  if (!ahead) {
    ClearSpilled();
  } else if (!image.pages.empty()) {
    // The record's own pages are newer than copies of them written ahead.
    std::erase_if(spilled_, [&](const Spilled& s) { return image.pages.count(s.pageNo) != 0; });
    spilledAt_.clear();
    for (std::size_t i = 0; i < spilled_.size(); ++i) spilledAt_[spilled_[i].pageNo] = i;
  }
  lastRecord_ = at;
  lastSeq_ = seq;
  end_ = recordEnd;
  extent_ = std::max(extent_, recordEnd);
  nextSeq_ = seq + 1;
}

void TZIDRedoLog::WriteAhead(std::map<PageNo, std::vector<std::uint8_t>>& pages) {
  if (pages.empty()) return;
  if (openAt_ < 0) {
    Attach();
    // The head's place holds zeros until the record is complete.
    const std::uint8_t zeros[kRecordHeaderSize] = {};
    file_.WriteAt(zeros, 10469, end_, kRecordHeaderSize);
    openAt_ = end_;
    openWritten_ = end_ + static_cast<std::int64_t>(kRecordHeaderSize);
    openBody_ = 0;
    openEntries_ = 0;
    openCrc_ = 0;
    ClearSpilled();
  }
  highestPageNo_ = std::max(highestPageNo_, pages.rbegin()->first);
  try {
    buffer_.clear();
    // Sized once: grown by doubling it would hold up to twice a chunk.
    std::size_t total = 0;
    for (const auto& entry : pages) total += kEntryHeaderSize + entry.second.size();
    buffer_.reserve(std::min(total, kWriteChunk + kEntryHeaderSize + pages.begin()->second.size()));
    std::int64_t position = openWritten_;  // of buffer_[0]
    auto drain = [&] {
      openCrc_ = Crc32(openCrc_, buffer_.data(), buffer_.size());
      file_.WriteAt(buffer_.data(), 10469, position, buffer_.size());
      position += static_cast<std::int64_t>(buffer_.size());
      buffer_.clear();
    };
    for (const auto& [pageNo, bytes] : pages) {
      const std::size_t length = ZIDLengthBeforeZeros(bytes.data(), bytes.size());
      if (buffer_.size() + kEntryHeaderSize + length > kWriteChunk && !buffer_.empty()) drain();
      std::uint8_t entry[kEntryHeaderSize];
      StoreLE<std::int32_t>(entry, pageNo);
      StoreLE<std::uint32_t>(entry + 4, static_cast<std::uint32_t>(length));
      buffer_.insert(buffer_.end(), entry, entry + kEntryHeaderSize);
      // A page written ahead again replaces its earlier copy (replay, too,
      // takes the later entry).
      const Spilled spilled{pageNo, position + static_cast<std::int64_t>(buffer_.size()),
                            static_cast<std::uint32_t>(length)};
      auto [at, added] = spilledAt_.try_emplace(pageNo, spilled_.size());
      if (added) spilled_.push_back(spilled);
      else spilled_[at->second] = spilled;
      buffer_.insert(buffer_.end(), bytes.data(), bytes.data() + length);
      openBody_ += kEntryHeaderSize + length;
      ++openEntries_;
    }
    drain();
    if (buffer_.capacity() > kKeptBuffer) std::vector<std::uint8_t>().swap(buffer_);
    openWritten_ = position;
  } catch (...) {
    AbandonAhead();
    throw;
  }
  pages.clear();
}

void TZIDRedoLog::AbandonAhead() noexcept {
  // Its zero magic stays: the next record takes its place.
  openAt_ = -1;
  ClearSpilled();
}

void TZIDRedoLog::ClearSpilled() {
  spilled_.clear();
  spilledAt_.clear();
}

void TZIDRedoLog::ReadSpilled(const Spilled& s, const TZIDLogGeometry& geometry, std::uint8_t* page) {
  // Stored without its trailing zeros.
  std::fill(page, page + geometry.pageSize, 0);
  if (!file_.ReadAt(page, s.position, s.length))
    throw EZIDException(10468, "Cannot read page. PageNo: %d", s.pageNo);
}

bool TZIDRedoLog::ReadWrittenAheadPage(PageNo pageNo, const TZIDLogGeometry& geometry, std::uint8_t* page) {
  auto it = spilledAt_.find(pageNo);
  if (it == spilledAt_.end()) return false;
  ReadSpilled(spilled_[it->second], geometry, page);
  return true;
}

std::vector<PageNo> TZIDRedoLog::WrittenAheadPageNos() const {
  std::vector<PageNo> pageNos;
  pageNos.reserve(spilled_.size());
  for (const Spilled& s : spilled_) pageNos.push_back(s.pageNo);
  return pageNos;
}

void TZIDRedoLog::ReadWrittenAhead(const TZIDLogGeometry& geometry,
                                   const std::function<void(PageNo, const std::uint8_t*)>& visit) {
  // In log order, up to kWriteChunk bytes of the log read at once (the
  // pages were written ahead in that order, nearly back to back).
  std::vector<const Spilled*> order;
  order.reserve(spilled_.size());
  for (const Spilled& s : spilled_) order.push_back(&s);
  std::sort(order.begin(), order.end(), [](const Spilled* a, const Spilled* b) { return a->position < b->position; });
  std::vector<std::uint8_t> window, page(geometry.pageSize);
  for (std::size_t first = 0; first < order.size();) {
    const std::int64_t start = order[first]->position;
    std::int64_t end = start + order[first]->length;
    std::size_t last = first + 1;
    for (; last < order.size(); ++last) {
      const std::int64_t next = order[last]->position + order[last]->length;
      if (next - start > static_cast<std::int64_t>(kWriteChunk)) break;
      end = next;
    }
    window.resize(static_cast<std::size_t>(end - start));
    if (!file_.ReadAt(window.data(), start, window.size()))
      throw EZIDException(10468, "Cannot read page. PageNo: %d", order[first]->pageNo);
    for (std::size_t i = first; i < last; ++i) {
      const Spilled& s = *order[i];
      // Stored without its trailing zeros.
      const std::uint8_t* bytes = window.data() + (s.position - start);
      std::copy(bytes, bytes + s.length, page.begin());
      std::fill(page.begin() + s.length, page.end(), 0);
      visit(s.pageNo, page.data());
    }
    first = last;
  }
}

void TZIDRedoLog::Flush() {
  if (file_.IsOpen() && end_ > 0) file_.Flush();
}

bool TZIDRedoLog::CancelLast() noexcept {
  if (lastRecord_ < 0) {
    cancelFailed_ = false;
    return true;
  }
  // Closed by a Discard that failed: only deleting the log can help now.
  if (!file_.IsOpen()) return !cancelFailed_;
  const std::int64_t at = lastRecord_;
  if (at < end_) end_ = at;  // the next record takes its place
  // ... and its number, so that it follows the record before it; at the
  // start, a new one: a reader that took the cancelled record into its view
  // must find the log no longer starting with it.
  nextSeq_ = at > 0 ? lastSeq_ : lastSeq_ + 1;
  const std::uint8_t zero[4] = {};
  try {
    file_.WriteAt(zero, 10469, at, sizeof zero);
  } catch (...) {
    try {
      file_.SetSize(at);
      extent_ = std::min(extent_, at);
    } catch (...) {
      // Kept, to be tried again.
      cancelFailed_ = true;
      return false;
    }
  }
  lastRecord_ = -1;
  cancelFailed_ = false;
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
  if (!file_.IsOpen() || end_ == 0) {
    lastRecord_ = -1;
    cancelFailed_ = false;
    AbandonAhead();
    end_ = 0;
    return;
  }
  const std::uint8_t zero[4] = {};
  file_.WriteAt(zero, 10469, 0, sizeof zero);
  lastRecord_ = -1;
  cancelFailed_ = false;
  AbandonAhead();
  end_ = 0;
  highestPageNo_ = -1;
}

void TZIDRedoLog::Discard() {
  AbandonAhead();
  end_ = 0;
  extent_ = 0;
  if (file_.IsOpen()) {
    try {
      file_.Close();
    } catch (...) {
      // Closing a descriptor only fails for one that is gone already.
    }
  }
  bool removed = false;
  try {
    ZIDRemoveFile(path_);
    removed = true;
  } catch (const EZIDException&) {
  }
  if (!removed && ::access(path_.c_str(), F_OK) == 0) {
    // Where the log cannot be removed it is cut to nothing.
    if (::truncate(path_.c_str(), 0) != 0) {
      int error = errno;
      throw EZIDException(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                          path_, 0, error, ZIDSystemErrorMessage(error));
    }
  }
  lastRecord_ = -1;
  cancelFailed_ = false;
  highestPageNo_ = -1;
}

}  // namespace zid
