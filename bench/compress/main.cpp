// compress_bench: speed (MB/s of plain bytes) and ratio (plain / compressed)
// of the engine's buffer compressors ZLIB, BZIP and PPM at modes 1, 6 and 9
// on one text corpus, beside the gzip and bzip2 command-line tools and
// 7-Zip's PPMd coder (Debian package 7zip: a later PPMd variant in another
// format, so only speed and ratio compare) at the order and memory of each
// PPM mode, on the same bytes. The corpus is the plain documentation files
// of Debian's git package (/usr/share/doc/git, sorted by path, about 2 MB),
// or the file given with --corpus. Each compressor runs on the whole corpus
// as one buffer, after a small warm-up call, --repeat times (default 3); the
// fastest run counts. The tools are timed as whole commands, file to file,
// start-up included; 7-Zip's packed size is its archive's.
//
// With --alternate ROUNDS it compares PPM at one mode (--mode, default 6)
// with 7-Zip's PPMd alone, runs alternated, medians (see alternated.h).
//
//   compress_bench [--corpus FILE] [--dir SCRATCH] [--repeat N]
//   compress_bench --alternate ROUNDS [--mode M] [--corpus FILE] [--dir SCRATCH]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "alternated.h"
#include "compress/compression.h"
#include "compress/ppmd_buffer.h"  // the order and memory of each PPM mode

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> DefaultCorpus() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator("/usr/share/doc/git", ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() != ".gz") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::vector<uint8_t> corpus;
  for (const auto& f : files) {
    auto bytes = ReadAll(f);
    corpus.insert(corpus.end(), bytes.begin(), bytes.end());
  }
  return corpus;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int repeat = 3;

// The fastest of `repeat` runs of f, in seconds; negative when a run fails.
template <typename F>
double Fastest(F f) {
  double best = -1;
  for (int i = 0; i < repeat; ++i) {
    auto t0 = Clock::now();
    if (!f()) return -1;
    const double s = Seconds(t0, Clock::now());
    if (best < 0 || s < best) best = s;
  }
  return best;
}

void Row(const std::string& name, size_t plain, size_t packed, double cs, double ds) {
  const double mb = plain / 1e6;
  std::printf("%-14s %10zu %8.2f %12.1f %12.1f\n", name.c_str(), packed, double(plain) / double(packed), mb / cs,
              mb / ds);
}

// Times one command line (through the shell) and returns its seconds.
double TimeCommand(const std::string& command) {
  return Fastest([&] { return std::system(command.c_str()) == 0; });
}

// 7-Zip's command-line program, or empty when it is not installed.
std::string SevenZip() {
  for (const char* name : {"7zz", "7z"}) {
    if (std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0) return name;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpusPath, dir = fs::temp_directory_path().string();
  int alternate = 0, alternateMode = 6;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--corpus") corpusPath = argv[i + 1];
    else if (a == "--dir") dir = argv[i + 1];
    else if (a == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--alternate") alternate = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--mode") alternateMode = std::atoi(argv[i + 1]);
  }
  const std::vector<uint8_t> corpus = corpusPath.empty() ? DefaultCorpus() : ReadAll(corpusPath);
  if (corpus.empty()) {
    std::cerr << "compress_bench: no corpus (install git's documentation or pass --corpus FILE)\n";
    return 1;
  }
  if (alternate > 0) {
    return zid::bench::RunAlternated(corpus, static_cast<uint8_t>(alternateMode), alternate, dir, SevenZip());
  }
  std::printf("corpus: %zu bytes\n\n", corpus.size());
  std::printf("%-14s %10s %8s %12s %12s\n", "compressor", "packed", "ratio", "comp MB/s", "decomp MB/s");
  int status = 0;
  for (uint8_t alg : {zid::kCompressionZlib, zid::kCompressionBzip, zid::kCompressionPpm}) {
    for (uint8_t mode : {1, 6, 9}) {
      std::vector<uint8_t> packed, plain;
      // One small call first, so that PPM's model memory (kept between
      // calls of the same size) is not allocated inside the timing.
      auto pack = [&](size_t n) { return zid::CompressBuffer(alg, mode, corpus.data(), n, packed); };
      pack(1000);
      const double cs = Fastest([&] { return pack(corpus.size()); });
      const double ds = cs < 0 ? -1 : Fastest([&] {
        return zid::DecompressBuffer(alg, packed.data(), packed.size(), corpus.size(), plain);
      });
      const std::string name = std::string(zid::CompressionAlgorithmName(alg)) + " " + std::to_string(mode);
      if (ds < 0 || plain != corpus) {
        std::printf("%-14s FAILED\n", name.c_str());
        status = 1;
        continue;
      }
      Row(name, corpus.size(), packed.size(), cs, ds);
    }
  }
  // The command-line tools on the same bytes, file to file.
  const std::string in = dir + "/compress_bench.in", out = dir + "/compress_bench.out";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(corpus.data()), static_cast<std::streamsize>(corpus.size()));
  for (const char* tool : {"gzip", "bzip2"}) {
    for (int level : {1, 6, 9}) {
      const std::string c = std::string(tool) + " -c -" + std::to_string(level) + " " + in + " > " + out;
      const std::string d = std::string(tool) + " -d -c " + out + " > /dev/null";
      const double cs = TimeCommand(c);
      const double ds = TimeCommand(d);
      if (cs < 0 || ds < 0) {
        std::printf("%-14s not run\n", tool);
        continue;
      }
      Row(std::string(tool) + " -" + std::to_string(level), corpus.size(), fs::file_size(out), cs, ds);
    }
  }
  // 7-Zip's PPMd at each PPM mode's order and memory.
  const std::string sevenZip = SevenZip(), archive = dir + "/compress_bench.7z";
  for (uint8_t mode : {1, 6, 9}) {
    const auto p = zid::PpmdModeParameters(mode);
    const std::string name = "7z PPMd o" + std::to_string(p->order);
    if (sevenZip.empty()) {
      std::printf("%-14s not run (no 7zz or 7z)\n", name.c_str());
      break;
    }
    // `a` adds to an archive that exists, so each run starts without one.
    const std::string c = "rm -f " + archive + " && " + sevenZip +
                          " a -bd -bso0 -bsp0 -m0=PPMd:o=" + std::to_string(p->order) +
                          ":mem=" + std::to_string(p->memoryMB) + "m " + archive + " " + in;
    const std::string d = sevenZip + " x -bd -so " + archive + " > /dev/null";
    const double cs = TimeCommand(c);
    const double ds = TimeCommand(d);
    if (cs < 0 || ds < 0) {
      std::printf("%-14s not run\n", name.c_str());
      continue;
    }
    Row(name, corpus.size(), fs::file_size(archive), cs, ds);
  }
  fs::remove(in);
  fs::remove(out);
  fs::remove(archive);
  return status;
}
