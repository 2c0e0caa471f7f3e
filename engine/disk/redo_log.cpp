// Writing, reading and emptying the redo log (format in redo_log.h).
#include "disk/redo_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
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
#include "disk/file_trace.h"

namespace zid {
namespace {

constexpr std::uint32_t kRecordMagic = 0x474C445A;  // "ZDLG"
constexpr std::uint32_t kCommitMagic = 0x54494D43;  // "CMIT"
constexpr std::uint16_t kWholePagesVersion = 1;
constexpr std::uint16_t kChangeEntriesVersion = 2;  // may hold change entries
constexpr std::uint32_t kChangeEntryFlag = 0x80000000u;
constexpr std::size_t kRunHeaderSize = kChangedRunHeaderSize;
constexpr std::uint32_t kLogHeaderMagic = 0x484C445A;  // "ZDLH"
constexpr std::uint16_t kRunVersion = 3;  // records with the run's salt and flushed end
constexpr std::size_t kLogHeaderUsed = 36;
constexpr std::size_t kLogHeaderCrcAt = 32;
constexpr std::size_t kRecordHeaderSize = 64;
constexpr std::size_t kLegacyHeadSize = 48;  // an earlier engine's records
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

namespace {

// A log's layout, from its first bytes.
struct RunFormat {
  bool legacy = false;           // an earlier engine's records from offset 0
  std::size_t headSize = 0;
  std::int64_t firstRecord = 0;
  std::uint64_t salt = 0;
  std::uint64_t identity = 0;
  std::uint64_t baseRun = 0;  // the run that last wrote the file header when this one began
};

enum class HeaderRead { None, Whole, Legacy, Bad, OtherGeometry };

// The log header (or an earlier engine's first record) at the start of fd.
HeaderRead ReadLogHeader(int fd, std::uint16_t pageSize, RunFormat& format) {
  std::uint8_t head[kLogHeaderUsed];
  if (!ReadFully(fd, head, sizeof head, 0)) {
    // Shorter than a header: a log created and never written, or one whose
    // header was lost with the records after it (never flushed).
    std::uint8_t first[4] = {};
    if (ReadFully(fd, first, sizeof first, 0) && LoadLE<std::uint32_t>(first) == kRecordMagic) {
      format = RunFormat{true, kLegacyHeadSize, 0, 0, 0, 0};
      return HeaderRead::Legacy;
    }
    return HeaderRead::None;
  }
  const std::uint32_t magic = LoadLE<std::uint32_t>(head);
  if (magic == kRecordMagic) {
    format = RunFormat{true, kLegacyHeadSize, 0, 0, 0, 0};
    return HeaderRead::Legacy;
  }
  if (magic == 0) return HeaderRead::None;
  if (magic != kLogHeaderMagic || LoadLE<std::uint16_t>(head + 4) != kRunVersion ||
      LoadLE<std::uint32_t>(head + kLogHeaderCrcAt) != Crc32(0, head, kLogHeaderCrcAt))
    return HeaderRead::Bad;
  if (LoadLE<std::uint16_t>(head + 6) != pageSize) return HeaderRead::OtherGeometry;
  format = RunFormat{false,
                     kRecordHeaderSize,
                     TZIDRedoLog::kRecordsStart,
                     LoadLE<std::uint64_t>(head + 8),
                     LoadLE<std::uint64_t>(head + 16),
                     LoadLE<std::uint64_t>(head + 24)};
  return HeaderRead::Whole;
}

enum class RecordRead {
  Whole,
  Torn,     // not whole: cut off, zeros, another run's, damaged bytes
  Invalid,  // whole, but asks for what no commit writes
};

// One record of a log being read in order.
struct RecordReader {
  RecordReader(int fd, std::int64_t size, const TZIDLogGeometry& geometry, const RunFormat& format)
      : fd(fd), size(size), geometry(geometry), format(format) {}
  int fd;
  std::int64_t size;
  const TZIDLogGeometry& geometry;
  const RunFormat& format;
  std::vector<std::uint8_t> record;
  // Of the last record read.
  std::uint64_t seq = 0;
  std::uint32_t crc = 0;
  std::int64_t total = 0;
  std::int64_t flushedEnd = 0;
  std::string reason;

