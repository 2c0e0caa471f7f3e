// B-tree page header, capacity rules and raw entry moves over a pinned
// database page.
#include "index/btree_page.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "index/btree_controller.h"
#include "index/index_error.h"

namespace zid {

using H = TZIDBTreeHeaderLayout;

// The base takes pin.Page() before pin_ takes the pin by move, because base classes are built
// before members.
TZIDBTreePage::TZIDBTreePage(TZIDPageManager& pages, TZIDBTreeKeyRef& keyRef, PagePin pin, bool toRead)
    : TZIDPageController(pin.Page()), pages_(pages), keyRef_(keyRef), pin_(std::move(pin)), toRead_(toRead) {}

TZIDBTreePage::~TZIDBTreePage() = default;

namespace {

// Blocks of sizeof(TZIDBTreePage) bytes given back by this thread, at most
// kKept of them; the list frees what it holds when the thread ends, and a
// page dropped after that goes straight back to the heap.
thread_local bool blocksGone = false;

// Reusing blocks only works while this thread_local list exists; blocksGone is set as it is
// destroyed, so later allocations go to the heap.
struct TZIDBTreePageBlocks {
  static constexpr size_t kKept = 16;
  void* blocks[kKept] = {};
  size_t count = 0;
  ~TZIDBTreePageBlocks() {
    blocksGone = true;
    while (count > 0) ::operator delete(blocks[--count]);
  }
};

thread_local TZIDBTreePageBlocks keptBlocks;

}  // namespace

// Only requests of exactly sizeof(TZIDBTreePage) are served from the list, so a block of another
// size is never handed out.
void* TZIDBTreePage::operator new(std::size_t size) {
  if (!blocksGone && size == sizeof(TZIDBTreePage) && keptBlocks.count > 0)
    return keptBlocks.blocks[--keptBlocks.count];
  return ::operator new(size);
}

// A block is kept only while there is a free slot among the 16, and every block beyond that goes
// to the heap.
void TZIDBTreePage::operator delete(void* block, std::size_t size) noexcept {
  if (!blocksGone && size == sizeof(TZIDBTreePage) && keptBlocks.count < TZIDBTreePageBlocks::kKept) {
    keptBlocks.blocks[keptBlocks.count++] = block;
    return;
  }
  ::operator delete(block);
}

// A fresh page from PagePin::Add gets a blank header and is marked modified at once so that it
// gets written. Callers set its kind, key size and links.
std::unique_ptr<TZIDBTreePage> TZIDBTreePage::Create(TZIDPageManager& pages, TZIDBTreeKeyRef& keyRef,
                                                     int32_t sessionId) {
  std::unique_ptr<TZIDBTreePage> page(
      new TZIDBTreePage(pages, keyRef, PagePin::Add(pages, sessionId, kPageType), false));
  page->SetBlankHeader();
  page->MarkModified();
  return page;
}

std::unique_ptr<TZIDBTreePage> TZIDBTreePage::Open(TZIDPageManager& pages, TZIDBTreeKeyRef& keyRef, int32_t sessionId,
                                                   int32_t pageNo) {
  std::unique_ptr<TZIDBTreePage> page(
      new TZIDBTreePage(pages, keyRef, PagePin::Get(pages, sessionId, pageNo, true, kPageType), false));
  page->CheckHeader();
  return page;
}

std::unique_ptr<TZIDBTreePage> TZIDBTreePage::OpenToRead(TZIDPageManager& pages, TZIDBTreeKeyRef& keyRef,
                                                         int32_t sessionId, int32_t pageNo) {
  std::unique_ptr<TZIDBTreePage> page(
      new TZIDBTreePage(pages, keyRef, PagePin::Read(pages, sessionId, pageNo, true, kPageType), true));
  page->CheckHeader();
  return page;
}

// The page is only marked freed in the page manager; nothing here clears it.
void TZIDBTreePage::Free(TZIDPageManager& pages, int32_t sessionId, int32_t pageNo) {
  pages.MarkPageFreed(sessionId, pageNo);
}

// One page may switch kind when it is reused, so each controller is built on the first call that
// asks for it.
TZIDBTreePageController& TZIDBTreePage::Controller() {
  // Made on first use: most pages opened on a descent only ever need one kind.
  if (IsLeaf()) {
    if (!leaf_) leaf_.emplace(*this);
    return *leaf_;
  }
  if (!node_) node_.emplace(*this);
  return *node_;
}

bool TZIDBTreePage::IsRoot() const { return Data()[H::IsRoot] != 0; }
bool TZIDBTreePage::IsLeaf() const { return Data()[H::IsLeaf] != 0; }
int32_t TZIDBTreePage::PrevPageNo() const { return LoadLE<int32_t>(Data() + H::PrevPageNo); }
int32_t TZIDBTreePage::NextPageNo() const { return LoadLE<int32_t>(Data() + H::NextPageNo); }
uint8_t TZIDBTreePage::FormatFlag() const { return Data()[H::FormatFlag]; }
uint8_t TZIDBTreePage::HasEntryExtra() const { return Data()[H::HasEntryExtra]; }
uint16_t TZIDBTreePage::KeySize() const { return LoadLE<uint16_t>(Data() + H::KeySize); }
uint16_t TZIDBTreePage::EntryCount() const { return LoadLE<uint16_t>(Data() + H::EntryCount); }
uint16_t TZIDBTreePage::ExtraHeaderSize() const { return LoadLE<uint16_t>(Data() + H::ExtraHeaderSize); }

void TZIDBTreePage::SetIsRoot(bool v) { Data()[H::IsRoot] = v ? 1 : 0; }
void TZIDBTreePage::SetIsLeaf(bool v) { Data()[H::IsLeaf] = v ? 1 : 0; }
void TZIDBTreePage::SetPrevPageNo(int32_t v) { StoreLE<int32_t>(Data() + H::PrevPageNo, v); }
void TZIDBTreePage::SetNextPageNo(int32_t v) { StoreLE<int32_t>(Data() + H::NextPageNo, v); }
void TZIDBTreePage::SetFormatFlag(uint8_t v) { Data()[H::FormatFlag] = v; }
void TZIDBTreePage::SetHasEntryExtra(uint8_t v) { Data()[H::HasEntryExtra] = v; }
void TZIDBTreePage::SetKeySize(uint16_t v) { StoreLE<uint16_t>(Data() + H::KeySize, v); }
void TZIDBTreePage::SetEntryCount(uint16_t v) { StoreLE<uint16_t>(Data() + H::EntryCount, v); }
void TZIDBTreePage::SetExtraHeaderSize(uint16_t v) { StoreLE<uint16_t>(Data() + H::ExtraHeaderSize, v); }

// -1 in both links means no neighbour, and key size 0 stays until the caller sets it.
void TZIDBTreePage::SetBlankHeader() {
  SetIsRoot(false);
  SetIsLeaf(false);
  SetPrevPageNo(-1);
  SetNextPageNo(-1);
  SetFormatFlag(0);
  SetHasEntryExtra(0);
  SetKeySize(0);
  SetEntryCount(0);
  SetExtraHeaderSize(0);
}

// An empty tree is one page that is both root and leaf, with the tree's key size.
void TZIDBTreePage::SetEmptyRootHeader() {
  SetBlankHeader();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetFormatFlag(1);
  SetKeySize(static_cast<uint16_t>(keyRef_.KeySize));
}

// Leaf references are the tree's reference size; node references are 4-byte child page numbers.
uint32_t TZIDBTreePage::RefSize() const { return IsLeaf() ? keyRef_.RefSize : H::NodeRefSize; }

uint32_t TZIDBTreePage::EntrySize() const { return KeySize() + RefSize() + (HasEntryExtra() ? H::EntryExtraSize : 0); }

uint32_t TZIDBTreePage::HeaderSize() const { return H::Size + ExtraHeaderSize(); }

// With data 4096, header 18 and entry 20: 202 entries leave room (203*20+18 = 4078), while 203 do
// not (4098 > 4096).
bool TZIDBTreePage::HasRoom() const { return (EntryCount() + 1u) * EntrySize() + HeaderSize() <= DataSize(); }

// Computed in 64 bits. InsertAt grows the buffer, so a page can really be past its data size until
// it is split.
bool TZIDBTreePage::IsOverfull() const { return uint64_t{EntryCount()} * EntrySize() + HeaderSize() > DataSize(); }

// Underfull means less than half of the space after the header is used. With data 4096 and header
// 18, half is 2039, so 101 entries of 20 bytes (2020) are underfull and 102 (2040) are not. If the
// header fills the data area, half is 0 and the page is never underfull.
bool TZIDBTreePage::IsUnderfull() const {
  const uint32_t d = DataSize(), h = HeaderSize();
  const uint32_t half = d > h ? (d - h) / 2 : 0;
  return uint64_t{EntryCount()} * EntrySize() < half;
}

bool TZIDBTreePage::FitsInto(const TZIDBTreePage& receiver) const {
  // An empty page moves nothing, so it always goes; otherwise it could stay
  // in the tree as an empty page beside a receiver that is exactly full.
  if (EntryCount() == 0) return true;
  // Strictly less: with 100 + 101 entries of 20 bytes and header 18, 4038 < 4096 fits. The size
  // counts this page's entry size and header.
  return (uint64_t{EntryCount()} + receiver.EntryCount()) * EntrySize() + HeaderSize() < receiver.DataSize();
}

// Checked against the real buffer, which may have grown past the data size, and not against
// DataSize(); an entry beyond the buffer raises bad page.
uint8_t* TZIDBTreePage::Entry(uint32_t i) {
  // Both sizes come from the page's header; read them once per entry.
  const uint32_t header = HeaderSize(), entrySize = EntrySize();
  const uint64_t end = uint64_t{header} + (uint64_t{i} + 1) * entrySize;
  if (end > page_->BufferSize() - page_->HeaderSize()) RaiseIndexError(kErrBadPage, PageNo(), i);
  return Data() + header + static_cast<uint64_t>(i) * entrySize;
}

const uint8_t* TZIDBTreePage::EntriesWithin(uint32_t count) const {
  const uint32_t header = HeaderSize();
  const uint64_t end = uint64_t{header} + uint64_t{count} * EntrySize();
  if (end > page_->BufferSize() - page_->HeaderSize()) return nullptr;
  return Data() + header;
}

// Shares the checked lookup; the non-const one does not write.
const uint8_t* TZIDBTreePage::Entry(uint32_t i) const { return const_cast<TZIDBTreePage*>(this)->Entry(i); }

int32_t TZIDBTreePage::ChildPageNo(uint32_t i) const { return LoadLE<int32_t>(Ref(i)); }

void TZIDBTreePage::SetKey(uint32_t i, const uint8_t* key) { std::memcpy(Key(i), key, KeySize()); }

void TZIDBTreePage::SetRef(uint32_t i, const uint8_t* ref) { std::memcpy(Ref(i), ref, RefSize()); }

// Grows only when the page header plus `dataBytes` is larger than the buffer; it never shrinks.
void TZIDBTreePage::EnsureBuffer(uint32_t dataBytes) {
  const uint64_t needed = uint64_t{page_->HeaderSize()} + dataBytes;
  if (needed > page_->BufferSize()) GrowBuffer(static_cast<size_t>(needed));
}

// The source header is copied first, so EntrySize and HeaderSize then read the source's values,
// along with its root flag and links, which callers must reset where this page differs. The buffer
// grows before Entry(0), whose bound check would otherwise fail.
void TZIDBTreePage::CopyFrom(const TZIDBTreePage& src, uint32_t first, uint32_t count) {
  const uint32_t headerBytes = H::Size + ExtraHeaderSize();
  std::memmove(Data(), src.Data(), headerBytes);
  const uint32_t e = EntrySize();
  EnsureBuffer(HeaderSize() + count * e);
  if (count > 0) std::memmove(Entry(0), src.Entry(first), size_t{count} * e);
  SetEntryCount(static_cast<uint16_t>(count));
}

// Both pages must have the same entry size. The buffer grows first because Entry(n) is checked
// against it.
void TZIDBTreePage::AppendFrom(const TZIDBTreePage& src, uint32_t first, uint32_t count) {
  if (count == 0) return;
  const uint32_t n = EntryCount(), e = EntrySize();
  EnsureBuffer(HeaderSize() + (n + count) * e);
  std::memmove(Entry(n), src.Entry(first), size_t{count} * e);
  SetEntryCount(static_cast<uint16_t>(n + count));
}

// This page's entries move up by `count` before the source's go in at 0, and memmove allows the
// areas to overlap.
void TZIDBTreePage::PrependFrom(const TZIDBTreePage& src, uint32_t first, uint32_t count) {
  if (count == 0) return;
  const uint32_t n = EntryCount(), e = EntrySize();
  EnsureBuffer(HeaderSize() + (n + count) * e);
  if (n > 0) std::memmove(Entry(count), Entry(0), size_t{n} * e);
  std::memmove(Entry(0), src.Entry(first), size_t{count} * e);
  SetEntryCount(static_cast<uint16_t>(n + count));
}

void TZIDBTreePage::InsertAt(uint32_t i, const uint8_t* key, const uint8_t* ref) {
  const uint32_t n = EntryCount(), e = EntrySize();
  if (i > n) RaiseIndexError(kErrBadPage, PageNo(), i);
  // A full page grows instead of refusing, so it may be left overfull until the caller splits it.
  if (!HasRoom()) EnsureBuffer(HeaderSize() + (n + 1) * e);
  // Checked once: the last entry after the insert lies within the buffer,
  // so every entry before it does.
  uint8_t* at = Entry(n) - size_t{n - i} * e;
  if (i < n) std::memmove(at + e, at, size_t{n - i} * e);
  const uint32_t keySize = KeySize();
  // Only key and reference are written; a null key leaves the key bytes zero.
  if (key != nullptr) std::memcpy(at, key, keySize);
  else std::memset(at, 0, keySize);
  std::memcpy(at + keySize, ref, RefSize());
  SetEntryCount(static_cast<uint16_t>(n + 1));
}

// An empty page raises page-empty and an index past the end raises bad page; later entries move
// down by one.
void TZIDBTreePage::RemoveAt(uint32_t i) {
  const uint32_t n = EntryCount();
  if (n < 1) RaiseIndexError(kErrPageEmpty);
  if (i >= n) RaiseIndexError(kErrBadPage, PageNo(), i);
  const uint32_t e = EntrySize();
  if (i + 1 < n) std::memmove(Entry(i), Entry(i + 1), size_t{n - i - 1} * e);
  SetEntryCount(static_cast<uint16_t>(n - 1));
}

// Refused before anything is marked dirty.
void TZIDBTreePage::MarkModified() {
  // A page pinned to read may be the store's own bytes, shared by readers.
  if (toRead_) throw EZIDException(kNativeCommitInvalidPage, "Invalid page");
  page_->MarkDirty();
}

// The product is computed in 64 bits so that a damaged count cannot wrap and pass the check.
void TZIDBTreePage::CheckHeader() const {
  // Everything the tree reads from a page must lie inside the page: a key
  // size that is not this tree's, or more entries than the page can hold,
  // means the page is not what the tree expects.
  if (KeySize() != static_cast<uint32_t>(keyRef_.KeySize) ||
      uint64_t{EntryCount()} * EntrySize() + HeaderSize() > DataSize())
    RaiseIndexError(kErrBadPage, PageNo(), EntryCount());
}

}  // namespace zid
