// Reading the redo log (format and rules in redo_log.h): the log header and
// each record checked whole in order, its entries checked against what a
// commit writes and merged into one image, the owner checked, and the rest
// of the log searched past the first record that fails to tell damage from
// a torn tail (ReadCommitted); and the cheap looks of other processes at
// the log: whether it holds a record (HasRecord) and whether it still holds
// a reader's view (StillHolds).
#include "disk/redo_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "common/byte_order.h"
#include "crypto/stream_cipher.h"
#include "disk/redo_log_format.h"

namespace zid {

using namespace redo_log;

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
  if (!IsWholeLogHeader(head)) return HeaderRead::Bad;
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
  bool misnumbered = false;  // the head read last is of the run, out of its place
  // Pages the file can reach: its pages and what the file system has free
  // (-1: not checked). A commit's process grew the file before its record,
  // so no real record asks for more than the disk could hold.
  std::int64_t roomPages = -1;
  bool needsKey = false;  // a sealed record was read without the log's key
  std::string reason;

  // The record at `at`, whole or not, its sequence number and salt checked
  // (expected: the number it must have; 0 with first).
  RecordRead ReadHead(std::int64_t at, bool first, std::uint64_t expected, std::uint8_t* head) {
    if (at + static_cast<std::int64_t>(format.headSize + kTrailerSize) > size ||
        !ReadFully(fd, head, format.headSize, at))
      return RecordRead::Torn;
    seq = LoadLE<std::uint64_t>(head + 8);
    const std::uint16_t version = LoadLE<std::uint16_t>(head + 4);
    // An earlier engine's head has no salt: the rest of it is checked alike.
    const bool fits = format.legacy ? LoadLE<std::uint32_t>(head) == kRecordMagic &&
                                          (version == kWholePagesVersion || version == kChangeEntriesVersion) &&
                                          LoadLE<std::uint16_t>(head + 6) == geometry.pageSize &&
                                          LoadLE<std::int64_t>(head + 16) == geometry.pageAreaStart &&
                                          LoadLE<std::int64_t>(head + 24) == geometry.headerPosition
                                    : IsRunRecordHead(head, geometry, format.salt);
    misnumbered = false;
    if (!fits) return RecordRead::Torn;
    flushedEnd = format.legacy ? 0 : LoadLE<std::int64_t>(head + 56);
    total = static_cast<std::int64_t>(format.headSize) + LoadLE<std::uint32_t>(head + 44) +
            static_cast<std::int64_t>(kTrailerSize);
    if (at + total > size) return RecordRead::Torn;
    if (!first && seq != expected) {
      // A head of this run where the next record belongs, with another
      // number: whole, it is a record out of its place (Read tells).
      misnumbered = !format.legacy;
      return RecordRead::Torn;
    }
    return RecordRead::Whole;
  }

  // Whether the record at `at`, whose head ReadHead has taken, is whole by
  // its CRC and commit magic (read into record).
  bool ReadWhole(std::int64_t at) {
    record.resize(static_cast<std::size_t>(total));
    if (!ReadFully(fd, record.data(), record.size(), at)) return false;
    const std::size_t bodyEnd = record.size() - kTrailerSize;
    const std::uint8_t* trailer = record.data() + bodyEnd;
    crc = LoadLE<std::uint32_t>(trailer);
    return LoadLE<std::uint32_t>(trailer + 4) == kCommitMagic && crc == Crc32(0, record.data(), bodyEnd);
  }

