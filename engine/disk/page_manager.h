// TZIDPageManager: the page cache of one open database. It hands out
// pinned pages by session and page number, keeps recently used clean pages
// in a cache shared by all sessions (index pages ahead of record pages), keeps each session's new and changed
// pages private until that session commits, writes them at commit and throws
// them away at rollback.
//
// This base class owns the lists and the rules; how a page number is
// allocated, freed, read and written is left to a derived manager
// (disk_page_manager.h for database files). It takes no lock of its own:
// callers hold the database's access guard.
//
// Every page obtained from AddPage or GetPage is released exactly once
// (PagePin does it for you); a caller that changed a page's data marks it
// dirty before releasing it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "common/types.h"
#include "disk/page.h"
#include "disk/sorted_page_list.h"

namespace zid {

class TZIDPageManager {
 public:
  // Where a session's transaction stood when one of its statements began:
  // the bytes of each private page the statement pinned since (taken as it
  // pins it), the pages that became private since, and how long the
  // allocated and freed lists were.
  struct Savepoint {
    std::map<PageNo, std::vector<std::uint8_t>> before;
    std::set<PageNo> madePrivate;
    std::size_t allocated = 0;
    std::size_t freed = 0;
  };

  // A session's transaction state.
  struct SessionRecord {
    SessionID sessionID;
    TZIDSortedPageList privatePages;
    std::vector<PageNo> allocatedPages;
    std::vector<PageNo> freedPages;
    std::unique_ptr<Savepoint> savepoint;  // while a statement runs under one
  };

  TZIDPageManager();
  // Frees every page object, committed or not (see FreeAllPages).
  virtual ~TZIDPageManager();
  TZIDPageManager(const TZIDPageManager&) = delete;
  TZIDPageManager& operator=(const TZIDPageManager&) = delete;

  // ---- virtual operations, in slot order ----
  // 0: number of pages.
  virtual std::int32_t PageCount();
  // 1: whether the cached page is known current for the session.
  virtual bool IsPageCurrentForSession(SessionID session, TZIDPage& page);
  // 2: notes the cached page current for the session.
  virtual void NotePageCurrentForSession(SessionID session, TZIDPage& page);
  // 3, 4: notifications with one integer; nothing acts on them here.
  virtual void Notification1(std::int32_t value);
  virtual void Notification2(std::int32_t value);
  // 5: gives the page a new page number and a buffer (-1 when none).
  virtual void AssignNewPage(TZIDPage& page) = 0;
  // 6: returns a page number to the free space.
  virtual void FreePageNo(PageNo pageNo) = 0;
  // 7: fills the page's buffer from storage; false when it could not be read.
  virtual bool ReadPage(TZIDPage& page) = 0;
  // 8: writes the page's buffer to storage.
  virtual void WritePage(TZIDPage& page) = 0;
  // 9: records pageNo as freed by the session; takes effect at commit.
  virtual void MarkPageFreed(SessionID session, PageNo pageNo);
  // 10: the page pinned for the session. With checkCurrent a cached page is
  // re-read when another process changed it. expectedType kAnyPageType
  // accepts any type; otherwise a different stored type raises 20153.
  // Pinned by another session: 20090.
  virtual TZIDPage* GetPage(SessionID session, PageNo pageNo, bool checkCurrent, PageType expectedType);
  // 11: writes the session's private pages and applies its frees.
  virtual void Commit(SessionID session);

  // 12: the page pinned for the session to read only: the holder never
  // changes its data (a read pin released dirty raises 20085). The bytes
  // are those GetPage would give the session; a manager that holds the
  // committed bytes in memory may hand them out in place instead of a copy
  // (memory_page_manager.h), and then the pin neither joins the cache nor
  // stops another session from pinning the page. Here: GetPage.
  virtual TZIDPage* GetPageToRead(SessionID session, PageNo pageNo, bool checkCurrent, PageType expectedType);