  // The record at `at`, whole or not, its sequence number and salt checked
  // (expected: the number it must have; 0 with first).
  RecordRead ReadHead(std::int64_t at, bool first, std::uint64_t expected, std::uint8_t* head) {
    if (at + static_cast<std::int64_t>(format.headSize + kTrailerSize) > size ||
        !ReadFully(fd, head, format.headSize, at))
      return RecordRead::Torn;
    const std::uint16_t version = LoadLE<std::uint16_t>(head + 4);
    const bool versionRight = format.legacy ? version == kWholePagesVersion || version == kChangeEntriesVersion
                                            : version == kRunVersion;
    seq = LoadLE<std::uint64_t>(head + 8);
    if (LoadLE<std::uint32_t>(head) != kRecordMagic || !versionRight ||
        LoadLE<std::uint16_t>(head + 6) != geometry.pageSize ||
        LoadLE<std::int64_t>(head + 16) != geometry.pageAreaStart ||
        LoadLE<std::int64_t>(head + 24) != geometry.headerPosition || (!first && seq != expected) ||
        (!format.legacy && LoadLE<std::uint64_t>(head + 48) != format.salt))
      return RecordRead::Torn;
    flushedEnd = format.legacy ? 0 : LoadLE<std::int64_t>(head + 56);
    total = static_cast<std::int64_t>(format.headSize) + LoadLE<std::uint32_t>(head + 44) +
            static_cast<std::int64_t>(kTrailerSize);
    if (at + total > size) return RecordRead::Torn;
    return RecordRead::Whole;
  }

