// Table and record locks: the kind rules, nesting, and waiting between real
// processes that share one multi-user database.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>

#include "child_process.h"
#include "common/exception.h"
#include "common/platform.h"
#include "database_fixture.h"
#include "disk/database_file.h"
#include "disk/disk_page_manager.h"
#include "disk/table_lock_list.h"
#include "disk/table_lock_manager.h"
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
    return Manager().AcquireTableLock(session->sessionID, kind, tolerant, false, pauseMs, attempts,
                                      *locks);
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
  EXPECT_EQ(NativeCodeOf([&] { me.Release(2); }), 20202);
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
      {0, 0, false, false}, {1, 1, false, false}, {0, 1, false, false},
      {3, 3, false, true},  {1, 4, false, true},  {2, 3, false, true},
      {2, 3, true, false},  {0, 6, false, true},  {6, 0, false, true},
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
  int held;       // kind, or kTableLockRecord for the record lock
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

TEST_F(TableLockManagerTest, RecordLocksOfTwoProcesses) {
  const RecordID r1{7, 1}, r2{7, 2};
  LockSide holder(file_, key_);
  ASSERT_TRUE(holder.LockRecord(r1));
  EXPECT_EQ(holder.locks->ReadRecordID(holder.session->sessionID), r1);
  EXPECT_FALSE(holder.LockRecord(r2));  // one record lock per table

  ChildProcess other([&](const ChildProcess::Channel& ch) {
    LockSide me(file_, key_);
    int result = 0;
    if (me.LockRecord(r1)) result |= 1;       // taken by the holder
    if (!me.LockRecord(r2)) result |= 2;      // a different record is free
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
  EXPECT_EQ(NativeCodeOf([&] { me.db.Disconnect(*me.session); }), 20201);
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
