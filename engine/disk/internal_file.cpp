// Transacted and direct-access internal files.
#include "disk/internal_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "compress/compression.h"
#include "disk/disk_page_manager.h"
#include "disk/page_manager.h"

namespace zid {
namespace {

// Offsets inside the 10-byte internal file header.
constexpr int kHdrSize = 0;
constexpr int kHdrStoredSize = 1;
constexpr int kHdrLogicalSize = 5;
constexpr int kHdrCompression = 9;

constexpr int kPageTypeOffset = page_header::kPageType;
constexpr int kLinkPageNoOffset = page_header::kLinkPageNo;

// A direct-access file's whole-file lock: the first byte of its start page.
constexpr int kWholeFileLockOffset = 0;

// Pages whose data area cannot hold the 10-byte header of an internal file
// (a page size from 41 to 49) would have it written past their end.
void RequireHeaderRoom(const TZIDPageManager& pages) {
  // Every InternalPage and the direct file's DataSize pass through this check, so no header write
  // or page split can run with a data area below ten bytes.
  if (pages.PageDataSize() < kInternalFileHeaderSize)
    throw EZIDException(kNativeInvalidPageSize, "Invalid page size = %d", pages.PageSize());
}

// One pinned page of an internal file's chain, released on every path.
class InternalPage {
 public:
  // Pins a new page of the given type through PagePin::Add; the direct-access file passes
  // encryptable false, the transacted file keeps the default.
  static InternalPage Add(TZIDPageManager& pages, SessionID session, PageType type, bool encryptable = true) {
    RequireHeaderRoom(pages);
    InternalPage page(PagePin::Add(pages, session, type));
    page.pin_->SetEncryptable(encryptable);
    return page;
  }
  // checkCurrent and the expected page type are handed to PagePin::Get unchanged; this wrapper
  // adds only the header-room check.
  static InternalPage Get(TZIDPageManager& pages, SessionID session, PageNo pageNo, bool checkCurrent, PageType type) {
    RequireHeaderRoom(pages);
    return InternalPage(PagePin::Get(pages, session, pageNo, checkCurrent, type));
  }

  std::uint8_t* Data() const { return pin_.Data(); }
  PageNo No() const { return pin_->GetPageNo(); }
  PageNo Link() const { return pin_->LinkPageNo(); }
  // Setting the link also marks the page dirty, so a caller that only relinks a page need not call
  // MarkDirty itself.
  void SetLink(PageNo pageNo) {
    pin_->SetLinkPageNo(pageNo);
    pin_.MarkDirty();
  }
  void MarkDirty() { pin_.MarkDirty(); }
  // GetSize copies this into TZIDInternalFileSize::freshlyRead; ReadHeader leaves that field
  // alone.
  bool FreshlyRead() const { return pin_->IsFreshlyRead(); }

