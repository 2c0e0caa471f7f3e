// Commits through the redo log: replay of whole records at open with a torn
// tail ignored, a failed write or flush at any step of a commit leaving the
// file as it was, and a process killed half-way through writing a commit in
// place, completed by the next process to take the allocation lock.
#include "disk/redo_log.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/native_codes.h"
#include "disk/database_file.h"
#include "disk/disk_page_manager.h"
#include "redo_log_fixture.h"
#include "support/file_fault_hook.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

using namespace test;

// In a child process: the process kills itself at its n-th write to the
// database file at path.
void KillAtWriteInPlace(const std::string& path, int n) {
  ZIDSetFileFaultHook(
      [path, n, writes = 0](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) mutable {
        if (op == TZIDFileOperation::Write && name == path && ++writes == n) ::raise(SIGKILL);
        return 0;
      });
}

// Three commits logged over a file that lacks them (as after a power loss
// that kept the flushed log and none of the writes in place): replay gives
// the state after the last whole record; a log cut anywhere inside a record,
// or a record with one byte changed, ends at the record before.
TEST(TZIDRedoLogTest, ReplayAppliesWholeRecordsAndIgnoresATornTail) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "base.zid", &p1, &p2, "base");
  const Bytes base = ReadAll(path);
  {
    TZIDDiskPageManager pm;
    Open(pm, path);
    for (const char* text : {"A", "B", "C"}) {
      SetText(pm, p1, text);
      SetText(pm, p2, std::string(text) + text);
      pm.CommitDurable(0);
    }
    // Destroyed without a close: the log stays as a crash leaves it.
  }
  const Bytes log = ReadAll(TZIDRedoLog::PathFor(path));
  const std::vector<std::int64_t> ends = RecordEnds(log);
  ASSERT_EQ(ends.size(), 3u);
  // The log grew ahead of its records, in zeros.
  EXPECT_GT(static_cast<std::int64_t>(log.size()), ends[2]);

  struct Case {
    std::int64_t logLength;
    int flipAt;  // -1: none
    const char* expected;
  };
  const Case cases[] = {
      {ends[2], -1, "C"},
      {ends[2] - 1, -1, "B"},
      {ends[1] + 60, -1, "B"},
      {ends[1] + 1, -1, "B"},
      {ends[1], -1, "B"},
      {ends[0], -1, "A"},
      {ends[0] - 5, -1, "base"},
      {0, -1, "base"},
      {ends[2], int(ends[1]) + 100, "B"},
      {ends[2], int(ends[2]) - 2, "B"},  // the commit magic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "log length " << c.logLength << " flip " << c.flipAt);
    const std::string copy = dir.File("case.zid");
    WriteAll(copy, base, base.size());
    Bytes cut = log;
    if (c.flipAt >= 0) cut[c.flipAt] ^= 0x40;
    WriteAll(TZIDRedoLog::PathFor(copy), cut, static_cast<std::size_t>(c.logLength));
    {
      // A reader alone with the file sees the log's state in memory and
      // changes nothing.
      TZIDDiskPageManager reader;
      Open(reader, copy, false, /*readOnly=*/true);
      EXPECT_EQ(Text(reader, p1), c.expected);
      reader.CloseDatabaseFile();
      EXPECT_EQ(ReadAll(copy), base);
    }
    TZIDDiskPageManager pm;
    bool repair = true;
    Open(pm, copy, false, false, &repair);
    EXPECT_FALSE(repair);
    EXPECT_EQ(Text(pm, p1), c.expected);
    EXPECT_EQ(Text(pm, p2), std::string(c.expected) + (c.expected == std::string("base") ? "" : c.expected));
    EXPECT_FALSE(std::filesystem::exists(TZIDRedoLog::PathFor(copy)));  // replayed, flushed, gone
    pm.CloseDatabaseFile();
  }
}

// A page the log holds already goes to it as its changed bytes: a full page
// changed in a few places makes a record far smaller than the page, which
// replays over the page as the record before left it (also twice, as a
// second recovery would). Without the record that holds the page whole,
// the changes have nothing to go over: the log ends before them.
TEST(TZIDRedoLogTest, ChangedBytesReplayOverThePageTheLogHolds) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "delta.zid", &p1, &p2, "base");
  const Bytes base = ReadAll(path);
  auto fill = [&](TZIDDiskPageManager& pm, std::size_t at, char c) {
    PagePin p = PagePin::Get(pm, 0, p1, true, kAnyPageType);
    if (at == 0) std::memset(p.Data(), 'x', pm.PageDataSize());
    p.Data()[at] = static_cast<std::uint8_t>(c);
    p.Data()[pm.PageDataSize() - 1 - at] = static_cast<std::uint8_t>(c);
    p.MarkDirty();
  };
  {
    TZIDDiskPageManager pm;
    Open(pm, path);
    fill(pm, 0, 'A');
    pm.CommitDurable(0);
    fill(pm, 100, 'B');
    pm.CommitDurable(0);
    fill(pm, 2000, 'C');
    pm.CommitDurable(0);
  }
  const Bytes log = ReadAll(TZIDRedoLog::PathFor(path));
  const std::vector<std::int64_t> ends = RecordEnds(log);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_GT(ends[0], 4000);
  EXPECT_LT(ends[1] - ends[0], 300);
  EXPECT_LT(ends[2] - ends[1], 300);
  EXPECT_EQ(log[ends[0] + 4], 3);  // the version of records in runs

  auto expectPage = [&](const std::string& file, bool changed) {
    TZIDDiskPageManager pm;
    Open(pm, file);
    PagePin p = PagePin::Get(pm, 0, p1, true, kAnyPageType);
    if (!changed) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.Data())), "base");
    } else {
      const std::size_t last = pm.PageDataSize() - 1;
      EXPECT_EQ(p.Data()[0], 'A');
      EXPECT_EQ(p.Data()[last - 100], 'B');
      EXPECT_EQ(p.Data()[2000], 'C');
      EXPECT_EQ(p.Data()[1000], 'x');
    }
    pm.CloseDatabaseFile();
  };
  const std::string copy = dir.File("copy.zid");
  for (int round = 0; round < 2; ++round) {
    // The second round replays over a file that has the changes already.
    if (round == 0) WriteAll(copy, base, base.size());
    WriteAll(TZIDRedoLog::PathFor(copy), log, static_cast<std::size_t>(ends[2]));
    expectPage(copy, true);
  }
  WriteAll(copy, base, base.size());
  const Bytes withoutFirst(log.begin() + ends[0], log.begin() + ends[2]);
  WriteAll(TZIDRedoLog::PathFor(copy), withoutFirst, withoutFirst.size());
  expectPage(copy, false);
}

// Changed bytes of every kind replay to the page exactly: an index leaf
// whose entries shift by one (each entry alike its neighbour but for a few
// bytes), bytes changed here and there, the first and the last byte of the
// page, and a change large enough that the page goes whole; also on a page
// size that is not a multiple of the blocks compared at once.
TEST(TZIDRedoLogTest, ChangedBytesOfAnyKindReplayToThePage) {
  test::TempDir dir;
  for (const std::uint16_t pageSize : {std::uint16_t{4096}, std::uint16_t{1000}}) {
    SCOPED_TRACE(pageSize);
    const std::string path = dir.File("changes" + std::to_string(pageSize) + ".zid");
    const TZIDLogGeometry geometry{pageSize, 4096, 0};
    TZIDRedoLog log(path);
    log.SetSoleWriter(true);
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    TZIDCommitImage logged;
    const std::size_t fullLeaf = (pageSize - 24u) / 23u;
    Bytes leaf(pageSize, 0), scattered(pageSize, 0);
    for (int round = 0; round < 200; ++round) {
      SCOPED_TRACE(round);
      // A leaf of 23-byte entries that differ from each other in their last
      // five bytes gets one inserted at a random place.
      const std::size_t entries = std::min<std::size_t>(round % 120, fullLeaf - 1);
      const std::size_t at = 16 + (next() % (entries + 1)) * 23;
      std::memmove(leaf.data() + at + 23, leaf.data() + at, 16 + entries * 23 - at);
      for (std::size_t k = 0; k < 23; ++k) leaf[at + k] = k < 18 ? 'k' : static_cast<std::uint8_t>(next());
      leaf[0] = static_cast<std::uint8_t>(round);
      if (entries + 1 == fullLeaf) std::fill(leaf.begin() + 16, leaf.end(), 0);
      // A few bytes anywhere, the page's ends among them.
      for (int k = 0, n = 1 + static_cast<int>(next() % 6); k < n; ++k)
        scattered[next() % pageSize] = static_cast<std::uint8_t>(next());
      scattered[round % 2 ? 0 : pageSize - 1] ^= 0x5A;
      if (round % 50 == 49) std::fill(scattered.begin(), scattered.end(), static_cast<std::uint8_t>(round));
      TZIDCommitImage image;
      image.pages[1] = leaf;
      image.pages[2] = scattered;
      log.Append(image, geometry, /*flush=*/false, round == 0 ? nullptr : &logged);
      logged.Overlay(image);
      const TZIDCommitImage replayed = TZIDRedoLog::ReadCommitted(log.Path(), geometry);
      ASSERT_EQ(replayed.pages, logged.pages);
    }
  }
}

