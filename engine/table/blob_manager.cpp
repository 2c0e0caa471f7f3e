// The BLOB manager: small items, large values with their page lists, the
// cached values of record buffers and the BLOB step of record operations.
#include "table/blob_manager.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "table/field_types.h"

namespace zid {

namespace {

// Offset of the page-list locator in a large value's first page: the int32 list page sits here,
// the uint16 list offset at +4 and the int32 entry count at +6.
constexpr int kLocatorOffset = 22;
// A large value's stored bytes start here on its first page, so that page carries at most
// PageDataSize - 32 of them.
constexpr int kLargeDataOffset = 32;

// Raised by ReadRaw when a stored value cannot be read, and by ReadLargeLayout for each layout
// check that fails.
[[noreturn]] void CannotRead() { throw EZIDException(kNativeBadSmallBlobPage, "Cannot read BLOB field value"); }

}  // namespace

// A page of type 11, also when it was already in the cache (the page
// manager checks the type only when it reads a page from the file).
PagePin TZIDDiskBlobManager::GetBlobPage(SessionID session, PageNo pageNo) {
  PagePin pin = PagePin::Get(pages_, session, pageNo, true, kTableBlobPage);
  // This check runs before any caller reads or frees the page, so a reference naming a page of
  // another type fails here.
  if (pin->GetPageType() != kTableBlobPage)
    throw EZIDException(kNativeWrongPageType,
                        "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                        int{kTableBlobPage}, int{pin->GetPageType()});
  return pin;
}

// Six little-endian bytes: the int32 page, then the int16 item id at +4, matching kSize.
TZIDBlobReference TZIDBlobReference::Load(const uint8_t* at) { return {LoadLE<int32_t>(at), LoadLE<int16_t>(at + 4)}; }

void TZIDBlobReference::Store(uint8_t* at) const {
  StoreLE<int32_t>(at, Page);
  StoreLE<int16_t>(at + 4, ItemID);
}

TZIDDiskBlobManager::TZIDDiskBlobManager(TZIDPageManager& pages, const TZIDBaseFieldManager& fields)
    : pages_(pages), fields_(fields), index_(pages) {
  // Collects the BLOB fields once, in field order. Change, DropAllCached and DeleteRecordValues
  // all walk this list, and Undo depends on that fixed order to decode original_.
  const TZIDFieldDefs& defs = fields_.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i)
    if (IsBlobStorageType(defs[i].StorageType())) blobFields_.push_back(i);
}

TZIDDiskBlobManager::~TZIDDiskBlobManager() = default;

// Throws whenever any entry remains, whatever its owner or Modified flag.
void TZIDDiskBlobManager::CheckReleased() const {
  if (!cache_.empty()) throw EZIDException(kNativeBlobCacheHeld, "Blob cache not released");
}

// ---- record buffers ----

int32_t TZIDDiskBlobManager::Offset(int fieldNo) const { return fields_.FieldDefs()[fieldNo].MemoryOffset; }

// The reference is the first kSize bytes at the field's memory offset; the 4-byte cache handle
// follows it.
TZIDBlobReference TZIDDiskBlobManager::GetReference(const uint8_t* record, int fieldNo) const {
  return TZIDBlobReference::Load(record + Offset(fieldNo));
}

void TZIDDiskBlobManager::SetReference(uint8_t* record, int fieldNo, const TZIDBlobReference& reference) const {
  reference.Store(record + Offset(fieldNo));
}

uint32_t TZIDDiskBlobManager::HandleOf(const uint8_t* record, int fieldNo) const {
  return LoadLE<uint32_t>(record + Offset(fieldNo) + TZIDBlobReference::kSize);
}

void TZIDDiskBlobManager::SetHandle(uint8_t* record, int fieldNo, uint32_t handle) const {
  StoreLE<uint32_t>(record + Offset(fieldNo) + TZIDBlobReference::kSize, handle);
}

// Handle 0 means no cached value. A handle missing from cache_ also returns null, so a buffer
// whose entry was dropped falls back to its stored reference.
TZIDBlobCacheValue* TZIDDiskBlobManager::Cached(const uint8_t* record, int fieldNo) const {
  const uint32_t handle = HandleOf(record, fieldNo);
  if (handle == 0) return nullptr;
  const auto it = cache_.find(handle);
  return it == cache_.end() ? nullptr : it->second.get();
}

bool TZIDDiskBlobManager::ReadRaw(SessionID session, const uint8_t* record, int fieldNo, TZIDBlobValue& value) {
  // A cached value wins over the stored one. A cached plain size of 0 stands for a clear to NULL,
  // so value is still assigned but false is returned.
  if (const TZIDBlobCacheValue* cached = Cached(record, fieldNo)) {
    value = *cached;
    return value.PlainSize != 0;
  }
  // On the stored path, the null flag is checked first; a reference whose page is 0 or kNoPage
  // also counts as NULL.
  if (fields_.IsFieldNull(record, fieldNo)) return false;
  const TZIDBlobReference reference = GetReference(record, fieldNo);
  if (!reference.HasValue()) return false;
  // A non-null reference whose value cannot be found becomes an exception, so false from here
  // always means NULL.
  if (!ReadValue(session, reference, value)) CannotRead();
  return true;
}

void TZIDDiskBlobManager::WriteRaw(uint8_t* record, int fieldNo, TZIDBlobValue value, const void* owner) {
  // Forced, so a modified value already cached for this field is replaced rather than kept.
  DropCached(record, fieldNo, true);
  auto cached = std::make_unique<TZIDBlobCacheValue>();
  static_cast<TZIDBlobValue&>(*cached) = std::move(value);
  cached->Modified = true;
  cached->Owner = owner;
  const bool null = cached->PlainSize == 0;
  // Handles come from a wrapping counter that skips 0 and any handle still in use. With
  // nextHandle_ = 0xFFFFFFFF, that handle is taken and the counter restarts at 1.
  uint32_t handle = nextHandle_++;
  if (nextHandle_ == 0) nextHandle_ = 1;
  while (handle == 0 || cache_.count(handle)) handle = nextHandle_++;
  cache_[handle] = std::move(cached);
  SetHandle(record, fieldNo, handle);
  // Only the null flag follows the new value here; the record's stored reference stays unchanged
  // until a Change stores the value.
  fields_.SetFieldNull(record, fieldNo, null);
}

// Unless forced, a modified value is kept. The handle is cleared even when cache_ no longer knows
// it, so a stale handle is reset.
void TZIDDiskBlobManager::DropCached(uint8_t* record, int fieldNo, bool force) {
  const uint32_t handle = HandleOf(record, fieldNo);
  if (handle == 0) return;
  const auto it = cache_.find(handle);
  if (it != cache_.end()) {
    // Returning before SetHandle leaves the record still pointing at its pending value.
    if (it->second->Modified && !force) return;
    cache_.erase(it);
  }
  SetHandle(record, fieldNo, 0);
}

void TZIDDiskBlobManager::DropAllCached(uint8_t* record, bool force) {
  for (int fieldNo : blobFields_) DropCached(record, fieldNo, force);
}

void TZIDDiskBlobManager::DropOwnedBy(const void* owner) {
  // Only cache entries go; the record buffers keep their handles, and Cached then treats those
  // handles as none.
  std::erase_if(cache_, [&](const auto& entry) { return entry.second->Owner == owner; });
}

// ---- the BLOB step of record operations ----

TZIDDiskBlobManager::Change::Change(TZIDDiskBlobManager& manager, SessionID session, uint8_t* record,
                                    const uint8_t* stored)
    : manager_(manager), session_(session), record_(record) {
  const TZIDBaseFieldManager& fields = manager_.fields_;
  for (int fieldNo : manager_.blobFields_) {
    // Snapshots kSize + 1 bytes per BLOB field (the reference, then a null byte) in blobFields_
    // order; Undo reads them back with the same stride.
    const uint8_t* at = record_ + manager_.Offset(fieldNo);
    original_.insert(original_.end(), at, at + TZIDBlobReference::kSize);
    original_.push_back(fields.IsFieldNull(record_, fieldNo) ? 1 : 0);
  }
  try {
    for (int fieldNo : manager_.blobFields_) {
      // The reference in storage, or an empty one for an insert (stored is null) or when the
      // stored field is NULL.
      const TZIDBlobReference before =
          stored && !fields.IsFieldNull(stored, fieldNo) ? manager_.GetReference(stored, fieldNo) : TZIDBlobReference{};
      TZIDBlobCacheValue* cached = manager_.Cached(record_, fieldNo);
      // Whatever reference the buffer carried is overwritten with the stored one, so only values
      // this Change stores can enter the record.
      if (!cached || !cached->Modified) {
        // Untouched: the record keeps the reference it has in storage.
        manager_.SetReference(record_, fieldNo, before);
        fields.SetFieldNull(record_, fieldNo, !before.HasValue());
        continue;
      }
      // The old value is only queued here; Finish deletes it, so a failed operation leaves it in
      // place.
      if (before.HasValue()) replaced_.push_back(before);
      TZIDBlobReference now;
      // A cached plain size of 0 means a clear to NULL: nothing is stored, and the default
      // reference (kNoPage) makes the field NULL.
      if (cached->PlainSize != 0) {
        now = manager_.StoreValue(session_, *cached);
        stored_.push_back(now);
      }
      manager_.SetReference(record_, fieldNo, now);
      fields.SetFieldNull(record_, fieldNo, !now.HasValue());
    }
  } catch (...) {
    Undo();
    throw;
  }
}

// Without Finish this undoes everything; after Finish, finished_ makes it a no-op.
TZIDDiskBlobManager::Change::~Change() { Undo(); }

void TZIDDiskBlobManager::Change::Undo() noexcept {
  if (finished_) return;
  finished_ = true;
  // A failed delete is swallowed so the remaining values and the record's references are still
  // restored; Undo must not throw.
  for (const TZIDBlobReference& reference : stored_) {
    try {
      manager_.DeleteValue(session_, reference);
    } catch (...) {
      // The session's rollback, when there is one, takes the pages back.
    }
  }
  // Walks blobFields_ in the constructor's order, advancing kSize + 1 bytes per field.
  size_t at = 0;
  for (int fieldNo : manager_.blobFields_) {
    std::memcpy(record_ + manager_.Offset(fieldNo), original_.data() + at, TZIDBlobReference::kSize);
    manager_.fields_.SetFieldNull(record_, fieldNo, original_[at + TZIDBlobReference::kSize] != 0);
    at += TZIDBlobReference::kSize + 1;
  }
}

// A replaced or deleted value that cannot be read cannot be freed either:
// it stays where it is (`zid check` reports its pages, a repair drops them)
// rather than keeping the record from changing. Only reading the value
// decides that: once every page of it was read as one of its pages, a
// failure while freeing them (the page index, the free pages) is the
// change's own and fails it, instead of leaving a value half freed.
void TZIDDiskBlobManager::DeleteIfReadable(SessionID session, const TZIDBlobReference& reference) {
  try {
    // Only an EZIDException counts as unreadable. ValuePages checks the layout and GetBlobPage
    // checks each page's type; any other exception propagates.
    for (PageNo page : ValuePages(session, reference)) GetBlobPage(session, page);
  } catch (const EZIDException&) {
    return;
  }
  DeleteValue(session, reference);
}

void TZIDDiskBlobManager::Change::Finish() {
  // If a delete throws, finished_ stays false. The destructor then deletes the newly stored values
  // and restores the old references, and the cached values are kept.
  for (const TZIDBlobReference& reference : replaced_) manager_.DeleteIfReadable(session_, reference);
  // Forced: the modified values are stored now, so their cache entries can go.
  manager_.DropAllCached(record_, true);
  finished_ = true;
}

void TZIDDiskBlobManager::DeleteRecordValues(SessionID session, const uint8_t* stored) {
  for (int fieldNo : blobFields_) {
    // NULL fields and empty references have nothing to free.
    if (fields_.IsFieldNull(stored, fieldNo)) continue;
    const TZIDBlobReference reference = GetReference(stored, fieldNo);
    if (reference.HasValue()) DeleteIfReadable(session, reference);
  }
}

// ---- stored values ----

TZIDBlobReference TZIDDiskBlobManager::StoreValue(SessionID session, const TZIDBlobValue& value) {
  // A table without a BLOB page index (none was made for it) keeps every
  // value on pages of its own.
  if (static_cast<int64_t>(value.Data.size()) + 24 < pages_.PageDataSize() && index_.RootPageNo() != -1)
    return StoreSmall(session, value);
  // Reached when S + 24 >= PageDataSize or when no index exists. With PageDataSize 4096, S = 4072
  // comes here while S = 4071 goes small.
  return StoreLarge(session, value);
}

bool TZIDDiskBlobManager::LooksLarge(SessionID session, PageNo page) {
  PagePin pin = GetBlobPage(session, page);
  const TZIDBlobValueHeader header = TZIDBlobValueHeader::Load(pin.Data());
  // The entry count from the locator (+6).
  const int64_t count = LoadLE<int32_t>(pin.Data() + kLocatorOffset + 6);
  const int64_t d = pages_.PageDataSize();
  // A range test on the stored size. With d = 4096 and count = 3, it holds for 4096 < S < 12288.
  return (count - 2) * d < header.StoredSize && header.StoredSize < count * d;
}

// Item id -1 is large, 255 goes by LooksLarge, and any other id is small.
bool TZIDDiskBlobManager::IsLarge(SessionID session, const TZIDBlobReference& reference) {
  if (reference.ItemID == -1) return true;
  if (reference.ItemID != 255) return false;
  return LooksLarge(session, reference.Page);
}

bool TZIDDiskBlobManager::ReadValue(SessionID session, const TZIDBlobReference& reference, TZIDBlobValue& value) {
  if (!reference.HasValue()) return false;
  if (reference.ItemID != 255) {
    if (reference.ItemID == -1) {
      ReadLarge(session, reference.Page, value);
      return true;
    }
    return ReadSmall(session, reference, value);
  }
  // Outside the try: if the first page is not a BLOB page, that error propagates without a second
  // attempt.
  const bool large = LooksLarge(session, reference.Page);
  try {
    if (large) {
      ReadLarge(session, reference.Page, value);
      return true;
    }
    // An engine error, or a small item missing from its page, falls through to the other form
    // below; an error from that second attempt propagates.
    if (ReadSmall(session, reference, value)) return true;
  } catch (const EZIDException&) {}
  if (large) return ReadSmall(session, reference, value);
  ReadLarge(session, reference.Page, value);
  return true;
}

void TZIDDiskBlobManager::DeleteValue(SessionID session, const TZIDBlobReference& reference) {
  if (!reference.HasValue()) return;
  if (reference.ItemID == -1) return DeleteLarge(session, reference.Page);
  if (reference.ItemID != 255) return DeleteSmall(session, reference);
  // As in ReadValue, any engine error from the first guess (including a missing small item) leads
  // to trying the other form.
  const bool large = LooksLarge(session, reference.Page);
  try {
    if (large) DeleteLarge(session, reference.Page);
    else DeleteSmall(session, reference);
    return;
  } catch (const EZIDException&) {}
  if (large) DeleteSmall(session, reference);
  else DeleteLarge(session, reference.Page);
}

std::vector<PageNo> TZIDDiskBlobManager::ValuePages(SessionID session, const TZIDBlobReference& reference) {
  if (!reference.HasValue()) return {};
  // A small value counts only once its item is found on the page; otherwise "Cannot find blob
  // field" is raised.
  if (!IsLarge(session, reference)) {
    PagePin pin = GetBlobPage(session, reference.Page);
    TZIDSmallBlobPage view(pin.Data(), pages_.PageDataSize());
    if (view.Find(reference.ItemID) < 0) throw EZIDException(kNativeBlobFieldNotFound, "Cannot find blob field");
    return {reference.Page};
  }
  std::vector<PageNo> data, list;
  ReadLargeLayout(session, reference.Page, data, list);
  // Data pages first, then list pages not already among them. When the list starts on the last
  // data page, that page is listed once.
  for (PageNo page : list)
    if (std::find(data.begin(), data.end(), page) == data.end()) data.push_back(page);
  return data;
}

// ---- small items ----

TZIDBlobReference TZIDDiskBlobManager::StoreSmall(SessionID session, const TZIDBlobValue& value) {
  // Each item takes its stored size plus the value header.
  const auto need = static_cast<int32_t>(value.Data.size()) + TZIDBlobValueHeader::kSize;
  const uint16_t dataSize = pages_.PageDataSize();
  // -1 when no indexed page has room; a new page is then added and its item count set to 0.
  const int32_t found = index_.FindPageWithRoom(session, need);
  PagePin pin = found == -1 ? PagePin::Add(pages_, session, kTableBlobPage) : GetBlobPage(session, found);
  const PageNo page = pin->GetPageNo();
  TZIDSmallBlobPage view(pin.Data(), dataSize);
  if (found == -1) view.SetBlobCount(0);
  const int32_t offset = view.EndOffset();
  // The page's own end offset is checked as well. If index and page disagree, this throws with
  // both figures instead of overwriting items.
  if (offset + need > dataSize)
    throw EZIDException(kNativeSmallBlobPageFull,
                        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
                        "SizeInBlobPageIndex=%d",
                        int{view.BlobCount()}, offset, need, int{dataSize}, index_.UsedBytes(session, page));
  TZIDBlobValueHeader header;
  header.ItemID = view.FreeItemID();
  header.BlockCount = value.BlockCount;
  header.StoredSize = static_cast<int64_t>(value.Data.size());
  header.PlainSize = value.PlainSize;
  view.AddItem(offset, header, value.Data.data());
  pin.MarkDirty();
  pin.Release();
  // The index is credited with the same need bytes that DeleteSmall later removes through
  // RemoveItem's size.
  index_.AddBytes(session, page, need);
  return {page, header.ItemID};
}

bool TZIDDiskBlobManager::ReadSmall(SessionID session, const TZIDBlobReference& reference, TZIDBlobValue& value) {
  PagePin pin = GetBlobPage(session, reference.Page);
  TZIDSmallBlobPage view(pin.Data(), pages_.PageDataSize());
  const int32_t offset = view.Find(reference.ItemID);
  // Missing item: false, and value is left untouched.
  if (offset < 0) return false;
  const TZIDBlobValueHeader header = view.HeaderAt(offset);
  value.BlockCount = header.BlockCount;
  value.PlainSize = header.PlainSize;
  value.Data.assign(view.BytesAt(offset), view.BytesAt(offset) + header.StoredSize);
  return true;
}

void TZIDDiskBlobManager::DeleteSmall(SessionID session, const TZIDBlobReference& reference) {
  PagePin pin = GetBlobPage(session, reference.Page);
  TZIDSmallBlobPage view(pin.Data(), pages_.PageDataSize());
  const int32_t offset = view.Find(reference.ItemID);
  // Unlike ReadSmall, a missing item here is an error.
  if (offset < 0) throw EZIDException(kNativeBlobFieldNotFound, "Cannot find blob field");
  const int32_t size = view.RemoveItem(offset);
  const bool empty = view.BlobCount() == 0;
  pin.MarkDirty();
  pin.Release();
  // The page goes back once its last item is removed; the index still loses the item's bytes.
  if (empty) pages_.MarkPageFreed(session, reference.Page);
  index_.RemoveBytes(session, reference.Page, size);
}

// ---- large values ----

TZIDBlobReference TZIDDiskBlobManager::StoreLarge(SessionID session, const TZIDBlobValue& value) {
  const int32_t dataSize = pages_.PageDataSize();
  const uint8_t* bytes = value.Data.data();
  const auto total = static_cast<int64_t>(value.Data.size());
  PagePin first = PagePin::Add(pages_, session, kTableBlobPage);
  TZIDBlobValueHeader header;
  header.ItemID = -1;
  header.BlockCount = value.BlockCount;
  header.StoredSize = total;
  header.PlainSize = value.PlainSize;
  header.Store(first.Data());

  std::vector<PageNo> list{first->GetPageNo()};
  // With d = 4096 and S = 10000, the first page takes 4064 bytes, a second 4096 and a third 1840.
  // The three-entry list (12 bytes) then goes at offset 1840 of the third page.
  int64_t done = std::min<int64_t>(total, dataSize - kLargeDataOffset);
  std::memcpy(first.Data() + kLargeDataOffset, bytes, static_cast<size_t>(done));
  int32_t endOffset = kLargeDataOffset + static_cast<int32_t>(done);
  PagePin current;  // the last data page when it is not the first
  while (done < total) {
    // The previous data page is released before the next is added, so only the first and the
    // latest data page stay pinned.
    if (current) {
      current.MarkDirty();
      current.Release();
    }
    current = PagePin::Add(pages_, session, kTableBlobPage);
    list.push_back(current->GetPageNo());
    const int64_t piece = std::min<int64_t>(total - done, dataSize);
    std::memcpy(current.Data(), bytes + done, static_cast<size_t>(piece));
    done += piece;
    endOffset = static_cast<int32_t>(piece);
  }
  // The list goes after the bytes, or on a new page when the last is full.
  PagePin* listPage = current ? &current : &first;
  PagePin fresh;
  // Only when the last data page is exactly full. For example, S = 4064 fills the first page. The
  // fresh page is not in list, so only the locator names it, and DeleteLarge frees it through
  // listPages.
  if (endOffset == dataSize) {
    fresh = PagePin::Add(pages_, session, kTableBlobPage);
    listPage = &fresh;
    endOffset = 0;
  }
  const PageNo listStart = (*listPage)->GetPageNo();
  const auto listOffset = static_cast<uint16_t>(endOffset);
  PagePin more;
  int32_t at = endOffset;
  for (size_t i = 0; i < list.size(); ++i) {
    // An entry that no longer fits starts a new list page chained through LinkPageNo. The first
    // page stays pinned, since its locator is written last.
    if (at + 4 > dataSize) {
      PagePin next = PagePin::Add(pages_, session, kTableBlobPage);
      (*listPage)->SetLinkPageNo(next->GetPageNo());
      listPage->MarkDirty();
      if (listPage != &first) listPage->Release();
      more = std::move(next);
      listPage = &more;
      at = 0;
    }
    StoreLE<int32_t>(listPage->Data() + at, list[i]);
    at += 4;
  }
  // The locator names where the list starts and how many entries it has; ReadLargeLayout reads the
  // list only through it.
  StoreLE<int32_t>(first.Data() + kLocatorOffset, listStart);
  StoreLE<uint16_t>(first.Data() + kLocatorOffset + 4, listOffset);
  StoreLE<int32_t>(first.Data() + kLocatorOffset + 6, static_cast<int32_t>(list.size()));
  // Each pin still held is marked dirty and released; the first page goes last.
  for (PagePin* pin : {&more, &fresh, &current, &first}) {
    if (*pin) {
      pin->MarkDirty();
      pin->Release();
    }
  }
  return {list.front(), -1};
}

TZIDBlobValueHeader TZIDDiskBlobManager::ReadLargeLayout(SessionID session, PageNo first,
                                                         std::vector<PageNo>& dataPages,
                                                         std::vector<PageNo>& listPages) {
  const int64_t dataSize = pages_.PageDataSize();
  TZIDBlobValueHeader header;
  PageNo listPage;
  int64_t offset, count;
  {
    // This pin is scoped so it is released before the list walk pins pages.
    PagePin pin = GetBlobPage(session, first);
    header = TZIDBlobValueHeader::Load(pin.Data());
    listPage = LoadLE<int32_t>(pin.Data() + kLocatorOffset);
    offset = LoadLE<uint16_t>(pin.Data() + kLocatorOffset + 4);
    count = LoadLE<int32_t>(pin.Data() + kLocatorOffset + 6);
  }
  // The list must have exactly as many entries as the stored size needs.
  const int64_t firstPart = dataSize - kLargeDataOffset;
  // With d = 4096 and S = 10000: firstPart = 4064, so expected = 1 + (5936 + 4095) / 4096 = 3.
  const int64_t expected =
      header.StoredSize <= firstPart ? 1 : 1 + (header.StoredSize - firstPart + dataSize - 1) / dataSize;
  if (header.StoredSize < 0 || count != expected || offset > dataSize || listPage <= 0) CannotRead();
  dataPages.clear();
  listPages.clear();
  std::set<PageNo> seen;
  PagePin pin = GetBlobPage(session, listPage);
  listPages.push_back(listPage);
  for (int64_t i = 0; i < count; ++i) {
    // The next entry would cross the page end, so the link is followed. A link of 0 or less, or
    // more list pages than entries, fails; this bounds a chain that loops.
    if (offset + 4 > dataSize) {
      const PageNo next = pin->LinkPageNo();
      if (next <= 0 || static_cast<int64_t>(listPages.size()) > count) CannotRead();
      pin = GetBlobPage(session, next);
      listPages.push_back(next);
      offset = 0;
    }
    const PageNo page = LoadLE<int32_t>(pin.Data() + offset);
    // A non-positive or repeated page fails, so no page is read or freed twice.
    if (page <= 0 || !seen.insert(page).second) CannotRead();
    dataPages.push_back(page);
    offset += 4;
  }
  // The list's first entry must be the page the reference names.
  if (dataPages.front() != first) CannotRead();
  return header;
}

void TZIDDiskBlobManager::ReadLarge(SessionID session, PageNo first, TZIDBlobValue& value) {
  std::vector<PageNo> dataPages, listPages;
  const TZIDBlobValueHeader header = ReadLargeLayout(session, first, dataPages, listPages);
  const int64_t dataSize = pages_.PageDataSize();
  value.BlockCount = header.BlockCount;
  value.PlainSize = header.PlainSize;
  value.Data.resize(static_cast<size_t>(header.StoredSize));
  int64_t done = 0;
  for (size_t i = 0; i < dataPages.size() && done < header.StoredSize; ++i) {
    PagePin pin = GetBlobPage(session, dataPages[i]);
    // The first page's bytes start at kLargeDataOffset; later pages start at 0, and each piece is
    // the smaller of what remains and what the page holds.
    const int64_t from = i == 0 ? kLargeDataOffset : 0;
    const int64_t piece = std::min(header.StoredSize - done, dataSize - from);
    std::memcpy(value.Data.data() + done, pin.Data() + from, static_cast<size_t>(piece));
    done += piece;
  }
}

void TZIDDiskBlobManager::DeleteLarge(SessionID session, PageNo first) {
  std::vector<PageNo> dataPages, listPages;
  ReadLargeLayout(session, first, dataPages, listPages);
  // Every page is checked to be a BLOB page before any is freed.
  for (size_t i = 1; i < dataPages.size(); ++i) GetBlobPage(session, dataPages[i]);
  // A list page that is also a data page (the last one, when it holds the list start) is freed
  // only once.
  const std::set<PageNo> data(dataPages.begin(), dataPages.end());
  for (PageNo page : dataPages) pages_.MarkPageFreed(session, page);
  for (PageNo page : listPages)
    if (!data.count(page)) pages_.MarkPageFreed(session, page);
}

// ---- the whole storage ----

void TZIDDiskBlobManager::EmptyStorage(SessionID session, const std::vector<TZIDBlobReference>& references) {
  for (const TZIDBlobReference& reference : references) {
    try {
      // Only large values are freed one by one; small items go below as whole pages taken from the
      // index. An unreadable value, including a failed 255 guess, is skipped.
      if (IsLarge(session, reference)) DeleteLarge(session, reference.Page);
    } catch (const EZIDException&) {
      // A value that cannot be read cannot be freed either; the rest go on.
    }
  }
  // Without an index there are no small-BLOB pages to free.
  if (index_.RootPageNo() == -1) return;
  std::vector<PageNo> small;
  // The pages are collected first and freed only after the walk ends; returning true continues the
  // walk.
  index_.ForEach(session, [&](int32_t page, uint16_t) {
    small.push_back(page);
    return true;
  });
  for (PageNo page : small) pages_.MarkPageFreed(session, page);
  index_.Empty(session);
}

void TZIDDiskBlobManager::DropStorage(SessionID session, const std::vector<TZIDBlobReference>& references) {
  EmptyStorage(session, references);
  // Empties first, so the index's pages are dropped only once every small page is freed.
  if (index_.RootPageNo() != -1) index_.Drop(session);
}

}  // namespace zid
