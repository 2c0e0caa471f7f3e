// `zid compress IN OUT --algorithm ZLIB|BZIP|PPM --mode M` and
// `zid decompress IN OUT --algorithm ZLIB|BZIP|PPM --size N`: the engine's
// one-buffer compressors run on a whole file, so that stored values can be
// pulled apart by hand and the coders checked against other programs. OUT is
// exactly what the buffer function produces, written whole or not at all
// (output_file.h), so OUT may also be IN. "-" is standard input (IN) or
// output (OUT).
#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "command.h"
#include "compress/compression.h"
#include "output_file.h"

namespace zid::tool {
namespace {

struct Options {
  std::string in, out;
  uint8_t algorithm = kCompressionNone;
  long long number = -1;  // --mode or --size
};

bool ParseNumber(const std::string& text, long long& value) {
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, value);
  return r.ec == std::errc() && r.ptr == end;
}

// IN OUT --algorithm NAME --<numberFlag> N, flags in any order after the files.
bool Parse(const std::vector<std::string>& args, const std::string& numberFlag, Options& o) {
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--algorithm" && i + 1 < args.size()) {
      o.algorithm = CompressionAlgorithmFromName(args[++i]);
      if (o.algorithm == kCompressionNone) return false;
    } else if (args[i] == numberFlag && i + 1 < args.size()) {
      if (!ParseNumber(args[++i], o.number) || o.number < 0) return false;
    } else if (args[i].rfind("--", 0) == 0) {
      return false;
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2 || o.algorithm == kCompressionNone || o.number < 0) return false;
  o.in = files[0];
  o.out = files[1];
  return true;
}

// The whole of IN ("-": standard input).
bool ReadAll(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream file;
  if (path != "-") file.open(path, std::ios::binary);
  std::istream& in = path == "-" ? std::cin : file;
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// "" when the whole of bytes is in place at path, else why not.
std::string WriteAll(const std::string& path, const std::vector<uint8_t>& bytes, std::ostream& standardOutput) {
  OutputFile file(path, standardOutput);
  if (std::string problem = file.Open(); !problem.empty()) return problem;
  file.Stream().write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file.Commit();
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool compress) {
  const char* usage = compress ? "usage: zid compress IN OUT --algorithm ZLIB|BZIP|PPM --mode M\n"
                               : "usage: zid decompress IN OUT --algorithm ZLIB|BZIP|PPM --size N\n";
  Options o;
  if (!Parse(args, compress ? "--mode" : "--size", o) || (compress && (o.number < 1 || o.number > 9))) {
    err << usage;
    return 2;
  }
  std::vector<uint8_t> input, output;
  if (!ReadAll(o.in, input)) {
    err << "zid: cannot read " << o.in << "\n";
    return 1;
  }
  const bool ok =
      compress ? CompressBuffer(o.algorithm, static_cast<uint8_t>(o.number), input.data(), input.size(), output)
               : DecompressBuffer(o.algorithm, input.data(), input.size(), static_cast<size_t>(o.number), output);
  if (!ok) {
    err << "zid: " << (compress ? "compression" : "decompression") << " failed\n";
    return 1;
  }
  if (!compress && output.size() != static_cast<size_t>(o.number)) {
    err << "zid: decompressed " << output.size() << " bytes, expected " << o.number << "\n";
    return 1;
  }
  if (const std::string problem = WriteAll(o.out, output, out); !problem.empty()) {
    err << "zid: " << problem << "\n";
    return 1;
  }
  return 0;
}

int Compress(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return Run(args, out, err, true);
}

int Decompress(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return Run(args, out, err, false);
}

const ZidCommandRegistrar kCompress({"compress", "compress IN OUT --algorithm A --mode M",
                                     "compress a file as one buffer (ZLIB, BZIP or PPM)", &Compress});
const ZidCommandRegistrar kDecompress({"decompress", "decompress IN OUT --algorithm A --size N",
                                       "decompress one buffer of N plain bytes", &Decompress});

}  // namespace
}  // namespace zid::tool
