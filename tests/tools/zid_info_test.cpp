// `zid info` on files written byte by byte here, independently of the
// engine's writer, and `zid help`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "run_tool.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

// Tests write their files byte by byte into the scratch directory instead of creating them with
// the tool.
class ZidInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {}
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  test::TempDir scratch_{"zidtool"};
  std::string dir_ = scratch_.String();
};

// memcpy copies the value's bytes to any offset, including unaligned ones such as the double at
// 18.
template <typename T>
void Put(std::vector<std::uint8_t>& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);  // the build machine is little-endian, like the file
}

// The preamble of a file as another program would write it: a header with
// unusual values, then the check block, lock area and counter.
std::vector<std::uint8_t> ForeignPreamble() {
  // 380 bytes followed by two 8192-byte pages, which matches the page_size and total_page_count
  // written below. Every byte not set here stays zero.
  std::vector<std::uint8_t> b(380 + 2 * 8192, 0);
  std::memcpy(b.data(), "DUD0IVIDIVUDOVOD", 16);
  // Offsets 16 to 43 hold, in order, the values listed in the expected report from header_size
  // through encrypted.
  Put<std::uint16_t>(b, 16, 76);
  Put<double>(b, 18, 3.25);
  Put<std::uint16_t>(b, 26, 8192);
  Put<std::uint16_t>(b, 28, 16);
  Put<std::int32_t>(b, 30, 2);
  Put<std::int32_t>(b, 34, -1);
  Put<std::int32_t>(b, 38, 123456);
  b[42] = 1;
  b[43] = 7;
  Put<std::uint16_t>(b, 76, 280);
  b[78] = 4;
  Put<std::uint16_t>(b, 356, 20);
  // The expected report shows this value as next_object_id.
  Put<std::int32_t>(b, 376, 4242);
  return b;
}

TEST_F(ZidInfoTest, ReportsAForeignHeaderExactly) {
  const std::string expected =
      "signature: DUD0IVIDIVUDOVOD\n"
      "header_position: 0\n"
      "header_size: 76\n"
      "version: 3.25\n"
      "page_size: 8192\n"
      "pages_per_extent: 16\n"
      "total_page_count: 2\n"
      "last_used_page_no: -1\n"
      "change_count: 123456\n"
      "close_state: 1\n"
      "encrypted: 7\n"
      "cipher: Blowfish\n"
      "next_object_id: 4242\n";
  std::string path = Write("foreign.zid", ForeignPreamble());
  // info prints one "name: value" line per header field.
  test::ToolResult r = test::RunTool("zid", {"info", path}, dir_);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expected);

  // The same preamble behind 777 bytes of something else.
  std::vector<std::uint8_t> shifted(777, 0x11);
  auto pre = ForeignPreamble();
  shifted.insert(shifted.end(), pre.begin(), pre.end());
  r = test::RunTool("zid", {"info", Write("shifted.zid", shifted)}, dir_);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string want = expected;
  // 18 is the length of "header_position: 0".
  want.replace(want.find("header_position: 0"), 18, "header_position: 777");
  EXPECT_EQ(r.out, want);
}

TEST_F(ZidInfoTest, ErrorsPrintTheEngineMessage) {
  auto bytes = ForeignPreamble();
  // Only the last signature byte differs. The error quotes the signature found and the one
  // expected.
  std::memcpy(bytes.data(), "DUD0IVIDIVUDOVOX", 16);
  test::ToolResult r = test::RunTool("zid", {"info", Write("bad.zid", bytes)}, dir_);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Invalid file format. Found signature: 'DUD0IVIDIVUDOVOX', expected: "
            "'DUD0IVIDIVUDOVOD' - Native error: 10470\n");

  r = test::RunTool("zid", {"info", dir_ + "/missing.zid"}, dir_);
  EXPECT_NE(r.exitCode, 0);
  // The message starts with the path that was asked for, and the check uses rfind at position 0 as
  // a starts-with test.
  EXPECT_EQ(r.err.rfind("Cannot open file:'" + dir_ + "/missing.zid' Error code: 2.", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Native error: 30364"), std::string::npos);

  // A missing FILE argument and an unknown command both end with a nonzero exit.
  EXPECT_NE(test::RunTool("zid", {"info"}, dir_).exitCode, 0);
  EXPECT_NE(test::RunTool("zid", {"frobnicate"}, dir_).exitCode, 0);
}

TEST_F(ZidInfoTest, HelpListsTheCommands) {
  test::ToolResult r = test::RunTool("zid", {"help"}, dir_);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("info FILE"), std::string::npos);
  EXPECT_NE(r.out.find("help"), std::string::npos);
}

}  // namespace
}  // namespace zid
