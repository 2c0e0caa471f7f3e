// Writing the redo log's records (format and rules in redo_log.h): a
// commit's record appended, its pages whole or as changed bytes, in pieces
// with its head written last, the log grown ahead of it in steps of zeros,
// and flushed; a big commit's pages written ahead of its record and read
// back for its writes in place; the last record cancelled (CancelLast).
// The log's file and run are redo_log.cpp's.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "common/zero_bytes.h"
#include "crypto/stream_cipher.h"
#include "disk/changed_runs.h"
#include "disk/redo_log.h"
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

// The record being written: its bytes go out through the log's buffer in
// pieces of at most kWriteChunk bytes, so that a big commit is not copied
// whole once more, the CRC running along from the head on once a piece
// goes out (a record written in one piece has its head and body taken in
// one pass at the end; a record begun ahead has its body's joined to the
// head's at the end). A record written in pieces gets its head last: until
// then the zeros in its place end the log.
class TZIDRedoLog::RecordWriter {
 public:
  RecordWriter(TZIDRedoLog& log, const std::uint8_t* head, std::int64_t at, std::int64_t recordEnd, bool ahead)
      : log_(log),
        head_(head),
        at_(at),
        bodyStart_(at + static_cast<std::int64_t>(kRecordHeaderSize)),
        ahead_(ahead),
        written_(ahead ? log.openWritten_ : at),
        crc_(ahead ? log.openCrc_ : 0),
        crcStarted_(ahead),
        headInBuffer_(!ahead) {
    // Room for a whole chunk (and the trailer after it) from the start: a
    // buffer grown on the way holds its old and new storage at once. It is
    // filled by hand (its size is its room, kept between records).
    std::vector<std::uint8_t>& buffer = log_.buffer_;
    const std::size_t room = std::min(kWriteChunk, static_cast<std::size_t>(recordEnd - at)) + kTrailerSize;
    if (buffer.size() < room) buffer.resize(room);
    if (headInBuffer_) {
      std::memset(buffer.data(), 0, kRecordHeaderSize);  // the head goes here at the end
      used_ = crcFrom_ = kRecordHeaderSize;
    }
  }

  // Room for length more bytes of the record, counted as used.
  std::uint8_t* Reserve(std::size_t length) {
    std::vector<std::uint8_t>& buffer = log_.buffer_;
    if (used_ + length > kWriteChunk && used_ > 0) Drain();
    if (used_ + length > buffer.size()) buffer.resize(used_ + length);
    used_ += length;
    return buffer.data() + used_ - length;
  }
  void Emit(const std::uint8_t* bytes, std::size_t length) { std::memcpy(Reserve(length), bytes, length); }
  void EntryHead(PageNo pageNo, std::uint32_t length) {
    std::uint8_t entry[kEntryHeaderSize];
    StoreLE<std::int32_t>(entry, pageNo);
    StoreLE<std::uint32_t>(entry + 4, length);
    Emit(entry, kEntryHeaderSize);
  }
  // A sealed entry's bytes, in the buffer from out on, go under the stream
  // cipher at their place in the body.
  void Seal(std::uint8_t* out, std::size_t length) const {
    const std::int64_t position = written_ + (out - log_.buffer_.data()) - bodyStart_;
    log_.cipher_->Apply(log_.recordNonce_, static_cast<std::uint64_t>(position), out, length);
  }

  // The rest of the record and its trailer written (the trailer never
  // starts a piece of its own), then, for a record written in pieces, its
  // head. body: the body's length, for a record begun ahead.
  void Finish(std::size_t body) {
    std::vector<std::uint8_t>& buffer = log_.buffer_;
    if (headInBuffer_) {
      std::memcpy(buffer.data(), head_, kRecordHeaderSize);
      crcFrom_ = 0;
    }
    crc_ = Crc32(crc_, buffer.data() + crcFrom_, used_ - crcFrom_);
    const std::uint32_t crc = ahead_ ? static_cast<std::uint32_t>(::crc32_combine(Crc32(0, head_, kRecordHeaderSize),
                                                                                  crc_, static_cast<z_off_t>(body)))
                                     : crc_;
    std::uint8_t trailer[kTrailerSize];
    StoreLE<std::uint32_t>(trailer, crc);
    StoreLE<std::uint32_t>(trailer + 4, kCommitMagic);
    // In the room kept for it.
    if (used_ + kTrailerSize > buffer.size()) buffer.resize(used_ + kTrailerSize);
    std::memcpy(buffer.data() + used_, trailer, kTrailerSize);
    used_ += kTrailerSize;
    log_.file_.WriteAt(buffer.data(), kNativePageWrite, written_, used_);
    if (buffer.capacity() > kKeptBuffer) std::vector<std::uint8_t>().swap(buffer);
    if (!headInBuffer_) log_.file_.WriteAt(head_, kNativePageWrite, at_, kRecordHeaderSize);
  }

