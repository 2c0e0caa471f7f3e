// Internal files: small named byte streams the database keeps for itself in
// a chain of pages of one page type (the system directory, the table list,
// the sessions file, and each table's metadata, counters and locks files).
//
// Every internal file starts with a 10-byte header in the data area of its
// start page: header size (always 10), StoredSize, LogicalSize and
// CompressionCode. Content byte p lies on chain page (p + 10) div D at data
// offset (p + 10) mod D, D being PageDataSize; pages are chained through
// LinkPageNo and the last one links to -1.
//
// TZIDInternalDBTransactedAccessFile reads and writes through the page
// cache for a session, so its changes stay private until that session
// commits; it may compress its content. TZIDInternalDBDirectAccessFile has a
// fixed size, bypasses the cache and transactions, and is read, written and
// byte-locked directly in the file: its bytes serve as locks between
// processes. Neither takes a lock of its own: callers hold the database's
// access guard.
#pragma once

#include <cstdint>
#include <vector>

#include "common/types.h"

namespace zid {

class TZIDDiskPageManager;
class TZIDPageManager;

inline constexpr std::int32_t kInternalFileHeaderSize = 10;

// Pages a file of n content bytes needs with data areas of d bytes (at
// least one).
std::int32_t InternalFilePageCount(std::int64_t n, std::int32_t d);

struct TZIDInternalFileSize {
  std::int32_t storedSize = 0;
  std::int32_t logicalSize = 0;
  std::uint8_t compressionCode = 0;
  bool freshlyRead = false;  // the start page was just read from the file
};

class TZIDInternalDBTransactedAccessFile {
 public:
  TZIDInternalDBTransactedAccessFile(TZIDPageManager& pages, PageType pageType);

  PageNo StartPageNo() const { return startPageNo_; }
  bool IsOpen() const { return startPageNo_ != kNoPage; }
  PageType FilePageType() const { return pageType_; }

  // A new empty file for session; returns its start page. An open file:
  // 30383.
  PageNo Create(SessionID session);
  // Opens the file at start (-1 keeps the current start page).
  void Open(PageNo start);
  void Close() { startPageNo_ = kNoPage; }
  // Marks every page of the chain freed for session (freed at its commit)
  // and closes the file.
  void Delete(SessionID session, PageNo start = kNoPage);

  TZIDInternalFileSize GetSize(SessionID session, bool checkCurrent);
  std::int32_t GetLogicalSize(SessionID session);
  // Grows the chain to hold storedSize bytes; shrinking cuts the chain's
  // link but frees no page.
  void SetSize(SessionID session, std::int32_t storedSize, std::uint8_t compressionCode, std::int32_t logicalSize);
  // Reads count content bytes (after decompression) into destination.
  void Read(SessionID session, void* destination, bool checkCurrent, std::int32_t count);
  // Reads the whole content (LogicalSize bytes). The buffer grows with the
  // pages actually found, so a damaged size raises 30388 instead of
  // reserving memory for it.
  std::vector<std::uint8_t> ReadAll(SessionID session, bool checkCurrent);
  // Replaces the content with count bytes, compressed with the algorithm
  // compressionCode (0 = plain) at the given level.
  void Write(SessionID session, const void* source, std::int32_t count, std::uint8_t compressionCode,
             std::uint8_t compressionLevel);
  // Every page of the chain, the start page first, whatever the size says
  // (a shrunk file keeps its pages linked).
  std::vector<PageNo> ChainPages(SessionID session, bool checkCurrent);

 private:
  void RequireOpen(const char* operation) const;
  // Reads up to count stored bytes of the chain into out; returns how many
  // were found before the chain ended.
  std::int32_t ReadStored(SessionID session, bool checkCurrent, std::uint8_t* out, std::int32_t count);
  std::int32_t ReadStored(SessionID session, bool checkCurrent, std::vector<std::uint8_t>* out, std::int32_t count);
  // The first count plain bytes of a compressed file (20189 when the
  // stored bytes do not give them).
  std::vector<std::uint8_t> ReadDecompressed(SessionID session, bool checkCurrent, const TZIDInternalFileSize& size,
                                             std::int32_t count);
  template <typename Sink>
  std::int32_t WalkStored(SessionID session, bool checkCurrent, std::int32_t count, Sink sink);

  TZIDPageManager& pages_;
  PageType pageType_;
  PageNo startPageNo_ = kNoPage;
};

class TZIDInternalDBDirectAccessFile {
 public:
  TZIDInternalDBDirectAccessFile(TZIDDiskPageManager& pages, PageType pageType);
  virtual ~TZIDInternalDBDirectAccessFile() = default;

  PageNo StartPageNo() const { return startPageNo_; }
  bool IsOpen() const { return startPageNo_ != kNoPage; }
  // The size found at open (or given at create).
  std::int32_t Size() const { return size_; }
  const std::vector<PageNo>& ChainPages() const { return chain_; }

  // Creates a file of size bytes under session -2; its pages reach the file
  // when session -2 commits. An open file: 20157.
  PageNo Create(std::int32_t size);
  // Opens the file at start, walking its chain; a page of another type
  // raises 20155.
  virtual void Open(PageNo start);
  void Close();
  // Marks every page of the chain freed for session -2 and closes the file.
  void Delete(PageNo start = kNoPage);

  // StoredSize as it stands in the file now.
  std::int32_t GetSize();
  // Bytes read (a read stops at the end of the file).
  std::int32_t Read(void* destination, std::int32_t count, std::int32_t position);
  // A write whose end passes the size: 20158.
  void Write(const void* source, std::int32_t count, std::int32_t position);

  // The whole-file lock is the first byte of the start page.
  bool LockFile();
  bool UnlockFile();
  // Where that byte lies in the database file (for waits on it).
  std::int64_t LockFilePosition() const;
  bool LockByte(std::int32_t position);
  bool UnlockByte(std::int32_t position);
  bool IsByteLocked(std::int32_t position);
  // Locks [position, position + count) with one call per page it spans,
  // all or nothing: false (and nothing held) when any byte is locked.
  // Another process sees the same bytes held as after locking them one at
  // a time; UnlockRegion gives back a region taken so, and only whole.
  bool LockRegion(std::int32_t position, std::int32_t count);
  bool UnlockRegion(std::int32_t position, std::int32_t count);
  // True as soon as one byte of [position, position + count) is locked;
  // false for a count of 0 or less.
  bool IsRegionLocked(std::int32_t position, std::int32_t count);
  // Whether anyone holds the byte (or the whole-file lock), asked without
  // taking it.
  bool PeekByteLocked(std::int32_t position);
  bool PeekFileLocked();

 protected:
  TZIDDiskPageManager& Pages() const { return pages_; }

 private:
  struct Address {
    PageNo page;
    std::int32_t offset;  // within the page, header included
  };
  void RequireOpen(const char* operation) const;
  Address Locate(std::int32_t position) const;
  // Calls part(address, bytes done, bytes on this page) for each page's
  // share of [position, position + count) until it answers false or the
  // chain ends; returns the bytes covered.
  template <typename Part>
  std::int32_t ForEachPart(std::int32_t position, std::int32_t count, Part part);
  std::int32_t DataSize() const;

  TZIDDiskPageManager& pages_;
  PageType pageType_;
  PageNo startPageNo_ = kNoPage;
  std::int32_t size_ = 0;
  std::vector<PageNo> chain_;
};

}  // namespace zid