 private:
  explicit InternalPage(PagePin pin) : pin_(std::move(pin)) {}
  PagePin pin_;
};

// The per-page data area, written d elsewhere; it is the unit every chain and offset computation
// here divides by.
std::int32_t InternalPageDataSize(const TZIDPageManager& pages) { return pages.PageDataSize(); }

void MarkInternalPageFreed(TZIDPageManager& pages, SessionID session, PageNo pageNo) {
  pages.MarkPageFreed(session, pageNo);
}

// offset counts from the start of the page, page header included, so callers add kPageHeaderSize
// to reach the data area; count and offset are cast to unsigned as they are passed on.
void DirectReadPagePart(TZIDDiskPageManager& pages, void* buffer, PageNo pageNo, std::int32_t count,
                        std::int32_t offset) {
  pages.ReadPagePart(buffer, pageNo, std::uint32_t(count), std::uint32_t(offset));
}

void DirectWritePagePart(TZIDDiskPageManager& pages, const void* buffer, PageNo pageNo, std::int32_t count,
                         std::int32_t offset) {
  pages.WritePagePart(buffer, pageNo, std::uint32_t(count), std::uint32_t(offset));
}

// Returns whatever the page manager reports for the byte range; the lock helpers below behave the
// same way.
bool LockPageBytes(TZIDDiskPageManager& pages, PageNo pageNo, std::int32_t offset, std::int32_t count) {
  return pages.LockPageBytes(pageNo, std::uint32_t(offset), std::uint32_t(count));
}

bool UnlockPageBytes(TZIDDiskPageManager& pages, PageNo pageNo, std::int32_t offset, std::int32_t count) {
  return pages.UnlockPageBytes(pageNo, std::uint32_t(offset), std::uint32_t(count));
}

bool IsPageRegionLocked(TZIDDiskPageManager& pages, PageNo pageNo, std::int32_t offset, std::int32_t count) {
  return pages.IsPageByteLocked(pageNo, std::uint32_t(offset), std::uint32_t(count));
}

// Byte 0, the header size, is not read back; the two sizes are little-endian int32 at bytes 1 and
// 5, and the compression code is byte 9.
TZIDInternalFileSize ReadHeader(const std::uint8_t* data) {
  TZIDInternalFileSize size;
  size.storedSize = LoadLE<std::int32_t>(data + kHdrStoredSize);
  size.logicalSize = LoadLE<std::int32_t>(data + kHdrLogicalSize);
  size.compressionCode = data[kHdrCompression];
  return size;
}

// Byte 0 always receives kInternalFileHeaderSize, so every first page written here records its own
// ten-byte header length.
void WriteHeader(std::uint8_t* data, std::int32_t stored, std::int32_t logical, std::uint8_t compression) {
  data[kHdrSize] = kInternalFileHeaderSize;
  StoreLE<std::int32_t>(data + kHdrStoredSize, stored);
  StoreLE<std::int32_t>(data + kHdrLogicalSize, logical);
  data[kHdrCompression] = compression;
}

}  // namespace

// Pages needed for n stored bytes plus the header, rounded up: with d = 100 and n = 190, (190 + 10
// + 99) / 100 = 2; n = 0 gives 1; a negative result or d <= 0 still yields one page.
std::int32_t InternalFilePageCount(std::int64_t n, std::int32_t d) {
  if (d <= 0) return 1;
  std::int64_t pages = (n + kInternalFileHeaderSize + d - 1) / d;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(pages, 1, INT32_MAX));
}

// ---------------------------------------------------------------------------
// Transacted internal file

TZIDInternalDBTransactedAccessFile::TZIDInternalDBTransactedAccessFile(TZIDPageManager& pages, PageType pageType)
    : pages_(pages), pageType_(pageType) {}

void TZIDInternalDBTransactedAccessFile::RequireOpen(const char* operation) const {
  if (!IsOpen())
    throw EZIDException(kNativeInternalFileClosed, "Cannot perform this operation (%s) on closed internal file",
                        operation);
}

// The new start page gets an all-zero header (stored and logical size 0, no compression) and
// becomes startPageNo_; a file that is already open raises instead.
PageNo TZIDInternalDBTransactedAccessFile::Create(SessionID session) {
  if (IsOpen())
    throw EZIDException(kNativeInternalFileCreateExists,
                        "Cannot create Internal file. File already exists. StartPageNo=%d", startPageNo_);
  InternalPage page = InternalPage::Add(pages_, session, pageType_);
  WriteHeader(page.Data(), 0, 0, 0);
  page.MarkDirty();
  startPageNo_ = page.No();
  return startPageNo_;
}

// Reads nothing: kNoPage keeps the current start page, any other value replaces it.
void TZIDInternalDBTransactedAccessFile::Open(PageNo start) {
  if (start != kNoPage) startPageNo_ = start;
}

// Follows links from the start page, reading each link before its page is marked freed; the seen
// set ends the walk on a repeated page, and a negative link ends it normally.
void TZIDInternalDBTransactedAccessFile::Delete(SessionID session, PageNo start) {
  if (start != kNoPage) startPageNo_ = start;
  std::unordered_set<PageNo> seen;
  PageNo next = startPageNo_;
  while (next >= 0 && seen.insert(next).second) {
    PageNo current = next;
    {
      // The inner block drops the pin before MarkInternalPageFreed runs on the same page.
      InternalPage page = InternalPage::Get(pages_, session, current, true, pageType_);
      next = page.Link();
    }
    MarkInternalPageFreed(pages_, session, current);
  }
  startPageNo_ = kNoPage;
}

