// Commands that fail or are refused leave the database as it was, as real
// processes on real files: byte for byte where nothing had to be written
// (a bad value in an import, an index the records break, an index on no
// field, a read-only directory or file, a file another program has open),
// and with at most free pages (never a bigger file, the same records, a
// clean check) where records had been stored before the failure or an
// interrupt came.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "zid_file_fixture.h"

namespace zid {
namespace {

class ZidRefusedCommandTest : public test::ZidFileTest {
 protected:
  ZidRefusedCommandTest() : ZidFileTest("t.zid") {}
  void SetUp() override {
    ZidFileTest::SetUp();
    ASSERT_EQ(Zid({"create-table", file_, "T", "Id:AUTOINC", "Plate:STRING:15:required", "N:INTEGER", "Doc:BLOB",
                   "--index", "PK:Id:primary"})
                  .exitCode,
              0);
    ASSERT_EQ(Zid({"import", file_, "T", Write("in.csv", "Plate,N\r\nA,1\r\nB,2\r\nA,3\r\n")}).exitCode, 0);
  }
  // A CSV named `name` of `count` records P0.., then the line `last`.
  std::string Rows(const std::string& name, int count, const std::string& last) {
    std::string csv = "Plate,N\r\n";
    for (int i = 0; i < count; ++i) csv += "P" + std::to_string(i) + "," + std::to_string(i) + "\r\n";
    return Write(name, csv + last);
  }
  std::uintmax_t Size() { return std::filesystem::file_size(file_); }
  // A zid run as another user than root (who may write anything): the
  // directory is opened to it first.
  test::ToolResult ZidAsOtherUser(const std::vector<std::string>& args) {
    if (::geteuid() != 0) return Zid(args);
    std::vector<std::string> all{"--reuid=65534", "--regid=65534", "--clear-groups", test::ToolPath("zid")};
    all.insert(all.end(), args.begin(), args.end());
    return test::RunProgram("/usr/bin/setpriv", all, dir_);
  }
};

TEST_F(ZidRefusedCommandTest, ACommandThatFailsBeforeWritingLeavesTheFileByteForByte) {
  const std::string before = Read(file_);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"import", file_, "T", Rows("bad.csv", 3000, "Q,12x\r\n")}, "line 3002, field N: '12x' is not a whole number"},
      {{"import", file_, "T", Rows("short.csv", 20, "Q,1,2\r\n")}, "line 22: 3 values where the header names 2 fields"},
      {{"add-index", file_, "T", "U:Plate:unique"}, "Constraint unique 'C_Unique$Plate' violated"},
      {{"add-index", file_, "T", "P2:Plate:primary"}, "violated. Duplicate found."},
      {{"add-index", file_, "T", "U:Nope"}, "Cannot find index field 'Nope'"},
      {{"add-index", file_, "T", "U:Doc"}, "Cannot index BLOB field 'Doc'"},
      {{"create-table", file_, "U", "Id:INTEGER", "--index", "X:Nope"}, "index X names no field of the table: Nope"},
      {{"create-table", file_, "U", "D:BLOB", "--index", "X:D"}, "the BLOB field D cannot be indexed"},
      {{"create-table", file_, "T", "Id:INTEGER"}, "table T already exists"},
      {{"drop-index", file_, "T", "Nope"}, "Index not found"},
  };
  for (const Case& c : cases) {
    const auto r = Zid(c.args);
    EXPECT_NE(r.exitCode, 0) << c.args[0] << " " << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(Read(file_) == before) << c.args[0] << " " << c.args.back() << " changed the file";
  }
  EXPECT_EQ(Zid({"add-index", file_, "T", "ByN:N:unique"}).exitCode, 0);  // what the records allow still goes
}