  // Reads the whole record at `at` and builds its image over merged (the
  // records before it). maxPages: page numbers must lie below it (-1: not
  // checked), unless the record's own file header raises it.
  RecordRead Read(std::int64_t at, bool first, std::uint64_t expected, const TZIDCommitImage& merged,
                  std::int64_t maxPages, TZIDCommitImage& image) {
    std::uint8_t head[kRecordHeaderSize];
    auto invalid = [&](const char* what) {
      reason = what;
      return RecordRead::Invalid;
    };
    const RecordRead headRead = ReadHead(at, first, expected, head);
    if (headRead != RecordRead::Whole) {
      // A whole record of the run where the next one belongs: a record was
      // dropped or the records were put out of order, never a torn tail
      // (a record written again in the place of another takes its number).
      if (misnumbered && ReadWhole(at)) return invalid("a sequence number out of its order");
      return headRead;
    }
    const std::uint32_t entries = LoadLE<std::uint32_t>(head + 40);
    const std::uint32_t body = LoadLE<std::uint32_t>(head + 44);
    const std::size_t headSize = format.headSize;
    if (!ReadWhole(at)) return RecordRead::Torn;
    // A whole record: what it asks must be what a commit writes.
    const bool changesAllowed = format.legacy ? LoadLE<std::uint16_t>(head + 4) == kChangeEntriesVersion : true;
    const bool sealedAllowed = !format.legacy && LoadLE<std::uint16_t>(head + 4) == kSealedRecordVersion;
    image.Clear();
    image.fileSize = LoadLE<std::int64_t>(head + 32);
    std::size_t pos = headSize;
    const std::size_t end = headSize + body;
    std::optional<std::uint64_t> nonce;
    for (std::uint32_t i = 0; i < entries; ++i) {
      if (end - pos < kEntryHeaderSize) return invalid("its entries pass its end");
      const PageNo pageNo = LoadLE<std::int32_t>(record.data() + pos);
      const std::uint32_t stored = LoadLE<std::uint32_t>(record.data() + pos + 4);
      const bool change = (stored & kChangeEntryFlag) != 0 && changesAllowed;
      const bool sealed = (stored & kSealedEntryFlag) != 0 && sealedAllowed;
      const std::uint32_t length =
          stored & ~(change ? kChangeEntryFlag : 0u) & ~(sealed ? kSealedEntryFlag : 0u);
      pos += kEntryHeaderSize;
      const bool header = pageNo == kHeaderEntry;
      if (pageNo == kNonceEntry && sealedAllowed) {
        if (nonce || change || sealed || length != kNonceSize || end - pos < length)
          return invalid("a second or misshapen nonce");
        nonce = LoadLE<std::uint64_t>(record.data() + pos);
        pos += length;
        continue;
      }
      if (pageNo < kHeaderEntry) return invalid("a negative page number");
      if (header ? length != kFileHeaderSize || change || sealed : length > geometry.pageSize)
        return invalid("an entry longer than its page");
      if (end - pos < length) return invalid("its entries pass its end");
      if (sealed && !nonce) return invalid("enciphered bytes before its nonce");
      if (sealed && !geometry.cipher) {
        // Without the key only the record's shape is known: the page
        // stands in as zeros, and the caller is told.
        needsKey = true;
        image.pages[pageNo].assign(geometry.pageSize, 0);
        image.MarkSealed(pageNo, true);
        pos += length;
        continue;
      }
      // Deciphered where it lies (the CRC held over the bytes as written).
      if (sealed) geometry.cipher->Apply(*nonce, pos - headSize, record.data() + pos, length);
      if (change) {
        // Written over the page as the records before left it, in its form.
        auto earlier = merged.pages.find(pageNo);
        if (earlier == merged.pages.end() || image.pages.count(pageNo))
          return invalid("changed bytes of a page the log does not hold");
        if (merged.IsSealed(pageNo) != sealed) return invalid("changed bytes of a page the log holds in another form");
        image.MarkSealed(pageNo, sealed);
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
        image.MarkSealed(pageNo, sealed);
      }
      pos += length;
    }
    if (pos != end) return invalid("bytes after its entries");
    // The pages it writes lie inside the file as its header (or the one
    // before) counts them, and a cut leaves the preamble and whole pages.
    if (image.fileSize != -1 &&
        (image.fileSize < geometry.pageAreaStart || (image.fileSize - geometry.pageAreaStart) % geometry.pageSize != 0))
      return invalid("a file size that cuts into the file's preamble or a page");
    if (image.header && !format.legacy) {
      // The file header a commit writes counts the pages the file has after
      // it, and a size the commit cuts the file to leaves all of them.
      const std::int32_t total = LoadLE<std::int32_t>(image.header->data() + kTotalPageCountOffset);
      const std::int32_t lastUsed = LoadLE<std::int32_t>(image.header->data() + kLastUsedPageNoOffset);
      if (total < 0 || lastUsed < -1 || lastUsed >= total) return invalid("a file header whose page counts disagree");
      if (image.fileSize != -1 && image.fileSize < ImpliedFileSize(total))
        return invalid("a file size that cuts pages its own file header counts");
      if (roomPages >= 0 && total > roomPages) return invalid("a file larger than the disk could ever have held");
    }
    if (image.header) maxPages = std::max<std::int64_t>(maxPages, LoadLE<std::int32_t>(image.header->data() + kTotalPageCountOffset));
    if (maxPages >= 0 && !image.pages.empty() && image.pages.rbegin()->first >= maxPages)
      return invalid("a page past the file's pages");
    if (roomPages >= 0 && !image.pages.empty() && image.pages.rbegin()->first >= roomPages)
      return invalid("a page past what the disk could ever have held");
    return RecordRead::Whole;
  }

