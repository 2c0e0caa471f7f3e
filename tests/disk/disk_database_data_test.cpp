// A database inside a process: building a new file, and sessions joining it
// in single-user, multi-user and exclusive mode, across real processes.
#include <gtest/gtest.h>

#include "child_process.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "database_fixture.h"
#include "disk/active_sessions_file.h"
#include "disk/disk_page_manager.h"
#include "disk/system_directory.h"
#include "disk/table_list_file.h"
#include "support/file_fault_hook.h"

namespace zid {
namespace {

using test::ChildProcess;
using test::NativeCodeOf;
using test::OpenDatabase;

class DiskDatabaseDataTest : public ::testing::Test {
 protected:
  void Create(std::int32_t maxConnections) { test::CreateDatabaseFile(file_, maxConnections); }

  test::TempDir dir_;
  std::string file_ = dir_.File("db.zid");
};

TEST_F(DiskDatabaseDataTest, NewDatabaseLayout) {
  Create(500);
  TZIDDiskPageManager pm;
  bool mu = false, repair = true, ro = false;
  pm.OpenDatabaseFile(file_, TZIDPassword{}, mu, false, repair, ro);
  EXPECT_FALSE(repair);
  TZIDSystemDirectory directory(pm);
  directory.Open();
  ASSERT_EQ(directory.Entries().size(), 2u);
  EXPECT_EQ(directory.Entries()[0].kind, kDirectoryActiveSessions);
  EXPECT_EQ(directory.Entries()[0].startPage, 3);
  EXPECT_EQ(directory.Entries()[1].kind, kDirectoryTableList);
  EXPECT_EQ(directory.Entries()[1].startPage, 4);
  TZIDActiveSessionsFile sessions(pm);
  sessions.Open(3);
  EXPECT_EQ(sessions.SlotCount(), 500);
  TZIDTableListFile tables(pm);
  tables.Open(4);
  EXPECT_TRUE(tables.ListNames().empty());
  EXPECT_EQ(pm.Header().ChangeCount, 1);
}

// Pages from 41 to 49 bytes leave less data room than an internal file's
// 10-byte header: making or opening a database on them is refused instead
// of writing past the page.
TEST_F(DiskDatabaseDataTest, PagesTooSmallForTheInternalFilesAreRefused) {
  for (const std::uint16_t size : {41, 49}) {
    TZIDDiskDatabaseSettings settings = test::SettingsFor(dir_.File("tiny.zid"), 4);
    settings.pageSize = size;
    EXPECT_EQ(NativeCodeOf([&] { TZIDDiskDatabaseData(settings).CreateDatabase(); }), kNativeInvalidPageSize) << size;
  }
  TZIDDiskDatabaseSettings settings = test::SettingsFor(dir_.File("fifty.zid"), 4);
  settings.pageSize = 50;
  TZIDDiskDatabaseData(settings).CreateDatabase();
  TZIDDiskPageManager pm;
  bool mu = false, repair = false, ro = false;
  pm.OpenDatabaseFile(dir_.File("fifty.zid"), TZIDPassword{}, mu, false, repair, ro);
  TZIDSystemDirectory directory(pm);
  directory.Open();
  EXPECT_EQ(directory.Entries().size(), 2u);
  pm.CloseDatabaseFile();
}

TEST_F(DiskDatabaseDataTest, TableListOperationsPersist) {
  Create(8);
  {
    OpenDatabase db(file_);
    db.Connect(false);
    db.data->AddTable("Fila", db.data->NextObjectID(), 20, 21, 22);
    db.data->AddTable("Other", db.data->NextObjectID(), 30, 31, 32);
    db.data->RenameTable("other", "Second");
    db.data->Commit(kSystemSessionID, true);
    EXPECT_EQ(NativeCodeOf([&] { db.data->AddTable("FILA", 9, 0, 0, 0); }), kNativeTableExists);
  }
  OpenDatabase db(file_);
  db.Connect(false);
  EXPECT_EQ(db.data->ListTableNames(), (std::vector<std::string>{"Fila", "Second"}));
  EXPECT_EQ(db.data->FindTable("fila").tableID, 1);
  db.data->DeleteTable("Fila");
  EXPECT_FALSE(db.data->TableExists("Fila"));
}

TEST_F(DiskDatabaseDataTest, SessionsOfOneProcessShareTheDatabase) {
  Create(4);
  OpenDatabase single(file_);
  EXPECT_EQ(single.Connect(false).sessionID, 0);
  EXPECT_EQ(single.Connect(false).sessionID, 0);
  EXPECT_EQ(NativeCodeOf([&] { single.Connect(true); }), kNativeMixedUserModes);
  EXPECT_EQ(single.data->SessionCount(), 2u);
  single.Disconnect(*single.sessions[0]);
  single.Disconnect(*single.sessions[1]);
  EXPECT_FALSE(single.data->IsOpen());

  OpenDatabase multi(file_);
  EXPECT_EQ(multi.Connect(true).sessionID, 0);
  EXPECT_EQ(multi.Connect(true).sessionID, 1);
  EXPECT_TRUE(multi.data->MultiUser());
}

// Child exit codes: 10 + session ID when writable, 50 + ID when read-only.
int ConnectAndReport(const std::string& file, bool multiUser) {
  OpenDatabase db(file);
  try {
    TZIDBaseSession& s = db.Connect(multiUser);
    return (s.readOnly ? 50 : 10) + s.sessionID;
  } catch (const EZIDException& e) {
    return e.NativeCode() == kNativeTooManyConnections ? 94 : 98;
  }
}

TEST_F(DiskDatabaseDataTest, SingleUserSecondProcessIsReadOnlyUntilTheFirstLeaves) {
  Create(4);
  {
    OpenDatabase first(file_);
    TZIDBaseSession& a = first.Connect(false);
    TZIDBaseSession& b = first.Connect(false);
    EXPECT_FALSE(a.readOnly);
    EXPECT_TRUE(first.data->HoldsSingleUserLock());

    ChildProcess second([&](const ChildProcess::Channel&) { return ConnectAndReport(file_, false); });
    EXPECT_EQ(second.Wait(), 50);
    // A multi-user process finds no free slot either.
    ChildProcess third([&](const ChildProcess::Channel&) { return ConnectAndReport(file_, true); });
    EXPECT_EQ(third.Wait(), 94);

    // Leaving with one session still connected keeps the slots.
    first.Disconnect(a);
    ChildProcess fourth([&](const ChildProcess::Channel&) { return ConnectAndReport(file_, false); });
    EXPECT_EQ(fourth.Wait(), 50);
    first.Disconnect(b);
  }
  // The last session freed every slot byte.
  ChildProcess after([&](const ChildProcess::Channel&) {
    TZIDDiskPageManager pm;
    bool mu = true, repair = false, ro = false;
    pm.OpenDatabaseFile(file_, TZIDPassword{}, mu, false, repair, ro);
    TZIDActiveSessionsFile sessions(pm);
    sessions.Open(3);
    return sessions.IsRegionLocked(0, sessions.SlotCount()) ? 1 : 0;
  });
  EXPECT_EQ(after.Wait(), 0);
  ChildProcess writable([&](const ChildProcess::Channel&) { return ConnectAndReport(file_, false); });
  EXPECT_EQ(writable.Wait(), 10);
}

// A single-user process takes all slot bytes at once, one lock per page of
// the sessions file: here 500 slots on pages of 256 bytes. Another process
// probing byte by byte (as every multi-user opener does) finds each held;
// an attempt refused by one held slot on a later page keeps none of the
// bytes before it.
TEST_F(DiskDatabaseDataTest, SingleUserSlotsSpanningPagesAreTakenWhole) {
  TZIDDiskDatabaseSettings settings = test::SettingsFor(file_, 500);
  settings.pageSize = 256;
  TZIDDiskDatabaseData(settings).CreateDatabase();
  auto heldSlots = [&] {
    TZIDDiskPageManager pm;
    bool mu = true, repair = false, ro = true;
    pm.OpenDatabaseFile(file_, TZIDPassword{}, mu, false, repair, ro);
    TZIDActiveSessionsFile sessions(pm);
    sessions.Open(3);
    int held = 0;
    for (std::int32_t s = 0; s < sessions.SlotCount(); ++s) held += sessions.IsByteLocked(s) ? 1 : 0;
    pm.CloseDatabaseFile();
    return held;
  };
  {
    OpenDatabase single(file_);
    TZIDBaseSession& s = single.Connect(false);
    EXPECT_FALSE(s.readOnly);
    ChildProcess probe([&](const ChildProcess::Channel&) { return heldSlots() == 500 ? 0 : 1; });
    EXPECT_EQ(probe.Wait(), 0);
    ChildProcess multi([&](const ChildProcess::Channel&) { return ConnectAndReport(file_, true); });
    EXPECT_EQ(multi.Wait(), 94);
    single.Disconnect(s);
  }

  ChildProcess holder([&](const ChildProcess::Channel& ch) {
    TZIDDiskPageManager pm;
    bool mu = true, repair = false, ro = false;
    pm.OpenDatabaseFile(file_, TZIDPassword{}, mu, false, repair, ro);
    TZIDActiveSessionsFile sessions(pm);
    sessions.Open(3);
    if (sessions.ChainPages().size() < 3 || !sessions.LockByte(498)) return 1;
    ch.Send('h');
    ch.Receive();
    return 0;
  });
  ASSERT_EQ(holder.channel().Receive(), 'h');
  {
    OpenDatabase single(file_);
    EXPECT_TRUE(single.Connect(false).readOnly);
    EXPECT_EQ(heldSlots(), 1);
  }
  holder.channel().Send('x');
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(DiskDatabaseDataTest, MultiUserProcessesTakeSlotsUpToTheMaximum) {
  Create(2);
  OpenDatabase first(file_);
  TZIDBaseSession& mine = first.Connect(true);
  EXPECT_EQ(mine.sessionID, 0);

  ChildProcess holder([&](const ChildProcess::Channel& ch) {
    OpenDatabase db(file_);
    TZIDBaseSession& s = db.Connect(true);
    ch.Send(char('0' + s.sessionID));
    ch.Receive();  // hold the slot until told
    db.Disconnect(s);
    return 0;
  });
  EXPECT_EQ(holder.channel().Receive(), '1');

  ChildProcess third([&](const ChildProcess::Channel&) { return ConnectAndReport(file_, true); });
  EXPECT_EQ(third.Wait(), 94);
  // A single-user process cannot take every slot now: it is read-only.
  ChildProcess single([&](const ChildProcess::Channel&) { return ConnectAndReport(file_, false); });
  EXPECT_EQ(single.Wait(), 50);

  holder.channel().Send('x');
  EXPECT_EQ(holder.Wait(), 0);
  ChildProcess again([&](const ChildProcess::Channel&) { return ConnectAndReport(file_, true); });
  EXPECT_EQ(again.Wait(), 11);
}

}  // namespace
}  // namespace zid

namespace zid {
namespace {

TEST(DiskDatabaseDataOpenTest, DamagedDirectoryLeavesTheDatabaseClosed) {
  test::TempDir dir;
  const std::string file = dir.File("bad.zid");
  test::CreateDatabaseFile(file, 4);
  {
    // Page 2 claims to be a table list page.
    TZIDDiskPageManager pm;
    bool mu = false, repair = false, ro = false;
    pm.OpenDatabaseFile(file, TZIDPassword{}, mu, false, repair, ro);
    const std::uint16_t wrong = kTableListPage;
    pm.WritePagePart(&wrong, 2, sizeof wrong, 8);
  }
  OpenDatabase db(file);
  EXPECT_EQ(NativeCodeOf([&] { db.Connect(false); }), kNativeWrongPageType);
  EXPECT_FALSE(db.data->IsOpen());
  EXPECT_TRUE(db.data->Unused());
}

}  // namespace
}  // namespace zid

namespace zid {
namespace {

TEST(DiskDatabaseDataTablesLockTest, TablesLockIsSeenByOtherProcesses) {
  test::TempDir dir;
  const std::string file = dir.File("tl.zid");
  test::CreateDatabaseFile(file, 4);
  OpenDatabase db(file);
  db.Connect(true);
  auto tablesLockedElsewhere = [&] {
    ChildProcess child([&](const ChildProcess::Channel&) {
      TZIDDiskPageManager pm;
      bool mu = true, repair = false, ro = false;
      pm.OpenDatabaseFile(file, TZIDPassword{}, mu, false, repair, ro);
      return pm.File().IsByteLocked(pm.LockAreaPosition() + kTablesLockByte) ? 1 : 0;
    });
    return child.Wait() == 1;
  };
  db.data->LockTables();
  EXPECT_TRUE(tablesLockedElsewhere());
  db.data->UnlockTables();
  EXPECT_FALSE(tablesLockedElsewhere());
  EXPECT_EQ(NativeCodeOf([&] { db.data->UnlockTables(); }), kNativeTablesUnlockFailed);
}

// Whether a commit forces the file to the disk: single-user commits always
// do (an acknowledged post must survive a power loss) unless the session
// switched it off; multi-user ones when the caller asks and the session agrees.
// Flushes per commit of changed pages, counted over the database file and
// its redo log: a durable single-user commit flushes the log once and
// nothing else; multi-user mode checkpoints every commit (the file too).
TEST(DiskDatabaseDataCommitTest, CommitFlushesAsTheSessionAsks) {
  struct Case {
    bool multiUser;
    bool sessionFlushes;
    SessionID committer;  // the session's own ID, or the engine's work
    bool flushArgument;
    int flushes;
  };
  const Case kCases[] = {
      {false, true, 0, false, 1},
      {false, false, 0, false, 0},
      {false, false, 0, true, 0},
      {false, true, kSystemSessionID, false, 1},
      {false, false, kSystemSessionID, false, 0},
      // Multi-user commits go in place at once, their record on the disk
      // first, without a flush too; the file is flushed when the log's run
      // is emptied (a checkpoint, the close).
      {true, true, 0, false, 1},
      {true, true, 0, true, 1},
      {true, false, 0, true, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "multiUser " << c.multiUser << " sessionFlushes " << c.sessionFlushes
                                    << " committer " << c.committer << " flush " << c.flushArgument);
    test::TempDir dir;
    const std::string file = dir.File("flush.zid");
    test::CreateDatabaseFile(file, 4);
    OpenDatabase db(file);
    TZIDBaseSession& session = db.Connect(c.multiUser);
    session.flushOnCommit = c.sessionFlushes;
    const SessionID committer = c.committer == kSystemSessionID ? kSystemSessionID : session.sessionID;
    if (c.multiUser) {
      // The log's run begun by a commit before (its header flushed once).
      PagePin page = PagePin::Add(db.data->PageManager(), committer, kTableRecordPage);
      page.MarkDirty();
      page.Release();
      db.data->Commit(committer, false);
    }
    {
      PagePin page = PagePin::Add(db.data->PageManager(), committer, kTableRecordPage);
      page.Data()[0] = 0x5A;
      page.MarkDirty();
    }
    int flushes = 0;
    test::ScopedFileFaultHook faultHook([&](TZIDFileOperation op, const std::string&, std::int64_t, std::int64_t) {
      if (op == TZIDFileOperation::Flush) ++flushes;
      return 0;
    });
    db.data->Commit(committer, c.flushArgument);
    faultHook.Reset();
    EXPECT_EQ(flushes, c.flushes);
    db.Disconnect(session);
  }
}

}  // namespace
}  // namespace zid
