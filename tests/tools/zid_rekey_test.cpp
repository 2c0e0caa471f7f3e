// `zid rekey` as a real process: a new password, a new cipher, an
// unencrypted file encrypted; and a rekey of a file of 10 000 records
// killed with SIGKILL at random instants leaves the file under its old key
// or its new one, every record there, never neither.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "zid_file_fixture.h"

namespace zid {
namespace {

class ZidRekeyTest : public test::ZidFileTest {
 protected:
  ZidRekeyTest() : ZidFileTest("k.zid") {}
  void SetUp() override {
    ZidFileTest::SetUp();
    ASSERT_EQ(Zid({"create-table", file_, "T", "A:INTEGER", "B:STRING:30", "--index", "PK:A:primary"}).exitCode, 0);
    std::string csv = "A,B\r\n";
    for (int i = 0; i < 10000; ++i) csv += std::to_string(i) + ",texto " + std::to_string(i) + "\r\n";
    ASSERT_EQ(Zid({"import", file_, "T", Write("t.csv", csv)}).exitCode, 0);
    records_ = Zid({"dump", file_, "T"}).out;
  }
  // The dump of the file opened with password ("" for none).
  test::ToolResult DumpWith(const std::string& password) {
    return test::RunTool("zid", {"dump", file_, "T"}, dir_, {"ZID_PASSWORD=" + password});
  }
  std::string records_;
};

TEST_F(ZidRekeyTest, ANewPasswordOrCipherTakesTheOldOnesPlace) {
  auto r = Zid({"rekey", file_, "--new-password-file", Write("new.txt", "um\n")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "rekeyed " + file_ + "\n");
  EXPECT_EQ(Zid({"dump", file_, "T"}).exitCode, 1);  // encrypted now
  EXPECT_EQ(DumpWith("um").out, records_);
  r = test::RunTool("zid", {"rekey", file_, "--cipher", "Blowfish"}, dir_,
                    {"ZID_PASSWORD=um", "ZID_NEW_PASSWORD=dois"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(test::RunTool("zid", {"info", file_}, dir_).out.find("cipher: Blowfish\n"), std::string::npos);
  EXPECT_EQ(DumpWith("dois").out, records_);
  EXPECT_EQ(DumpWith("um").exitCode, 1);
  r = test::RunTool("zid", {"rekey", file_, "--cipher", "DES_Triple"}, dir_, {"ZID_PASSWORD=dois"});
  ASSERT_EQ(r.exitCode, 0) << r.err;  // the cipher alone: the password stays
  EXPECT_EQ(DumpWith("dois").out, records_);
  EXPECT_EQ(test::RunTool("zid", {"check", file_}, dir_, {"ZID_PASSWORD=dois"}).exitCode, 0);
  // A wrong old password changes nothing.
  const std::string before = Read(file_);
  EXPECT_EQ(Zid({"rekey", file_, "--password", "nope", "--new-password", "tres"}).exitCode, 1);
  EXPECT_TRUE(Read(file_) == before);
}

TEST_F(ZidRekeyTest, ARekeyKilledAtAnyInstantLeavesTheOldKeyOrTheNewOne) {
  std::mt19937 random(20261214);
  std::string key;  // the key the file has now ("" at first: not encrypted)
  int renamed = 0, kept = 0;
  const auto start = std::chrono::steady_clock::now();
  Zid({"rekey", file_, "--new-password", "medida"});  // one run, timed, to know where to cut
  const auto took = std::chrono::steady_clock::now() - start;
  key = "medida";
  for (int round = 0; round < 24; ++round) {
    const std::string next = "chave" + std::to_string(round);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("ZID_PASSWORD", key.c_str(), 1);
      ::setenv("ZID_NEW_PASSWORD", next.c_str(), 1);
      std::string tool = test::ToolPath("zid"), command = "rekey", file = file_;
      char* argv[] = {tool.data(), command.data(), file.data(), nullptr};
      ::execv(tool.c_str(), argv);
      ::_exit(127);
    }
    const auto cut = std::chrono::duration_cast<std::chrono::microseconds>(took) *
                     std::uniform_real_distribution<double>(0.0, 1.3)(random);
    std::this_thread::sleep_for(cut);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const auto old = DumpWith(key), now = DumpWith(next);
    ASSERT_NE(old.exitCode == 0, now.exitCode == 0) << "round " << round << ": " << old.err << now.err;
    if (now.exitCode == 0) {
      key = next;
      ++renamed;
    } else {
      ++kept;
    }
    ASSERT_EQ((now.exitCode == 0 ? now : old).out, records_) << "round " << round;
  }
  EXPECT_EQ(renamed + kept, 24);
  EXPECT_EQ(test::RunTool("zid", {"check", file_}, dir_, {"ZID_PASSWORD=" + key}).exitCode, 0);
}

}  // namespace
}  // namespace zid
