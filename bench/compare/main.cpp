// zid_bench: the engine against SQLite on the same workloads, one child
// process per measured run so each side's peak memory is its own.
//   zid_bench [--n N] [--durable-n D] [--repeat R] [--dir DIR] [--table queue|integer] [--commits durable|fast]
//   zid_bench --encryption [--ciphers LIST] [--n N] [--durable-n D] [--repeat R] [--dir DIR] [--commits durable|fast]
//   zid_bench --growth MAX [--repeat R] [--dir DIR]
//   zid_bench --memory [--n N] [--repeat R] [--dir DIR]
// The --encryption form runs the queue workloads on the engine plain and
// encrypted with each cipher of LIST (default Rijndael_128,Rijndael_256),
// and on SQLite plain and SQLCipher (AES-256) with WAL, synchronous NORMAL
// in the fast rows and FULL in the durable ones, to show what encryption
// costs each. SQLCipher exports the same symbols as SQLite, so its runs
// are done by zid_bench_sqlcipher, the same program linked with it, found
// beside this one; without it its columns show n/a. There the engine's
// sides run in one child, taking turns round by round on the same workload
// (slices of the commits, or whole passes), and each cipher's ratio is the
// median of the paired ratios of its rounds, with their quartiles beside
// it: a slow flush or a busy spell falls on both sides of a pair alike.
// N defaults to 10000; D, the records of the durable rows, defaults to N (a
// flushed commit costs milliseconds on most disks, so a smaller D keeps a
// full run short). Each row is run R times (default 1), the engine's and
// SQLite's runs taking turns so a slow spell of the disk hits both sides, and
// the median operations per second of each side is shown (the peak memory is
// the largest of its runs); durable commits on a busy disk vary a lot from
// run to run, so R = 3 gives steadier figures at three times the wait. DIR (default: the system's temporary directory)
// is where each run gets a fresh directory of its own, removed afterwards, so put it on the disk whose durability you
// mean to measure. With --growth it prints the growth table instead: insert in one transaction, look up random keys and
// read all in table order on the integer table at N = 1000, 10000, ... up to MAX, without flushes (SQLite
// synchronous=OFF with its rollback journal), with each side's file size.
// With --memory (and after the table of a run that includes the integer
// table with fast commits) it prints the memory rows: the integer table
// ("Items") with a second index, on Quantidade, in the process's memory
// database against the same table in a file with fast commits: filled one
// commit per record, and read in table order and in each index's order;
// the ratio memory/disk of each, and the memory the memory table holds
// against its records' stored size.
// The process calls itself with --child to do one run; that form is internal.
#include <sqlite3.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "child_run.h"
#include "comparison_table.h"
#include "crypto/cipher.h"
#include "engine_workload.h"
#include "growth_table.h"
#include "sqlite_workload.h"
#include "workload_runner.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  int n = 10000;
  int durableN = 0;  // 0: the same as n
  int repeat = 1;
  std::string dir;
  std::string table;    // empty: both
  std::string commits;  // empty: both
  bool encryption = false;
  std::vector<std::string> ciphers = {"Rijndael_128", "Rijndael_256"};
  int growthMax = 0;    // > 0: the growth table up to this N
  bool memory = false;  // the memory rows alone
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: zid_bench [--encryption [--ciphers LIST]] [--n N] [--durable-n D] [--repeat R] [--dir DIR] "
               "[--table queue|integer] [--commits durable|fast]\n"
               "       zid_bench --growth MAX [--repeat R] [--dir DIR]\n"
               "       zid_bench --memory [--n N] [--repeat R] [--dir DIR]\n");
  std::exit(2);
}

const TableShape& ShapeNamed(const std::string& name) {
  if (name == QueueShape().label) return QueueShape();
  if (name == IntegerShape().label) return IntegerShape();
  throw std::runtime_error("unknown table '" + name + "'");
}

std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string JournalName(Journal j) {
  switch (j) {
    case Journal::Rollback:
      return "rollback";
    case Journal::Wal:
      return "WAL";
    case Journal::WalNormal:
      return "WAL+NORMAL";
  }
  return "rollback";
}

