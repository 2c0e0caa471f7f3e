// The commits of TZIDDiskPageManager (disk_page_manager.h) that wait in
// memory for the checkpoint, the checkpoint that writes them in place, and
// a big commit's new pages placed straight in the file. Gathering a commit
// and its record are disk_commit.cpp's.
//
// Opened by one writing process, a commit is then done: its pages stay in
// memory as committed (served to this process's reads; those the cache
// holds unchanged kept once, in the cached page's buffer, an encrypted
// database's plain there as in the queue) and go in place
// at the next checkpoint, when the log passes kCheckpointLogSize, at close and
// before anything copies or renames the file, under CloseState 1 as before;
// the file is flushed and only then the log emptied. A checkpoint that
// fails half-way leaves the log whole: it is tried again, and an opener
// after a crash replays it. A commit that cuts the file goes in place at
// once (with what waits before it), its record flushed first.
//
// A big commit of one writing process writes its new pages (past the
// committed end, see FirstPageToPlace) straight into the file and flushes
// it before its record, which then holds the rest of the commit.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"

namespace zid {

PageNo TZIDDiskPageManager::CommittedLastUsedPageNo() {
  std::uint8_t bytes[kFileHeaderSize];
  file_.ReadAtStrict(bytes, kNativeHeaderRead, headerPosition_, kFileHeaderSize);
  PageNo last = TZIDFileHeader::Decode(bytes).LastUsedPageNo;
  if (const auto& waiting = queue_.Image().header)
    last = std::max(last, TZIDFileHeader::Decode(waiting->data()).LastUsedPageNo);
  // A page freed since keeps its older copy in the log's records, which a
  // replay would write over whatever went to its place without a record.
  if (log_) last = std::max(last, log_->HighestPageNo());
  return last;
}

PageNo TZIDDiskPageManager::FirstPageToPlace(const SessionRecord& session) {
  // Pages spilled before the commit have it flush the file anyway: then
  // every new page goes in place.
  if (!spill_.HasUnflushedSpills() && std::int64_t(session.privatePages.Count()) * PageSize() < kPlaceInFileSize)
    return TZIDSpillState::kNothingToPlace;
  const PageNo last = CommittedLastUsedPageNo();
  // The session's pages are in page-number order: count those past it.
  std::int64_t count = 0;
  for (std::int32_t i = session.privatePages.Count() - 1; i >= 0 && session.privatePages.PageNoAt(i) > last; --i)
    ++count;
  return (spill_.HasUnflushedSpills() && count > 0) || count * PageSize() >= kPlaceInFileSize
             ? last + 1
             : TZIDSpillState::kNothingToPlace;
}

void TZIDDiskPageManager::PlaceInFile(PageNo pageNo, const std::uint8_t* buffer, bool sealed) {
  // Copies gathered before (a freed page's version) are older.
  overlay_.DropGathered(pageNo);
  // A reader holding one committed state under the commit lock must not see
  // the file change under it.
  LockFileForWritesInPlace();
  // Sealed pages are enciphered in groups, side by side, on their way.
  if (sealed) spill_.PlaceSealed(PageOffset(pageNo), buffer, PageSize());
  else spill_.Place(PageOffset(pageNo), buffer, PageSize());
}

void TZIDDiskPageManager::SealPages(std::uint8_t* const* pages, std::size_t count, PageNo first) {
  std::array<std::uint8_t*, kSealBatch> data{};
  for (std::size_t begin = 0; begin < count;) {
    const std::uint8_t cipher = pages[begin][page_header::kPageCipher];
    std::size_t n = 0;
    for (; n < kSealBatch && begin + n < count && pages[begin + n][page_header::kPageCipher] == cipher; ++n) {
      StampDataCRC(pages[begin + n]);
      data[n] = pages[begin + n] + kPageHeaderSize;
    }
    if (!encryption_.EncryptEach(cipher, data.data(), n, PageDataSize(), password_.Password))
      throw EZIDException(kNativePageEncrypt, "Encrypt page error. PageNo: %d", first);
    begin += n;
  }
}

void TZIDDiskPageManager::ForEachStored(const TZIDCommitImage& image,
                                        const std::function<void(PageNo, const std::uint8_t*, std::size_t)>& emit) {
  if (image.sealed.Empty()) {
    for (const auto& [pageNo, bytes] : image.pages) emit(pageNo, bytes.data(), bytes.size());
    return;
  }
  std::vector<StoredSource> pages;
  pages.reserve(image.pages.size());
  for (const auto& [pageNo, bytes] : image.pages)
    pages.push_back(StoredSource{pageNo, bytes.data(), bytes.size(), image.IsSealed(pageNo)});
  ForEachStored(pages, emit);
}

void TZIDDiskPageManager::ForEachStored(const std::vector<StoredSource>& pages,
                                        const std::function<void(PageNo, const std::uint8_t*, std::size_t)>& emit) {
  // Sealed pages are copied into sealBuffer_ and sealed together once
  // kSealBatch are held; pages between them wait with them, so that all go
  // out in order (consecutive pages share a write).
  struct Held {
    PageNo pageNo;
    const std::uint8_t* bytes;  // null: in sealBuffer_'s slot
    std::size_t size;
    std::size_t slot;
  };
  std::vector<Held> held;
  std::array<std::uint8_t*, kSealBatch> slotPages{};
  std::size_t slots = 0;
  sealBuffer_.resize(kSealBatch * PageSize());
  auto release = [&] {
    if (slots > 0) SealPages(slotPages.data(), slots, held.front().pageNo);
    for (const Held& h : held) emit(h.pageNo, h.bytes ? h.bytes : sealBuffer_.data() + h.slot * PageSize(), h.size);
    held.clear();
    slots = 0;
  };
  for (const StoredSource& page : pages) {
    if (!page.sealed || page.size != PageSize()) {
      if (held.empty()) emit(page.pageNo, page.bytes, page.size);
      else held.push_back(Held{page.pageNo, page.bytes, page.size, 0});
      continue;
    }
    if (slots == kSealBatch) release();
    std::uint8_t* slot = sealBuffer_.data() + slots * PageSize();
    std::memcpy(slot, page.bytes, PageSize());
    slotPages[slots] = slot;
    held.push_back(Held{page.pageNo, nullptr, PageSize(), slots});
    ++slots;
  }
  release();
}

void TZIDDiskPageManager::SealInPlace(std::map<PageNo, std::vector<std::uint8_t>>& pages,
                                      const TZIDCommitImage& marks) {
  std::array<std::uint8_t*, kSealBatch> group{};
  std::size_t count = 0;
  PageNo first = 0;
  for (auto& [pageNo, bytes] : pages) {
    if (!marks.IsSealed(pageNo) || bytes.size() != PageSize()) continue;
    if (count == kSealBatch) {
      SealPages(group.data(), count, first);
      count = 0;
    }
    if (count == 0) first = pageNo;
    group[count++] = bytes.data();
  }
  if (count > 0) SealPages(group.data(), count, first);
}

void TZIDDiskPageManager::KeepLogged(TZIDCommitImage&& image) {
  queue_.Keep(std::move(image), [this](PageNo pageNo) { StopSharing(pageNo); });
}

void TZIDDiskPageManager::ShareLoggedWithCache() {
  // A pass each time the queue has taken a number of pages more, not per
  // commit: a page shared is copied back at its next pin, and the pages a
  // run of commits keeps changing would go back and forth; what a pass
  // leaves (pages the cache does not hold) is not walked again at once.
  if (!queue_.SharingDue()) return;
  queue_.ShareWithCache(
      [this](PageNo pageNo, const std::vector<std::uint8_t>& bytes) -> TZIDPage* {
        TZIDPage* cached = CachedPage(pageNo);
        // Compared byte for byte: a cached page may be older than what
        // waits (read before a direct write patched the waiting copy, say).
        const bool same = cached && cached->UseCount() == 0 && !cached->isStale_ && !cached->IsDirty() &&
                          cached->HasBuffer() && bytes.size() == PageSize() &&
                          std::memcmp(cached->Buffer(), bytes.data(), PageSize()) == 0;
        return same ? cached : nullptr;
      },
      [](TZIDPage& cached) { ShareBuffer(cached, true); });
}

void TZIDDiskPageManager::UnshareBuffer(TZIDPage& page) {
  queue_.TakeBack(page.GetPageNo(), page.Buffer(), PageSize());
  TZIDPageManager::UnshareBuffer(page);
}

void TZIDDiskPageManager::StopSharing(PageNo pageNo) {
  if (TZIDPage* cached = CachedPage(pageNo)) ShareBuffer(*cached, false);
}

void TZIDDiskPageManager::ForgetLogged() {
  queue_.Forget([this](PageNo pageNo) { StopSharing(pageNo); });
}

void TZIDDiskPageManager::AfterCommit(bool durable) {
  // Multi-user commits keep their records in the run (every process
  // appends to it, and its records replay in order); in transient-open
  // mode every commit is checkpointed at once.
  const bool now = (MultiUser() && !KeepsRun()) || log_->Size() > kCheckpointLogSize;
  if (!now) return;
  try {
    CheckpointHeld(durable);
  } catch (...) {
    // The commit is complete; the log keeps it until a checkpoint succeeds.
  }
}

void TZIDDiskPageManager::WriteLoggedInPlace() {
  if (queue_.Empty() && !log_->WroteAhead()) return;
  LockFileForWritesInPlace();
  // Commits that were not flushed still reach the file in order: their
  // records on the disk before any of their pages go in place (and the
  // pages before the log is emptied), so that a power loss cannot leave a
  // torn file behind. Two flushes per checkpoint, not per commit.
  if (queue_.LogFlushOwed()) {
    log_->Flush();
    queue_.LogFlushed();
  }
  const TZIDCommitImage& logged = queue_.Image();
  if (logged.header) {
    std::array<std::uint8_t, kFileHeaderSize> committing = *logged.header;
    committing[kCloseStateOffset] = kCloseStateCommitting;
    file_.WriteAt(committing.data(), kNativeHeaderWrite, headerPosition_, kFileHeaderSize);
    placedCommitting_ = committing;
  }
  ApplyImage(logged, [&](TZIDCoalescingWriter& writer) {
    // In page order, so that consecutive pages share a write.
    // Those of an encrypted database are plain there, as they wait: they
    // are sealed on their way like the queue's own copies.
    std::vector<StoredSource> inCache;
    inCache.reserve(queue_.InCache().size());
    for (const PageNo pageNo : queue_.InCache())
      inCache.push_back(StoredSource{pageNo, CachedPage(pageNo)->Buffer(), PageSize(), logged.IsSealed(pageNo)});
    std::sort(inCache.begin(), inCache.end(),
              [](const StoredSource& a, const StoredSource& b) { return a.pageNo < b.pageNo; });
    ForEachStored(inCache, [&](PageNo pageNo, const std::uint8_t* bytes, std::size_t size) {
      writer.Add(PageOffset(pageNo), bytes, size);
    });
    // Pages of the last record that went to the log ahead of it are there
    // alone, newer than what waits in memory for them.
    if (log_->WroteAhead())
      log_->ReadWrittenAhead(Geometry(), [&](PageNo pageNo, const std::uint8_t* bytes) {
        writer.Add(PageOffset(pageNo), bytes, PageSize());
      });
  });
  ForgetLogged();
}

void TZIDDiskPageManager::CheckpointHeld(bool flush, bool deleteLog) {
  LockFileForWritesInPlace();
  // A file left half-written is completed from the whole log, never left
  // torn under an emptied one.
  if (state_.Is(TZIDCommitStateKind::kTorn)) {
    RecoverFromLog(/*lastRecordOnly=*/KeepsRun());
    queue_.FileFlushed();
    return;
  }
  WriteLoggedInPlace();
  // Pages of commits that were not flushed are on the disk before the log
  // that holds them is emptied (in multi-user mode other processes' too).
  if (flush || queue_.FileFlushOwed() || MultiUser()) file_.Flush();
  if (deleteLog) log_->Discard();
  else log_->Reset();
  queue_.FileFlushed();
  CheckInvariants();
}

void TZIDDiskPageManager::Checkpoint(bool flush, bool deleteLog) {
  if (!file_.IsWritable() || !log_) {
    if (flush && file_.IsOpen()) file_.Flush();
    return;
  }
  CommitLock commitLock(*this, kNativeCommitLocked);
  AllocationLock lock(*this, /*retry=*/true, kNativeCommitLocked);
  if (state_.Is(TZIDCommitStateKind::kRecordToVoid) && !VoidFailedRecord()) std::rethrow_exception(voidFailure_);
  TZIDCommitImage& pending = overlay_.Pending();
  if (deferWrites_ && !pending.Empty()) {
    if (!file_.NamesOpenFile())
      throw EZIDException(kNativeFileChangedOutside,
                          "Cannot write changes. Database file was modified by external application");
    WriteLoggedInPlace();
    WriteCommit(pending, /*durable=*/false);
    pending.Clear();
  }
  CheckpointHeld(flush, deleteLog);
}

void TZIDDiskPageManager::ApplyImage(const TZIDCommitImage& image,
                                     const std::function<void(TZIDCoalescingWriter&)>& afterPages) {
  // Pages with consecutive numbers go in one write.
  TZIDCoalescingWriter writer(file_, kNativePageWrite, TZIDSpillState::kPlaceChunk);
  ForEachStored(image, [&](PageNo pageNo, const std::uint8_t* bytes, std::size_t size) {
    writer.Add(PageOffset(pageNo), bytes, size);
  });
  if (afterPages) afterPages(writer);
  writer.Flush();
  // The file ends where the commit left it: cut to a size it recorded, or
  // grown to the pages its header counts where the growth was made in place
  // and lost (a power loss keeps the pages written since, not the size).
  const std::int64_t size = file_.GetSize();
  std::int64_t counted = image.fileSize;
  if (image.header)
    counted = std::max(
        counted,
        pageAreaStart_ +
            static_cast<std::int64_t>(LoadLE<std::int32_t>(image.header->data() + kTotalPageCountOffset)) * PageSize());
  if (image.fileSize >= 0 && image.fileSize < size) file_.SetSize(image.fileSize);
  else if (counted > size) file_.SetSize(counted);
  if (image.header) file_.WriteAt(image.header->data(), kNativeHeaderWrite, headerPosition_, kFileHeaderSize);
}

}  // namespace zid