TZIDInternalFileSize TZIDInternalDBTransactedAccessFile::GetSize(SessionID session, bool checkCurrent) {
  RequireOpen("GetSize");
  InternalPage page = InternalPage::Get(pages_, session, startPageNo_, checkCurrent, pageType_);
  TZIDInternalFileSize size = ReadHeader(page.Data());
  size.freshlyRead = page.FreshlyRead();
  return size;
}

// Always asks for the current page state (checkCurrent true).
std::int32_t TZIDInternalDBTransactedAccessFile::GetLogicalSize(SessionID session) {
  return GetSize(session, true).logicalSize;
}

namespace {

// Sizes the chain that starts at startPageNo for storedSize bytes and
// writes the size into its first page, which it returns still pinned (a
// write goes on into it).
InternalPage SizeChain(TZIDPageManager& pages, SessionID session, PageNo startPageNo, PageType pageType,
                       std::int32_t storedSize, std::uint8_t compressionCode, std::int32_t logicalSize) {
  if (storedSize < 0) storedSize = 0;
  const std::int32_t d = InternalPageDataSize(pages);
  InternalPage start = InternalPage::Get(pages, session, startPageNo, true, pageType);
  const std::int32_t newPages = InternalFilePageCount(storedSize, d);

  // The chain only ever grows: a shrunk file keeps its pages linked, and a
  // later growth walks on through them before it adds new ones, so no page
  // drops out of the chain (and out of a later delete).
  std::unordered_set<PageNo> seen;  // filled only for a chain of more than one page
  // The loop below runs only when more than one page is needed, so only then does the start page
  // have to count as seen.
  if (newPages > 1) seen.insert(startPageNo);
  PageNo lastNo = startPageNo;
  PageNo link = start.Link();
  // Each needed successor is either the next existing page (when its link is non-negative and not
  // yet seen) or a new page linked after lastNo; e.g. start→A with three pages needed reuses A,
  // then adds B and links A to B.
  for (std::int32_t i = 1; i < newPages; ++i) {
    if (link >= 0 && seen.insert(link).second) {
      InternalPage page = InternalPage::Get(pages, session, link, true, pageType);
      lastNo = link;
      link = page.Link();
      continue;
    }
    InternalPage added = InternalPage::Add(pages, session, pageType);
    added.MarkDirty();
    const PageNo addedNo = added.No();
    seen.insert(addedNo);
    // When the last page is the start page, the page already pinned as start is relinked instead
    // of being fetched a second time.
    if (lastNo == startPageNo) {
      start.SetLink(addedNo);
    } else {
      InternalPage last = InternalPage::Get(pages, session, lastNo, true, pageType);
      last.SetLink(addedNo);
      last.MarkDirty();
    }
    lastNo = addedNo;
    // A new page has no successors to walk, so every later iteration adds another page.
    link = kNoPage;
  }
  // The header is written only after the chain is sized; storedSize governs the page count, while
  // logicalSize is only recorded.
  WriteHeader(start.Data(), storedSize, logicalSize, compressionCode);
  start.MarkDirty();
  return start;
}

}  // namespace

void TZIDInternalDBTransactedAccessFile::SetSize(SessionID session, std::int32_t storedSize,
                                                 std::uint8_t compressionCode, std::int32_t logicalSize) {
  RequireOpen("SetSize");
  // The returned pinned start page is dropped at once; the file's content bytes are left
  // untouched.
  SizeChain(pages_, session, startPageNo_, pageType_, storedSize, compressionCode, logicalSize);
}

