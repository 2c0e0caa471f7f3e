// The database file under the page cache: create / open / close, the
// preamble, page addressing, page I/O through the encryption hook, page
// allocation and its locks. Commits are disk_commit.cpp's, the checkpoint
// disk_checkpoint.cpp's, recovery from the redo log disk_recovery.cpp's.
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
#include "common/native_codes.h"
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

std::string SignatureForMessage(const TZIDFileHeader& h) {
  std::string s = h.SignatureText();
  return s.substr(0, s.find('\0'));
}

}  // namespace

TZIDDiskPageManager::TZIDDiskPageManager() { SetPageSizes(kDefaultPageSize, kPageHeaderSize); }

TZIDDiskPageManager::~TZIDDiskPageManager() {
  try {
    if (file_.IsOpen()) file_.Close();
  } catch (...) {}
  freeSpace_.reset();
}

void TZIDDiskPageManager::ResetFileState() {
  ResetPositions();
  allocationLockCount_ = commitLockCount_ = 0;
  allocationInFile_ = commitInFile_ = false;
  snapshots_ = 0;
  holdsSoleWriterLock_ = false;
  overlay_.Reset();
  ForgetLogged();
  queue_.ResetFlushes();
  spill_.Reset();
  log_.reset();
  deferWrites_ = false;
  state_.Reset();
  voidFailure_ = nullptr;
}

void TZIDDiskPageManager::CheckInvariants() const {
#if defined(ZID_DEBUG_CHECKS)
  // The overlay's batch is the commit being gathered, and only then.
  ZID_DEBUG_CHECK(state_.Gathering() == (overlay_.Batch() != nullptr));
  // No spill is under way when a commit or checkpoint ends.
  ZID_DEBUG_CHECK(!state_.Is(TZIDCommitStateKind::kSpilling));
  // Multi-user commits go in place at once: nothing waits in memory for a
  // checkpoint, nothing is deferred, and every record is flushed.
  ZID_DEBUG_CHECK(deferWrites_ || (queue_.Empty() && overlay_.Pending().Empty() && !queue_.LogFlushOwed()));
  // A page waiting in the queue has its own copy or its cached page's, never both.
  for (const PageNo pageNo : queue_.InCache()) ZID_DEBUG_CHECK(queue_.Image().pages.count(pageNo) == 0);
  // A record left to void keeps the commit and allocation locks.
  ZID_DEBUG_CHECK(!state_.Is(TZIDCommitStateKind::kRecordToVoid) || (allocationLockCount_ > 0 && commitLockCount_ > 0));
#endif
}

void TZIDDiskPageManager::ResetPositions() {
  headerPosition_ = 0;
  cryptoBlockPosition_ = kCryptoBlockOffset;
  lockAreaPosition_ = kLockAreaOffset;
  nextObjectIDPosition_ = kNextObjectIDOffset;
  pageAreaStart_ = kPageAreaOffset;
}

TZIDDatabaseFreeSpaceManager& TZIDDiskPageManager::FreeSpace() {
  if (!freeSpace_) throw EZIDException(kNativeHeaderReadFileClosed, "Error - database file is not opened.");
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
    bool ok =
        retry ? file_.LockBytesWithRetry(allocationLockPosition_, 1) : file_.LockBytes(allocationLockPosition_, 1);
    if (!ok) return false;
    allocationInFile_ = true;
  }
  allocationLockCount_ = 1;
  // A process that died writing a commit in place left its record in the
  // log: whoever takes the lock next completes that commit before going on.
  const bool torn = state_.Is(TZIDCommitStateKind::kTorn);
  if (log_ && file_.IsWritable() && (torn || MultiUser())) {
    try {
      // This process's own commit that stopped half-way may have been
      // completed by another since.
      if (MultiUser() && (KeepsRun() || !torn)) {
        if (InterruptedCommitLeft()) state_.StoppedInPlace();
        else state_.Completed();
      }
      if (state_.Is(TZIDCommitStateKind::kTorn)) RecoverFromLog(/*lastRecordOnly=*/KeepsRun());
    } catch (...) {
      UnlockAllocation();
      throw;
    }
  }
  return true;
}

bool TZIDDiskPageManager::LocksInProcessOnly() const {
  return holdsSoleWriterLock_ && deferWrites_ && !state_.Is(TZIDCommitStateKind::kTorn) && !ZIDTransientOpenMode();
}