  // Reads the whole record at `at` and builds its image over merged (the
  // records before it). maxPages: page numbers must lie below it (-1: not
  // checked), unless the record's own file header raises it.
  RecordRead Read(std::int64_t at, bool first, std::uint64_t expected, const TZIDCommitImage& merged,
                  std::int64_t maxPages, TZIDCommitImage& image) {
    std::uint8_t head[kRecordHeaderSize];
    const RecordRead headRead = ReadHead(at, first, expected, head);
    if (headRead != RecordRead::Whole) return headRead;
    const std::uint32_t entries = LoadLE<std::uint32_t>(head + 40);
    const std::uint32_t body = LoadLE<std::uint32_t>(head + 44);
    const std::size_t headSize = format.headSize;
    record.resize(static_cast<std::size_t>(total));
    if (!ReadFully(fd, record.data(), record.size(), at)) return RecordRead::Torn;
    const std::uint8_t* trailer = record.data() + headSize + body;
    crc = LoadLE<std::uint32_t>(trailer);
    if (LoadLE<std::uint32_t>(trailer + 4) != kCommitMagic || crc != Crc32(0, record.data(), headSize + body))
      return RecordRead::Torn;
    // A whole record: what it asks must be what a commit writes.
    auto invalid = [&](const char* what) {
      reason = what;
      return RecordRead::Invalid;
    };
    const bool changesAllowed = format.legacy ? LoadLE<std::uint16_t>(head + 4) == kChangeEntriesVersion : true;
    image.Clear();
    image.fileSize = LoadLE<std::int64_t>(head + 32);
    std::size_t pos = headSize;
    const std::size_t end = headSize + body;
    for (std::uint32_t i = 0; i < entries; ++i) {
      if (end - pos < kEntryHeaderSize) return invalid("its entries pass its end");
      const PageNo pageNo = LoadLE<std::int32_t>(record.data() + pos);
      const std::uint32_t stored = LoadLE<std::uint32_t>(record.data() + pos + 4);
      const bool change = (stored & kChangeEntryFlag) != 0 && changesAllowed;
      const std::uint32_t length = change ? stored & ~kChangeEntryFlag : stored;
      pos += kEntryHeaderSize;
      const bool header = pageNo == kHeaderEntry;
      if (pageNo < kHeaderEntry) return invalid("a negative page number");
      if (header ? length != kFileHeaderSize || change : length > geometry.pageSize)
        return invalid("an entry longer than its page");
      if (end - pos < length) return invalid("its entries pass its end");
      if (change) {
        // Written over the page as the records before left it.
        auto earlier = merged.pages.find(pageNo);
        if (earlier == merged.pages.end() || image.pages.count(pageNo))
          return invalid("changed bytes of a page the log does not hold");
        std::vector<std::uint8_t>& page = image.pages[pageNo];
        page = earlier->second;
        std::size_t run = pos;
        const std::size_t entryEnd = pos + length;
        while (run < entryEnd) {
          if (entryEnd - run < kRunHeaderSize) return invalid("changed bytes pass their entry");
          const std::size_t offset = LoadLE<std::uint16_t>(record.data() + run);
          const std::size_t runLength = LoadLE<std::uint16_t>(record.data() + run + 2);
          run += kRunHeaderSize;
          if (offset + runLength > page.size() || entryEnd - run < runLength)
            return invalid("changed bytes pass their page");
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
    if (pos != end) return invalid("bytes after its entries");
    // The pages it writes lie inside the file as its header (or the one
    // before) counts them, and a cut leaves the preamble and whole pages.
    if (image.header) maxPages = std::max<std::int64_t>(maxPages, LoadLE<std::int32_t>(image.header->data() + kTotalPageCountOffset));
    if (maxPages >= 0 && !image.pages.empty() && image.pages.rbegin()->first >= maxPages)
      return invalid("a page past the file's pages");
    if (image.fileSize != -1 &&
        (image.fileSize < geometry.pageAreaStart || (image.fileSize - geometry.pageAreaStart) % geometry.pageSize != 0))
      return invalid("a file size that cuts into the file's preamble or a page");
    return RecordRead::Whole;
  }
};

// The ChangeCount a file header image holds.
std::int32_t ChangeCountOf(const std::array<std::uint8_t, kFileHeaderSize>& header) {
  return LoadLE<std::int32_t>(header.data() + kChangeCountOffset);
}

}  // namespace

bool TZIDRedoLog::HasRecord(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The log header and the head of the run's first record, in one read.
  std::uint8_t start[kRecordsStart + kRecordHeaderSize] = {};
  ssize_t got;
  do {
    got = ::pread(fd, start, sizeof start, 0);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 4) return false;
  const std::uint32_t magic = LoadLE<std::uint32_t>(start);
  if (magic == kRecordMagic) return true;  // an earlier engine's record
  // Not a log header: recovery tells what it is.
  if (magic != kLogHeaderMagic) return magic != 0;
  const std::uint8_t* first = start + kRecordsStart;
  return got == static_cast<ssize_t>(sizeof start) && LoadLE<std::uint32_t>(first) == kRecordMagic &&
         LoadLE<std::uint64_t>(first + 48) == LoadLE<std::uint64_t>(start + 8);
}

bool TZIDRedoLog::StillHolds(const std::string& path, const ViewMark& mark) {
  if (mark.lastRecord < 0) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t first[16];
  std::uint8_t head[kRecordHeaderSize];
  std::uint8_t crc[4];
  bool holds = ReadFully(fd, first, sizeof first, 0);
  std::size_t headSize = kRecordHeaderSize;
  if (holds && LoadLE<std::uint32_t>(first) == kRecordMagic) {
    headSize = kLegacyHeadSize;
    holds = LoadLE<std::uint64_t>(first + 8) == mark.runSalt;
  } else {
    holds = holds && LoadLE<std::uint32_t>(first) == kLogHeaderMagic && LoadLE<std::uint64_t>(first + 8) == mark.runSalt;
  }
  holds = holds && ReadFully(fd, head, headSize, mark.lastRecord) && LoadLE<std::uint32_t>(head) == kRecordMagic &&
          LoadLE<std::uint64_t>(head + 8) == mark.lastSequence;
  if (holds) {
    const std::int64_t crcAt = mark.lastRecord + static_cast<std::int64_t>(headSize) + LoadLE<std::uint32_t>(head + 44);
    holds = ReadFully(fd, crc, sizeof crc, crcAt) && LoadLE<std::uint32_t>(crc) == mark.lastCrc;
  }
  ::close(fd);
  return holds;
}

TZIDCommitImage TZIDRedoLog::ReadCommitted(const std::string& path, const TZIDLogGeometry& geometry, int* records,
                                           ViewMark* mark, const TZIDLogOwner* owner, TZIDLogScan* scan) {
  TZIDCommitImage merged;
  if (records) *records = 0;
  if (scan) *scan = TZIDLogScan{};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return merged;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  const std::int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  RunFormat format;
  switch (ReadLogHeader(fd, geometry.pageSize, format)) {
    case HeaderRead::None:
      return merged;
    case HeaderRead::Bad:
      if (scan) {
        scan->end = TZIDLogScan::End::Damaged;
        scan->damagedAt = 0;
        scan->reason = "its header is damaged";
      }
      return merged;
    case HeaderRead::OtherGeometry:
      if (scan) {
        scan->end = TZIDLogScan::End::Foreign;
        scan->reason = "it was written for another page size";
      }
      return merged;
    case HeaderRead::Legacy:
      if (scan) scan->legacy = true;
      break;
    case HeaderRead::Whole:
      break;
  }
  RecordReader reader(fd, size, geometry, format);
  std::int64_t maxPages = owner ? owner->totalPageCount : -1;
  std::int64_t at = format.firstRecord;
  std::uint64_t previous = 0;
  int count = 0;
  std::optional<std::int32_t> firstChangeCount, lastChangeCount;
  RecordRead ended = RecordRead::Torn;
  TZIDCommitImage image;
  ViewMark reached;
  for (;; ++count) {
    ended = reader.Read(at, count == 0, previous + 1, merged, maxPages, image);
    if (ended != RecordRead::Whole) break;
    if (image.header) {
      if (!firstChangeCount) {
        // A commit counts itself: the file held one less before it (or as
        // many, for writes that are not a commit of their own).
        firstChangeCount = ChangeCountOf(*image.header);
      }
      lastChangeCount = ChangeCountOf(*image.header);
      maxPages = std::max<std::int64_t>(maxPages, LoadLE<std::int32_t>(image.header->data() + kTotalPageCountOffset));
    }
    // A cut drops the pages past it that earlier records wrote.
    if (image.fileSize >= 0) {
      const PageNo firstCut = static_cast<PageNo>(
          std::min<std::int64_t>((image.fileSize - geometry.pageAreaStart) / geometry.pageSize,
                                 std::numeric_limits<PageNo>::max()));
      merged.pages.erase(merged.pages.lower_bound(firstCut), merged.pages.end());
    }
    merged.Overlay(std::move(image));
    if (count == 0) reached.runSalt = format.legacy ? reader.seq : format.salt;
    reached.lastRecord = at;
    reached.lastSequence = reader.seq;
    reached.lastCrc = reader.crc;
    previous = reader.seq;
    at += reader.total;
  }
  // A log with records to replay is taken only by the file it was written
  // for: the same database (identity), its header last written by the
  // run's own records or by the run the file stood at when it began, and
  // a ChangeCount the run leads from or to. A copy of the file restored
  // from another time, or another database put in its place, fails one.
  if (owner && count > 0 && !format.legacy) {
    std::string foreign;
    if (format.identity != 0 && owner->identity != 0 && format.identity != owner->identity) {
      foreign = "it names another database";
    } else if (owner->logRun != format.salt && owner->logRun != format.baseRun) {
      foreign = "the database file was written since by other commits";
    } else if (firstChangeCount) {
      const std::uint32_t low = static_cast<std::uint32_t>(*firstChangeCount) - 1u;
      const std::uint32_t span = static_cast<std::uint32_t>(*lastChangeCount) - low;
      if (static_cast<std::uint32_t>(owner->changeCount) - low > span)
        foreign = "the database file's ChangeCount is not one its records lead from or to";
    }
    if (!foreign.empty()) {
      if (scan) {
        scan->end = TZIDLogScan::End::Foreign;
        scan->reason = foreign;
      }
      return TZIDCommitImage{};
    }
  }
  if (records) *records = count;
  if (mark) *mark = reached;
  if (!scan) return merged;
  scan->damagedRecord = count + 1;
  if (ended == RecordRead::Invalid) {
    scan->end = TZIDLogScan::End::Damaged;
    scan->damagedAt = at;
    scan->reason = "record " + std::to_string(count + 1) + " asks for " + reader.reason;
  }
  // Whole records of the run past the one that failed, written when the log
  // was on the disk past it, prove that record was flushed: damage, not a
  // torn tail. An earlier engine's log has no flushed ends: its first bad
  // record ends it.
  if (format.legacy) return merged;
  const std::int64_t failedAt = at;
  std::vector<std::uint8_t> window;
  constexpr std::size_t kWindow = 1 << 20;
  for (std::int64_t from = failedAt + 1; from + static_cast<std::int64_t>(kRecordHeaderSize) <= size;) {
    window.resize(static_cast<std::size_t>(std::min<std::int64_t>(kWindow, size - from)));
    if (!ReadFully(fd, window.data(), window.size(), from)) break;
    const std::size_t usable = window.size() >= 4 ? window.size() - 3 : 0;
    for (std::size_t i = 0; i < usable; ++i) {
      if (window[i] != 'Z') continue;
      if (LoadLE<std::uint32_t>(window.data() + i) != kRecordMagic) continue;
      const std::int64_t candidate = from + static_cast<std::int64_t>(i);
      std::uint8_t head[kRecordHeaderSize];
      if (reader.ReadHead(candidate, true, 0, head) != RecordRead::Whole || reader.seq < previous + 1 ||
          reader.flushedEnd <= failedAt)
        continue;
      // Whole by its CRC: count it and the run's records after it.
      std::int64_t next = candidate;
      std::uint64_t expected = reader.seq;
      int whole = 0;
      while (reader.ReadHead(next, whole == 0, expected, head) == RecordRead::Whole) {
        reader.record.resize(static_cast<std::size_t>(reader.total));
        if (!ReadFully(fd, reader.record.data(), reader.record.size(), next)) break;
        const std::size_t body = static_cast<std::size_t>(reader.total) - kRecordHeaderSize - kTrailerSize;
        const std::uint8_t* trailer = reader.record.data() + kRecordHeaderSize + body;
        if (LoadLE<std::uint32_t>(trailer + 4) != kCommitMagic ||
            LoadLE<std::uint32_t>(trailer) != Crc32(0, reader.record.data(), kRecordHeaderSize + body))
          break;
        ++whole;
        expected = reader.seq + 1;
        next += reader.total;
      }
      if (whole == 0) continue;
      scan->end = TZIDLogScan::End::Damaged;
      scan->damagedAt = failedAt;
      scan->wholeAfterDamage = whole;
      if (scan->reason.empty())
        scan->reason = "record " + std::to_string(count + 1) + " is damaged and " + std::to_string(whole) +
                       " whole records follow it";
      return merged;
    }
    if (from + static_cast<std::int64_t>(window.size()) >= size) break;
    from += static_cast<std::int64_t>(window.size()) - 3;  // a magic across windows
  }
  return merged;
}

std::string TZIDRedoLog::SetAside(const std::string& path, const std::string& suffix) {
  std::string aside = path + suffix;
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) aside = path + suffix + "." + std::to_string(n);
  ZIDRenameFile(path, aside);
  ZIDFlushDirectoryOf(path);
  return aside;
}

namespace {
std::atomic<const TZIDLogSalvage*> gSalvage{nullptr};
}  // namespace

TZIDLogSalvage::TZIDLogSalvage(Report report) : report_(std::move(report)), previous_(gSalvage.exchange(this)) {}

TZIDLogSalvage::~TZIDLogSalvage() { gSalvage.store(previous_); }

const TZIDLogSalvage::Report* TZIDLogSalvage::Active() {
  const TZIDLogSalvage* salvage = gSalvage.load();
  return salvage ? &salvage->report_ : nullptr;
}

TZIDRedoLog::TZIDRedoLog(std::string databaseFileName) : path_(PathFor(databaseFileName)) {}

TZIDRedoLog::~TZIDRedoLog() = default;

std::string TZIDRedoLog::PathFor(const std::string& databaseFileName) {
  return databaseFileName + "-log";
}

void TZIDRedoLog::Attach() {
  // Every record is appended under the database's commit lock right after
  // the database file's own name check, which read the kernel's reports of
  // changed names in this directory: the log's check spares that read.
  if (file_.IsOpen() && !file_.NamesOpenFile(/*readReports=*/false)) {
    // Removed (a process that closed the database last) or replaced: the
    // records must go to the file that the name gives now. One writer's
    // records hold commits that are not in place yet: they go there first,
    // from the file they were written to (kept until they are copied), the
    // log header with them.
    std::int64_t kept = 0;
    if (soleWriter_ && !Empty()) {
      if (ZIDCreateFileIfMissing(path_)) ZIDFlushDirectoryOf(path_);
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
      runRecords_ = std::max(runRecords_, 2);  // its records may be many
    }
    try {
      file_.Close();
    } catch (...) {
    }
    if (kept > 0) {
      file_.Open(path_, kAccessReadWrite, kShareReadWrite);
      extent_ = std::max(file_.GetSize(), kept);
      flushedEnd_ = kept;
    } else {
      salt_ = 0;
    }
    end_ = kept;
  }
  if (!file_.IsOpen()) {
    // A new log's name is on the disk before any record relies on it.
    if (ZIDCreateFileIfMissing(path_)) ZIDFlushDirectoryOf(path_);
    file_.Open(path_, kAccessReadWrite, kShareReadWrite);
    end_ = 0;
    extent_ = file_.GetSize();
    flushedEnd_ = 0;
    salt_ = 0;
    runRecords_ = 0;
  }
  if (!soleWriter_) {
    // Another process may have emptied the log since (recovery, a
    // checkpoint, a close), or begun the run this one appends to: the run
    // is the one its header names, its records start again after it.
    std::uint8_t head[kLogHeaderUsed];
    std::uint64_t salt = 0;
    if (file_.ReadAt(head, 0, sizeof head) && LoadLE<std::uint32_t>(head) == kLogHeaderMagic &&
        LoadLE<std::uint16_t>(head + 4) == kRunVersion &&
        LoadLE<std::uint32_t>(head + kLogHeaderCrcAt) == Crc32(0, head, kLogHeaderCrcAt) &&
        LoadLE<std::uint64_t>(head + 16) == identity_)
      salt = LoadLE<std::uint64_t>(head + 8);
    if (salt != salt_ || salt == 0) {
      end_ = 0;
      salt_ = salt;
      runRecords_ = 0;
      flushedEnd_ = 0;
    }
  }
  if (salt_ == 0) BeginRun();
  if (end_ < kRecordsStart) end_ = kRecordsStart;
  if (nextSeq_ == 0) nextSeq_ = RandomSequence();
}

std::uint64_t TZIDRedoLog::OpenRun(const TZIDLogGeometry& geometry) {
  if (openAt_ < 0) {
    pageSize_ = geometry.pageSize;
    Attach();
    attachedForNext_ = true;
  }
  return salt_;
}

void TZIDRedoLog::BeginRun() {
  salt_ = 0;
  std::uint64_t salt = 0;
  while (salt == 0) salt = RandomSequence();
  std::uint8_t head[kLogHeaderUsed] = {};
  StoreLE<std::uint32_t>(head, kLogHeaderMagic);
  StoreLE<std::uint16_t>(head + 4, kRunVersion);
  StoreLE<std::uint16_t>(head + 6, pageSize_);
  StoreLE<std::uint64_t>(head + 8, salt);
  StoreLE<std::uint64_t>(head + 16, identity_);
  StoreLE<std::uint64_t>(head + 24, baseRun_);
  StoreLE<std::uint32_t>(head + kLogHeaderCrcAt, Crc32(0, head, kLogHeaderCrcAt));
  file_.WriteAt(head, 10469, 0, sizeof head);
  salt_ = salt;
  end_ = kRecordsStart;
  extent_ = std::max(extent_, kRecordsStart);
  flushedEnd_ = 0;
  runRecords_ = 0;
}

void TZIDRedoLog::Append(const TZIDCommitImage& image, const TZIDLogGeometry& geometry, bool flush,
                         const TZIDCommitImage* base, const std::unordered_set<PageNo>* fullPages) {
  const bool ahead = openAt_ >= 0;
  pageSize_ = geometry.pageSize;
  // OpenRun attached the log right before, under the same locks.
  if (!ahead && !std::exchange(attachedForNext_, false)) Attach();
  if (!image.pages.empty()) highestPageNo_ = std::max(highestPageNo_, image.pages.rbegin()->first);
  // An empty log (emptied, or a new file where the old one was removed)
  // holds no image to write changes over; nor does a record with pages
  // written ahead (a change entry may not follow its page's whole entry in
  // one record).
  if (Empty() || ahead) base = nullptr;
  std::size_t body = ahead ? openBody_ : 0;
  std::uint32_t entries = ahead ? openEntries_ : 0;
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
  StoreLE<std::uint16_t>(head + 4, kRunVersion);
  StoreLE<std::uint16_t>(head + 6, geometry.pageSize);
  StoreLE<std::uint64_t>(head + 8, seq);
  StoreLE<std::int64_t>(head + 16, geometry.pageAreaStart);
  StoreLE<std::int64_t>(head + 24, geometry.headerPosition);
  StoreLE<std::int64_t>(head + 32, image.fileSize);
  StoreLE<std::uint32_t>(head + 40, entries);
  StoreLE<std::uint32_t>(head + 44, static_cast<std::uint32_t>(body));
  StoreLE<std::uint64_t>(head + 48, salt_);
  StoreLE<std::int64_t>(head + 56, flushedEnd_);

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
      // The header names the run that wrote it last (see TZIDLogOwner).
      std::array<std::uint8_t, kFileHeaderSize> header = *image.header;
      StoreLE<std::uint64_t>(header.data() + kLogRunOffset, salt_);
      lastHeaderRun_ = salt_;
      entryHead(kHeaderEntry, kFileHeaderSize);
      emit(header.data(), kFileHeaderSize);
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
    if (flush) {
      file_.Flush();
      flushedEnd_ = recordEnd;
    }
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
  openAt_ = -1;
  ++runRecords_;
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
    pageSize_ = static_cast<std::uint16_t>(pages.begin()->second.size());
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
  if (file_.IsOpen() && !Empty()) {
    file_.Flush();
    flushedEnd_ = end_;
  }
}

bool TZIDRedoLog::CancelLast() noexcept {
  if (lastRecord_ < 0) {
    cancelFailed_ = false;
    return true;
  }
  // Closed by a Discard that failed: only deleting the log can help now.
  if (!file_.IsOpen()) return !cancelFailed_;
  // A cancel whose flush failed cannot be made sure of by this log any more.
  if (cancelFlushFailed_) return false;
  const std::int64_t at = lastRecord_;
  if (at < end_) end_ = at;  // the next record takes its place
  // ... and its number, so that it follows the record before it; at the
  // start, a new one: a reader that took the cancelled record into its view
  // must find the log no longer starting with it.
  nextSeq_ = at > kRecordsStart ? lastSeq_ : lastSeq_ + 1;
  // Whole records written after it can no longer say it was on the disk.
  flushedEnd_ = std::min(flushedEnd_, at);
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
  // The record may be on the disk already (a durable commit flushed it):
  // the cancel must get there too, or a crash would replay a commit that
  // failed. When that flush fails, the cancel may never reach the disk,
  // and a later flush of the same file may report bytes written that were
  // dropped: the record cannot be voided through the log, and the caller
  // removes the log for good (VoidFailedRecord).
  try {
    file_.Flush();
  } catch (...) {
    cancelFlushFailed_ = true;
    cancelFailed_ = true;
    return false;
  }
  lastRecord_ = -1;
  cancelFailed_ = false;
  if (runRecords_ > 0) --runRecords_;
  return true;
}

void TZIDRedoLog::Reset() {
  lastRecord_ = -1;
  cancelFailed_ = false;
  AbandonAhead();
  highestPageNo_ = -1;
  // The run's records are in place: the file header names its run now.
  if (lastHeaderRun_ != 0) baseRun_ = lastHeaderRun_;
  if (!file_.IsOpen() || Empty()) return;
  // A new header names a new run: the old run's records are never taken
  // for its records again. Over a run of more than one record it is on the
  // disk before any new record can be written over the old ones.
  const bool flush = runRecords_ > 1;
  try {
    BeginRun();
    if (flush) file_.Flush();
  } catch (...) {
    // The file holds every record (callers flushed it): without a header
    // that can be trusted, the log goes.
    Discard(/*forGood=*/true);
  }
}

void TZIDRedoLog::Discard(bool forGood) {
  if (lastHeaderRun_ != 0) baseRun_ = lastHeaderRun_;
  AbandonAhead();
  end_ = 0;
  extent_ = 0;
  salt_ = 0;
  flushedEnd_ = 0;
  runRecords_ = 0;
  cancelFlushFailed_ = false;
  attachedForNext_ = false;
  if (file_.IsOpen()) {
    try {
      file_.Close();
    } catch (...) {
      // Closing a descriptor only fails for one that is gone already.
    }
  }
  bool removed = false;
  try {
    const bool existed = ZIDRemoveFile(path_);
    removed = true;
    if (forGood && existed) ZIDFlushDirectoryOf(path_);
  } catch (const EZIDException&) {
    if (removed) throw;
  }
  if (!removed && ::access(path_.c_str(), F_OK) == 0) {
    // Where the log cannot be removed it is cut to nothing.
    if (::truncate(path_.c_str(), 0) != 0) {
      int error = errno;
      throw EZIDException(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                          path_, 0, error, ZIDSystemErrorMessage(error));
    }
    if (TZIDFileTrace* trace = ZIDFileTraceListener()) trace->Resized(path_, 0);
  }
  lastRecord_ = -1;
  cancelFailed_ = false;
  highestPageNo_ = -1;
}

}  // namespace zid