  // ---- non-virtual operations ----
  // A new page of the given type, pinned, dirty and private to the session.
  TZIDPage* AddPage(SessionID session, PageType type);
  // Unpins the page; a page released dirty becomes private to its session.
  void ReleasePage(TZIDPage* page);
  // Throws away the session's private pages and returns the page numbers it
  // allocated to the free space.
  void Rollback(SessionID session);
  // A savepoint inside the session's transaction, for one statement: after
  // RollbackToSavepoint the session's pages, allocations and frees are
  // exactly as they were at BeginSavepoint (pages the statement pinned are
  // copied as it first pins them, so the cost follows what it touches).
  // While one is held, no private page of the session leaves memory before
  // the commit. ReleaseSavepoint keeps the statement's work; a commit or a
  // rollback of the transaction ends the savepoint too. One per session.
  void BeginSavepoint(SessionID session);
  void ReleaseSavepoint(SessionID session) noexcept;
  void RollbackToSavepoint(SessionID session);
  // If present: removes the page from the list and frees its object.
  void RemovePageFromList(TZIDSortedPageList& list, PageNo pageNo);
  // 20097 when any session has uncommitted pages; else frees the cache.
  void FreeAllPages();

  // ---- properties ----
  std::uint16_t PageSize() const { return geometry_.PageSize; }
  std::uint16_t PageHeaderSize() const { return geometry_.HeaderSize; }
  std::uint16_t PageDataSize() const { return geometry_.DataSize; }
  const TZIDPageGeometry& Geometry() const { return geometry_; }
  bool MultiUser() const { return multiUser_; }
  std::int32_t CacheCapacity() const { return cacheCapacity_; }
  void SetCacheCapacity(std::int32_t capacity) { cacheCapacity_ = capacity; }
  // Created with the manager; this layer never enters it (callers do).
  std::recursive_mutex& CriticalSection() { return criticalSection_; }
  const TZIDSortedPageList& SharedCache() const { return cache_; }
  // The session's record, or null when the session never touched the manager.
  const SessionRecord* FindSession(SessionID session) const;
  bool HasUncommittedPages(SessionID session) const;
  // Moves on whenever the bytes some session would be given for some page
  // may have changed: a page released dirty or added, a commit, a rollback,
  // a cached page dropped or re-read. While it stays the same, a copy of a
  // page taken under it is still what a fresh pin would give the session
  // (single-user: another process's commit is not seen here). Unique to
  // this manager among all managers of the process.
  std::uint64_t ContentStamp() const { return contentStamp_; }

 protected:
  void SetPageSizes(std::uint16_t pageSize, std::uint16_t headerSize);
  void SetMultiUser(bool multiUser) { multiUser_ = multiUser; }
  SessionRecord& SessionFor(SessionID session);
  SessionRecord* FindSession(SessionID session);
  // Drops the cached object for pageNo; one still pinned by a session is
  // marked stale and leaves the cache when released.
  void DropFromCache(PageNo pageNo);
  // Empties the shared cache of every page nobody holds (a page still held
  // is marked stale and goes when released).
  void ClearCache();
  // Re-reads a cached page another process changed (multi-user mode).
  virtual void RefreshIfStale(TZIDPage& page);
  // A page has just joined a session's private pages (a new one, or one it
  // changed and released): a manager may write some of those nobody holds
  // out of memory before the commit. Never raises (a failure keeps them in
  // memory).
  virtual void PrivatePagesGrew(SessionRecord&) noexcept {}
  // A session's transaction has just been rolled back.
  virtual void RolledBack(SessionID) noexcept {}
  // A derived manager may let a clean cached page's buffer serve as its own
  // copy of those bytes (the page marked with ShareBuffer). Before such a
  // page is handed out pinned (the holder may change it) or leaves the
  // cache, this is called so that the manager takes a copy of its own.
  virtual void UnshareBuffer(TZIDPage& page);
  static void ShareBuffer(TZIDPage& page, bool shared) { page.sharedBuffer_ = shared; }
  // A page a derived manager pinned for reading outside the cache and the
  // sessions' lists (GetPageToRead): ReleasePage unpins it and hands it to
  // ReadPinReleased once nobody holds it.
  static void SetReadPin(TZIDPage& page, bool readPin) { page.readPin_ = readPin; }
  virtual void ReadPinReleased(TZIDPage&) noexcept {}
  // The cached object of pageNo, or null.
  TZIDPage* CachedPage(PageNo pageNo) const { return cache_.Find(pageNo); }
  // How many cached pages some session holds pinned.
  std::int32_t CachePinned() const { return cachePinned_; }
  // The checks a commit makes before it writes anything (20152, 20085,
  // 20086), and the base commit itself in its two halves: StageCommit
  // frees the session's freed page numbers and writes its pages, changing
  // none of its lists (a commit that fails after it leaves the session
  // able to roll back); FinishCommit then empties the session's lists and
  // moves its pages into the cache.
  void CheckCommit(SessionID session);
  void StageCommit(SessionID session);
  void FinishCommit(SessionID session);
  void CommitPages(SessionID session);

