// A fixture for tests of the zid tool: a temporary directory holding a new
// database file made by `zid create`, the tool run in that directory, and
// files written and read whole there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "run_tool.h"
#include "support/temp_dir.h"

namespace zid::test {

class ZidFileTest : public ::testing::Test {
 protected:
  explicit ZidFileTest(std::string fileName) : fileName_(std::move(fileName)) {}
  void SetUp() override {
    file_ = dir_ + "/" + fileName_;
    ASSERT_EQ(Zid({"create", file_}).exitCode, 0);
  }
  ToolResult Zid(const std::vector<std::string>& args) { return RunTool("zid", args, dir_); }
  std::string Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    return dir_ + "/" + name;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string fileName_;
  TempDir scratch_{"zidfile"};
  std::string dir_ = scratch_.String();
  std::string file_;
};

}  // namespace zid::test