  // The size of the file whose header counts total pages.
  std::int64_t ImpliedFileSize(std::int32_t total) const {
    return geometry.pageAreaStart + static_cast<std::int64_t>(total) * geometry.pageSize;
  }
};

// The ChangeCount a file header image holds.
std::int32_t ChangeCountOf(const std::array<std::uint8_t, kFileHeaderSize>& header) {
  return LoadLE<std::int32_t>(header.data() + kChangeCountOffset);
}

// The whole records of one run, in order from the first record's place, in
// a log whose header is missing, counted when the first of them was
// written after a flush of the log (0 otherwise): each record names its
// run's salt, which the header would have given.
int FlushedRunRecords(int fd, std::int64_t size, const TZIDLogGeometry& geometry) {
  std::uint8_t first[kRecordHeaderSize];
  if (size < TZIDRedoLog::kRecordsStart + static_cast<std::int64_t>(kRecordHeaderSize) ||
      !ReadFully(fd, first, sizeof first, TZIDRedoLog::kRecordsStart))
    return 0;
  RunFormat format{false, kRecordHeaderSize, TZIDRedoLog::kRecordsStart, LoadLE<std::uint64_t>(first + 48), 0, 0};
  RecordReader reader(fd, size, geometry, format);
  std::uint8_t head[kRecordHeaderSize];
  int whole = 0;
  bool flushed = false;
  for (std::int64_t at = format.firstRecord;; at += reader.total) {
    if (reader.ReadHead(at, whole == 0, reader.seq + 1, head) != RecordRead::Whole || !reader.ReadWhole(at)) break;
    flushed = flushed || reader.flushedEnd > 0;
    ++whole;
  }
  return flushed ? whole : 0;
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
  // Not a log header: recovery tells what it is. A header lost to zeros
  // before a record is not an empty log.
  if (magic != kLogHeaderMagic)
    return magic != 0 || (got == static_cast<ssize_t>(sizeof start) &&
                          LoadLE<std::uint32_t>(start + kRecordsStart) == kRecordMagic);
  const std::uint8_t* first = start + kRecordsStart;
  return got == static_cast<ssize_t>(sizeof start) && LoadLE<std::uint32_t>(first) == kRecordMagic &&
         LoadLE<std::uint64_t>(first + 48) == LoadLE<std::uint64_t>(start + 8);
}

bool TZIDRedoLog::HoldsRun(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t head[kLogHeaderUsed];
  const bool whole = ReadFully(fd, head, sizeof head, 0) && IsWholeLogHeader(head);
  ::close(fd);
  return whole;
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
    // Nor may the run have grown since: records of a run kept in the log
    // go in place after theirs, and the view would hide them.
    std::uint8_t next[kRecordHeaderSize];
    if (holds && headSize == kRecordHeaderSize &&
        ReadFully(fd, next, sizeof next, crcAt + static_cast<std::int64_t>(kTrailerSize)) &&
        LoadLE<std::uint32_t>(next) == kRecordMagic && LoadLE<std::uint64_t>(next + 8) == mark.lastSequence + 1 &&
        LoadLE<std::uint64_t>(next + 48) == mark.runSalt)
      holds = false;
  }
  ::close(fd);
  return holds;
}

