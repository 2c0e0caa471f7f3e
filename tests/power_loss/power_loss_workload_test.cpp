// Power losses during the engine's own work: each workload (durable and
// fast commits, a big transaction, runs that cross a checkpoint, the
// close, `zid compact`) is recorded once through the power-loss file layer
// (disk/power_loss.h); the power is then cut before every flush and at
// points between, each cut drawn many times (which writes since each
// file's last flush reached the disk, sector by sector, and which name
// changes), and every state is opened with the engine. Each must open
// without a repair question, hold every commit acknowledged as durable
// before the cut (and, without flushes on commit, every commit before the
// last completed checkpoint), hold whole commits in their order and nothing
// else, and pass `zid check`.
//
// By hand: ZID_POWER_LOSS_STATES=N draws about N states per workload (a
// longer run); ZID_POWER_LOSS_KEEP=CUT:SEED builds that one state of each
// workload run, leaves it in a directory and prints where;
// ZID_POWER_LOSS_NAMES=at-once puts every name change on the disk at once
// (to tell the faults of names from the others); ZID_POWER_LOSS_OPS=1
// lists the recorded operations.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/local_session.h"
#include "access/table_dataset.h"
#include "check.h"
#include "command.h"
#include "disk/power_loss.h"
#include "support/temp_dir.h"
#include "table/field_types.h"
#include "table/user_locale.h"

