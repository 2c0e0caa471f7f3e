// A fixture for tests of the zid tool: a temporary directory holding a new
// database file made by `zid create`, the tool run in that directory, and
// files written and read whole there.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "run_tool.h"

namespace zid::test {

class ZidFileTest : public ::testing::Test {
 protected:
  explicit ZidFileTest(std::string fileName) : fileName_(std::move(fileName)) {}
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zidfile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/" + fileName_;
    ASSERT_EQ(Zid({"create", file_}).exitCode, 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  ToolResult Zid(const std::vector<std::string>& args) { return RunTool("zid", args, dir_); }
  std::string Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    return dir_ + "/" + name;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string fileName_, dir_, file_;
};

}  // namespace zid::test