  std::int32_t pageCount_ = 0;

 private:
  void EvictIfOverCapacity();
  // Copies a private page's bytes the first time a statement under a
  // savepoint pins it.
  void KeepForSavepoint(Savepoint& savepoint, const TZIDPage& page);
  // Deletes a cached page object nobody holds.
  void DeleteFromCache(TZIDPage& page);
  void ContentChanged() { ++contentStamp_; }

  std::recursive_mutex criticalSection_;
  std::uint64_t contentStamp_;
  std::int32_t cacheCapacity_;
  TZIDSortedPageList cache_;
  std::int32_t cachePinned_ = 0;  // pages of cache_ pinned by some session
  std::map<SessionID, std::unique_ptr<SessionRecord>> sessions_;
  // The record SessionFor found last (every page access asks for one;
  // records are never removed while the manager lives).
  SessionRecord* lastSession_ = nullptr;
  TZIDPageGeometry geometry_;
  bool multiUser_ = false;
};

// Owns one pin of a page: releases it on every exit path.
class PagePin {
 public:
  PagePin() = default;
  PagePin(TZIDPageManager& manager, TZIDPage* page) : manager_(&manager), page_(page) {}
  ~PagePin() { ReleaseNoThrow(); }
  PagePin(PagePin&& other) noexcept;
  PagePin& operator=(PagePin&& other) noexcept;
  PagePin(const PagePin&) = delete;
  PagePin& operator=(const PagePin&) = delete;

  static PagePin Get(TZIDPageManager& manager, SessionID session, PageNo pageNo, bool checkCurrent,
                     PageType expectedType) {
    return PagePin(manager, manager.GetPage(session, pageNo, checkCurrent, expectedType));
  }
  static PagePin Read(TZIDPageManager& manager, SessionID session, PageNo pageNo, bool checkCurrent,
                      PageType expectedType) {
    return PagePin(manager, manager.GetPageToRead(session, pageNo, checkCurrent, expectedType));
  }
  static PagePin Add(TZIDPageManager& manager, SessionID session, PageType type) {
    return PagePin(manager, manager.AddPage(session, type));
  }

  TZIDPage* Page() const { return page_; }
  TZIDPage* operator->() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }
  std::uint8_t* Data() const { return page_->Data(); }
  template <typename T>
  T* As() const {
    return reinterpret_cast<T*>(page_->Data());
  }
  void MarkDirty() { page_->SetIsDirty(true); }
  // Releases now (raising what the release raises).
  void Release();
  // Gives up ownership of the pin without releasing it.
  TZIDPage* Detach();

 private:
  void ReleaseNoThrow() noexcept;

  TZIDPageManager* manager_ = nullptr;
  TZIDPage* page_ = nullptr;
};

}  // namespace zid