 private:
  // Writes the bytes of the buffer, the CRC taken over them first.
  void Drain() {
    std::vector<std::uint8_t>& buffer = log_.buffer_;
    if (!crcStarted_) crc_ = Crc32(0, head_, kRecordHeaderSize);
    crcStarted_ = true;
    crc_ = Crc32(crc_, buffer.data() + crcFrom_, used_ - crcFrom_);
    log_.file_.WriteAt(buffer.data(), kNativePageWrite, written_, used_);
    written_ += static_cast<std::int64_t>(used_);
    used_ = crcFrom_ = 0;
    headInBuffer_ = false;  // zeros in the head's place: the record ends there until its head comes
  }

  TZIDRedoLog& log_;
  const std::uint8_t* head_;
  const std::int64_t at_;         // the record's start
  const std::int64_t bodyStart_;  // its body's
  const bool ahead_;              // begun ahead (WriteAhead)
  std::int64_t written_;          // where the buffer's first byte goes
  // The CRC of the bytes before the buffer's: from the head on, or (begun
  // ahead) of the body alone.
  std::uint32_t crc_;
  bool crcStarted_;          // crc_ holds the bytes before the buffer's
  std::size_t crcFrom_ = 0;  // the body bytes of the buffer start here
  std::size_t used_ = 0;     // bytes of the buffer to go
  bool headInBuffer_;
};

TZIDRedoLog::PageEntry TZIDRedoLog::PlanPage(const std::vector<std::uint8_t>& bytes,
                                             const std::vector<std::uint8_t>* before) {
  if (before) {
    PageEntry entry;
    entry.firstRun = runs_.size();
    // A page changed through and through goes whole (no run heads).
    entry.length = ZIDChangedRuns(before->data(), bytes.data(), bytes.size(), runs_, bytes.size() / 2);
    entry.runCount = runs_.size() - entry.firstRun;
    if (entry.length <= bytes.size() / 2) return entry;
    runs_.resize(entry.firstRun);
  }
  // Pages are stored without their trailing zeros (most pages fill from
  // their start: the flushed record shrinks with their free space).
  return PageEntry{ZIDLengthBeforeZeros(bytes.data(), bytes.size()), 0, 0};
}

TZIDRedoLog::RecordPlan TZIDRedoLog::PlanRecord(const TZIDCommitImage& image, bool ahead, const TZIDCommitImage* base,
                                                const std::unordered_set<PageNo>* fullPages) {
  RecordPlan plan;
  plan.body = ahead ? openBody_ : 0;
  plan.entries = ahead ? openEntries_ : 0;
  entries_.clear();
  runs_.clear();
  // An encrypted database's record opens with its keystream's nonce (one
  // begun ahead did when it began).
  plan.nonceEntry = cipher_ && !ahead;
  if (plan.nonceEntry) {
    recordNonce_ = NextNonce();
    plan.body += kEntryHeaderSize + kNonceSize;
    ++plan.entries;
  }
  for (const auto& [pageNo, bytes] : image.pages) {
    const std::vector<std::uint8_t>* before = nullptr;
    if (base && !(fullPages && fullPages->count(pageNo))) {
      // Changes are written over the page in the same form (plain or as
      // stored) only.
      auto it = base->pages.find(pageNo);
      if (it != base->pages.end() && it->second.size() == bytes.size() &&
          base->IsSealed(pageNo) == (cipher_ && image.IsSealed(pageNo)))
        before = &it->second;
    }
    const PageEntry entry = PlanPage(bytes, before);
    plan.body += kEntryHeaderSize + entry.length;
    entries_.push_back(entry);
    ++plan.entries;
  }
  if (image.header) {
    plan.body += kEntryHeaderSize + kFileHeaderSize;
    ++plan.entries;
  }
  // The body's length is stored in 32 bits: a bigger commit cannot be
  // logged, and is refused before anything is written.
  if (plan.body > std::numeric_limits<std::uint32_t>::max())
    throw EZIDException(kNativePageWrite, "Cannot write changes. The commit holds %d MB, more than the redo log takes",
                        static_cast<std::int64_t>(plan.body >> 20));
  return plan;
}

