// The database file under the page cache: create / open / close, the
// preamble, page addressing, page I/O through the encryption hook, and
// commits through the redo log with recovery from it.
#include "disk/disk_page_manager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/byte_order.h"
#include "common/crc.h"
#include "common/exception.h"
#include "common/platform.h"
#include "crypto/cipher.h"

namespace zid {
namespace {

// Closes a raw descriptor on every path.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

// Offset of CloseState in the file header.
constexpr int kCloseStateOffset = 42;

std::string SignatureForMessage(const TZIDFileHeader& h) {
  std::string s = h.SignatureText();
  return s.substr(0, s.find('\0'));
}

}  // namespace

TZIDDiskPageManager::TZIDDiskPageManager() { SetPageSizes(kDefaultPageSize, kPageHeaderSize); }

TZIDDiskPageManager::~TZIDDiskPageManager() {
  try {
    if (file_.IsOpen()) file_.Close();
  } catch (...) {
  }
  freeSpace_.reset();
}

void TZIDDiskPageManager::ResetPositions() {
  headerPosition_ = 0;
  cryptoBlockPosition_ = kCryptoBlockOffset;
  lockAreaPosition_ = kLockAreaOffset;
  nextObjectIDPosition_ = kNextObjectIDOffset;
  pageAreaStart_ = kPageAreaOffset;
}

TZIDDatabaseFreeSpaceManager& TZIDDiskPageManager::FreeSpace() {
  if (!freeSpace_) throw EZIDException(10459, "Error - database file is not opened.");
  return *freeSpace_;
}

// ---- allocation lock ----

bool TZIDDiskPageManager::LockAllocation(bool retry) {
  if (allocationLockCount_ > 0) {
    ++allocationLockCount_;
    return true;
  }
  allocationLockPosition_ = lockAreaPosition_ + kAllocationLockByte;
  if (!LocksInProcessOnly()) {
    bool ok = retry ? file_.LockBytesWithRetry(allocationLockPosition_, 1)
                    : file_.LockBytes(allocationLockPosition_, 1);
    if (!ok) return false;
    allocationInFile_ = true;
  }
  allocationLockCount_ = 1;
  // A process that died writing a commit in place left its record in the
  // log: whoever takes the lock next completes that commit before going on.
  if (log_ && file_.IsWritable() &&
      (recoveryNeeded_ || (MultiUser() && TZIDRedoLog::HasRecord(log_->Path())))) {
    try {
      RecoverFromLog();
    } catch (...) {
      UnlockAllocation();
      throw;
    }
  }
  return true;
}

bool TZIDDiskPageManager::LocksInProcessOnly() const {
  return holdsSoleWriterLock_ && deferWrites_ && !recoveryNeeded_ && !ZIDTransientOpenMode();
}

void TZIDDiskPageManager::LockFileForWritesInPlace() {
  if (commitLockCount_ > 0 && !commitInFile_) {
    if (!file_.LockBytesWithRetry(commitLockPosition_, 1)) throw EZIDException(20213, "Database is locked");
    commitInFile_ = true;
  }
  if (allocationLockCount_ > 0 && !allocationInFile_) {
    if (!file_.LockBytesWithRetry(allocationLockPosition_, 1)) throw EZIDException(20213, "Database is locked");
    allocationInFile_ = true;
  }
}

void TZIDDiskPageManager::CompleteInterruptedCommit() {
  if (!MultiUser() || !log_ || !file_.IsWritable() || allocationLockCount_ > 0) return;
  if (!TZIDRedoLog::HasRecord(log_->Path())) return;
  // A living writer holds the allocation lock until its record is checkpointed
  // away; the taker of a free lock finds a dead writer's record and completes it.
  AllocationLock lock(*this, /*retry=*/true, 20213);
}

void TZIDDiskPageManager::UnlockAllocation() noexcept {
  if (allocationLockCount_ == 0) return;
  if (--allocationLockCount_ > 0) return;
  if (!std::exchange(allocationInFile_, false)) return;
  try {
    if (file_.IsOpen()) file_.UnlockBytes(allocationLockPosition_, 1);
  } catch (...) {
    // Only a file that cannot be reopened fails here; its locks went with it.
  }
}

TZIDDiskPageManager::AllocationLock::AllocationLock(TZIDDiskPageManager& manager, bool retry,
                                                    int nativeCode)
    : manager_(manager) {
  if (!manager_.LockAllocation(retry)) throw EZIDException(nativeCode, "Database is locked");
}

TZIDDiskPageManager::CommitLock::CommitLock(TZIDDiskPageManager& manager, int nativeCode)
    : manager_(manager) {
  if (manager_.commitLockCount_ > 0) {
    ++manager_.commitLockCount_;
    return;
  }
  manager_.commitLockPosition_ = manager_.lockAreaPosition_ + kCommitLockByte;
  if (!manager_.LocksInProcessOnly()) {
    if (!manager_.file_.LockBytesWithRetry(manager_.commitLockPosition_, 1))
      throw EZIDException(nativeCode, "Database is locked");
    manager_.commitInFile_ = true;
  }
  manager_.commitLockCount_ = 1;
}

TZIDDiskPageManager::CommitLock::~CommitLock() { manager_.UnlockCommit(); }

void TZIDDiskPageManager::UnlockCommit() noexcept {
  if (commitLockCount_ == 0 || --commitLockCount_ > 0) return;
  if (!std::exchange(commitInFile_, false)) return;
  try {
    if (file_.IsOpen()) file_.UnlockBytes(commitLockPosition_, 1);
  } catch (...) {
    // Only a file that cannot be reopened fails here; its locks went with it.
  }
}

// ---- create / open / close ----

void TZIDDiskPageManager::CreateDatabaseFile(const std::string& fileName,
                                             const TZIDPassword& password,
                                             std::uint16_t pagesPerExtent,
                                             std::uint16_t pageSize) {
  if (file_.IsOpen()) throw EZIDException(10461, "Error - database file %s is in use.", file_.FileName());
  if (pageSize <= kPageHeaderSize) throw EZIDException(10478, "Invalid page size = %d", pageSize);
  if (pagesPerExtent == 0) throw EZIDException(10479, "Invalid pages per extent = %d", pagesPerExtent);
  SetPageSizes(pageSize, kPageHeaderSize);
  password_ = password;
  bool encrypted = !password.Empty();
  // An unknown code would leave every page in plain text under a password.
  if (encrypted && !ZIDIsCipherCode(password.CryptoAlgorithm))
    throw EZIDException(30447, "Unknown cipher: %d", password.CryptoAlgorithm);
  file_.Create(fileName);
  try {
    ResetPositions();
    allocationLockCount_ = 0;
    allocationInFile_ = commitInFile_ = false;
    pending_.Clear();
    ForgetLogged();
    logView_.Clear();
    recoveryNeeded_ = false;
    durableSinceCheckpoint_ = false;
    logUnflushed_ = placedUnflushed_ = false;
    unflushedSpills_.clear();
    failedSpills_.clear();
    spillFailure_ = nullptr;
    // A log left by an earlier file of this name must never be replayed
    // into this one.
    log_ = std::make_unique<TZIDRedoLog>(fileName);
    log_->Discard(/*forGood=*/true);
    deferWrites_ = true;
    log_->SetSoleWriter(true);
    header_ = TZIDFileHeader::Fresh(pageSize, pagesPerExtent, encrypted);
    cryptoBlock_ = TZIDCryptoBlock{};
    if (encrypted) {
      cryptoBlock_.CryptoAlgorithm = password.CryptoAlgorithm;
      for (auto& b : cryptoBlock_.PasswordCheckData) b = static_cast<std::uint8_t>(ZIDRandom(255));
      cryptoBlock_.PasswordCheckCRC = ZIDCrc32(cryptoBlock_.PasswordCheckData.data(), 256);
      if (!encryption_.Encrypt(password.CryptoAlgorithm, cryptoBlock_.PasswordCheckData.data(), 256,
                               password.Password))
        throw EZIDException(30448, "Cannot encrypt the password check block");
    }
    std::uint8_t bytes[kCryptoBlockSize];
    header_.Encode(bytes);
    file_.WriteAt(bytes, 10462, headerPosition_, kFileHeaderSize);
    cryptoBlock_.Encode(bytes);
    file_.WriteAt(bytes, 10462, cryptoBlockPosition_, kCryptoBlockSize);
    lockArea_.fill(0);
    StoreLE<std::uint16_t>(lockArea_.data(), kLockAreaSize);
    file_.WriteAt(lockArea_.data(), 10462, lockAreaPosition_, kLockAreaSize);
    if (file_.LockBytesWithRetry(nextObjectIDPosition_, 1)) {
      TZIDByteLockGuard unlock(file_, nextObjectIDPosition_);
      if (file_.IsWritable()) {
        std::uint8_t zero[kNextObjectIDSize] = {};
        file_.WriteAt(zero, 30404, nextObjectIDPosition_, kNextObjectIDSize);
      }
    }
    freeSpace_ = std::make_unique<TZIDDatabaseFreeSpaceManager>(*this);
  } catch (...) {
    freeSpace_.reset();
    log_.reset();
    try {
      file_.Close();
    } catch (...) {
    }
    throw;
  }
}

bool TZIDDiskPageManager::ReadOnlyProbe(const std::string& fileName, bool multiUser) {
  // Opening for writing with the share mode of the coming open, and writing
  // the first byte back, tells whether this process may write the file.
  int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  FdGuard guard{fd};
  if (::flock(fd, (multiUser ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) return true;
  std::uint8_t first;
  if (::pread(fd, &first, 1, 0) != 1) return false;
  return ::pwrite(fd, &first, 1, 0) != 1;
}

void TZIDDiskPageManager::OpenDatabaseFile(const std::string& fileName,
                                           const TZIDPassword& password, bool& multiUser,
                                           bool exclusive, bool& needsRepair, bool& readOnly) {
  if (file_.IsOpen()) throw EZIDException(10462, "Error - database file %s is in use.", file_.FileName());
  password_ = password;
  needsRepair = false;
  struct stat st;
  if (!readOnly && ::stat(fileName.c_str(), &st) == 0) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      // The read-only attribute: the mode has no write bit (root would be
      // let through by access(), so the bits are what count).
      readOnly = true;
      multiUser = false;
    } else if (ReadOnlyProbe(fileName, multiUser)) {
      readOnly = true;
    }
  }
  SetMultiUser(multiUser);
  exclusive_ = exclusive;
  ResetPositions();
  allocationLockCount_ = 0;
  allocationInFile_ = commitInFile_ = false;
  pending_.Clear();
  ForgetLogged();
  logView_.Clear();
  log_.reset();
  deferWrites_ = false;
  recoveryNeeded_ = false;
  durableSinceCheckpoint_ = false;
  logUnflushed_ = placedUnflushed_ = false;
  unflushedSpills_.clear();
  failedSpills_.clear();
  spillFailure_ = nullptr;
  if (readOnly) {
    file_.Open(fileName, kAccessReadOnly, kShareReadWrite);
  } else if (exclusive) {
    file_.Open(fileName, kAccessReadWrite, kShareNone);
    multiUser = false;
    SetMultiUser(false);
  } else {
    file_.Open(fileName, kAccessReadWrite, kShareReadWrite);
  }

  commitLockCount_ = 0;
  snapshots_ = 0;
  // A writer may replay the log below: readers must not see it half done;
  // a reader takes its view of the log whole.
  CommitLock commitLock(*this, 20230);
  AllocationLock lock(*this, /*retry=*/true, 20230);
  headerPosition_ = file_.FindHeader();
  ReadHeader();
  if (std::memcmp(header_.Signature.data(), kZIDSignature, kSignatureSize) != 0)
    throw EZIDException(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                        SignatureForMessage(header_), kZIDSignature);
  // Sizes read from the file are checked before anything is addressed with them.
  if (header_.PageSize <= kPageHeaderSize || header_.PagesPerExtent == 0 ||
      header_.TotalPageCount < 0 || header_.LastUsedPageNo < -1 ||
      header_.LastUsedPageNo >= header_.TotalPageCount)
    throw EZIDException(20237, "Invalid database format");
  SetPageSizes(header_.PageSize, kPageHeaderSize);

  cryptoBlockPosition_ = headerPosition_ + header_.HeaderSize;
  lockAreaPosition_ = cryptoBlockPosition_ + kCryptoBlockSize;
  std::uint8_t block[kCryptoBlockSize];
  file_.ReadAtStrict(block, 30439, cryptoBlockPosition_, kCryptoBlockSize);
  cryptoBlock_ = TZIDCryptoBlock::Decode(block);
  if (header_.IsEncrypted()) {
    password_.CryptoAlgorithm = cryptoBlock_.CryptoAlgorithm;
    auto check = cryptoBlock_.PasswordCheckData;
    encryption_.Decrypt(password_.CryptoAlgorithm, check.data(), check.size(), password_.Password);
    if (ZIDCrc32(check.data(), check.size()) != cryptoBlock_.PasswordCheckCRC)
      throw EZIDException(30445, "Cannot open database - incorrect password");
  }
  if (cryptoBlockPosition_ + cryptoBlock_.CryptoBlockSize != lockAreaPosition_)
    throw EZIDException(20237, "Invalid database format");
  std::uint8_t sizeBytes[2];
  file_.ReadAtStrict(sizeBytes, 30439, lockAreaPosition_, 2);
  std::uint16_t lockAreaSize = LoadLE<std::uint16_t>(sizeBytes);
  lockArea_.fill(0);
  StoreLE<std::uint16_t>(lockArea_.data(), lockAreaSize);
  nextObjectIDPosition_ = lockAreaPosition_ + lockAreaSize;
  pageAreaStart_ = nextObjectIDPosition_ + kNextObjectIDSize;

  // Complete commits in the log go into the file (or, for a reader, into
  // its view of it) before any page is read.
  if (file_.IsWritable()) {
    TakeSoleWriterLock();
    log_ = std::make_unique<TZIDRedoLog>(fileName);
    deferWrites_ = !MultiUser();
    log_->SetSoleWriter(deferWrites_);
    // The commit and allocation locks are held since the start of the open,
    // so no other process is writing a commit: a record in the log is one
    // a process left when it died in a commit, or one a single writer left
    // without its checkpoint (its pages were never written in place). It
    // is completed now, before any page is read.
    if (!MultiUser() || TZIDRedoLog::HasRecord(log_->Path())) RecoverFromLog();
    const TZIDLogOwner stored = LogOwnerOnDisk();
    log_->SetIdentity(stored.identity);
    log_->SetBaseRun(stored.logRun);
  } else {
    TakeLogView(/*atOpen=*/true);
  }
  ReadHeader();
  needsRepair = header_.CloseState != kCloseStateConsistent || header_.Version < kMinSoundVersion;
  if (header_.TotalPageCount < 0 || header_.LastUsedPageNo < -1 ||
      header_.LastUsedPageNo >= header_.TotalPageCount)
    throw EZIDException(20237, "Invalid database format");
  freeSpace_ = std::make_unique<TZIDDatabaseFreeSpaceManager>(*this);
}

void TZIDDiskPageManager::TakeSoleWriterLock() {
  const std::int64_t position = lockAreaPosition_ + kSoleWriterLockByte;
  // A single-user writer keeps the byte for as long as the file is open; a
  // multi-user writer only looks, and stays out while another process holds
  // it, before it touches the log (the same refusal it would meet at the
  // session slots, which that writer holds as well).
  const bool held = MultiUser() ? file_.IsByteLocked(position) : !file_.LockBytes(position);
  if (held)
    throw EZIDException(20094,
                        "Cannot connect session. Maximum connections quantity exceeded or database "
                        "is open in single-user mode");
  holdsSoleWriterLock_ = !MultiUser();
}

void TZIDDiskPageManager::CloseDatabaseFile() {
  std::exception_ptr failure;
  if (file_.IsOpen() && file_.IsWritable() && log_ && file_.NamesOpenFile()) {
    try {
      // The log is deleted, not emptied first: a crash before the delete
      // leaves whole records the file holds already, and replaying them
      // writes the same bytes again.
      Checkpoint(/*flush=*/false, /*deleteLog=*/true);
    } catch (...) {
      // The file closes anyway; its log keeps what the file may lack.
      failure = std::current_exception();
    }
  }
  // What still waits in memory is in place now, or left to the log. Forgotten
  // before the cache goes: a page serving a waiting copy would otherwise be
  // copied out only to be thrown away (and a failed copy stop the close).
  ForgetLogged();
  // Cached pages belong to this file; none may be served from another one.
  // Dropped after the checkpoint, which writes some of them in place as
  // the waiting copies they serve.
  ClearCache();
  freeSpace_.reset();
  log_.reset();
  if (std::exchange(holdsSoleWriterLock_, false)) {
    try {
      if (file_.IsOpen()) file_.UnlockBytes(lockAreaPosition_ + kSoleWriterLockByte);
    } catch (...) {
      // Only a file that cannot be reopened fails here; its locks went with it.
    }
  }
  pending_.Clear();
  sparePages_.clear();
  logView_.Clear();
  allocationLockCount_ = 0;
  commitLockCount_ = 0;
  allocationInFile_ = commitInFile_ = false;
  voidPending_ = false;
  voidFailure_ = nullptr;
  encryption_.Forget();
  if (file_.IsOpen()) file_.Close();
  if (failure) std::rethrow_exception(failure);
}

// ---- header ----

void TZIDDiskPageManager::ReadHeader() {
  if (!file_.IsOpen()) throw EZIDException(10459, "Error - database file is not opened.");
  header_ = TZIDFileHeader{};
  for (const TZIDCommitImage* image : {const_cast<const TZIDCommitImage*>(batch_), &std::as_const(pending_),
                                       &std::as_const(logged_), &std::as_const(logView_)}) {
    if (image == &logView_ && image->header) image = &LogView();
    if (image && image->header) {
      header_ = TZIDFileHeader::Decode(image->header->data());
      return;
    }
  }
  std::uint8_t bytes[kFileHeaderSize];
  file_.ReadAtStrict(bytes, 10464, headerPosition_, kFileHeaderSize);
  header_ = TZIDFileHeader::Decode(bytes);
}

void TZIDDiskPageManager::WriteHeader(bool check) {
  if (!file_.IsOpen()) throw EZIDException(10460, "Error - database file is not opened.");
  std::uint8_t bytes[kFileHeaderSize];
  if (ZIDTransientOpenMode()) {
    file_.ReadAtStrict(bytes, 10464, headerPosition_, kFileHeaderSize);
    TZIDFileHeader stored = TZIDFileHeader::Decode(bytes);
    // A commit of this process's own that stopped half-way in place (its
    // log completes it) is no other program's.
    const bool ours = placedCommitting_ && std::memcmp(placedCommitting_->data(), bytes, kFileHeaderSize) == 0;
    if (check && !ours && stored.ChangeCount != header_.ChangeCount &&
        stored.CloseState == kCloseStateCommitting)
      throw EZIDException(20196, "Cannot write changes. Database file was modified by external application");
  }
  header_.Encode(bytes);
  if (TZIDCommitImage* target = WriteTarget()) {
    target->header.emplace();
    std::memcpy(target->header->data(), bytes, kFileHeaderSize);
    return;
  }
  file_.WriteAt(bytes, 10462, headerPosition_, kFileHeaderSize);
}

// ---- page addressing and direct access ----

std::int64_t TZIDDiskPageManager::PageOffset(PageNo pageNo) const {
  if (pageNo < 0) throw EZIDException(10471, "Invalid PageNo = %d", pageNo);
  return pageAreaStart_ + static_cast<std::int64_t>(pageNo) * PageSize();
}

void TZIDDiskPageManager::ReadPagePart(void* buffer, PageNo pageNo, std::uint32_t count,
                                       std::uint32_t offset) {
  std::uint64_t end = std::uint64_t{offset} + count;
  if (end > PageSize())
    throw EZIDException(10476, "Error - invalid page offset = %d, page size = %d", end, PageSize());
  if (const std::uint8_t* page = PendingPage(pageNo)) {
    std::memcpy(buffer, page + offset, count);
    return;
  }
  file_.ReadAtStrict(buffer, 10474, PageOffset(pageNo) + offset, count);
}

void TZIDDiskPageManager::WritePagePart(const void* buffer, PageNo pageNo, std::uint32_t count,
                                        std::uint32_t offset) {
  std::uint64_t end = std::uint64_t{offset} + count;
  if (end > PageSize())
    throw EZIDException(10477, "Error - invalid page offset = %d, page size = %d", end, PageSize());
  // The cached page keeps its bytes: a waiting copy it served becomes
  // logged_'s own, to take these.
  if (!loggedInCache_.empty() && loggedInCache_.count(pageNo)) UnshareBuffer(*CachedPage(pageNo));
  // Direct access goes to the file at once; a copy of the page waiting
  // for a commit takes the same bytes, so that the commit keeps them.
  file_.WriteAt(buffer, 10475, PageOffset(pageNo) + offset, count);
  for (TZIDCommitImage* image : {batch_, &pending_, &logged_}) {
    if (!image) continue;
    auto it = image->pages.find(pageNo);
    if (it == image->pages.end()) continue;
    std::memcpy(it->second.data() + offset, buffer, count);
    // The log's image of the page lacks these bytes: the page's next record
    // carries it whole.
    if (image == &logged_) patchedLogged_.insert(pageNo);
  }
}

std::int32_t TZIDDiskPageManager::ReadPageVersion(PageNo pageNo) {
  if (!MultiUser() || pageNo < 0 || !file_.IsOpen()) return kFreedPageVersion;
  std::uint8_t bytes[4];
  if (const std::uint8_t* page = PendingPage(pageNo))
    return LoadLE<std::int32_t>(page + page_header::kPageVersion);
  try {
    if (!file_.ReadAt(bytes, PageOffset(pageNo) + page_header::kPageVersion, 4))
      return kFreedPageVersion;
  } catch (const EZIDException&) {
    return kFreedPageVersion;
  }
  return LoadLE<std::int32_t>(bytes);
}

void TZIDDiskPageManager::WritePageVersion(PageNo pageNo, std::int32_t version) {
  std::uint8_t bytes[4];
  StoreLE(bytes, version);
  TZIDCommitImage* target = WriteTarget();
  if (!target) {
    file_.WriteAt(bytes, 20198, PageOffset(pageNo) + page_header::kPageVersion, 4);
    return;
  }
  // The whole page goes with the commit, its version changed.
  auto it = target->pages.find(pageNo);
  if (it == target->pages.end()) {
    std::vector<std::uint8_t> page(PageSize(), 0);
    if (!LoadPageBytes(pageNo, page.data())) std::fill(page.begin(), page.end(), 0);
    it = target->pages.emplace(pageNo, std::move(page)).first;
  }
  std::memcpy(it->second.data() + page_header::kPageVersion, bytes, 4);
}

bool TZIDDiskPageManager::LockPageBytes(PageNo pageNo, std::uint32_t offset, std::uint32_t count) {
  return file_.LockBytes(PageOffset(pageNo) + offset, count);
}

bool TZIDDiskPageManager::UnlockPageBytes(PageNo pageNo, std::uint32_t offset, std::uint32_t count) {
  return file_.UnlockBytes(PageOffset(pageNo) + offset, count);
}

bool TZIDDiskPageManager::IsPageByteLocked(PageNo pageNo, std::uint32_t offset, std::uint32_t count) {
  return file_.IsRegionLocked(PageOffset(pageNo) + offset, count);
}

bool TZIDDiskPageManager::PeekPageByteLocked(PageNo pageNo, std::uint32_t offset, std::uint32_t count) {
  return file_.PeekRegionLocked(PageOffset(pageNo) + offset, count);
}

// ---- object IDs and the file tail ----

std::int32_t TZIDDiskPageManager::NextObjectID() {
  if (!file_.IsOpen()) throw EZIDException(30399, "Error - database file is not opened.");
  if (!file_.LockBytesWithRetry(nextObjectIDPosition_, 1))
    throw EZIDException(30401, "Cannot get NextObjectID. File area is Locked.");
  TZIDByteLockGuard unlock(file_, nextObjectIDPosition_);
  std::uint8_t bytes[kNextObjectIDSize];
  file_.ReadAtStrict(bytes, 30400, nextObjectIDPosition_, kNextObjectIDSize);
  std::int32_t next = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(LoadLE<std::int32_t>(bytes)) + 1u);
  if (file_.IsWritable()) {
    StoreLE(bytes, next);
    file_.WriteAt(bytes, 30404, nextObjectIDPosition_, kNextObjectIDSize);
    return next;
  }
  // Not stored: a reader of a read-only file gets a value unlikely to clash.
  return next + ZIDRandom(10000);
}

