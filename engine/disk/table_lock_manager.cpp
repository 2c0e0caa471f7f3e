// Table and record locks between sessions and processes.
#include "disk/table_lock_manager.h"

#include <algorithm>

#include "common/exception.h"
#include "common/native_codes.h"
#include "common/platform.h"
#include "disk/database_file.h"
#include "disk/disk_page_manager.h"
#include "disk/lock_turns.h"

namespace zid {
namespace {

// Enters a recursive mutex unless the caller holds it already, and leaves it
// on every path. Around a wait it leaves that mutex (if it took it) and the
// caller's own guard, if it named one.
class ManagerEntry {
 public:
  ManagerEntry(std::recursive_mutex& m, bool alreadyHeld, std::recursive_mutex* outer = nullptr)
      : m_(m), owns_(!alreadyHeld), outer_(outer) {
    if (owns_) m_.lock();
  }
  ~ManagerEntry() {
    if (owns_) m_.unlock();
  }
  ManagerEntry(const ManagerEntry&) = delete;
  ManagerEntry& operator=(const ManagerEntry&) = delete;
  // Runs wait, leaving the mutexes meanwhile.
  template <typename Wait>
  void Leave(Wait wait) {
    if (owns_) m_.unlock();
    if (outer_) outer_->unlock();
    struct Reenter {
      std::recursive_mutex& m;
      bool owns;
      std::recursive_mutex* outer;
      ~Reenter() {
        if (outer) outer->lock();
        if (owns) m.lock();
      }
    } reenter{m_, owns_, outer_};
    wait();
  }

 private:
  std::recursive_mutex& m_;
  bool owns_;
  std::recursive_mutex* outer_;
};

// Releases a locks file's whole-file lock on every path once taken.
class WholeFileLock {
 public:
  explicit WholeFileLock(TZIDTableLocksFile& f) : f_(f) {}
  ~WholeFileLock() {
    if (held_) f_.UnlockFile();
  }
  WholeFileLock(const WholeFileLock&) = delete;
  WholeFileLock& operator=(const WholeFileLock&) = delete;
  bool TryTake() { return held_ = f_.LockFile(); }
  // Keeps the lock past this guard (an exclusive table lock).
  void Keep() { held_ = false; }
  void Adopt() { held_ = true; }

