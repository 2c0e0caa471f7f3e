// TZIDDiskBlobManager: the BLOB, memo and wide-memo values of one open disk
// table. A stored record holds a 6-byte reference per BLOB field (int32
// page, int16 item id); the memory record adds a 4-byte handle of the value
// cached for the cursor (0: none; a handle this manager did not give out
// counts as none). The value itself - always its compressed stream form
// (compress/compressed_blob_stream.h) with block count and plain size - is
// kept in pages of type 11:
//   - a small value (stored size S with S + 24 < PageDataSize) is an item
//     of a shared small-BLOB page (table/small_blob_page.h); the table's
//     BLOB page index counts the bytes each such page uses (S + 22 per
//     item), and the reference is (page, item id);
//   - a large value has pages of its own: the first page holds the 22-byte
//     value header, the page-list locator (int32 list page, uint16 offset,
//     int32 entry count) at offset 22 and the first stored bytes from 32;
//     the bytes go on from offset 0 of further pages, and the page list
//     (one int32 per data page, first page included) follows the bytes on
//     the last data page or a new one, continued on pages chained through
//     LinkPageNo. The reference is (first page, -1).
// Item id 255 is ambiguous: the value is taken as large when the first
// page's locator fits the stored size, else as small (each tried after the
// other when the first guess fails).
//
// Cached values live only while a cursor holds a changed value that is not
// stored yet (a written BLOB stream, a raw copy, a clear to NULL); each
// remembers the cursor that made it, so a closing cursor drops its own.
// Stored values change only inside insert, update, delete, empty and drop,
// within the session's page transaction. References and page lists read
// from the file are checked: a reference to a page that is not a BLOB page,
// or a list running outside the file or not matching the stored size,
// raises the engine's error instead of reading or freeing foreign pages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/types.h"
#include "disk/page_manager.h"
#include "index/blob_page_index.h"
#include "table/field_manager.h"
#include "table/small_blob_page.h"

namespace zid {

struct TZIDBlobReference {
  static constexpr int kSize = 6;

  PageNo Page = kNoPage;
  int16_t ItemID = -1;

  bool HasValue() const { return Page != 0 && Page != kNoPage; }
  static TZIDBlobReference Load(const uint8_t* at);
  void Store(uint8_t* at) const;
  bool operator==(const TZIDBlobReference&) const = default;
};

// A value in its stored form.
struct TZIDBlobValue {
  int32_t BlockCount = 0;
  int64_t PlainSize = 0;
  std::vector<uint8_t> Data;  // the compressed stream's bytes; size = stored size
};

struct TZIDBlobCacheValue : TZIDBlobValue {
  bool Modified = false;
  const void* Owner = nullptr;
};

class TZIDDiskBlobManager {
 public:
  TZIDDiskBlobManager(TZIDPageManager& pages, const TZIDBaseFieldManager& fields);
  ~TZIDDiskBlobManager();
  TZIDDiskBlobManager(const TZIDDiskBlobManager&) = delete;
  TZIDDiskBlobManager& operator=(const TZIDDiskBlobManager&) = delete;

  // ---- the BLOB page index (its root is kept in the table's metadata) ----
  TZIDBTreeBlobPageIndex& PageIndex() { return index_; }
  int32_t IndexRoot() const { return index_.RootPageNo(); }
  void SetIndexRoot(int32_t root) { index_.SetRoot(root); }
  void CreateIndex(SessionID session) { index_.Create(session); }
  // Deletes the values the references name, then empties (or drops) the
  // index and frees any small-BLOB page it still lists.
  void EmptyStorage(SessionID session, const std::vector<TZIDBlobReference>& references);
  void DropStorage(SessionID session, const std::vector<TZIDBlobReference>& references);

  // ---- stored values by reference ----
  // Stores a value (plain size above 0) small or large; its reference.
  TZIDBlobReference StoreValue(SessionID session, const TZIDBlobValue& value);
  // Reads the value; false when a small item is absent from its page.
  bool ReadValue(SessionID session, const TZIDBlobReference& reference, TZIDBlobValue& value);
  // "Cannot find blob field" (20171) for a small item not on its page.
  void DeleteValue(SessionID session, const TZIDBlobReference& reference);
  // The pages a stored value occupies: its small-BLOB page, or a large
  // value's data pages followed by the pages that hold its list.
  std::vector<PageNo> ValuePages(SessionID session, const TZIDBlobReference& reference);
  // The form a reference names: true for a large value.
  bool IsLarge(SessionID session, const TZIDBlobReference& reference);

