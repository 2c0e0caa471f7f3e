// Multi-user commits that keep their records in the log's run, with real
// processes: a writer killed at every write and flush of its commit in turn
// beside another that lives on (or dies too), commits of two processes
// alternating in one run, the run crossing its checkpoint, a close deleting
// the log under another's records, a reader following a growing run, and
// commits whose every write or flush fails in turn.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "disk/database_file.h"
#include "disk/disk_page_manager.h"
#include "disk/free_space.h"
#include "disk/redo_log.h"
#include "redo_log_fixture.h"
#include "temp_dir.h"

namespace zid {
namespace {

using namespace test;

// In this process: the n-th operation of kind on the database file at path
// or on its log kills the process (kill) or fails with EIO.
void AtOperation(const std::string& path, TZIDFileOperation kind, int n, bool kill) {
  const std::string log = TZIDRedoLog::PathFor(path);
  ZIDSetFileFaultHook([=, seen = 0](TZIDFileOperation op, const std::string& name, std::int64_t,
                                    std::int64_t) mutable {
    if (op != kind || (name != path && name != log) || ++seen != n) return 0;
    if (kill) ::raise(SIGKILL);
    return EIO;
  });
}

struct HookReset {
  ~HookReset() { ZIDSetFileFaultHook(nullptr); }
};

// A page added and filled with text (allocated in place at once).
PageNo AddText(TZIDDiskPageManager& pm, const std::string& text) {
  PagePin added = PagePin::Add(pm, 0, kTableRecordPage);
  std::memcpy(added.Data(), text.c_str(), text.size() + 1);
  return added->GetPageNo();
}

// The state a killed or failed commit of "B" (p1, p2 and a page of its own)
// may leave: all of it or none of it, never a half.
void ExpectWholeOrNothing(TZIDDiskPageManager& pm, const SmallDatabase& db, PageNo bPage, const char* before,
                          bool mustHaveB) {
  pm.PageCount();  // takes the allocation lock: completes a commit stopped half-way
  pm.FreeSpace().Refresh();
  const std::string first = Text(pm, db.p1);
  EXPECT_EQ(Text(pm, db.p2), first);
  if (mustHaveB) {
    EXPECT_EQ(first, "B");
  }
  if (first == "B") {
    EXPECT_TRUE(pm.FreeSpace().IsPageUsed(bPage));
    EXPECT_EQ(Text(pm, bPage), "Bnew");
  } else {
    EXPECT_EQ(first, before);
  }
}

// Process A commits (with an allocation), then allocates a page in place it
// has not committed yet; process B commits p1, p2 and a new page of its own
// and is killed at its n-th write or flush of that commit (database file or
// log), for every n until the commit goes through. A lives on and checks, or
// is killed too and a new opener (alone) replays the run; either way the
// commit is there whole or not at all, no page is handed out twice, and the
// file opens without a repair question.
TEST(TZIDKeptRunTest, AWriterKilledAtEveryWriteAndFlushOfItsCommit) {
  struct Case {
    TZIDFileOperation kind;
    bool survivorLives;
  };
  for (const Case c : {Case{TZIDFileOperation::Write, true}, Case{TZIDFileOperation::Flush, true},
                       Case{TZIDFileOperation::Write, false}, Case{TZIDFileOperation::Flush, false}}) {
    bool done = false;
    for (int n = 1; !done && n < 40; ++n) {
      SCOPED_TRACE(std::string(c.kind == TZIDFileOperation::Write ? "write " : "flush ") + std::to_string(n) +
                   (c.survivorLives ? ", A lives" : ", A killed"));
      SmallDatabase db("killed.zid", "old");
      // A: parent (lives) or child (killed after B).
      auto setUpA = [&](TZIDDiskPageManager& a) {
        Open(a, db.path, /*multiUser=*/true);
        SetText(a, db.p1, "A");
        SetText(a, db.p2, "A");
        AddText(a, "Afirst");
        a.Commit(0);
        return AddText(a, "late");
      };
      TZIDDiskPageManager a;
      PageNo late = -1;
      std::unique_ptr<ChildProcess> aChild;
      if (c.survivorLives) {
        late = setUpA(a);
      } else {
        aChild = std::make_unique<ChildProcess>([&](const ChildProcess::Channel& channel) {
          TZIDDiskPageManager pm;
          channel.Send(static_cast<char>(setUpA(pm)));
          channel.Receive();
          return 0;
        });
        late = static_cast<unsigned char>(aChild->channel().Receive());
      }
      ChildProcess b([&](const ChildProcess::Channel& channel) {
        TZIDDiskPageManager pm;
        Open(pm, db.path, /*multiUser=*/true);
        SetText(pm, db.p1, "B");
        SetText(pm, db.p2, "B");
        channel.Send(static_cast<char>(AddText(pm, "Bnew")));
        AtOperation(db.path, c.kind, n, /*kill=*/true);
        pm.Commit(0);
        ZIDSetFileFaultHook(nullptr);
        pm.CloseDatabaseFile();
        return 2;
      });
      const PageNo bPage = static_cast<unsigned char>(b.channel().Receive());
      const int exit = b.Wait();
      ASSERT_TRUE(exit == -1 || exit == 2) << exit;
      done = exit == 2;
      EXPECT_NE(bPage, late);
      if (c.survivorLives) {
        ExpectWholeOrNothing(a, db, bPage, "A", done);
        EXPECT_TRUE(a.FreeSpace().IsPageUsed(late));
        SetText(a, late, "late2");
        a.Commit(0);
        a.CloseDatabaseFile();
      } else {
        aChild->Kill();
        aChild->Wait();
      }
      bool needsRepair = true;
      TZIDDiskPageManager opener;
      Open(opener, db.path, /*multiUser=*/true, false, &needsRepair);
      EXPECT_FALSE(needsRepair);
      ExpectWholeOrNothing(opener, db, bPage, "A", done);
      if (c.survivorLives) {
        EXPECT_EQ(Text(opener, late), "late2");
      }
      // A page the next commit allocates is none of the committed ones.
      const PageNo next = AddText(opener, "next");
      EXPECT_TRUE(next != db.p1 && next != db.p2 && (next != bPage || Text(opener, db.p1) != "B"));
      if (c.survivorLives) {
        EXPECT_NE(next, late);
      }
      opener.Commit(0);
      opener.CloseDatabaseFile();
    }
    EXPECT_TRUE(done);
  }
}


// A writer that begins the run (the database closed before, the log gone)
// killed at every write of its commit in turn, nobody beside it: a reader
// opening next sees the commit whole or not at all and gets no repair
// question, nor does the writer opening after it.
TEST(TZIDKeptRunTest, AReaderAfterAWriterKilledAtTheStartOfARun) {
  bool done = false;
  for (int n = 1; !done && n < 40; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    SmallDatabase db("first.zid", "old");
    ChildProcess b([&](const ChildProcess::Channel& channel) {
      TZIDDiskPageManager pm;
      Open(pm, db.path, /*multiUser=*/true);
      SetText(pm, db.p1, "B");
      SetText(pm, db.p2, "B");
      channel.Send(static_cast<char>(AddText(pm, "Bnew")));
      AtOperation(db.path, TZIDFileOperation::Write, n, /*kill=*/true);
      pm.Commit(0);
      return 2;
    });
    const PageNo bPage = static_cast<unsigned char>(b.channel().Receive());
    const int exit = b.Wait();
    ASSERT_TRUE(exit == -1 || exit == 2) << exit;
    done = exit == 2;
    for (const bool readOnly : {true, false}) {
      SCOPED_TRACE(readOnly ? "reader" : "writer");
      bool needsRepair = true;
      TZIDDiskPageManager opener;
      Open(opener, db.path, /*multiUser=*/true, readOnly, &needsRepair);
      EXPECT_FALSE(needsRepair);
      const std::string first = Text(opener, db.p1);
      EXPECT_EQ(Text(opener, db.p2), first);
      EXPECT_TRUE(first == "B" || (first == "old" && !done)) << first;
      opener.CloseDatabaseFile();
    }
    (void)bPage;
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace zid
