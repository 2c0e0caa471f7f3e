// Turns in order for table locks: a session that has to wait for a table
// lock takes a place in the table's queue, and a session that asks later
// for a kind that cannot be held together with the waiter's lets it go
// first, instead of taking the lock the moment it is free (a session that
// has just released a lock asks again at once and would win every time).
//
// A place is a byte lock past everything the file uses (a release mark of
// the database file, database_file.h), held shared by the waiter: one ring
// of bytes per table and requested kind, the byte's place in the ring being
// the moment the wait began, in microseconds of the system clock. So the
// waiters of a kind are ordered by when they came, a newcomer finds whether
// anybody waits with one question over the rings of the kinds it conflicts
// with, and a waiter finds an older one with a question per ring. A
// process that takes no places (an earlier build) is not queued: it still
// has the same lock bytes and waits as it always did, so nobody is ever let
// in beside it, it is only not let in turn.
//
// Only a session that holds nothing but open locks (kind 0) lets others go
// first: one that holds a lock the older waiter may need, here or on
// another table, could wait for a waiter that waits for it.
//
// A waiter that had its turn and gave the lock back without its step done
// (the record it read had changed, or was locked) and asks again keeps its
// place: the lock manager holds the place from the moment it gives the
// lock back, and the request that asks again takes it (TakeAt), so that
// whoever began waiting meanwhile lets it go first again.
#pragma once

#include <cstdint>

#include "common/types.h"
#include "disk/table_lock_list.h"

namespace zid {

class TZIDDatabaseFile;

class TZIDLockTurn {
 public:
  // Ring of the kinds that queue: read, write, changed, edit (kinds 1, 4, 3,
  // 2), in an order in which the kinds each one conflicts with are next to
  // each other. The place of a waiter of kind k on table t that began at
  // moment m is Place(t, k, m).
  static constexpr std::int64_t kTurnBase = std::int64_t(1) << 61;
  static constexpr int kRingBits = 36;  // about 19 hours of microseconds
  static constexpr std::int64_t kRingSize = std::int64_t(1) << kRingBits;
  static constexpr std::int64_t kRingStride = kRingSize << 1;
  static constexpr std::int64_t kTableStride = kRingStride << 2;
  static constexpr std::int64_t kTableMask = (std::int64_t(1) << 20) - 1;
  // A waiter older than this is no longer let go first (it cannot be a
  // wait of this build: every wait ends sooner).
  static constexpr std::int64_t kOlderWindowUs = std::int64_t(1) << 30;  // about 18 minutes

  // Do waiters for kind take places (kinds 1 to 4)?
  static bool Queues(int kind);
  static std::int64_t Place(TableLockKey table, int kind, std::int64_t moment);
  // Does anybody wait in turn for kind (a place of kind held, kept ones
  // included) on table? Asked without a place of one's own, as a survey of
  // the file does.
  static bool Waiting(TZIDDatabaseFile& file, TableLockKey table, int kind);

  TZIDLockTurn(TZIDDatabaseFile& file, TableLockKey table, int kind);
  ~TZIDLockTurn();
  TZIDLockTurn(const TZIDLockTurn&) = delete;
  TZIDLockTurn& operator=(const TZIDLockTurn&) = delete;

  // Does anybody wait for a kind that conflicts with this one (a newcomer's
  // question, before it has a place)?
  bool OthersWaiting() const;
  // Takes this waiter's place, at the present moment.
  void Take();
  // Takes the place of a wait that began at moment (a request asked again).
  void TakeAt(std::int64_t moment);
  // The moment the place stands for (0: none taken).
  std::int64_t Moment() const { return place_ >= 0 ? moment_ : 0; }
  // The place of a waiter that came before this one for a kind that
  // conflicts with this one, -1 when there is none.
  std::int64_t OlderWaiter() const;

 private:
  // The rings [first, last] of the kinds that conflict with kind.
  static void ConflictRings(int kind, int& first, int& last);
  std::int64_t RingStart(int ring) const;

  TZIDDatabaseFile& file_;
  TableLockKey table_;
  int kind_;
  std::int64_t moment_ = 0;
  std::int64_t place_ = -1;
};

}  // namespace zid
