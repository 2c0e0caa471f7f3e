// Multi-user commits that keep their records in the log's run, with real
// processes: a writer killed at every write and flush of its commit in turn
// beside another that lives on (or dies too), commits of two processes
// alternating in one run, the run crossing its checkpoint, a close deleting
// the log under another's records, a reader following a growing run, and
// commits whose every write or flush fails in turn.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/exception.h"
#include "disk/database_file.h"
#include "disk/disk_page_manager.h"
#include "disk/free_space.h"
#include "disk/redo_log.h"
#include "power_loss.h"
#include "redo_log_fixture.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

using namespace test;
using test::TPowerLossDisk;
using test::TPowerLossOp;
using test::TPowerLossRecorder;
using test::TPowerLossRecording;
using test::TPowerLossState;

// In this process: the n-th operation of kind on the database file at path
// or on its log kills the process (kill) or fails with EIO.
void AtOperation(const std::string& path, TZIDFileOperation kind, int n, bool kill) {
  const std::string log = TZIDRedoLog::PathFor(path);
  ZIDSetFileFaultHook([=, seen = 0](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) mutable {
    if (op != kind || (name != path && name != log) || ++seen != n) return 0;
    if (kill) ::raise(SIGKILL);
    return EIO;
  });
}

// In this process: the n-th write to the database file at path kills it.
void KillAtWrite(const std::string& path, int n) {
  ZIDSetFileFaultHook(
      [path, n, writes = 0](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) mutable {
        if (op == TZIDFileOperation::Write && name == path && ++writes == n) ::raise(SIGKILL);
        return 0;
      });
}