namespace zid {
namespace {

namespace fs = std::filesystem;
using test::TPowerLossDisk;
using test::TPowerLossOp;
using test::TPowerLossRecorder;
using test::TPowerLossRecording;
using test::TPowerLossState;

constexpr char kFileName[] = "Fila.zid";
// Markers: "commit" N before a commit that leaves the table with N records
// starts; "durable" N once N records must survive any power loss.
constexpr char kCommitMarker[] = "commit";
constexpr char kDurableMarker[] = "durable";

std::string RecordText(int n) { return "truck-" + std::to_string(n) + "-" + std::string(n % 17, 'x'); }

// The BLOB of record n, size bytes of noise (made once for each record).
const std::vector<std::uint8_t>& RecordBlob(int n, int size) {
  static std::map<std::pair<int, int>, std::vector<std::uint8_t>> made;
  std::vector<std::uint8_t>& bytes = made[{n, size}];
  if (static_cast<int>(bytes.size()) == size) return bytes;
  bytes.resize(static_cast<std::size_t>(size));
  std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(n + 1);
  for (std::uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

// The password of the encrypted workloads' files ("": a plain file).
std::string gPassword;

// An open connection and the table on it.
struct Writer {
  Writer(const std::string& file, bool durable, bool multiUser = false) : db("W") {
    db.SetDatabaseName("PowerLossWriter");
    db.SetDatabaseFileName(file);
    db.SetSilentMode(true);
    if (!gPassword.empty()) db.SetPassword(gPassword);
    db.SetFlushOnCommit(durable);
    db.SetMultiUser(multiUser);
    db.Open();
    table.SetDatabaseName("PowerLossWriter");
    table.SetTableName("Fila");
    table.Open();
  }
  ~Writer() {
    try {
      Close();
    } catch (...) {}
  }
  void Close() {
    table.Close();
    db.Close();
  }
  void Append(int n, int blobBytes) {
    table.Append();
    table.SetData(table.FieldByName("N"), &n);
    table.SetText(table.FieldByName("Text"), RecordText(n));
    if (blobBytes > 0) table.SetBlob(table.FieldByName("Data"), RecordBlob(n, blobBytes));
    table.Post();
  }
  TZIDDatabase db;
  TZIDTable table{"T"};
};

// What opening one state found.
struct Outcome {
  std::string fault;  // "" when the file opened, read whole and checked clean
  std::string detail;
  int records = -1;
};

class PowerLossWorkloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserLocaleName("en_US");
    // The states are drawn and opened by the thousand: their buffers are
    // kept by the allocator rather than mapped and unmapped each time.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    file_ = dir_ + "/" + kFileName;
    gPassword.clear();
  }
  void TearDown() override { gPassword.clear(); }

  // Creates the file with base records of blobBytes each, then records work
  // on it. The file as created is on the disk.
  TPowerLossRecording Record(int base, int blobBytes, const std::function<void(TPowerLossRecorder&)>& work) {
    blobBytes_ = blobBytes;
    base_ = base;
    {
      TZIDDatabase db("Create");
      db.SetDatabaseName("PowerLossCreate");
      db.SetDatabaseFileName(file_);
      if (!gPassword.empty()) {
        db.SetPassword(gPassword);
        db.SetCipherCode(1);  // Rijndael_256
      }
      db.CreateDatabase();
      db.Open();
      TZIDTable t("T");
      t.SetDatabaseName("PowerLossCreate");
      t.SetTableName("Fila");
      t.CreateTable({{"N", kDtInteger, 0}, {"Text", kDtString, 40}, {"Data", kDtBlob, 0}});
      t.Close();
      TZIDTable scratch("S");
      scratch.SetDatabaseName("PowerLossCreate");
      scratch.SetTableName("Scratch");
      scratch.CreateTable({{"N", kDtInteger, 0}, {"Data", kDtBlob, 0}});
      scratch.Close();
      db.Close();
    }
    if (base > 0) {
      Writer w(file_, true);
      for (int n = 0; n < base; ++n) w.Append(n, BlobBytes(n));
    }
    TPowerLossRecorder recorder(dir_);
    work(recorder);
    return recorder.Finish();
  }

  // Durable or not, commits of one record each from the first record on;
  // after stop says so, extra more, then the close.
  // In multi-user mode every commit's record is flushed before its writes
  // in place: each is acknowledged once it returns.
  void CommitRecords(TPowerLossRecorder& recorder, bool durable, const std::function<bool(int)>& stop, int extra,
                     bool multiUser = false) {
    Writer w(file_, durable, multiUser);
    int n = base_;
    int left = -1;
    while (left != 0) {
      const int flushes = recorder.Flushes(kFileName);
      recorder.Mark(kCommitMarker, n + 1);
      w.Append(n, BlobBytes(n));
      ++n;
      // Durable: acknowledged. Otherwise a flush of the file is the
      // checkpoint that put every commit so far in place.
      if (durable || multiUser || recorder.Flushes(kFileName) != flushes) recorder.Mark(kDurableMarker, n);
      if (left > 0) --left;
      if (left < 0 && stop(n)) left = extra;
      if (left < 0 && n > base_ + 200) {
        ADD_FAILURE() << "no checkpoint in 200 commits";
        break;
      }
    }
    w.Close();
    recorder.Mark(kDurableMarker, n);
  }

  // Opens the state in directory as the station would, reads every record,
  // closes and checks the file.
  Outcome Open(const std::string& directory) {
    Outcome outcome;
    const std::string file = directory + "/" + kFileName;
    try {
      Writer w(file, true);
      if (w.db.EngineSession()->needsRepair) {
        outcome.fault = "repair question";
        return outcome;
      }
      int n = 0;
      std::ostringstream wrong;
      for (w.table.First(); !w.table.Eof(); w.table.Next(), ++n) {
        std::int32_t value = -1;
        w.table.GetData(w.table.FieldByName("N"), &value);
        const bool whole = value == n && w.table.GetText(w.table.FieldByName("Text")).value_or("") == RecordText(n) &&
                           w.table.GetBlob(w.table.FieldByName("Data")).value_or(std::vector<std::uint8_t>()) ==
                               RecordBlob(n, BlobBytes(n));
        if (!whole && wrong.str().empty()) wrong << "record " << n << " holds N = " << value;
      }
      if (!wrong.str().empty()) {
        outcome.fault = "records not whole, in order, once each";
        outcome.detail = wrong.str();
        return outcome;
      }
      if (w.table.RecordCount() != n) {
        outcome.fault = "record count wrong";
        outcome.detail = std::to_string(w.table.RecordCount()) + " counted, " + std::to_string(n) + " read";
        return outcome;
      }
      outcome.records = n;
      w.Close();
    } catch (const std::exception& e) {
      outcome.fault = "open or read failed";
      outcome.detail = e.what();
      return outcome;
    }
    if (leaksAllowed_) {
      // Multi-user allocations go to the file as they are made, before
      // their commit: a power loss may keep one whose commit it lost, a
      // page marked used that nothing reaches (space lost until a repair,
      // never data).
      std::string faults;
      for (const std::string& fault : tool::ZidFileFaults(file, gPassword))
        if (fault.find("holds no live page") == std::string::npos && fault.find("a leaked page") == std::string::npos)
          faults += fault + "\n";
      if (!faults.empty()) {
        outcome.fault = "zid check faults";
        outcome.detail = faults;
      }
      return outcome;
    }
    if (!gPassword.empty()) {
      // zid check's own faults, with the password the command line would give.
      std::string faults;
      for (const std::string& fault : tool::ZidFileFaults(file, gPassword)) faults += fault + "\n";
      if (!faults.empty()) {
        outcome.fault = "zid check faults";
        outcome.detail = faults;
      }
      return outcome;
    }
    std::ostringstream out, err;
    const int exit = tool::FindZidCommand("check")->run({file}, out, err);
    if (exit != 0) {
      outcome.fault = "zid check faults";
      outcome.detail = out.str() + err.str();
    }
    return outcome;
  }

  // Cuts the power before every flush, at points between and at the end,
  // draws states at each, and opens them; fails the test for any state
  // that is not sound, printing the first of each kind of fault.
  void Sweep(const TPowerLossRecording& recording, int budget) {
    budget = EnvInt("ZID_POWER_LOSS_STATES", budget);
    const auto started = std::chrono::steady_clock::now();
    const std::vector<TPowerLossOp>& ops = recording.ops;
    if (EnvInt("ZID_POWER_LOSS_OPS", 0)) {
      for (std::size_t i = 0; i < ops.size(); ++i) std::printf("%5zu %s\n", i, DescribePowerLossOp(ops[i]).c_str());
    }
    std::mt19937 random(static_cast<unsigned>(ops.size()));
    // Before each flush and at the end, twice as many states as at the
    // points between two flushes: one drawn, and where commits are not
    // flushed each, before up to three of them.
    std::map<std::size_t, int> weights{{ops.size(), 2}};
    std::vector<std::size_t> commits;  // since the last flush
    std::size_t previous = 0;
    for (std::size_t i = 0; i <= ops.size(); ++i) {
      const bool end = i == ops.size();
      if (!end && ops[i].kind == TPowerLossOp::Kind::Marker && ops[i].name == kCommitMarker) commits.push_back(i);
      if (!end && ops[i].kind != TPowerLossOp::Kind::Flushed && ops[i].kind != TPowerLossOp::Kind::DirectoryFlushed)
        continue;
      weights[i] = 2;
      if (i > previous + 1) weights.emplace(std::uniform_int_distribution<std::size_t>(previous + 1, i - 1)(random), 1);
      for (std::size_t k = 0; k < 3 && commits.size() > 1 && k < commits.size(); ++k)
        weights.emplace(commits[commits.size() <= 3 ? k : k * (commits.size() - 1) / 2], 1);
      commits.clear();
      previous = i;
    }
    int totalWeight = 0;
    for (const auto& entry : weights) totalWeight += entry.second;
    const double perWeight = std::max(1.0, static_cast<double>(budget) / totalWeight);
    std::size_t keepCut = 0;
    std::uint64_t keepSeed = 0;
    const char* keep = std::getenv("ZID_POWER_LOSS_KEEP");
    const bool keeping = keep && std::sscanf(keep, "%zu:%lu", &keepCut, &keepSeed) == 2;

    TPowerLossDisk disk(recording);
    const char* names = std::getenv("ZID_POWER_LOSS_NAMES");
    disk.SetNamesDurableAtOnce(names && std::string(names) == "at-once");
    std::map<std::uint64_t, Outcome> opened;  // by the state's digest
    std::map<std::string, int> failures;      // fault -> states
    std::map<std::string, std::string> firstFailure;
    int drawn = 0, failing = 0;
    std::set<std::uint64_t> failingStates;
    int lower = base_;                // records every state holds
    std::set<int> boundaries{base_};  // record counts a whole commit leaves
    std::size_t marked = 0;
    for (const auto& [cut, weight] : weights) {
      if (keeping && cut != keepCut) continue;
      const int perCut = static_cast<int>(weight * perWeight);
      for (; marked < cut; ++marked) {
        const TPowerLossOp& op = ops[marked];
        if (op.kind != TPowerLossOp::Kind::Marker) continue;
        if (op.name == kCommitMarker) boundaries.insert(static_cast<int>(op.size));
        if (op.name == kDurableMarker) lower = std::max(lower, static_cast<int>(op.size));
      }
      disk.AdvanceTo(cut);
      // Up to perCut states not met before, in at most four times as many
      // draws.
      for (int j = 0, fresh = 0; j < 4 * perCut && fresh < perCut; ++j) {
        const std::uint64_t seed = keeping ? keepSeed : cut * 1000003ull + static_cast<std::uint64_t>(j);
        std::string drawnHow;
        if (keeping && j > 0) break;
        bool namesLost = false;
        const TPowerLossState state = disk.State(seed, &drawnHow, &namesLost);
        ++drawn;
        const std::uint64_t digest = TPowerLossDisk::Digest(state);
        auto found = opened.find(digest);
        if (found == opened.end() || keeping) {
          ++fresh;
          test::TempDir stateDir("zidpowerstate", test::TempDir::Where::kMemoryWhereThereIsOne);
          const std::string directory = stateDir.String();
          TPowerLossDisk::Materialise(state, directory);
          found = opened.insert_or_assign(digest, Open(directory)).first;
          if (keeping) {
            std::printf("state cut %zu seed %lu kept in %s (opened and closed once)\n%s\n", cut,
                        static_cast<unsigned long>(seed), directory.c_str(), drawnHow.c_str());
            const std::string untouched = directory + ".as-drawn";
            fs::create_directory(untouched);
            TPowerLossDisk::Materialise(state, untouched);
            std::printf("as drawn, unopened: %s\n", untouched.c_str());
            stateDir.Keep();
          }
        }
        const Outcome& outcome = found->second;
        std::string fault = outcome.fault, detail = outcome.detail;
        if (fault.empty() && outcome.records < lower) {
          fault = "acknowledged commits lost";
          detail = std::to_string(outcome.records) + " records, " + std::to_string(lower) + " acknowledged";
        } else if (fault.empty() && boundaries.count(outcome.records) == 0) {
          fault = "records of no whole commit";
          detail = std::to_string(outcome.records) + " records, at most " + std::to_string(*boundaries.rbegin()) +
                   " committed";
        }
        if (fault.empty()) continue;
        // Told apart: faults where every name change reached the disk.
        fault += namesLost ? " (a name change not on the disk)" : " (every name change on the disk)";
        ++failing;
        failingStates.insert(digest);
        if (failures[fault]++ == 0) {
          std::ostringstream text;
          text << "cut " << cut << " (before " << (cut < ops.size() ? DescribePowerLossOp(ops[cut]) : "the end")
               << ") seed " << seed << ": " << detail << "\n      " << drawnHow;
          firstFailure[fault] = text.str();
        }
        if (keeping) break;
      }
      if (keeping) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%zu operations, %zu cuts, %d states drawn (%zu different), %d failing (%zu different), %.1f s\n",
                ops.size(), weights.size(), drawn, opened.size(), failing, failingStates.size(), seconds);
    for (const auto& [fault, count] : failures)
      std::printf("  %s: %d states; first: %s\n", fault.c_str(), count, firstFailure[fault].c_str());
    std::fflush(stdout);
    EXPECT_EQ(failing, 0) << "states that a power loss could leave are not sound (see above); "
                             "ZID_POWER_LOSS_KEEP=CUT:SEED keeps one for a look";
  }

  // The BLOB of record n: none for the first smallRecords_.
  int BlobBytes(int n) const { return n < smallRecords_ ? 0 : blobBytes_; }

  // Scratch directories on a memory file system where there is one: the
  // states are many, and their flushes cost nothing there.
  test::TempDir scratch_{"zidpowerloss", test::TempDir::Where::kMemoryWhereThereIsOne};
  std::string dir_ = scratch_.String();
  std::string file_;
  int blobBytes_ = 0;
  int smallRecords_ = 0;
  int base_ = 0;
  bool leaksAllowed_ = false;
};

// The commit workloads, each recorded once and swept: how the commits are
// made (one record each until the table holds records, or until the
// checkpoint and extra more; or a big transaction), durable or not, by a
// multi-user writer or not, on a plain or an encrypted file, and about how
// many states are drawn.
struct WorkloadCase {
  const char* name;
  enum class Kind {
    Commits,                   // one record each, records of them, then the close
    CommitsAcrossACheckpoint,  // big records until the checkpoint, extra more, the close
    BigTransaction,            // more than 1 MiB of pages in one transaction, then one commit
  } kind;
  bool durable;
  bool multiUser;
  bool encrypted;
  int records;  // Commits
  int extra;    // CommitsAcrossACheckpoint
  int budget;
};

void PrintTo(const WorkloadCase& c, std::ostream* os) { *os << c.name; }

using Kind = WorkloadCase::Kind;
const WorkloadCase kWorkloads[] = {
    {"DurableCommits", Kind::Commits, true, false, false, 30, 0, 500},
    // Without flushes on commit only the close makes the commits durable.
    {"FastCommitsAndTheClose", Kind::Commits, false, false, false, 30, 0, 400},
    // Pages go to the log ahead of the big transaction's record.
    {"ABigTransaction", Kind::BigTransaction, true, false, false, 0, 0, 500},
    // Big records, so that the log passes its checkpoint size in a few
    // dozen commits; then more commits on the emptied log, and the close.
    // The first records are small, so that the log's first records are
    // shorter than the first one written after the checkpoint over them.
    {"DurableCommitsAcrossACheckpoint", Kind::CommitsAcrossACheckpoint, true, false, false, 0, 8, 900},
    {"FastCommitsAcrossACheckpoint", Kind::CommitsAcrossACheckpoint, false, false, false, 0, 8, 500},
    // Multi-user commits without flushes on commit: each goes in place
    // right after its record, and the records stay in the log until the
    // close (or a checkpoint) flushes the file.
    {"MultiUserCommitsAndTheClose", Kind::Commits, false, true, false, 30, 0, 400},
    {"MultiUserCommitsAcrossACheckpoint", Kind::CommitsAcrossACheckpoint, false, true, false, 0, 8, 500},
    // An encrypted database's records hold its pages plain under the log's
    // stream cipher, and its pages are enciphered only where they go in
    // place (the checkpoint, the close, multi-user writes in place, a big
    // commit): the same guarantees.
    {"EncryptedDurableCommits", Kind::Commits, true, false, true, 20, 0, 300},
    {"EncryptedFastCommitsAndTheClose", Kind::Commits, false, false, true, 20, 0, 300},
    {"EncryptedFastCommitsAcrossACheckpoint", Kind::CommitsAcrossACheckpoint, false, false, true, 0, 6, 400},
    {"EncryptedBigTransaction", Kind::BigTransaction, true, false, true, 0, 0, 300},
    {"EncryptedMultiUserCommitsAcrossACheckpoint", Kind::CommitsAcrossACheckpoint, false, true, true, 0, 6, 400},
};

class PowerLossCommitsTest : public PowerLossWorkloadTest, public ::testing::WithParamInterface<WorkloadCase> {};

TEST_P(PowerLossCommitsTest, EveryStateIsSound) {
  const WorkloadCase& c = GetParam();
  if (c.encrypted) gPassword = "segredo";
  // Multi-user allocations reach the file before their commits.
  leaksAllowed_ = c.multiUser;
  TPowerLossRecording recording;
  switch (c.kind) {
    case Kind::Commits:
      recording = Record(0, 0, [&](TPowerLossRecorder& recorder) {
        CommitRecords(
            recorder, c.durable, [&](int n) { return n == c.records; }, 0, c.multiUser);
      });
      break;
    case Kind::CommitsAcrossACheckpoint:
      smallRecords_ = 3;
      recording = Record(0, 160 << 10, [&](TPowerLossRecorder& recorder) {
        const int flushes = recorder.Flushes(kFileName);
        CommitRecords(
            recorder, c.durable, [&](int) { return recorder.Flushes(kFileName) != flushes; }, c.extra, c.multiUser);
      });
      break;
    case Kind::BigTransaction:
      recording = Record(0, 64 << 10, [&](TPowerLossRecorder& recorder) {
        Writer w(file_, c.durable);
        recorder.Mark(kCommitMarker, 24);
        w.db.StartTransaction();
        for (int n = 0; n < 24; ++n) w.Append(n, BlobBytes(n));
        w.db.Commit();
        recorder.Mark(kDurableMarker, 24);
        recorder.Mark(kCommitMarker, 25);
        w.Append(24, BlobBytes(24));
        recorder.Mark(kDurableMarker, 25);
        w.Close();
      });
      break;
  }
  Sweep(recording, c.budget);
}

INSTANTIATE_TEST_SUITE_P(Workloads, PowerLossCommitsTest, ::testing::ValuesIn(kWorkloads),
                         [](const auto& info) { return std::string(info.param.name); });

// One multi-user writer fills another table with big values and deletes
// them again (its commits cut the file's free tail), then commits records
// that grow the file again in place, all in one run of the log: a replay
// of any part of the run leaves the file as the last commit replayed left
// it, never cut under the pages of the records after the cut.
TEST_F(PowerLossWorkloadTest, MultiUserCommitsAfterACut) {
  leaksAllowed_ = true;
  const TPowerLossRecording recording = Record(0, 24 << 10, [&](TPowerLossRecorder& recorder) {
    Writer w(file_, false, /*multiUser=*/true);
    TZIDTable scratch("S");
    scratch.SetDatabaseName("PowerLossWriter");
    scratch.SetTableName("Scratch");
    scratch.Open();
    for (int n = 0; n < 12; ++n) {
      scratch.Append();
      scratch.SetData(scratch.FieldByName("N"), &n);
      scratch.SetBlob(scratch.FieldByName("Data"), RecordBlob(n, 96 << 10));
      scratch.Post();
    }
    for (scratch.First(); !scratch.Eof();) scratch.Delete();
    scratch.Close();
    for (int n = 0; n < 10; ++n) {
      recorder.Mark(kCommitMarker, n + 1);
      w.Append(n, BlobBytes(n));
      recorder.Mark(kDurableMarker, n + 1);
    }
    w.Close();
  });
  Sweep(recording, 400);
}

// `zid compact`: the copy built in FILE.tmp replaces the file.
TEST_F(PowerLossWorkloadTest, Compact) {
  const TPowerLossRecording recording = Record(12, 20 << 10, [&](TPowerLossRecorder&) {
    std::ostringstream out, err;
    ASSERT_EQ(tool::FindZidCommand("compact")->run({file_}, out, err), 0) << err.str();
  });
  Sweep(recording, 400);
}

}  // namespace
}  // namespace zid
