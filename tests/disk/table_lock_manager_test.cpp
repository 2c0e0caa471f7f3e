// Table and record locks: the kind rules, nesting, and waiting between real
// processes that share one multi-user database.
#include "disk/table_lock_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "child_process.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "common/platform.h"
#include "database_fixture.h"
#include "disk/database_file.h"
#include "disk/disk_page_manager.h"
#include "disk/lock_turns.h"
#include "disk/table_lock_list.h"
#include "disk/table_locks_file.h"

namespace zid {
namespace {

using test::ChildProcess;
using test::NativeCodeOf;
using test::OpenDatabase;

TEST(TableLockKindsTest, CompatibilityAndCovering) {
  EXPECT_TRUE(TableLockCompatible(1, 1));
  EXPECT_FALSE(TableLockCompatible(1, 4));  // writing waits for readers
  EXPECT_FALSE(TableLockCompatible(3, 3));
  EXPECT_FALSE(TableLockCompatible(0, 6));
  EXPECT_FALSE(TableLockCompatible(6, 0));
  EXPECT_TRUE(TableLockCovers(4, 1));
  EXPECT_FALSE(TableLockCovers(1, 4));
  EXPECT_FALSE(TableLockCovers(3, 4));
  for (int k = 0; k < kTableLockKindCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(TableLockCovers(k, 0));
    EXPECT_TRUE(TableLockCovers(k, 5));
    EXPECT_TRUE(TableLockCovers(6, k));
    EXPECT_TRUE(TableLockCovers(k, k));
  }
}

// One process's view of the test table: its session and the table's locks
// file, with the callers' usual pause.
struct LockSide {
  LockSide(const std::string& file, PageNo key, bool exclusive = false) : db(file) {
    session = &db.Connect(!exclusive, exclusive);
    locks = std::make_unique<TZIDTableLocksFile>(db.data->PageManager());
    locks->Open(key);
  }
  TZIDDatabaseTableLockManager& Manager() { return db.data->LockManager(); }
  bool Acquire(int kind, int attempts = 1, bool tolerant = false, int pauseMs = 20) {
    return Manager().AcquireTableLock(session->sessionID, kind, tolerant, false, pauseMs, attempts, *locks);
  }
  bool Release(int kind, bool force = false) {
    return Manager().ReleaseTableLock(session->sessionID, kind, force, false, *locks);
  }
  bool LockRecord(RecordID r, int attempts = 1, int pauseMs = 20) {
    return Manager().LockRecord(session->sessionID, *locks, pauseMs, attempts, r);
  }
  bool UnlockRecord(RecordID r) { return Manager().UnlockRecord(session->sessionID, *locks, r); }
  bool Holds(int kind) { return Manager().Holds(session->sessionID, kind, locks->Key()); }

  OpenDatabase db;
  TZIDBaseSession* session = nullptr;
  std::unique_ptr<TZIDTableLocksFile> locks;
};

class TableLockManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CreateDatabaseFile(file_, 4);
    OpenDatabase db(file_);
    db.Connect(true);
    TZIDTableLocksFile locks(db.data->PageManager());
    key_ = locks.CreateFor(4);
    db.data->Commit(kSystemSessionID, true);
  }

  test::TempDir dir_;
  std::string file_ = dir_.File("locks.zid");
  PageNo key_ = kNoPage;
};