Journal JournalNamed(const std::string& name) {
  for (Journal j : {Journal::Rollback, Journal::Wal, Journal::WalNormal}) {
    if (JournalName(j) == name) return j;
  }
  return Journal::Rollback;  // the engine's runs pass "-"
}

// The program that runs a side's child: this one, or for SQLCipher the
// same program linked with it (SQLCipher and SQLite cannot share one).
std::string ChildExecutable(const std::string& side) {
  if (side != "sqlcipher") return SelfExecutable();
  return (fs::path(SelfExecutable()).parent_path() / "zid_bench_sqlcipher").string();
}

bool SideBuilt(const std::string& side) {
  std::error_code ignored;
  return fs::exists(ChildExecutable(side), ignored);
}

// --- child side: one run --------------------------------------------------

// The bytes of the files a run left in its directory (its database file).
long long FileBytesIn(const std::string& dir) {
  long long total = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) total += static_cast<long long>(entry.file_size());
  }
  return total;
}

// One side's configuration: SIDE as in --child below, the run's table,
// commits, SQLite journal and directory.
WorkloadConfig SideConfig(const std::string& side, const std::string& table, const std::string& commits,
                          const std::string& journal, const std::string& dir) {
  WorkloadConfig config;
  config.shape = &ShapeNamed(table);
  config.durable = commits == "durable";
  config.journal = JournalNamed(journal);
  config.dir = dir;
  config.secondIndex = side.starts_with("twoindex-");
  config.memory = side == "twoindex-memory";
  // "engine+CIPHER": the engine on a file encrypted with that cipher.
  if (side.starts_with("engine+")) {
    const auto code = zid::ZIDCipherCodeFromText(side.substr(7));
    if (!code) throw std::runtime_error("unknown cipher in '" + side + "'");
    config.password = "bench password";
    config.cipher = *code;
  }
  if (side == "sqlcipher") config.password = "bench password";
  return config;
}

std::unique_ptr<Workload> MakeSide(const std::string& name, const WorkloadConfig& config) {
  const bool engine = name == "engine" || name.starts_with("engine+") || config.secondIndex;
  std::unique_ptr<Workload> side = engine ? MakeEngineWorkload(config) : MakeSqliteWorkload(config);
  if (!side) throw std::runtime_error("side '" + name + "' is not built");
  return side;
}

// --child alternate SIDE,SIDE,... TABLE durable|fast WORKLOAD N DIR: the
// sides (of this program) in one process taking turns (RunAlternated),
// each in a directory of its own under DIR; prints "rounds R S" and then
// per round each side's operations and seconds.
int RunAlternatedChild(const std::vector<std::string>& a) {
  std::vector<std::string> names;
  std::istringstream list(a[1]);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  const fs::path dir = a[6];
  const SideMaker make = [&](std::size_t s) {
    const fs::path sideDir = dir / ("side" + std::to_string(s));
    fs::remove_all(sideDir);
    fs::create_directories(sideDir);
    return MakeSide(names[s], SideConfig(names[s], a[2], a[3], "-", sideDir.string()));
  };
  const std::vector<AlternatedRound> rounds =
      RunAlternated(names.size(), make, static_cast<WorkloadKind>(std::stoi(a[4])), ShapeNamed(a[2]), std::stoi(a[5]));
  std::printf("rounds %zu %zu", rounds.size(), names.size());
  for (const AlternatedRound& round : rounds) {
    for (std::size_t s = 0; s < names.size(); ++s)
      std::printf(" %lld %.9f", static_cast<long long>(round.ops[s]), round.seconds[s]);
  }
  std::printf("\n");
  return 0;
}