  // ---- per record buffer and BLOB field ----
  TZIDBlobReference GetReference(const uint8_t* record, int fieldNo) const;
  void SetReference(uint8_t* record, int fieldNo, const TZIDBlobReference& reference) const;
  TZIDBlobCacheValue* Cached(const uint8_t* record, int fieldNo) const;
  // The record's value: the cached one, else the stored one (read afresh);
  // false for a NULL field. 20291 when a stored value cannot be read.
  bool ReadRaw(SessionID session, const uint8_t* record, int fieldNo, TZIDBlobValue& value);
  // Makes value the field's new (modified) value; plain size 0 makes the
  // field NULL. Any earlier cached value of the field is dropped.
  void WriteRaw(uint8_t* record, int fieldNo, TZIDBlobValue value, const void* owner);
  // Drops the field's cached value (a modified one only when forced).
  void DropCached(uint8_t* record, int fieldNo, bool force);
  void DropAllCached(uint8_t* record, bool force);
  // Drops every cached value the owner made.
  void DropOwnedBy(const void* owner);
  size_t CachedCount() const { return cache_.size(); }
  // "Blob cache not released" (20150) while cached values remain.
  void CheckReleased() const;

  // The BLOB fields of the table.
  const std::vector<int>& BlobFields() const { return blobFields_; }

  // ---- record operations ----
  // The BLOB step of an insert or update: the modified values of record are
  // stored and their references written into it; the references of the
  // other fields are taken from the stored record (none for an insert), so
  // a record never names a value it does not own. Unless Finish is called,
  // the destructor deletes what was stored and puts the record's
  // references back. Finish deletes the values the new ones replaced (one that
  // cannot be read is left where it is) and drops the cached values.
  class Change {
   public:
    Change(TZIDDiskBlobManager& manager, SessionID session, uint8_t* record, const uint8_t* stored);
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    void Finish();

   private:
    // Deletes what was stored and puts the record's references back.
    void Undo() noexcept;

    TZIDDiskBlobManager& manager_;
    SessionID session_;
    uint8_t* record_;
    std::vector<uint8_t> original_;          // the record's BLOB fields before
    std::vector<TZIDBlobReference> stored_;  // values stored by this change
    std::vector<TZIDBlobReference> replaced_;
    bool finished_ = false;
  };
  // After a record was deleted: its values go (one that cannot be read
  // stays, as with the values an update replaces).
  void DeleteRecordValues(SessionID session, const uint8_t* stored);

 private:
  uint32_t HandleOf(const uint8_t* record, int fieldNo) const;
  void SetHandle(uint8_t* record, int fieldNo, uint32_t handle) const;
  int32_t Offset(int fieldNo) const;

  PagePin GetBlobPage(SessionID session, PageNo pageNo);
  void DeleteIfReadable(SessionID session, const TZIDBlobReference& reference);
  TZIDBlobReference StoreSmall(SessionID session, const TZIDBlobValue& value);
  TZIDBlobReference StoreLarge(SessionID session, const TZIDBlobValue& value);
  bool ReadSmall(SessionID session, const TZIDBlobReference& reference, TZIDBlobValue& value);
  void ReadLarge(SessionID session, PageNo first, TZIDBlobValue& value);
  void DeleteSmall(SessionID session, const TZIDBlobReference& reference);
  void DeleteLarge(SessionID session, PageNo first);
  // A large value's header and its data pages; listPages gets the pages
  // that hold the list.
  TZIDBlobValueHeader ReadLargeLayout(SessionID session, PageNo first, std::vector<PageNo>& dataPages,
                                      std::vector<PageNo>& listPages);
  // Whether item id 255 names a large value (the first guess).
  bool LooksLarge(SessionID session, PageNo page);

  TZIDPageManager& pages_;
  const TZIDBaseFieldManager& fields_;
  TZIDBTreeBlobPageIndex index_;
  std::vector<int> blobFields_;
  std::map<uint32_t, std::unique_ptr<TZIDBlobCacheValue>> cache_;
  uint32_t nextHandle_ = 1;
};

}  // namespace zid
