// What a queue file survives: a writer killed with SIGKILL at random
// instants, a disk failing any write or flush of a commit, a full disk;
// and the tools beside a running writer (`zid repair` refused, `zid check`
// never reporting a fault that is not there). Writers are real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_session.h"
#include "access/table_dataset.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/database_file.h"
#include "run_tool.h"
#include "support/file_fault_hook.h"
#include "support/temp_dir.h"
#include "table/field_types.h"
#include "table/user_locale.h"

namespace zid {
namespace {

std::string RecordText(int n) { return "truck-" + std::to_string(n) + "-" + std::string(n % 17, 'x'); }

class ZidCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserLocaleName("en_US");
    file_ = dir_ + "/Fila.zid";
    TZIDDatabase db("Create");
    db.SetDatabaseName("CrashCreate");
    db.SetDatabaseFileName(file_);
    db.CreateDatabase();
    db.Open();
    TZIDTable t("T");
    t.SetDatabaseName("CrashCreate");
    t.SetTableName("Fila");
    t.CreateTable({{"N", kDtInteger, 0}, {"Text", kDtString, 40}});
    t.Close();
    db.Close();
  }
  test::ToolResult Zid(const std::vector<std::string>& args) { return test::RunTool("zid", args, dir_); }

  // An open connection and the table on it.
  struct Writer {
    explicit Writer(const std::string& file, bool durable = true) : db("W") {
      db.SetDatabaseName("CrashWriter");
      db.SetDatabaseFileName(file);
      db.SetSilentMode(true);
      db.SetFlushOnCommit(durable);
      db.Open();
      table.SetDatabaseName("CrashWriter");
      table.SetTableName("Fila");
      table.Open();
    }
    ~Writer() {
      try {
        table.Close();
        db.Close();
      } catch (...) {}
    }
    void Append(int n) {
      table.Append();
      table.SetData(table.FieldByName("N"), &n);
      table.SetText(table.FieldByName("Text"), RecordText(n));
      table.Post();
    }
    bool NeedsRepair() const { return db.EngineSession()->needsRepair; }
    TZIDDatabase db;
    TZIDTable table{"T"};
  };

  // The records of the file, in table order, after checking that it opens
  // without a repair and that each record is whole: N counts from 0.
  int CountWholeRecords() {
    Writer w(file_);
    EXPECT_FALSE(w.NeedsRepair());
    int n = 0;
    w.table.First();
    while (!w.table.Eof()) {
      std::int32_t value = -1;
      w.table.GetData(w.table.FieldByName("N"), &value);
      EXPECT_EQ(value, n);
      EXPECT_EQ(w.table.GetText(w.table.FieldByName("Text")).value_or(""), RecordText(n));
      ++n;
      w.table.Next();
    }
    EXPECT_EQ(w.table.RecordCount(), n);
    return n;
  }

  void ExpectCheckClean() {
    const auto check = Zid({"check", file_});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }

  test::TempDir scratch_{"zidcrash"};
  std::string dir_ = scratch_.String();
  std::string file_;
};

// A child appends records, one durable commit each, reporting every
// commit that returned over a pipe, and is killed at a random instant. After
// each round the file opens without a repair, holds every reported record,
// the one cut off by the kill whole or not at all, and checks clean.
TEST_F(ZidCrashTest, AWriterKilledAtRandomInstantsLosesNothingItReported) {
  std::mt19937 random(20261213);
  int committed = 0;  // records the file holds
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  for (; rounds < 40 && std::chrono::steady_clock::now() - start < std::chrono::seconds(25); ++rounds) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipeFds[0]);
      try {
        Writer w(file_, /*durable=*/rounds % 4 != 3);  // some rounds without flushes
        for (int n = committed;; ++n) {
          w.Append(n);
          if (::write(pipeFds[1], &n, sizeof n) != sizeof n) ::_exit(3);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
      }
      ::_exit(2);
    }
    ::close(pipeFds[1]);
    // Let it open the file and commit a while, then kill it mid-stride.
    std::uniform_int_distribution<int> pause(15, 90);
    ::usleep(static_cast<useconds_t>(pause(random)) * 1000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;
    int reported = committed - 1, n;
    while (::read(pipeFds[0], &n, sizeof n) == sizeof n) reported = n;
    ::close(pipeFds[0]);

    SCOPED_TRACE(testing::Message() << "round " << rounds << ", last reported " << reported);
    const int found = CountWholeRecords();
    EXPECT_GE(found, reported + 1);  // every reported commit is there
    EXPECT_LE(found, reported + 2);  // and at most the one cut off
    ExpectCheckClean();
    if (HasFailure()) return;
    committed = found;
  }
  EXPECT_GT(committed, rounds);  // the writers did get work done
}

