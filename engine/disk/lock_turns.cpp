// A waiter's place in a table's queue of lock waits.
#include "disk/lock_turns.h"

#include <time.h>

#include "disk/database_file.h"

namespace zid {
namespace {

// The ring of each kind that queues (lock_turns.h), -1 for the others.
int RingOf(int kind) {
  switch (kind) {
    case kTableLockRead:
      return 0;
    case kTableLockWrite:
      return 1;
    case kTableLockChanged:
      return 2;
    case kTableLockEdit:
      return 3;
    default:
      return -1;
  }
}

// Microseconds of the system clock: processes on other machines sharing
// the file read nearly the same.
std::int64_t NowUs() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return std::int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

bool TZIDLockTurn::Queues(int kind) { return RingOf(kind) >= 0; }

std::int64_t TZIDLockTurn::Place(TableLockKey table, int kind, std::int64_t moment) {
  return kTurnBase + (std::int64_t(table) & kTableMask) * kTableStride + RingOf(kind) * kRingStride +
         (moment & (kRingSize - 1));
}

bool TZIDLockTurn::Waiting(TZIDDatabaseFile& file, TableLockKey table, int kind) {
  if (!Queues(kind) || !file.MarksWork()) return false;
  return file.FindReleaseMark(Place(table, kind, 0), kRingSize) >= 0;
}

void TZIDLockTurn::ConflictRings(int kind, int& first, int& last) {
  // read: write | write: read, write, changed | changed: write, changed,
  // edit | edit: changed.
  switch (kind) {
    case kTableLockRead:
      first = last = 1;
      break;
    case kTableLockWrite:
      first = 0;
      last = 2;
      break;
    case kTableLockChanged:
      first = 1;
      last = 3;
      break;
    default:
      first = last = 2;
      break;
  }
}

TZIDLockTurn::TZIDLockTurn(TZIDDatabaseFile& file, TableLockKey table, int kind)
    : file_(file), table_(table), kind_(kind) {}

TZIDLockTurn::~TZIDLockTurn() {
  if (place_ >= 0) file_.DropReleaseMark(place_);
}

std::int64_t TZIDLockTurn::RingStart(int ring) const {
  return kTurnBase + (std::int64_t(table_) & kTableMask) * kTableStride + ring * kRingStride;
}

bool TZIDLockTurn::OthersWaiting() const {
  if (!Queues(kind_)) return false;
  int first = 0, last = 0;
  ConflictRings(kind_, first, last);
  const std::int64_t start = RingStart(first);
  return file_.FindReleaseMark(start, RingStart(last) + kRingSize - start) >= 0;
}

void TZIDLockTurn::Take() { TakeAt(NowUs()); }

void TZIDLockTurn::TakeAt(std::int64_t moment) {
  if (place_ >= 0 || !Queues(kind_) || !file_.MarksWork()) return;
  moment_ = moment;
  place_ = Place(table_, kind_, moment_);
  file_.HoldReleaseMark(place_);
}

std::int64_t TZIDLockTurn::OlderWaiter() const {
  if (place_ < 0) return -1;
  int first = 0, last = 0;
  ConflictRings(kind_, first, last);
  // The moments [moment - window, moment) of each ring, in one range or,
  // where the ring wraps around, two.
  const std::int64_t end = moment_ & (kRingSize - 1);
  const std::int64_t begin = end - kOlderWindowUs;
  for (int ring = first; ring <= last; ++ring) {
    const std::int64_t base = RingStart(ring);
    std::int64_t found = -1;
    if (begin >= 0) {
      found = file_.FindReleaseMark(base + begin, end - begin);
    } else {
      found = file_.FindReleaseMark(base + kRingSize + begin, -begin);
      if (found < 0) found = file_.FindReleaseMark(base, end);
    }
    if (found >= 0) return found;
  }
  return -1;
}

}  // namespace zid