// The text at the start of a page's data as the page manager stores it
// (through the reader's view of the log), not the page cache.
std::string Stored(TZIDDiskPageManager& pm, PageNo pageNo) {
  char text[16] = {};
  pm.ReadPagePart(text, pageNo, sizeof text - 1, kPageHeaderSize);
  return text;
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

// A multi-user commit whose n-th write, flush or size change (database file
// or log) fails, for every n, beside another process that lives on: the
// commit either raises and is nowhere (the other process, the failing one's
// next commit and a later opener all see the state before it) or returns
// and is everywhere; neither file is left marked or torn.
TEST(TZIDKeptRunTest, AKeptRunCommitFailedAtEveryStep) {
  HookReset hookReset;
  // In a run other commits began, and as the first of a run (the log made
  // and its header written for it).
  for (const bool runBegun : {true, false}) {
    bool reachedEnd = false;
    for (int n = 1; !reachedEnd && n < 40; ++n) {
      SCOPED_TRACE("failing step " + std::to_string(n) + (runBegun ? ", run begun" : ", first of its run"));
      SmallDatabase db("failing.zid", "old");
      ChildProcess other([&](const ChildProcess::Channel& channel) {
        TZIDDiskPageManager pm;
        Open(pm, db.path, /*multiUser=*/true);
        channel.Send('o');
        // Reports what it sees at each call: p1 and p2 alike, their first letter.
        for (char asked; (asked = channel.Receive()) == 'c';) {
          pm.PageCount();
          const std::string first = Text(pm, db.p1);
          channel.Send(first == Text(pm, db.p2) && !first.empty() ? first[0] : 'x');
        }
        pm.CloseDatabaseFile();
        return 0;
      });
      ASSERT_EQ(other.channel().Receive(), 'o');
      auto ask = [&] {
        other.channel().Send('c');
        return other.channel().Receive();
      };
      TZIDDiskPageManager a;
      Open(a, db.path, /*multiUser=*/true);
      SetText(a, db.p1, "A");
      SetText(a, db.p2, "A");
      a.Commit(0);
      if (!runBegun) {
        // The log goes with the close of a process that opened after A.
        TZIDDiskPageManager closer;
        Open(closer, db.path, /*multiUser=*/true);
        closer.CloseDatabaseFile();
        EXPECT_FALSE(std::filesystem::exists(db.logPath));
      }
      SetText(a, db.p1, "B");
      SetText(a, db.p2, "B");
      const PageNo added = AddText(a, "Bnew");
      int seen = 0;
      ZIDSetFileFaultHook([&](TZIDFileOperation, const std::string& name, std::int64_t, std::int64_t) {
        return (name == db.path || name == db.logPath) && ++seen == n ? EIO : 0;
      });
      bool committed = false;
      try {
        a.Commit(0);
        committed = true;
      } catch (const EZIDException&) {
        a.Rollback(0);
      }
      ZIDSetFileFaultHook(nullptr);
      reachedEnd = seen < n;
      const char expected = committed ? 'B' : 'A';
      EXPECT_EQ(Text(a, db.p1), std::string(1, expected));
      EXPECT_EQ(ask(), expected);
      // The failing process goes on.
      SetText(a, db.p2, "C");
      SetText(a, db.p1, "C");
      a.Commit(0);
      EXPECT_EQ(ask(), 'C');
      a.CloseDatabaseFile();
      EXPECT_EQ(ask(), 'C');
      other.channel().Send('q');
      EXPECT_EQ(other.Wait(), 0);
      bool needsRepair = true;
      TZIDDiskPageManager opener;
      Open(opener, db.path, /*multiUser=*/true, false, &needsRepair);
      EXPECT_FALSE(needsRepair);
      EXPECT_EQ(Text(opener, db.p1), "C");
      opener.FreeSpace().Refresh();
      if (committed) {
        EXPECT_TRUE(opener.FreeSpace().IsPageUsed(added));
        EXPECT_EQ(Text(opener, added), "Bnew");
      }
      opener.CloseDatabaseFile();
    }
    EXPECT_TRUE(reachedEnd);
  }
}

// Two processes alternate commits (each rewriting 64 whole pages of its own
// and two shared ones) so that the run holds records of both and, with
// enough rounds, crosses its checkpoint and starts again. Then B dies in
// its writes in place and A completes its commit; or B closes (deleting the
// log under A's records) and A dies in its writes in place with nobody
// beside it, so that the next opener replays the run alone.
TEST(TZIDKeptRunTest, TwoProcessesAlternatingInOneRun) {
  enum class Ending { BKilledInPlace, BClosesAKilledInPlace };
  struct Case {
    int rounds;
    Ending ending;
  };
  for (const Case c : {Case{3, Ending::BKilledInPlace}, Case{12, Ending::BKilledInPlace},
                       Case{3, Ending::BClosesAKilledInPlace}, Case{12, Ending::BClosesAKilledInPlace}}) {
    SCOPED_TRACE(std::to_string(c.rounds) + " rounds, ending " + std::to_string(int(c.ending)));
    SmallDatabase db("alternating.zid", "old");
    // A writer process: 'g' r commits round r (the shared pages hold "r<r>",
    // its 64 pages of its own are filled whole with 'a' + r % 26), 'k' r
    // does so killed at its first page in place (after the file's mark),
    // 'c' answers the round the shared pages hold (0: they differ), 'q'
    // closes.
    auto writer = [&](const ChildProcess::Channel& channel) {
      TZIDDiskPageManager pm;
      Open(pm, db.path, /*multiUser=*/true);
      std::vector<PageNo> bulk;
      for (char asked; (asked = channel.Receive()) != 0;) {
        if (asked == 'q') {
          pm.CloseDatabaseFile();
          return 0;
        }
        if (asked == 'c') {
          pm.PageCount();  // takes the allocation lock
          const std::string first = Text(pm, db.p1);
          channel.Send(first == Text(pm, db.p2) ? static_cast<char>(std::atoi(first.c_str() + 1)) : 0);
          continue;
        }
        const int r = channel.Receive();
        SetText(pm, db.p1, "r" + std::to_string(r));
        SetText(pm, db.p2, "r" + std::to_string(r));
        if (bulk.empty())
          for (int i = 0; i < 64; ++i) bulk.push_back(AddText(pm, ""));
        for (const PageNo page : bulk) {
          PagePin p = PagePin::Get(pm, 0, page, true, kAnyPageType);
          std::memset(p.Data(), 'a' + r % 26, pm.PageDataSize());
          p.MarkDirty();
        }
        if (asked == 'k') KillAtWrite(db.path, 2);
        pm.Commit(0);
        channel.Send('d');
      }
      return 1;
    };
    ChildProcess a(writer), b(writer);
    auto commit = [&](ChildProcess& w, char how, int r) {
      w.channel().Send(how);
      w.channel().Send(static_cast<char>(r));
      return w.channel().Receive();
    };
    auto round = [&](ChildProcess& w) {
      w.channel().Send('c');
      return static_cast<int>(w.channel().Receive());
    };
    std::size_t mostRecords = 0;
    bool emptied = false;
    int last = 0;
    for (int r = 1; r <= 2 * c.rounds; ++r) {
      ASSERT_EQ(commit(r % 2 ? a : b, 'g', r), 'd');
      last = r;
      const std::size_t records = RecordEnds(ReadAll(db.logPath)).size();
      emptied = emptied || records < mostRecords;
      mostRecords = std::max(mostRecords, records);
    }
    EXPECT_EQ(emptied, c.rounds > 8);  // 16 records of 64 pages pass 4 MiB
    const int killed = last + 1;
    if (c.ending == Ending::BKilledInPlace) {
      EXPECT_EQ(commit(b, 'k', killed), 0);
      EXPECT_EQ(b.Wait(), -1);
      EXPECT_EQ(ReadAll(db.path)[42], kCloseStateCommitting);
      EXPECT_EQ(round(a), killed);  // A completed B's commit
      EXPECT_EQ(commit(a, 'g', killed + 1), 'd');
      a.channel().Send('q');
      EXPECT_EQ(a.Wait(), 0);
    } else {
      b.channel().Send('q');
      EXPECT_EQ(b.Wait(), 0);
      EXPECT_EQ(round(a), last);
      EXPECT_EQ(commit(a, 'k', killed), 0);
      EXPECT_EQ(a.Wait(), -1);
      EXPECT_EQ(ReadAll(db.path)[42], kCloseStateCommitting);
    }
    // A new opener, alone; then a reader after it.
    const int expected = c.ending == Ending::BKilledInPlace ? killed + 1 : killed;
    for (const bool readOnly : {false, true}) {
      bool needsRepair = true;
      TZIDDiskPageManager opener;
      Open(opener, db.path, /*multiUser=*/true, readOnly, &needsRepair);
      EXPECT_FALSE(needsRepair);
      EXPECT_EQ(Text(opener, db.p1), "r" + std::to_string(expected));
      EXPECT_EQ(Text(opener, db.p2), "r" + std::to_string(expected));
      opener.CloseDatabaseFile();
    }
  }
}

// Two writers (two managers of one process: their byte locks are as two
// processes' to each other) alternate commits in one run, each allocating
// a page of its own; then B closes (deleting the log under A's records) and
// A goes on. At every point a power loss could strike, each of a few drawn
// disks opens alone without a repair question and holds every commit
// acknowledged before it (and at most the one under way), each whole, its
// page marked used.
TEST(TZIDKeptRunTest, PowerLossUnderTwoWritersOfOneRun) {
  SmallDatabase db("power.zid", "r0");
  const std::string directory = std::filesystem::path(db.path).parent_path().string() + "/";
  constexpr int kRounds = 8, kCloseAfter = 5;
  std::vector<PageNo> pages{-1};
  TPowerLossRecording recording;
  {
    TPowerLossRecorder recorder(directory);
    TZIDDiskPageManager a, b;
    Open(a, db.path, /*multiUser=*/true);
    Open(b, db.path, /*multiUser=*/true);
    for (int r = 1; r <= kRounds; ++r) {
      TZIDDiskPageManager& w = r % 2 || r > kCloseAfter ? a : b;
      SetText(w, db.p1, "r" + std::to_string(r));
      SetText(w, db.p2, "r" + std::to_string(r));
      pages.push_back(AddText(w, "n" + std::to_string(r)));
      w.Commit(0);
      recorder.Mark("acknowledged", r);
      if (r == kCloseAfter) b.CloseDatabaseFile();
    }
    recording = recorder.Finish();
    a.CloseDatabaseFile();
  }
  TPowerLossDisk disk(recording);
  int acknowledged = 0;
  for (std::size_t cut = 0; cut <= recording.ops.size(); ++cut) {
    if (cut > 0 && recording.ops[cut - 1].kind == TPowerLossOp::Kind::Marker)
      acknowledged = static_cast<int>(recording.ops[cut - 1].size);
    disk.AdvanceTo(cut);
    for (std::uint64_t seed = 0; seed < 6; ++seed) {
      std::string drawn;
      const TPowerLossState state = disk.State(seed, &drawn);
      SCOPED_TRACE("cut " + std::to_string(cut) + " seed " + std::to_string(seed) + ": " + drawn);
      TempDir after;
      TPowerLossDisk::Materialise(state, after.File(""));
      const std::string path = after.File("power.zid");
      bool needsRepair = true;
      TZIDDiskPageManager opener;
      Open(opener, path, /*multiUser=*/true, false, &needsRepair);
      EXPECT_FALSE(needsRepair);
      opener.PageCount();
      opener.FreeSpace().Refresh();
      const std::string first = Text(opener, db.p1);
      ASSERT_EQ(Text(opener, db.p2), first);
      const int round = std::atoi(first.c_str() + 1);
      EXPECT_GE(round, acknowledged);
      EXPECT_LE(round, acknowledged + 1);
      for (int r = 1; r <= round; ++r) {
        EXPECT_TRUE(opener.FreeSpace().IsPageUsed(pages[r])) << r;
        EXPECT_EQ(Text(opener, pages[r]), "n" + std::to_string(r));
      }
      opener.CloseDatabaseFile();
      if (testing::Test::HasFailure()) return;
    }
  }
}

// B's commit takes the run past 4 MiB (its checkpoint flushes the file and
// empties the log) and B is killed at each of its writes and flushes in
// turn (its 70-odd writes in place every 7th), A living on: A sees B's commit whole or not at all, commits after
// it, and the file opens without a repair question.
TEST(TZIDKeptRunTest, AWriterKilledInTheCommitThatCheckpointsTheRun) {
  for (const TZIDFileOperation kind : {TZIDFileOperation::Write, TZIDFileOperation::Flush}) {
    bool done = false;
    for (int n = 1; !done && n < 200; n += n < 8 ? 1 : 7) {  // its pages in place: every 7th
      SCOPED_TRACE(std::string(kind == TZIDFileOperation::Write ? "write " : "flush ") + std::to_string(n));
      SmallDatabase db("crossing.zid", "old");
      auto fill = [&](TZIDDiskPageManager& pm, std::vector<PageNo>& bulk, const std::string& text) {
        SetText(pm, db.p1, text);
        SetText(pm, db.p2, text);
        if (bulk.empty())
          for (int i = 0; i < 64; ++i) bulk.push_back(AddText(pm, ""));
        for (const PageNo page : bulk) {
          PagePin p = PagePin::Get(pm, 0, page, true, kAnyPageType);
          std::memset(p.Data(), text[0], pm.PageDataSize());
          p.MarkDirty();
        }
      };
      TZIDDiskPageManager a;
      Open(a, db.path, /*multiUser=*/true);
      std::vector<PageNo> aBulk;
      // 15 records of 64 whole pages: just short of 4 MiB.
      for (int r = 0; r < 15; ++r) {
        fill(a, aBulk, "A" + std::to_string(r));
        a.Commit(0);
      }
      ASSERT_EQ(RecordEnds(ReadAll(db.logPath)).size(), 15u);
      ChildProcess b([&](const ChildProcess::Channel&) {
        TZIDDiskPageManager pm;
        Open(pm, db.path, /*multiUser=*/true);
        std::vector<PageNo> bulk;
        fill(pm, bulk, "B");
        AtOperation(db.path, kind, n, /*kill=*/true);
        pm.Commit(0);
        ZIDSetFileFaultHook(nullptr);
        return RecordEnds(ReadAll(db.logPath)).empty() ? 2 : 3;  // the run emptied
      });
      const int exit = b.Wait();
      ASSERT_TRUE(exit == -1 || exit == 2) << exit;
      done = exit == 2;
      a.PageCount();
      const std::string seen = Text(a, db.p1);
      EXPECT_EQ(Text(a, db.p2), seen);
      EXPECT_TRUE(seen == "B" || (seen == "A14" && !done)) << seen;
      fill(a, aBulk, "C");
      a.Commit(0);
      a.CloseDatabaseFile();
      bool needsRepair = true;
      TZIDDiskPageManager opener;
      Open(opener, db.path, /*multiUser=*/true, false, &needsRepair);
      EXPECT_FALSE(needsRepair);
      EXPECT_EQ(Text(opener, db.p1), "C");
      for (const PageNo page : aBulk) {
        PagePin p = PagePin::Get(opener, 0, page, true, kAnyPageType);
        EXPECT_EQ(p.Data()[opener.PageDataSize() - 1], 'C');
      }
      opener.CloseDatabaseFile();
    }
    EXPECT_TRUE(done);
  }
}

// In transient-open mode (handles and their locks come and go) multi-user
// commits keep no run: each is checkpointed at once, the log left without a
// record, and one killed in its writes in place is completed by the next
// opener from the record it left.
TEST(TZIDKeptRunTest, TransientOpenModeCheckpointsEachCommit) {
  for (const int killedAt : {0, 2, 3}) {
    SCOPED_TRACE(killedAt);
    SmallDatabase db("transient.zid", "old");
    ChildProcess writer([&](const ChildProcess::Channel&) {
      ZIDSetTransientOpenMode(true);
      TZIDDiskPageManager pm;
      Open(pm, db.path, /*multiUser=*/true);
      for (const char* text : {"one", "two"}) {
        SetText(pm, db.p1, text);
        SetText(pm, db.p2, text);
        if (std::string(text) == "two" && killedAt > 0) KillAtWrite(db.path, killedAt);
        pm.Commit(0);
        if (TZIDRedoLog::HasRecord(db.logPath) || ReadAll(db.path)[42] != kCloseStateConsistent) return 1;
      }
      pm.CloseDatabaseFile();
      return 0;
    });
    EXPECT_EQ(writer.Wait(), killedAt > 0 ? -1 : 0);
    bool needsRepair = true;
    TZIDDiskPageManager opener;
    Open(opener, db.path, /*multiUser=*/true, false, &needsRepair);
    EXPECT_FALSE(needsRepair);
    EXPECT_EQ(Text(opener, db.p1), "two");
    EXPECT_EQ(Text(opener, db.p2), "two");
    opener.CloseDatabaseFile();
  }
}

// A process in transient-open mode after a kept-run writer died between
// the file's mark and its record (the first of its run): its commits go
// through (the mark was taken for another program's commit, and every one
// refused with 20196), and the file opens without a repair question after.
void KillBetweenMarkAndRecord(const SmallDatabase& db) {
  ChildProcess dying([&](const ChildProcess::Channel&) {
    TZIDDiskPageManager pm;
    Open(pm, db.path, /*multiUser=*/true);
    SetText(pm, db.p1, "lost");
    AtOperation(db.path, TZIDFileOperation::Write, 3, /*kill=*/true);  // log header, mark, record
    pm.Commit(0);
    return 2;
  });
  ASSERT_EQ(dying.Wait(), -1);
  ASSERT_EQ(ReadAll(db.path)[42], kCloseStateCommitting);
}

TEST(TZIDKeptRunTest, TransientOpenModeCommitsAfterAWriterKilledBeforeItsRecord) {
  SmallDatabase db("marked.zid", "old");
  KillBetweenMarkAndRecord(db);
  ChildProcess transient([&](const ChildProcess::Channel&) {
    ZIDSetTransientOpenMode(true);
    TZIDDiskPageManager pm;
    Open(pm, db.path, /*multiUser=*/true);
    SetText(pm, db.p1, "new");
    pm.Commit(0);
    pm.CloseDatabaseFile();
    return 0;
  });
  EXPECT_EQ(transient.Wait(), 0);
  TZIDDiskPageManager opener;
  bool needsRepair = true;
  Open(opener, db.path, /*multiUser=*/true, false, &needsRepair);
  EXPECT_FALSE(needsRepair);
  EXPECT_EQ(Text(opener, db.p1), "new");
  opener.CloseDatabaseFile();
}

// The transient opener gets no repair question there either.
TEST(TZIDKeptRunTest, TransientOpenModeOpensWithoutARepairQuestionAfterAWriterKilledBeforeItsRecord) {
  SmallDatabase db("marked.zid", "old");
  KillBetweenMarkAndRecord(db);
  ChildProcess transient([&](const ChildProcess::Channel&) {
    ZIDSetTransientOpenMode(true);
    TZIDDiskPageManager pm;
    bool needsRepair = true;
    Open(pm, db.path, /*multiUser=*/true, false, &needsRepair);
    pm.CloseDatabaseFile();
    return needsRepair ? 3 : 0;
  });
  EXPECT_EQ(transient.Wait(), 0);
}

// A reader open across a growing run sees each commit as it is made, whole,
// through the records it has not taken yet, and after a checkpoint emptied
// the run.
TEST(TZIDKeptRunTest, AReaderFollowsAGrowingRun) {
  SmallDatabase db("growing.zid", "old");
  TZIDDiskPageManager reader;
  Open(reader, db.path, /*multiUser=*/true, /*readOnly=*/true);
  ChildProcess writer([&](const ChildProcess::Channel& channel) {
    TZIDDiskPageManager pm;
    Open(pm, db.path, /*multiUser=*/true);
    std::vector<PageNo> bulk;
    for (int r = 1; channel.Receive() == 'g'; ++r) {
      SetText(pm, db.p1, "r" + std::to_string(r));
      SetText(pm, db.p2, "r" + std::to_string(r));
      // 64 whole pages a commit: the run passes 4 MiB at its 17th.
      if (bulk.empty())
        for (int i = 0; i < 64; ++i) bulk.push_back(AddText(pm, ""));
      for (const PageNo page : bulk) {
        PagePin p = PagePin::Get(pm, 0, page, true, kAnyPageType);
        std::memset(p.Data(), 'a' + r % 26, pm.PageDataSize());
        p.MarkDirty();
      }
      pm.Commit(0);
      channel.Send(static_cast<char>(bulk.front()));
    }
    pm.CloseDatabaseFile();
    return 0;
  });
  for (int r = 1; r <= 20; ++r) {
    SCOPED_TRACE(r);
    writer.channel().Send('g');
    const PageNo first = static_cast<unsigned char>(writer.channel().Receive());
    EXPECT_EQ(Stored(reader, db.p1), "r" + std::to_string(r));
    EXPECT_EQ(Stored(reader, db.p2), "r" + std::to_string(r));
    std::vector<std::uint8_t> page(reader.PageDataSize());
    reader.ReadPagePart(page.data(), first, reader.PageDataSize(), kPageHeaderSize);
    EXPECT_EQ(page[reader.PageDataSize() - 1], 'a' + r % 26);
  }
  writer.channel().Send('q');
  EXPECT_EQ(writer.Wait(), 0);
  reader.CloseDatabaseFile();
}

}  // namespace
}  // namespace zid