void TZIDDiskPageManager::TruncateFreeTail() {
  AllocationLock lock(*this, /*retry=*/true, 20231);
  ReadHeader();
  std::int32_t tail = header_.TotalPageCount - 1 - header_.LastUsedPageNo;
  if (tail <= 0) return;
  std::int32_t total = header_.TotalPageCount - tail;
  ResizeFile(pageAreaStart_ + static_cast<std::int64_t>(total) * PageSize());
  header_.TotalPageCount = total;
  WriteHeader(false);
}

void TZIDDiskPageManager::ResizeFile(std::int64_t size) {
  const std::int64_t current = file_.GetSize();
  TZIDCommitImage* target = WriteTarget();
  if (size < current) {
    // Pages cut off may still hold the committed state: the cut waits for
    // the commit that frees them.
    if (target) target->fileSize = size;
    else file_.SetSize(size);
    return;
  }
  if (size > current) {
    file_.SetSize(size);
    try {
      file_.Reserve(current, size - current);
    } catch (...) {
      try {
        file_.SetSize(current);
      } catch (...) {
      }
      throw;
    }
  }
  if (target) target->fileSize = size;
}

// ---- page manager slots ----

std::int32_t TZIDDiskPageManager::PageCount() {
  // Under a read snapshot no commit can change the header. Otherwise the
  // header is read under the allocation lock, waited for as a commit waits:
  // another process's commit or allocation holds it only briefly.
  std::optional<AllocationLock> lock;
  if (snapshots_ == 0) lock.emplace(*this, /*retry=*/true, 20236);
  ReadHeader();
  // No more than the file holds: a header that claims more pages (a tail
  // cut off before the header was written, or damage) must not have callers
  // size scans and bitmaps by pages that do not exist.
  const std::int64_t held = (file_.GetSize() - pageAreaStart_) / PageSize();
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(held, 0, header_.TotalPageCount));
}