void TZIDDiskPageManager::LockFileForWritesInPlace() {
  if (commitLockCount_ > 0 && !commitInFile_) {
    if (!file_.LockBytesWithRetry(commitLockPosition_, 1))
      throw EZIDException(kNativeCommitLocked, "Database is locked");
    commitInFile_ = true;
  }
  if (allocationLockCount_ > 0 && !allocationInFile_) {
    if (!file_.LockBytesWithRetry(allocationLockPosition_, 1))
      throw EZIDException(kNativeCommitLocked, "Database is locked");
    allocationInFile_ = true;
  }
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

TZIDDiskPageManager::AllocationLock::AllocationLock(TZIDDiskPageManager& manager, bool retry, int nativeCode)
    : manager_(manager) {
  if (!manager_.LockAllocation(retry)) throw EZIDException(nativeCode, "Database is locked");
}

TZIDDiskPageManager::CommitLock::CommitLock(TZIDDiskPageManager& manager, int nativeCode) : manager_(manager) {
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

void TZIDDiskPageManager::KeyLog(bool encrypted) {
  logCipher_.reset();
  if (log_) log_->SetCipher(nullptr);
  if (!encrypted) return;
  logCipher_ = TZIDStreamCipher::FromPassword(password_.CryptoAlgorithm, password_.Password);
  if (!logCipher_) throw EZIDException(kNativePageEncrypt, "Cannot key the redo log's cipher");
  if (log_) log_->SetCipher(logCipher_.get());
}

void TZIDDiskPageManager::CreateDatabaseFile(const std::string& fileName, const TZIDPassword& password,
                                             std::uint16_t pagesPerExtent, std::uint16_t pageSize) {
  if (file_.IsOpen())
    throw EZIDException(kNativeDatabaseFileInUse, "Error - database file %s is in use.", file_.FileName());
  if (pageSize <= kPageHeaderSize) throw EZIDException(kNativeInvalidPageSize, "Invalid page size = %d", pageSize);
  if (pagesPerExtent == 0)
    throw EZIDException(kNativeInvalidPagesPerExtent, "Invalid pages per extent = %d", pagesPerExtent);
  SetPageSizes(pageSize, kPageHeaderSize);
  password_ = password;
  bool encrypted = !password.Empty();
  // An unknown code would leave every page in plain text under a password.
  if (encrypted && !ZIDIsCipherCode(password.CryptoAlgorithm))
    throw EZIDException(kNativeUnknownCipher, "Unknown cipher: %d", password.CryptoAlgorithm);
  file_.Create(fileName);
  try {
    ResetFileState();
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
      if (!encryption_.Encrypt(password.CryptoAlgorithm, cryptoBlock_.PasswordCheckData.data(), 256, password.Password))
        throw EZIDException(kNativePageEncrypt, "Cannot encrypt the password check block");
    }
    KeyLog(encrypted);
    std::uint8_t bytes[kCryptoBlockSize];
    header_.Encode(bytes);
    file_.WriteAt(bytes, kNativeHeaderWrite, headerPosition_, kFileHeaderSize);
    cryptoBlock_.Encode(bytes);
    file_.WriteAt(bytes, kNativeHeaderWrite, cryptoBlockPosition_, kCryptoBlockSize);
    lockArea_.fill(0);
    StoreLE<std::uint16_t>(lockArea_.data(), kLockAreaSize);
    file_.WriteAt(lockArea_.data(), kNativeHeaderWrite, lockAreaPosition_, kLockAreaSize);
    if (file_.LockBytesWithRetry(nextObjectIDPosition_, 1)) {
      TZIDByteLockGuard unlock(file_, nextObjectIDPosition_);
      if (file_.IsWritable()) {
        std::uint8_t zero[kNextObjectIDSize] = {};
        file_.WriteAt(zero, kNativeObjectIdWrite, nextObjectIDPosition_, kNextObjectIDSize);
      }
    }
    freeSpace_ = std::make_unique<TZIDDatabaseFreeSpaceManager>(*this);
  } catch (...) {
    freeSpace_.reset();
    log_.reset();
    try {
      file_.Close();
    } catch (...) {}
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

void TZIDDiskPageManager::OpenDatabaseFile(const std::string& fileName, const TZIDPassword& password, bool& multiUser,
                                           bool exclusive, bool& needsRepair, bool& readOnly) {
  if (file_.IsOpen())
    throw EZIDException(kNativeDatabaseFileInUseAtOpen, "Error - database file %s is in use.", file_.FileName());
  password_ = password;
  needsRepair = false;
  SettleAccess(fileName, multiUser, readOnly);
  SetMultiUser(multiUser);
  exclusive_ = exclusive;
  ResetFileState();
  OpenHandle(fileName, readOnly, exclusive, multiUser);
  // A writer may replay the log below: readers must not see it half done;
  // a reader takes its view of the log whole.
  CommitLock commitLock(*this, kNativeOpenLocked);
  AllocationLock lock(*this, /*retry=*/true, kNativeOpenLocked);
  ReadPreamble();
  // Complete commits in the log go into the file (or, for a reader, into
  // its view of it) before any page is read.
  TakeLogAtOpen(fileName);
  ReadHeader();
  needsRepair = header_.CloseState != kCloseStateConsistent || header_.Version < kMinSoundVersion;
  if (header_.TotalPageCount < 0 || header_.LastUsedPageNo < -1 || header_.LastUsedPageNo >= header_.TotalPageCount)
    throw EZIDException(kNativeInvalidDatabaseFormat, "Invalid database format");
  freeSpace_ = std::make_unique<TZIDDatabaseFreeSpaceManager>(*this);
}

void TZIDDiskPageManager::SettleAccess(const std::string& fileName, bool& multiUser, bool& readOnly) {
  struct stat st;
  if (readOnly || ::stat(fileName.c_str(), &st) != 0) return;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    // The read-only attribute: the mode has no write bit (root would be
    // let through by access(), so the bits are what count).
    readOnly = true;
    multiUser = false;
  } else if (ReadOnlyProbe(fileName, multiUser)) {
    readOnly = true;
  }
}

void TZIDDiskPageManager::OpenHandle(const std::string& fileName, bool readOnly, bool exclusive, bool& multiUser) {
  if (readOnly) {
    file_.Open(fileName, kAccessReadOnly, kShareReadWrite);
  } else if (exclusive) {
    file_.Open(fileName, kAccessReadWrite, kShareNone);
    multiUser = false;
    SetMultiUser(false);
  } else {
    file_.Open(fileName, kAccessReadWrite, kShareReadWrite);
  }
}

void TZIDDiskPageManager::ReadPreamble() {
  headerPosition_ = file_.FindHeader();
  ReadHeader();
  if (std::memcmp(header_.Signature.data(), kZIDSignature, kSignatureSize) != 0)
    throw EZIDException(kNativeBadSignature, "Invalid file format. Found signature: '%s', expected: '%s'",
                        SignatureForMessage(header_), kZIDSignature);
  // Sizes read from the file are checked before anything is addressed with them.
  if (header_.PageSize <= kPageHeaderSize || header_.PagesPerExtent == 0 || header_.TotalPageCount < 0 ||
      header_.LastUsedPageNo < -1 || header_.LastUsedPageNo >= header_.TotalPageCount)
    throw EZIDException(kNativeInvalidDatabaseFormat, "Invalid database format");
  SetPageSizes(header_.PageSize, kPageHeaderSize);

  cryptoBlockPosition_ = headerPosition_ + header_.HeaderSize;
  lockAreaPosition_ = cryptoBlockPosition_ + kCryptoBlockSize;
  std::uint8_t block[kCryptoBlockSize];
  file_.ReadAtStrict(block, kNativePreambleRead, cryptoBlockPosition_, kCryptoBlockSize);
  cryptoBlock_ = TZIDCryptoBlock::Decode(block);
  if (header_.IsEncrypted()) {
    password_.CryptoAlgorithm = cryptoBlock_.CryptoAlgorithm;
    auto check = cryptoBlock_.PasswordCheckData;
    encryption_.Decrypt(password_.CryptoAlgorithm, check.data(), check.size(), password_.Password);
    if (ZIDCrc32(check.data(), check.size()) != cryptoBlock_.PasswordCheckCRC)
      throw EZIDException(kNativeWrongPassword, "Cannot open database - incorrect password");
  }
  // Before the log is read: its records hold the pages under this key.
  KeyLog(header_.IsEncrypted());
  if (cryptoBlockPosition_ + cryptoBlock_.CryptoBlockSize != lockAreaPosition_)
    throw EZIDException(kNativeInvalidDatabaseFormat, "Invalid database format");
  std::uint8_t sizeBytes[2];
  file_.ReadAtStrict(sizeBytes, kNativePreambleRead, lockAreaPosition_, 2);
  std::uint16_t lockAreaSize = LoadLE<std::uint16_t>(sizeBytes);
  lockArea_.fill(0);
  StoreLE<std::uint16_t>(lockArea_.data(), lockAreaSize);
  nextObjectIDPosition_ = lockAreaPosition_ + lockAreaSize;
  pageAreaStart_ = nextObjectIDPosition_ + kNextObjectIDSize;
}

void TZIDDiskPageManager::TakeLogAtOpen(const std::string& fileName) {
  if (!file_.IsWritable()) {
    TakeLogView(/*atOpen=*/true);
    return;
  }
  TakeSoleWriterLock();
  log_ = std::make_unique<TZIDRedoLog>(fileName);
  log_->SetCipher(logCipher_.get());
  deferWrites_ = !MultiUser();
  log_->SetSoleWriter(deferWrites_);
  RecoverAtOpen();
  const TZIDLogOwner stored = LogOwnerOnDisk();
  log_->SetIdentity(stored.identity);
  log_->SetBaseRun(stored.logRun);
}

void TZIDDiskPageManager::TakeSoleWriterLock() {
  const std::int64_t position = lockAreaPosition_ + kSoleWriterLockByte;
  // A single-user writer keeps the byte for as long as the file is open; a
  // multi-user writer only looks, and stays out while another process holds
  // it, before it touches the log (the same refusal it would meet at the
  // session slots, which that writer holds as well).
  const bool held = MultiUser() ? file_.IsByteLocked(position) : !file_.LockBytes(position);
  if (held)
    throw EZIDException(kNativeTooManyConnections,
                        "Cannot connect session. Maximum connections quantity exceeded or database "
                        "is open in single-user mode");
  holdsSoleWriterLock_ = !MultiUser();
}

void TZIDDiskPageManager::CloseDatabaseFile() {
  std::exception_ptr failure;
  // A file given up with its locks is not written again: its log keeps
  // what the file may lack, for the next opener, and the loss was reported
  // by the operation that met it.
  if (file_.IsOpen() && file_.IsWritable() && log_ && !file_.LocksLost() && file_.NamesOpenFile()) {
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
  ResetFileState();
  queue_.ClearSpares();
  encryption_.Forget();
  logCipher_.reset();
  if (file_.IsOpen()) file_.Close();
  if (failure) std::rethrow_exception(failure);
}

// ---- header ----

void TZIDDiskPageManager::ReadHeader() {
  if (!file_.IsOpen()) throw EZIDException(kNativeHeaderReadFileClosed, "Error - database file is not opened.");
  header_ = TZIDFileHeader{};
  if (const auto* waiting = overlay_.FindHeader()) {
    header_ = TZIDFileHeader::Decode(waiting->data());
    return;
  }
  std::uint8_t bytes[kFileHeaderSize];
  file_.ReadAtStrict(bytes, kNativeHeaderRead, headerPosition_, kFileHeaderSize);
  header_ = TZIDFileHeader::Decode(bytes);
}

void TZIDDiskPageManager::WriteHeader(bool check) {
  if (!file_.IsOpen()) throw EZIDException(kNativeHeaderWriteFileClosed, "Error - database file is not opened.");
  std::uint8_t bytes[kFileHeaderSize];
  if (ZIDTransientOpenMode()) {
    file_.ReadAtStrict(bytes, kNativeHeaderRead, headerPosition_, kFileHeaderSize);
    TZIDFileHeader stored = TZIDFileHeader::Decode(bytes);
    // A commit of this process's own that stopped half-way in place (its
    // log completes it) is no other program's.
    const bool ours = placedCommitting_ && std::memcmp(placedCommitting_->data(), bytes, kFileHeaderSize) == 0;
    if (check && !ours && stored.ChangeCount != header_.ChangeCount && stored.CloseState == kCloseStateCommitting)
      throw EZIDException(kNativeFileChangedOutside,
                          "Cannot write changes. Database file was modified by external application");
  }
  header_.Encode(bytes);
  if (TZIDCommitImage* target = WriteTarget()) {
    target->header.emplace();
    std::memcpy(target->header->data(), bytes, kFileHeaderSize);
    return;
  }
  file_.WriteAt(bytes, kNativeHeaderWrite, headerPosition_, kFileHeaderSize);
}

// ---- page addressing and direct access ----

std::int64_t TZIDDiskPageManager::PageOffset(PageNo pageNo) const {
  if (pageNo < 0) throw EZIDException(kNativeInvalidPageNo, "Invalid PageNo = %d", pageNo);
  return pageAreaStart_ + static_cast<std::int64_t>(pageNo) * PageSize();
}

void TZIDDiskPageManager::ReadPagePart(void* buffer, PageNo pageNo, std::uint32_t count, std::uint32_t offset) {
  std::uint64_t end = std::uint64_t{offset} + count;
  if (end > PageSize())
    throw EZIDException(kNativePagePartReadOffset, "Error - invalid page offset = %d, page size = %d", end, PageSize());
  if (const std::uint8_t* page = overlay_.Find(pageNo)) {
    std::memcpy(buffer, page + offset, count);
    return;
  }
  file_.ReadAtStrict(buffer, kNativePagePartRead, PageOffset(pageNo) + offset, count);
}

void TZIDDiskPageManager::WritePagePart(const void* buffer, PageNo pageNo, std::uint32_t count, std::uint32_t offset) {
  std::uint64_t end = std::uint64_t{offset} + count;
  if (end > PageSize())
    throw EZIDException(kNativePagePartWriteOffset, "Error - invalid page offset = %d, page size = %d", end,
                        PageSize());
  // The cached page keeps its bytes: a waiting copy it served becomes
  // the checkpoint queue's own, to take these.
  if (queue_.ServedByCache(pageNo)) UnshareBuffer(*CachedPage(pageNo));
  // Direct access goes to the file at once; a copy of the page waiting
  // for a commit takes the same bytes, so that the commit keeps them.
  file_.WriteAt(buffer, kNativePagePartWrite, PageOffset(pageNo) + offset, count);
  overlay_.PatchGathered(pageNo, offset, buffer, count);
  queue_.Patch(pageNo, offset, buffer, count);
}

std::int32_t TZIDDiskPageManager::ReadPageVersion(PageNo pageNo) {
  if (!MultiUser() || pageNo < 0 || !file_.IsOpen()) return kFreedPageVersion;
  std::uint8_t bytes[4];
  if (const std::uint8_t* page = overlay_.Find(pageNo)) return LoadLE<std::int32_t>(page + page_header::kPageVersion);
  try {
    if (!file_.ReadAt(bytes, PageOffset(pageNo) + page_header::kPageVersion, 4)) return kFreedPageVersion;
  } catch (const EZIDException&) {
    // A file given up with its locks raises: "freed" would pass the cached
    // page as current, and it may be stale.
    if (file_.LocksLost()) throw;
    return kFreedPageVersion;
  }
  return LoadLE<std::int32_t>(bytes);
}

void TZIDDiskPageManager::WritePageVersion(PageNo pageNo, std::int32_t version) {
  std::uint8_t bytes[4];
  StoreLE(bytes, version);
  TZIDCommitImage* target = WriteTarget();
  if (!target) {
    file_.WriteAt(bytes, kNativePageVersionWrite, PageOffset(pageNo) + page_header::kPageVersion, 4);
    return;
  }
  // The whole page goes with the commit, its version changed.
  auto it = target->pages.find(pageNo);
  if (it == target->pages.end()) {
    std::vector<std::uint8_t> page(PageSize(), 0);
    bool plain = false;
    if (!LoadPageBytes(pageNo, page.data(), plain)) std::fill(page.begin(), page.end(), 0);
    it = target->pages.emplace(pageNo, std::move(page)).first;
    target->MarkSealed(pageNo, plain);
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
  if (!file_.IsOpen()) throw EZIDException(kNativeObjectIdFileClosed, "Error - database file is not opened.");
  if (!file_.LockBytesWithRetry(nextObjectIDPosition_, 1))
    throw EZIDException(kNativeObjectIdLocked, "Cannot get NextObjectID. File area is Locked.");
  TZIDByteLockGuard unlock(file_, nextObjectIDPosition_);
  std::uint8_t bytes[kNextObjectIDSize];
  file_.ReadAtStrict(bytes, kNativeObjectIdRead, nextObjectIDPosition_, kNextObjectIDSize);
  std::int32_t next = static_cast<std::int32_t>(static_cast<std::uint32_t>(LoadLE<std::int32_t>(bytes)) + 1u);
  if (file_.IsWritable()) {
    StoreLE(bytes, next);
    file_.WriteAt(bytes, kNativeObjectIdWrite, nextObjectIDPosition_, kNextObjectIDSize);
    return next;
  }
  // Not stored: a reader of a read-only file gets a value unlikely to clash.
  return next + ZIDRandom(10000);
}

void TZIDDiskPageManager::TruncateFreeTail() {
  AllocationLock lock(*this, /*retry=*/true, kNativeDatabaseLocked);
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
      } catch (...) {}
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
  if (snapshots_ == 0) lock.emplace(*this, /*retry=*/true, kNativePageCountLocked);
  ReadHeader();
  // No more than the file holds: a header that claims more pages (a tail
  // cut off before the header was written, or damage) must not have callers
  // size scans and bitmaps by pages that do not exist.
  const std::int64_t held = (file_.GetSize() - pageAreaStart_) / PageSize();
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(held, 0, header_.TotalPageCount));
}

TZIDDiskPageManager::CurrentPagesScope::CurrentPagesScope(TZIDDiskPageManager& manager, SessionID session)
    : manager_(manager), outermost_(manager.currentScopeSession_ == kInvalidSessionID) {
  if (outermost_) manager_.currentScopeSession_ = session;
}

TZIDDiskPageManager::CurrentPagesScope::~CurrentPagesScope() {
  if (!outermost_) return;
  manager_.currentScopeSession_ = kInvalidSessionID;
  manager_.currentInScope_.clear();
}

bool TZIDDiskPageManager::IsPageCurrentForSession(SessionID session, TZIDPage& page) {
  if (!MultiUser()) return true;
  if (session == currentScopeSession_ &&
      std::find(currentInScope_.begin(), currentInScope_.end(), page.GetPageNo()) != currentInScope_.end())
    return true;
  std::int32_t stamp, pageStamp;
  return tablePagesCache_.CurrentTableStamp(session, &stamp) && page.SessionStampValid(session, &pageStamp) &&
         pageStamp == stamp;
}

void TZIDDiskPageManager::NotePageCurrentForSession(SessionID session, TZIDPage& page) {
  if (!MultiUser()) return;
  if (session == currentScopeSession_) currentInScope_.push_back(page.GetPageNo());
  std::int32_t stamp;
  if (tablePagesCache_.CurrentTableStamp(session, &stamp)) page.SetSessionStamp(session, stamp);
}

void TZIDDiskPageManager::RefreshIfStale(TZIDPage& page) {
  std::int32_t stored = ReadPageVersion(page.GetPageNo());
  if (stored == kFreedPageVersion || stored == page.PageVersion()) return;
  if (!ReadPage(page)) throw EZIDException(kNativePageRead, "Cannot read page. PageNo: %d", page.GetPageNo());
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
  bool plain = false;
  try {
    loaded = LoadPageBytes(pageNo, page.Buffer(), plain);
  } catch (...) {
    if (fresh) page.FillFresh();
    throw;
  }
  if (!loaded) {
    if (fresh) page.FillFresh();
    page.SetPageVersion(kFreedPageVersion);
    return false;
  }
  if (IsEncrypted() && !plain && !FreeSpace().IsMapPage(pageNo)) {
    // Deciphered in the cache's own buffer, the CRC taken in the same pass;
    // a cipher that could not run (a damaged cipher code) fails the check.
    std::uint32_t crc = 0;
    if (!encryption_.DecryptCrc(page.PageCipher(), page.Data(), PageDataSize(), password_.Password, crc) ||
        crc != page.DataCRC())
      throw EZIDException(kNativePageDecrypt, "Decrypt page error. Check CRC failed. PageNo: %d", pageNo);
  }
  page.isFreshlyRead_ = true;
  return true;
}

void TZIDDiskPageManager::WritePage(TZIDPage& page) {
  PageNo pageNo = page.GetPageNo();
  page.SetPageVersion(NextPageVersion(page.PageVersion()));
  bool encrypt = IsEncrypted() && page.Encryptable() && !FreeSpace().IsMapPage(pageNo);
  if (!encrypt) {
    StorePageBytes(pageNo, page.Buffer(), /*sealed=*/false);
    return;
  }
  // Sealed: it goes on plain, with the cipher the stored page will carry,
  // and is enciphered (in a copy, the CRC of its data taken then) only
  // where it is written in place.
  page.SetPageCipher(password_.CryptoAlgorithm);
  StorePageBytes(pageNo, page.Buffer(), /*sealed=*/true);
}

void TZIDDiskPageManager::MarkPageFreed(SessionID session, PageNo pageNo) {
  FreeSpace().CheckNotMapPage(pageNo);
  TZIDPageManager::MarkPageFreed(session, pageNo);
}

TZIDPage* TZIDDiskPageManager::GetPage(SessionID session, PageNo pageNo, bool checkCurrent, PageType expectedType) {
  FreeSpace().CheckNotMapPage(pageNo);
  return TZIDPageManager::GetPage(session, pageNo, checkCurrent, expectedType);
}

}  // namespace zid