TZIDCommitImage TZIDRedoLog::ReadCommitted(const std::string& path, const TZIDLogGeometry& geometry, int* records,
                                           ViewMark* mark, const TZIDLogOwner* owner, TZIDLogScan* scan,
                                           bool lastRecordOnly) {
  // A reader beside a writer that appends without the file's locks (one
  // writer, whose records go in place only at its checkpoints) may read a
  // record while it is being written and, further on, whole records
  // written after it: the same picture as damage. Damage stays where it
  // is; a record being written is whole at the next look.
  // Damage that is somewhere else at each look is the end of a run still
  // growing (a writer faster than a reading of its whole run): the run
  // ends there, as at a torn tail.
  TZIDCommitImage image = ReadCommittedOnce(path, geometry, records, mark, owner, scan, lastRecordOnly);
  auto appending = [&] { return scan && scan->end == TZIDLogScan::End::Damaged && scan->wholeAfterDamage > 0; };
  if (!appending()) return image;
  for (int look = 1, seen = 1; look < kDamageLooks; ++look) {
    const std::int64_t damagedAt = scan->damagedAt;
    ::usleep(kDamageLookPauseMicros);
    image = ReadCommittedOnce(path, geometry, records, mark, owner, scan, lastRecordOnly);
    if (!appending()) return image;
    // Still there: a record being written takes far less than a pause.
    seen = scan->damagedAt == damagedAt ? seen + 1 : 1;
    if (seen >= kStableDamageLooks) return image;
  }
  scan->end = TZIDLogScan::End::Clean;
  scan->wholeAfterDamage = 0;
  scan->reason.clear();
  return image;
}

TZIDCommitImage TZIDRedoLog::ReadCommittedOnce(const std::string& path, const TZIDLogGeometry& geometry, int* records,
                                               ViewMark* mark, const TZIDLogOwner* owner, TZIDLogScan* scan,
                                               bool lastRecordOnly) {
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
    case HeaderRead::None: {
      // No header: a log created and never flushed, or one whose header was
      // lost with it. A whole record written after a flush of the log (its
      // flushed end past the start) proves the header was on the disk: it
      // was damaged since, and the run behind it is not "no log".
      const int whole = FlushedRunRecords(fd, size, geometry);
      if (whole > 0 && scan) {
        scan->end = TZIDLogScan::End::Damaged;
        scan->damagedAt = 0;
        scan->wholeAfterDamage = whole;
        scan->reason = "its header is lost and " + std::to_string(whole) + " whole records written after a flush follow it";
      }
      return merged;
    }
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
  if (owner) {
    struct statvfs fs;
    if (::fstatvfs(fd, &fs) == 0) {
      const std::int64_t freePages = static_cast<std::int64_t>(
          std::min<unsigned long long>(static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize / geometry.pageSize,
                                       std::numeric_limits<std::int32_t>::max()));
      // With room to spare for growth the file lost with a power loss while
      // the disk filled up since (a quarter of its pages and 1 GiB).
      const std::int64_t pages = std::max<std::int64_t>(owner->totalPageCount, 0);
      reader.roomPages = pages + freePages + pages / 4 + (std::int64_t{1} << 30) / geometry.pageSize;
    }
  }
  std::int64_t at = format.firstRecord;
  std::uint64_t previous = 0;
  int count = 0;
  std::optional<std::int32_t> firstChangeCount, lastChangeCount;
  RecordRead ended = RecordRead::Torn;
  TZIDCommitImage image;
  TZIDCommitImage last;  // with lastRecordOnly
  ViewMark reached;
  for (;; ++count) {
    ended = reader.Read(at, count == 0, previous + 1, merged, maxPages, image);
    if (ended != RecordRead::Whole) break;
    if (image.header) {
      const std::int32_t changeCount = ChangeCountOf(*image.header);
      // Commits count up along a run: a record whose count goes back is an
      // earlier commit's written again, which would replay old pages over
      // newer ones.
      if (lastChangeCount && static_cast<std::int32_t>(static_cast<std::uint32_t>(changeCount) -
                                                       static_cast<std::uint32_t>(*lastChangeCount)) < 0) {
        ended = RecordRead::Invalid;
        reader.reason = "a ChangeCount below the record's before it";
        break;
      }
      if (!firstChangeCount) {
        // A commit counts itself: the file held one less before it (or as
        // many, for writes that are not a commit of their own).
        firstChangeCount = changeCount;
      }
      lastChangeCount = changeCount;
      maxPages = std::max<std::int64_t>(maxPages, LoadLE<std::int32_t>(image.header->data() + kTotalPageCountOffset));
    }
    if (lastRecordOnly) last = image;
    // After a commit the file has the pages its header counts, however it
    // got them: a writer beside others grows the file in place outside its
    // commits, so a later record may stand for a size no record states.
    // Replayed together, the records leave the file as the last one did,
    // never cut to an earlier commit's size under the pages of later ones.
    if (image.header && !format.legacy)
      image.fileSize = reader.ImpliedFileSize(LoadLE<std::int32_t>(image.header->data() + kTotalPageCountOffset));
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
  auto result = [&] { return lastRecordOnly ? std::move(last) : std::move(merged); };
  if (records) *records = count;
  if (mark) *mark = reached;
  if (!scan) return result();
  scan->needsKey = reader.needsKey;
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
  if (format.legacy) return result();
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
      return result();
    }
    if (from + static_cast<std::int64_t>(window.size()) >= size) break;
    from += static_cast<std::int64_t>(window.size()) - 3;  // a magic across windows
  }
  return result();
}