void TZIDRedoLog::StoreRecordHead(std::uint8_t* head, const TZIDLogGeometry& geometry, std::uint64_t seq,
                                  std::int64_t fileSize, const RecordPlan& plan) const {
  StoreLE<std::uint32_t>(head, kRecordMagic);
  StoreLE<std::uint16_t>(head + 4, cipher_ ? kSealedRecordVersion : kRunVersion);
  StoreLE<std::uint16_t>(head + 6, geometry.pageSize);
  StoreLE<std::uint64_t>(head + 8, seq);
  StoreLE<std::int64_t>(head + 16, geometry.pageAreaStart);
  StoreLE<std::int64_t>(head + 24, geometry.headerPosition);
  StoreLE<std::int64_t>(head + 32, fileSize);
  StoreLE<std::uint32_t>(head + 40, plan.entries);
  StoreLE<std::uint32_t>(head + 44, static_cast<std::uint32_t>(plan.body));
  StoreLE<std::uint64_t>(head + 48, salt_);
  StoreLE<std::int64_t>(head + 56, flushedEnd_);
}

void TZIDRedoLog::WriteEntries(RecordWriter& writer, const TZIDCommitImage& image, bool nonceEntry) {
  if (nonceEntry) {
    std::uint8_t nonce[kNonceSize];
    StoreLE<std::uint64_t>(nonce, recordNonce_);
    writer.EntryHead(kNonceEntry, kNonceSize);
    writer.Emit(nonce, kNonceSize);
  }
  std::size_t index = 0;
  for (const auto& [pageNo, bytes] : image.pages) {
    const PageEntry& entry = entries_[index++];
    const bool sealed = cipher_ && image.IsSealed(pageNo);
    const std::uint32_t sealedFlag = sealed ? kSealedEntryFlag : 0;
    if (entry.runCount == 0) {
      writer.EntryHead(pageNo, static_cast<std::uint32_t>(entry.length) | sealedFlag);
      std::uint8_t* out = writer.Reserve(entry.length);
      std::memcpy(out, bytes.data(), entry.length);
      if (sealed) writer.Seal(out, entry.length);
      continue;
    }
    writer.EntryHead(pageNo, static_cast<std::uint32_t>(entry.length) | kChangeEntryFlag | sealedFlag);
    // The runs (mostly a few bytes each) go straight into room made for
    // the whole entry.
    std::uint8_t* const start = writer.Reserve(entry.length);
    std::uint8_t* out = start;
    for (std::size_t r = entry.firstRun; r < entry.firstRun + entry.runCount; ++r) {
      StoreLE<std::uint16_t>(out, runs_[r].offset);
      StoreLE<std::uint16_t>(out + 2, runs_[r].count);
      CopyRun(out + kRunHeaderSize, bytes.data() + runs_[r].offset, runs_[r].count);
      out += kRunHeaderSize + runs_[r].count;
    }
    if (sealed) writer.Seal(start, entry.length);
  }
  if (image.header) {
    // The header names the run that wrote it last (see TZIDLogOwner).
    std::array<std::uint8_t, kFileHeaderSize> header = *image.header;
    StoreLE<std::uint64_t>(header.data() + kLogRunOffset, salt_);
    lastHeaderRun_ = salt_;
    writer.EntryHead(kHeaderEntry, kFileHeaderSize);
    writer.Emit(header.data(), kFileHeaderSize);
  }
}