// --child SIDE TABLE durable|fast JOURNAL WORKLOAD N DIR; prints "result OPS SECONDS BYTES".
// SIDE: engine, engine+CIPHER, sqlite, sqlcipher; and for the memory rows
// twoindex-disk and twoindex-memory (the engine with the second index, on
// a file with fast commits or in the memory database; BYTES is then what
// the engine's allocator holds at the end of a memory run).
// --child baseline TABLE N: only generates the values (the harness's own memory).
// --child version: prints "version" and the SQLite library's version.
int RunChild(const std::vector<std::string>& a) {
  try {
    if (a.size() == 1 && a[0] == "version") {
      std::printf("version %s\n", sqlite3_libversion());
      return 0;
    }
    if (a.size() == 3 && a[0] == "baseline") {
      const GeneratedValues values(ShapeNamed(a[1]), std::stoi(a[2]));
      std::printf("result %d 0\n", values.records.Rows());
      return 0;
    }
    if (a.size() == 7 && a[0] == "alternate") return RunAlternatedChild(a);
    if (a.size() != 7) throw std::runtime_error("bad child arguments");
    WorkloadConfig config = SideConfig(a[0], a[1], a[2], a[3], a[6]);
    const auto kind = static_cast<WorkloadKind>(std::stoi(a[4]));
    const int n = std::stoi(a[5]);
    std::unique_ptr<Workload> side = MakeSide(a[0], config);
    const Measurement m = RunWorkload(*side, kind, *config.shape, n);
    std::printf("result %lld %.9f %lld\n", static_cast<long long>(m.ops), m.seconds,
                config.memory ? EngineHeldBytes() : FileBytesIn(config.dir));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zid_bench child: %s\n", e.what());
    return 1;
  }
}

// --- parent side ------------------------------------------------------------

struct ChildRun {
  bool ok = false;
  Measurement m;
  long peakKiB = 0;
  long long fileBytes = 0;
};

// A child called with the run's arguments and, last, a fresh directory of
// its own under DIR, removed afterwards.
ChildReply CallInDirectory(const Options& o, const std::vector<std::string>& args) {
  fs::path dir = fs::path(o.dir) / "zid_bench.XXXXXX";
  std::string pattern = dir.string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a run directory in " + o.dir);
  std::vector<std::string> childArgs = args;
  childArgs.push_back(pattern);
  ChildRunOptions options;
  options.executable = ChildExecutable(args.empty() ? "" : args[0]);
  ChildReply reply = CallChild(childArgs, options);
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
  return reply;
}

// One run in a child: a measured run (six arguments) in a directory of its
// own, "result OPS SECONDS [BYTES]".
ChildRun RunInChild(const Options& o, const std::vector<std::string>& args) {
  ChildRunOptions options;
  options.executable = ChildExecutable(args.empty() ? "" : args[0]);
  const ChildReply reply = args.size() == 6 ? CallInDirectory(o, args) : CallChild(args, options);
  ChildRun run;
  run.peakKiB = reply.peakKiB;
  try {
    if (reply.ok && reply.word == "result" && reply.fields.size() >= 2) {
      run.m.ops = std::stoll(reply.fields[0]);
      run.m.seconds = std::stod(reply.fields[1]);
      if (reply.fields.size() > 2) run.fileBytes = std::stoll(reply.fields[2]);
      run.ok = true;
    }
  } catch (const std::exception&) {
    run.ok = false;
  }
  if (!run.ok) {
    std::fprintf(stderr, "zid_bench: run '%s' failed (%s)\n", args.empty() ? "" : args[0].c_str(),
                 reply.ok ? ("unexpected reply '" + reply.word + "'").c_str() : reply.error.c_str());
  }
  return run;
}

// One side's figure from its repeated runs: the median rate and the largest
// peak; a single failed run fails the figure.
SideFigure Figure(const std::vector<ChildRun>& runs) {
  SideFigure f;
  f.state = SideFigure::State::Measured;
  std::vector<double> rates;
  for (const ChildRun& run : runs) {
    if (!run.ok) f.state = SideFigure::State::Failed;
    rates.push_back(run.m.OpsPerSecond());
    f.peakKiB = std::max(f.peakKiB, run.peakKiB);
  }
  f.opsPerSecond = Median(rates);
  return f;
}