TEST_F(TableLockManagerTest, NestingAndKindTwo) {
  LockSide me(file_, key_);
  EXPECT_EQ(me.locks->Connections(), 4);
  EXPECT_TRUE(me.Acquire(0));
  EXPECT_TRUE(me.Acquire(0));
  EXPECT_TRUE(me.Release(0));
  EXPECT_TRUE(me.Holds(0));
  EXPECT_TRUE(me.Release(0));
  EXPECT_FALSE(me.Holds(0));
  EXPECT_FALSE(me.locks->IsRegionLocked(0, 48));

  EXPECT_TRUE(me.Acquire(2));
  EXPECT_FALSE(me.Acquire(2));
  EXPECT_TRUE(me.Release(2));
  EXPECT_EQ(NativeCodeOf([&] { me.Release(2); }), kNativeTableLockNotFound);
  EXPECT_TRUE(me.Manager().ReleaseTableLock(me.session->sessionID, 2, false, true, *me.locks));

  // A lock covered by one already held takes no byte of its own until the
  // covering one goes.
  EXPECT_TRUE(me.Acquire(4));
  EXPECT_TRUE(me.Acquire(1));
  const std::int32_t readByte = me.locks->KindPosition(1, me.session->sessionID);
  EXPECT_FALSE(me.locks->IsByteLocked(readByte));
  EXPECT_TRUE(me.Release(4));
  EXPECT_TRUE(me.locks->IsByteLocked(readByte));
  EXPECT_TRUE(me.Release(1));
  EXPECT_FALSE(me.locks->IsRegionLocked(0, 48));

  // Locks taken before an exclusive lock are given back under it, without
  // waiting for the whole-file lock the session itself holds.
  const RecordID r{9, 9};
  ASSERT_TRUE(me.Acquire(2));
  ASSERT_TRUE(me.LockRecord(r));
  ASSERT_TRUE(me.Acquire(6));
  EXPECT_TRUE(me.Release(2));
  EXPECT_TRUE(me.UnlockRecord(r));
  EXPECT_TRUE(me.Release(6));
  EXPECT_TRUE(me.locks->LockFile());
  EXPECT_TRUE(me.locks->UnlockFile());
  me.Manager().CheckNoLocks();
}

struct WaitCase {
  int held;
  int requested;
  bool tolerant;
  bool blocked;
};

TEST_F(TableLockManagerTest, RequestsWaitForIncompatibleLocksOfOtherProcesses) {
  const WaitCase cases[] = {
      {0, 0, false, false}, {1, 1, false, false}, {0, 1, false, false}, {3, 3, false, true}, {1, 4, false, true},
      {2, 3, false, true},  {2, 3, true, false},  {0, 6, false, true},  {6, 0, false, true},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << " requested " << c.requested
                                    << (c.tolerant ? " tolerant" : ""));
    LockSide holder(file_, key_);
    ASSERT_TRUE(holder.Acquire(c.held));
    ChildProcess other([&](const ChildProcess::Channel& ch) {
      LockSide me(file_, key_);
      const bool first = me.Acquire(c.requested, 1, c.tolerant);
      ch.Send(first ? 'y' : 'n');
      if (first) return 0;
      // Wait for the holder to let go.
      const bool later = me.Acquire(c.requested, 2000, c.tolerant);
      return later ? 0 : 1;
    });
    const char first = other.channel().Receive();
    EXPECT_EQ(first, c.blocked ? 'n' : 'y');
    EXPECT_TRUE(holder.Release(c.held));
    EXPECT_EQ(other.Wait(), 0);
  }
}

