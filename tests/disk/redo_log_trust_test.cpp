// What the redo log may be trusted with: damage that is not a torn tail is
// reported and nothing is written in, a log beside a file it was not
// written for is never replayed, a record whose checksum holds but which
// asks for what no commit writes is damage, the records of an emptied run
// never come back, a log of an earlier engine still replays, and a new
// log's name is on the disk before its first record.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/database_file.h"
#include "disk/disk_page_manager.h"
#include "disk/file_trace.h"
#include "disk/redo_log.h"
#include "redo_log_fixture.h"
#include "support/file_fault_hook.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

using namespace test;

// Where each record of the log's run starts.
std::vector<std::int64_t> RecordStarts(const Bytes& log) {
  std::vector<std::int64_t> starts{512};
  for (const std::int64_t end : RecordEnds(log)) starts.push_back(end);
  starts.pop_back();
  return starts;
}

// The record at `at` sealed again: its CRC made right for the bytes it holds now.
void Reseal(Bytes& log, std::int64_t at) {
  const std::uint32_t body = LoadLE<std::uint32_t>(log.data() + at + 44);
  const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, log.data() + at, 64 + body));
  StoreLE<std::uint32_t>(log.data() + at + 64 + body, crc);
}

// Where the entry for pageNo (-1: the file header) starts in the record at
// `at` (-1 when the record has none).
std::int64_t EntryAt(const Bytes& log, std::int64_t at, PageNo pageNo) {
  const std::uint32_t count = LoadLE<std::uint32_t>(log.data() + at + 40);
  std::int64_t entry = at + 64;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (LoadLE<std::int32_t>(log.data() + entry) == pageNo) return entry;
    entry += 8 + (LoadLE<std::uint32_t>(log.data() + entry + 4) & 0x7FFFFFFFu);
  }
  return -1;
}

// A database whose page p1 holds "base", then texts committed over it
// (durable or not) and a crash: the file as it was before them, the log
// as the crash left it.
struct Crashed {
  TempDir dir;
  PageNo p1 = -1, p2 = -1;
  std::string path;
  Bytes base, log;

  explicit Crashed(const std::vector<std::string>& texts, bool durable = true) {
    path = MakeDatabase(dir, "crashed.zid", &p1, &p2, "base");
    base = ReadAll(path);
    {
      TZIDDiskPageManager pm;
      Open(pm, path);
      for (const std::string& text : texts) {
        SetText(pm, p1, text);
        if (durable) pm.CommitDurable(0);
        else pm.Commit(0);
      }
      // Destroyed without a close: the log stays as a crash leaves it.
    }
    log = ReadAll(TZIDRedoLog::PathFor(path));
  }
  // The file back as before the commits, beside log.
  void Restore(const Bytes& withLog) const {
    WriteAll(path, base, base.size());
    WriteAll(TZIDRedoLog::PathFor(path), withLog, withLog.size());
  }
  std::string LogPath() const { return TZIDRedoLog::PathFor(path); }
};

// The changes a test watches, in order ("create log", "directory", "write
// file", "flush log", ...), each with its position in the file.
struct Steps : TZIDFileTrace {
  struct Step {
    std::string what;
    std::int64_t position = 0;
    bool operator==(const std::string& text) const { return what == text; }
  };
  std::string file, log;
  std::vector<Step> steps;
  Steps(std::string f, std::string l) : file(std::move(f)), log(std::move(l)) { ZIDSetFileTrace(this); }
  ~Steps() override { ZIDSetFileTrace(nullptr); }
  void Note(const char* what, const std::string& p, std::int64_t position = 0) {
    if (p == file || p == log) steps.push_back({std::string(what) + (p == file ? " file" : " log"), position});
  }
  void Created(const std::string& p) override { Note("create", p); }
  void Wrote(const std::string& p, std::int64_t position, const void*, std::size_t) override {
    Note("write", p, position);
  }
  void Resized(const std::string&, std::int64_t) override {}
  void Reserved(const std::string&, std::int64_t, std::int64_t) override {}
  void Flushed(const std::string& p) override { Note("flush", p); }
  void Removed(const std::string& p) override { Note("remove", p); }
  void Renamed(const std::string&, const std::string&) override {}
  void DirectoryFlushed(const std::string&) override { steps.push_back({"directory", 0}); }
  // The steps on one of the two files, in order.
  std::vector<Step> Of(const std::string& which) const {
    std::vector<Step> of;
    for (const Step& step : steps)
      if (step.what.size() > which.size() &&
          step.what.compare(step.what.size() - which.size(), which.size(), which) == 0)
        of.push_back(step);
    return of;
  }
};