// The n-th write, flush or resize of a commit fails, for every n: the post
// raises the engine's error and changes nothing, and the file holds exactly
// the records before it; past the last step the post succeeds.
TEST_F(ZidCrashTest, AFailingWriteOrFlushAtAnyStepOfACommitStoresNothing) {
  int failAt = 0, seen = 0;
  test::ScopedFileFaultHook faults([&](TZIDFileOperation, const std::string&, std::int64_t, std::int64_t) {
    return failAt > 0 && ++seen == failAt ? EIO : 0;
  });
  {
    Writer w(file_);
    for (int n = 0; n < 3; ++n) w.Append(n);
  }
  int stored = 3;
  bool posted = false;
  for (int step = 1; step < 60 && !posted; ++step) {
    SCOPED_TRACE(testing::Message() << "failing step " << step);
    {
      Writer w(file_);
      seen = 0;
      failAt = step;
      try {
        w.Append(stored);
        posted = true;
      } catch (const std::exception&) {
        failAt = 0;
        w.table.Cancel();
        EXPECT_EQ(w.table.RecordCount(), stored);
      }
      failAt = 0;
    }
    if (posted) ++stored;
    EXPECT_EQ(CountWholeRecords(), stored);
    ExpectCheckClean();
    if (HasFailure()) return;
  }
  EXPECT_TRUE(posted);
}

