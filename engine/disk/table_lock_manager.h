// TZIDDatabaseTableLockManager: the table and record locks of every session
// of one open multi-user database. It keeps, per session slot, the locks the
// session holds (TZIDTableLockList, with nesting counts) and takes the byte
// locks in each table's locks file that make them visible to the other
// sessions and processes. A lock is taken and given back only while the
// locks file's whole-file lock is held, and the manager's own lock is left
// around every wait so that other threads of the process can go on
// meanwhile. Beside
// each byte of a kind it holds, the process holds the release mark of that
// table and kind (database_file.h), so that a session waiting for the kind
// to be free wakes when it is released instead of asking again after a
// pause; where no mark is held (a session of this same process, or a
// process that sets none) the wait pauses and asks again as it always did.
// Waiters take turns (lock_turns.h): a waiter for a table lock holds a
// place in the table's queue, and a session that holds nothing but open
// locks lets the waiters of conflicting kinds that came before it go first.
// A waiter that had its turn and gives the lock back with its step undone
// (KeepPlace) keeps its place for the request that asks again, within the
// limit of its first wait.
//
// When the database is not multi-user (single-user or exclusive) every
// operation succeeds at once without touching the file.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "common/types.h"
#include "disk/record_id.h"
#include "disk/table_lock_list.h"
#include "disk/table_locks_file.h"

namespace zid {

class TZIDDiskPageManager;
class TZIDLockTurn;

class TZIDDatabaseTableLockManager {
 public:
  // Attempts and pause of the waits on a locks file's whole-file lock while
  // a lock is released.
  static constexpr int kReleaseAttempts = 4500;
  static constexpr int kReleasePauseMs = 20;

  TZIDDatabaseTableLockManager(TZIDDiskPageManager& pages, std::int32_t connections, bool multiUser, bool exclusive);
  ~TZIDDatabaseTableLockManager();
  TZIDDatabaseTableLockManager(const TZIDDatabaseTableLockManager&) = delete;
  TZIDDatabaseTableLockManager& operator=(const TZIDDatabaseTableLockManager&) = delete;

  // How long a place kept for a request that asks again is held at most: a
  // caller told "try again" asks again at once, and a place held for one
  // that went away holds the others up.
  static constexpr std::uint64_t kKeptPlaceMs = 2000;

  // Takes lock `kind` on the table of locksFile for session. Tolerant kind 3
  // ignores kind 2 held by others. managerLockHeld: the caller already holds
  // this manager's lock (it is then kept through the pauses). False when the
  // attempts ran out; taking kind 2 twice fails.
  bool AcquireTableLock(SessionID session, int kind, bool tolerant, bool managerLockHeld, int pauseMs, int attempts,
                        TZIDTableLocksFile& locksFile);
  // The same with a limit of limitMs (0: one try) and pauseMs the pause
  // where nothing marks what is in the way; outerGuard, when given, is a
  // lock of the caller's, held once, that is left around every wait.
  bool AcquireWithin(SessionID session, int kind, bool tolerant, bool managerLockHeld, std::uint64_t limitMs,
                     int pauseMs, TZIDTableLocksFile& locksFile, std::recursive_mutex* outerGuard);
  // Waits up to timeoutMs for a record lock of the table to be given back
  // (or pauses that long where nothing marks it), for callers that ask
  // for the record again themselves.
  void AwaitRecordRelease(TZIDTableLocksFile& locksFile, std::uint32_t timeoutMs);
  // The session is about to give lock `kind` on the table back with its
  // step undone (the record it read had changed, or another session had it
  // locked), and will ask again: when the lock came after a wait, that
  // wait's place is held from now on (up to kKeptPlaceMs, within the
  // wait's limit), so that whoever the release wakes lets it go first, and
  // the request that asks again takes it (lock_turns.h).
  void KeepPlace(SessionID session, int kind, TZIDTableLocksFile& locksFile);
  // Lowers the lock's count; at 0 (or with force) the byte lock is given
  // back. A missing lock raises 20202 unless ignoreMissing.
  bool ReleaseTableLock(SessionID session, int kind, bool force, bool ignoreMissing, TZIDTableLocksFile& locksFile);
  // Locks one record of the table for session (one record lock per table).
  bool LockRecord(SessionID session, TZIDTableLocksFile& locksFile, int pauseMs, int attempts, const RecordID& record);
  bool UnlockRecord(SessionID session, TZIDTableLocksFile& locksFile, const RecordID& record);
  // Before a commit: kind 4 on every table the session changed (kind 3).
  bool LockTablesForCommit(SessionID session);
  // After commit or rollback: record locks still held move under kind 2,
  // then every kind 3 and kind 4 lock is released.
  bool EndOfTransaction(SessionID session);

  // Does session hold (kind, table) in this process?
  bool Holds(SessionID session, int kind, TableLockKey table);
  // Raises 20201 "Some table locks still exist" when a session holds locks.
  void CheckNoLocks();
  bool HasLocks();