std::int64_t NowNs() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A process holds a lock for 2 s (a record lock 1 s, within the record
// wait's 1.5 s); another, waiting with the editors' pause of 100 ms, has it
// the moment it is released. A holder that sets no release
// marks (as a process of an earlier build) is still waited for, by asking
// again after each pause.
struct ReleaseCase {
  const char* name;
  int held;  // kind, or kTableLockRecord for the record lock
  int requested;
  bool holderMarks;
  std::int64_t withinMs;
  int holdMs;
};

TEST_F(TableLockManagerTest, AWaiterHasTheLockWhenItIsReleased) {
  const RecordID r{4, 2};
  const ReleaseCase cases[] = {
      {"change after edit", kTableLockEdit, kTableLockChanged, true, 50, 2000},
      {"write after read", kTableLockRead, kTableLockWrite, true, 50, 2000},
      {"open after exclusive", kTableLockExclusive, kTableLockOpen, true, 50, 2000},
      {"record after record", kTableLockRecord, kTableLockRecord, true, 50, 1000},
      {"write after an unmarked read", kTableLockRead, kTableLockWrite, false, 250, 2000},
  };
  const std::string hadFile = dir_.File("had");
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZIDSetByteLockWaits(c.holderMarks);
    std::int64_t released = 0;
    {
      LockSide holder(file_, key_);
      const bool isRecord = c.held == kTableLockRecord;
      ASSERT_TRUE(isRecord ? holder.LockRecord(r) : holder.Acquire(c.held));
      ZIDSetByteLockWaits(true);
      ChildProcess waiter([&](const ChildProcess::Channel& ch) {
        LockSide me(file_, key_);
        ch.Send('w');
        const bool had = isRecord ? me.LockRecord(r, 15, 100) : me.Acquire(c.requested, 900, false, 100);
        const std::int64_t at = NowNs();
        std::ofstream(hadFile) << at;
        return had ? 0 : 1;
      });
      ASSERT_EQ(waiter.channel().Receive(), 'w');
      ZIDSleep(std::uint32_t(c.holdMs));
      ASSERT_TRUE(isRecord ? holder.UnlockRecord(r) : holder.Release(c.held));
      released = NowNs();
      ASSERT_EQ(waiter.Wait(), 0);
    }
    std::int64_t had = 0;
    std::ifstream(hadFile) >> had;
    EXPECT_GE(had, released - 5 * 1000000LL) << "had the lock before its release";
    EXPECT_LT(had - released, c.withinMs * 1000000LL)
        << "had the lock " << (had - released) / 1000000 << " ms after its release";
  }
}

// The moment a child had its lock, as it wrote it to its file.
std::int64_t MomentIn(const std::string& path) {
  std::int64_t at = 0;
  std::ifstream(path) >> at;
  return at;
}

// Does anybody wait for a kind conflicting with `kind` on the table (a
// place in its queue, lock_turns.h)?
bool SomeoneWaits(LockSide& side, int kind) {
  TZIDLockTurn turn(side.db.data->PageManager().File(), side.locks->Key(), kind);
  return turn.OthersWaiting();
}

bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    ZIDSleep(10);
  }
  return false;
}

// A child that waits for `kind` (with the editors' pause), writes the moment
// it had it to `hadFile`, holds it for holdMs and gives it back.
std::unique_ptr<ChildProcess> Waiter(const std::string& file, PageNo key, int kind, int holdMs,
                                     const std::string& hadFile) {
  return std::make_unique<ChildProcess>([=](const ChildProcess::Channel& ch) {
    LockSide me(file, key);
    ch.Send('w');
    if (!me.Acquire(kind, 900, false, 100)) return 1;
    std::ofstream(hadFile) << NowNs() << std::flush;
    ZIDSleep(std::uint32_t(holdMs));
    return me.Release(kind) ? 0 : 2;
  });
}

