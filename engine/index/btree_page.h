// One B-tree page in memory: the 18-byte index header at the start of a
// database page's data area, the array of fixed-size entries behind it, the
// capacity rules and the raw entry moves the tree algorithms are built on.
// The page object pins its database page for as long as it lives and
// releases it when destroyed; it owns its leaf and node controllers but not
// the page manager or the key reference. Tree algorithms live in the
// controllers (btree_controller.h); entry moves here never look inside keys.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "disk/page.h"
#include "disk/page_manager.h"
#include "index/btree_controller.h"
#include "index/key_ref.h"

namespace zid {

// Byte offsets of the index header within the page data area.
struct TZIDBTreeHeaderLayout {
  static constexpr uint32_t IsRoot = 0;
  static constexpr uint32_t IsLeaf = 1;
  static constexpr uint32_t PrevPageNo = 2;
  static constexpr uint32_t NextPageNo = 6;
  static constexpr uint32_t FormatFlag = 10;
  static constexpr uint32_t HasEntryExtra = 11;
  static constexpr uint32_t KeySize = 12;
  static constexpr uint32_t EntryCount = 14;
  static constexpr uint32_t ExtraHeaderSize = 16;
  static constexpr uint32_t Size = 18;
  static constexpr uint32_t EntryExtraSize = 6;
  static constexpr uint32_t NodeRefSize = 4;
};

class TZIDBTreePage : public TZIDPageController {
 public:
  static constexpr PageType kPageType = kTableIndexPage;

  // A new page of the tree for `sessionId`, with a blank header.
  static std::unique_ptr<TZIDBTreePage> Create(TZIDPageManager& pages, TZIDBTreeKeyRef& keyRef, int32_t sessionId);
  // An existing page of the tree; its header is checked against the tree's
  // key size and the page size before it is handed out.
  static std::unique_ptr<TZIDBTreePage> Open(TZIDPageManager& pages, TZIDBTreeKeyRef& keyRef, int32_t sessionId,
                                             int32_t pageNo);
  // The same, pinned to read only (PagePin::Read): for walks and searches
  // that never change the page; its children open to read as well, and
  // MarkModified raises 20085 before anything is marked.
  static std::unique_ptr<TZIDBTreePage> OpenToRead(TZIDPageManager& pages, TZIDBTreeKeyRef& keyRef, int32_t sessionId,
                                                   int32_t pageNo);
  // Open or OpenToRead, as `toRead` says.
  static std::unique_ptr<TZIDBTreePage> Open(TZIDPageManager& pages, TZIDBTreeKeyRef& keyRef, int32_t sessionId,
                                             int32_t pageNo, bool toRead) {
    return toRead ? OpenToRead(pages, keyRef, sessionId, pageNo) : Open(pages, keyRef, sessionId, pageNo);
  }
  bool OpenedToRead() const { return toRead_; }
  // Returns a page number to the free space when the session commits.
  static void Free(TZIDPageManager& pages, int32_t sessionId, int32_t pageNo);

  TZIDBTreePage(const TZIDBTreePage&) = delete;
  TZIDBTreePage& operator=(const TZIDBTreePage&) = delete;
  ~TZIDBTreePage() override;  // the pin releases the page

  // A descent opens and drops several page objects per record: their
  // memory is kept for the next ones on a short per-thread list instead
  // of going back to the heap each time.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

  TZIDBTreeKeyRef& KeyRef() const { return keyRef_; }
  TZIDPageManager& Pages() const { return pages_; }
  // The controller for this page's kind (leaf or node), chosen by IsLeaf.
  TZIDBTreePageController& Controller();

  // Header fields.
  bool IsRoot() const;
  bool IsLeaf() const;
  int32_t PrevPageNo() const;
  int32_t NextPageNo() const;
  uint8_t FormatFlag() const;
  uint8_t HasEntryExtra() const;
  uint16_t KeySize() const;
  uint16_t EntryCount() const;
  uint16_t ExtraHeaderSize() const;
  void SetIsRoot(bool v);
  void SetIsLeaf(bool v);
  void SetPrevPageNo(int32_t v);
  void SetNextPageNo(int32_t v);
  void SetFormatFlag(uint8_t v);
  void SetHasEntryExtra(uint8_t v);
  void SetKeySize(uint16_t v);
  void SetEntryCount(uint16_t v);
  void SetExtraHeaderSize(uint16_t v);

  void SetBlankHeader();
  void SetEmptyRootHeader();

  // Sizes: one entry (key + reference [+ extra]) and the index header (18 +
  // extra header). The capacity rules measure against DataSize(), the page
  // data area.
  uint32_t RefSize() const;
  uint32_t EntrySize() const;
  uint32_t HeaderSize() const;

  // Capacity rules.
  bool HasRoom() const;      // one more entry fits the page
  bool IsOverfull() const;   // must be split
  bool IsUnderfull() const;  // should be merged
  // Whether this page's entries and `receiver`'s fit into `receiver`.
  bool FitsInto(const TZIDBTreePage& receiver) const;

  uint8_t* Entry(uint32_t i);
  const uint8_t* Entry(uint32_t i) const;
  uint8_t* Key(uint32_t i) { return Entry(i); }
  const uint8_t* Key(uint32_t i) const { return Entry(i); }
  uint8_t* Ref(uint32_t i) { return Entry(i) + KeySize(); }
  const uint8_t* Ref(uint32_t i) const { return Entry(i) + KeySize(); }
  // Entry 0 when the first `count` entries all lie within the page buffer,
  // else null: a loop over them then needs no check per entry.
  const uint8_t* EntriesWithin(uint32_t count) const;
  int32_t ChildPageNo(uint32_t i) const;  // node pages
  void SetKey(uint32_t i, const uint8_t* key);
  void SetRef(uint32_t i, const uint8_t* ref);

  // Raw entry moves between pages of one tree.
  void CopyFrom(const TZIDBTreePage& src, uint32_t first, uint32_t count);
  void AppendFrom(const TZIDBTreePage& src, uint32_t first, uint32_t count);
  void PrependFrom(const TZIDBTreePage& src, uint32_t first, uint32_t count);

  // Inserts at position i (0..EntryCount), growing the buffer by one entry
  // when the page is full so the caller can split it. A null key leaves the
  // key bytes zero (a node's new first entry).
  void InsertAt(uint32_t i, const uint8_t* key, const uint8_t* ref);
  void RemoveAt(uint32_t i);

  void MarkModified();

 private:
  TZIDBTreePage(TZIDPageManager& pages, TZIDBTreeKeyRef& keyRef, PagePin pin, bool toRead);
  void EnsureBuffer(uint32_t dataBytes);
  void CheckHeader() const;

  TZIDPageManager& pages_;
  TZIDBTreeKeyRef& keyRef_;
  PagePin pin_;
  bool toRead_;
  // Held in place: a page is opened many times per record, and a
  // controller of its own on the heap each time showed in the profiles.
  std::optional<TZIDBTreeLeafController> leaf_;
  std::optional<TZIDBTreeNodeController> node_;
};

using TZIDBTreePagePtr = std::unique_ptr<TZIDBTreePage>;

}  // namespace zid