bool TZIDDiskPageManager::IsPageCurrentForSession(SessionID session, TZIDPage& page) {
  if (!MultiUser()) return true;
  std::int32_t stamp, pageStamp;
  return tablePagesCache_.CurrentTableStamp(session, &stamp) &&
         page.SessionStampValid(session, &pageStamp) && pageStamp == stamp;
}

void TZIDDiskPageManager::NotePageCurrentForSession(SessionID session, TZIDPage& page) {
  if (!MultiUser()) return;
  std::int32_t stamp;
  if (tablePagesCache_.CurrentTableStamp(session, &stamp)) page.SetSessionStamp(session, stamp);
}

void TZIDDiskPageManager::RefreshIfStale(TZIDPage& page) {
  std::int32_t stored = ReadPageVersion(page.GetPageNo());
  if (stored == kFreedPageVersion || stored == page.PageVersion()) return;
  if (!ReadPage(page)) throw EZIDException(10468, "Cannot read page. PageNo: %d", page.GetPageNo());
}

void TZIDDiskPageManager::AssignNewPage(TZIDPage& page) {
  page.SetPageNo(FreeSpace().Allocate());
  page.AllocateBuffer();
}

void TZIDDiskPageManager::FreePageNo(PageNo pageNo) {
  WritePageVersion(pageNo, kFreedPageVersion);
  FreeSpace().Free(pageNo);
}