// Turns in order: a newcomer whose kind could be held beside the holder's
// still lets an older waiter of a conflicting kind go first (an edit after
// a waiting transaction), and a session that releases a lock and asks for
// it again at once goes behind the processes that were waiting for it, in
// the order they came.
TEST_F(TableLockManagerTest, WaitersHaveTheirTurnsInTheOrderTheyCame) {
  {
    SCOPED_TRACE("an edit lets a waiting transaction go first");
    LockSide holder(file_, key_);
    ASSERT_TRUE(holder.Acquire(kTableLockEdit));
    const std::string changedHad = dir_.File("changed"), editHad = dir_.File("edit");
    auto transaction = Waiter(file_, key_, kTableLockChanged, 300, changedHad);
    ASSERT_EQ(transaction->channel().Receive(), 'w');
    ASSERT_TRUE(WaitUntil([&] { return SomeoneWaits(holder, kTableLockEdit); }));
    auto editor = Waiter(file_, key_, kTableLockEdit, 0, editHad);
    ASSERT_EQ(editor->channel().Receive(), 'w');
    ZIDSleep(300);  // an edit beside the holder's would have been had by now
    const std::int64_t released = NowNs();
    ASSERT_TRUE(holder.Release(kTableLockEdit));
    ASSERT_EQ(transaction->Wait(), 0);
    ASSERT_EQ(editor->Wait(), 0);
    EXPECT_GT(MomentIn(editHad), released);
    EXPECT_GT(MomentIn(editHad), MomentIn(changedHad) + 250 * 1000000LL);
  }
  {
    SCOPED_TRACE("a releaser asking again goes behind the waiters");
    LockSide holder(file_, key_);
    ASSERT_TRUE(holder.Acquire(kTableLockWrite));
    const std::string firstHad = dir_.File("first"), secondHad = dir_.File("second");
    auto first = Waiter(file_, key_, kTableLockWrite, 200, firstHad);
    ASSERT_EQ(first->channel().Receive(), 'w');
    ASSERT_TRUE(WaitUntil([&] { return SomeoneWaits(holder, kTableLockWrite); }));
    ZIDSleep(20);
    auto second = Waiter(file_, key_, kTableLockWrite, 200, secondHad);
    ASSERT_EQ(second->channel().Receive(), 'w');
    ZIDSleep(200);
    ASSERT_TRUE(holder.Release(kTableLockWrite));
    ASSERT_TRUE(holder.Acquire(kTableLockWrite, 900, false, 100));
    const std::int64_t again = NowNs();
    ASSERT_TRUE(holder.Release(kTableLockWrite));
    ASSERT_EQ(first->Wait(), 0);
    ASSERT_EQ(second->Wait(), 0);
    EXPECT_LT(MomentIn(firstHad), MomentIn(secondHad));
    EXPECT_LT(MomentIn(secondHad), again);
  }
}

// The byte locks held in the file below the marks, read through a
// descriptor of its own: one test per byte of the file, and one for
// everything past it up to the marks.
std::vector<std::pair<std::int64_t, short>> LockBytesBelowMarks(const std::string& path) {
  std::vector<std::pair<std::int64_t, short>> held;
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return held;
  const std::int64_t size = ::lseek(fd, 0, SEEK_END);
  auto test = [&](std::int64_t at, std::int64_t count) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = count;
    if (::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) held.emplace_back(at, fl.l_type);
  };
  for (std::int64_t at = 0; at < size; ++at) test(at, 1);
  test(size, TZIDDatabaseFile::kReleaseMarkBase - size);
  ::close(fd);
  return held;
}

// A process of this build holds the same lock bytes as one that sets no
// marks and takes no turns (the previous build's way): the same bytes
// while it holds table and record locks, and while it waits for one; the
// marks and places are all past the bytes the file uses.
TEST_F(TableLockManagerTest, TheLockBytesAreThoseOfABuildWithoutMarks) {
  const RecordID r{3, 1};
  auto holdings = [&](bool marks) {
    ZIDSetByteLockWaits(marks);
    LockSide holder(file_, key_);
    EXPECT_TRUE(holder.Acquire(kTableLockOpen));
    EXPECT_TRUE(holder.Acquire(kTableLockEdit));
    EXPECT_TRUE(holder.LockRecord(r));
    EXPECT_TRUE(holder.Acquire(kTableLockRead));
    // A waiter in another process, for a kind the read lock is in the way of.
    ChildProcess waiter([&](const ChildProcess::Channel& ch) {
      LockSide me(file_, key_);
      ch.Send('w');
      return me.Acquire(kTableLockWrite, 900, false, 100) && me.Release(kTableLockWrite) ? 0 : 1;
    });
    EXPECT_EQ(waiter.channel().Receive(), 'w');
    if (marks) {
      EXPECT_TRUE(WaitUntil([&] { return SomeoneWaits(holder, kTableLockRead); }));
    }
    ZIDSleep(150);
    auto bytes = LockBytesBelowMarks(file_);
    const std::int64_t marksHeld = holder.db.data->PageManager().File().FindReleaseMark(
        TZIDDatabaseFile::kReleaseMarkBase,
        std::numeric_limits<std::int64_t>::max() - TZIDDatabaseFile::kReleaseMarkBase);
    EXPECT_EQ(marksHeld >= 0, marks);
    EXPECT_TRUE(holder.Release(kTableLockRead));
    EXPECT_EQ(waiter.Wait(), 0);
    EXPECT_TRUE(holder.UnlockRecord(r));
    EXPECT_TRUE(holder.Release(kTableLockEdit));
    EXPECT_TRUE(holder.Release(kTableLockOpen));
    ZIDSetByteLockWaits(true);
    return bytes;
  };
  const auto withoutMarks = holdings(false);
  const auto withMarks = holdings(true);
  EXPECT_FALSE(withMarks.empty());
  EXPECT_EQ(withMarks, withoutMarks);
}