 private:
  TZIDTableLocksFile& f_;
  bool held_ = false;
};

// The release mark of a table's lock of one kind (database_file.h): held
// with every byte of that kind a session of this process holds in the
// table's locks file, so that a waiter wakes when the last one is dropped.
std::int64_t ReleaseMark(TableLockKey table, int kind) {
  return TZIDDatabaseFile::kReleaseMarkBase + std::int64_t(table) * kTableLockKindCount + kind;
}

}  // namespace

// An exclusive lock (kind 6) sets no mark: it is the locks file's
// whole-file lock kept, and its waiters wait on that byte itself.
void TZIDDatabaseTableLockManager::HoldMark(TableLockKey table, int kind) {
  if (kind != kTableLockExclusive) pages_.File().HoldReleaseMark(ReleaseMark(table, kind));
}

void TZIDDatabaseTableLockManager::DropMark(TableLockKey table, int kind) {
  if (kind != kTableLockExclusive) pages_.File().DropReleaseMark(ReleaseMark(table, kind));
}

std::uint64_t TZIDDatabaseTableLockManager::WaitBudgetMs(int pauseMs, int attempts) {
  if (attempts <= 1 || pauseMs <= 0) return 0;
  return std::uint64_t(attempts) * std::uint64_t(pauseMs) * 3 / 4;
}

void TZIDDatabaseTableLockManager::AwaitWholeFile(TZIDTableLocksFile& locksFile, std::uint32_t sliceMs, int& unmarked) {
  // The byte itself is waited for: whoever holds the whole-file lock, in
  // whatever build, holds it. Found free, it was given back a moment ago
  // (it is held for a few system calls at a time): asked again at once,
  // however often that happens. Pauses are only for a file where the
  // system cannot be waited on.
  AwaitRelease(locksFile.LockFilePosition(), sliceMs, kReleasePauseMs, unmarked, /*freeAsksAgain=*/true);
}

void TZIDDatabaseTableLockManager::AwaitRelease(std::int64_t mark, std::uint32_t sliceMs, std::uint32_t pauseMs,
                                                int& unmarked, bool freeAsksAgain) {
  using Wait = TZIDReleaseMarks::Wait;
  const Wait result = pages_.File().WaitForRelease(mark, std::max<std::uint32_t>(sliceMs, 1));
  if (result == Wait::Released || result == Wait::TimedOut || (freeAsksAgain && result == Wait::Free)) {
    unmarked = 0;
    return;
  }
  PauseUnmarked(sliceMs, pauseMs, unmarked);
}

template <typename Entry, typename Give>
bool TZIDDatabaseTableLockManager::GiveBackUnderWholeFile(Entry& entry, TZIDTableLocksFile& locksFile, bool held,
                                                          bool adopt, Give give) {
  int unmarked = 0;
  for (int attempt = 0; attempt < kReleaseAttempts; ++attempt) {
    WholeFileLock whole(locksFile);
    if (adopt) {
      whole.Adopt();
    } else if (!held && !whole.TryTake()) {
      // The whole-file lock is mostly held for a moment: wait for it.
      entry.Leave([&] { AwaitWholeFile(locksFile, kReleasePauseMs, unmarked); });
      continue;
    }
    give();
    return true;
  }
  return false;
}

void TZIDDatabaseTableLockManager::PauseUnmarked(std::uint32_t sliceMs, std::uint32_t pauseMs, int& unmarked) {
  // Nothing marks what is in the way: it has just been released (ask again
  // at once), or a session of this process or a process that sets no marks
  // holds it (ask again after a pause, as every wait did before).
  const int times = unmarked++;
  if (times == 0) return;
  ZIDSleep(times == 1 ? 1 : std::min(sliceMs, std::max<std::uint32_t>(pauseMs, 1)));
}

TZIDDatabaseTableLockManager::TZIDDatabaseTableLockManager(TZIDDiskPageManager& pages, std::int32_t connections,
                                                           bool multiUser, bool exclusive)
    : pages_(pages),
      connections_(connections > 0 ? connections : 0),
      multiUser_(multiUser),
      exclusive_(exclusive),
      lists_(std::size_t(connections_)),
      places_(std::size_t(connections_)) {}

TZIDDatabaseTableLockManager::~TZIDDatabaseTableLockManager() {
  for (WaitPlace& place : places_) DropPlace(place);
}

void TZIDDatabaseTableLockManager::DropPlace(WaitPlace& place) noexcept {
  if (place.kept) {
    --keptPlaces_;
    try {
      pages_.File().DropReleaseMark(TZIDLockTurn::Place(place.table, place.kind, place.moment));
    } catch (...) {
      // A file that cannot be reached any more took its marks with it.
    }
  }
  place = {};
}

void TZIDDatabaseTableLockManager::DropExpiredPlaces() {
  if (keptPlaces_ == 0) return;
  const std::uint64_t now = ZIDTickCount();
  for (WaitPlace& place : places_)
    if (place.kept && now >= place.keptUntil) DropPlace(place);
}

void TZIDDatabaseTableLockManager::KeepPlace(SessionID session, int kind, TZIDTableLocksFile& locksFile) {
  if (Skips()) return;
  ManagerEntry entry(mutex_, false);
  DropExpiredPlaces();
  ListOf(session);  // a session out of range raises
  WaitPlace& place = places_[std::size_t(session)];
  const std::uint64_t now = ZIDTickCount();
  if (place.kept || place.kind != kind || place.table != locksFile.Key() || now >= place.deadline) return;
  pages_.File().HoldReleaseMark(TZIDLockTurn::Place(place.table, place.kind, place.moment));
  place.kept = true;
  place.keptUntil = std::min(place.deadline, now + kKeptPlaceMs);
  ++keptPlaces_;
}

TZIDTableLockList& TZIDDatabaseTableLockManager::ListOf(SessionID session) {
  if (session < 0 || session >= connections_)
    throw EZIDException(kNativeTableLockListFull,
                        "Cannot set table lock. Try to repair database or to increase number of "
                        "allowed connections");
  return lists_[std::size_t(session)];
}

bool TZIDDatabaseTableLockManager::Holds(SessionID session, int kind, TableLockKey table) {
  std::lock_guard guard(mutex_);
  if (session < 0 || session >= connections_) return false;
  return lists_[std::size_t(session)].Holds(kind, table);
}

void TZIDDatabaseTableLockManager::CheckNoLocks() {
  std::lock_guard guard(mutex_);
  for (const auto& list : lists_) list.CheckEmpty();
}

bool TZIDDatabaseTableLockManager::HasLocks() {
  std::lock_guard guard(mutex_);
  for (const auto& list : lists_)
    if (!list.Empty()) return true;
  return false;
}

bool TZIDDatabaseTableLockManager::HoldsOnlyOpenLocks(const TZIDTableLockList& list) {
  for (const auto& e : list.Entries())
    if (e.kind != kTableLockOpen) return false;
  return true;
}

bool TZIDDatabaseTableLockManager::OthersHold(TZIDTableLocksFile& file, int kind, SessionID session) {
  const std::int32_t n = file.Connections();
  const std::int32_t base = kind * n;
  const std::int32_t own = std::min(session, n);
  return file.IsRegionLocked(base, own) || file.IsRegionLocked(base + own + 1, n - own - 1);
}

bool TZIDDatabaseTableLockManager::TryAcquireOnce(TZIDTableLockList& list, SessionID session, int kind, bool tolerant,
                                                  TZIDTableLocksFile& locksFile, int& inTheWay) {
  WholeFileLock whole(locksFile);
  // The whole-file lock is held briefly, or with an exclusive table lock.
  inTheWay = kTableLockExclusive;
  if (!whole.TryTake()) return false;
  for (int i = 0; i < kTableLockKindCount; ++i) {
    if (TableLockCompatible(i, kind)) continue;
    if (tolerant && kind == kTableLockChanged && i == kTableLockEdit) continue;
    if (i == kTableLockExclusive) continue;  // never found in the bytes
    if (OthersHold(locksFile, i, session)) {
      inTheWay = i;
      return false;
    }
  }
  // The mark goes up before the byte: a waiter that finds the byte held
  // then finds the mark held too.
  if (kind != kTableLockExclusive && session >= locksFile.Connections())
    throw EZIDException(kNativeTableLockListFull,
                        "Cannot set table lock. Try to repair database or to increase number of "
                        "allowed connections");
  HoldMark(locksFile.Key(), kind);
  if (kind == kTableLockExclusive) {
    whole.Keep();
  } else {
    if (!locksFile.LockByte(locksFile.KindPosition(kind, session))) {
      DropMark(locksFile.Key(), kind);
      throw EZIDException(kNativeTableLockFailed, "Cannot set table lock");
    }
  }
  list.Add({std::uint8_t(kind), locksFile.Key(), 1, true, tolerant});
  return true;
}

bool TZIDDatabaseTableLockManager::AcquireTableLock(SessionID session, int kind, bool tolerant, bool managerLockHeld,
                                                    int pauseMs, int attempts, TZIDTableLocksFile& locksFile) {
  return AcquireWithin(session, kind, tolerant, managerLockHeld, WaitBudgetMs(pauseMs, attempts), pauseMs, locksFile,
                       nullptr);
}

bool TZIDDatabaseTableLockManager::AcquireWithin(SessionID session, int kind, bool tolerant, bool managerLockHeld,
                                                 std::uint64_t limitMs, int pauseMs, TZIDTableLocksFile& locksFile,
                                                 std::recursive_mutex* outerGuard) {
  if (Skips()) return true;
  ManagerEntry entry(mutex_, managerLockHeld, outerGuard);
  TZIDTableLockList& list = ListOf(session);
  const TableLockKey table = locksFile.Key();

  if (auto held = list.Find(kind, table)) {
    if (kind == kTableLockEdit) return false;
    ++list.At(*held).count;
    return true;
  }
  if (list.FindCovering(kind, table)) {
    list.Add({std::uint8_t(kind), table, 1, false, true});
    return true;
  }

  // Turns (lock_turns.h): a session that holds only open locks lets the
  // waiters of conflicting kinds that came before it go first; every waiter
  // of a kind that queues takes a place, so that later ones let it go first.
  // A request asked again after its turn (KeepPlace) takes the place it had.
  DropExpiredPlaces();
  TZIDLockTurn turn(pages_.File(), table, kind);
  WaitPlace& last = places_[std::size_t(session)];
  const std::uint64_t start = ZIDTickCount();
  const bool askedAgain = last.kept && last.table == table && last.kind == kind;
  const std::uint64_t deadline = askedAgain ? last.deadline : start + limitMs;
  if (askedAgain) {
    turn.TakeAt(last.moment);
    DropPlace(last);
  }
  // The place of a wait that ended with the lock, for KeepPlace; a lock had
  // without one leaves none for its kind. A place kept for another request
  // (this may be the read before it) stays as it is.
  const auto granted = [&] {
    if (last.kept) return true;
    if (turn.Moment() != 0) last = WaitPlace{table, kind, turn.Moment(), deadline, 0, false};
    else if (last.table == table && last.kind == kind && !last.kept) last = {};
    return true;
  };
  // A session that keeps a place is waited for by whoever it came before:
  // like one that holds a lock, it never waits for them in turn.
  const bool letsOthersFirst = TZIDLockTurn::Queues(kind) && HoldsOnlyOpenLocks(list) && !last.kept;
  int inTheWay = kTableLockExclusive;
  bool mustWait = false;  // the last try failed: wait for what was in the way
  if (askedAgain ? !(letsOthersFirst && turn.OlderWaiter() >= 0) : !(letsOthersFirst && turn.OthersWaiting())) {
    if (TryAcquireOnce(list, session, kind, tolerant, locksFile, inTheWay)) return granted();
    mustWait = true;
  }
  if (limitMs == 0) return false;
  turn.Take();

  return WaitForLock(entry, turn, list, session, kind, tolerant, locksFile,
                     LockWait{start, limitMs, pauseMs, letsOthersFirst, mustWait, inTheWay})
             ? granted()
             : false;
}

template <typename Entry>
bool TZIDDatabaseTableLockManager::WaitForLock(Entry& entry, TZIDLockTurn& turn, TZIDTableLockList& list,
                                               SessionID session, int kind, bool tolerant,
                                               TZIDTableLocksFile& locksFile, LockWait wait) {
  // The wait ends when what is in the way is released (its release mark,
  // database_file.h; the whole-file lock's own byte for kind 6 and for the
  // brief whole-file lock of every request) or when an older waiter has had
  // its turn, or after a pause where nothing marks it. An older waiter is
  // let first for half the limit at most, so that a waiter stuck for long
  // (or stopped) holds nobody up past that.
  const std::uint64_t letFirstLimit = wait.limitMs / 2;
  std::uint64_t letFirst = 0;
  int unmarked = 0, olderUnmarked = 0;
  const int half = wait.pauseMs / 2;
  for (;;) {
    const std::uint64_t spent = ZIDTickCount() - wait.start;
    if (spent >= wait.limitMs) return false;
    const std::uint32_t left = std::uint32_t(std::min<std::uint64_t>(wait.limitMs - spent, UINT32_MAX));
    const std::uint32_t slice = std::min<std::uint32_t>(left, std::uint32_t(std::max(wait.pauseMs, 1)));
    if (wait.letsOthersFirst && letFirst < letFirstLimit) {
      const std::int64_t older = turn.OlderWaiter();
      if (older >= 0) {
        const std::uint64_t from = ZIDTickCount();
        const auto upTo = std::uint32_t(std::min<std::uint64_t>(left, letFirstLimit - letFirst));
        entry.Leave([&] { AwaitRelease(older, upTo, std::uint32_t(std::max(half, 1)), olderUnmarked); });
        letFirst += ZIDTickCount() - from;
        continue;
      }
    }
    if (wait.mustWait) {
      const auto pause = std::uint32_t(half + ZIDRandom(std::max(half, 1)));
      entry.Leave([&] {
        if (wait.inTheWay == kTableLockExclusive) AwaitWholeFile(locksFile, slice, unmarked);
        else AwaitRelease(ReleaseMark(locksFile.Key(), wait.inTheWay), slice, pause, unmarked);
      });
      wait.mustWait = false;
      continue;
    }
    wait.inTheWay = kTableLockExclusive;
    if (TryAcquireOnce(list, session, kind, tolerant, locksFile, wait.inTheWay)) return true;
    wait.mustWait = true;
  }
}

bool TZIDDatabaseTableLockManager::ReleaseTableLock(SessionID session, int kind, bool force, bool ignoreMissing,
                                                    TZIDTableLocksFile& locksFile) {
  if (Skips()) return true;
  ManagerEntry entry(mutex_, false);
  TZIDTableLockList& list = ListOf(session);
  const TableLockKey table = locksFile.Key();

  auto index = list.Find(kind, table);
  if (!index) {
    if (ignoreMissing) return true;
    throw EZIDException(kNativeTableLockNotFound, "Cannot remove table lock. Lock not found");
  }
  TZIDTableLockEntry& found = list.At(*index);
  --found.count;
  if (found.count > 0 && !force) return true;
  const TZIDTableLockEntry removed = found;
  list.RemoveAt(*index);
  if (!removed.physicallyHeld) return true;

  // Give the byte back under the whole-file lock (kind 6 is that lock). The
  // locks this one covered without a byte of their own take their bytes
  // first, so that they stay visible to the others. (Given back without the
  // whole-file lock, a byte goes back sooner, and a session that asks again
  // at once, inside a transaction, wins over one woken by the release:
  // measured, a transactional process then took twice the steps of an
  // auto-commit one.)
  // A session that holds the table exclusively already has the whole-file
  // lock: it must not wait for itself.
  const bool ownsWholeFile = kind != kTableLockExclusive && list.Holds(kTableLockExclusive, table);
  const bool released =
      GiveBackUnderWholeFile(entry, locksFile, ownsWholeFile, /*adopt=*/kind == kTableLockExclusive, [&] {
        for (std::size_t i = 0; i < list.Entries().size(); ++i) {
          TZIDTableLockEntry& e = list.At(i);
          if (e.table != table || e.physicallyHeld || e.kind == kTableLockExclusive || !TableLockCovers(kind, e.kind))
            continue;
          HoldMark(table, e.kind);
          if (locksFile.LockByte(locksFile.KindPosition(e.kind, session))) e.physicallyHeld = true;
          else DropMark(table, e.kind);
        }
        if (kind != kTableLockExclusive && !locksFile.UnlockByte(locksFile.KindPosition(kind, session))) {
          list.Add({removed.kind, table, 1, true, removed.tolerant});
          throw EZIDException(kNativeTableUnlockFailed, "Cannot unlock table");
        }
      });
  // The mark goes down after the byte (and the whole-file lock of an
  // exclusive lock): a waiter it wakes finds the lock gone.
  if (released) DropMark(table, kind);
  if (!released) list.Add({removed.kind, table, 1, true, removed.tolerant});
  return released;
}

bool TZIDDatabaseTableLockManager::LockRecord(SessionID session, TZIDTableLocksFile& locksFile, int pauseMs,
                                              int attempts, const RecordID& record) {
  if (Skips()) return true;
  ManagerEntry entry(mutex_, false);
  TZIDTableLockList& list = ListOf(session);
  const TableLockKey table = locksFile.Key();

  if (list.Holds(kTableLockRecord, table)) return false;
  auto changed = list.Find(kTableLockChanged, table);
  if (list.Holds(kTableLockExclusive, table) || (changed && !list.At(*changed).tolerant)) {
    // Implied by the table lock, with no byte of its own yet; the record is
    // noted all the same, for the byte the lock takes when it outlives the
    // table lock (the end of a transaction keeps it under kind 2). Others
    // read the field only while that byte is locked.
    locksFile.WriteRecordID(session, record);
    list.Add({kTableLockRecord, table, 1, false, true});
    return true;
  }

  const std::int32_t n = locksFile.Connections();
  const std::uint64_t start = ZIDTickCount();
  const std::uint64_t budget = std::uint64_t(std::max(attempts, 0)) * std::uint64_t(std::max(pauseMs, 0));
  int unmarked = 0;
  for (;;) {
    bool locked = false, wholeHad = false;
    {
      WholeFileLock whole(locksFile);
      if ((wholeHad = whole.TryTake())) {
        // The record-lock bytes are tested all at once, then a block at a
        // time, and one by one only in a block where one is locked: a test
        // costs a system call, and most sessions hold no record lock.
        constexpr std::int32_t kBlock = 32;
        bool taken = false;
        const bool anyHeld = n > 0 && locksFile.IsRegionLocked(locksFile.RecordLockPosition(0), n);
        for (SessionID first = 0; anyHeld && first < n && !taken; first += kBlock) {
          const std::int32_t count = std::min(kBlock, n - first);
          if (!locksFile.IsRegionLocked(locksFile.RecordLockPosition(first), count)) continue;
          for (SessionID other = first; other < first + count && !taken; ++other) {
            if (other == session) continue;
            if (locksFile.IsByteLocked(locksFile.RecordLockPosition(other)) && locksFile.ReadRecordID(other) == record)
              taken = true;
          }
        }
        if (!taken) {
          HoldMark(table, kTableLockRecord);
          if (!locksFile.LockByte(locksFile.RecordLockPosition(session))) {
            DropMark(table, kTableLockRecord);
            throw EZIDException(kNativeRecordLockFailed, "Cannot lock record");
          }
          locksFile.WriteRecordID(session, record);
          locked = true;
        }
      }
    }
    if (locked) {
      list.Add({kTableLockRecord, table, 1, true, false});
      return true;
    }
    // The limit is the time the attempts came to: a wait that is woken
    // early counts no attempt.
    const std::uint64_t spent = ZIDTickCount() - start;
    if (attempts <= 1 || spent >= budget) break;
    // The record's holder drops the record-lock mark with its byte.
    const auto slice = std::uint32_t(std::min<std::uint64_t>(budget - spent, std::uint64_t(std::max(pauseMs, 1))));
    entry.Leave([&] {
      if (wholeHad)
        AwaitRelease(ReleaseMark(table, kTableLockRecord), slice, std::uint32_t(std::max(pauseMs, 1)), unmarked);
      else AwaitWholeFile(locksFile, slice, unmarked);
    });
  }
  return false;
}

void TZIDDatabaseTableLockManager::AwaitRecordRelease(TZIDTableLocksFile& locksFile, std::uint32_t timeoutMs) {
  if (Skips()) return;
  // Where nothing marks the record lock, a shorter pause than the caller's
  // own: the holder may have just given it back.
  int unmarked = 2;
  AwaitRelease(ReleaseMark(locksFile.Key(), kTableLockRecord), timeoutMs, timeoutMs / 4, unmarked);
}

bool TZIDDatabaseTableLockManager::UnlockRecord(SessionID session, TZIDTableLocksFile& locksFile, const RecordID&) {
  if (Skips()) return true;
  ManagerEntry entry(mutex_, false);
  TZIDTableLockList& list = ListOf(session);
  const TableLockKey table = locksFile.Key();

  auto index = list.Find(kTableLockRecord, table);
  if (!index) return false;
  const TZIDTableLockEntry removed = list.At(*index);
  list.RemoveAt(*index);
  if (!removed.physicallyHeld) return true;
  const bool ownsWholeFile = list.Holds(kTableLockExclusive, table);
  if (GiveBackUnderWholeFile(entry, locksFile, ownsWholeFile, /*adopt=*/false, [&] {
        if (!locksFile.UnlockByte(locksFile.RecordLockPosition(session))) {
          list.Add(removed);
          throw EZIDException(kNativeRecordUnlockFailed, "Cannot unlock record");
        }
        DropMark(table, kTableLockRecord);
      }))
    return true;
  list.Add(removed);
  return false;
}

bool TZIDDatabaseTableLockManager::LockTablesForCommit(SessionID session) {
  if (Skips()) return true;
  ManagerEntry entry(mutex_, false);
  TZIDTableLockList& list = ListOf(session);

  std::vector<TableLockKey> changed;
  for (const auto& e : list.Entries())
    if (e.kind == kTableLockChanged) changed.push_back(e.table);

  for (TableLockKey table : changed) {
    bool covered = false;
    for (const auto& e : list.Entries())
      if (e.table == table && TableLockCovers(e.kind, kTableLockWrite)) covered = true;
    if (covered) continue;
    TZIDTableLocksFile file(pages_);
    file.Open(table);
    if (!AcquireTableLock(session, kTableLockWrite, true, true, 100, 900, file)) {
      std::vector<TableLockKey> written;
      for (const auto& e : list.Entries())
        if (e.kind == kTableLockWrite) written.push_back(e.table);
      for (TableLockKey t : written) {
        TZIDTableLocksFile f(pages_);
        f.Open(t);
        ReleaseTableLock(session, kTableLockWrite, true, true, f);
      }
      if (list.Holds(kTableLockWrite, table))
        throw EZIDException(kNativeCommitTableLocksRemain, "Some table locks still exist");
      return false;
    }
  }
  return true;
}

bool TZIDDatabaseTableLockManager::EndOfTransaction(SessionID session) {
  if (Skips()) return true;
  ManagerEntry entry(mutex_, false);
  TZIDTableLockList& list = ListOf(session);

  std::vector<TableLockKey> recordTables;
  for (const auto& e : list.Entries())
    if (e.kind == kTableLockRecord) recordTables.push_back(e.table);

  // A record lock that outlives the transaction is kept under kind 2, as an
  // edit outside a transaction is. A session that already holds kind 2 on
  // the table keeps it as it is (asking for kind 2 again would fail).
  for (TableLockKey table : recordTables) {
    if (list.Holds(kTableLockEdit, table)) continue;
    TZIDTableLocksFile file(pages_);
    file.Open(table);
    if (!AcquireTableLock(session, kTableLockEdit, true, true, 100, 900, file)) return false;
  }

  std::vector<TZIDTableLockEntry> toRelease;
  for (const auto& e : list.Entries())
    if (e.kind == kTableLockChanged || e.kind == kTableLockWrite) toRelease.push_back(e);
  for (const auto& e : toRelease) {
    TZIDTableLocksFile file(pages_);
    file.Open(e.table);
    ReleaseTableLock(session, e.kind, true, true, file);
  }
  return true;
}

}  // namespace zid