std::string FileSystemOf(const std::string& dir) {
  struct statfs info {};
  if (::statfs(dir.c_str(), &info) != 0) return "unknown";
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs (no disk: durable commits cost nothing)";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    default:
      return "other";
  }
}

// The growth table: the integer table at rising N, fast commits, SQLite
// with its rollback journal; each side's file size is that of its last run.
int RunGrowth(const Options& o) {
  const TableShape& shape = IntegerShape();
  std::vector<int> sizes;
  for (long long n = 1000; n <= o.growthMax; n *= 10) sizes.push_back(static_cast<int>(n));
  if (sizes.empty()) Usage();
  std::printf(
      "zid_bench growth: %s table, commits without flush (SQLite synchronous=OFF, rollback journal), "
      "median of %d run(s) per side, SQLite %s, run directories in %s (%s)\n",
      shape.label.c_str(), o.repeat, sqlite3_libversion(), o.dir.c_str(), FileSystemOf(o.dir).c_str());
  for (int n : sizes) {
    const ChildRun base = RunInChild(o, {"baseline", shape.label, std::to_string(n)});
    std::printf("peak memory includes the harness's own %.1f MiB at N = %d\n",
                static_cast<double>(base.peakKiB) / 1024.0, n);
  }
  std::printf("ns/rec: nanoseconds per record, and in brackets the multiple of that at N = %d\n\n", sizes.front());
  std::fflush(stdout);
  GrowthTable table(std::cout);
  table.PrintHeader();
  const WorkloadKind kinds[] = {WorkloadKind::InsertInTransaction, WorkloadKind::Lookup, WorkloadKind::ReadAll};
  for (WorkloadKind kind : kinds) {
    const WorkloadInfo* info = nullptr;
    for (const WorkloadInfo& w : AllWorkloads()) {
      if (w.kind == kind) info = &w;
    }
    const std::string workload = std::to_string(static_cast<int>(kind));
    for (int n : sizes) {
      std::vector<ChildRun> engineRuns, sqliteRuns;
      for (int r = 0; r < o.repeat; ++r) {
        engineRuns.push_back(RunInChild(o, {"engine", shape.label, "fast", "-", workload, std::to_string(n)}));
        sqliteRuns.push_back(RunInChild(
            o, {"sqlite", shape.label, "fast", JournalName(Journal::Rollback), workload, std::to_string(n)}));
      }
      GrowthFigure engine{Figure(engineRuns), engineRuns.back().fileBytes};
      GrowthFigure sqlite{Figure(sqliteRuns), sqliteRuns.back().fileBytes};
      table.PrintRow(info->title, n, engine, sqlite);
    }
  }
  return table.AnyFailed() ? 1 : 0;
}

