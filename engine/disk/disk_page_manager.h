// TZIDDiskPageManager: the page manager of a database file. It creates,
// opens, validates and closes the file, reads and writes its header, turns
// page numbers into file offsets, reads and writes whole pages (through the
// encryption hook) and parts of pages, allocates and frees page numbers
// through the free-space manager, wraps commits in the header's CloseState
// protocol and, in multi-user mode, re-reads cached pages another process
// changed. The lists and transaction rules are the base class's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "disk/database_file.h"
#include "disk/encryption_hook.h"
#include "disk/file_layout.h"
#include "disk/free_space.h"
#include "disk/page_manager.h"
#include "disk/table_pages_cache.h"

namespace zid {

class TZIDDiskPageManager : public TZIDPageManager {
 public:
  TZIDDiskPageManager();
  ~TZIDDiskPageManager() override;

  // ---- file level ----
  // Creates a new database file (10461 when this manager's file is open;
  // 30447 for a password with a cipher code outside 0..7).
  // The caller then builds the system directory and commits it.
  void CreateDatabaseFile(const std::string& fileName, const TZIDPassword& password,
                          std::uint16_t pagesPerExtent = kDefaultPagesPerExtent,
                          std::uint16_t pageSize = kDefaultPageSize);
  // Opens and validates an existing file (10462 when open; 20230 locked;
  // 10470 signature; 30445 password; 20237 format). multiUser and readOnly
  // come back as they were settled; needsRepair reports a file left in a
  // commit or too old to use.
  void OpenDatabaseFile(const std::string& fileName, const TZIDPassword& password,
                        bool& multiUser, bool exclusive, bool& needsRepair, bool& readOnly);
  void CloseDatabaseFile();
  bool IsOpen() const { return file_.IsOpen(); }

  // Header at the header position: 10459 / 10460 when the file is closed.
  void ReadHeader();
  // With check, in transient-open mode only, refuses (20196) to overwrite
  // a header another program changed mid-commit.
  void WriteHeader(bool check);
  TZIDFileHeader& Header() { return header_; }
  const TZIDFileHeader& Header() const { return header_; }
  const TZIDCryptoBlock& CryptoBlock() const { return cryptoBlock_; }

  // File offset of a page; 10471 for -1.
  std::int64_t PageOffset(PageNo pageNo) const;
  // count bytes at offset within the page, read or written straight in the
  // file (10476 / 10477 when they pass the page's end).
  void ReadPagePart(void* buffer, PageNo pageNo, std::uint32_t count, std::uint32_t offset);
  void WritePagePart(const void* buffer, PageNo pageNo, std::uint32_t count,
                     std::uint32_t offset);
  // The stored version (multi-user mode only; else and on any failure
  // kFreedPageVersion).
  std::int32_t ReadPageVersion(PageNo pageNo);
  void WritePageVersion(PageNo pageNo, std::int32_t version);
  // Byte locks within a page, for the direct-access internal files.
  bool LockPageBytes(PageNo pageNo, std::uint32_t offset, std::uint32_t count = 1);
  bool UnlockPageBytes(PageNo pageNo, std::uint32_t offset, std::uint32_t count = 1);
  bool IsPageByteLocked(PageNo pageNo, std::uint32_t offset, std::uint32_t count = 1);

  // The next object identifier of the database (30399, 30401).
  std::int32_t NextObjectID();
  // Cuts every page after LastUsedPageNo off the file.
  void TruncateFreeTail();
  bool IsEncrypted() const { return header_.IsEncrypted(); }

  // The allocation lock (lock-area byte 4), nested: the file lock is taken
  // when the count goes 0 -> 1 and released when it returns to 0. With
  // retry the standard retry applies; false when it could not be had.
  bool LockAllocation(bool retry);
  void UnlockAllocation() noexcept;
  // Raises code "Database is locked" when the lock cannot be had.
  class AllocationLock {
   public:
    AllocationLock(TZIDDiskPageManager& manager, bool retry, int nativeCode);
    ~AllocationLock() { manager_.UnlockAllocation(); }
    AllocationLock(const AllocationLock&) = delete;
    AllocationLock& operator=(const AllocationLock&) = delete;

   private:
    TZIDDiskPageManager& manager_;
  };

  TZIDDatabaseFile& File() { return file_; }
  TZIDDatabaseFreeSpaceManager& FreeSpace();
  bool HasFreeSpaceManager() const { return freeSpace_ != nullptr; }
  TZIDDiskTablePagesCacheManager& TablePagesCache() { return tablePagesCache_; }
  const TZIDPassword& Password() const { return password_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return !file_.IsWritable(); }

  std::int64_t HeaderPosition() const { return headerPosition_; }
  std::int64_t CryptoBlockPosition() const { return cryptoBlockPosition_; }
  std::int64_t LockAreaPosition() const { return lockAreaPosition_; }
  std::int64_t NextObjectIDPosition() const { return nextObjectIDPosition_; }
  std::int64_t PageAreaStart() const { return pageAreaStart_; }

  // ---- page manager slots ----
  // TotalPageCount, or the pages the file holds when that is fewer.
  std::int32_t PageCount() override;
  bool IsPageCurrentForSession(SessionID session, TZIDPage& page) override;
  void NotePageCurrentForSession(SessionID session, TZIDPage& page) override;
  void AssignNewPage(TZIDPage& page) override;
  void FreePageNo(PageNo pageNo) override;
  bool ReadPage(TZIDPage& page) override;
  void WritePage(TZIDPage& page) override;
  void MarkPageFreed(SessionID session, PageNo pageNo) override;
  TZIDPage* GetPage(SessionID session, PageNo pageNo, bool checkCurrent,
                    PageType expectedType) override;
  void Commit(SessionID session) override;
  // Commit for a durable caller: the file is flushed after the committing
  // marker is written and again after the pages, so that the disk never
  // holds the consistent marker over pages only partly written (the disk
  // may reorder writes between flushes). The caller flushes the final header.
  void CommitOrdered(SessionID session);

 protected:
  void RefreshIfStale(TZIDPage& page) override;

 private:
  void CommitUnderMarker(SessionID session, bool ordered);
  void ResetPositions();
  bool ReadOnlyProbe(const std::string& fileName, bool multiUser);

  TZIDDatabaseFile file_;
  TZIDFileHeader header_{};
  TZIDCryptoBlock cryptoBlock_{};
  TZIDPassword password_;
  TZIDPageEncryption encryption_;
  std::vector<std::uint8_t> writeBuffer_;  // an encrypted page on its way to the file
  std::array<std::uint8_t, kLockAreaSize> lockArea_{};
  std::unique_ptr<TZIDDatabaseFreeSpaceManager> freeSpace_;
  std::int32_t allocationLockCount_ = 0;
  std::int64_t allocationLockPosition_ = 0;
  bool exclusive_ = false;
  TZIDDiskTablePagesCacheManager tablePagesCache_;
  std::int64_t headerPosition_ = 0;
  std::int64_t cryptoBlockPosition_ = kCryptoBlockOffset;
  std::int64_t lockAreaPosition_ = kLockAreaOffset;
  std::int64_t nextObjectIDPosition_ = kNextObjectIDOffset;
  std::int64_t pageAreaStart_ = kPageAreaOffset;
};

}  // namespace zid
