// TZIDPage: one page in memory, a buffer of PageSize bytes whose first 40
// bytes are the page header, handed out pinned by the page manager.
// TZIDPageController: a thin typed view over one page, the base of page
// classes that interpret the data area (B-tree pages, record pages).
//
// A page never reads or writes the file itself and never decides which list
// it lives in; page_manager.h does both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/memory_manager.h"
#include "common/types.h"
#include "disk/file_layout.h"

namespace zid {

class TZIDPageManager;
class TZIDSortedPageList;

// The page sizes of one page manager, read by its pages on every access to
// their data area: kept in one place the pages refer to, so a size change
// reaches every page and a read costs no call into the manager.
struct TZIDPageGeometry {
  std::uint16_t PageSize = kDefaultPageSize;
  std::uint16_t HeaderSize = kPageHeaderSize;
  std::uint16_t DataSize = kDefaultPageSize - kPageHeaderSize;
};

class TZIDPage {
 public:
  explicit TZIDPage(TZIDPageManager& manager);
  ~TZIDPage();
  TZIDPage(const TZIDPage&) = delete;
  TZIDPage& operator=(const TZIDPage&) = delete;

  TZIDPageManager& Manager() const { return manager_; }

  PageNo GetPageNo() const { return pageNo_; }
  void SetPageNo(PageNo pageNo) { pageNo_ = pageNo; }

  // Allocates a zero-filled PageSize buffer with a fresh page header
  // (replacing any buffer the page had).
  void AllocateBuffer();
  // A PageSize buffer left as the allocator gives it, for a caller that
  // fills every byte at once (a page read whole); FillFresh makes it what
  // AllocateBuffer makes, for when the fill fails.
  void AllocateBufferToFill();
  void FillFresh();
  bool HasBuffer() const { return !buffer_.Empty(); }
  // Grows the buffer to newSize bytes keeping its content, for callers that
  // need room beyond one page for a moment. Only the first PageSize bytes
  // ever reach the file; pointers into the old buffer are invalid after.
  // No buffer: 20038; below PageSize: 20039.
  void GrowBuffer(std::size_t newSize);

  std::uint8_t* Buffer() const { return buffer_.Data(); }
  std::size_t BufferSize() const { return bufferSize_; }
  std::uint16_t PageSize() const { return geometry_.PageSize; }
  std::uint16_t HeaderSize() const { return geometry_.HeaderSize; }
  // The data area after the page header.
  std::uint8_t* Data() const { return buffer_.Data() + HeaderSize(); }
  std::uint16_t DataSize() const { return geometry_.DataSize; }

  bool IsDirty() const { return isDirty_; }
  void SetIsDirty(bool dirty) { isDirty_ = dirty; }
  void MarkDirty() { isDirty_ = true; }
  std::int32_t UseCount() const { return useCount_; }
  SessionID GetSessionID() const { return sessionID_; }
  bool IsFreshlyRead() const { return isFreshlyRead_; }
  bool Encryptable() const { return encryptable_; }
  void SetEncryptable(bool encryptable) { encryptable_ = encryptable; }
  // The list holding the page: the shared cache or a session's private pages.
  TZIDSortedPageList* List() const { return list_; }

  // Page header fields (little-endian in the buffer).
  std::int32_t PageVersion() const;
  void SetPageVersion(std::int32_t version);
  PageType GetPageType() const;
  void SetPageType(PageType type);
  PageNo LinkPageNo() const;
  void SetLinkPageNo(PageNo pageNo);
  std::uint32_t DataCRC() const;
  void SetDataCRC(std::uint32_t crc);
  std::uint8_t PageCipher() const;
  void SetPageCipher(std::uint8_t cipher);
  std::int32_t OwnerTableID() const;
  void SetOwnerTableID(std::int32_t tableID);

  // Per-session stamp for cache coherence in multi-user mode.
  bool SessionStampValid(SessionID session, std::int32_t* stamp = nullptr) const;
  void SetSessionStamp(SessionID session, std::int32_t stamp);
  void ForgetSessionStamp(SessionID session);

 private:
  friend class TZIDPageManager;
  friend class TZIDDiskPageManager;
  friend class TZIDMemoryPageManager;
  friend class TZIDSortedPageList;
  struct SessionStamp {
    std::int32_t stamp = -1;
    bool valid = false;
  };

  TZIDPageManager& manager_;
  const TZIDPageGeometry& geometry_;  // the manager's
  TZIDMemBlock buffer_;
  std::size_t bufferSize_ = 0;  // buffer_.Size(), kept beside it
  TZIDSortedPageList* list_ = nullptr;
  // Neighbours in the order of use of the list holding the page.
  TZIDPage* older_ = nullptr;
  TZIDPage* newer_ = nullptr;
  PageNo pageNo_ = kNoPage;
  std::int32_t useCount_ = 0;
  SessionID sessionID_ = kInvalidSessionID;
  bool isDirty_ = false;
  bool isFreshlyRead_ = false;
  bool encryptable_ = true;
  bool isStale_ = false;   // superseded in the cache while pinned
  bool retained_ = false;  // in the list's retained order of use
  // The buffer also serves the manager as its copy of the page's committed
  // bytes (TZIDPageManager::UnshareBuffer).
  bool sharedBuffer_ = false;
  // Pinned for reading outside the cache (TZIDPageManager::GetPageToRead).
  bool readPin_ = false;
  std::vector<SessionStamp> sessionStamps_;  // index = session ID + 2
};

class TZIDPageController {
 public:
  explicit TZIDPageController(TZIDPage* page) : page_(page) {}
  virtual ~TZIDPageController() = default;

  TZIDPage* Page() const { return page_; }
  void SetPage(TZIDPage* page) { page_ = page; }

  PageNo GetPageNo() const { return page_->GetPageNo(); }
  void SetPageNo(PageNo pageNo) { page_->SetPageNo(pageNo); }
  std::uint16_t PageSize() const { return page_->PageSize(); }
  void SetIsDirty(bool dirty) { page_->SetIsDirty(dirty); }
  std::uint8_t* Data() const { return page_->Data(); }
  std::uint16_t DataSize() const { return page_->DataSize(); }
  void GrowBuffer(std::size_t newSize) { page_->GrowBuffer(newSize); }

 protected:
  TZIDPage* page_;
};

}  // namespace zid
