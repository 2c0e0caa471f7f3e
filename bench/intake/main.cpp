// intake_bench: the station's intake rate, measured on the real station.
//   intake_bench [--n N] [--clients C] [--station PATH] [--zid PATH] [--dump-beside]
//   intake_bench [--n N] [--clients C] --port P     (a station already running here)
// Starts the station (a copy of PATH, default: vostrelinha beside this
// program) offscreen in a temporary directory, sends N record lines
// (default 10000), each over its own connection, from C senders at a time
// (default 1), and prints records per second, the 50th/99th percentile of
// the time from connect to "RecvOk", and the station's peak memory and CPU
// time. With
// --port it sends to a station already listening on that local port instead
// (its memory is then not known here). With --dump-beside a `zid dump` of
// the queue table runs again and again beside the station while the records
// go in (a report reading the file the station holds), and the dumps that
// ran and failed are counted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "intake_client.h"
#include "station_under_test.h"
#include "table_shape.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  int n = 10000;
  int clients = 1;
  std::string station;
  std::string zid;
  int port = 0;  // a running station's; 0: start one
  bool dumpBeside = false;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: intake_bench [--n N] [--clients C] [--station PATH] [--zid PATH | --port P] [--dump-beside]\n");
  std::exit(2);
}

// Size and modification time of the station's database file.
struct DatabaseFileState {
  bool exists = false;
  double kib = 0;
  fs::file_time_type modified{};
  static DatabaseFileState Of(const fs::path& path) {
    DatabaseFileState state;
    std::error_code error;
    state.exists = fs::exists(path, error);
    if (state.exists) {
      state.kib = static_cast<double>(fs::file_size(path, error)) / 1024;
      state.modified = fs::last_write_time(path, error);
    }
    return state;
  }
  bool operator==(const DatabaseFileState&) const = default;
};

// The p-th percentile (0..100) of sorted values, nearest rank.
double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  std::size_t rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<std::size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

struct IntakeFigures {
  int acknowledged = 0;
  double seconds = 0;
  std::vector<double> latencies;  // microseconds, sorted
  double firstTenthP50 = 0;       // of the records sent first / last: a station that slows
  double lastTenthP50 = 0;        // down as its queue grows shows here
  std::string firstError;
};

// Sends records 0..n-1 from `clients` senders at a time.
IntakeFigures Send(int port, int n, int clients) {
  std::vector<double> latencies(static_cast<std::size_t>(n), 0);
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::mutex errorLock;
  std::string firstError;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (int c = 0; c < clients; ++c) {
    senders.emplace_back([&] {
      for (int i = next++; i < n; i = next++) {
        const SendResult r = SendRecordLine(port, QueueRecordLine(i));
        latencies[static_cast<std::size_t>(i)] = r.micros;
        if (!r.acknowledged) {
          ++failures;
          std::lock_guard<std::mutex> lock(errorLock);
          if (firstError.empty()) firstError = "record " + std::to_string(i) + ": " + r.error;
        }
      }
    });
  }
  for (std::thread& t : senders) t.join();
  IntakeFigures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.acknowledged = n - failures.load();
  const std::size_t tenth = std::max<std::size_t>(1, latencies.size() / 10);
  auto medianOf = [](std::vector<double> part) {
    std::sort(part.begin(), part.end());
    return Percentile(part, 50);
  };
  f.firstTenthP50 = medianOf({latencies.begin(), latencies.begin() + static_cast<std::ptrdiff_t>(tenth)});
  f.lastTenthP50 = medianOf({latencies.end() - static_cast<std::ptrdiff_t>(tenth), latencies.end()});
  std::sort(latencies.begin(), latencies.end());
  f.latencies = std::move(latencies);
  f.firstError = firstError;
  return f;
}

void PrintFigures(const IntakeFigures& f) {
  std::printf("records/s: %.0f (%d acknowledged in %.2f s)\n", f.acknowledged / f.seconds, f.acknowledged, f.seconds);
  std::printf("connect to RecvOk: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", Percentile(f.latencies, 50) / 1000,
              Percentile(f.latencies, 99) / 1000, f.latencies.empty() ? 0 : f.latencies.back() / 1000);
  std::printf("p50 of the first / last tenth sent: %.3f ms / %.3f ms\n", f.firstTenthP50 / 1000, f.lastTenthP50 / 1000);
}

