// A file means the same under every locale: a table with a case-insensitive
// and a case-sensitive index over mixed-case texts, made by zid under one
// locale, checks sound under each of the others (the C locale included,
// where texts collate in the language-neutral root order).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_tool.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

class ZidLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {}
  test::ToolResult Zid(const std::vector<std::string>& args, const std::string& locale) {
    return test::RunTool("zid", args, dir_, {"LC_ALL=" + locale});
  }
  test::TempDir scratch_{"zidlocale"};
  std::string dir_ = scratch_.String();
};

TEST_F(ZidLocaleTest, IndexesBuiltUnderOneLocaleCheckSoundUnderEveryOther) {
  const std::vector<std::string> locales = {"C.UTF-8", "en_US.UTF-8", "pt_PT.UTF-8", "POSIX"};
  {
    std::ofstream csv(dir_ + "/names.csv", std::ios::binary);
    csv << "Id,Name\r\n";
    const char* const names[] = {"abc",   "ABD",  "Abe",  "abf",  "ABC",   "Évora", "evora", "Zeta",
                                 "alpha", "Beta", "beta", "ação", "Acção", "_x",    "a-b",   "aB"};
    int id = 0;
    for (int round = 0; round < 20; ++round)
      for (const char* name : names) csv << ++id << "," << name << round << "\r\n";
  }
  for (const std::string& made : locales) {
    SCOPED_TRACE("made under " + made);
    const std::string file = dir_ + "/" + made + ".zid";
    ASSERT_EQ(Zid({"create", file, "--page-size", "512"}, made).exitCode, 0);
    const auto table = Zid({"create-table", file, "T", "Id:INTEGER", "Name:STRING:20", "--index", "NoCase:Name:nocase",
                            "--index", "Exact:Name", "--index", "NoCaseDesc:Name,Id:nocase:desc"},
                           made);
    ASSERT_EQ(table.exitCode, 0) << table.err;
    const auto imported = Zid({"import", file, "T", dir_ + "/names.csv"}, made);
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    for (const std::string& checked : locales) {
      const auto check = Zid({"check", file}, checked);
      EXPECT_EQ(check.exitCode, 0) << "checked under " << checked << "\n" << check.out << check.err;
    }
  }
}

}  // namespace
}  // namespace zid