// The memory rows: fill and scan of the integer table with two indexes,
// memory against a file with fast commits; and the memory the memory
// table holds after its fill against its records' stored size.
int RunMemory(const Options& o) {
  const TableShape& shape = IntegerShape();
  // A stored record: one null bit per field, then each field's bytes (a
  // 64-bit integer, or a text's declared length and its terminator).
  long long recordBytes = static_cast<long long>((shape.fields.size() + 7) / 8);
  for (const FieldSpec& f : shape.fields) recordBytes += f.kind == FieldKind::Integer ? 8 : f.length + 1;
  std::printf(
      "\nmemory rows: the %s table (%s) with indexes %s and %s, N = %d, median of %d run(s); "
      "the memory database against a file with fast commits\n",
      shape.label.c_str(), shape.tableName.c_str(), shape.indexName.c_str(), shape.secondIndexName.c_str(), o.n,
      o.repeat);
  std::printf("%-32s %12s %12s %7s\n", "workload", "disk fast/s", "memory/s", "ratio");
  bool failed = false;
  long long heldBytes = -1, fileBytes = -1;
  for (const WorkloadInfo& w : MemoryWorkloads()) {
    const std::string workload = std::to_string(static_cast<int>(w.kind));
    std::vector<ChildRun> disk, memory;
    for (int r = 0; r < o.repeat; ++r) {
      disk.push_back(RunInChild(o, {"twoindex-disk", shape.label, "fast", "-", workload, std::to_string(o.n)}));
      memory.push_back(RunInChild(o, {"twoindex-memory", shape.label, "fast", "-", workload, std::to_string(o.n)}));
    }
    const SideFigure d = Figure(disk), m = Figure(memory);
    const bool measured = d.state == SideFigure::State::Measured && m.state == SideFigure::State::Measured;
    failed = failed || !measured;
    if (w.kind == WorkloadKind::InsertEach && measured) {
      heldBytes = memory.back().fileBytes;
      fileBytes = disk.back().fileBytes;
    }
    auto rate = [](const SideFigure& f) {
      return f.state == SideFigure::State::Measured ? Format("%.0f", f.opsPerSecond) : std::string("FAILED");
    };
    std::printf("%-32s %12s %12s %7s\n", w.title, rate(d).c_str(), rate(m).c_str(),
                measured && d.opsPerSecond > 0 ? Format("%.2f", m.opsPerSecond / d.opsPerSecond).c_str() : "n/a");
    std::fflush(stdout);
  }
  const double stored = static_cast<double>(o.n) * static_cast<double>(recordBytes);
  if (heldBytes >= 0)
    std::printf(
        "memory after the fill: %.1f MiB held (pages and page cache), records' stored size %.1f MiB "
        "(%lld bytes each), %.2fx; the file: %.1f MiB\n",
        static_cast<double>(heldBytes) / 1048576.0, stored / 1048576.0, recordBytes,
        static_cast<double>(heldBytes) / stored, static_cast<double>(fileBytes) / 1048576.0);
  std::printf("goals: each ratio >= 3, memory held within 1.5x the records' stored size\n");
  return failed ? 1 : 0;
}

int RunParent(const Options& o) {
  std::vector<const TableShape*> shapes;
  for (const TableShape* s : {&QueueShape(), &IntegerShape()}) {
    if (o.table.empty() || o.table == s->label) shapes.push_back(s);
  }
  std::vector<bool> modes;
  if (o.commits.empty() || o.commits == "durable") modes.push_back(true);
  if (o.commits.empty() || o.commits == "fast") modes.push_back(false);
  if (shapes.empty() || modes.empty()) Usage();

  const int durableN = o.durableN > 0 ? o.durableN : o.n;
  std::printf(
      "zid_bench: N = %d (durable rows: %d), median of %d run(s) per side, SQLite %s, run directories in %s (%s)\n",
      o.n, durableN, o.repeat, sqlite3_libversion(), o.dir.c_str(), FileSystemOf(o.dir).c_str());
  std::printf(
      "commits: durable = the engine flushes at commit / SQLite synchronous=FULL; "
      "fast = no flush / synchronous=OFF, and WAL+NORMAL = WAL with synchronous=NORMAL\n");
  for (const TableShape* shape : shapes) {
    const ChildRun base = RunInChild(o, {"baseline", shape->label, std::to_string(o.n)});
    std::printf("peak memory includes the harness's own %.1f MiB (%s table's generated values)\n",
                static_cast<double>(base.peakKiB) / 1024.0, shape->label.c_str());
  }
  if (!EngineSideAvailable()) std::printf("engine side: not built yet (the table dataset has not landed)\n");
  std::printf("\n");
  std::fflush(stdout);

  ComparisonTable table(std::cout);
  table.PrintHeader();
  for (const TableShape* shape : shapes) {
    for (bool durable : modes) {
      const std::string commits = durable ? "durable" : "fast";
      for (const WorkloadInfo& w : AllWorkloads()) {
        const std::string workload = std::to_string(static_cast<int>(w.kind));
        const std::string n = std::to_string(durable ? durableN : o.n);
        const std::vector<Journal> journals =
            durable ? std::vector<Journal>{Journal::Rollback, Journal::Wal}
                    : std::vector<Journal>{Journal::Rollback, Journal::Wal, Journal::WalNormal};
        std::vector<ChildRun> engineRuns;
        std::vector<std::vector<ChildRun>> sqliteRuns(journals.size());
        for (int r = 0; r < o.repeat; ++r) {
          if (EngineSideAvailable()) {
            engineRuns.push_back(RunInChild(o, {"engine", shape->label, commits, "-", workload, n}));
          }
          for (std::size_t j = 0; j < journals.size(); ++j) {
            sqliteRuns[j].push_back(
                RunInChild(o, {"sqlite", shape->label, commits, JournalName(journals[j]), workload, n}));
          }
        }
        const SideFigure engine = EngineSideAvailable() ? Figure(engineRuns) : SideFigure{};
        for (std::size_t j = 0; j < journals.size(); ++j) {
          table.PrintRow(shape->label, commits, w.title, JournalName(journals[j]), engine, Figure(sqliteRuns[j]));
        }
      }
    }
  }
  table.PrintMinRatio();
  std::printf(
      "goals: a fast row is measured against WAL+NORMAL, the SQLite mode that makes the engine's promise "
      "(a power loss loses the last commits, never the file); rollback and WAL with synchronous=OFF "
      "promise nothing and are shown beside it. A durable row is measured against both of its rows "
      "(synchronous=FULL). The min ratio above is over every row.\n");
  bool memoryFailed = false;
  if ((o.table.empty() || o.table == IntegerShape().label) && (o.commits.empty() || o.commits == "fast"))
    memoryFailed = RunMemory(o) != 0;
  return table.AnyFailed() || memoryFailed ? 1 : 0;
}