void TZIDInternalDBTransactedAccessFile::Write(SessionID session, const void* source, std::int32_t count,
                                               std::uint8_t compressionCode, std::uint8_t compressionLevel) {
  RequireOpen("WriteFile");
  if (count < 0) count = 0;
  std::vector<std::uint8_t> compressed;
  const std::uint8_t* stored = static_cast<const std::uint8_t*>(source);
  std::int32_t storedLength = count;
  // An empty content has nothing to compress: it is kept plain.
  if (compressionCode != 0 && count > 0) {
    if (!CompressBuffer(compressionCode, compressionLevel, source, std::size_t(count), compressed) ||
        compressed.size() > std::size_t(INT32_MAX))
      throw EZIDException(kNativeInternalFileCompress, "Table file compression error");
    stored = compressed.data();
    storedLength = static_cast<std::int32_t>(compressed.size());
  } else {
    // With no compression, or with empty content, the header records code 0 and the bytes are
    // stored as given.
    compressionCode = 0;
  }
  // The first page stays pinned from the sizing to its write.
  InternalPage page = SizeChain(pages_, session, startPageNo_, pageType_, storedLength, compressionCode, count);

  const std::int32_t d = InternalPageDataSize(pages_);
  const std::int32_t pageCount = InternalFilePageCount(storedLength, d);
  std::int32_t done = 0;
  // The first page takes data after the ten-byte header, later pages from offset 0; with d = 100
  // and 150 stored bytes, page 0 gets 90 bytes and page 1 gets 60; an empty content still marks
  // the first page dirty.
  for (std::int32_t i = 0;;) {
    const std::int32_t offset = (i == 0) ? kInternalFileHeaderSize : 0;
    const std::int32_t chunk = std::min(d - offset, storedLength - done);
    if (chunk > 0) std::memcpy(page.Data() + offset, stored + done, std::size_t(chunk));
    done += std::max(chunk, 0);
    page.MarkDirty();
    if (++i == pageCount) break;
    // SizeChain has linked pageCount pages, so a negative link here means the chain ends before
    // the stored bytes do; that raises read-past-end.
    const PageNo no = page.Link();
    if (no < 0)
      throw EZIDException(kNativeInternalFileReadPastEnd,
                          "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d", storedLength,
                          storedLength, done);
    // The next pin takes the place of the previous one in page, so one chain page is pinned at a
    // time.
    page = InternalPage::Get(pages_, session, no, true, pageType_);
  }
}

// Copies stored bytes to out at their position in the stored stream; out must hold count bytes.
std::int32_t TZIDInternalDBTransactedAccessFile::ReadStored(SessionID session, bool checkCurrent, std::uint8_t* out,
                                                            std::int32_t count) {
  return WalkStored(session, checkCurrent, count, [&](std::int32_t at, const std::uint8_t* bytes, std::int32_t n) {
    std::memcpy(out + at, bytes, std::size_t(n));
  });
}

// Appends stored bytes to the vector in chain order instead of writing at positions.
std::int32_t TZIDInternalDBTransactedAccessFile::ReadStored(SessionID session, bool checkCurrent,
                                                            std::vector<std::uint8_t>* out, std::int32_t count) {
  return WalkStored(session, checkCurrent, count, [&](std::int32_t, const std::uint8_t* bytes, std::int32_t n) {
    out->insert(out->end(), bytes, bytes + n);
  });
}

// Lists the chain's page numbers in link order, pinning each page only long enough to read its
// link; a negative or repeated link ends the list.
std::vector<PageNo> TZIDInternalDBTransactedAccessFile::ChainPages(SessionID session, bool checkCurrent) {
  RequireOpen("ChainPages");
  std::vector<PageNo> chain;
  std::unordered_set<PageNo> seen;
  for (PageNo no = startPageNo_; no >= 0 && seen.insert(no).second;) {
    chain.push_back(no);
    no = InternalPage::Get(pages_, session, no, checkCurrent, pageType_).Link();
  }
  return chain;
}

// Hands the sink each page's piece of the first count stored bytes, skipping the header on the
// first page; it returns how many bytes were delivered, fewer when the chain ends or loops early.
template <typename Sink>
std::int32_t TZIDInternalDBTransactedAccessFile::WalkStored(SessionID session, bool checkCurrent, std::int32_t count,
                                                            Sink sink) {
  const std::int32_t d = InternalPageDataSize(pages_);
  std::unordered_set<PageNo> seen;
  PageNo no = startPageNo_;
  std::int32_t done = 0;
  bool first = true;
  while (done < count && no >= 0 && seen.insert(no).second) {
    InternalPage page = InternalPage::Get(pages_, session, no, checkCurrent, pageType_);
    const std::int32_t offset = first ? kInternalFileHeaderSize : 0;
    const std::int32_t chunk = std::min(d - offset, count - done);
    sink(done, page.Data() + offset, chunk);
    done += chunk;
    first = false;
    no = page.Link();
  }
  return done;
}

