// `zid compress` and `zid decompress` on the PPMd reference buffers and on
// the library compressors, run as the real executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "run_tool.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

// Fixture for the tests that run the zid executable with arguments and the scratch directory
// `dir_`, then compare files byte for byte.
class ZidCompressTest : public ::testing::Test {
 protected:
  void SetUp() override {}
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Builds the path of a reference buffer under the directory the ZID_PPMD_DATA_DIR macro names.
  static std::string Data(const std::string& name) { return std::string(ZID_PPMD_DATA_DIR) + "/" + name; }
  test::ToolResult Zid(const std::vector<std::string>& args) { return test::RunTool("zid", args, dir_); }
  test::TempDir scratch_{"zidcompress"};
  std::string dir_ = scratch_.String();
};

// For six inputs and every mode 1 to 9, compressing must give exactly the stored reference stream,
// and decompressing that reference must give the input back, so the check runs in both directions.
TEST_F(ZidCompressTest, PpmWritesAndReadsEveryReferenceBufferExactly) {
  const char* const kInputs[] = {"one_byte_A",     "abracadabra_1000",   "zeros_100000",
                                 "lcg_random_64k", "english_words_200k", "lcg_random_512k"};
  for (const char* input : kInputs) {
    const std::string in = Data(std::string(input) + ".in");
    // Decompression takes the plain length through --size, so it is taken from the input file
    // itself.
    const std::string size = std::to_string(Slurp(in).size());
    for (int mode = 1; mode <= 9; ++mode) {
      SCOPED_TRACE(std::string(input) + " mode " + std::to_string(mode));
      const std::string ref = Data(std::string(input) + ".mode" + std::to_string(mode) + ".ppmd");
      auto r = Zid({"compress", in, dir_ + "/packed", "--algorithm", "PPM", "--mode", std::to_string(mode)});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      // EXPECT_TRUE on == keeps a failure from printing both large buffers.
      EXPECT_TRUE(Slurp(dir_ + "/packed") == Slurp(ref));
      // The lower-case "ppm" here, against "PPM" above, shows the algorithm name is read either
      // way.
      r = Zid({"decompress", ref, dir_ + "/unpacked", "--algorithm", "ppm", "--size", size});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(Slurp(dir_ + "/unpacked") == Slurp(in));
    }
  }
}

TEST_F(ZidCompressTest, LibraryCompressorsRoundTripAndErrorsAreReported) {
  const std::string in = Data("english_words_200k.in");
  for (const char* alg : {"ZLIB", "BZIP"}) {
    auto r = Zid({"compress", in, dir_ + "/p", "--algorithm", alg, "--mode", "6"});
    ASSERT_EQ(r.exitCode, 0) << alg << r.err;
    // The word list must shrink below a third of its 204800 bytes under both library compressors.
    EXPECT_LT(Slurp(dir_ + "/p").size(), 204800u / 3) << alg;
    r = Zid({"decompress", dir_ + "/p", dir_ + "/u", "--algorithm", alg, "--size", "204800"});
    ASSERT_EQ(r.exitCode, 0) << alg << r.err;
    EXPECT_EQ(Slurp(dir_ + "/u"), Slurp(in)) << alg;
    // A --size smaller than the real plain length must fail with exit code 1.
    r = Zid({"decompress", dir_ + "/p", dir_ + "/u", "--algorithm", alg, "--size", "1000"});
    EXPECT_EQ(r.exitCode, 1) << alg;
  }
  // A variant-H header word: refused.
  std::string h = Slurp(Data("abracadabra_1000.mode4.ppmd"));
  // Changing byte 1 of a valid reference stream must make the decompression fail with exit 1 and
  // say so.
  h[1] = 0x70;
  std::ofstream(dir_ + "/h", std::ios::binary) << h;
  auto r = Zid({"decompress", dir_ + "/h", dir_ + "/u", "--algorithm", "PPM", "--size", "1000"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("decompression failed"), std::string::npos) << r.err;

  // Usage errors exit with 2: an unknown algorithm, mode 10, a missing --mode, and decompress
  // without an output path.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"compress", in, dir_ + "/p", "--algorithm", "LZMA", "--mode", "1"},
                                             {"compress", in, dir_ + "/p", "--algorithm", "PPM", "--mode", "10"},
                                             {"compress", in, dir_ + "/p", "--algorithm", "PPM"},
                                             {"decompress", in, "--algorithm", "PPM", "--size", "5"}}) {
    EXPECT_EQ(Zid(bad).exitCode, 2) << bad[0] << " " << bad.back();
  }
  // A missing input file is a run failure (exit 1), not a usage error.
  EXPECT_EQ(Zid({"compress", dir_ + "/missing", dir_ + "/p", "--algorithm", "ZLIB", "--mode", "1"}).exitCode, 1);
}

}  // namespace
}  // namespace zid