// A record cancelled after it was appended whole (a commit whose writes in
// place were undone) gives its place to the next record, which must chain
// on from the record before it: else the log would end before it, and a
// commit done after the cancel would not replay.
TEST(TZIDRedoLogTest, TheRecordAfterACancelledOneReplays) {
  test::TempDir dir;
  const TZIDLogGeometry geometry{4096, 4096, 0};
  TZIDRedoLog log(dir.File("cancelled.zid"));
  auto commit = [&](char fill) {
    TZIDCommitImage image;
    image.pages[3] = Bytes(4096, static_cast<std::uint8_t>(fill));
    log.Append(image, geometry, /*flush=*/true);
  };
  commit('a');
  commit('b');
  ASSERT_TRUE(log.CancelLast());
  commit('c');
  int records = 0;
  const TZIDCommitImage replayed = TZIDRedoLog::ReadCommitted(log.Path(), geometry, &records);
  EXPECT_EQ(records, 2);
  ASSERT_EQ(replayed.pages.count(3), 1u);
  EXPECT_EQ(replayed.pages.at(3)[0], 'c');
}

// One writer: a commit that cuts the file goes in place at once, after the
// commits waiting in the log. When its writes in place fail and are undone,
// its record is cancelled; a durable commit after it must still replay.
TEST(TZIDRedoLogTest, ACommitAfterAnUndoneCutReplays) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "undone.zid", &p1, &p2, "v0");
  const std::string logPath = TZIDRedoLog::PathFor(path);
  const std::vector<PageNo> tail = AddPages(path, 300, 't');
  auto pm = std::make_unique<TZIDDiskPageManager>();
  Open(*pm, path);
  SetText(*pm, p1, "v1");
  pm->CommitDurable(0);
  // The first write in place after the cut commit's record fails.
  bool logged = false, failed = false;
  test::ScopedFileFaultHook faultHook([&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
    if (op != TZIDFileOperation::Write) return 0;
    if (name == logPath) logged = true;
    if (name == path && logged && !failed) {
      failed = true;
      return EIO;
    }
    return 0;
  });
  SetText(*pm, p1, "v2");
  for (const PageNo pageNo : tail) pm->MarkPageFreed(0, pageNo);
  EXPECT_THROW(pm->CommitDurable(0), EZIDException);
  faultHook.Reset();
  ASSERT_TRUE(failed);
  pm->Rollback(0);
  SetText(*pm, p1, "v3");
  pm->CommitDurable(0);
  pm.reset();  // no close: a crash
  TZIDDiskPageManager reopened;
  Open(reopened, path);
  EXPECT_EQ(Text(reopened, p1), "v3");
  reopened.CloseDatabaseFile();
}

// A commit bigger than what the log writes at once (one megabyte) of pages
// the file uses already goes out in pieces under one CRC, most of its
// pages ahead of the rest of its record (they leave memory) and its head
// last: whole, it replays; cut anywhere, or without its head (a crash
// before the head was written), none of it does. Such a commit goes in
// place at once; here the database file refuses every write, so the commit
// stays in the log, done all the same.
TEST(TZIDRedoLogTest, ABigCommitWrittenInPiecesReplaysWholeOrNotAtAll) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "big.zid", &p1, &p2, "base");
  const std::vector<PageNo> added = AddPages(path, 400, '.');
  const Bytes base = ReadAll(path);
  {
    TZIDDiskPageManager pm;
    Open(pm, path);
    for (std::size_t i = 0; i < added.size(); ++i) {
      PagePin p = PagePin::Get(pm, 0, added[i], true, kTableRecordPage);
      std::memset(p.Data(), 'a' + i % 26, pm.PageDataSize());
      p.MarkDirty();
    }
    test::ScopedFileFaultHook faultHook(
        [&](TZIDFileOperation operation, const std::string& file, std::int64_t, std::int64_t) {
          return operation == TZIDFileOperation::Write && file == path ? EIO : 0;
        });
    pm.CommitDurable(0);
    faultHook.Reset();
  }
  const Bytes log = ReadAll(TZIDRedoLog::PathFor(path));
  const std::vector<std::int64_t> ends = RecordEnds(log);
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_GT(ends[0], 3 << 20 >> 1);
  for (const std::int64_t length : {ends[0], ends[0] - 1, std::int64_t{1} << 20, std::int64_t{100}, -ends[0]}) {
    SCOPED_TRACE(testing::Message() << "log length " << length);
    WriteAll(path, base, base.size());
    Bytes cut = log;
    if (length < 0) std::fill(cut.begin(), cut.begin() + 48, 0);  // whole but headless
    WriteAll(TZIDRedoLog::PathFor(path), cut, static_cast<std::size_t>(std::abs(length)));
    TZIDDiskPageManager pm;
    Open(pm, path);
    for (std::size_t i = 0; i < added.size(); i += 37) {
      PagePin p = PagePin::Get(pm, 0, added[i], true, kTableRecordPage);
      EXPECT_EQ(p.Data()[pm.PageDataSize() - 1], length == ends[0] ? 'a' + i % 26 : '.');
    }
    pm.CloseDatabaseFile();
  }
}

// Fails the n-th write, flush, resize or reservation of one durable commit,
// for every n: a commit that raises leaves the database file with exactly
// the bytes it held before up to its committed end (pages past it may hold
// the commit's new pages, which nothing reads), also as the next opener
// recovers it without a repair, and the session rolls back; one that
// returns (a failure it could do without) is there whole for the next
// opener. Past its last step the commit goes through untouched. Two big
// commits are walked too, every step up to their flushes and then every
// 20th: one of new pages (written once, in place, the file flushed before
// the record) and one rewriting pages the file uses (written to the log
// ahead of its record, and in place at once after it).
struct FailureCase {
  int added;      // new pages
  int rewritten;  // pages of the file changed whole
};

class RedoLogFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(RedoLogFailureTest, AFailureAtAnyStepOfACommitLeavesTheFileAsBefore) {
  const FailureCase params = GetParam();
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "fail.zid", &p1, &p2, "v0");
  const std::vector<PageNo> rewritten = AddPages(path, params.rewritten, 'o');
  int failAt = 0, seen = 0;
  test::ScopedFileFaultHook faultHook(
      [&](TZIDFileOperation, const std::string&, std::int64_t, std::int64_t) { return ++seen == failAt ? EIO : 0; });
  bool reachedEnd = false;
  int failed = 0;
  for (int n = 1; n < 1000 && !reachedEnd; n += n < 40 ? 1 : 20) {
    SCOPED_TRACE(testing::Message() << "failing step " << n);
    const Bytes before = ReadAll(path);
    auto pm = std::make_unique<TZIDDiskPageManager>();
    Open(*pm, path);
    SetText(*pm, p1, "v1");
    SetText(*pm, p2, "v1");
    std::vector<PageNo> added;
    for (int i = 0; i < params.added; ++i) {
      PagePin p = PagePin::Add(*pm, 0, kTableRecordPage);
      added.push_back(p->GetPageNo());
      std::memset(p.Data(), 'n', pm->PageDataSize() - 1);
    }
    for (PageNo page : rewritten) {
      PagePin p = PagePin::Get(*pm, 0, page, true, kTableRecordPage);
      std::memset(p.Data(), 'n', pm->PageDataSize() - 1);
      p.MarkDirty();
    }
    seen = 0;
    failAt = n;
    bool committed = false;
    try {
      pm->CommitDurable(0);
      committed = true;
    } catch (const EZIDException& e) {
      failAt = 0;
      ++failed;
      // The file grew at allocation; what it held up to its last used page
      // is untouched.
      Bytes after = ReadAll(path);
      ASSERT_GE(after.size(), before.size());
      std::int32_t lastUsed;
      std::memcpy(&lastUsed, before.data() + 34, 4);
      const std::size_t committedEnd = 380 + std::size_t(lastUsed + 1) * 4096;
      ASSERT_LE(committedEnd, before.size());
      after.resize(committedEnd);
      EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin()));
      pm->Rollback(0);
      EXPECT_EQ(Text(*pm, p1), "v0");
    }
    reachedEnd = seen < n;
    failAt = 0;
    pm.reset();  // no close: what a crash right now would leave
    TZIDDiskPageManager reopened;
    bool needsRepair = true;
    Open(reopened, path, false, false, &needsRepair);
    EXPECT_FALSE(needsRepair);
    EXPECT_EQ(Text(reopened, p1), committed ? "v1" : "v0");
    EXPECT_EQ(Text(reopened, p2), committed ? "v1" : "v0");
    for (PageNo page : rewritten) {
      PagePin p = PagePin::Get(reopened, 0, page, true, kTableRecordPage);
      EXPECT_EQ(p.Data()[reopened.PageDataSize() - 2], committed ? 'n' : 'o') << page;
    }
    if (committed) {
      for (PageNo page : added) EXPECT_EQ(Text(reopened, page), std::string(reopened.PageDataSize() - 1, 'n'));
      // Back to the first state for the next step.
      SetText(reopened, p1, "v0");
      SetText(reopened, p2, "v0");
      for (PageNo page : added) reopened.MarkPageFreed(0, page);
      for (PageNo page : rewritten) {
        PagePin p = PagePin::Get(reopened, 0, page, true, kTableRecordPage);
        std::memset(p.Data(), 'o', reopened.PageDataSize());
        p.MarkDirty();
      }
      reopened.Commit(0);
    }
    reopened.CloseDatabaseFile();
  }
  faultHook.Reset();
  EXPECT_TRUE(reachedEnd);
  EXPECT_GE(failed, 2);  // at least the log's write and its flush
}

INSTANTIATE_TEST_SUITE_P(SmallAndBig, RedoLogFailureTest,
                         testing::Values(FailureCase{1, 0}, FailureCase{300, 0}, FailureCase{0, 300}));

// Where a fast commit's pages go, by its size and by whether the file uses
// them already. Below 1 MiB of pages and 512 KiB of new ones, a commit costs
// no flush: its pages wait in memory and in the log for the checkpoint. New
// pages past the committed end of at least 512 KiB are written once, in
// place, in few writes, never to the log, and the file is flushed before
// any of the record is written; the rest of the commit waits in the log.
// Past 512 KiB the transaction's new pages already go there before the
// commit (counted from the first page added). Over 1 MiB of pages the file
// uses, the pages go to the log as the commit goes and in place at once
// (log, then file, flushed before the log is emptied).
TEST(TZIDRedoLogTest, WhereACommitsPagesGoByItsSize) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "sizes.zid", &p1, &p2, "base");
  const std::string logPath = TZIDRedoLog::PathFor(path);
  const std::vector<PageNo> existing = AddPages(path, 300, '.');
  TZIDDiskPageManager pm;
  Open(pm, path);
  struct Event {
    TZIDFileOperation op;
    bool log;
    std::int64_t count;
  };
  std::vector<Event> events;
  PageNo lastAdded = -1;
  test::ScopedFileFaultHook faultHook(
      [&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t count) {
        events.push_back({op, name == logPath, count});
        return 0;
      });
  struct Case {
    int added, rewritten;
    int flushes;
    bool placed, logEmpty;
  };
  for (const Case c : {Case{100, 0, 0, false, false}, Case{200, 0, 1, true, false}, Case{300, 0, 1, true, false},
                       Case{0, 300, 3, false, true}}) {
    SCOPED_TRACE(testing::Message() << c.added << " new pages, " << c.rewritten << " rewritten");
    events.clear();
    for (int i = 0; i < c.added; ++i) {
      PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
      std::memset(p.Data(), 'a' + i % 26, pm.PageDataSize());
      lastAdded = p->GetPageNo();
    }
    for (int i = 0; i < c.rewritten; ++i) {
      PagePin p = PagePin::Get(pm, 0, existing[i], true, kTableRecordPage);
      std::memset(p.Data(), 'a' + i % 26, pm.PageDataSize());
      p.MarkDirty();
    }
    pm.Commit(0);
    int flushes = 0, fileWrites = 0;
    std::int64_t logBytes = 0;
    std::size_t fileFlush = events.size(), firstLogWrite = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Event& e = events[i];
      if (e.op == TZIDFileOperation::Flush) {
        ++flushes;
        if (!e.log && fileFlush == events.size()) fileFlush = i;
      }
      if (e.op != TZIDFileOperation::Write) continue;
      if (e.log) {
        logBytes += e.count;
        firstLogWrite = std::min(firstLogWrite, i);
      } else {
        ++fileWrites;
      }
    }
    EXPECT_EQ(flushes, c.flushes);
    if (c.placed) {
      EXPECT_LT(fileFlush, firstLogWrite);
      EXPECT_LE(fileWrites, c.added / 16);
      EXPECT_LT(logBytes, 64 << 10);
    } else if (c.added > 0) {
      EXPECT_EQ(fileWrites, 0);
    }
    EXPECT_EQ(RecordEnds(ReadAll(logPath)).empty(), c.logEmpty);
  }
  faultHook.Reset();
  pm.CloseDatabaseFile();
  // Every commit is there.
  TZIDDiskPageManager reopened;
  Open(reopened, path);
  PagePin p = PagePin::Get(reopened, 0, existing.back(), true, kTableRecordPage);
  EXPECT_EQ(p.Data()[0], 'a' + 299 % 26);
  PagePin last = PagePin::Get(reopened, 0, lastAdded, true, kTableRecordPage);
  EXPECT_EQ(last.Data()[reopened.PageDataSize() - 1], 'a' + 299 % 26);
  last.Release();
  p.Release();
  reopened.CloseDatabaseFile();
}

// Pages a small commit adds and the next one frees (the file cut back, or
// not) keep their copies in the log's records until the checkpoint: a big
// commit's new pages past the committed end go in place without a record
// only beyond them, as a replay after a crash writes those copies again.
TEST(TZIDRedoLogTest, NewPagesGoInPlaceOnlyPastEveryPageTheLogHolds) {
  for (const int freed : {5, 100}) {
    SCOPED_TRACE(testing::Message() << freed << " pages freed");
    test::TempDir dir;
    PageNo p1, p2;
    const std::string path = MakeDatabase(dir, "reuse.zid", &p1, &p2, "base");
    std::vector<PageNo> added;
    {
      TZIDDiskPageManager pm;
      Open(pm, path);
      std::vector<PageNo> gone;
      for (int i = 0; i < freed; ++i) {
        PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
        gone.push_back(p->GetPageNo());
        std::memset(p.Data(), 'a', pm.PageDataSize());
      }
      pm.Commit(0);
      for (const PageNo pageNo : gone) pm.MarkPageFreed(0, pageNo);
      pm.Commit(0);
      for (int i = 0; i < 200; ++i) {
        PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
        added.push_back(p->GetPageNo());
        std::memset(p.Data(), 'c', pm.PageDataSize());
      }
      pm.Commit(0);
      ASSERT_LE(added.front(), gone.back());  // the freed numbers come back
      // Destroyed without a close: the log stays as a crash leaves it.
    }
    TZIDDiskPageManager reopened;
    Open(reopened, path);
    int stale = 0;
    for (const PageNo pageNo : added)
      if (PagePin::Get(reopened, 0, pageNo, true, kTableRecordPage).Data()[0] != 'c') ++stale;
    EXPECT_EQ(stale, 0);
    reopened.CloseDatabaseFile();
  }
}

