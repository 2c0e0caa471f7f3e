// The tools beside multi-user writers, and what a writer killed in a
// transaction leaves them. Writers are real processes that commit, check
// point and close all the time: `zid check` never reports a fault that is
// not there (a checkpoint or a close between its look at the file header
// and its look at the log once made the live log seem another file's), and
// `zid repair` refuses the file in use without setting anything aside. A
// writer killed with SIGKILL right after its transaction allocated pages
// leaves them allocated and never written: check names them as
// reclaimable without failing, later writers go on, and repair gives them
// back.
//
// ZID_BESIDE_WRITERS_RUNS=N runs check and repair N times each (30 by
// default), ZID_BESIDE_WRITERS=W beside W writers (4 by default).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "access/database.h"
#include "access/local_session.h"
#include "access/table_dataset.h"
#include "disk/child_process.h"
#include "disk/disk_page_manager.h"
#include "disk/free_space.h"
#include "run_tool.h"
#include "support/temp_dir.h"
#include "table/field_types.h"
#include "table/user_locale.h"

namespace zid {
namespace {

int EnvCount(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// A multi-user connection and the table on it.
struct Writer {
  explicit Writer(const std::string& file) : db("W") {
    db.SetDatabaseName("BesideWriter");
    db.SetDatabaseFileName(file);
    db.SetMultiUser(true);
    db.SetSilentMode(true);
    db.Open();
    table.SetDatabaseName("BesideWriter");
    table.SetTableName("Fila");
    table.Open();
  }
  ~Writer() {
    try {
      table.Close();
      db.Close();
    } catch (...) {}
  }
  void Append(std::int32_t n) {
    table.Append();
    table.SetData(table.FieldByName("N"), &n);
    table.SetText(table.FieldByName("Text"), "truck-" + std::to_string(n));
    table.Post();
  }
  TZIDDatabase db;
  TZIDTable table{"T"};
};

class ZidBesideWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserLocaleName("en_US");
    file_ = dir_.File("Fila.zid");
    TZIDDatabase db("Create");
    db.SetDatabaseName("BesideCreate");
    db.SetDatabaseFileName(file_);
    db.CreateDatabase();
    db.Open();
    TZIDTable t("T");
    t.SetDatabaseName("BesideCreate");
    t.SetTableName("Fila");
    t.CreateTable({{"N", kDtInteger, 0}, {"Text", kDtString, 40}});
    t.Close();
    db.Close();
  }

  test::ToolResult Zid(const std::vector<std::string>& args) { return test::RunTool("zid", args, dir_.File("")); }

  // Files a tool set aside or left beside the database: none may exist.
  std::vector<std::string> LeftAside() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.File(""))) {
      const std::string name = entry.path().filename().string();
      if (name.find(".foreign") != std::string::npos || name.find(".damaged") != std::string::npos ||
          name.find(".tmp") != std::string::npos)
        found.push_back(name);
    }
    return found;
  }

  // Writer w, in a process of its own until the parent says stop: opens
  // the file, appends and deletes rows, each its own commit, and closes it
  // (a checkpoint and the log's delete while the others go on), again and
  // again. A step another writer is in the way of is given up.
  std::unique_ptr<test::ChildProcess> StartWriter(int w) {
    return std::make_unique<test::ChildProcess>([this, w](const test::ChildProcess::Channel& parent) {
      std::mt19937 random(7919u * std::uint32_t(w) + std::uint32_t(::getpid()));
      std::int32_t n = w * 1000000;
      while (!parent.Ready()) {
        Writer writer(file_);
        const int steps = 5 + int(random() % 40);
        for (int s = 0; s < steps && !parent.Ready(); ++s) {
          try {
            writer.Append(n++);
            if (s % 3 == 2) {
              writer.table.First();
              writer.table.Delete();
            }
          } catch (const std::exception&) {
            writer.table.Cancel();
          }
        }
      }
      return 0;
    });
  }

  test::TempDir dir_;
  std::string file_;
};