namespace zid {
namespace {

using namespace test;

// The one writer of a run commits many pages, frees them all (the commit
// cuts the file's free tail), then grows the file again in place with new
// pages and commits, and is killed. The opener after it is alone and
// replays the whole run: the file ends as the last commit left it, every
// page of that commit readable with its text and marked used, not cut to
// the size of the commit that freed them.
TEST(TZIDKeptRunTest, AWholeRunReplayedAfterACutAndAGrowthKeepsTheLastCommitsPages) {
  SmallDatabase db("cutgrow.zid", "old");
  const std::string pagesFile = db.dir.File("pages.txt");
  ChildProcess writer([&](const ChildProcess::Channel& channel) {
    TZIDDiskPageManager pm;
    Open(pm, db.path, /*multiUser=*/true);
    std::vector<PageNo> first;
    for (int i = 0; i < 120; ++i) first.push_back(AddText(pm, "one" + std::to_string(i)));
    pm.Commit(0);
    for (const PageNo page : first) pm.MarkPageFreed(0, page);
    pm.Commit(0);
    const std::int64_t cut = pm.File().GetSize();
    std::string numbers;
    for (int i = 0; i < 120; ++i) numbers += std::to_string(AddText(pm, "two" + std::to_string(i))) + "\n";
    pm.Commit(0);
    if (pm.File().GetSize() <= cut) return 3;  // the file must have been cut and grown again
    std::FILE* out = std::fopen(pagesFile.c_str(), "w");
    std::fputs(numbers.c_str(), out);
    std::fclose(out);
    channel.Send('d');
    ::raise(SIGKILL);
    return 2;
  });
  ASSERT_EQ(writer.channel().Receive(), 'd');
  ASSERT_EQ(writer.Wait(), -1);
  std::vector<PageNo> second;
  std::FILE* in = std::fopen(pagesFile.c_str(), "r");
  ASSERT_NE(in, nullptr);
  for (int page; std::fscanf(in, "%d", &page) == 1;) second.push_back(page);
  std::fclose(in);
  ASSERT_EQ(second.size(), 120u);
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "reader" : "writer");
    TZIDDiskPageManager opener;
    Open(opener, db.path, /*multiUser=*/true, readOnly);
    opener.FreeSpace().Refresh();
    const std::int32_t total = opener.PageCount();
    EXPECT_GE(opener.File().GetSize(), opener.PageAreaStart() + std::int64_t{total} * opener.PageSize());
    for (int i = 0; i < 120; ++i) {
      ASSERT_LT(second[i], total);
      EXPECT_EQ(Text(opener, second[i]), "two" + std::to_string(i));
      EXPECT_TRUE(opener.FreeSpace().IsPageUsed(second[i]));
    }
    opener.CloseDatabaseFile();
  }
}

}  // namespace
}  // namespace zid