// One transaction of many records (about 700 KiB), whose new pages go
// straight into the file (most of them before the commit, leaving memory;
// the file flushed before the commit's record) instead of through the log,
// stopped at its n-th write, flush, resize or reservation, for every n from
// its first record through the close: killed there (a real process
// killing itself at that step), or the step failing. Afterwards the file
// holds the records before the transaction or all of them (all once the
// commit returned), opens without a repair and checks clean; a rebuild of
// a file the commit left pages past the end in finds no more records.
TEST_F(ZidCrashTest, ABigTransactionStoppedAtAnyStepIsWholeOrAbsent) {
  constexpr int kBefore = 3, kRecords = 15000;
  {
    Writer w(file_);
    for (int n = 0; n < kBefore; ++n) w.Append(n);
  }
  const std::string base = dir_ + "/base.zid";
  std::filesystem::copy_file(file_, base);
  // Appends the transaction's records, then runs stop at each step of its
  // commit and the close; true when the commit returned.
  int seen = 0;
  std::function<int()> stop;
  std::int64_t largestFileWrite = 0;
  test::ScopedFileFaultHook faults(
      [&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t count) {
        if (!stop) return 0;
        if (op == TZIDFileOperation::Write && name == file_) largestFileWrite = std::max(largestFileWrite, count);
        ++seen;
        return stop();
      });
  auto transaction = [&](bool durable, const std::function<int()>& atStep) {
    bool committed = false;
    Writer w(file_, durable);
    w.db.StartTransaction();
    seen = 0;
    stop = atStep;
    try {
      for (int n = kBefore; n < kBefore + kRecords; ++n) w.Append(n);
      w.db.Commit();
      committed = true;
    } catch (const std::exception&) {
      stop = nullptr;
      w.table.Cancel();
      w.db.Rollback();
    }
    return committed;
  };
  auto restore = [&] {
    stop = nullptr;
    std::filesystem::copy_file(base, file_, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(file_ + "-log");
  };
  bool repaired = false;
  for (const bool kill : {true, false}) {
    bool reachedEnd = false;
    for (int step = 1; step < 200 && !reachedEnd; ++step) {
      SCOPED_TRACE(testing::Message() << (kill ? "killed" : "failing") << " at step " << step);
      restore();
      bool committed = false;
      if (kill) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          ::close(pipeFds[0]);
          const bool done = transaction(/*durable=*/step % 2 == 1, [&] {
            if (seen == step) ::kill(::getpid(), SIGKILL);
            return 0;
          });
          const char reported = done ? 1 : 0;
          ::_exit(::write(pipeFds[1], &reported, 1) == 1 ? 0 : 3);
        }
        ::close(pipeFds[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        char reported = 0;
        committed = ::read(pipeFds[0], &reported, 1) == 1 && reported == 1;
        ::close(pipeFds[0]);
        reachedEnd = WIFEXITED(status);
        if (reachedEnd) {
          EXPECT_TRUE(committed) << "the commit failed unprovoked";
        }
      } else {
        committed = transaction(/*durable=*/true, [&] { return seen == step ? EIO : 0; });
        reachedEnd = seen < step;
        stop = nullptr;
      }
      const int found = CountWholeRecords();
      if (committed) EXPECT_EQ(found, kBefore + kRecords);
      else EXPECT_TRUE(found == kBefore || found == kBefore + kRecords) << found;
      ExpectCheckClean();
      if (found == kBefore && !repaired) {
        // Pages the commit wrote past the committed end are not records to
        // a rebuild either.
        repaired = true;
        const auto repair = Zid({"repair", file_});
        EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
        EXPECT_EQ(CountWholeRecords(), kBefore);
      }
      if (HasFailure()) return;
    }
    EXPECT_TRUE(reachedEnd);
  }
  EXPECT_GE(largestFileWrite, 64 << 10);  // new pages went in place, several at once
}

// A disk that fills up: writes that would make a file longer and space
// reservations fail with ENOSPC once a budget is spent. Posts fail cleanly,
// the file keeps every record that was posted and checks clean; with space
// again, posts succeed.
TEST_F(ZidCrashTest, AFullDiskFailsPostsCleanlyAndTheyWorkAgainWithSpace) {
  std::int64_t budget = 48 * 1024;
  bool full = true;
  test::ScopedFileFaultHook faults(
      [&](TZIDFileOperation op, const std::string& name, std::int64_t position, std::int64_t count) {
        if (!full) return 0;
        struct stat st;
        const std::int64_t size = ::stat(name.c_str(), &st) == 0 ? st.st_size : 0;
        std::int64_t grows = 0;
        if (op == TZIDFileOperation::Write || op == TZIDFileOperation::Reserve)
          grows = std::max<std::int64_t>(0, position + count - size);
        if (op == TZIDFileOperation::Resize) grows = std::max<std::int64_t>(0, position - size);
        if (grows == 0) return 0;
        if (grows > budget) return ENOSPC;
        budget -= grows;
        return 0;
      });
  int stored = 0, failures = 0;
  {
    Writer w(file_);
    for (int attempt = 0; attempt < 400 && failures < 5; ++attempt) {
      try {
        w.Append(stored);
        ++stored;
      } catch (const std::exception&) {
        ++failures;
        w.table.Cancel();
        EXPECT_EQ(w.table.RecordCount(), stored);
      }
    }
  }
  EXPECT_EQ(failures, 5);
  EXPECT_GT(stored, 0);
  EXPECT_EQ(CountWholeRecords(), stored);
  ExpectCheckClean();
  full = false;
  {
    Writer w(file_);
    for (int i = 0; i < 20; ++i) w.Append(stored++);
  }
  EXPECT_EQ(CountWholeRecords(), stored);
  ExpectCheckClean();
}

// `zid repair` refuses a file that another process (this one) has open,
// with a message and exit 1, and leaves it and its records alone.
TEST_F(ZidCrashTest, RepairRefusesAFileAnotherProcessHasOpen) {
  Writer w(file_);
  w.Append(0);
  const auto repair = Zid({"repair", file_});
  EXPECT_EQ(repair.exitCode, 1);
  EXPECT_NE(repair.err.find("in use"), std::string::npos) << repair.err;
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
  w.Append(1);
  EXPECT_EQ(w.table.RecordCount(), 2);
}

// `zid check` and `zid dump` beside a process that commits all the time
// read one committed state: no run reports a fault, every dumped line is a
// whole record.
TEST_F(ZidCrashTest, CheckAndDumpBesideARunningWriterReportNoFalseFault) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      Writer w(file_, /*durable=*/false);
      for (int n = 0;; ++n) {
        w.Append(n);
        if (n % 3 == 0) {  // updates and deletes move pages too
          w.table.First();
          w.table.Delete();
        }
      }
    } catch (...) {}
    ::_exit(2);
  }
  ::usleep(100 * 1000);
  for (int run = 0; run < 12; ++run) {
    const auto check = Zid({"check", file_});
    EXPECT_EQ(check.exitCode, 0) << "run " << run << ": " << check.out << check.err;
    const auto dump = Zid({"dump", file_, "Fila"});
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    std::size_t from = 0;
    while (from < dump.out.size()) {
      const std::size_t end = dump.out.find('\n', from);
      const std::string line = dump.out.substr(from, end - from);
      const int n = std::atoi(line.c_str());
      EXPECT_EQ(line, std::to_string(n) + "," + RecordText(n));
      from = end + 1;
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ExpectCheckClean();
}

// A writer killed with five commits in its log, then one byte of the third
// record changed: the station's next open would refuse it (10481) and
// write nothing; `zid check` says the log is damaged, and what repair
// does; `zid repair` writes the two whole records before the damage, keeps
// the log as Fila.zid-log.damaged and rebuilds; the file then checks
// clean. A log beside a file it was not written for is a fault of check,
// and repair sets it aside unreplayed.
TEST_F(ZidCrashTest, ADamagedOrForeignRedoLogIsReportedAndRepairedByHand) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    {
      Writer w(file_);
      for (int n = 0; n < 5; ++n) w.Append(n);
      ::_exit(0);  // no close: the commits wait in the log
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string log = file_ + "-log";
  std::vector<char> bytes;
  {
    std::ifstream in(log, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The third record of the run: past the 512-byte header, walk two.
  std::size_t at = 512;
  for (int skip = 0; skip < 2; ++skip) {
    std::uint32_t body;
    std::memcpy(&body, bytes.data() + at + 44, 4);
    at += 64 + body + 8;
  }
  bytes[at + 70] ^= 0x21;
  const auto writeLog = [&](const std::vector<char>& content) {
    std::ofstream out(log, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  };
  writeLog(bytes);
  const std::string before = [&] {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();

  auto check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
  EXPECT_NE(check.out.find("redo log " + log + ": damaged"), std::string::npos) << check.out;
  const auto dump = Zid({"dump", file_, "Fila"});
  EXPECT_NE(dump.exitCode, 0);
  EXPECT_NE(dump.err.find("10481"), std::string::npos) << dump.err;
  try {
    Writer w(file_);
    ADD_FAILURE() << "opened over a damaged log";
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeLogDamaged);
  }
  {
    std::ifstream in(file_, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), before);
  }
  const auto repair = Zid({"repair", file_});
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("2 records written to the file"), std::string::npos) << repair.out;
  EXPECT_TRUE(std::filesystem::exists(log + ".damaged"));
  EXPECT_EQ(CountWholeRecords(), 2);
  ExpectCheckClean();

  // The damaged log put back beside the repaired file: not its own now.
  writeLog(bytes);
  check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.out.find("belongs to another file"), std::string::npos) << check.out;
  const auto second = Zid({"repair", file_});
  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_TRUE(std::filesystem::exists(log + ".foreign"));
  EXPECT_EQ(CountWholeRecords(), 2);
  ExpectCheckClean();
}

}  // namespace
}  // namespace zid
