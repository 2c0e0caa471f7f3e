// Writing the redo log's records (format and rules in redo_log.h): a
// commit's record appended, its pages whole or as changed bytes, in pieces
// with its head written last, the log grown ahead of it in steps of zeros,
// and flushed; a big commit's pages written ahead of its record and read
// back for its writes in place; the last record cancelled (CancelLast).
// The log's file and run are redo_log.cpp's.
#include "disk/redo_log.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <zlib.h>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/zero_bytes.h"
#include "crypto/stream_cipher.h"
#include "disk/changed_runs.h"
#include "disk/redo_log_format.h"

namespace zid {

using namespace redo_log;

namespace {

// The log grows in steps of written zeros: a record that lands on blocks
// the file already holds is flushed without a change of size or block
// allocation, which the file system must journal (about half again the
// cost of the flush of an appended record).
constexpr std::int64_t kGrowthStep = 512 << 10;
// Zeros for the log's growth steps: never written to, so its pages stay the
// system's shared zero page and cost this process no memory.
std::uint8_t growthZeros[kGrowthStep];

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

void TZIDRedoLog::Append(const TZIDCommitImage& image, const TZIDLogGeometry& geometry, bool flush,
                         const TZIDCommitImage* base, const std::unordered_set<PageNo>* fullPages) {
  const bool ahead = openAt_ >= 0;
  pageSize_ = geometry.pageSize;
  geometry_ = geometry;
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
  // An encrypted database's record opens with its keystream's nonce (one
  // begun ahead did when it began).
  const bool nonceEntry = cipher_ && !ahead;
  if (nonceEntry) {
    recordNonce_ = NextNonce();
    body += kEntryHeaderSize + kNonceSize;
    ++entries;
  }
  for (const auto& [pageNo, bytes] : image.pages) {
    PageEntry entry;
    const std::vector<std::uint8_t>* before = nullptr;
    if (base && !(fullPages && fullPages->count(pageNo))) {
      // Changes are written over the page in the same form (plain or as
      // stored) only.
      auto it = base->pages.find(pageNo);
      if (it != base->pages.end() && it->second.size() == bytes.size() &&
          base->IsSealed(pageNo) == (cipher_ && image.IsSealed(pageNo)))
        before = &it->second;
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
  StoreLE<std::uint16_t>(head + 4, cipher_ ? kSealedRecordVersion : kRunVersion);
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
    // A sealed entry's bytes, in buffer_ from out on, go under the stream
    // cipher at their place in the body.
    const std::int64_t bodyStart = at + static_cast<std::int64_t>(kRecordHeaderSize);
    auto seal = [&](std::uint8_t* out, std::size_t length) {
      const std::int64_t position = written + (out - buffer_.data()) - bodyStart;
      cipher_->Apply(recordNonce_, static_cast<std::uint64_t>(position), out, length);
    };
    if (nonceEntry) {
      std::uint8_t nonce[kNonceSize];
      StoreLE<std::uint64_t>(nonce, recordNonce_);
      entryHead(kNonceEntry, kNonceSize);
      emit(nonce, kNonceSize);
    }
    std::size_t index = 0;
    for (const auto& [pageNo, bytes] : image.pages) {
      const PageEntry& entry = entries_[index++];
      const bool sealed = cipher_ && image.IsSealed(pageNo);
      const std::uint32_t sealedFlag = sealed ? kSealedEntryFlag : 0;
      if (entry.runCount == 0) {
        entryHead(pageNo, static_cast<std::uint32_t>(entry.length) | sealedFlag);
        std::uint8_t* out = reserve(entry.length);
        std::memcpy(out, bytes.data(), entry.length);
        if (sealed) seal(out, entry.length);
        continue;
      }
      entryHead(pageNo, static_cast<std::uint32_t>(entry.length) | kChangeEntryFlag | sealedFlag);
      // The runs (mostly a few bytes each) go straight into room made for
      // the whole entry.
      std::uint8_t* const start = reserve(entry.length);
      std::uint8_t* out = start;
      for (std::size_t r = entry.firstRun; r < entry.firstRun + entry.runCount; ++r) {
        StoreLE<std::uint16_t>(out, runs_[r].offset);
        StoreLE<std::uint16_t>(out + 2, runs_[r].count);
        CopyRun(out + kRunHeaderSize, bytes.data() + runs_[r].offset, runs_[r].count);
        out += kRunHeaderSize + runs_[r].count;
      }
      if (sealed) seal(start, entry.length);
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
    if (cipher_) {
      // The record's nonce first, as in one written at once. The pages
      // written ahead go as stored: they go in place right after the
      // record, so the page chaining they need then is run once, here.
      recordNonce_ = NextNonce();
      std::uint8_t entry[kEntryHeaderSize + kNonceSize];
      StoreLE<std::int32_t>(entry, kNonceEntry);
      StoreLE<std::uint32_t>(entry + 4, static_cast<std::uint32_t>(kNonceSize));
      StoreLE<std::uint64_t>(entry + kEntryHeaderSize, recordNonce_);
      try {
        file_.WriteAt(entry, 10469, openWritten_, sizeof entry);
      } catch (...) {
        AbandonAhead();
        throw;
      }
      openCrc_ = Crc32(0, entry, sizeof entry);
      openWritten_ += static_cast<std::int64_t>(sizeof entry);
      openBody_ = sizeof entry;
      openEntries_ = 1;
    }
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

}  // namespace zid