// A transaction's new record pages leave memory for the file once its
// pages pass 512 KiB, before the commit: read again in the transaction they
// come back from the file, changed again they are written again; rolled
// back, nothing of them remains in the database, committed, all of it.
TEST(TZIDRedoLogTest, ABigTransactionsNewPagesLeaveMemoryAndComeBack) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "spill.zid", &p1, &p2, "v0");
  int fileWrites = 0;
  test::ScopedFileFaultHook faultHook([&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
    if (op == TZIDFileOperation::Write && name == path) ++fileWrites;
    return 0;
  });
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    TZIDDiskPageManager pm;
    Open(pm, path);
    SetText(pm, p1, "v1");
    fileWrites = 0;
    std::vector<PageNo> added;
    for (int i = 0; i < 300; ++i) {
      PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
      added.push_back(p->GetPageNo());
      std::snprintf(reinterpret_cast<char*>(p.Data()), 16, "page %d", i);
    }
    EXPECT_GT(fileWrites, 0);  // before any commit
    for (std::size_t i = 0; i < added.size(); ++i) EXPECT_EQ(Text(pm, added[i]), "page " + std::to_string(i));
    SetText(pm, added[5], "changed again");
    if (commit) {
      pm.Commit(0);
    } else {
      pm.Rollback(0);
      EXPECT_EQ(Text(pm, p1), "v0");
    }
    pm.CloseDatabaseFile();
    TZIDDiskPageManager reopened;
    bool needsRepair = true;
    Open(reopened, path, false, false, &needsRepair);
    EXPECT_FALSE(needsRepair);
    EXPECT_EQ(Text(reopened, p1), commit ? "v1" : "v0");
    if (commit) {
      EXPECT_EQ(Text(reopened, added[5]), "changed again");
      for (std::size_t i = 6; i < added.size(); i += 7)
        EXPECT_EQ(Text(reopened, added[i]), "page " + std::to_string(i));
    } else {
      EXPECT_LT(reopened.FreeSpace().LastUsedPageNo(), added.front());
    }
    reopened.CloseDatabaseFile();
    if (!commit) {
      // The same manager opened again: a small commit's new page waits in
      // the log, whatever the rolled-back transaction left in the file.
      Open(pm, path);
      PagePin::Add(pm, 0, kTableRecordPage);
      fileWrites = 0;
      pm.Commit(0);
      EXPECT_EQ(fileWrites, 0);
      pm.CloseDatabaseFile();
    }
  }
  faultHook.Reset();
}

// A commit whose flush of the file fails after some of its transaction's
// pages were spilled: those pages are no longer in memory and the system
// may have dropped them, so the commit is refused, also when tried again
// with the disk well, until the transaction is rolled back; nothing of it
// reaches the file, and commits go on after the rollback.
TEST(TZIDRedoLogTest, AFailedFlushAfterASpillLeavesOnlyARollback) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "spillflush.zid", &p1, &p2, "v0");
  bool failFlush = false;
  test::ScopedFileFaultHook faultHook([&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
    return failFlush && op == TZIDFileOperation::Flush && name == path ? EIO : 0;
  });
  TZIDDiskPageManager pm;
  Open(pm, path);
  SetText(pm, p1, "v1");
  for (int i = 0; i < 300; ++i) {
    PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
    std::snprintf(reinterpret_cast<char*>(p.Data()), 16, "page %d", i);
  }
  failFlush = true;
  EXPECT_THROW(pm.Commit(0), EZIDException);
  failFlush = false;
  EXPECT_THROW(pm.Commit(0), EZIDException);
  pm.Rollback(0);
  EXPECT_EQ(Text(pm, p1), "v0");
  SetText(pm, p2, "v2");
  pm.Commit(0);
  pm.CloseDatabaseFile();
  faultHook.Reset();
  TZIDDiskPageManager reopened;
  bool needsRepair = true;
  Open(reopened, path, false, false, &needsRepair);
  EXPECT_FALSE(needsRepair);
  EXPECT_EQ(Text(reopened, p1), "v0");
  EXPECT_EQ(Text(reopened, p2), "v2");
  reopened.CloseDatabaseFile();
}

// The same with two sessions: the one whose pages were spilled stays
// refused until it rolls back, whatever the other does meanwhile (rolls
// back, commits); the other goes on.
TEST(TZIDRedoLogTest, AFailedFlushAfterASpillRefusesItsSessionWhateverAnotherDoes) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "spillflush2.zid", &p1, &p2, "v0");
  bool failFlush = false;
  test::ScopedFileFaultHook faultHook([&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
    return failFlush && op == TZIDFileOperation::Flush && name == path ? EIO : 0;
  });
  TZIDDiskPageManager pm;
  Open(pm, path);
  std::vector<PageNo> spilled;
  for (int i = 0; i < 300; ++i) {
    PagePin p = PagePin::Add(pm, 1, kTableRecordPage);
    spilled.push_back(p->GetPageNo());
    std::snprintf(reinterpret_cast<char*>(p.Data()), 16, "page %d", i);
  }
  failFlush = true;
  EXPECT_THROW(pm.Commit(1), EZIDException);
  failFlush = false;
  SetText(pm, p1, "v1");
  pm.Rollback(0);
  EXPECT_THROW(pm.Commit(1), EZIDException);
  SetText(pm, p2, "v2");
  pm.Commit(0);
  EXPECT_THROW(pm.Commit(1), EZIDException);
  pm.Rollback(1);
  pm.CloseDatabaseFile();
  faultHook.Reset();
  TZIDDiskPageManager reopened;
  Open(reopened, path);
  EXPECT_EQ(Text(reopened, p1), "v0");
  EXPECT_EQ(Text(reopened, p2), "v2");
  EXPECT_LT(reopened.FreeSpace().LastUsedPageNo(), spilled.front());
  reopened.CloseDatabaseFile();
}

// One writer's commits wait in memory and in the log until the checkpoint
// writes them in place. A checkpoint cut off at its n-th write in place,
// by a failure or by the process being killed, leaves the log whole: the
// writer still reads every commit and its next checkpoint completes, and
// an opener after the kill replays the log. A reader in another process
// sees the commits through the log all along.
TEST(TZIDRedoLogTest, ACheckpointCutOffHalfWayIsCompletedFromTheLog) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "checkpoint.zid", &p1, &p2, "old");
  const Bytes before = ReadAll(path);
  for (int n = 1; n <= 3; ++n) {
    for (const bool kill : {false, true}) {
      SCOPED_TRACE(testing::Message() << "write " << n << (kill ? " killed" : " failed"));
      WriteAll(path, before, before.size());
      test::ChildProcess child([&](const test::ChildProcess::Channel& channel) {
        TZIDDiskPageManager pm;
        Open(pm, path);
        SetText(pm, p1, "one");
        pm.CommitDurable(0);
        SetText(pm, p2, "two");
        pm.CommitDurable(0);
        if (ReadAll(path) != before) return 3;  // nothing in place yet
        channel.Send('c');
        if (channel.Receive() != 'g') return 4;
        int writes = 0;
        test::ScopedFileFaultHook faultHook(
            [&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
              if (op != TZIDFileOperation::Write || name != path || ++writes != n) return 0;
              if (kill) ::raise(SIGKILL);
              return EIO;
            });
        try {
          pm.Checkpoint(/*flush=*/true);
          return 5;
        } catch (const EZIDException&) {}
        faultHook.Reset();
        if (Text(pm, p1) != "one" || Text(pm, p2) != "two") return 6;
        pm.Checkpoint(/*flush=*/true);
        return ReadAll(path) == before ? 7 : 0;
      });
      ASSERT_EQ(child.channel().Receive(), 'c');
      {
        TZIDDiskPageManager reader;
        Open(reader, path, false, /*readOnly=*/true);
        EXPECT_EQ(Text(reader, p1), "one");
        EXPECT_EQ(Text(reader, p2), "two");
        reader.CloseDatabaseFile();
      }
      child.channel().Send('g');
      EXPECT_EQ(child.Wait(), kill ? -1 : 0);
      TZIDDiskPageManager pm;
      bool repair = true;
      Open(pm, path, false, false, &repair);
      EXPECT_FALSE(repair);
      EXPECT_EQ(Text(pm, p1), "one");
      EXPECT_EQ(Text(pm, p2), "two");
      pm.CloseDatabaseFile();
    }
  }
}

