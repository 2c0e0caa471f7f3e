// The redo log's file and its run (format and rules in redo_log.h): the log
// opened or created and its name flushed, a new run begun with a new log
// header (salt, identity, base run), the log found emptied or replaced by
// another process, and the log emptied (Reset) or deleted (Discard).
// Records are written by redo_log_append.cpp, read and replayed by
// redo_log_read.cpp; logs kept aside are redo_log_salvage.cpp's.
#include "disk/redo_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "common/platform.h"
#include "disk/file_names.h"
#include "disk/file_trace.h"
#include "disk/redo_log_format.h"

namespace zid {

using namespace redo_log;

namespace {

std::uint64_t RandomSequence() {
  std::random_device device;
  std::uint64_t v = (std::uint64_t{device()} << 32) ^ device();
  return v >> 2;  // room to count up
}

}  // namespace

void TZIDCommitImage::Overlay(const TZIDCommitImage& later) {
  for (const auto& [pageNo, bytes] : later.pages) {
    pages[pageNo] = bytes;
    MarkSealed(pageNo, later.IsSealed(pageNo));
  }
  if (later.header) header = later.header;
  if (later.fileSize >= 0) fileSize = later.fileSize;
}

void TZIDCommitImage::Overlay(TZIDCommitImage&& later) {
  for (auto& [pageNo, bytes] : later.pages) {
    pages[pageNo] = std::move(bytes);
    MarkSealed(pageNo, later.IsSealed(pageNo));
  }
  if (later.header) header = later.header;
  if (later.fileSize >= 0) fileSize = later.fileSize;
  later.Clear();
}

TZIDRedoLog::TZIDRedoLog(std::string databaseFileName) : path_(PathFor(databaseFileName)) {}

TZIDRedoLog::~TZIDRedoLog() = default;

std::string TZIDRedoLog::PathFor(const std::string& databaseFileName) { return databaseFileName + "-log"; }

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
      CopyRunToNewFile();
      kept = end_;
      runRecords_ = std::max(runRecords_, 2);  // its records may be many
    }
    try {
      file_.Close();
    } catch (...) {}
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
    if (file_.ReadAt(head, 0, sizeof head) && IsWholeLogHeader(head) && LoadLE<std::uint64_t>(head + 16) == identity_)
      salt = LoadLE<std::uint64_t>(head + 8);
    if (salt != salt_ || salt == 0) {
      end_ = 0;
      salt_ = salt;
      runRecords_ = 0;
      flushedEnd_ = 0;
      lastRecord_ = -1;
    }
    // Other processes' records of the run since this one's last go before it.
    if (salt_ != 0) FollowRun();
  }
  if (salt_ == 0) {
    BeginRun();
    // Beside other writers the run's header is on the disk before the
    // database file is marked for its first record (see
    // TZIDDiskPageManager::WriteCommit): a marked file beside a log that
    // holds a run but no record is then one whose commit stopped before its
    // record.
    if (!soleWriter_) file_.Flush();
  }
  if (end_ < kRecordsStart) end_ = kRecordsStart;
  if (nextSeq_ == 0) nextSeq_ = RandomSequence();
}

void TZIDRedoLog::CopyRunToNewFile() {
  if (ZIDCreateFileIfMissing(path_)) ZIDFlushDirectoryOf(path_);
  TZIDDatabaseFile moved;
  moved.Open(path_, kAccessReadWrite, kShareReadWrite);
  std::vector<std::uint8_t> chunk;
  for (std::int64_t at = 0; at < end_;) {
    chunk.resize(static_cast<std::size_t>(std::min<std::int64_t>(kWriteChunk, end_ - at)));
    if (!file_.ReadAt(chunk.data(), at, chunk.size()))
      throw EZIDException(kNativePageRead, "Cannot read file:'%s'", path_);
    moved.WriteAt(chunk.data(), kNativePageWrite, at, chunk.size());
    at += static_cast<std::int64_t>(chunk.size());
  }
  moved.Flush();  // some were flushed before: they stay on the disk
  moved.Close();
}

std::uint64_t TZIDRedoLog::OpenRun(const TZIDLogGeometry& geometry) {
  if (openAt_ < 0) {
    pageSize_ = geometry.pageSize;
    geometry_ = geometry;
    Attach();
    attachedForNext_ = true;
  }
  return salt_;
}

std::uint64_t TZIDRedoLog::NextNonce() {
  if (noncesDrawn_ == 0) nonceBase_ = (RandomSequence() << 2) ^ RandomSequence();
  return nonceBase_ + noncesDrawn_++;
}

void TZIDRedoLog::BeginRun() {
  salt_ = 0;
  std::uint64_t salt = 0;
  while (salt == 0) salt = RandomSequence();
  std::uint8_t head[kLogHeaderUsed] = {};
  StoreLE<std::uint32_t>(head, kLogHeaderMagic);
  StoreLE<std::uint16_t>(head + 4, cipher_ ? (soleWriter_ ? kSealedRunVersion : kSealedKeptRunVersion)
                                           : (soleWriter_ ? kRunVersion : kKeptRunVersion));
  StoreLE<std::uint16_t>(head + 6, pageSize_);
  StoreLE<std::uint64_t>(head + 8, salt);
  StoreLE<std::uint64_t>(head + 16, identity_);
  StoreLE<std::uint64_t>(head + 24, baseRun_);
  StoreLE<std::uint32_t>(head + kLogHeaderCrcAt, Crc32(0, head, kLogHeaderCrcAt));
  file_.WriteAt(head, kNativePageWrite, 0, sizeof head);
  salt_ = salt;
  end_ = kRecordsStart;
  extent_ = std::max(extent_, kRecordsStart);
  flushedEnd_ = 0;
  runRecords_ = 0;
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
      throw EZIDException(kNativeFileTruncate, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                          path_, 0, error, ZIDSystemErrorMessage(error));
    }
    if (TZIDFileTrace* trace = ZIDFileTraceListener()) trace->Resized(path_, 0);
  }
  lastRecord_ = -1;
  cancelFailed_ = false;
  highestPageNo_ = -1;
}

}  // namespace zid
