// Where `zid export`, `blob` and `dump` write, as real processes on real
// files: an output that is the database (by any name: itself, a hard link,
// a symbolic link, a path through "..", standard output appended to it) or
// its redo log is refused and the database stays byte for byte; an output
// is written whole or not at all, so that an export killed half-way leaves
// the old file or the whole new one, never a part.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "zid_file_fixture.h"

namespace zid {
namespace {

class ZidOutputTest : public test::ZidFileTest {
 protected:
  ZidOutputTest() : ZidFileTest("self.zid") {}
  void SetUp() override {
    ZidFileTest::SetUp();
    ASSERT_EQ(Zid({"create-table", file_, "Docs", "Id:AUTOINC", "Plate:STRING:15", "Nota:MEMO"}).exitCode, 0);
    ASSERT_EQ(
        Zid({"import", file_, "Docs", Write("in.csv", "Plate,Nota\r\nAB-12,uma nota\r\nCD-34,outra\r\n")}).exitCode, 0);
  }

  // Runs zid with its standard output appended to the file at path.
  test::ToolResult ZidAppendingTo(const std::string& path, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      const int err = ::open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(err, 2);
      std::string tool = test::ToolPath("zid");
      std::vector<std::string> copy = args;
      std::vector<char*> argv{tool.data()};
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(tool.c_str(), argv.data());
      ::_exit(127);
    }
    test::ToolResult r;
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    r.err = Read(dir_ + "/stderr");
    return r;
  }
};

TEST_F(ZidOutputTest, AnOutputThatIsTheDatabaseByAnyNameIsRefusedAndChangesNothing) {
  ASSERT_EQ(::link(file_.c_str(), (dir_ + "/hard.csv").c_str()), 0);
  ASSERT_EQ(::symlink("self.zid", (dir_ + "/soft.csv").c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ + "/x").c_str(), 0755), 0);
  const std::string before = Read(file_);
  struct Case {
    std::string output, says;
  };
  const std::string itself = "is the database file " + file_ + " itself";
  const Case cases[] = {
      {file_, itself},
      {dir_ + "/hard.csv", itself},
      {dir_ + "/soft.csv", itself},
      {dir_ + "/x/../self.zid", itself},
      {file_ + "-log", "is the redo log of " + file_},  // not there now: refused by its name
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<std::string>> commands = {{"export", file_, "Docs", c.output},
                                                            {"blob", file_, "Docs", "Nota", "1", c.output}};
    for (const auto& command : commands) {
      const auto r = Zid(command);
      EXPECT_EQ(r.exitCode, 1) << command[0] << " " << c.output;
      EXPECT_NE(r.err.find(c.says + "; nothing was written"), std::string::npos) << r.err;
      EXPECT_EQ(Read(file_), before) << command[0] << " " << c.output;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(file_ + "-log"));
  // Standard output appended to the database (`zid dump ... >> self.zid`).
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"dump", file_, "Docs"}, {"blob", file_, "Docs", "Nota", "1"}, {"export", file_, "Docs", "-"}}) {
    const auto r = ZidAppendingTo(dir_ + "/hard.csv", command);
    EXPECT_EQ(r.exitCode, 1) << command[0];
    EXPECT_EQ(r.err, "Error: standard output is the database file " + file_ + " itself; nothing was written\n");
    EXPECT_EQ(Read(file_), before) << command[0];
  }
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0);
}

TEST_F(ZidOutputTest, OutputsAreWrittenWholeInPlaceOfTheOldFile) {
  const std::string out = Write("out.csv", "old\n");
  ::chmod(out.c_str(), 0640);
  ASSERT_EQ(::symlink("out.csv", (dir_ + "/link.csv").c_str()), 0);
  const auto r = Zid({"export", file_, "Docs", dir_ + "/link.csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Read(out), "Id,Plate,Nota\r\n1,AB-12,uma nota\r\n2,CD-34,outra\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/link.csv"));  // the link still leads to the file
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // "-" is standard output; the summary then goes to standard error.
  const auto toStdout = Zid({"export", file_, "Docs", "-"});
  EXPECT_EQ(toStdout.out, Read(out));
  EXPECT_EQ(toStdout.err, "exported 2 records of Docs to -\n");
  // A blob into a directory that is not there fails and leaves nothing.
  EXPECT_EQ(Zid({"blob", file_, "Docs", "Nota", "2", dir_ + "/none/b.txt"}).exitCode, 1);
  ASSERT_EQ(Zid({"blob", file_, "Docs", "Nota", "2", out}).exitCode, 0);
  EXPECT_EQ(Read(out), "outra");
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".zid-"), std::string::npos) << entry.path();
}

// An export of 60 000 records killed with SIGKILL at random instants: the
// CSV it replaces is always either the old one or the whole new one.
TEST_F(ZidOutputTest, AnExportKilledHalfWayLeavesTheOldFileOrTheWholeNewOne) {
  std::string csv = "Plate,Nota\r\n";
  for (int i = 0; i < 60000; ++i) csv += "P" + std::to_string(i) + ",nota " + std::to_string(i) + "\r\n";
  ASSERT_EQ(Zid({"import", file_, "Docs", Write("many.csv", csv)}).exitCode, 0);
  const std::string whole = Zid({"export", file_, "Docs", "-"}).out;
  const std::string out = Write("out.csv", "old\n");
  std::mt19937 random(20261214);
  int old = 0, replaced = 0;
  for (int round = 0; round < 12; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string tool = test::ToolPath("zid");
      std::string a1 = "export", a2 = file_, a3 = "Docs", a4 = out;
      char* argv[] = {tool.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
      ::execv(tool.c_str(), argv);
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 400)(random)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string now = Read(out);
    if (now == "old\n") {
      ++old;
    } else {
      EXPECT_EQ(now, whole) << "round " << round << ": " << now.size() << " of " << whole.size() << " bytes";
      ++replaced;
      Write("out.csv", "old\n");
    }
  }
  EXPECT_GT(old, 0);  // some kills came before the rename
  EXPECT_EQ(old + replaced, 12);
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0);
}

}  // namespace
}  // namespace zid