bool TZIDDiskPageManager::ReadPage(TZIDPage& page) {
  // A new buffer is not zeroed first: the read fills it whole, and one
  // that fails leaves it as a fresh page.
  const bool fresh = !page.HasBuffer();
  if (fresh) page.AllocateBufferToFill();
  PageNo pageNo = page.GetPageNo();
  bool loaded = false;
  try {
    loaded = LoadPageBytes(pageNo, page.Buffer());
  } catch (...) {
    if (fresh) page.FillFresh();
    throw;
  }
  if (!loaded) {
    if (fresh) page.FillFresh();
    page.SetPageVersion(kFreedPageVersion);
    return false;
  }
  if (IsEncrypted() && !FreeSpace().IsMapPage(pageNo)) {
    encryption_.Decrypt(page.PageCipher(), page.Data(), PageDataSize(), password_.Password);
    if (ZIDCrc32(page.Data(), PageDataSize()) != page.DataCRC())
      throw EZIDException(30446, "Decrypt page error. Check CRC failed. PageNo: %d", pageNo);
  }
  page.isFreshlyRead_ = true;
  return true;
}

void TZIDDiskPageManager::WritePage(TZIDPage& page) {
  PageNo pageNo = page.GetPageNo();
  page.SetPageVersion(NextPageVersion(page.PageVersion()));
  bool encrypt = IsEncrypted() && page.Encryptable() && !FreeSpace().IsMapPage(pageNo);
  if (!encrypt) {
    StorePageBytes(pageNo, page.Buffer());
    return;
  }
  page.SetPageCipher(password_.CryptoAlgorithm);
  page.SetDataCRC(ZIDCrc32(page.Data(), PageDataSize()));
  // Enciphered in a copy, so the cached page stays plain text whatever the
  // cipher or the write does, and is not deciphered back after the write.
  writeBuffer_.assign(page.Buffer(), page.Buffer() + PageSize());
  // A cipher that failed may have left the copy plain or half enciphered:
  // it must not be stored as if enciphered.
  if (!encryption_.Encrypt(page.PageCipher(), writeBuffer_.data() + kPageHeaderSize, PageDataSize(),
                           password_.Password))
    throw EZIDException(30448, "Encrypt page error. PageNo: %d", pageNo);
  StorePageBytes(pageNo, writeBuffer_.data());
}

void TZIDDiskPageManager::MarkPageFreed(SessionID session, PageNo pageNo) {
  FreeSpace().CheckNotMapPage(pageNo);
  TZIDPageManager::MarkPageFreed(session, pageNo);
}

TZIDPage* TZIDDiskPageManager::GetPage(SessionID session, PageNo pageNo, bool checkCurrent,
                                       PageType expectedType) {
  FreeSpace().CheckNotMapPage(pageNo);
  return TZIDPageManager::GetPage(session, pageNo, checkCurrent, expectedType);
}

// ---- stored bytes through the pending writes ----

TZIDCommitImage* TZIDDiskPageManager::WriteTarget() {
  if (batch_) return batch_;
  if (deferWrites_) return &pending_;
  return nullptr;
}

