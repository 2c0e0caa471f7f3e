// Reading the redo log (format and rules in redo_log.h): the log header and
// each record checked whole in order, its entries checked against what a
// commit writes and merged into one image, the owner checked, and the rest
// of the log searched past the first record that fails to tell damage from
// a torn tail (ReadCommitted); and the cheap looks of other processes at
// the log: whether it holds a record (HasRecord) and whether it still holds
// a reader's view (StillHolds).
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
#include "disk/redo_log.h"
#include "disk/redo_log_format.h"

namespace zid {

using namespace redo_log;

namespace {

// A log's layout, from its first bytes.
struct RunFormat {
  bool legacy = false;  // an earlier engine's records from offset 0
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
    const RecordRead headRead = ReadHead(at, first, expected, head);
    if (headRead != RecordRead::Whole) {
      // A whole record of the run where the next one belongs: a record was
      // dropped or the records were put out of order, never a torn tail
      // (a record written again in the place of another takes its number).
      if (misnumbered && ReadWhole(at)) return Invalid("a sequence number out of its order");
      return headRead;
    }
    if (!ReadWhole(at)) return RecordRead::Torn;
    // A whole record: what it asks must be what a commit writes.
    const RecordRead entriesRead = ReadEntries(head, merged, image);
    if (entriesRead != RecordRead::Whole) return entriesRead;
    return CheckReach(image, maxPages);
  }