// Reads every stored byte and requires all of them, then decompresses at least count bytes and
// cuts the output to exactly count.
std::vector<std::uint8_t> TZIDInternalDBTransactedAccessFile::ReadDecompressed(SessionID session, bool checkCurrent,
                                                                               const TZIDInternalFileSize& size,
                                                                               std::int32_t count) {
  std::vector<std::uint8_t> stored;
  const std::int32_t found = ReadStored(session, checkCurrent, &stored, size.storedSize);
  if (size.storedSize < 0 || found < size.storedSize)
    throw EZIDException(kNativeInternalFileReadPastEnd,
                        "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d", size.logicalSize,
                        count, found);
  // The output starts near what the stored bytes can give and grows as
  // needed, so a damaged LogicalSize does not size it.
  const std::size_t expected = std::min<std::size_t>(std::size_t(count), stored.size() * 8 + 4096);
  std::vector<std::uint8_t> plain;
  if (!DecompressBuffer(size.compressionCode, stored.data(), stored.size(), expected, plain) ||
      plain.size() < std::size_t(count))
    throw EZIDException(kNativeInternalFileDecompress, "Table file decompression error. Possible table corruption");
  plain.resize(std::size_t(count));
  return plain;
}

// count may not exceed the logical size; zero returns before any page is read; compressed content
// is decompressed up to count and copied, plain content is read straight from the chain.
void TZIDInternalDBTransactedAccessFile::Read(SessionID session, void* destination, bool checkCurrent,
                                              std::int32_t count) {
  RequireOpen("ReadFile");
  const TZIDInternalFileSize size = GetSize(session, checkCurrent);
  if (count < 0 || size.logicalSize < count)
    throw EZIDException(kNativeInternalFileRead, "Cannot Read internal file. FileSize=%d. ReadSize=%d",
                        size.logicalSize, count);
  if (count == 0) return;
  if (size.compressionCode != 0) {
    const std::vector<std::uint8_t> plain = ReadDecompressed(session, checkCurrent, size, count);
    std::memcpy(destination, plain.data(), plain.size());
    return;
  }
  const std::int32_t found = ReadStored(session, checkCurrent, static_cast<std::uint8_t*>(destination), count);
  if (found < count)
    throw EZIDException(kNativeInternalFileReadPastEnd,
                        "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d", size.logicalSize,
                        count, found);
}

// An empty or negative logical size returns an empty vector without walking the chain.
std::vector<std::uint8_t> TZIDInternalDBTransactedAccessFile::ReadAll(SessionID session, bool checkCurrent) {
  RequireOpen("ReadFile");
  const TZIDInternalFileSize size = GetSize(session, checkCurrent);
  if (size.logicalSize <= 0) return {};
  if (size.compressionCode != 0) return ReadDecompressed(session, checkCurrent, size, size.logicalSize);
  std::vector<std::uint8_t> content;
  const std::int32_t found = ReadStored(session, checkCurrent, &content, size.logicalSize);
  if (found < size.logicalSize)
    throw EZIDException(kNativeInternalFileReadPastEnd,
                        "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d", size.logicalSize,
                        size.logicalSize, found);
  return content;
}

// ---------------------------------------------------------------------------
// Direct-access internal file

TZIDInternalDBDirectAccessFile::TZIDInternalDBDirectAccessFile(TZIDDiskPageManager& pages, PageType pageType)
    : pages_(pages), pageType_(pageType) {}

// Repeats the header-room check on every call, since Locate and ForEachPart derive all offsets
// from this value.
std::int32_t TZIDInternalDBDirectAccessFile::DataSize() const {
  RequireHeaderRoom(pages_);
  return InternalPageDataSize(pages_);
}