const std::uint8_t* TZIDDiskPageManager::PendingPage(PageNo pageNo) {
  for (const TZIDCommitImage* image : {static_cast<const TZIDCommitImage*>(batch_), &std::as_const(pending_)}) {
    if (!image) continue;
    auto it = image->pages.find(pageNo);
    if (it != image->pages.end()) return it->second.data();
  }
  if (const std::uint8_t* placed = placed_.Find(PageOffset(pageNo), PageSize())) return placed;
  // Pages of a big commit that went to the log ahead of its record are
  // newer than what waits for them in logged_ (never both: a commit drops
  // them from logged_ when its record is whole).
  if (log_ && log_->HasWrittenAhead()) {
    aheadPage_.resize(PageSize());
    if (log_->ReadWrittenAheadPage(pageNo, Geometry(), aheadPage_.data())) return aheadPage_.data();
  }
  auto it = logged_.pages.find(pageNo);
  if (it != logged_.pages.end()) return it->second.data();
  if (!loggedInCache_.empty() && loggedInCache_.count(pageNo)) return CachedPage(pageNo)->Buffer();
  if (logView_.pages.empty() || !logView_.pages.count(pageNo)) return nullptr;
  TZIDCommitImage& view = LogView();
  it = view.pages.find(pageNo);
  return it != view.pages.end() ? it->second.data() : nullptr;
}

void TZIDDiskPageManager::TakeLogView(bool atOpen) {
  logViewMark_ = {};
  const TZIDLogOwner owner = LogOwnerOnDisk();
  const std::string path = TZIDRedoLog::PathFor(file_.FileName());
  // At open a reader looks at the whole log once, as a writer would: a
  // damaged log is reported, not read as a shorter one.
  TZIDLogScan scan;
  logView_ = TZIDRedoLog::ReadCommitted(path, Geometry(), nullptr, &logViewMark_, &owner, atOpen ? &scan : nullptr);
  // Under a repair by hand, the reader reads the records before the damage.
  if (scan.end == TZIDLogScan::End::Damaged && !TZIDLogSalvage::Active())
    throw EZIDException(10481,
                        "The redo log '%s' is damaged: %s. Nothing was written to the database file; 'zid "
                        "repair' writes the whole records before the damage and keeps the log aside",
                        path, scan.reason);
}

TZIDCommitImage& TZIDDiskPageManager::LogView() {
  // Under the commit lock no writer empties the log or cancels a record.
  if (commitLockCount_ > 0 || logView_.Empty()) return logView_;
  if (!TZIDRedoLog::StillHolds(TZIDRedoLog::PathFor(file_.FileName()), logViewMark_)) TakeLogView();
  return logView_;
}

bool TZIDDiskPageManager::LoadPageBytes(PageNo pageNo, std::uint8_t* buffer) {
  if (const std::uint8_t* page = PendingPage(pageNo)) {
    std::memcpy(buffer, page, PageSize());
    return true;
  }
  return file_.ReadAt(buffer, PageOffset(pageNo), PageSize());
}

void TZIDDiskPageManager::StorePageBytes(PageNo pageNo, const std::uint8_t* buffer) {
  if (TZIDCommitImage* target = WriteTarget()) {
    // Map pages stay with the record: the commit may change them again,
    // and map pages past the used end belong to the committed state. A page
    // the log holds goes with the log, which would replay its older copy
    // over one placed in the file.
    if ((target == batch_ || spilling_) && pageNo >= placeFrom_ && !FreeSpace().IsMapPage(pageNo) &&
        !WaitsInLog(pageNo)) {
      PlaceInFile(pageNo, buffer);
      return;
    }
    bool added = false;
    PageEntry(*target, pageNo, added).assign(buffer, buffer + PageSize());
    // A big commit's pages go to the log ahead of its record rather than
    // being held twice in memory (by the session and here). The free-space
    // map pages stay: the commit may change them again.
    if (target == batch_ && added && batchWritesAhead_ && deferWrites_ && log_ && !FreeSpace().IsMapPage(pageNo) &&
        (batchAheadBytes_ += PageSize()) >= kWriteAheadSize) {
      std::map<PageNo, std::vector<std::uint8_t>> ahead;
      for (auto page = batch_->pages.begin(); page != batch_->pages.end();) {
        if (FreeSpace().IsMapPage(page->first)) {
          ++page;
          continue;
        }
        pending_.pages.erase(page->first);  // older than this
        ahead.emplace(page->first, std::move(page->second));
        page = batch_->pages.erase(page);
      }
      log_->WriteAhead(ahead);
      batchAheadBytes_ = 0;
    }
    return;
  }
  file_.WriteAt(buffer, 10469, PageOffset(pageNo), PageSize());
}

bool TZIDDiskPageManager::WaitsInLog(PageNo pageNo) const {
  return logged_.pages.count(pageNo) || (!loggedInCache_.empty() && loggedInCache_.count(pageNo));
}

void TZIDDiskPageManager::RolledBack(SessionID session) noexcept {
  // The session's spilled pages are unused bytes past the committed end
  // now, with nothing to flush; another session's still are not.
  unflushedSpills_.erase(session);
  failedSpills_.erase(session);
  if (failedSpills_.empty()) spillFailure_ = nullptr;
}

PageNo TZIDDiskPageManager::CommittedLastUsedPageNo() {
  std::uint8_t bytes[kFileHeaderSize];
  file_.ReadAtStrict(bytes, 10464, headerPosition_, kFileHeaderSize);
  PageNo last = TZIDFileHeader::Decode(bytes).LastUsedPageNo;
  if (logged_.header) last = std::max(last, TZIDFileHeader::Decode(logged_.header->data()).LastUsedPageNo);
  // A page freed since keeps its older copy in the log's records, which a
  // replay would write over whatever went to its place without a record.
  if (log_) last = std::max(last, log_->HighestPageNo());
  return last;
}

void TZIDDiskPageManager::PrivatePagesGrew(SessionRecord& session) noexcept {
  // Asked again each time the pages grow by half the size: a transaction
  // that changes pages the file uses already spills nothing, and pays one
  // look per half size.
  const std::int64_t count = session.privatePages.Count();
  const std::int64_t step = std::max<std::int64_t>(1, kSpillSize / 2 / PageSize());
  if (!deferWrites_ || !log_ || batch_ || spilling_ || !file_.IsWritable() || count * PageSize() < kSpillSize ||
      count % step != 0)
    return;
  try {
    SpillPrivatePages(session);
  } catch (...) {
    // They stay in memory, and the commit writes them.
  }
}

void TZIDDiskPageManager::SpillPrivatePages(SessionRecord& session) {
  CommitLock commitLock(*this, 20213);
  AllocationLock lock(*this, /*retry=*/true, 20213);
  const PageNo last = CommittedLastUsedPageNo();
  std::vector<PageNo> spill;
  for (std::int32_t i = session.privatePages.Count() - 1; i >= 0; --i) {
    const TZIDPage* page = session.privatePages.At(i);
    const PageNo pageNo = page->GetPageNo();
    if (pageNo <= last) break;
    // Record and BLOB pages: an insert fills them and moves on, where index
    // pages are searched again at every record and would come back at once.
    const PageType type = page->GetPageType();
    if (page->UseCount() == 0 && (type == kTableRecordPage || type == kTableBlobPage) &&
        !FreeSpace().IsMapPage(pageNo) && !WaitsInLog(pageNo) &&
        std::find(session.freedPages.begin(), session.freedPages.end(), pageNo) == session.freedPages.end())
      spill.push_back(pageNo);
  }
  // Too few past the end (the rest the file uses already): not worth it,
  // and asked again at every page the session changes.
  if (std::int64_t(spill.size()) * PageSize() < kSpillSize / 2) return;
  struct Scope {
    TZIDDiskPageManager& manager;
    ~Scope() {
      manager.spilling_ = false;
      manager.placeFrom_ = kNothingToPlace;
      manager.placed_.Clear();
    }
  } scope{*this};
  spilling_ = true;
  placeFrom_ = last + 1;
  std::sort(spill.begin(), spill.end());
  for (const PageNo pageNo : spill) WritePage(*session.privatePages.Find(pageNo));
  placed_.Flush();
  // The commit flushes them: they start for the disk now, while the
  // transaction goes on.
  placed_.StartWriteBack();
  try {
    unflushedSpills_.insert(session.sessionID);
  } catch (...) {
    // No room to note whose they are: they stay private, and the commit
    // writes them.
    return;
  }
  // Out of memory: a read in the transaction takes them from the file.
  for (const PageNo pageNo : spill) session.privatePages.Extract(pageNo);
}