// Commits without a flush reach the file in order all the same, at the
// checkpoint: the log is flushed before the first page goes in place, and
// the file after the last one, before the log is emptied (its first magic
// zeroed), so that no power loss can tear the file. The close does the
// same and then deletes the log without emptying it first: a crash between
// the file's flush and the delete leaves whole records the file holds
// already, which the next opener replays (the same bytes again) without a
// repair question.
TEST(TZIDRedoLogTest, ACheckpointOrCloseOfUnflushedCommitsOrdersLogAndFile) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "checkpoint");
    test::TempDir dir;
    PageNo p1, p2;
    const std::string path = MakeDatabase(dir, "order.zid", &p1, &p2, "old");
    const std::string logPath = TZIDRedoLog::PathFor(path);
    TZIDDiskPageManager pm;
    Open(pm, path);
    SetText(pm, p1, "one");
    pm.Commit(0);
    SetText(pm, p2, "two");
    pm.Commit(0);
    std::vector<std::string> steps;
    Bytes logAtFlush;
    test::ScopedFileFaultHook faultHook(
        [&](TZIDFileOperation op, const std::string& name, std::int64_t position, std::int64_t) {
          const std::string file = name == path ? "file" : name == logPath ? "log" : "other";
          if (op == TZIDFileOperation::Flush) steps.push_back("flush " + file);
          if (op == TZIDFileOperation::Write && (file == "file" || position == 0)) steps.push_back("write " + file);
          if (op == TZIDFileOperation::Flush && file == "file") logAtFlush = ReadAll(logPath);
          return 0;
        });
    if (close) pm.CloseDatabaseFile();
    else pm.Checkpoint(/*flush=*/false);
    faultHook.Reset();
    // Steps that repeat are counted once: the header, two pages, the header.
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    std::vector<std::string> expected = {"flush log", "write file", "flush file"};
    if (!close) {
      // A new run's header, flushed: the run emptied held two records.
      expected.push_back("write log");
      expected.push_back("flush log");
    }
    EXPECT_EQ(steps, expected);
    ASSERT_EQ(RecordEnds(logAtFlush).size(), 2u);
    if (!close) {
      EXPECT_EQ(Text(pm, p1), "one");
      pm.CloseDatabaseFile();
      continue;
    }
    EXPECT_FALSE(std::filesystem::exists(logPath));
    // The crash: the log back as it stood when the file was flushed.
    WriteAll(logPath, logAtFlush, logAtFlush.size());
    TZIDDiskPageManager reopened;
    bool repair = true;
    Open(reopened, path, false, false, &repair);
    EXPECT_FALSE(repair);
    EXPECT_EQ(Text(reopened, p1), "one");
    EXPECT_EQ(Text(reopened, p2), "two");
    EXPECT_FALSE(std::filesystem::exists(logPath));
    reopened.CloseDatabaseFile();
  }
}

// One writer's commits without a flush that go in place at once (one that
// cuts the file; the deferred writes a checkpoint commits) do so in order
// all the same: their record is on the disk before any of their writes in
// place, and those before the log is emptied.
TEST(TZIDRedoLogTest, AnUnflushedCommitThatGoesInPlaceAtOnceOrdersLogAndFile) {
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "a commit that cuts the file" : "a checkpoint of deferred writes");
    test::TempDir dir;
    PageNo p1, p2;
    const std::string path = MakeDatabase(dir, "inplace.zid", &p1, &p2, "old");
    const std::string logPath = TZIDRedoLog::PathFor(path);
    const std::vector<PageNo> tail = AddPages(path, 100, 't');
    TZIDDiskPageManager pm;
    Open(pm, path);
    std::vector<std::string> steps;
    test::ScopedFileFaultHook faultHook([&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
      const std::string file = name == path ? "file" : name == logPath ? "log" : "other";
      if (op == TZIDFileOperation::Flush) steps.push_back("flush " + file);
      if (op == TZIDFileOperation::Write) steps.push_back("write " + file);
      return 0;
    });
    if (cut) {
      SetText(pm, p1, "new");
      for (const PageNo pageNo : tail) pm.MarkPageFreed(0, pageNo);
      pm.Commit(0);
      pm.Checkpoint(/*flush=*/false);
    } else {
      for (int i = 0; i < 3; ++i) PagePin::Add(pm, 0, kTableRecordPage);
      pm.Rollback(0);
      pm.Checkpoint(/*flush=*/false);
    }
    faultHook.Reset();
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    const auto firstInPlace = std::find(steps.begin(), steps.end(), "write file");
    ASSERT_NE(firstInPlace, steps.end());
    EXPECT_NE(std::find(steps.begin(), firstInPlace, "write log"), firstInPlace) << testing::PrintToString(steps);
    EXPECT_EQ(*std::prev(firstInPlace), "flush log") << testing::PrintToString(steps);
    // The log is emptied (its first magic zeroed) only after the file's flush.
    const auto lastInPlace = std::find(steps.rbegin(), steps.rend(), "write file");
    EXPECT_NE(std::find(steps.rbegin(), lastInPlace, "flush file"), lastInPlace) << testing::PrintToString(steps);
    pm.CloseDatabaseFile();
    TZIDDiskPageManager reopened;
    Open(reopened, path);
    EXPECT_EQ(Text(reopened, p1), cut ? "new" : "old");
    reopened.CloseDatabaseFile();
  }
}

// In multi-user mode a process killed between its in-place writes leaves
// half a commit in the file and its record in the log; the next process to
// take the allocation lock completes it before reading on.
TEST(TZIDRedoLogTest, TheNextLockHolderCompletesACommitADeadProcessLeftHalfWritten) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "shared.zid", &p1, &p2, "old");
  test::ChildProcess child([&](const test::ChildProcess::Channel& channel) {
    TZIDDiskPageManager pm;
    Open(pm, path, /*multiUser=*/true);
    channel.Send('o');
    if (channel.Receive() != 'g') return 1;
    SetText(pm, p1, "new");
    SetText(pm, p2, "new");
    // Killed at its third write in place: the CloseState, the first page,
    // and not the second.
    KillAtWriteInPlace(path, 3);
    pm.CommitDurable(0);
    return 2;
  });
  ASSERT_EQ(child.channel().Receive(), 'o');
  TZIDDiskPageManager pm;
  Open(pm, path, /*multiUser=*/true);
  child.channel().Send('g');
  EXPECT_EQ(child.Wait(), -1);  // killed
  const Bytes torn = ReadAll(path);
  EXPECT_EQ(torn[42], kCloseStateCommitting);
  EXPECT_TRUE(TZIDRedoLog::HasRecord(TZIDRedoLog::PathFor(path)));

  pm.PageCount();  // takes the allocation lock
  EXPECT_EQ(Text(pm, p1), "new");
  EXPECT_EQ(Text(pm, p2), "new");
  EXPECT_EQ(ReadAll(path)[42], kCloseStateConsistent);
  EXPECT_FALSE(TZIDRedoLog::HasRecord(TZIDRedoLog::PathFor(path)));
  pm.CloseDatabaseFile();
}

// Multi-user commits keep their records in the log's run. A process that
// dies in its writes in place leaves the file marked; the next taker of the
// allocation lock completes that commit from its record alone: the run's
// earlier records are in place already, and writing their older copies of
// the free-space map again would free a page another process allocated
// since (and is still filling).
TEST(TZIDRedoLogTest, ADeadWritersCommitIsCompletedWithoutUndoingAllocationsMadeSince) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "kept.zid", &p1, &p2, "old");
  TZIDDiskPageManager pm;
  Open(pm, path, /*multiUser=*/true);
  {
    // A commit whose record holds the free-space map (it allocates).
    PagePin added = PagePin::Add(pm, 0, kTableRecordPage);
    std::memcpy(added.Data(), "first", 6);
  }
  pm.Commit(0);
  // Allocated in place, not committed yet.
  PageNo late;
  {
    PagePin added = PagePin::Add(pm, 0, kTableRecordPage);
    late = added->GetPageNo();
    std::memcpy(added.Data(), "late", 5);
  }
  test::ChildProcess dying([&](const test::ChildProcess::Channel&) {
    TZIDDiskPageManager other;
    Open(other, path, /*multiUser=*/true);
    SetText(other, p2, "B");
    // Killed at its first page in place (after the file's mark), its
    // record whole in the log behind the first commit's.
    KillAtWriteInPlace(path, 2);
    other.Commit(0);
    return 2;
  });
  EXPECT_EQ(dying.Wait(), -1);
  EXPECT_EQ(ReadAll(path)[42], kCloseStateCommitting);
  EXPECT_EQ(RecordEnds(ReadAll(TZIDRedoLog::PathFor(path))).size(), 2u);
  pm.PageCount();  // takes the allocation lock: completes the dead writer's commit
  EXPECT_EQ(ReadAll(path)[42], kCloseStateConsistent);
  EXPECT_EQ(Text(pm, p2), "B");
  EXPECT_TRUE(pm.FreeSpace().IsPageUsed(late));
  pm.Commit(0);
  pm.CloseDatabaseFile();
  TZIDDiskPageManager reopened;
  Open(reopened, path);
  EXPECT_EQ(Text(reopened, late), "late");
  EXPECT_EQ(Text(reopened, p2), "B");
  EXPECT_TRUE(reopened.FreeSpace().IsPageUsed(late));
  reopened.CloseDatabaseFile();
}

