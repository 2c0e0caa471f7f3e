// PPM against 7-Zip's PPMd, alternated: each round times PPM and 7-Zip
// compressing, then both decompressing, the one that goes first changing
// from round to round. Wall time and CPU time are both kept (CPU time moves
// less with the other work of a shared machine). 7-Zip runs as a whole
// command, so its start-up (process, codec set-up, model memory, archive
// file) is timed alone on a one-byte file in each round, and its speeds are
// also shown less that median start-up. Medians of all rounds are printed.
#include "alternated.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "compress/compression.h"
#include "compress/ppmd_buffer.h"

namespace zid::bench {
namespace {

namespace fs = std::filesystem;

struct Times {
  double wall = 0, cpu = 0;
};

double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ChildrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Times f, in this process or (children) in the commands it runs; false from
// f makes the times negative.
Times Time(const std::function<bool()>& f, bool children) {
  const auto cpu = children ? ChildrenCpu : ProcessCpu;
  const double c0 = cpu();
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = f();
  const auto t1 = std::chrono::steady_clock::now();
  if (!ok) return {-1, -1};
  return {std::chrono::duration<double>(t1 - t0).count(), cpu() - c0};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
  std::vector<double> wall, cpu;
  void Add(Times t) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
  Times Median() const { return {bench::Median(wall), bench::Median(cpu)}; }
};

std::string LoadAverage() {
  double l[3] = {};
  if (getloadavg(l, 3) != 3) return "unknown";
  char s[64];
  std::snprintf(s, sizeof s, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return s;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t n) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(n));
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int RunAlternated(const std::vector<uint8_t>& corpus, uint8_t mode, int rounds, const std::string& dir,
                  const std::string& sevenZip) {
  const auto p = PpmdModeParameters(mode);
  if (!p) {
    std::fprintf(stderr, "compress_bench: mode %d is not 1..9\n", mode);
    return 2;
  }
  if (sevenZip.empty()) {
    std::fprintf(stderr, "compress_bench: 7-Zip (7zz or 7z) is not installed\n");
    return 2;
  }
  const std::string in = dir + "/compress_bench.in", tiny = dir + "/compress_bench.tiny",
                    archive = dir + "/compress_bench.7z", tinyArchive = dir + "/compress_bench.tiny.7z";
  WriteFile(in, corpus.data(), corpus.size());
  const uint8_t one = 'a';
  WriteFile(tiny, &one, 1);
  const std::string options =
      " a -bd -bso0 -bsp0 -m0=PPMd:o=" + std::to_string(p->order) + ":mem=" + std::to_string(p->memoryMB) + "m ";
  auto pack7z = [&](const std::string& a, const std::string& f) {
    return [&, a, f] { return Run("rm -f " + a + " && " + sevenZip + options + a + " " + f); };
  };
  auto unpack7z = [&](const std::string& a) {
    return [&, a] { return Run(sevenZip + " x -bd -so " + a + " > /dev/null"); };
  };

  std::vector<uint8_t> packed, plain, first;
  auto packPpm = [&] { return CompressBuffer(kCompressionPpm, mode, corpus.data(), corpus.size(), packed); };
  auto unpackPpm = [&] {
    return DecompressBuffer(kCompressionPpm, packed.data(), packed.size(), corpus.size(), plain);
  };
  // One call first, so that the model memory (kept between calls of the same
  // size) is had before the timing, and the bytes every run must give.
  if (!packPpm() || !unpackPpm() || plain != corpus) {
    std::fprintf(stderr, "compress_bench: PPM %d failed on the corpus\n", mode);
    return 1;
  }
  first = packed;

  const std::string loadBefore = LoadAverage();
  Series ppmC, ppmD, zC, zD, startC, startD;
  for (int r = 0; r < rounds; ++r) {
    const bool ppmFirst = r % 2 == 0;
    Times a, b;
    for (int step = 0; step < 2; ++step) {
      if ((step == 0) == ppmFirst) {
        a = Time(packPpm, false);
        ppmC.Add(a);
      } else {
        b = Time(pack7z(archive, in), true);
        zC.Add(b);
      }
    }
    for (int step = 0; step < 2; ++step) {
      if ((step == 0) == ppmFirst) {
        ppmD.Add(Time(unpackPpm, false));
      } else {
        zD.Add(Time(unpack7z(archive), true));
      }
    }
    startC.Add(Time(pack7z(tinyArchive, tiny), true));
    startD.Add(Time(unpack7z(tinyArchive), true));
    if (a.wall < 0 || b.wall < 0 || ppmD.wall.back() < 0 || zD.wall.back() < 0 || packed != first || plain != corpus) {
      std::fprintf(stderr, "compress_bench: round %d failed\n", r + 1);
      return 1;
    }
  }
  const std::string loadAfter = LoadAverage();

  const double mb = double(corpus.size()) / 1e6;
  const size_t zPacked = fs::file_size(archive);
  const Times pc = ppmC.Median(), pd = ppmD.Median(), zc = zC.Median(), zd = zD.Median(), sc = startC.Median(),
              sd = startD.Median();
  std::printf("PPM %d against 7-Zip's PPMd o%d mem=%dm: %zu bytes, %d rounds alternated, medians\n", mode, p->order,
              p->memoryMB, corpus.size(), rounds);
  std::printf("load average before %s, after %s\n\n", loadBefore.c_str(), loadAfter.c_str());
  std::printf("%-20s %9s %7s %18s %18s\n", "", "packed", "ratio", "comp MB/s wall  cpu", "decomp MB/s wall  cpu");
  auto row = [&](const char* name, size_t n, Times c, Times d) {
    std::printf("%-20s %9zu %7.3f %9.2f %8.2f %9.2f %8.2f\n", name, n, double(corpus.size()) / double(n), mb / c.wall,
                mb / c.cpu, mb / d.wall, mb / d.cpu);
  };
  row(("PPM " + std::to_string(mode)).c_str(), first.size(), pc, pd);
  row(("7z PPMd o" + std::to_string(p->order)).c_str(), zPacked, zc, zd);
  const Times zcNet{zc.wall - sc.wall, zc.cpu - sc.cpu}, zdNet{zd.wall - sd.wall, zd.cpu - sd.cpu};
  row("7z less start-up", zPacked, zcNet, zdNet);
  std::printf("\n7z start-up (one-byte file): compress %.1f ms wall %.1f ms cpu, extract %.1f ms wall %.1f ms cpu\n",
              sc.wall * 1e3, sc.cpu * 1e3, sd.wall * 1e3, sd.cpu * 1e3);
  std::printf(
      "PPM speed / 7z speed: compress %.3f wall %.3f cpu (less start-up %.3f wall %.3f cpu), "
      "decompress %.3f wall %.3f cpu (less start-up %.3f wall %.3f cpu)\n",
      zc.wall / pc.wall, zc.cpu / pc.cpu, zcNet.wall / pc.wall, zcNet.cpu / pc.cpu, zd.wall / pd.wall, zd.cpu / pd.cpu,
      zdNet.wall / pd.wall, zdNet.cpu / pd.cpu);
  std::printf("PPM packed size / 7z's: %.4f\n", double(first.size()) / double(zPacked));
  for (const auto& f : {in, tiny, archive, tinyArchive}) fs::remove(f);
  return 0;
}

}  // namespace zid::bench