PageNo TZIDDiskPageManager::FirstPageToPlace(const SessionRecord& session) {
  // Pages spilled before the commit have it flush the file anyway: then
  // every new page goes in place.
  if (unflushedSpills_.empty() && std::int64_t(session.privatePages.Count()) * PageSize() < kPlaceInFileSize)
    return kNothingToPlace;
  const PageNo last = CommittedLastUsedPageNo();
  // The session's pages are in page-number order: count those past it.
  std::int64_t count = 0;
  for (std::int32_t i = session.privatePages.Count() - 1; i >= 0 && session.privatePages.PageNoAt(i) > last; --i)
    ++count;
  return (!unflushedSpills_.empty() && count > 0) || count * PageSize() >= kPlaceInFileSize ? last + 1 : kNothingToPlace;
}

void TZIDDiskPageManager::PlaceInFile(PageNo pageNo, const std::uint8_t* buffer) {
  // Copies gathered before (a freed page's version) are older.
  if (batch_) batch_->pages.erase(pageNo);
  pending_.pages.erase(pageNo);
  // A reader holding one committed state under the commit lock must not see
  // the file change under it.
  LockFileForWritesInPlace();
  placedInFile_ = true;
  placed_.Add(PageOffset(pageNo), buffer, PageSize());
}

std::vector<std::uint8_t>& TZIDDiskPageManager::PageEntry(TZIDCommitImage& image, PageNo pageNo, bool& added) {
  auto it = image.pages.find(pageNo);
  added = it == image.pages.end();
  if (added && !sparePages_.empty()) {
    // An entry (and its page buffer) a logged commit left over.
    auto spare = std::move(sparePages_.back());
    sparePages_.pop_back();
    spare.key() = pageNo;
    it = image.pages.insert(std::move(spare)).position;
  } else if (added) {
    it = image.pages.try_emplace(pageNo).first;
  }
  return it->second;
}

TZIDLogGeometry TZIDDiskPageManager::Geometry() const {
  return TZIDLogGeometry{PageSize(), pageAreaStart_, headerPosition_};
}

// ---- commits ----

void TZIDDiskPageManager::Commit(SessionID session) { CommitLogged(session, /*durable=*/false); }

void TZIDDiskPageManager::CommitDurable(SessionID session) { CommitLogged(session, /*durable=*/true); }

void TZIDDiskPageManager::CommitLogged(SessionID session, bool durable) {
  CheckCommit(session);
  if (!HasUncommittedPages(session) && (!deferWrites_ || pending_.Empty())) {
    FinishCommit(session);
    return;
  }
  if (!file_.IsWritable() || !log_)
    throw EZIDException(10460, "Error - database file is not opened.");
  if (!failedSpills_.empty() && failedSpills_.count(session)) std::rethrow_exception(spillFailure_);
  CommitLock commitLock(*this, 20213);
  AllocationLock lock(*this, /*retry=*/true, 20213);
  // A file removed or replaced under this process would take the commit
  // into a file nobody opens again.
  if (!file_.NamesOpenFile())
    throw EZIDException(20196, "Cannot write changes. Database file was modified by external application");
  if (voidPending_ && !VoidFailedRecord()) std::rethrow_exception(voidFailure_);
  TZIDCommitImage batch;
  struct BatchScope {
    TZIDDiskPageManager& manager;
    ~BatchScope() {
      manager.batch_ = nullptr;
      // A commit that failed before its record was complete drops what
      // went ahead of it; pages it placed in the file lie past the
      // committed end, where nothing reads them.
      if (manager.log_->WritingAhead()) manager.log_->AbandonAhead();
      manager.placeFrom_ = kNothingToPlace;
      manager.placed_.Clear();
      manager.placedInFile_ = false;
    }
  } scope{*this};
  batch_ = &batch;
  batchAheadBytes_ = 0;
  const SessionRecord* staged = FindSession(session);
  batchWritesAhead_ = staged && std::int64_t(staged->privatePages.Count()) * PageSize() >= kBigCommitSize;
  if (deferWrites_ && staged) placeFrom_ = FirstPageToPlace(*staged);
  ReadHeader();
  StageCommit(session);
  // A file made by an earlier engine gets its identity with the first
  // commit of a writer that has it alone (a reader never changes a file).
  if (header_.Identity == 0 && deferWrites_) header_.Identity = NewDatabaseIdentity();
  header_.ChangeCount += 1;
  header_.CloseState = kCloseStateConsistent;
  WriteHeader(/*check=*/true);
  batch_ = nullptr;
  // Pages placed in the file are on the disk before the record that makes
  // them part of the database can be, durable or not: a record replayed
  // after a power loss never points at pages the disk lacks.
  placed_.Flush();
  if (placedInFile_ || !unflushedSpills_.empty()) {
    try {
      file_.Flush();
    } catch (...) {
      // Pages spilled before the commit are no longer in memory: after a
      // failed flush the system may have dropped them unwritten, and a
      // later flush would report success without them. The transaction
      // can only be rolled back now.
      if (!unflushedSpills_.empty()) {
        spillFailure_ = std::current_exception();
        failedSpills_.merge(unflushedSpills_);
      }
      throw;
    }
  }
  unflushedSpills_.clear();
  // The deferred writes go with this commit.
  TZIDCommitImage image;
  if (pending_.Empty()) {
    image = std::move(batch);
  } else {
    image = pending_;
    image.Overlay(std::move(batch));
  }
  if (deferWrites_ && log_->WritingAhead() && !(image.fileSize >= 0 && image.fileSize < file_.GetSize())) {
    // A big commit: most of its pages went to the log ahead of the record
    // and are no longer in memory, so they go in place at once, with what
    // waits before them, and the log is emptied.
    AppendToLog(image, durable);
    if (durable) durableSinceCheckpoint_ = true;
    else logUnflushed_ = true;
    // Copies of pages written ahead that earlier commits left waiting are
    // older: reads and later records' changed bytes must not take them.
    for (const PageNo pageNo : log_->WrittenAheadPageNos()) {
      logged_.pages.erase(pageNo);
      patchedLogged_.erase(pageNo);
      DropShared(pageNo);
    }
    KeepLogged(std::move(image));
    pending_.Clear();
    FinishCommit(session);
    try {
      CheckpointHeld(durable);
    } catch (...) {
      // The commit is whole in the log, which makes the file whole again.
      // When that fails too, the commit is done all the same (the log
      // replays it at the next open): its pages wait, read from memory and
      // from the log, and the next commit or checkpoint completes the file
      // from the log first, or is refused while it cannot.
      CompleteFromLog();
    }
    return;
  }
  if (deferWrites_ && !(image.fileSize >= 0 && image.fileSize < file_.GetSize())) {
    // One writer: the flushed record is the commit; the pages go in place
    // at the next checkpoint.
    // Pages the log holds already go as their changed bytes.
    AppendToLog(image, durable, &logged_, &patchedLogged_);
    if (durable) durableSinceCheckpoint_ = true;
    else logUnflushed_ = true;
    KeepLogged(std::move(image));
  } else {
    // A cut goes in place at once: no page waiting in memory may lie
    // beyond the new end when it is written later.
    WriteLoggedInPlace();
    WriteCommit(image, durable);
  }
  pending_.Clear();
  FinishCommit(session);
  AfterCommit(durable);
  // After a checkpoint AfterCommit made, nothing waits to be shared.
  ShareLoggedWithCache();
}