int OpenCode(const std::string& path) {
  try {
    TZIDDiskPageManager pm;
    Open(pm, path);
    pm.CloseDatabaseFile();
  } catch (const EZIDException& e) {
    return e.NativeCode();
  }
  return 0;
}

std::string TextAfterOpen(const std::string& path, PageNo pageNo, bool readOnly = false) {
  TZIDDiskPageManager pm;
  Open(pm, path, false, readOnly);
  std::string text = Text(pm, pageNo);
  pm.CloseDatabaseFile();
  return text;
}

// A byte changed inside a record that whole, flushed records follow is
// damage: the opener refuses with the log's name and the record, writes
// nothing, and keeps the log; a reader refuses it at its open too; the
// repair by hand writes those and keeps the log aside. Damage in the last
// record, or in records never flushed (commits without a flush, which a
// power loss may tear anywhere), ends the log quietly.
TEST(TZIDRedoLogTrustTest, DamageFollowedByFlushedRecordsIsReportedNeverSkipped) {
  Crashed crashed({"A", "B", "C", "D", "E"});
  const std::vector<std::int64_t> starts = RecordStarts(crashed.log);
  ASSERT_EQ(starts.size(), 5u);
  struct Case {
    std::int64_t flipAt;
    const char* quietText;  // nullptr: damage
  };
  const Case cases[] = {
      {starts[1] + 80, nullptr},  // record 2's body
      {starts[2] + 20, nullptr},  // record 3's head (where page 0 starts)
      {starts[1], nullptr},       // record 2's magic
      {starts[4] + 100, "D"},     // the last record: a torn tail
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flip at " << c.flipAt);
    Bytes damaged = crashed.log;
    damaged[c.flipAt] ^= 0x40;
    crashed.Restore(damaged);
    if (c.quietText) {
      EXPECT_EQ(TextAfterOpen(crashed.path, crashed.p1), c.quietText);
      continue;
    }
    try {
      TZIDDiskPageManager pm;
      Open(pm, crashed.path);
      ADD_FAILURE() << "opened over a damaged log";
    } catch (const EZIDException& e) {
      EXPECT_EQ(e.NativeCode(), kNativeLogDamaged);
      EXPECT_NE(std::string(e.what()).find(crashed.LogPath()), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadAll(crashed.path), crashed.base);
    EXPECT_EQ(ReadAll(crashed.LogPath()), damaged);
    // A reader looks at the whole log once, at its open, and refuses too.
    EXPECT_THROW(TextAfterOpen(crashed.path, crashed.p1, /*readOnly=*/true), EZIDException);
    std::string report;
    {
      TZIDLogSalvage salvage([&](const std::string& text) { report = text; });
      EXPECT_EQ(TextAfterOpen(crashed.path, crashed.p1), std::string(c.flipAt < starts[2] ? "A" : "B"));
    }
    EXPECT_NE(report.find(c.flipAt < starts[2] ? "from record 2" : "from record 3"), std::string::npos) << report;
    EXPECT_EQ(ReadAll(crashed.LogPath() + ".damaged"), damaged);
    std::filesystem::remove(crashed.LogPath() + ".damaged");
    EXPECT_EQ(TextAfterOpen(crashed.path, crashed.p1), std::string(c.flipAt < starts[2] ? "A" : "B"));
  }

  Crashed fast({"A", "B", "C"}, /*durable=*/false);
  Bytes damaged = fast.log;
  damaged[RecordStarts(fast.log)[1] + 80] ^= 0x40;
  fast.Restore(damaged);
  EXPECT_EQ(TextAfterOpen(fast.path, fast.p1), "A");
}

// A log is replayed only into the file it was written for: beside an older
// copy of the same database (another ChangeCount) or another database
// (another identity), the opener refuses, writes nothing and keeps the log
// as "FILE-log.foreign"; the next open goes on without it. A reader reads
// the file alone. The file and its log copied together replay.
TEST(TZIDRedoLogTrustTest, ALogBesideAFileItWasNotWrittenForIsNeverReplayed) {
  Crashed crashed({"A", "B"});
  // An older copy: the same database before a commit that was checkpointed.
  TempDir other;
  PageNo q1, q2;
  const std::string older = other.File("older.zid");
  WriteAll(older, crashed.base, crashed.base.size());
  {
    TZIDDiskPageManager pm;
    Open(pm, older);
    SetText(pm, crashed.p1, "newer");
    pm.CommitDurable(0);
    pm.CloseDatabaseFile();
  }
  const std::string another = MakeDatabase(other, "another.zid", &q1, &q2, "other");
  ASSERT_EQ(q1, crashed.p1);
  struct Case {
    const char* name;
    std::string file;
    std::string ownText;
  };
  for (const Case& c : {Case{"a copy from another time", older, "newer"}, Case{"another database", another, "other"}}) {
    SCOPED_TRACE(c.name);
    const Bytes replaced = ReadAll(c.file);
    WriteAll(crashed.path, replaced, replaced.size());
    WriteAll(crashed.LogPath(), crashed.log, crashed.log.size());
    EXPECT_EQ(TextAfterOpen(crashed.path, crashed.p1, /*readOnly=*/true), c.ownText);
    try {
      TZIDDiskPageManager pm;
      Open(pm, crashed.path);
      ADD_FAILURE() << "replayed a log of another file";
    } catch (const EZIDException& e) {
      EXPECT_EQ(e.NativeCode(), kNativeLogOfAnotherFile);
      EXPECT_NE(std::string(e.what()).find(crashed.LogPath() + ".foreign"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadAll(crashed.path), replaced);
    EXPECT_FALSE(std::filesystem::exists(crashed.LogPath()));
    EXPECT_EQ(ReadAll(crashed.LogPath() + ".foreign"), crashed.log);
    std::filesystem::remove(crashed.LogPath() + ".foreign");
    EXPECT_EQ(TextAfterOpen(crashed.path, crashed.p1), c.ownText);
  }
  // Copied together, somewhere else: the log is the file's own.
  const std::string moved = other.File("moved.zid");
  WriteAll(moved, crashed.base, crashed.base.size());
  WriteAll(TZIDRedoLog::PathFor(moved), crashed.log, crashed.log.size());
  EXPECT_EQ(TextAfterOpen(moved, crashed.p1), "B");
}

// A record whose checksum holds is still checked against what a commit can
// ask: a size that cuts into the preamble, a page far past the file's
// pages, a change entry over a page no earlier record holds, and records
// put out of their order are refused as damage (or as a log of another
// file), even in the last record, and the file is left as it was.
TEST(TZIDRedoLogTrustTest, ARecordThatAsksTheImpossibleIsNeverApplied) {
  Crashed crashed({"A", "B", "C"});
  const std::vector<std::int64_t> starts = RecordStarts(crashed.log);
  ASSERT_EQ(starts.size(), 3u);
  const std::int64_t last = starts[2];
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
  };
  const Case cases[] = {
      {"file size 0",
       [&](Bytes& log) {
         StoreLE<std::int64_t>(log.data() + last + 32, 0);
         Reseal(log, last);
       }},
      {"file size inside a page",
       [&](Bytes& log) {
         StoreLE<std::int64_t>(log.data() + last + 32, 380 + 4096 + 7);
         Reseal(log, last);
       }},
      {"page 2147483647",
       [&](Bytes& log) {
         StoreLE<std::int32_t>(log.data() + last + 64, 2147483647);
         Reseal(log, last);
       }},
      {"changed bytes of a page not held",
       [&](Bytes& log) {
         // The first entry of the first record, marked as changed bytes.
         const std::int64_t entry = starts[0] + 64;
         StoreLE<std::uint32_t>(log.data() + entry + 4, LoadLE<std::uint32_t>(log.data() + entry + 4) | 0x80000000u);
         Reseal(log, starts[0]);
       }},
      {"records out of order",
       [&](Bytes& log) {
         Bytes swapped(log.begin(), log.begin() + 512);
         swapped.insert(swapped.end(), log.begin() + starts[1], log.begin() + starts[2]);
         swapped.insert(swapped.end(), log.begin() + starts[0], log.begin() + starts[1]);
         swapped.insert(swapped.end(), log.begin() + starts[2], log.end());
         log = swapped;
       }},
      {"the last two records swapped",
       [&](Bytes& log) {
         const std::int64_t end = RecordEnds(log).back();
         Bytes swapped(log.begin(), log.begin() + starts[1]);
         swapped.insert(swapped.end(), log.begin() + starts[2], log.begin() + end);
         swapped.insert(swapped.end(), log.begin() + starts[1], log.begin() + starts[2]);
         log = swapped;
       }},
      {"a record dropped",
       [&](Bytes& log) {
         const std::int64_t end = RecordEnds(log).back();
         Bytes dropped(log.begin(), log.begin() + starts[1]);
         dropped.insert(dropped.end(), log.begin() + starts[2], log.begin() + end);
         log = dropped;
       }},
      {"a size at the page area's start, below the pages its own file header counts",
       [&](Bytes& log) {
         StoreLE<std::int64_t>(log.data() + last + 32, 380);
         Reseal(log, last);
       }},
      {"a file header counting 2^31-1 pages and a page just below",
       [&](Bytes& log) {
         const std::int64_t header = EntryAt(log, last, -1);
         ASSERT_GE(header, 0);
         StoreLE<std::int32_t>(log.data() + header + 8 + 30, 2147483647);
         StoreLE<std::int32_t>(log.data() + last + 64, 2147483646);
         Reseal(log, last);
       }},
      {"an earlier commit's record appended again with the next number",
       [&](Bytes& log) {
         const std::int64_t end = RecordEnds(log).back();
         Bytes again(log.begin() + starts[0], log.begin() + starts[1]);
         StoreLE<std::uint64_t>(again.data() + 8, LoadLE<std::uint64_t>(log.data() + last + 8) + 1);
         StoreLE<std::int64_t>(again.data() + 56, end);
         Reseal(again, 0);
         log.resize(static_cast<std::size_t>(end));
         log.insert(log.end(), again.begin(), again.end());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes changed = crashed.log;
    c.change(changed);
    crashed.Restore(changed);
    const int code = OpenCode(crashed.path);
    EXPECT_TRUE(code == kNativeLogDamaged || code == kNativeLogOfAnotherFile) << code;
    EXPECT_EQ(ReadAll(crashed.path), crashed.base);
    std::filesystem::remove(crashed.LogPath() + ".foreign");
  }
}

// The log header is one sector written once per run. Lost to zeros (its
// magic, or the whole sector) before records written after a flush of the
// log, it is damage: the opener and a reader refuse with 10481, nothing is
// written into the file and the log is kept. Before records no flush ever
// covered, it is the header of a log a power loss cut short: nothing of it
// was promised, and the file opens as it is.
TEST(TZIDRedoLogTrustTest, ALostLogHeaderBeforeFlushedRecordsIsDamage) {
  Crashed crashed({"A", "B", "C", "D"});
  for (const std::size_t zeros : {std::size_t{4}, std::size_t{512}}) {
    SCOPED_TRACE(std::to_string(zeros) + " bytes of zeros");
    Bytes damaged = crashed.log;
    std::fill(damaged.begin(), damaged.begin() + static_cast<std::ptrdiff_t>(zeros), 0);
    crashed.Restore(damaged);
    EXPECT_EQ(OpenCode(crashed.path), kNativeLogDamaged);
    EXPECT_THROW(TextAfterOpen(crashed.path, crashed.p1, /*readOnly=*/true), EZIDException);
    EXPECT_EQ(ReadAll(crashed.path), crashed.base);
    EXPECT_EQ(ReadAll(crashed.LogPath()), damaged);
  }
  Crashed fast({"A", "B"}, /*durable=*/false);
  Bytes lost = fast.log;
  std::fill(lost.begin(), lost.begin() + 512, 0);
  fast.Restore(lost);
  EXPECT_EQ(TextAfterOpen(fast.path, fast.p1), "base");
}

// After a checkpoint the emptied log names a new run, on the disk before
// any new record goes over the old ones: the old run's records, whatever
// of them the disk keeps, are never replayed over the checkpointed file.
TEST(TZIDRedoLogTrustTest, AnEmptiedRunNeverReplays) {
  SmallDatabase db("run.zid");
  const std::string& path = db.path;
  const std::string& logPath = db.logPath;
  const PageNo p1 = db.p1;
  TZIDDiskPageManager pm;
  Open(pm, path);
  for (const char* text : {"A", "B", "C"}) {
    SetText(pm, p1, text);
    pm.CommitDurable(0);
  }
  const Bytes oldRun = ReadAll(logPath);
  std::vector<Steps::Step> steps;
  {
    Steps watch(path, logPath);
    pm.Checkpoint(/*flush=*/false);
    SetText(pm, p1, "D");
    pm.Commit(0);
    steps = watch.Of("log");
  }
  // The new header, flushed, before the next record.
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[0].what, "write log");
  EXPECT_EQ(steps[0].position, 0);
  EXPECT_EQ(steps[1].what, "flush log");
  EXPECT_GE(steps[2].position, 512);
  const Bytes checkpointed = ReadAll(path);
  const Bytes newLog = ReadAll(logPath);
  const Bytes newHeader(newLog.begin(), newLog.begin() + 512);
  pm.CloseDatabaseFile();
  // A power loss after the checkpoint: the new header, and of the old run
  // only its first record (later sectors lost or overwritten).
  Bytes disk = newHeader;
  disk.insert(disk.end(), oldRun.begin() + 512, oldRun.begin() + RecordEnds(oldRun)[0]);
  WriteAll(path, checkpointed, checkpointed.size());
  WriteAll(logPath, disk, disk.size());
  EXPECT_EQ(TextAfterOpen(path, p1), "C");
}

// A log written by an earlier engine (records from offset 0, version 1)
// replays by its own rule.
TEST(TZIDRedoLogTrustTest, AnEarlierEnginesLogReplays) {
  SmallDatabase db("old.zid");
  const std::string& path = db.path;
  const PageNo p1 = db.p1;
  Bytes file = ReadAll(path);
  const std::int64_t pageAt = 380 + std::int64_t{p1} * 4096;
  Bytes page(file.begin() + pageAt, file.begin() + pageAt + 4096);
  std::memcpy(page.data() + 40, "legacy", 7);
  Bytes record(48, 0);
  StoreLE<std::uint32_t>(record.data(), 0x474C445A);
  StoreLE<std::uint16_t>(record.data() + 4, 1);
  StoreLE<std::uint16_t>(record.data() + 6, 4096);
  StoreLE<std::uint64_t>(record.data() + 8, 77);
  StoreLE<std::int64_t>(record.data() + 16, 380);
  StoreLE<std::int64_t>(record.data() + 24, 0);
  StoreLE<std::int64_t>(record.data() + 32, -1);
  StoreLE<std::uint32_t>(record.data() + 40, 1);
  StoreLE<std::uint32_t>(record.data() + 44, 8 + 4096);
  Bytes entry(8);
  StoreLE<std::int32_t>(entry.data(), p1);
  StoreLE<std::uint32_t>(entry.data() + 4, 4096);
  record.insert(record.end(), entry.begin(), entry.end());
  record.insert(record.end(), page.begin(), page.end());
  Bytes trailer(8);
  StoreLE<std::uint32_t>(trailer.data(), static_cast<std::uint32_t>(::crc32(0, record.data(), record.size())));
  StoreLE<std::uint32_t>(trailer.data() + 4, 0x54494D43);
  record.insert(record.end(), trailer.begin(), trailer.end());
  WriteAll(TZIDRedoLog::PathFor(path), record, record.size());
  EXPECT_EQ(TextAfterOpen(path, p1, /*readOnly=*/true), "legacy");
  EXPECT_EQ(TextAfterOpen(path, p1), "legacy");
  EXPECT_FALSE(std::filesystem::exists(TZIDRedoLog::PathFor(path)));
}

// A new log's name is on the disk (its directory flushed) before anything
// is written into it.
TEST(TZIDRedoLogTrustTest, ANewLogsNameIsOnTheDiskBeforeItsFirstRecord) {
  SmallDatabase db("names.zid");
  const std::string& path = db.path;
  const std::string& logPath = db.logPath;
  const PageNo p1 = db.p1;
  TZIDDiskPageManager pm;
  Open(pm, path);
  std::vector<Steps::Step> steps;
  {
    Steps watch(path, logPath);
    SetText(pm, p1, "A");
    pm.CommitDurable(0);
    steps = watch.steps;
  }
  pm.CloseDatabaseFile();
  std::erase_if(steps, [](const Steps::Step& step) { return step.what.ends_with(" file"); });
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[0].what, "create log");
  EXPECT_EQ(steps[1].what, "directory");
  EXPECT_EQ(steps.back().what, "flush log");
}

// A multi-user commit without a flush goes in place at once, like every
// multi-user commit: its record is on the disk before its first write in
// place, or a power loss could keep some of those writes and lose the
// record that completes them.
TEST(TZIDRedoLogTrustTest, AMultiUserCommitWithoutAFlushGoesInPlaceAfterItsRecord) {
  SmallDatabase db("mu.zid");
  const std::string& path = db.path;
  const PageNo p1 = db.p1;
  TZIDDiskPageManager pm;
  Open(pm, path, /*multiUser=*/true);
  SetText(pm, p1, "A");  // the log exists from here on
  pm.Commit(0);
  SetText(pm, p1, "B");
  std::vector<Steps::Step> steps;
  {
    Steps watch(path, TZIDRedoLog::PathFor(path));
    pm.Commit(0);
    steps = watch.steps;
  }
  pm.CloseDatabaseFile();
  const auto record = std::find(steps.begin(), steps.end(), "write log");
  ASSERT_NE(record, steps.end());
  const auto inPlace = std::find(record, steps.end(), "write file");
  ASSERT_NE(inPlace, steps.end());
  EXPECT_NE(std::find(record, inPlace, "flush log"), inPlace);
  EXPECT_EQ(TextAfterOpen(path, p1), "B");
}

// A commit whose record's flush fails is cancelled; when the cancel cannot
// be flushed either, the log cannot make sure the record never replays:
// the commits before it go in place and the log is removed for good.
TEST(TZIDRedoLogTrustTest, ACancelThatCannotBeFlushedRemovesTheLogForGood) {
  SmallDatabase db("cancel.zid");
  const std::string& path = db.path;
  const std::string& logPath = db.logPath;
  const PageNo p1 = db.p1;
  {
    TZIDDiskPageManager pm;
    Open(pm, path);
    SetText(pm, p1, "A");
    pm.CommitDurable(0);
    SetText(pm, p1, "B");
    test::ScopedFileFaultHook faultHook([&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
      return op == TZIDFileOperation::Flush && name == logPath ? EIO : 0;
    });
    EXPECT_THROW(pm.CommitDurable(0), EZIDException);
    faultHook.Reset();
    EXPECT_FALSE(std::filesystem::exists(logPath));
    pm.Rollback(0);
    // Destroyed without a close.
  }
  EXPECT_EQ(TextAfterOpen(path, p1), "A");
}

}  // namespace
}  // namespace zid