TEST_F(TableLockManagerTest, RecordLocksOfTwoProcesses) {
  const RecordID r1{7, 1}, r2{7, 2};
  LockSide holder(file_, key_);
  ASSERT_TRUE(holder.LockRecord(r1));
  EXPECT_EQ(holder.locks->ReadRecordID(holder.session->sessionID), r1);
  EXPECT_FALSE(holder.LockRecord(r2));  // one record lock per table

  ChildProcess other([&](const ChildProcess::Channel& ch) {
    LockSide me(file_, key_);
    int result = 0;
    if (me.LockRecord(r1)) result |= 1;   // taken by the holder
    if (!me.LockRecord(r2)) result |= 2;  // a different record is free
    if (!me.UnlockRecord(r2)) result |= 4;
    ch.Send('w');
    if (!me.LockRecord(r1, 2000)) result |= 8;  // waits for the holder
    return result;
  });
  EXPECT_EQ(other.channel().Receive(), 'w');
  EXPECT_TRUE(holder.UnlockRecord(r1));
  EXPECT_FALSE(holder.UnlockRecord(r1));
  EXPECT_EQ(other.Wait(), 0);
}

TEST_F(TableLockManagerTest, CommitTakesWriteLocksAndEndsTheTransaction) {
  LockSide me(file_, key_);
  const SessionID s = me.session->sessionID;
  ASSERT_TRUE(me.Acquire(3));
  ASSERT_TRUE(me.LockRecord(RecordID{3, 3}));
  EXPECT_FALSE(me.Holds(2));
  me.db.data->Commit(s, false);
  EXPECT_FALSE(me.Holds(3));
  EXPECT_FALSE(me.Holds(4));
  // The record lock outlives the transaction under kind 2.
  EXPECT_TRUE(me.Holds(5));
  EXPECT_TRUE(me.Holds(2));
  EXPECT_TRUE(me.locks->IsByteLocked(me.locks->KindPosition(2, s)));
  EXPECT_FALSE(me.locks->IsByteLocked(me.locks->KindPosition(3, s)));
}

TEST_F(TableLockManagerTest, ClosingWithLocksLeftReportsThem) {
  LockSide me(file_, key_);
  ASSERT_TRUE(me.Acquire(0));
  EXPECT_EQ(NativeCodeOf([&] { me.db.Disconnect(*me.session); }), kNativeTableLocksRemain);
  EXPECT_FALSE(me.db.data->IsOpen());
}

TEST_F(TableLockManagerTest, ExclusiveDatabaseSkipsLocks) {
  LockSide me(file_, key_, /*exclusive=*/true);
  EXPECT_TRUE(me.Manager().Skips());
  EXPECT_TRUE(me.Acquire(2));
  EXPECT_TRUE(me.Acquire(2));
  EXPECT_TRUE(me.Acquire(6));
  EXPECT_TRUE(me.LockRecord(RecordID{1, 1}));
  EXPECT_FALSE(me.locks->IsRegionLocked(0, 48));
  EXPECT_FALSE(me.Holds(2));
}

}  // namespace
}  // namespace zid