// A run that multi-user writers keep in the log has a log header of its own
// version (4), which an earlier build cannot parse and so refuses rather
// than replaying the run over allocations made since; a single writer's
// stays at 3. Either is replayed by an opener.
TEST(TZIDRedoLogTest, AKeptRunHasAHeaderOfItsOwnVersion) {
  test::SmallDatabase db("version.zid", "old");
  auto version = [&] {
    const Bytes log = ReadAll(db.logPath);
    return log.size() >= 6 ? log[4] | log[5] << 8 : -1;
  };
  {
    auto pm = std::make_unique<TZIDDiskPageManager>();
    Open(*pm, db.path, /*multiUser=*/true);
    SetText(*pm, db.p1, "kept");
    pm->Commit(0);
    EXPECT_EQ(version(), 4);
    pm.reset();  // no close: the process ends
  }
  {
    auto pm = std::make_unique<TZIDDiskPageManager>();
    Open(*pm, db.path);
    EXPECT_EQ(Text(*pm, db.p1), "kept");
    SetText(*pm, db.p2, "sole");
    pm->CommitDurable(0);
    EXPECT_EQ(version(), 3);
    pm.reset();
  }
  TZIDDiskPageManager reopened;
  Open(reopened, db.path, /*multiUser=*/true);
  EXPECT_EQ(Text(reopened, db.p1), "kept");
  EXPECT_EQ(Text(reopened, db.p2), "sole");
  reopened.CloseDatabaseFile();
}

// A single-user writer's commits wait in the log, not yet in place. A
// multi-user process opening the file meanwhile is refused before it touches
// that log (it would replay and empty it under the writer), so a crash of
// the writer afterwards loses none of its commits.
TEST(TZIDRedoLogTest, AMultiUserOpenerLeavesASingleWritersLogAlone) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "sole.zid", &p1, &p2, "old");
  test::ChildProcess writer([&](const test::ChildProcess::Channel& channel) {
    TZIDDiskPageManager pm;
    Open(pm, path);
    SetText(pm, p1, "first");
    pm.CommitDurable(0);
    channel.Send('1');
    if (channel.Receive() != 'g') return 1;
    SetText(pm, p2, "second");
    pm.CommitDurable(0);
    channel.Send('2');
    channel.Receive();  // killed while waiting here
    return 2;
  });
  ASSERT_EQ(writer.channel().Receive(), '1');
  test::ChildProcess intruder([&](const test::ChildProcess::Channel&) {
    TZIDDiskPageManager pm;
    try {
      Open(pm, path, /*multiUser=*/true);
    } catch (const EZIDException& e) {
      return e.NativeCode() == kNativeTooManyConnections ? 94 : 98;
    }
    pm.CloseDatabaseFile();
    return 0;
  });
  EXPECT_EQ(intruder.Wait(), 94);
  writer.channel().Send('g');
  ASSERT_EQ(writer.channel().Receive(), '2');
  writer.Kill();
  EXPECT_EQ(writer.Wait(), -1);

  TZIDDiskPageManager pm;
  Open(pm, path);
  EXPECT_EQ(Text(pm, p1), "first");
  EXPECT_EQ(Text(pm, p2), "second");
  pm.CloseDatabaseFile();
}

// The text at the start of a page's data as the page manager stores it
// (through what waits in memory and in the log), not the page cache.
std::string Stored(TZIDDiskPageManager& pm, PageNo pageNo) {
  char text[16] = {};
  pm.ReadPagePart(text, pageNo, sizeof text - 1, kPageHeaderSize);
  return text;
}

// After a small commit that leaves p1 and p2 waiting (in memory and in the
// log), a big one changes p1 again and rewrites 400 pages the file uses,
// most of them (p1 among them) written to the log ahead of its record.
// beforeBig runs just before the big commit.
void CommitSmallThenBig(TZIDDiskPageManager& pm, PageNo p1, PageNo p2, const std::vector<PageNo>& pages,
                        const std::function<void()>& beforeBig = {}) {
  SetText(pm, p1, "v1");
  SetText(pm, p2, "v1");
  pm.CommitDurable(0);
  SetText(pm, p1, "v2");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    PagePin p = PagePin::Get(pm, 0, pages[i], true, kTableRecordPage);
    std::memset(p.Data(), 'a' + i % 26, pm.PageDataSize());
    p.MarkDirty();
  }
  if (beforeBig) beforeBig();
  pm.CommitDurable(0);
}

// The big commit's checkpoint places every page once, the newest copy: the
// pages written ahead are not also placed from older copies that waited in
// memory, so the order of the two does not matter. Pages with consecutive
// numbers go in one write.
TEST(TZIDRedoLogTest, ABigCommitsCheckpointPlacesEachPageOnce) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "once.zid", &p1, &p2, "v0");
  const std::vector<PageNo> added = AddPages(path, 400, '.');
  TZIDDiskPageManager pm;
  Open(pm, path);
  std::map<PageNo, int> writes;  // of each page, several pages going in one write
  std::size_t calls = 0;
  test::ScopedFileFaultHook faultHook(
      [&](TZIDFileOperation op, const std::string& name, std::int64_t position, std::int64_t count) {
        if (op != TZIDFileOperation::Write || name != path || position < pm.PageAreaStart()) return 0;
        ++calls;
        for (std::int64_t at = position; at < position + count; at += 4096)
          ++writes[PageNo((at - pm.PageAreaStart()) / 4096)];
        return 0;
      });
  CommitSmallThenBig(pm, p1, p2, added);
  faultHook.Reset();
  for (PageNo page : {p1, p2}) EXPECT_EQ(writes[page], 1) << page;
  for (PageNo page : added) EXPECT_EQ(writes[page], 1) << page;
  EXPECT_LT(calls, added.size() / 16);
  pm.CloseDatabaseFile();
  TZIDDiskPageManager reopened;
  Open(reopened, path);
  EXPECT_EQ(Text(reopened, p1), "v2");
  EXPECT_EQ(Text(reopened, p2), "v1");
  reopened.CloseDatabaseFile();
}

// Commits waiting for the checkpoint share their pages with the cache once
// enough of them wait, in a plain database and in an encrypted one (where
// both are plain). Whatever later happens to a cached page that serves as
// a waiting copy (changed and rolled back, changed and committed, patched
// by a direct write, evicted, read by another session) the process reads
// the committed bytes and the checkpoint writes them, an encrypted
// database's enciphered: no page's text reaches its files plain.
TEST(TZIDRedoLogTest, WaitingPagesSharedWithTheCacheReachTheFileAsCommitted) {
  for (const TZIDPassword& password : {TZIDPassword{}, TZIDPassword{"segredo", 1}}) {
    SCOPED_TRACE(password.Empty() ? "plain" : "encrypted");
    test::TempDir dir;
    PageNo p1, p2;
    const std::string path = MakeDatabase(dir, "shared.zid", &p1, &p2, "base", password);
    const std::string mark = "WAITING-MARK ";
    auto filesHoldMark = [&] {
      for (const std::string& name : {path, path + "-log"}) {
        if (!std::filesystem::exists(name)) continue;
        const Bytes bytes = ReadAll(name);
        if (std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end()) != bytes.end()) return true;
      }
      return false;
    };
    TZIDDiskPageManager pm;
    Open(pm, path, false, false, nullptr, password);
    std::vector<PageNo> pages;
    for (int i = 0; i < 150; ++i) {
      {
        PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
        pages.push_back(p->GetPageNo());
        const std::string text = mark + std::to_string(i);
        std::memcpy(p.Data(), text.c_str(), text.size() + 1);
      }
      pm.Commit(0);
    }
    std::map<PageNo, std::string> expected;
    for (int i = 0; i < 150; ++i) expected[pages[i]] = mark + std::to_string(i);
    SetText(pm, pages[0], "rolled back");
    pm.Rollback(0);
    SetText(pm, pages[1], mark + "committed again");
    pm.Commit(0);
    expected[pages[1]] = mark + "committed again";
    pm.WritePagePart("patched", pages[2], 8, kPageHeaderSize);
    expected[pages[2]] = "patched";
    EXPECT_EQ(Text(pm, pages[3]), mark + "3");
    EXPECT_EQ(Text(pm, pages[3]), mark + "3");
    {
      PagePin other = PagePin::Get(pm, 1, pages[4], true, kAnyPageType);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.Data())), mark + "4");
    }
    // Some of the cached pages leave the cache, one per release; the rest
    // still serve as waiting copies at the checkpoint. Direct reads go
    // through the waiting copies without pinning the pages.
    pm.SetCacheCapacity(120);
    for (int i = 149; i >= 120; --i) EXPECT_EQ(Text(pm, pages[i]), expected[pages[i]]);
    for (const auto& [page, text] : expected) {
      char part[32] = {};
      pm.ReadPagePart(part, page, sizeof part, kPageHeaderSize);
      EXPECT_STREQ(part, text.c_str()) << page;
    }
    const bool encrypted = !password.Empty();
    EXPECT_FALSE(encrypted && filesHoldMark());
    pm.CloseDatabaseFile();
    EXPECT_FALSE(encrypted && filesHoldMark());
    TZIDDiskPageManager reopened;
    Open(reopened, path, false, false, nullptr, password);
    for (const auto& [page, text] : expected) EXPECT_EQ(Text(reopened, page), text) << page;
    reopened.CloseDatabaseFile();
  }
}