void TZIDInternalDBDirectAccessFile::RequireOpen(const char* operation) const {
  if (!IsOpen())
    throw EZIDException(kNativeInternalFileNotOpen, "Cannot perform this operation (%s) on closed internal file",
                        operation);
}

// Builds the whole chain up front under the system session with unencryptable pages; size becomes
// the stored size and the logical size stays 0; each new page is linked by fetching its
// predecessor again, and chain_ caches the page numbers for later addressing.
PageNo TZIDInternalDBDirectAccessFile::Create(std::int32_t size) {
  if (IsOpen())
    throw EZIDException(kNativeInternalFileExists, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        startPageNo_);
  if (size < 0) size = 0;
  const std::int32_t d = DataSize();
  std::vector<PageNo> chain;
  {
    InternalPage first = InternalPage::Add(pages_, kSystemSessionID, pageType_, false);
    WriteHeader(first.Data(), size, 0, 0);
    first.MarkDirty();
    chain.push_back(first.No());
  }
  const std::int32_t pageCount = InternalFilePageCount(size, d);
  for (std::int32_t i = 1; i < pageCount; ++i) {
    InternalPage added = InternalPage::Add(pages_, kSystemSessionID, pageType_, false);
    added.MarkDirty();
    InternalPage last = InternalPage::Get(pages_, kSystemSessionID, chain.back(), false, pageType_);
    last.SetLink(added.No());
    last.MarkDirty();
    chain.push_back(added.No());
  }
  startPageNo_ = chain.front();
  chain_ = std::move(chain);
  size_ = size;
  return startPageNo_;
}

void TZIDInternalDBDirectAccessFile::Open(PageNo start) {
  if (start < 0) throw EZIDException(kNativeInvalidPageNo, "Invalid PageNo = %d", start);
  const std::int32_t d = DataSize();
  std::uint8_t header[kInternalFileHeaderSize];
  // The internal file header sits just past the page header, so it is read at offset
  // kPageHeaderSize; a negative stored size counts as 0.
  DirectReadPagePart(pages_, header, start, kInternalFileHeaderSize, kPageHeaderSize);
  std::int32_t size = std::max(LoadLE<std::int32_t>(header + kHdrStoredSize), 0);

  std::vector<PageNo> chain;
  std::unordered_set<PageNo> seen;
  const std::int32_t pageCount = InternalFilePageCount(size, d);
  PageNo no = start;
  for (std::int32_t i = 0; i < pageCount && no >= 0 && seen.insert(no).second; ++i) {
    // The header's first byte is left out: it is the whole-file lock byte
    // and another process may hold it.
    std::uint8_t pageHeader[kPageHeaderSize];
    // Reading into pageHeader + 1 from offset 1 keeps the page_header offsets valid while byte 0
    // stays unread.
    DirectReadPagePart(pages_, pageHeader + 1, no, kPageHeaderSize - 1, 1);
    const PageType found = LoadLE<std::uint16_t>(pageHeader + kPageTypeOffset);
    if (found != pageType_)
      throw EZIDException(kNativeInternalFileWrongPageType, "Invalid PageType found: %d but expecting: %d", found,
                          pageType_);
    chain.push_back(no);
    no = LoadLE<std::int32_t>(pageHeader + kLinkPageNoOffset);
  }
  // The chain may hold fewer pages than the stored size asks for (a start
  // page without successor, or a damaged link): the file is what its pages
  // can hold.
  const std::int64_t usable = std::int64_t(chain.size()) * d - kInternalFileHeaderSize;
  // A lone start page with no link is given its whole data area: d = 100 gives 90; otherwise the
  // size is cut to what the chain holds, e.g. 2 pages with d = 100 hold 190.
  if (chain.size() == 1 && no < 0) size = d - kInternalFileHeaderSize;
  else size = static_cast<std::int32_t>(std::min<std::int64_t>(size, usable));
  startPageNo_ = start;
  chain_ = std::move(chain);
  size_ = size;
}

// Forgets the cached chain and size only; nothing in the file changes.
void TZIDInternalDBDirectAccessFile::Close() {
  startPageNo_ = kNoPage;
  chain_.clear();
  size_ = 0;
}