// The engine's sides of one row from its alternated children: each side's
// median rate over the children (a child's rate is its rounds' operations
// over their time), and each cipher's paired ratios, one per round: its
// rate in that round over the plain side's.
struct AlternatedFigures {
  std::vector<SideFigure> sides;
  std::vector<std::vector<double>> pairedRatios;  // per side; side 0 (plain) has none
};

AlternatedFigures FiguresOf(const std::vector<ChildReply>& replies, std::size_t sides) {
  AlternatedFigures out;
  out.sides.assign(sides, SideFigure{});
  out.pairedRatios.assign(sides, {});
  std::vector<std::vector<double>> rates(sides);
  bool failed = replies.empty();
  for (const ChildReply& reply : replies) {
    try {
      if (!reply.ok || reply.word != "rounds" || reply.fields.size() < 2) throw std::runtime_error("no rounds");
      const std::size_t rounds = std::stoul(reply.fields[0]);
      if (std::stoul(reply.fields[1]) != sides || reply.fields.size() != 2 + rounds * 2 * sides)
        throw std::runtime_error("rounds of another shape");
      std::vector<double> ops(sides, 0), seconds(sides, 0);
      for (std::size_t r = 0; r < rounds; ++r) {
        std::vector<double> rate(sides);
        for (std::size_t s = 0; s < sides; ++s) {
          const std::size_t at = 2 + (r * sides + s) * 2;
          const double turnOps = std::stod(reply.fields[at]), turnSeconds = std::stod(reply.fields[at + 1]);
          ops[s] += turnOps;
          seconds[s] += turnSeconds;
          rate[s] = turnSeconds > 0 ? turnOps / turnSeconds : 0;
        }
        for (std::size_t s = 1; s < sides; ++s) {
          if (rate[0] > 0) out.pairedRatios[s].push_back(rate[s] / rate[0]);
        }
      }
      for (std::size_t s = 0; s < sides; ++s) rates[s].push_back(seconds[s] > 0 ? ops[s] / seconds[s] : 0);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zid_bench: alternated run failed (%s)\n", reply.ok ? e.what() : reply.error.c_str());
      failed = true;
    }
  }
  for (std::size_t s = 0; s < sides; ++s) {
    out.sides[s].state = failed ? SideFigure::State::Failed : SideFigure::State::Measured;
    out.sides[s].opsPerSecond = Median(rates[s]);
  }
  return out;
}