// A big commit goes in place at once. When the file refuses those writes
// and the completion from the log, the commit is done all the same (its
// record is whole and flushed) and returns; this process reads its pages
// (p1 from the log, not the older copy that waited in memory), refuses the
// next commit while the file cannot be completed from the log and completes
// it first once it can; a crash after that loses nothing.
TEST(TZIDRedoLogTest, ABigCommitWhoseWritesInPlaceAndRecoveryFailIsDone) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "ahead.zid", &p1, &p2, "v0");
  const std::vector<PageNo> added = AddPages(path, 400, '.');
  auto pm = std::make_unique<TZIDDiskPageManager>();
  Open(*pm, path);
  bool refuse = false;
  test::ScopedFileFaultHook faultHook([&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
    return refuse && op == TZIDFileOperation::Write && name == path ? EIO : 0;
  });
  CommitSmallThenBig(*pm, p1, p2, added, [&] { refuse = true; });
  EXPECT_EQ(Stored(*pm, p1), "v2");
  EXPECT_EQ(Stored(*pm, p2), "v1");
  EXPECT_EQ(Stored(*pm, added.front()).substr(0, 3), "aaa");
  SetText(*pm, p2, "v3");
  EXPECT_THROW(pm->CommitDurable(0), EZIDException);
  pm->Rollback(0);
  refuse = false;
  SetText(*pm, p2, "v3");
  pm->CommitDurable(0);
  faultHook.Reset();
  pm.reset();  // no close: a crash
  TZIDDiskPageManager reopened;
  Open(reopened, path);
  EXPECT_EQ(Text(reopened, p1), "v2");
  EXPECT_EQ(Text(reopened, p2), "v3");
  EXPECT_EQ(Text(reopened, added.back()).substr(0, 3), std::string(3, 'a' + 399 % 26));
  reopened.CloseDatabaseFile();
}

// In multi-user mode a commit goes in place right after its flushed record.
// When those writes fail and so does undoing them and completing the file
// from the log, the commit is done all the same and returns: the next commit
// of this process is refused while the file cannot be completed, and
// another process completes it from the log before it reads.
TEST(TZIDRedoLogTest, AMultiUserCommitWhoseWritesInPlaceAndUndoFailIsDone) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "undo.zid", &p1, &p2, "v0");
  const std::string logPath = TZIDRedoLog::PathFor(path);
  TZIDDiskPageManager pm;
  Open(pm, path, /*multiUser=*/true);
  // The log's run begun (its header flushed) by a commit before.
  SetText(pm, p1, "v0");
  pm.CommitDurable(0);
  enum { kArmed, kFailing, kHealed } state = kArmed;  // the file fails from the log's next flush on
  test::ScopedFileFaultHook faultHook([&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
    if (state == kArmed && name == logPath && op == TZIDFileOperation::Flush) state = kFailing;
    return state == kFailing && name == path && op != TZIDFileOperation::Read ? EIO : 0;
  });
  SetText(pm, p1, "v1");
  SetText(pm, p2, "v1");
  pm.CommitDurable(0);
  EXPECT_TRUE(TZIDRedoLog::HasRecord(logPath));
  SetText(pm, p2, "v2");
  EXPECT_THROW(pm.CommitDurable(0), EZIDException);
  pm.Rollback(0);
  state = kHealed;
  faultHook.Reset();
  test::ChildProcess other([&](const test::ChildProcess::Channel&) {
    TZIDDiskPageManager pm2;
    Open(pm2, path, /*multiUser=*/true);
    pm2.PageCount();  // takes the allocation lock
    return Text(pm2, p1) == "v1" && Text(pm2, p2) == "v1" ? 0 : 1;
  });
  EXPECT_EQ(other.Wait(), 0);
  SetText(pm, p2, "v2");
  pm.CommitDurable(0);
  pm.CloseDatabaseFile();
  TZIDDiskPageManager reopened;
  Open(reopened, path);
  EXPECT_EQ(Text(reopened, p1), "v1");
  EXPECT_EQ(Text(reopened, p2), "v2");
  reopened.CloseDatabaseFile();
}

// A commit whose log flush fails raises; its record may be whole in the log
// all the same. When the log then refuses to be cut back, the record must
// still never replay: the commits before it go in place and the log is
// deleted; while the database file refuses that too, further commits are
// refused and the next one does it first. Whoever opens the file next (a
// crash, or another process in multi-user mode) never sees the failed
// commit.
TEST(TZIDRedoLogTest, ARecordWhoseFlushAndCancelFailNeverReplays) {
  struct Case {
    bool multiUser;
    bool databaseRefuses;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << (c.multiUser ? "multi-user" : "single-user")
                                    << (c.databaseRefuses ? ", database refuses" : ""));
    test::TempDir dir;
    PageNo p1, p2;
    const std::string path = MakeDatabase(dir, "cancel.zid", &p1, &p2, "v0");
    const std::string logPath = TZIDRedoLog::PathFor(path);
    auto pm = std::make_unique<TZIDDiskPageManager>();
    Open(*pm, path, c.multiUser);
    SetText(*pm, p1, "v1");
    pm->CommitDurable(0);
    enum { kArmed, kFailing, kHealed } state = kArmed;  // fails from the log's next flush on
    test::ScopedFileFaultHook faultHook([&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
      if (state == kArmed && name == logPath && op == TZIDFileOperation::Flush) state = kFailing;
      return state == kFailing && op != TZIDFileOperation::Read &&
                     (name == logPath || (c.databaseRefuses && name == path))
                 ? EIO
                 : 0;
    });
    SetText(*pm, p1, "v2");
    EXPECT_THROW(pm->CommitDurable(0), EZIDException);
    pm->Rollback(0);
    if (c.databaseRefuses) {
      SetText(*pm, p2, "v3");
      EXPECT_THROW(pm->CommitDurable(0), EZIDException);
      pm->Rollback(0);
      state = kHealed;
      SetText(*pm, p2, "v3");
      pm->CommitDurable(0);
    }
    faultHook.Reset();
    if (c.multiUser) {
      test::ChildProcess other([&](const test::ChildProcess::Channel&) {
        TZIDDiskPageManager pm2;
        Open(pm2, path, /*multiUser=*/true);
        pm2.PageCount();  // takes the allocation lock
        return Text(pm2, p1) == "v1" ? 0 : 1;
      });
      EXPECT_EQ(other.Wait(), 0);
    }
    pm.reset();  // no close: a crash
    TZIDDiskPageManager reopened;
    Open(reopened, path);
    EXPECT_EQ(Text(reopened, p1), "v1");
    EXPECT_EQ(Text(reopened, p2), c.databaseRefuses ? "v3" : "v0");
    reopened.CloseDatabaseFile();
  }
}