  std::int32_t Connections() const { return connections_; }
  bool Skips() const { return !multiUser_ || exclusive_; }

  // The manager's own lock, for callers that hold it across several calls.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  TZIDTableLockList& ListOf(SessionID session);
  // One attempt under the locks file's whole-file lock, which it gives back
  // (but for a granted kind 6, which keeps it).
  // inTheWay: the kind another session holds, or kTableLockExclusive when
  // the whole-file lock was not had.
  bool TryAcquireOnce(TZIDTableLockList& list, SessionID session, int kind, bool tolerant,
                      TZIDTableLocksFile& locksFile, int& inTheWay);
  // Where a request's wait stands (AcquireWithin's wait, WaitForLock).
  struct LockWait {
    std::uint64_t start;    // tick count the request began at
    std::uint64_t limitMs;  // how long it may wait in all
    int pauseMs;
    bool letsOthersFirst;  // older waiters of conflicting kinds go first
    bool mustWait;         // the last try failed: wait for inTheWay first
    int inTheWay;          // as TryAcquireOnce gives it
  };
  // Waits for what is in the way and tries again until the lock is had
  // (true) or the limit has passed, leaving the manager's lock (entry)
  // around each wait.
  template <typename Entry>
  bool WaitForLock(Entry& entry, TZIDLockTurn& turn, TZIDTableLockList& list, SessionID session, int kind,
                   bool tolerant, TZIDTableLocksFile& locksFile, LockWait wait);
  // The release mark of (table, kind) that this process's sessions hold
  // beside each byte of that kind (database_file.h).
  void HoldMark(TableLockKey table, int kind);
  void DropMark(TableLockKey table, int kind);
  // Waits up to sliceMs for the mark (or lock byte) at position mark to be
  // free. Where nothing holds it unmarked counts the rounds: the first
  // asks again at once, the second after 1 ms, the others after pauseMs
  // (with freeAsksAgain, one found free asks again at once every time).
  // The caller leaves the manager's lock around it.
  void AwaitRelease(std::int64_t mark, std::uint32_t sliceMs, std::uint32_t pauseMs, int& unmarked,
                    bool freeAsksAgain = false);
  // The pause of a wait that found nothing to wait on, counted in unmarked:
  // none the first time, 1 ms the second, pauseMs (at most sliceMs) after.
  void PauseUnmarked(std::uint32_t sliceMs, std::uint32_t pauseMs, int& unmarked);
  // Waits up to sliceMs for the locks file's whole-file lock to be given
  // back (at once when it is free: it is held for a moment at a time, and
  // a free byte is asked for again at once however often that happens).
  // Where the system cannot wait for it, unmarked counts the rounds and the
  // pause grows to kReleasePauseMs, so that no caller asks again and again
  // without a pause. The caller leaves the manager's lock.
  void AwaitWholeFile(TZIDTableLocksFile& locksFile, std::uint32_t sliceMs, int& unmarked);
  // Runs give (which gives a lock back) under the locks file's whole-file
  // lock: one the session holds already (held), the exclusive lock being
  // given back itself (adopt: let go after give), or one taken now, waited
  // for while another holds it for a moment (leaving the manager's lock,
  // entry). False when it could not be had within kReleaseAttempts waits.
  template <typename Entry, typename Give>
  bool GiveBackUnderWholeFile(Entry& entry, TZIDTableLocksFile& locksFile, bool held, bool adopt, Give give);
  // Whether the session holds nothing but open locks (kind 0): only then
  // (and while it keeps no place) does it let older waiters go first
  // (lock_turns.h).
  static bool HoldsOnlyOpenLocks(const TZIDTableLockList& list);
  // The limit of a wait of `attempts` pauses of pauseMs / 2 .. pauseMs.
  static std::uint64_t WaitBudgetMs(int pauseMs, int attempts);
  // Does another session than `session` hold the byte of kind in the file?
  bool OthersHold(TZIDTableLocksFile& file, int kind, SessionID session);

  // The place of a session's last wait that ended with the lock, and
  // whether it is kept for a request that asks again.
  struct WaitPlace {
    TableLockKey table = 0;
    int kind = -1;                // -1: none
    std::int64_t moment = 0;      // lock_turns.h
    std::uint64_t deadline = 0;   // tick count: the first wait's limit
    std::uint64_t keptUntil = 0;  // tick count, while kept
    bool kept = false;            // its place is held (KeepPlace)
  };
  // Gives a kept place's hold back and forgets it.
  void DropPlace(WaitPlace& place) noexcept;
  // Kept places past their time, of every session (one whose caller went
  // away must not hold the others up).
  void DropExpiredPlaces();

  TZIDDiskPageManager& pages_;
  std::int32_t connections_;
  bool multiUser_;
  bool exclusive_;
  std::recursive_mutex mutex_;
  std::vector<TZIDTableLockList> lists_;
  std::vector<WaitPlace> places_;  // per session slot
  int keptPlaces_ = 0;
};

}  // namespace zid