void TZIDDiskPageManager::KeepLogged(TZIDCommitImage&& image) {
  for (auto page = image.pages.begin(); page != image.pages.end();) {
    const auto next = std::next(page);
    if (!patchedLogged_.empty()) patchedLogged_.erase(page->first);
    if (!loggedInCache_.empty()) DropShared(page->first);
    auto it = logged_.pages.find(page->first);
    if (it == logged_.pages.end()) {
      logged_.pages.insert(image.pages.extract(page));  // the entry moves as it is
    } else {
      it->second.swap(page->second);
      // The older copy's entry and buffer take the next commit's copy of a page.
      if (sparePages_.size() < kSparePages) sparePages_.push_back(image.pages.extract(page));
    }
    page = next;
  }
  if (image.header) logged_.header = image.header;
  if (image.fileSize >= 0) logged_.fileSize = image.fileSize;
  image.Clear();
}

void TZIDDiskPageManager::ShareLoggedWithCache() {
  // A pass each time logged_ has taken kOwnLoggedCopies more pages, not
  // per commit: a page shared is copied back at its next pin, and the pages
  // a run of commits keeps changing would go back and forth; what a pass
  // leaves (pages the cache does not hold) is not walked again at once.
  if (logged_.pages.size() < ownAfterShare_ + kOwnLoggedCopies || IsEncrypted()) return;
  try {
    for (auto page = logged_.pages.begin(); page != logged_.pages.end();) {
      const auto next = std::next(page);
      TZIDPage* cached = CachedPage(page->first);
      // Compared byte for byte: a cached page may be older than what waits
      // (read before a direct write patched the waiting copy, say).
      if (cached && cached->UseCount() == 0 && !cached->isStale_ && !cached->IsDirty() && cached->HasBuffer() &&
          page->second.size() == PageSize() && std::memcmp(cached->Buffer(), page->second.data(), PageSize()) == 0) {
        loggedInCache_.insert(page->first);
        ShareBuffer(*cached, true);
        auto node = logged_.pages.extract(page);
        if (sparePages_.size() < kSparePages) sparePages_.push_back(std::move(node));
      }
      page = next;
    }
  } catch (const std::bad_alloc&) {
    // The commit is done; the pages not yet shared keep their own copies.
  }
  ownAfterShare_ = logged_.pages.size();
}

void TZIDDiskPageManager::UnshareBuffer(TZIDPage& page) {
  const PageNo pageNo = page.GetPageNo();
  if (loggedInCache_.count(pageNo)) {
    bool added = false;
    PageEntry(logged_, pageNo, added).assign(page.Buffer(), page.Buffer() + PageSize());
    loggedInCache_.erase(pageNo);
  }
  TZIDPageManager::UnshareBuffer(page);
}

void TZIDDiskPageManager::DropShared(PageNo pageNo) {
  if (loggedInCache_.erase(pageNo) == 0) return;
  if (TZIDPage* cached = CachedPage(pageNo)) ShareBuffer(*cached, false);
}

void TZIDDiskPageManager::ForgetLogged() {
  logged_.Clear();
  patchedLogged_.clear();
  for (const PageNo pageNo : loggedInCache_)
    if (TZIDPage* cached = CachedPage(pageNo)) ShareBuffer(*cached, false);
  loggedInCache_.clear();
  ownAfterShare_ = 0;
}

void TZIDDiskPageManager::AppendToLog(TZIDCommitImage& image, bool durable, const TZIDCommitImage* base,
                                      const std::unordered_set<PageNo>* fullPages) {
  try {
    // The file header the record holds names the record's run, in the log
    // and wherever it goes in place; later writes of the header do too.
    log_->SetIdentity(header_.Identity);
    // Another process may have written the file since: its header, fresh
    // in this commit, names the run the file stands at.
    if (!deferWrites_) log_->SetBaseRun(header_.LogRun);
    const std::uint64_t run = log_->OpenRun(Geometry());
    if (image.header) StoreLE<std::uint64_t>(image.header->data() + kLogRunOffset, run);
    header_.LogRun = run;
    log_->Append(image, Geometry(), durable, base, fullPages);
  } catch (...) {
    // The record failed (its flush, say) and may yet be whole in the log:
    // it must never be replayed, as a commit reported failed.
    if (log_->CancelFailed()) VoidFailedRecord();
    throw;
  }
}

bool TZIDDiskPageManager::VoidFailedRecord() {
  bool voided = !log_->CancelFailed() || log_->CancelLast();
  if (!voided) {
    // The log takes no write at the record: the commits before it go in
    // place and the log is deleted, as a checkpoint would empty it.
    try {
      WriteLoggedInPlace();
      file_.Flush();
      placedUnflushed_ = durableSinceCheckpoint_ = false;
      log_->Discard(/*forGood=*/true);
      voided = true;
    } catch (...) {
      voidFailure_ = std::current_exception();
    }
  }
  if (voided) {
    if (voidPending_) {
      voidPending_ = false;
      voidFailure_ = nullptr;
      UnlockAllocation();
      UnlockCommit();
    }
    return true;
  }
  if (!voidPending_) {
    // Callers hold both locks: kept past their end, on the file (a reader
    // must not take the record that may not be replayed).
    try {
      LockFileForWritesInPlace();
    } catch (...) {
    }
    voidPending_ = true;
    ++allocationLockCount_;
    ++commitLockCount_;
  }
  return false;
}

