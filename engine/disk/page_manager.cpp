// Shared cache, private pages and the commit / rollback rules.
#include "disk/page_manager.h"

#include <algorithm>
#include <atomic>

#include "common/exception.h"
#include "common/native_codes.h"
#include "common/platform.h"

namespace zid {
namespace {

std::int32_t InitialCacheCapacity() {
  std::uint64_t pages = ZIDFreePhysicalMemory() / 65536;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(pages, 1000));
}

// Each manager's content stamps start in a range of their own, so that a
// copy taken under one manager never matches a later manager that happens
// to live at the same address.
std::uint64_t FirstContentStamp() {
  static std::atomic<std::uint64_t> managers{0};
  return (managers.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
}

}  // namespace

TZIDPageManager::TZIDPageManager() : contentStamp_(FirstContentStamp()), cacheCapacity_(InitialCacheCapacity()) {}

TZIDPageManager::~TZIDPageManager() {
  lastSession_ = nullptr;
  sessions_.clear();
  cache_.Clear();
}

void TZIDPageManager::SetPageSizes(std::uint16_t pageSize, std::uint16_t headerSize) {
  geometry_.PageSize = pageSize;
  geometry_.HeaderSize = headerSize;
  geometry_.DataSize = static_cast<std::uint16_t>(pageSize - headerSize);
}

std::int32_t TZIDPageManager::PageCount() { return pageCount_; }
bool TZIDPageManager::IsPageCurrentForSession(SessionID, TZIDPage&) { return false; }
void TZIDPageManager::NotePageCurrentForSession(SessionID, TZIDPage&) {}
void TZIDPageManager::Notification1(std::int32_t) {}
void TZIDPageManager::Notification2(std::int32_t) {}
void TZIDPageManager::RefreshIfStale(TZIDPage&) {}
void TZIDPageManager::UnshareBuffer(TZIDPage& page) { page.sharedBuffer_ = false; }

void TZIDPageManager::DeleteFromCache(TZIDPage& page) {
  if (page.sharedBuffer_) UnshareBuffer(page);
  cache_.Delete(page.GetPageNo());
}

TZIDPageManager::SessionRecord& TZIDPageManager::SessionFor(SessionID session) {
  if (lastSession_ && lastSession_->sessionID == session) return *lastSession_;
  auto& slot = sessions_[session];
  if (!slot) {
    slot = std::make_unique<SessionRecord>();
    slot->sessionID = session;
  }
  lastSession_ = slot.get();
  return *slot;
}

const TZIDPageManager::SessionRecord* TZIDPageManager::FindSession(SessionID session) const {
  auto it = sessions_.find(session);
  return it == sessions_.end() ? nullptr : it->second.get();
}

TZIDPageManager::SessionRecord* TZIDPageManager::FindSession(SessionID session) {
  auto it = sessions_.find(session);
  return it == sessions_.end() ? nullptr : it->second.get();
}

bool TZIDPageManager::HasUncommittedPages(SessionID session) const {
  const SessionRecord* rec = FindSession(session);
  return rec && (!rec->privatePages.Empty() || !rec->allocatedPages.empty() || !rec->freedPages.empty());
}

void TZIDPageManager::DropFromCache(PageNo pageNo) {
  TZIDPage* old = cache_.Find(pageNo);
  if (!old) return;
  ContentChanged();
  if (old->useCount_ == 0) {
    DeleteFromCache(*old);
  } else {
    // Another session still holds the old object: it leaves the cache when
    // released instead of being served again.
    old->isStale_ = true;
  }
}

void TZIDPageManager::ClearCache() {
  std::vector<PageNo> numbers;
  numbers.reserve(static_cast<std::size_t>(cache_.Count()));
  cache_.ForEachByUse([&](const TZIDPage* page) { numbers.push_back(page->GetPageNo()); });
  for (PageNo n : numbers) DropFromCache(n);
}

void TZIDPageManager::RemovePageFromList(TZIDSortedPageList& list, PageNo pageNo) {
  if (list.Find(pageNo)) list.Delete(pageNo);
}

TZIDPage* TZIDPageManager::AddPage(SessionID session, PageType type) {
  SessionRecord& rec = SessionFor(session);
  ContentChanged();
  auto page = std::make_unique<TZIDPage>(*this);
  AssignNewPage(*page);
  PageNo pageNo = page->GetPageNo();
  if (pageNo == kNoPage) throw EZIDException(kNativeInvalidNewPageNo, "Invalid page number");
  // Recorded at once, so a rollback returns the number even if a later
  // step fails.
  rec.allocatedPages.push_back(pageNo);
  page->useCount_ += 1;
  page->isDirty_ = true;
  page->isFreshlyRead_ = false;
  if (geometry_.HeaderSize > 0) {
    page->SetPageType(type);
    page->SetPageVersion(ZIDRandom(kInitialPageVersionRange));
  }
  page->sessionID_ = session;
  DropFromCache(pageNo);
  if (rec.savepoint) rec.savepoint->madePrivate.insert(pageNo);
  TZIDPage* added = rec.privatePages.Add(std::move(page));
  PrivatePagesGrew(rec);  // held: the new page itself stays
  return added;
}

TZIDPage* TZIDPageManager::GetPage(SessionID session, PageNo pageNo, bool checkCurrent, PageType expectedType) {
  if (session == kInvalidSessionID) throw EZIDException(kNativeInvalidSessionId, "Invalid Session ID");
  SessionRecord& rec = SessionFor(session);
  TZIDPage* page = rec.privatePages.Find(pageNo);
  if (page && rec.savepoint) KeepForSavepoint(*rec.savepoint, *page);
  if (!page) {
    page = cache_.Find(pageNo);
    if (page) {
      // Checked before any refresh: a page another session holds is never
      // re-read under its feet.
      if (page->useCount_ > 0 && page->sessionID_ != session)
        throw EZIDException(kNativePageOfOtherSession, "Page is used by other session");
      if (page->sharedBuffer_) UnshareBuffer(*page);
      if (checkCurrent && !IsPageCurrentForSession(session, *page)) {
        ContentChanged();
        try {
          RefreshIfStale(*page);
        } catch (...) {
          if (page->useCount_ == 0) cache_.Delete(pageNo);
          else page->isStale_ = true;
          throw;
        }
        NotePageCurrentForSession(session, *page);
      }
    } else {
      auto fresh = std::make_unique<TZIDPage>(*this);
      fresh->SetPageNo(pageNo);
      fresh->sessionID_ = session;
      page = cache_.Add(std::move(fresh));
      try {
        if (!ReadPage(*page)) throw EZIDException(kNativePageRead, "Cannot read page. PageNo: %d", pageNo);
        if (geometry_.HeaderSize > 0 && expectedType != kAnyPageType && expectedType != page->GetPageType())
          throw EZIDException(kNativeWrongPageType,
                              "Invalid page type. Possible data corruption. Expecting type %d, "
                              "but found %d",
                              expectedType, page->GetPageType());
      } catch (...) {
        // A page that failed its read or its type check is never served
        // from the cache afterwards.
        cache_.Delete(pageNo);
        throw;
      }
      NotePageCurrentForSession(session, *page);
    }
  }
  if (page->useCount_ > 0 && page->sessionID_ != session)
    throw EZIDException(kNativePageOfOtherSession, "Page is used by other session");
  page->sessionID_ = session;
  if (page->useCount_++ == 0 && page->list_ == &cache_) ++cachePinned_;
  return page;
}

TZIDPage* TZIDPageManager::GetPageToRead(SessionID session, PageNo pageNo, bool checkCurrent, PageType expectedType) {
  return GetPage(session, pageNo, checkCurrent, expectedType);
}

void TZIDPageManager::ReleasePage(TZIDPage* page) {
  if (!page) return;
  if (page->useCount_ <= 0)
    throw EZIDException(kNativePageNotInUse, "Page is not in use. PageNo: %d", page->GetPageNo());
  page->useCount_ -= 1;
  if (page->isDirty_) ContentChanged();
  if (page->readPin_) {
    const bool changed = page->isDirty_;
    if (page->useCount_ == 0) ReadPinReleased(*page);
    // Its holder wrote into bytes it promised to leave alone.
    if (changed) throw EZIDException(kNativeCommitInvalidPage, "Invalid page");
    return;
  }
  if (page->useCount_ == 0) page->isFreshlyRead_ = false;
  if (page->list_ != &cache_) return;
  if (page->useCount_ == 0) {
    --cachePinned_;
    PageNo pageNo = page->GetPageNo();
    if (page->isDirty_) {
      // Changed: private to its session until commit, so other sessions
      // read the committed version from the file meanwhile.
      SessionRecord& rec = SessionFor(page->sessionID_);
      if (rec.savepoint) rec.savepoint->madePrivate.insert(pageNo);
      std::unique_ptr<TZIDPage> owned = cache_.Extract(pageNo);
      owned->isStale_ = false;
      RemovePageFromList(rec.privatePages, pageNo);
      rec.privatePages.Add(std::move(owned));
      PrivatePagesGrew(rec);
      return;
    }
    if (page->isStale_) {
      cache_.Delete(pageNo);
      return;
    }
    cache_.Touch(pageNo, geometry_.HeaderSize > 0 && page->GetPageType() == kTableIndexPage);
  }
  EvictIfOverCapacity();
}

void TZIDPageManager::EvictIfOverCapacity() {
  if (cache_.Count() <= cacheCapacity_) return;
  // Index pages (the upper levels of every tree, passed on each search) are
  // retained ahead of record and BLOB pages, each read once per lookup,
  // while they fill no more than three quarters of the cache; within each
  // kind the least recently used page nobody holds goes: a page pinned
  // for long must not keep the cache from staying within its capacity.
  const bool retainedOverShare = cache_.RetainedCount() > cacheCapacity_ / 4 * 3;
  TZIDPage* victim = cache_.LeastRecentlyUsedOf(retainedOverShare, /*skipPinned=*/true);
  if (!victim) victim = cache_.LeastRecentlyUsedOf(!retainedOverShare, /*skipPinned=*/true);
  if (victim) DeleteFromCache(*victim);
}

void TZIDPageManager::MarkPageFreed(SessionID session, PageNo pageNo) {
  SessionFor(session).freedPages.push_back(pageNo);
}

void TZIDPageManager::CheckCommit(SessionID session) {
  // The walk through the cache (up to its capacity, a cache miss a page)
  // only when some cached page is pinned at all.
  if (cachePinned_ > 0)
    cache_.ForEachByUse([&](const TZIDPage* p) {
      if (p->sessionID_ == session && p->useCount_ > 0)
        throw EZIDException(kNativeSessionPagesHeld, "Some session pages not released");
    });
  // Every private page is checked before anything is written, so a commit
  // that cannot complete writes nothing.
  if (const SessionRecord* rec = FindSession(session)) {
    for (std::int32_t i = 0; i < rec->privatePages.Count(); ++i) {
      const TZIDPage* p = rec->privatePages.At(i);
      if (!p->isDirty_) throw EZIDException(kNativeCommitInvalidPage, "Invalid page");
      if (p->useCount_ > 0) throw EZIDException(kNativeCommitUsedPage, "Cannot write used page");
    }
  }
}

void TZIDPageManager::StageCommit(SessionID session) {
  SessionRecord* rec = FindSession(session);
  if (!rec) return;
  // A derived manager's store may take the new bytes here already.
  ContentChanged();
  for (PageNo pageNo : rec->freedPages) FreePageNo(pageNo);
  for (std::int32_t i = 0; i < rec->privatePages.Count(); ++i) {
    TZIDPage* page = rec->privatePages.At(i);
    if (std::find(rec->freedPages.begin(), rec->freedPages.end(), page->GetPageNo()) != rec->freedPages.end())
      continue;  // freed in the same transaction: nothing to write
    if (!page->isDirty_) throw EZIDException(kNativeCommitInvalidPage, "Invalid page");
    if (page->useCount_ > 0) throw EZIDException(kNativeCommitUsedPage, "Cannot write used page");
    WritePage(*page);
  }
}

void TZIDPageManager::FinishCommit(SessionID session) {
  SessionRecord* rec = FindSession(session);
  if (!rec) return;
  ContentChanged();
  for (PageNo pageNo : rec->freedPages) {
    RemovePageFromList(rec->privatePages, pageNo);
    DropFromCache(pageNo);  // one another session still holds goes when released
  }
  rec->freedPages.clear();
  rec->allocatedPages.clear();
  rec->savepoint.reset();
  // In page-number order, the list emptied at once.
  rec->privatePages.TakeAll([&](std::unique_ptr<TZIDPage> owned) {
    const PageNo pageNo = owned->GetPageNo();
    owned->isDirty_ = false;
    // The cache never holds two objects for one number: an older one (read
    // by another session while this page was private) makes way.
    DropFromCache(pageNo);
    if (cache_.Count() < cacheCapacity_ && !cache_.Find(pageNo)) cache_.Add(std::move(owned));
  });
}

void TZIDPageManager::CommitPages(SessionID session) {
  StageCommit(session);
  FinishCommit(session);
}

void TZIDPageManager::Commit(SessionID session) {
  CheckCommit(session);
  CommitPages(session);
}

void TZIDPageManager::Rollback(SessionID session) {
  SessionRecord* rec = FindSession(session);
  if (!rec) return;
  ContentChanged();
  for (std::int32_t i = 0; i < rec->privatePages.Count(); ++i) {
    const TZIDPage* p = rec->privatePages.At(i);
    if (!p->isDirty_) throw EZIDException(kNativeRollbackCleanPage, "Invalid index page");
    if (p->useCount_ > 0) throw EZIDException(kNativeRollbackUsedPage, "Cannot remove used page");
  }
  rec->privatePages.Clear();
  rec->savepoint.reset();
  // Pages read during the transaction were stamped with the table counts the
  // session saw, its own uncommitted ones among them: once rolled back,
  // another process may commit a different state under the same counts.
  cache_.ForEachByUse([&](TZIDPage* page) { page->ForgetSessionStamp(session); });
  std::vector<PageNo> allocated;
  allocated.swap(rec->allocatedPages);
  rec->freedPages.clear();
  for (PageNo pageNo : allocated) {
    // A page written out before the commit and read back is in the cache.
    DropFromCache(pageNo);
    FreePageNo(pageNo);
  }
  RolledBack(session);
}

void TZIDPageManager::KeepForSavepoint(Savepoint& savepoint, const TZIDPage& page) {
  const PageNo pageNo = page.GetPageNo();
  // A page made private since the savepoint goes as a whole; one already
  // kept keeps its first bytes.
  if (savepoint.madePrivate.count(pageNo) || savepoint.before.count(pageNo)) return;
  savepoint.before.emplace(pageNo, std::vector<std::uint8_t>(page.Buffer(), page.Buffer() + PageSize()));
}

void TZIDPageManager::BeginSavepoint(SessionID session) {
  SessionRecord& rec = SessionFor(session);
  if (rec.savepoint) throw EZIDException(kNativeSavepointMisuse, "A savepoint is already held");
  auto savepoint = std::make_unique<Savepoint>();
  savepoint->allocated = rec.allocatedPages.size();
  savepoint->freed = rec.freedPages.size();
  rec.savepoint = std::move(savepoint);
}

void TZIDPageManager::ReleaseSavepoint(SessionID session) noexcept {
  if (SessionRecord* rec = FindSession(session)) rec->savepoint.reset();
}

void TZIDPageManager::RollbackToSavepoint(SessionID session) {
  SessionRecord* rec = FindSession(session);
  if (!rec || !rec->savepoint) throw EZIDException(kNativeSavepointMisuse, "No savepoint is held");
  for (std::int32_t i = 0; i < rec->privatePages.Count(); ++i)
    if (rec->privatePages.At(i)->useCount_ > 0) throw EZIDException(kNativeRollbackUsedPage, "Cannot remove used page");
  ContentChanged();
  const std::unique_ptr<Savepoint> savepoint = std::move(rec->savepoint);
  // Pages private before the statement get their bytes back; those that
  // became private during it go, so the committed version is read again.
  for (const auto& [pageNo, bytes] : savepoint->before)
    if (TZIDPage* page = rec->privatePages.Find(pageNo)) std::copy(bytes.begin(), bytes.end(), page->Buffer());
  for (PageNo pageNo : savepoint->madePrivate) RemovePageFromList(rec->privatePages, pageNo);
  cache_.ForEachByUse([&](TZIDPage* page) { page->ForgetSessionStamp(session); });
  rec->freedPages.resize(std::min(rec->freedPages.size(), savepoint->freed));
  while (rec->allocatedPages.size() > savepoint->allocated) {
    const PageNo pageNo = rec->allocatedPages.back();
    rec->allocatedPages.pop_back();
    DropFromCache(pageNo);
    FreePageNo(pageNo);
  }
}

void TZIDPageManager::FreeAllPages() {
  for (const auto& [id, rec] : sessions_)
    if (!rec->privatePages.Empty()) throw EZIDException(kNativeFreeUncommittedPages, "Cannot free non-commited pages");
  cache_.ForEachByUse([&](TZIDPage* page) {
    if (page->sharedBuffer_) UnshareBuffer(*page);
  });
  cache_.Clear();
  cachePinned_ = 0;
}

PagePin::PagePin(PagePin&& other) noexcept : manager_(other.manager_), page_(std::exchange(other.page_, nullptr)) {}

PagePin& PagePin::operator=(PagePin&& other) noexcept {
  if (this != &other) {
    ReleaseNoThrow();
    manager_ = other.manager_;
    page_ = std::exchange(other.page_, nullptr);
  }
  return *this;
}

void PagePin::Release() {
  TZIDPage* page = std::exchange(page_, nullptr);
  if (page) manager_->ReleasePage(page);
}

TZIDPage* PagePin::Detach() { return std::exchange(page_, nullptr); }

void PagePin::ReleaseNoThrow() noexcept {
  try {
    Release();
  } catch (...) {
    // A release only fails on a page that was not pinned; nothing to undo.
  }
}

}  // namespace zid