// kNoPage means the open file; each page's whole header is read raw to find its link before the
// page is marked freed, and the file is closed afterwards.
void TZIDInternalDBDirectAccessFile::Delete(PageNo start) {
  if (start == kNoPage) start = startPageNo_;
  std::unordered_set<PageNo> seen;
  PageNo no = start;
  while (no >= 0 && seen.insert(no).second) {
    std::uint8_t pageHeader[kPageHeaderSize];
    DirectReadPagePart(pages_, pageHeader, no, kPageHeaderSize, 0);
    const PageNo next = LoadLE<std::int32_t>(pageHeader + kLinkPageNoOffset);
    MarkInternalPageFreed(pages_, kSystemSessionID, no);
    no = next;
  }
  Close();
}

// Reads the stored size from the file on each call, so it can differ from size_, which Open may
// have cut.
std::int32_t TZIDInternalDBDirectAccessFile::GetSize() {
  RequireOpen("GetSize");
  std::uint8_t header[kInternalFileHeaderSize];
  DirectReadPagePart(pages_, header, startPageNo_, kInternalFileHeaderSize, kPageHeaderSize);
  return LoadLE<std::int32_t>(header + kHdrStoredSize);
}

// Maps a file position to its page and in-page offset: with d = 100, position 95 gives at = 105,
// so chain index 1 at offset kPageHeaderSize + 5; position == size_ is accepted, anything further
// raises seek-past-end.
TZIDInternalDBDirectAccessFile::Address TZIDInternalDBDirectAccessFile::Locate(std::int32_t position) const {
  const std::int32_t d = DataSize();
  const std::int64_t at = std::int64_t(position) + kInternalFileHeaderSize;
  const std::int64_t index = at / d;
  if (position < 0 || position > size_ || index >= std::int64_t(chain_.size()))
    throw EZIDException(kNativeInternalFileSeekPastEnd, "Seek position bigger then file size. FileSize=%d. Position=%d",
                        size_, position);
  return Address{chain_[std::size_t(index)], kPageHeaderSize + std::int32_t(at % d)};
}

// Splits [position, position + count) into per-page pieces and hands each to part; a part that
// returns false stops the walk, and the result counts only the pieces accepted.
template <typename Part>
std::int32_t TZIDInternalDBDirectAccessFile::ForEachPart(std::int32_t position, std::int32_t count, Part part) {
  const std::int32_t d = DataSize();
  const std::int32_t pageSize = d + kPageHeaderSize;
  Address addr = Locate(position);
  std::size_t index = std::size_t((std::int64_t(position) + kInternalFileHeaderSize) / d);
  std::int32_t done = 0;
  while (done < count && index < chain_.size()) {
    // pageSize - addr.offset is what remains of the page's data area: kPageHeaderSize + 5 leaves d
    // - 5 bytes.
    const std::int32_t chunk = std::min(pageSize - addr.offset, count - done);
    if (!part(addr, done, chunk)) break;
    done += chunk;
    ++index;
    if (index < chain_.size()) addr = Address{chain_[index], kPageHeaderSize};
  }
  return done;
}

std::int32_t TZIDInternalDBDirectAccessFile::Read(void* destination, std::int32_t count, std::int32_t position) {
  RequireOpen("DirectReadBuffer");
  if (count <= 0) return 0;
  auto* out = static_cast<std::uint8_t*>(destination);
  Locate(position);  // checks the position before the count is cut
  // Reads never go past size_, so a read starting at size_ returns 0.
  count = std::min(count, size_ - position);
  return ForEachPart(position, count, [&](const Address& a, std::int32_t done, std::int32_t n) {
    DirectReadPagePart(pages_, out + done, a.page, n, a.offset);
    return true;
  });
}