// The queue workloads on the engine plain and with each cipher, and on
// SQLite plain and SQLCipher: ops/s of each, each cipher's share of the
// plain engine's rate with the spread of that share, SQLCipher's of plain
// SQLite's, and the engine's last cipher against SQLCipher. The engine's
// sides run in one child taking turns round by round (RunAlternated), and
// a cipher's ratio is the median of its rounds' paired ratios, shown with
// their quartiles; SQLite and SQLCipher are two programs, run one after
// the other after the engine's child, R times each.
int RunEncryption(const Options& o) {
  const bool durable = o.commits == "durable";
  const std::string commits = durable ? "durable" : "fast";
  const int n = durable && o.durableN > 0 ? o.durableN : o.n;
  const Journal journal = durable ? Journal::Wal : Journal::WalNormal;
  std::string engineSides = "engine";
  for (const std::string& cipher : o.ciphers) engineSides += ",engine+" + cipher;
  const std::size_t sqlite = 1 + o.ciphers.size();
  const bool sqlcipherBuilt = SideBuilt("sqlcipher");
  std::string sqlcipherVersion = "not built (zid_bench_sqlcipher needs libsqlcipher-dev)";
  if (sqlcipherBuilt) {
    ChildProcess::Options childOptions;
    childOptions.captureOutput = true;
    const ChildOutcome outcome = ChildProcess::Run({ChildExecutable("sqlcipher"), "--child", "version"}, childOptions);
    std::istringstream in(outcome.output);
    std::string word, version;
    if (in >> word >> version && word == "version") sqlcipherVersion = "on SQLite " + version;
  }
  std::printf("zid_bench --encryption: queue table, %s commits, N = %d, %d run(s), run directories in %s (%s)\n",
              commits.c_str(), n, o.repeat, o.dir.c_str(), FileSystemOf(o.dir).c_str());
  std::printf(
      "SQLite %s and SQLCipher %s: WAL, synchronous=%s; SQLCipher AES-256 with its page HMAC and key "
      "derivation as shipped, 4096-byte pages. Each run's clock starts after the database is open "
      "(keys derived).\n",
      sqlite3_libversion(), sqlcipherVersion.c_str(), durable ? "FULL" : "NORMAL");
  std::printf(
      "The engine's sides take turns in one process: rows 1 and 5 in %d slices of their commits, rows 2-4 "
      "in whole passes (at least %d each); ratio = the median of the rounds' paired ratios (cipher against "
      "plain in the same round), q1-q3 their quartiles. SQLite and SQLCipher: the median of their runs; "
      "SQLCipher against plain SQLite; the engine with %s against SQLCipher.\n",
      kAlternatedSlices, kMinAlternatedRounds, o.ciphers.back().c_str());
  std::printf("Goals: Rijndael at >= 0.80 of plain (fast) and >= 0.95 (durable); Rijndael_256 >= SQLCipher.\n\n");
  std::printf("%-28s %11s", "workload", "plain");
  for (const std::string& cipher : o.ciphers) std::printf(" %12s %5s %9s", cipher.c_str(), "ratio", "q1-q3");
  std::printf(" %10s %10s %5s %8s\n", "SQLite", "SQLCipher", "ratio", "vs SQLC.");
  bool failed = false;
  for (const WorkloadInfo& w : AllWorkloads()) {
    const std::string workload = std::to_string(static_cast<int>(w.kind));
    std::vector<ChildReply> engineReplies;
    std::vector<ChildRun> sqliteRuns, sqlcipherRuns;
    for (int r = 0; r < o.repeat; ++r) {
      engineReplies.push_back(
          CallInDirectory(o, {"alternate", engineSides, QueueShape().label, commits, workload, std::to_string(n)}));
      const std::vector<std::string> sqliteArgs = {QueueShape().label, commits, JournalName(journal), workload,
                                                   std::to_string(n)};
      auto with = [&](const std::string& side) {
        std::vector<std::string> args = {side};
        args.insert(args.end(), sqliteArgs.begin(), sqliteArgs.end());
        return args;
      };
      sqliteRuns.push_back(RunInChild(o, with("sqlite")));
      if (sqlcipherBuilt) sqlcipherRuns.push_back(RunInChild(o, with("sqlcipher")));
    }
    const AlternatedFigures engine = FiguresOf(engineReplies, sqlite);
    std::vector<SideFigure> figures = engine.sides;
    figures.push_back(Figure(sqliteRuns));
    figures.push_back(sqlcipherRuns.empty() ? SideFigure{} : Figure(sqlcipherRuns));
    for (const SideFigure& f : figures) failed = failed || f.state == SideFigure::State::Failed;
    auto rate = [&](std::size_t s) {
      const SideFigure& f = figures[s];
      return f.state == SideFigure::State::Measured ? Format("%.0f", f.opsPerSecond)
             : f.state == SideFigure::State::Failed ? std::string("FAILED")
                                                    : std::string("n/a");
    };
    auto ratio = [&](std::size_t s, std::size_t base) {
      const SideFigure &f = figures[s], &b = figures[base];
      if (f.state != SideFigure::State::Measured || b.state != SideFigure::State::Measured || b.opsPerSecond <= 0)
        return std::string("n/a");
      return Format("%.2f", f.opsPerSecond / b.opsPerSecond);
    };
    std::printf("%-28s %11s", w.title, rate(0).c_str());
    for (std::size_t c = 1; c < sqlite; ++c) {
      const std::vector<double>& paired = engine.pairedRatios[c];
      const bool measured = figures[c].state == SideFigure::State::Measured && !paired.empty();
      std::printf(" %12s %5s %9s", rate(c).c_str(), measured ? Format("%.2f", Median(paired)).c_str() : "n/a",
                  measured
                      ? (Format("%.2f", Quantile(paired, 0.25)) + "-" + Format("%.2f", Quantile(paired, 0.75))).c_str()
                      : "");
    }
    std::printf(" %10s %10s %5s %8s\n", rate(sqlite).c_str(), rate(sqlite + 1).c_str(),
                ratio(sqlite + 1, sqlite).c_str(), ratio(sqlite - 1, sqlite + 1).c_str());
    std::fflush(stdout);
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--child") return RunChild({args.begin() + 1, args.end()});
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--encryption") {
      o.encryption = true;
      continue;
    }
    if (a == "--memory") {
      o.memory = true;
      continue;
    }
    if (a == "--ciphers" && i + 1 < args.size()) {
      o.ciphers.clear();
      std::istringstream list(args[++i]);
      for (std::string name; std::getline(list, name, ',');) {
        if (!zid::ZIDCipherCodeFromText(name)) Usage();
        o.ciphers.push_back(name);
      }
      if (o.ciphers.empty()) Usage();
      continue;
    }
    if (i + 1 >= args.size()) Usage();
    const std::string& v = args[++i];
    if (a == "--n") {
      o.n = std::atoi(v.c_str());
      if (o.n <= 0) Usage();
    } else if (a == "--durable-n") {
      o.durableN = std::atoi(v.c_str());
      if (o.durableN <= 0) Usage();
    } else if (a == "--repeat") {
      o.repeat = std::atoi(v.c_str());
      if (o.repeat <= 0) Usage();
    } else if (a == "--dir") {
      o.dir = v;
    } else if (a == "--table") {
      o.table = v;
    } else if (a == "--commits") {
      o.commits = v;
    } else if (a == "--growth") {
      o.growthMax = std::atoi(v.c_str());
      if (o.growthMax < 1000) Usage();
    } else {
      Usage();
    }
  }
  if (o.dir.empty()) o.dir = fs::temp_directory_path().string();
  try {
    fs::create_directories(o.dir);
    o.dir = fs::canonical(o.dir).string();
    if (o.growthMax > 0) return RunGrowth(o);
    if (o.memory) return RunMemory(o);
    return o.encryption ? RunEncryption(o) : RunParent(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zid_bench: %s\n", e.what());
    return 1;
  }
}