// A reader beside a single writer reads what the writer committed through
// its view of the log. Once the writer has put those commits in place,
// emptied the log and written newer commits, a page the old view holds is
// not served from it: the view is taken again, and the page comes from the
// file.
TEST(TZIDRedoLogTest, AReaderNeverServesAPageFromALogThatIsGone) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "view.zid", &p1, &p2, "old");
  test::ChildProcess writer([&](const test::ChildProcess::Channel& channel) {
    TZIDDiskPageManager pm;
    Open(pm, path);
    SetText(pm, p1, "A");
    SetText(pm, p2, "A");
    pm.CommitDurable(0);
    channel.Send('1');
    if (channel.Receive() != 'g') return 1;
    pm.Checkpoint(/*flush=*/true);
    SetText(pm, p1, "B");
    pm.CommitDurable(0);
    pm.Checkpoint(/*flush=*/true);
    SetText(pm, p2, "C");
    pm.CommitDurable(0);  // a new run of the log
    channel.Send('2');
    channel.Receive();
    pm.CloseDatabaseFile();
    return 0;
  });
  ASSERT_EQ(writer.channel().Receive(), '1');
  TZIDDiskPageManager reader;
  Open(reader, path, false, /*readOnly=*/true);
  EXPECT_EQ(Text(reader, p2), "A");
  writer.channel().Send('g');
  ASSERT_EQ(writer.channel().Receive(), '2');
  EXPECT_EQ(Text(reader, p1), "B");
  EXPECT_EQ(Stored(reader, p2), "C");
  reader.CloseDatabaseFile();
  writer.channel().Send('e');
  EXPECT_EQ(writer.Wait(), 0);
}

// Readers open beside a single writer that appends record after record
// without the file's locks: a record read while it was being written,
// followed by whole ones written after it, is not damage, and no opener
// refuses the log for it.
TEST(TZIDRedoLogTest, ReadersBesideAnAppendingWriterNeverTakeItForDamage) {
  test::TempDir dir;
  PageNo p1, p2;
  const std::string path = MakeDatabase(dir, "busy.zid", &p1, &p2, "old");
  test::ChildProcess writer([&](const test::ChildProcess::Channel& channel) {
    TZIDDiskPageManager pm;
    Open(pm, path);
    channel.Send('o');
    for (int i = 0; channel.Receive(0) != 'e'; ++i) {
      // Pages of a few kilobytes, so that a record takes a while to write.
      PagePin page = PagePin::Add(pm, 0, kTableRecordPage);
      std::memset(page.Data(), 'a' + i % 26, pm.PageDataSize());
      page.Release();
      SetText(pm, p1, "v" + std::to_string(i));
      pm.CommitDurable(0);
    }
    pm.CloseDatabaseFile();
    return 0;
  });
  ASSERT_EQ(writer.channel().Receive(), 'o');
  int refused = 0;
  std::string first;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int opens = 0; std::chrono::steady_clock::now() < until || opens < 50; ++opens) {
    TZIDDiskPageManager reader;
    try {
      Open(reader, path, false, /*readOnly=*/true);
      reader.CloseDatabaseFile();
    } catch (const EZIDException& e) {
      if (refused++ == 0) first = e.what();
    }
  }
  writer.channel().Send('e');
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(refused, 0) << first;
}

// A reader that took its view while a commit's record stood whole at the
// log's start, before its flush failed and it was cancelled, never serves
// that failed commit's pages once a later record starts the log.
TEST(TZIDRedoLogTest, AReaderNeverServesAPageOfACancelledRecord) {
  // The cancelled record first in the log, or after a whole one.
  for (const bool earlierCommit : {false, true}) {
    SCOPED_TRACE(earlierCommit ? "after a whole record" : "first in the log");
    test::TempDir dir;
    PageNo p1, p2;
    const std::string path = MakeDatabase(dir, "cancelled-view.zid", &p1, &p2, "old");
    const std::string logPath = TZIDRedoLog::PathFor(path);
    test::ChildProcess writer([&](const test::ChildProcess::Channel& channel) {
      TZIDDiskPageManager pm;
      Open(pm, path);
      if (earlierCommit) {
        SetText(pm, p2, "A");
        pm.CommitDurable(0);
      }
      bool failed = false;
      test::ScopedFileFaultHook faultHook(
          [&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
            if (failed || op != TZIDFileOperation::Flush || name != logPath) return 0;
            failed = true;
            channel.Send('1');  // the record is whole in the log
            return channel.Receive() == 'g' ? EIO : 0;
          });
      SetText(pm, p1, "B");
      try {
        pm.CommitDurable(0);
        return 1;
      } catch (const EZIDException&) {}
      faultHook.Reset();
      pm.Rollback(0);
      SetText(pm, p2, "C");
      pm.CommitDurable(0);
      channel.Send('2');
      channel.Receive();
      pm.CloseDatabaseFile();
      return 0;
    });
    ASSERT_EQ(writer.channel().Receive(), '1');
    TZIDDiskPageManager reader;
    Open(reader, path, false, /*readOnly=*/true);
    writer.channel().Send('g');
    ASSERT_EQ(writer.channel().Receive(), '2');
    EXPECT_EQ(Text(reader, p1), "old");
    reader.CloseDatabaseFile();
    writer.channel().Send('e');
    EXPECT_EQ(writer.Wait(), 0);
  }
}

// The log removed or replaced under one writer whose commits wait in it:
// they go on to the log the name gives now, ahead of the next record, and
// replay after a crash.
TEST(TZIDRedoLogTest, OneWritersCommitsOutliveItsLogRemovedOrReplaced) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    test::TempDir dir;
    PageNo p1, p2;
    const std::string path = MakeDatabase(dir, "removed.zid", &p1, &p2, "v0");
    const std::string logPath = TZIDRedoLog::PathFor(path);
    auto pm = std::make_unique<TZIDDiskPageManager>();
    Open(*pm, path);
    SetText(*pm, p1, "v1");
    pm->CommitDurable(0);
    std::filesystem::remove(logPath);
    if (replaced) WriteAll(logPath, Bytes(100, 'x'), 100);
    SetText(*pm, p2, "v2");
    pm->CommitDurable(0);
    pm.reset();  // no close: a crash
    TZIDDiskPageManager reopened;
    Open(reopened, path);
    EXPECT_EQ(Text(reopened, p1), "v1");
    EXPECT_EQ(Text(reopened, p2), "v2");
    reopened.CloseDatabaseFile();
  }
}

// The same in multi-user mode: a reader opens while a dead writer's record
// waits in the log and reads it through its view; another process then
// completes that commit, empties the log and commits again in place. The
// page the view holds comes from the file, not from the gone log. A writer
// killed at its first write (the file's mark, before its record) made no
// commit: nobody ever sees it.
TEST(TZIDRedoLogTest, AMultiUserReaderNeverServesAPageFromALogThatIsGone) {
  struct Case {
    int killedAtWrite;
    const char* seen;
  };
  for (const Case c : {Case{1, "old"}, Case{2, "A"}}) {
    SCOPED_TRACE(c.killedAtWrite);
    test::TempDir dir;
    PageNo p1, p2;
    const std::string path = MakeDatabase(dir, "shared-view.zid", &p1, &p2, "old");
    test::ChildProcess dying([&](const test::ChildProcess::Channel&) {
      TZIDDiskPageManager pm;
      Open(pm, path, /*multiUser=*/true);
      SetText(pm, p1, "A");
      SetText(pm, p2, "A");
      KillAtWriteInPlace(path, c.killedAtWrite);
      pm.CommitDurable(0);
      return 2;
    });
    EXPECT_EQ(dying.Wait(), -1);
    TZIDDiskPageManager reader;
    Open(reader, path, /*multiUser=*/true, /*readOnly=*/true);
    EXPECT_EQ(Stored(reader, p2), c.seen);
    test::ChildProcess writer([&](const test::ChildProcess::Channel&) {
      TZIDDiskPageManager pm;
      bool needsRepair = true;
      Open(pm, path, /*multiUser=*/true, false, &needsRepair);  // completes or unmarks the dead writer's commit
      SetText(pm, p1, "B");
      pm.CommitDurable(0);
      pm.CloseDatabaseFile();
      return needsRepair ? 1 : 0;
    });
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_EQ(Stored(reader, p1), "B");
    EXPECT_EQ(Stored(reader, p2), c.seen);
    reader.CloseDatabaseFile();
  }
}

}  // namespace
}  // namespace zid
