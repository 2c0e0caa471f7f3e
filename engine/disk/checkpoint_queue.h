// TZIDCheckpointQueue: the commits of one writing process that are whole
// in the redo log and not yet in place in the database file, held in
// memory until the checkpoint writes them there (disk_checkpoint.cpp). It
// keeps their newest pages, header and size (a later commit's win), the
// pages whose bytes a cached page's buffer serves instead of a copy of
// their own, the pages changed since their record (their next record
// carries them whole), spare page entries for the next commit's copies,
// and the two flushes the waiting commits owe: the log's (commits recorded
// without one) before any of their pages goes in place, and the file's
// (durable commits recorded, or pages put in place without one) before the
// log is emptied.
//
// The queue knows nothing of the page cache: where a page stops being
// served by its cached page, it says so to the caller, who unmarks the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_set>
#include <vector>

#include "common/types.h"
#include "disk/redo_log.h"

namespace zid {

class TZIDPage;

class TZIDCheckpointQueue {
 public:
  using PageEntry = std::map<PageNo, std::vector<std::uint8_t>>::node_type;
  // Called for a page whose waiting bytes a cached page served until now.
  using StopSharing = std::function<void(PageNo)>;

  // The waiting commits' own copies, header and size.
  const TZIDCommitImage& Image() const { return logged_; }
  // Nothing waits (neither a copy of its own nor one a cached page serves).
  bool Empty() const { return logged_.Empty() && inCache_.empty(); }
  // Whether a waiting commit holds the page (its own copy, or its cached page's).
  bool Holds(PageNo pageNo) const { return logged_.pages.count(pageNo) || ServedByCache(pageNo); }
  bool ServedByCache(PageNo pageNo) const { return !inCache_.empty() && inCache_.count(pageNo); }
  const std::unordered_set<PageNo>& InCache() const { return inCache_; }
  // Pages changed (WritePagePart) since their record: the log's image of
  // them lacks those bytes.
  const std::unordered_set<PageNo>& Patched() const { return patched_; }

  // pageNo's entry in image, added (from a spare entry when one is kept)
  // when missing; added says which.
  std::vector<std::uint8_t>& Entry(TZIDCommitImage& image, PageNo pageNo, bool& added);
  // Takes a logged commit's pages (later ones win), keeping the entries
  // and buffers it replaces for the next commit's copies.
  void Keep(TZIDCommitImage&& image, const StopSharing& stopSharing);
  // Copies older than pages written to the log ahead of a record: dropped.
  void Drop(PageNo pageNo, const StopSharing& stopSharing);
  // The page's waiting bytes are its cached page's no longer; false when
  // they were not.
  bool EndSharing(PageNo pageNo) { return inCache_.erase(pageNo) != 0; }
  // count bytes at offset of the waiting copy of pageNo (if any) take buffer's.
  void Patch(PageNo pageNo, std::uint32_t offset, const void* buffer, std::uint32_t count);
  // A cached page that served pageNo's waiting bytes is about to change or
  // go: the bytes become the queue's own copy, sealed (plain, an encrypted
  // database's) as the copy it replaced was: a shared page keeps its mark
  // in Image() while the cached page serves it.
  void TakeBack(PageNo pageNo, const std::uint8_t* bytes, std::size_t size);

  // The sharing pass is due: the queue took kOwnLoggedCopies pages of its
  // own more than the last pass left.
  bool SharingDue() const { return logged_.pages.size() >= ownAfterShare_ + kOwnLoggedCopies; }
  // One pass: each page for which cachedCopy (given the page and its
  // waiting bytes) answers a cached page holding the same bytes is served
  // by that page from now on; share(page) marks it so. A failed allocation
  // ends the pass early; the rest keep their own copies.
  void ShareWithCache(const std::function<TZIDPage*(PageNo, const std::vector<std::uint8_t>&)>& cachedCopy,
                      const std::function<void(TZIDPage&)>& share);

  // Everything forgotten (in place now, or never to go); spare entries kept.
  void Forget(const StopSharing& stopSharing);
  void ClearSpares() { spares_.clear(); }

  // ---- the flushes the waiting commits owe ----
  // A record appended: without its flush the log owes one; a durable one
  // leaves the file owing one before the log is emptied.
  void Recorded(bool durable) { (durable ? fileFlushOwed_ : logFlushOwed_) = true; }
  // Pages put in place without a flush of the file, or a durable commit
  // recorded since the last checkpoint: the file owes a flush.
  void OweFileFlush() { fileFlushOwed_ = true; }
  bool LogFlushOwed() const { return logFlushOwed_; }
  bool FileFlushOwed() const { return fileFlushOwed_; }
  // The log was flushed: its records' pages may go in place, and the file
  // then owes the flush.
  void LogFlushed() {
    logFlushOwed_ = false;
    fileFlushOwed_ = true;
  }
  // The file was flushed and the log emptied (or replayed).
  void FileFlushed() { fileFlushOwed_ = false; }
  // A file made or opened: nothing owed.
  void ResetFlushes() { logFlushOwed_ = fileFlushOwed_ = false; }

 private:
  TZIDCommitImage logged_;
  std::unordered_set<PageNo> patched_;
  std::unordered_set<PageNo> inCache_;
  // Past this many pages of the queue's own more than the last sharing
  // pass left (ownAfterShare_), the cache's copies serve.
  static constexpr std::size_t kOwnLoggedCopies = 64;
  std::size_t ownAfterShare_ = 0;
  // Entries of commit images, with their page buffers, to copy the next
  // commit's pages into.
  std::vector<PageEntry> spares_;
  static constexpr std::size_t kSparePages = 16;
  bool logFlushOwed_ = false;
  bool fileFlushOwed_ = false;
};

}  // namespace zid