TEST_F(ZidRefusedCommandTest, ARefusedRecordOrAnInterruptAfterManyStoredOnesLeavesOnlyFreePages) {
  const std::string records = Zid({"dump", file_, "T"}).out;
  const std::uintmax_t size = Size();
  const auto refused = Zid({"import", file_, "T", Rows("null.csv", 100000, ",5\r\n")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("line 100002: Constraint '$C_NotNull$T$Plate' violated"), std::string::npos)
      << refused.err;
  EXPECT_LE(Size(), size);
  EXPECT_EQ(Zid({"dump", file_, "T"}).out, records);
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0);

  // Interrupted by SIGINT and SIGTERM once records are being stored: the
  // import rolls back and then ends by the signal, as a shell expects.
  const std::string many = Rows("many.csv", 400000, "");
  for (const int signal : {SIGINT, SIGTERM}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGINT, SIG_DFL);
      std::string tool = test::ToolPath("zid"), command = "import", table = "T", csv = many;
      char* argv[] = {tool.data(), command.data(), file_.data(), table.data(), csv.data(), nullptr};
      ::execv(tool.c_str(), argv);
      ::_exit(127);
    }
    // Past the conversion of every value, into the storing (the file grows).
    for (int i = 0; i < 600 && Size() <= size; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before the signal came";
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_LE(Size(), size);
    EXPECT_EQ(Zid({"dump", file_, "T"}).out, records);
    EXPECT_EQ(Zid({"check", file_}).exitCode, 0);
  }
}

// A read-only directory (no room for the redo log), a read-only file, a
// file another program has open: refused before anything is written, and
// said so.
TEST_F(ZidRefusedCommandTest, AReadOnlyOrBusyFileIsRefusedByNameBeforeAnythingIsWritten) {
  if (::geteuid() == 0 && !std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv as root";
  // The file in a directory of its own, which alone is made read-only: the
  // tool's output files stay writable beside it.
  const std::string ro = dir_ + "/ro", file = ro + "/t.zid";
  ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
  ASSERT_EQ(::rename(file_.c_str(), file.c_str()), 0);
  const std::string before = Read(file);
  ::chmod(dir_.c_str(), 0755);
  ::chmod(file.c_str(), 0666);
  ::chmod(ro.c_str(), 0555);
  const std::vector<std::vector<std::string>> writers = {{"create-table", file, "U", "A:INTEGER"},
                                                         {"import", file, "T", dir_ + "/in.csv"},
                                                         {"add-index", file, "T", "ByN:N"},
                                                         {"drop-table", file, "T"},
                                                         {"drop-index", file, "T", "PK"},
                                                         {"compact", file},
                                                         {"repair", file}};
  for (const auto& args : writers) {
    const auto r = ZidAsOtherUser(args);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.err, "Error: the directory " + ro +
                         " is read-only (this user may not create files in it), and a change to " + file +
                         " needs its redo log " + file + "-log there; nothing was changed\n")
        << args[0];
  }
  ::chmod(ro.c_str(), 0777);
  ::chmod(file.c_str(), 0444);
  for (const auto& args : writers) {
    const auto r = ZidAsOtherUser(args);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.err, "Error: " + file +
                         " is read-only: its permissions (0444) do not let this user write it; nothing was changed\n")
        << args[0];
  }
  EXPECT_EQ(ZidAsOtherUser({"dump", file, "T"}).exitCode, 0);  // reading goes on
  EXPECT_TRUE(Read(file) == before);
  ::chmod(file.c_str(), 0644);
  ::chmod(ro.c_str(), 0755);

  // Another program holding the file: a long import in a process of its own.
  const std::string many = Rows("many.csv", 400000, "");
  const pid_t holder = ::fork();
  if (holder == 0) {
    std::string tool = test::ToolPath("zid"), command = "import", table = "T", csv = many;
    std::string target = file;
    char* argv[] = {tool.data(), command.data(), target.data(), table.data(), csv.data(), nullptr};
    ::execv(tool.c_str(), argv);
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& args : writers) {
    if (args[0] == "repair") continue;  // its own check of the file's users words it otherwise
    const auto r = Zid(args);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_NE(r.err.find(file + " is in use by another program (zid, pid " + std::to_string(holder) + ")"),
              std::string::npos)
        << args[0] << ": " << r.err;
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

}  // namespace
}  // namespace zid