void TZIDRedoLog::FollowRun() {
  // Only a process that died while writing its record leaves one that is
  // not whole here (a power loss leaves the run to an opener alone, which
  // reads it all): a record written in one piece has its trailer written
  // last, one written in pieces its head. So the head and the record's end
  // (its file header entry, the last one, and the trailer) tell it whole,
  // without its pages.
  constexpr std::size_t kTail = kEntryHeaderSize + kFileHeaderSize + kTrailerSize;
  std::int64_t at = std::max(end_, kRecordsStart);
  const std::int64_t size = file_.GetSize();
  std::uint8_t head[kRecordHeaderSize];
  std::uint8_t tail[kTail];
  for (bool first = at == kRecordsStart;; first = false) {
    if (at + static_cast<std::int64_t>(kRecordHeaderSize + kTrailerSize) > size ||
        !file_.ReadAt(head, at, kRecordHeaderSize))
      break;
    const std::uint64_t seq = LoadLE<std::uint64_t>(head + 8);
    if (!IsRunRecordHead(head, geometry_, salt_) || (!first && seq != nextSeq_)) break;
    const std::size_t body = LoadLE<std::uint32_t>(head + 44);
    const std::int64_t total = static_cast<std::int64_t>(kRecordHeaderSize + body + kTrailerSize);
    if (at + total > size) break;
    std::optional<std::int32_t> changeCount;
    if (body >= kEntryHeaderSize + kFileHeaderSize) {
      if (!file_.ReadAt(tail, at + total - static_cast<std::int64_t>(kTail), kTail)) break;
      if (LoadLE<std::int32_t>(tail) == kHeaderEntry && LoadLE<std::uint32_t>(tail + 4) == kFileHeaderSize)
        changeCount = LoadLE<std::int32_t>(tail + kEntryHeaderSize + kChangeCountOffset);
    } else if (!file_.ReadAt(tail, at + total - static_cast<std::int64_t>(kTrailerSize), kTrailerSize)) {
      break;
    }
    const std::uint8_t* trailer = body >= kEntryHeaderSize + kFileHeaderSize ? tail + kTail - kTrailerSize : tail;
    if (LoadLE<std::uint32_t>(trailer + 4) != kCommitMagic) break;
    if (changeCount && fileChangeCount_ &&
        static_cast<std::int32_t>(static_cast<std::uint32_t>(*changeCount) -
                                  static_cast<std::uint32_t>(*fileChangeCount_)) > 0) {
      // Never in the file: the next record goes in its place, with its number.
      nextSeq_ = seq;
      break;
    }
    if (changeCount) lastHeaderRun_ = salt_;
    at += total;
    nextSeq_ = seq + 1;
    ++runRecords_;
    lastRecord_ = -1;  // this process's last record is no longer the log's last
  }
  end_ = at;
  flushedEnd_ = std::max(flushedEnd_, at);
}

}  // namespace zid
