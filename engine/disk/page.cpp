// Page buffers and header field access.
#include "disk/page.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/page_manager.h"

namespace zid {

// The geometry is taken from the manager once, so page and header sizes stay fixed for the page's
// life.
TZIDPage::TZIDPage(TZIDPageManager& manager) : manager_(manager), geometry_(manager.Geometry()) {}
TZIDPage::~TZIDPage() = default;

// A fresh page is an unfilled buffer that is then zeroed and stamped with a new header.
void TZIDPage::AllocateBuffer() {
  AllocateBufferToFill();
  FillFresh();
}

// Zeroing is skipped here for callers that overwrite the whole buffer at once, as ReadPage does
// with memcpy.
void TZIDPage::AllocateBufferToFill() {
  buffer_ = TZIDMemBlock(PageSize(), /*zeroed=*/false);
  bufferSize_ = PageSize();
}

void TZIDPage::FillFresh() {
  std::memset(buffer_.Data(), 0, bufferSize_);
  // The header is written only when the geometry has room for a full one; otherwise the page stays
  // all zeros.
  if (HeaderSize() >= kPageHeaderSize) WriteFreshPageHeader(buffer_.Data());
}

// The buffer can only grow past the page size, and the grown bytes are zeroed. An empty buffer has
// nothing to grow.
void TZIDPage::GrowBuffer(std::size_t newSize) {
  if (buffer_.Empty()) throw EZIDException(kNativePageBufferNil, "Invalid page buffer. Buffer is Nil");
  if (newSize < PageSize()) throw EZIDException(kNativeInvalidPageModification, "Invalid page modification");
  buffer_.Resize(newSize, /*zeroGrown=*/true);
  bufferSize_ = newSize;
}

// Header fields sit at fixed offsets in little-endian order, whatever the host's byte order.
std::int32_t TZIDPage::PageVersion() const { return LoadLE<std::int32_t>(Buffer() + page_header::kPageVersion); }
void TZIDPage::SetPageVersion(std::int32_t version) { StoreLE(Buffer() + page_header::kPageVersion, version); }
PageType TZIDPage::GetPageType() const { return LoadLE<std::uint16_t>(Buffer() + page_header::kPageType); }
void TZIDPage::SetPageType(PageType type) { StoreLE(Buffer() + page_header::kPageType, type); }
PageNo TZIDPage::LinkPageNo() const { return LoadLE<std::int32_t>(Buffer() + page_header::kLinkPageNo); }
void TZIDPage::SetLinkPageNo(PageNo pageNo) { StoreLE(Buffer() + page_header::kLinkPageNo, pageNo); }
std::uint32_t TZIDPage::DataCRC() const { return LoadLE<std::uint32_t>(Buffer() + page_header::kDataCRC); }
void TZIDPage::SetDataCRC(std::uint32_t crc) { StoreLE(Buffer() + page_header::kDataCRC, crc); }
std::uint8_t TZIDPage::PageCipher() const { return Buffer()[page_header::kPageCipher]; }
void TZIDPage::SetPageCipher(std::uint8_t cipher) { Buffer()[page_header::kPageCipher] = cipher; }
std::int32_t TZIDPage::OwnerTableID() const { return LoadLE<std::int32_t>(Buffer() + page_header::kOwnerTableID); }
void TZIDPage::SetOwnerTableID(std::int32_t tableID) { StoreLE(Buffer() + page_header::kOwnerTableID, tableID); }

// Stamps are indexed by session + 2. Sessions below kSystemSessionID, slots past the end and
// invalidated slots all return false, and *stamp is left untouched. stamp may be null.
bool TZIDPage::SessionStampValid(SessionID session, std::int32_t* stamp) const {
  std::size_t i = static_cast<std::size_t>(session + 2);
  if (session < kSystemSessionID || i >= sessionStamps_.size() || !sessionStamps_[i].valid) return false;
  if (stamp) *stamp = sessionStamps_[i].stamp;
  return true;
}

void TZIDPage::SetSessionStamp(SessionID session, std::int32_t stamp) {
  if (session < kSystemSessionID) return;
  std::size_t i = static_cast<std::size_t>(session + 2);
  // The vector grows just enough for the index: session 5 needs index 7, so size 8.
  if (i >= sessionStamps_.size()) sessionStamps_.resize(i + 1);
  sessionStamps_[i] = {stamp, true};
}

void TZIDPage::ForgetSessionStamp(SessionID session) {
  std::size_t i = static_cast<std::size_t>(session + 2);
  // Forgetting keeps the slot and only clears its validity; an index out of range does nothing.
  if (session >= kSystemSessionID && i < sessionStamps_.size()) sessionStamps_[i].valid = false;
}

}  // namespace zid
