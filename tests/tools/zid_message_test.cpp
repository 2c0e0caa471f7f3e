// What zid says, as real processes: help and version in the forms users
// try first, "-" for standard input and output, options written
// "--name=VALUE", and the words for an encrypted file without its password,
// an empty password and a cipher where none can be chosen. An encrypted
// file's password comes from a file, the environment or a prompt on a
// terminal, never from the command line that `ps` shows.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "zid_file_fixture.h"

namespace zid {
namespace {

class ZidMessageTest : public test::ZidFileTest {
 protected:
  ZidMessageTest() : ZidFileTest("m.zid") {}
  void SetUp() override {
    ZidFileTest::SetUp();
    ASSERT_EQ(Zid({"create-table", file_, "T", "Plate:STRING:15", "N:INTEGER"}).exitCode, 0);
    ASSERT_EQ(Zid({"import", file_, "T", Write("in.csv", "Plate,N\r\nA,1\r\n")}).exitCode, 0);
    enc_ = dir_ + "/enc.zid";
    ASSERT_EQ(Zid({"create", enc_, "--password", kPassword}).exitCode, 0);
    ASSERT_EQ(test::RunTool("zid", {"create-table", enc_, "Segredo", "A:INTEGER"}, dir_,
                            {std::string("ZID_PASSWORD=") + kPassword})
                  .exitCode,
              0);
  }
  static constexpr const char* kPassword = "c4ixa-f0rte";
  std::string enc_;
};

TEST_F(ZidMessageTest, EachMessageSaysWhatIsWrong) {
  const std::string passwordFile = Write("pw.txt", std::string(kPassword) + "\n");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;  // each a part of what is written there ("" matches anything)
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: zid COMMAND [ARGS]", ""},
      {{"-h"}, 0, "\ncommands:\n", ""},
      {{"--version"}, 0, "zid 5.18\n", ""},
      {{"dump", "--help"}, 0, "usage: zid dump FILE TABLE [--csv]", ""},
      {{"import", file_, "T", "x.csv", "-h"}, 0, "usage: zid import FILE TABLE DATA.csv", ""},
      {{}, 2, "usage: zid COMMAND [ARGS]", ""},
      {{"nope"}, 2, "", "zid: unknown command 'nope' (try 'zid --help')\n"},
      {{"dump", file_, "T", "--csv", "--null=NULL"}, 0, "Plate,N\r\nA,1\r\n", ""},
      {{"dump", file_, "T", "--bogus=1"}, 2, "", "zid dump: unknown option --bogus=1\n"},
      {{"export", file_, "T", "-"}, 0, "Plate,N\r\nA,1\r\n", "exported 1 records of T to -\n"},
      {{"tables", enc_},
       1,
       "",
       "Error: " + enc_ +
           " is encrypted: give its password with --password-file FILE, the environment variable ZID_PASSWORD, or "
           "--password TEXT\n"},
      {{"tables", enc_, "--password-file", passwordFile}, 0, "Segredo\n", ""},
      {{"repair", enc_},
       1,
       "",
       "Error: " + enc_ +
           " is encrypted: give its password with --password-file FILE, the environment variable ZID_PASSWORD, or "
           "--password TEXT\n"},
      {{"repair", enc_, "--password-file", passwordFile}, 0, "", ""},
      {{"tables", enc_, "--password-file=" + passwordFile}, 0, "Segredo\n", ""},
      {{"tables", enc_, "--password", "wrong"}, 1, "", "incorrect password"},
      {{"tables", enc_, "--password", ""}, 2, "", "zid: --password gives an empty password"},
      {{"create", dir_ + "/e2.zid", "--password="}, 2, "", "zid: --password gives an empty password"},
      {{"tables", enc_, "--password-file", dir_ + "/none"}, 2, "", "zid: cannot read the password file"},
      {{"dump", file_, "T", "--cipher", "AES"},
       2,
       "",
       "zid dump: --cipher chooses the cipher of a new or re-keyed file (create, create-queue, rekey)"},
  };
  for (const Case& c : cases) {
    const auto r = Zid(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << shown << "\n" << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\n" << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/e2.zid"));
  // ZID_PASSWORD opens it; an option given wins over it.
  EXPECT_EQ(test::RunTool("zid", {"tables", enc_}, dir_, {std::string("ZID_PASSWORD=") + kPassword}).out, "Segredo\n");
  EXPECT_EQ(
      test::RunTool("zid", {"tables", enc_, "--password", "wrong"}, dir_, {std::string("ZID_PASSWORD=") + kPassword})
          .exitCode,
      1);
  // "-" reads standard input.
  const std::string csv = Write("more.csv", "Plate,N\r\nB,2\r\n");
  const auto imported = test::RunTool("zid", {"import", file_, "T", "-"}, dir_, {}, csv);
  EXPECT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(Zid({"dump", file_, "T"}).out, "A,1\nB,2\n");
  const auto packed =
      test::RunTool("zid", {"compress", "-", dir_ + "/c.bin", "--algorithm", "ZLIB", "--mode", "6"}, dir_, {}, csv);
  EXPECT_EQ(packed.exitCode, 0) << packed.err;
  EXPECT_EQ(
      Zid({"decompress", dir_ + "/c.bin", "-", "--algorithm", "ZLIB", "--size", std::to_string(Read(csv).size())}).out,
      Read(csv));
}

// Values that would be ambiguous in the plain dump are quoted as CSV
// quotes them; `zid blob` writes memos as the UTF-8 dump shows, --raw the
// stored bytes.
TEST_F(ZidMessageTest, DumpAndBlobWriteTextThatReadsBack) {
  ASSERT_EQ(Zid({"create-table", file_, "M", "Id:INTEGER", "S:STRING:20", "Nota:MEMO", "Larga:WIDEMEMO"}).exitCode, 0);
  const std::string csv =
      Write("m.csv", "Id,S,Nota,Larga\r\n1,\"a,b\",\"duas\r\nlinhas\",Ação\r\n2,\"diz \"\"oi\"\"\",Camião,x\r\n");
  ASSERT_EQ(Zid({"import", file_, "M", csv}).exitCode, 0);
  EXPECT_EQ(Zid({"dump", file_, "M"}).out,
            "1,\"a,b\",\"duas\r\nlinhas\",Ação\n"
            "2,\"diz \"\"oi\"\"\",Camião,x\n");
  EXPECT_EQ(Zid({"blob", file_, "M", "Nota", "2"}).out, "Camião");
  EXPECT_EQ(Zid({"blob", file_, "M", "Nota", "2", "--raw"}).out, "Cami\xE3o");
  EXPECT_EQ(Zid({"blob", file_, "M", "Larga", "1"}).out, "Ação");
  EXPECT_EQ(Zid({"blob", file_, "M", "Larga", "1", "--raw"}).out, std::string("A\0\xE7\0\xE3\0o\0", 8));
}

// A pseudo-terminal and zid started on it: standard input (and, with
// allOnTerminal, standard output and error) on the terminal, the rest into
// the files stdout and stderr of the scratch directory.
struct TerminalRun {
  int master = -1;
  pid_t pid = -1;
};

TerminalRun StartOnTerminal(const std::string& dir, std::vector<std::string> args, bool allOnTerminal) {
  TerminalRun run;
  run.master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (run.master < 0 || ::grantpt(run.master) != 0 || ::unlockpt(run.master) != 0) return run;
  const std::string slave = ::ptsname(run.master);
  run.pid = ::fork();
  if (run.pid == 0) {
    ::setsid();
    const int terminal = ::open(slave.c_str(), O_RDWR);
    ::dup2(terminal, 0);
    ::dup2(allOnTerminal ? terminal : ::open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(allOnTerminal ? terminal : ::open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    ::unsetenv("ZID_PASSWORD");
    std::string tool = test::ToolPath("zid");
    std::vector<char*> argv{tool.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  return run;
}

// Everything the terminal showed until the process ended.
std::string ReadTerminalToTheEnd(const TerminalRun& run) {
  std::string shown;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(run.master, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO once the process and its terminal are gone
    shown.append(chunk, static_cast<size_t>(n));
  }
  ::waitpid(run.pid, nullptr, 0);
  ::close(run.master);
  return shown;
}

// On a terminal the bars of import and check reach 100 % and are cleared
// before the summary, which starts a line of its own.
TEST_F(ZidMessageTest, ProgressBarsEndAtAHundredAndMakeRoomForTheSummary) {
  std::string csv = "Plate,N\r\n";
  for (int i = 0; i < 20000; ++i) csv += "P" + std::to_string(i) + "," + std::to_string(i) + "\r\n";
  const std::string shown =
      ReadTerminalToTheEnd(StartOnTerminal(dir_, {"import", file_, "T", Write("p.csv", csv)}, true));
  EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[Kimported 20000 records into T"), std::string::npos) << shown;
  const std::string checked = ReadTerminalToTheEnd(StartOnTerminal(dir_, {"check", file_}, true));
  EXPECT_NE(checked.find("100%\r\033[K"), std::string::npos) << checked;
}

// The password typed at the prompt on a terminal, without echo: the
// command line `ps` shows never holds it.
TEST_F(ZidMessageTest, ThePasswordIsAskedOnATerminalWithoutEcho) {
  const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
  const TerminalRun run = StartOnTerminal(dir_, {"tables", enc_}, false);
  ASSERT_GT(run.pid, 0);
  const int master = run.master;
  const pid_t pid = run.pid;
  for (int i = 0; i < 500 && Read(err).find("password for ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Read(err), "password for " + enc_ + ": ");
  EXPECT_EQ(Read("/proc/" + std::to_string(pid) + "/cmdline").find(kPassword), std::string::npos);
  const std::string typed = std::string(kPassword) + "\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read(err);
  EXPECT_EQ(Read(out), "Segredo\n");
  // Nothing of it came back on the terminal.
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char echoed[256];
  const ssize_t n = ::read(master, echoed, sizeof echoed);
  EXPECT_EQ(std::string(echoed, n > 0 ? static_cast<size_t>(n) : 0).find(kPassword), std::string::npos);
  ::close(master);
}

}  // namespace
}  // namespace zid