void TZIDRedoLog::GrowPast(std::int64_t recordEnd, bool flush) {
  if (recordEnd <= extent_) return;
  // Zeros to the next step, flushed with the record. Best effort: on a
  // full disk the record alone is enough. Without a flush now, they start
  // for the disk at once, so that the flush that comes (at the checkpoint)
  // waits for the record alone.
  const std::int64_t grown = (recordEnd + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  try {
    file_.WriteAt(growthZeros, kNativePageWrite, recordEnd, static_cast<std::size_t>(grown - recordEnd));
    if (!flush) file_.StartWriteBack(recordEnd, grown - recordEnd);
    extent_ = grown;
  } catch (const EZIDException&) {}
}

void TZIDRedoLog::RecordFailed(std::int64_t at, std::uint64_t seq, bool whole) noexcept {
  // The record may be whole in the file (a failed flush): it must never be
  // replayed. A record cut short (a failed write) is ignored anyway, so a
  // cancel that fails then leaves nothing to void.
  openAt_ = -1;
  ClearSpilled();
  lastRecord_ = at;
  lastSeq_ = seq;
  if (!CancelLast() && !whole) {
    lastRecord_ = -1;
    cancelFailed_ = false;
  }
}

void TZIDRedoLog::RecordWritten(const TZIDCommitImage& image, bool ahead, std::int64_t at, std::uint64_t seq,
                                std::int64_t recordEnd) {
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
  const RecordPlan plan = PlanRecord(image, ahead, base, fullPages);
  std::uint8_t head[kRecordHeaderSize];
  const std::uint64_t seq = nextSeq_;
  StoreRecordHead(head, geometry, seq, image.fileSize, plan);
  const std::int64_t at = ahead ? openAt_ : end_;
  const std::int64_t recordEnd = at + static_cast<std::int64_t>(kRecordHeaderSize + plan.body + kTrailerSize);
  bool whole = false;  // every byte of the record written
  try {
    RecordWriter writer(*this, head, at, recordEnd, ahead);
    WriteEntries(writer, image, plan.nonceEntry);
    writer.Finish(plan.body);
    GrowPast(recordEnd, flush);
    whole = true;
    if (flush) {
      file_.Flush();
      flushedEnd_ = recordEnd;
    }
  } catch (...) {
    RecordFailed(at, seq, whole);
    throw;
  }
  RecordWritten(image, ahead, at, seq, recordEnd);
}

void TZIDRedoLog::WriteAhead(std::map<PageNo, std::vector<std::uint8_t>>& pages) {
  if (pages.empty()) return;
  if (openAt_ < 0) {
    pageSize_ = static_cast<std::uint16_t>(pages.begin()->second.size());
    Attach();
    // The head's place holds zeros until the record is complete.
    const std::uint8_t zeros[kRecordHeaderSize] = {};
    file_.WriteAt(zeros, kNativePageWrite, end_, kRecordHeaderSize);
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
        file_.WriteAt(entry, kNativePageWrite, openWritten_, sizeof entry);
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
      file_.WriteAt(buffer_.data(), kNativePageWrite, position, buffer_.size());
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
    throw EZIDException(kNativePageRead, "Cannot read page. PageNo: %d", s.pageNo);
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
  // The window is read into whole before it is looked at: it is taken
  // once, at its largest, and never filled with zeros first (a checkpoint
  // after a big commit reads megabytes through it).
  std::unique_ptr<std::uint8_t[]> window;
  std::size_t windowRoom = 0;
  std::vector<std::uint8_t> page(geometry.pageSize);
  for (std::size_t first = 0; first < order.size();) {
    const std::int64_t start = order[first]->position;
    std::int64_t end = start + order[first]->length;
    std::size_t last = first + 1;
    for (; last < order.size(); ++last) {
      const std::int64_t next = order[last]->position + order[last]->length;
      if (next - start > static_cast<std::int64_t>(kWriteChunk)) break;
      end = next;
    }
    const auto length = static_cast<std::size_t>(end - start);
    if (length > windowRoom) {
      window.reset();
      windowRoom = std::max(length, kWriteChunk);
      window = std::make_unique_for_overwrite<std::uint8_t[]>(windowRoom);
    }
    if (!file_.ReadAt(window.get(), start, length))
      throw EZIDException(kNativePageRead, "Cannot read page. PageNo: %d", order[first]->pageNo);
    for (std::size_t i = first; i < last; ++i) {
      const Spilled& s = *order[i];
      // Stored without its trailing zeros.
      const std::uint8_t* bytes = window.get() + (s.position - start);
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
    file_.WriteAt(zero, kNativePageWrite, at, sizeof zero);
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