  // The entries of the whole record in `record` (its head in head) into
  // image, over merged.
  RecordRead ReadEntries(const std::uint8_t* head, const TZIDCommitImage& merged, TZIDCommitImage& image) {
    const std::uint32_t entries = LoadLE<std::uint32_t>(head + 40);
    const std::uint32_t body = LoadLE<std::uint32_t>(head + 44);
    const std::size_t headSize = format.headSize;
    const bool changesAllowed = format.legacy ? LoadLE<std::uint16_t>(head + 4) == kChangeEntriesVersion : true;
    const bool sealedAllowed = !format.legacy && LoadLE<std::uint16_t>(head + 4) == kSealedRecordVersion;
    image.Clear();
    image.fileSize = LoadLE<std::int64_t>(head + 32);
    std::size_t pos = headSize;
    const std::size_t end = headSize + body;
    std::optional<std::uint64_t> nonce;
    for (std::uint32_t i = 0; i < entries; ++i) {
      if (end - pos < kEntryHeaderSize) return Invalid("its entries pass its end");
      const PageNo pageNo = LoadLE<std::int32_t>(record.data() + pos);
      const std::uint32_t stored = LoadLE<std::uint32_t>(record.data() + pos + 4);
      const bool change = (stored & kChangeEntryFlag) != 0 && changesAllowed;
      const bool sealed = (stored & kSealedEntryFlag) != 0 && sealedAllowed;
      const std::uint32_t length = stored & ~(change ? kChangeEntryFlag : 0u) & ~(sealed ? kSealedEntryFlag : 0u);
      pos += kEntryHeaderSize;
      const bool header = pageNo == kHeaderEntry;
      if (pageNo == kNonceEntry && sealedAllowed) {
        if (nonce || change || sealed || length != kNonceSize || end - pos < length)
          return Invalid("a second or misshapen nonce");
        nonce = LoadLE<std::uint64_t>(record.data() + pos);
        pos += length;
        continue;
      }
      if (pageNo < kHeaderEntry) return Invalid("a negative page number");
      if (header ? length != kFileHeaderSize || change || sealed : length > geometry.pageSize)
        return Invalid("an entry longer than its page");
      if (end - pos < length) return Invalid("its entries pass its end");
      if (sealed && !nonce) return Invalid("enciphered bytes before its nonce");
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
        const RecordRead changeRead = ReadChangeEntry(pageNo, pos, length, sealed, merged, image);
        if (changeRead != RecordRead::Whole) return changeRead;
      } else if (header) {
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
    if (pos != end) return Invalid("bytes after its entries");
    return RecordRead::Whole;
  }

  // A change entry of length bytes at pos in record: its runs written over
  // the page as the records before left it, in its form.
  RecordRead ReadChangeEntry(PageNo pageNo, std::size_t pos, std::size_t length, bool sealed,
                             const TZIDCommitImage& merged, TZIDCommitImage& image) {
    auto earlier = merged.pages.find(pageNo);
    if (earlier == merged.pages.end() || image.pages.count(pageNo))
      return Invalid("changed bytes of a page the log does not hold");
    if (merged.IsSealed(pageNo) != sealed) return Invalid("changed bytes of a page the log holds in another form");
    image.MarkSealed(pageNo, sealed);
    std::vector<std::uint8_t>& page = image.pages[pageNo];
    page = earlier->second;
    std::size_t run = pos;
    const std::size_t entryEnd = pos + length;
    while (run < entryEnd) {
      if (entryEnd - run < kRunHeaderSize) return Invalid("changed bytes pass their entry");
      const std::size_t offset = LoadLE<std::uint16_t>(record.data() + run);
      const std::size_t runLength = LoadLE<std::uint16_t>(record.data() + run + 2);
      run += kRunHeaderSize;
      if (offset + runLength > page.size() || entryEnd - run < runLength)
        return Invalid("changed bytes pass their page");
      std::memcpy(page.data() + offset, record.data() + run, runLength);
      run += runLength;
    }
    return RecordRead::Whole;
  }

  // Whether the pages a record's image writes lie inside the file as its
  // header (or the one before) counts them, and a cut leaves the preamble
  // and whole pages.
  RecordRead CheckReach(const TZIDCommitImage& image, std::int64_t maxPages) {
    if (image.fileSize != -1 &&
        (image.fileSize < geometry.pageAreaStart || (image.fileSize - geometry.pageAreaStart) % geometry.pageSize != 0))
      return Invalid("a file size that cuts into the file's preamble or a page");
    if (image.header && !format.legacy) {
      // The file header a commit writes counts the pages the file has after
      // it, and a size the commit cuts the file to leaves all of them.
      const std::int32_t total = LoadLE<std::int32_t>(image.header->data() + kTotalPageCountOffset);
      const std::int32_t lastUsed = LoadLE<std::int32_t>(image.header->data() + kLastUsedPageNoOffset);
      if (total < 0 || lastUsed < -1 || lastUsed >= total) return Invalid("a file header whose page counts disagree");
      if (image.fileSize != -1 && image.fileSize < ImpliedFileSize(total))
        return Invalid("a file size that cuts pages its own file header counts");
      if (roomPages >= 0 && total > roomPages) return Invalid("a file larger than the disk could ever have held");
    }
    if (image.header)
      maxPages = std::max<std::int64_t>(maxPages, LoadLE<std::int32_t>(image.header->data() + kTotalPageCountOffset));
    if (maxPages >= 0 && !image.pages.empty() && image.pages.rbegin()->first >= maxPages)
      return Invalid("a page past the file's pages");
    if (roomPages >= 0 && !image.pages.empty() && image.pages.rbegin()->first >= roomPages)
      return Invalid("a page past what the disk could ever have held");
    return RecordRead::Whole;
  }

  // A whole record that asks for what no commit writes.
  RecordRead Invalid(const char* what) {
    reason = what;
    return RecordRead::Invalid;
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

// What one reading of a log gives.
struct LogReadResult {
  TZIDCommitImage image;
  int records = 0;  // whole records taken
  // Where they end; none when the reading stopped before the records (no
  // run to read) or gave nothing (a log of another file).
  std::optional<TZIDRedoLog::ViewMark> mark;
  TZIDLogScan scan;
};

// One reading of a log from its start: its header, its whole records in
// order merged into one image (or the last one's alone), the owner
// checked, and, scanning, the rest of the log searched past the first
// record that fails to tell damage from a torn tail.
class LogReading {
 public:
  LogReading(const TZIDLogGeometry& geometry, const TZIDLogOwner* owner, bool scanning, bool lastRecordOnly)
      : geometry_(geometry), owner_(owner), scanning_(scanning), lastRecordOnly_(lastRecordOnly) {}

  LogReadResult Read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct FdCloser {
      int fd;
      ~FdCloser() { ::close(fd); }
    } closer{fd};
    fd_ = fd;
    struct stat st;
    size_ = ::fstat(fd, &st) == 0 ? st.st_size : 0;
    if (!ReadHeader()) return std::move(result_);
    RecordReader reader(fd_, size_, geometry_, format_);
    reader.roomPages = RoomPages();
    const RecordRead ended = ReadRecords(reader);
    // A log with records to replay is taken only by the file it was written
    // for; a log of another file gives nothing.
    if (owner_ && count_ > 0 && !format_.legacy) {
      std::string foreign = ForeignReason();
      if (!foreign.empty()) {
        result_.scan.end = TZIDLogScan::End::Foreign;
        result_.scan.reason = std::move(foreign);
        return std::move(result_);
      }
    }
    result_.image = lastRecordOnly_ ? std::move(last_) : std::move(merged_);
    result_.records = count_;
    result_.mark = reached_;
    TZIDLogScan& scan = result_.scan;
    scan.needsKey = reader.needsKey;
    scan.damagedRecord = count_ + 1;
    if (ended == RecordRead::Invalid) {
      scan.end = TZIDLogScan::End::Damaged;
      scan.damagedAt = at_;
      scan.reason = "record " + std::to_string(count_ + 1) + " asks for " + reader.reason;
    }
    // Whole records of the run past the one that failed, written when the
    // log was on the disk past it, prove that record was flushed: damage,
    // not a torn tail. An earlier engine's log has no flushed ends: its
    // first bad record ends it.
    if (!scanning_ || format_.legacy) return std::move(result_);
    const int whole = WholeRecordsPast(reader, at_);
    if (whole > 0) {
      scan.end = TZIDLogScan::End::Damaged;
      scan.damagedAt = at_;
      scan.wholeAfterDamage = whole;
      if (scan.reason.empty())
        scan.reason = "record " + std::to_string(count_ + 1) + " is damaged and " + std::to_string(whole) +
                      " whole records follow it";
    }
    return std::move(result_);
  }

 private:
  // The log header, into format_; false when the reading ends there (the
  // result says how).
  bool ReadHeader() {
    TZIDLogScan& scan = result_.scan;
    switch (ReadLogHeader(fd_, geometry_.pageSize, format_)) {
      case HeaderRead::None: {
        // No header: a log created and never flushed, or one whose header
        // was lost with it. A whole record written after a flush of the log
        // (its flushed end past the start) proves the header was on the
        // disk: it was damaged since, and the run behind it is not "no log".
        const int whole = scanning_ ? FlushedRunRecords(fd_, size_, geometry_) : 0;
        if (whole > 0) {
          scan.end = TZIDLogScan::End::Damaged;
          scan.damagedAt = 0;
          scan.wholeAfterDamage = whole;
          scan.reason =
              "its header is lost and " + std::to_string(whole) + " whole records written after a flush follow it";
        }
        return false;
      }
      case HeaderRead::Bad:
        scan.end = TZIDLogScan::End::Damaged;
        scan.damagedAt = 0;
        scan.reason = "its header is damaged";
        return false;
      case HeaderRead::OtherGeometry:
        scan.end = TZIDLogScan::End::Foreign;
        scan.reason = "it was written for another page size";
        return false;
      case HeaderRead::Legacy:
        scan.legacy = true;
        return true;
      case HeaderRead::Whole:
        return true;
    }
    return true;
  }

  // Pages the owner's file can reach (-1: no owner, or not known): its
  // pages and what the file system has free, with room to spare for growth
  // the file lost with a power loss while the disk filled up since (a
  // quarter of its pages and 1 GiB).
  std::int64_t RoomPages() const {
    struct statvfs fs;
    if (!owner_ || ::fstatvfs(fd_, &fs) != 0) return -1;
    const std::int64_t freePages = static_cast<std::int64_t>(
        std::min<unsigned long long>(static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize / geometry_.pageSize,
                                     std::numeric_limits<std::int32_t>::max()));
    const std::int64_t pages = std::max<std::int64_t>(owner_->totalPageCount, 0);
    return pages + freePages + pages / 4 + (std::int64_t{1} << 30) / geometry_.pageSize;
  }

  // The whole records from the first on, merged; at_ is left at the first
  // record not taken, and how it failed is returned.
  RecordRead ReadRecords(RecordReader& reader) {
    std::int64_t maxPages = owner_ ? owner_->totalPageCount : -1;
    TZIDCommitImage image;
    at_ = format_.firstRecord;
    for (;; ++count_) {
      const RecordRead read = reader.Read(at_, count_ == 0, previous_ + 1, merged_, maxPages, image);
      if (read != RecordRead::Whole) return read;
      if (image.header) {
        const std::int32_t changeCount = ChangeCountOf(*image.header);
        // Commits count up along a run: a record whose count goes back is
        // an earlier commit's written again, which would replay old pages
        // over newer ones.
        if (lastChangeCount_ && static_cast<std::int32_t>(static_cast<std::uint32_t>(changeCount) -
                                                          static_cast<std::uint32_t>(*lastChangeCount_)) < 0) {
          reader.reason = "a ChangeCount below the record's before it";
          return RecordRead::Invalid;
        }
        // A commit counts itself: the file held one less before it (or as
        // many, for writes that are not a commit of their own).
        if (!firstChangeCount_) firstChangeCount_ = changeCount;
        lastChangeCount_ = changeCount;
        maxPages = std::max<std::int64_t>(maxPages, LoadLE<std::int32_t>(image.header->data() + kTotalPageCountOffset));
      }
      if (lastRecordOnly_) last_ = image;
      Merge(reader, std::move(image));
      if (count_ == 0) reached_.runSalt = format_.legacy ? reader.seq : format_.salt;
      reached_.lastRecord = at_;
      reached_.lastSequence = reader.seq;
      reached_.lastCrc = reader.crc;
      previous_ = reader.seq;
      at_ += reader.total;
    }
  }

  // A whole record's image merged over the records before it.
  void Merge(const RecordReader& reader, TZIDCommitImage&& image) {
    // After a commit the file has the pages its header counts, however it
    // got them: a writer beside others grows the file in place outside its
    // commits, so a later record may stand for a size no record states.
    // Replayed together, the records leave the file as the last one did,
    // never cut to an earlier commit's size under the pages of later ones.
    if (image.header && !format_.legacy)
      image.fileSize = reader.ImpliedFileSize(LoadLE<std::int32_t>(image.header->data() + kTotalPageCountOffset));
    // A cut drops the pages past it that earlier records wrote.
    if (image.fileSize >= 0) {
      const PageNo firstCut = static_cast<PageNo>(std::min<std::int64_t>(
          (image.fileSize - geometry_.pageAreaStart) / geometry_.pageSize, std::numeric_limits<PageNo>::max()));
      merged_.pages.erase(merged_.pages.lower_bound(firstCut), merged_.pages.end());
    }
    merged_.Overlay(std::move(image));
  }

  // Why the records read are not the owner's ("": they are): the same
  // database (identity), its header last written by the run's own records
  // or by the run the file stood at when it began, and a ChangeCount the
  // run leads from or to. A copy of the file restored from another time,
  // or another database put in its place, fails one.
  std::string ForeignReason() const {
    if (format_.identity != 0 && owner_->identity != 0 && format_.identity != owner_->identity)
      return "it names another database";
    if (owner_->logRun != format_.salt && owner_->logRun != format_.baseRun)
      return "the database file was written since by other commits";
    if (firstChangeCount_) {
      const std::uint32_t low = static_cast<std::uint32_t>(*firstChangeCount_) - 1u;
      const std::uint32_t span = static_cast<std::uint32_t>(*lastChangeCount_) - low;
      if (static_cast<std::uint32_t>(owner_->changeCount) - low > span)
        return "the database file's ChangeCount is not one its records lead from or to";
    }
    return {};
  }

  // The whole records of the run found first past the record at failedAt,
  // among those written when the log was on the disk past it (0: none).
  int WholeRecordsPast(RecordReader& reader, std::int64_t failedAt) const {
    std::vector<std::uint8_t> window;
    constexpr std::size_t kWindow = 1 << 20;
    for (std::int64_t from = failedAt + 1; from + static_cast<std::int64_t>(kRecordHeaderSize) <= size_;) {
      window.resize(static_cast<std::size_t>(std::min<std::int64_t>(kWindow, size_ - from)));
      if (!ReadFully(fd_, window.data(), window.size(), from)) break;
      const std::size_t usable = window.size() >= 4 ? window.size() - 3 : 0;
      for (std::size_t i = 0; i < usable; ++i) {
        if (window[i] != 'Z') continue;
        if (LoadLE<std::uint32_t>(window.data() + i) != kRecordMagic) continue;
        const std::int64_t candidate = from + static_cast<std::int64_t>(i);
        std::uint8_t head[kRecordHeaderSize];
        if (reader.ReadHead(candidate, true, 0, head) != RecordRead::Whole || reader.seq < previous_ + 1 ||
            reader.flushedEnd <= failedAt)
          continue;
        const int whole = WholeRunFrom(reader, candidate);
        if (whole > 0) return whole;
      }
      if (from + static_cast<std::int64_t>(window.size()) >= size_) break;
      from += static_cast<std::int64_t>(window.size()) - 3;  // a magic across windows
    }
    return 0;
  }

  // The whole records of the run from the one at `at` on, whose head
  // reader took last, counted while they follow one another.
  static int WholeRunFrom(RecordReader& reader, std::int64_t at) {
    std::uint8_t head[kRecordHeaderSize];
    std::uint64_t expected = reader.seq;
    int whole = 0;
    while (reader.ReadHead(at, whole == 0, expected, head) == RecordRead::Whole && reader.ReadWhole(at)) {
      ++whole;
      expected = reader.seq + 1;
      at += reader.total;
    }
    return whole;
  }

  const TZIDLogGeometry& geometry_;
  const TZIDLogOwner* owner_;
  const bool scanning_;
  const bool lastRecordOnly_;
  int fd_ = -1;
  std::int64_t size_ = 0;
  RunFormat format_;
  LogReadResult result_;
  TZIDCommitImage merged_;
  TZIDCommitImage last_;        // with lastRecordOnly
  std::int64_t at_ = 0;         // the record being read; after the records, the first not taken
  std::uint64_t previous_ = 0;  // the sequence number of the last record taken
  int count_ = 0;               // records taken
  std::optional<std::int32_t> firstChangeCount_, lastChangeCount_;
  TZIDRedoLog::ViewMark reached_;
};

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
    return magic != 0 ||
           (got == static_cast<ssize_t>(sizeof start) && LoadLE<std::uint32_t>(start + kRecordsStart) == kRecordMagic);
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
    holds =
        holds && LoadLE<std::uint32_t>(first) == kLogHeaderMagic && LoadLE<std::uint64_t>(first + 8) == mark.runSalt;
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
  auto readOnce = [&] { return LogReading(geometry, owner, scan != nullptr, lastRecordOnly).Read(path); };
  // A reader beside a writer that appends without the file's locks (one
  // writer, whose records go in place only at its checkpoints) may read a
  // record while it is being written and, further on, whole records
  // written after it: the same picture as damage. Damage stays where it
  // is; a record being written is whole at the next look.
  // Damage that is somewhere else at each look is the end of a run still
  // growing (a writer faster than a reading of its whole run): the run
  // ends there, as at a torn tail.
  LogReadResult result = readOnce();
  std::optional<ViewMark> reached = result.mark;  // the last look's that reached its records' end
  auto appending = [&] {
    return scan && result.scan.end == TZIDLogScan::End::Damaged && result.scan.wholeAfterDamage > 0;
  };
  if (appending()) {
    bool settled = false;
    for (int look = 1, seen = 1; look < kDamageLooks && !settled; ++look) {
      const std::int64_t damagedAt = result.scan.damagedAt;
      ::usleep(kDamageLookPauseMicros);
      result = readOnce();
      if (result.mark) reached = result.mark;
      // Still there: a record being written takes far less than a pause.
      seen = result.scan.damagedAt == damagedAt ? seen + 1 : 1;
      settled = !appending() || seen >= kStableDamageLooks;
    }
    if (!settled) {
      result.scan.end = TZIDLogScan::End::Clean;
      result.scan.wholeAfterDamage = 0;
      result.scan.reason.clear();
    }
  }
  if (records) *records = result.records;
  if (mark && reached) *mark = *reached;
  if (scan) *scan = std::move(result.scan);
  return std::move(result.image);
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