TEST_F(ZidBesideWritersTest, CheckAndRepairBesideMultiUserWritersFindNoFalseFaultAndMoveNothing) {
  const int runs = EnvCount("ZID_BESIDE_WRITERS_RUNS", 30);
  const int writerCount = EnvCount("ZID_BESIDE_WRITERS", 4);
  std::vector<std::unique_ptr<test::ChildProcess>> writers;
  for (int w = 1; w <= writerCount; ++w) writers.push_back(StartWriter(w));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  int checkFaults = 0, repairsNotRefused = 0, setAside = 0;
  for (int run = 0; run < runs; ++run) {
    const test::ToolResult check = Zid({"check", file_});
    if (check.exitCode != 0) ++checkFaults;
    EXPECT_EQ(check.exitCode, 0) << "run " << run << ": " << check.out << check.err;
    const test::ToolResult repair = Zid({"repair", file_});
    if (repair.exitCode != 1 || repair.err.find("in use") == std::string::npos) ++repairsNotRefused;
    EXPECT_EQ(repair.exitCode, 1) << "run " << run << ": " << repair.out << repair.err;
    EXPECT_NE(repair.err.find("in use"), std::string::npos) << "run " << run << ": " << repair.err;
    EXPECT_EQ(repair.out, "") << "run " << run;
    const std::vector<std::string> aside = LeftAside();
    if (!aside.empty()) ++setAside;
    EXPECT_EQ(aside, std::vector<std::string>{}) << "run " << run;
  }
  std::fprintf(stderr,
               "%d runs of check and repair beside %d writers: %d check faults, %d repairs not refused, "
               "%d with files set aside\n",
               runs, writerCount, checkFaults, repairsNotRefused, setAside);

  for (auto& writer : writers) writer->channel().Send('s');
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);
  const test::ToolResult check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_EQ(LeftAside(), std::vector<std::string>{});
}

TEST_F(ZidBesideWritersTest, AWriterKilledRightAfterAnAllocationLeavesPagesReclaimableNotFaults) {
  constexpr int kCommitted = 20;
  // Another writer keeps the file open meanwhile, so that no opener is
  // alone (one alone would replay the whole run, its map pages with it,
  // and take the allocations back), and then closes: its checkpoint leaves
  // the file alone, the allocations in it.
  test::ChildProcess survivor([this](const test::ChildProcess::Channel& parent) {
    Writer writer(file_);
    parent.Send('o');
    return parent.Receive() == 's' ? 0 : 1;
  });
  ASSERT_EQ(survivor.channel().Receive(), 'o');
  test::ChildProcess killed([this](const test::ChildProcess::Channel&) {
    Writer writer(file_);
    for (int n = 0; n < kCommitted; ++n) writer.Append(n);
    TZIDDatabaseFreeSpaceManager& freeSpace = writer.db.EngineSession()->Database().PageManager().FreeSpace();
    writer.db.StartTransaction();
    // Rows of a transaction that never commits: killed right after the
    // second page it allocates (multi-user allocations go to the file at
    // once, the rows' pages only with the commit).
    int allocations = 0;
    for (int n = kCommitted; n < 5000; ++n) {
      const PageNo last = freeSpace.LastUsedPageNo();
      writer.Append(n);
      if (freeSpace.LastUsedPageNo() != last && ++allocations == 2) ::raise(SIGKILL);
    }
    return 3;
  });
  EXPECT_EQ(killed.Wait(), -1) << "the writer was not killed after an allocation";
  survivor.channel().Send('s');
  EXPECT_EQ(survivor.Wait(), 0);

  test::ToolResult check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("allocated and never written"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("reclaimable"), std::string::npos) << check.out;
  {
    // The next writer finds the committed rows alone, and goes on.
    Writer next(file_);
    EXPECT_EQ(next.table.RecordCount(), kCommitted);
    next.Append(kCommitted);
  }
  check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

  const test::ToolResult repair = Zid({"repair", file_});
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_EQ(check.out.find("reclaimable"), std::string::npos) << check.out;
  Writer after(file_);
  EXPECT_EQ(after.table.RecordCount(), kCommitted + 1);
}

}  // namespace
}  // namespace zid