void TZIDDiskPageManager::WriteCommit(TZIDCommitImage& image, bool durable) {
  LockFileForWritesInPlace();
  // Commits without a flush reach the file in order all the same: the
  // record is on the disk before any of its writes in place, and those
  // before the log is emptied (the checkpoint flushes the file). Else a
  // power loss could keep some of the writes in place and lose the record
  // that completes them.
  const bool ordered = !durable;
  AppendToLog(image, durable || ordered);
  if (ordered) placedUnflushed_ = true;
  // In place, under CloseState 1 as other readers of the format expect.
  // What each write replaces is read first, so that a failure can be undone.
  struct Before {
    std::int64_t position;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Before> before;
  const std::int64_t sizeBefore = file_.GetSize();
  try {
    auto write = [&](std::int64_t position, const std::uint8_t* bytes, std::size_t count, int code) {
      Before b{position, std::vector<std::uint8_t>(count)};
      if (position + static_cast<std::int64_t>(count) <= sizeBefore &&
          file_.ReadAt(b.bytes.data(), position, count))
        before.push_back(std::move(b));
      file_.WriteAt(bytes, code, position, count);
    };
    if (image.header) {
      std::array<std::uint8_t, kFileHeaderSize> committing = *image.header;
      committing[kCloseStateOffset] = kCloseStateCommitting;
      write(headerPosition_, committing.data(), kFileHeaderSize, 10462);
      placedCommitting_ = committing;
    }
    if (log_->WroteAhead())
      log_->ReadWrittenAhead(Geometry(), [&](PageNo pageNo, const std::uint8_t* bytes) {
        write(PageOffset(pageNo), bytes, PageSize(), 10469);
      });
    for (const auto& [pageNo, bytes] : image.pages) write(PageOffset(pageNo), bytes.data(), bytes.size(), 10469);
    if (image.fileSize >= 0 && image.fileSize < sizeBefore) file_.SetSize(image.fileSize);
    if (image.header) file_.WriteAt(image.header->data(), 10462, headerPosition_, kFileHeaderSize);
  } catch (...) {
    bool undone = true;
    try {
      for (auto it = before.rbegin(); it != before.rend(); ++it)
        file_.WriteAt(it->bytes.data(), 10469, it->position, it->bytes.size());
      if (file_.GetSize() != sizeBefore) file_.SetSize(sizeBefore);
      // On the disk before the record is cancelled: else a crash could
      // leave part of the commit in the file with no record to complete it.
      file_.Flush();
    } catch (...) {
      undone = false;
    }
    // Undone, the record must never be replayed: the commit failed.
    if (undone) {
      if (!log_->CancelLast()) VoidFailedRecord();
      throw;
    }
    // Not undone, the record is what makes the file whole again: the
    // commit is done (it replays at the next open), completed from the log
    // now or, when that fails too, by the next taker of the allocation lock
    // (in this process, before its next commit).
    CompleteFromLog();
  }
  if (durable) durableSinceCheckpoint_ = true;
}

void TZIDDiskPageManager::AfterCommit(bool durable) {
  // Other processes write the file between this one's commits, in place:
  // a record kept in the log could later be replayed over their changes.
  // So in multi-user mode every commit is checkpointed at once.
  const bool now = MultiUser() || log_->Size() > kCheckpointLogSize;
  if (!now) return;
  try {
    CheckpointHeld(durable);
  } catch (...) {
    // The commit is complete; the log keeps it until a checkpoint succeeds.
  }
}

void TZIDDiskPageManager::WriteLoggedInPlace() {
  if (logged_.Empty() && loggedInCache_.empty() && !log_->WroteAhead()) return;
  LockFileForWritesInPlace();
  // Commits that were not flushed still reach the file in order: their
  // records on the disk before any of their pages go in place (and the
  // pages before the log is emptied), so that a power loss cannot leave a
  // torn file behind. Two flushes per checkpoint, not per commit.
  if (logUnflushed_) {
    log_->Flush();
    logUnflushed_ = false;
    placedUnflushed_ = true;
  }
  if (logged_.header) {
    std::array<std::uint8_t, kFileHeaderSize> committing = *logged_.header;
    committing[kCloseStateOffset] = kCloseStateCommitting;
    file_.WriteAt(committing.data(), 10462, headerPosition_, kFileHeaderSize);
    placedCommitting_ = committing;
  }
  ApplyImage(logged_, [&](TZIDCoalescingWriter& writer) {
    // In page order, so that consecutive pages share a write.
    std::vector<PageNo> inCache(loggedInCache_.begin(), loggedInCache_.end());
    std::sort(inCache.begin(), inCache.end());
    for (const PageNo pageNo : inCache) writer.Add(PageOffset(pageNo), CachedPage(pageNo)->Buffer(), PageSize());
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
  if (recoveryNeeded_) {
    RecoverFromLog();
    durableSinceCheckpoint_ = placedUnflushed_ = false;
    return;
  }
  WriteLoggedInPlace();
  // Pages of commits that were not flushed are on the disk before the log
  // that holds them is emptied.
  if (flush || durableSinceCheckpoint_ || placedUnflushed_) file_.Flush();
  placedUnflushed_ = false;
  if (deleteLog) log_->Discard();
  else log_->Reset();
  durableSinceCheckpoint_ = false;
}

void TZIDDiskPageManager::Checkpoint(bool flush, bool deleteLog) {
  if (!file_.IsWritable() || !log_) {
    if (flush && file_.IsOpen()) file_.Flush();
    return;
  }
  CommitLock commitLock(*this, 20213);
  AllocationLock lock(*this, /*retry=*/true, 20213);
  if (voidPending_ && !VoidFailedRecord()) std::rethrow_exception(voidFailure_);
  if (deferWrites_ && !pending_.Empty()) {
    if (!file_.NamesOpenFile())
      throw EZIDException(20196, "Cannot write changes. Database file was modified by external application");
    WriteLoggedInPlace();
    WriteCommit(pending_, /*durable=*/false);
    pending_.Clear();
  }
  CheckpointHeld(flush, deleteLog);
}

void TZIDDiskPageManager::ApplyImage(const TZIDCommitImage& image,
                                     const std::function<void(TZIDCoalescingWriter&)>& afterPages) {
  // Pages with consecutive numbers go in one write.
  TZIDCoalescingWriter writer(file_, 10469, kPlaceChunk);
  for (const auto& [pageNo, bytes] : image.pages) writer.Add(PageOffset(pageNo), bytes.data(), bytes.size());
  if (afterPages) afterPages(writer);
  writer.Flush();
  if (image.fileSize >= 0 && image.fileSize < file_.GetSize()) file_.SetSize(image.fileSize);
  if (image.header) file_.WriteAt(image.header->data(), 10462, headerPosition_, kFileHeaderSize);
}

void TZIDDiskPageManager::CompleteFromLog() noexcept {
  recoveryNeeded_ = true;
  try {
    RecoverFromLog();
  } catch (...) {
    // Still needed: the next taker of the allocation lock tries again.
  }
}

TZIDLogOwner TZIDDiskPageManager::LogOwnerOnDisk() {
  std::uint8_t bytes[kFileHeaderSize];
  file_.ReadAtStrict(bytes, 10464, headerPosition_, kFileHeaderSize);
  const TZIDFileHeader stored = TZIDFileHeader::Decode(bytes);
  return TZIDLogOwner{stored.Identity, stored.LogRun, stored.ChangeCount, stored.TotalPageCount};
}

void TZIDDiskPageManager::RecoverFromLog() {
  LockFileForWritesInPlace();
  int records = 0;
  const TZIDLogOwner owner = LogOwnerOnDisk();
  TZIDLogScan scan;
  TZIDCommitImage image = TZIDRedoLog::ReadCommitted(log_->Path(), Geometry(), &records, nullptr, &owner, &scan);
  if (scan.end == TZIDLogScan::End::Foreign) {
    // Never written into this file; kept for a look by hand.
    const std::string aside = TZIDRedoLog::SetAside(log_->Path(), ".foreign");
    log_->Discard();
    throw EZIDException(10480,
                        "The redo log of database file '%s' belongs to another file (%s): nothing of it was "
                        "written to the database file. It is kept as '%s'",
                        file_.FileName(), scan.reason, aside);
  }
  if (scan.end == TZIDLogScan::End::Damaged) {
    const TZIDLogSalvage::Report* salvage = TZIDLogSalvage::Active();
    if (!salvage)
      throw EZIDException(10481,
                          "The redo log '%s' is damaged: %s. Nothing was written to the database file; 'zid "
                          "repair' writes the %d whole records before the damage and keeps the log aside",
                          log_->Path(), scan.reason, records);
    if (records > 0) {
      ApplyImage(image);
      file_.Flush();
    }
    const std::string aside = TZIDRedoLog::SetAside(log_->Path(), ".damaged");
    (*salvage)("redo log: " + std::to_string(records) + " records written to the file; the log from record " +
               std::to_string(scan.damagedRecord) + " on (" + scan.reason + ") is kept as '" + aside + "'");
  } else if (records > 0) {
    ApplyImage(image);
    file_.Flush();
  }
  // Whatever waited in memory was in the log: it is in place now.
  ForgetLogged();
  log_->Discard();
  recoveryNeeded_ = false;
}

TZIDDiskPageManager::ReadSnapshot::ReadSnapshot(TZIDDiskPageManager& manager)
    : manager_(manager), lock_(manager, 20231) {
  ++manager.snapshots_;
  try {
    manager.ClearCache();
    // What a writer committed and has not written in place yet is read
    // through the log (a writer of this process has it in memory already).
    if (!manager.deferWrites_ && manager.file_.IsOpen()) manager.TakeLogView();
    manager.ReadHeader();
    if (manager.freeSpace_) manager.freeSpace_->Refresh();
  } catch (...) {
    // No snapshot was taken: the page count must take its lock again.
    Leave();
    throw;
  }
}

TZIDDiskPageManager::ReadSnapshot::~ReadSnapshot() { Leave(); }

void TZIDDiskPageManager::ReadSnapshot::Leave() noexcept {
  --manager_.snapshots_;
  // A writer's own commits go in place after the snapshot: a view of the
  // log would hide them.
  if (manager_.file_.IsWritable()) manager_.logView_.Clear();
}

}  // namespace zid