void TZIDInternalDBDirectAccessFile::Write(const void* source, std::int32_t count, std::int32_t position) {
  RequireOpen("DirectWriteBuffer");
  if (count <= 0) return;
  // A write never extends the file: the whole range must lie within size_, and the check uses
  // 64-bit arithmetic.
  if (std::int64_t(position) + count > size_)
    throw EZIDException(kNativeInternalFileWritePastEnd,
                        "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d", size_, position, count);
  const auto* in = static_cast<const std::uint8_t*>(source);
  ForEachPart(position, count, [&](const Address& a, std::int32_t done, std::int32_t n) {
    DirectWritePagePart(pages_, in + done, a.page, n, a.offset);
    return true;
  });
}

// Locks the start page's first byte, the whole-file lock byte that Open skips when it reads page
// headers.
bool TZIDInternalDBDirectAccessFile::LockFile() {
  RequireOpen("LockFile");
  return LockPageBytes(pages_, startPageNo_, kWholeFileLockOffset, 1);
}

bool TZIDInternalDBDirectAccessFile::UnlockFile() {
  RequireOpen("UnlockFile");
  return UnlockPageBytes(pages_, startPageNo_, kWholeFileLockOffset, 1);
}

// The lock byte's absolute offset in the database file; it needs no open check and reads nothing.
std::int64_t TZIDInternalDBDirectAccessFile::LockFilePosition() const {
  return pages_.PageOffset(startPageNo_) + kWholeFileLockOffset;
}

bool TZIDInternalDBDirectAccessFile::LockByte(std::int32_t position) {
  RequireOpen("LockByte");
  const Address a = Locate(position);
  return LockPageBytes(pages_, a.page, a.offset, 1);
}

bool TZIDInternalDBDirectAccessFile::UnlockByte(std::int32_t position) {
  RequireOpen("UnlockByte");
  const Address a = Locate(position);
  return UnlockPageBytes(pages_, a.page, a.offset, 1);
}

// All or nothing: when a piece fails, the bytes already locked (done) are unlocked again and false
// is returned.
bool TZIDInternalDBDirectAccessFile::LockRegion(std::int32_t position, std::int32_t count) {
  RequireOpen("LockRegion");
  if (count <= 0) return true;
  const std::int32_t done = ForEachPart(position, count, [&](const Address& a, std::int32_t, std::int32_t n) {
    return LockPageBytes(pages_, a.page, a.offset, n);
  });
  if (done == count) return true;
  if (done > 0) UnlockRegion(position, done);
  return false;
}

bool TZIDInternalDBDirectAccessFile::UnlockRegion(std::int32_t position, std::int32_t count) {
  RequireOpen("UnlockRegion");
  if (count <= 0) return true;
  bool all = true;
  ForEachPart(position, count, [&](const Address& a, std::int32_t, std::int32_t n) {
    // The unlock call comes first in the expression, so every piece is unlocked even after an
    // earlier failure; all is false if any piece failed.
    all = UnlockPageBytes(pages_, a.page, a.offset, n) && all;
    return true;
  });
  return all;
}

bool TZIDInternalDBDirectAccessFile::IsByteLocked(std::int32_t position) {
  RequireOpen("IsByteLocked");
  const Address a = Locate(position);
  return IsPageRegionLocked(pages_, a.page, a.offset, 1);
}

bool TZIDInternalDBDirectAccessFile::PeekByteLocked(std::int32_t position) {
  RequireOpen("PeekByteLocked");
  const Address a = Locate(position);
  return pages_.PeekPageByteLocked(a.page, std::uint32_t(a.offset), 1);
}

// Queries the same start-page byte that LockFile locks.
bool TZIDInternalDBDirectAccessFile::PeekFileLocked() {
  RequireOpen("PeekFileLocked");
  return pages_.PeekPageByteLocked(startPageNo_, 0, 1);
}

bool TZIDInternalDBDirectAccessFile::IsRegionLocked(std::int32_t position, std::int32_t count) {
  RequireOpen("IsRegionLocked");
  if (count <= 0) return false;
  bool locked = false;
  // Returns true as soon as any piece reports a lock; returning false from part stops the walk
  // there.
  ForEachPart(position, count, [&](const Address& a, std::int32_t, std::int32_t n) {
    locked = IsPageRegionLocked(pages_, a.page, a.offset, n);
    return !locked;
  });
  return locked;
}

}  // namespace zid