int RunAgainstPort(const Options& o) {
  std::printf("intake_bench: N = %d record lines, one connection each, %d sender(s) at a time\n", o.n, o.clients);
  std::printf("station: already running on port %d\n", o.port);
  const IntakeFigures f = Send(o.port, o.n, o.clients);
  PrintFigures(f);
  if (f.acknowledged < o.n) {
    std::printf("FAILED: %d record line(s) not acknowledged; first: %s\n", o.n - f.acknowledged, f.firstError.c_str());
    return 1;
  }
  return 0;
}

int Run(const Options& o) {
  if (o.port > 0) return RunAgainstPort(o);
  StationUnderTest station(o.station, o.zid);
  station.Start();
  const fs::path database = fs::path(station.Dir()) / "Fila.zid";
  const DatabaseFileState before = DatabaseFileState::Of(database);
  // zid dump of the queue table, one after the other, until the records are in.
  std::atomic<bool> sending{true};
  int dumps = 0, failedDumps = 0;
  std::string firstDumpFailure;
  std::thread dumper;
  if (o.dumpBeside) {
    dumper = std::thread([&] {
      ChildProcess::Options options;
      options.silenceOutput = true;
      options.errorFile = (fs::path(station.Dir()) / "dump-errors.txt").string();
      while (sending) {
        const ChildOutcome dump = ChildProcess::Run({o.zid, "dump", database.string(), "Fila"}, options);
        ++dumps;
        if (!dump.Succeeded()) {
          ++failedDumps;
          if (firstDumpFailure.empty()) {
            std::ifstream in(options.errorFile);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            firstDumpFailure = dump.Describe() + " " + text;
          }
        }
      }
    });
  }
  const IntakeFigures f = Send(station.Port(), o.n, o.clients);
  sending = false;
  if (dumper.joinable()) dumper.join();
  const int failures = o.n - f.acknowledged;

  const ChildOutcome stopped = station.Stop();
  const DatabaseFileState after = DatabaseFileState::Of(database);

  std::printf("intake_bench: N = %d record lines, one connection each, %d sender(s) at a time\n", o.n, o.clients);
  std::printf("station: %s\n", o.station.c_str());
  if (!before.exists) {
    std::printf("Fila.zid: none (the zid tool offers no create-queue)\n");
  } else {
    // Whether the station kept its queue in the file shows in the file itself.
    std::printf("Fila.zid: made by zid create-queue, %.1f KiB before the run, %.1f KiB after, %s\n", before.kib,
                after.kib,
                before == after ? "unchanged (the station kept its queue elsewhere)" : "written by the station");
  }
  PrintFigures(f);
  if (o.dumpBeside)
    std::printf("zid dump beside the station: %d dumps, %d failed%s%s\n", dumps, failedDumps,
                failedDumps > 0 ? "; first: " : "", firstDumpFailure.c_str());
  std::printf("station peak memory: %.1f MiB (%s)\n", static_cast<double>(stopped.peakRssKiB) / 1024.0,
              stopped.Describe().c_str());
  // The whole run, start-up and close included.
  std::printf("station CPU time: %.2f s, %.3f ms per record\n", stopped.cpuSeconds,
              f.acknowledged > 0 ? stopped.cpuSeconds * 1000 / f.acknowledged : 0.0);
  if (failures > 0) {
    std::printf("FAILED: %d record line(s) not acknowledged; first: %s\n%s", failures, f.firstError.c_str(),
                station.LogTail().c_str());
    return 1;
  }
  if (!stopped.Succeeded()) {
    std::printf("FAILED: the station did not close cleanly (%s)\n%s", stopped.Describe().c_str(),
                station.LogTail().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const fs::path here = fs::path(SelfExecutable()).parent_path();
  o.station = (here / "vostrelinha").string();
  o.zid = (here / "zid").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dump-beside") {
      o.dumpBeside = true;
      continue;
    }
    if (i + 1 >= argc) Usage();
    const std::string v = argv[++i];
    if (a == "--n") {
      o.n = std::atoi(v.c_str());
    } else if (a == "--clients") {
      o.clients = std::atoi(v.c_str());
    } else if (a == "--station") {
      o.station = fs::absolute(v).string();
    } else if (a == "--port") {
      o.port = std::atoi(v.c_str());
      if (o.port <= 0 || o.port > 65535) Usage();
    } else if (a == "--zid") {
      o.zid = fs::absolute(v).string();
    } else {
      Usage();
    }
  }
  if (o.n <= 0 || o.clients <= 0) Usage();
  try {
    return Run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "intake_bench: %s\n", e.what());
    return 1;
  }
}
