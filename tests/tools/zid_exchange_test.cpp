// `zid create-table`, `schema`, `import`, `export`, `dump --csv`,
// `add-index`, `drop-index`, `drop-table` and `help` as real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "zid_file_fixture.h"

namespace zid {
namespace {

// Each test gets a fresh scratch directory in which the base fixture's SetUp has already run `zid
// create` on x.zid (file_), and Zid runs the tool with that directory as its working directory.
class ZidExchangeTest : public test::ZidFileTest {
 protected:
  ZidExchangeTest() : ZidFileTest("x.zid") {}
  // A table of many field types with a primary and a case-insensitive index.
  void CreateTrucks() {
    // Fields are given as Name:TYPE with an optional size and the "required" flag, and each
    // --index as Name:fields:options. The options of ByPlate apply to every field it names, as the
    // schema check later shows with "Plate desc nocase,Day desc nocase".
    const auto r = Zid({"create-table",
                        file_,
                        "Trucks",
                        "Id:AUTOINC",
                        "Plate:STRING:15:required",
                        "Cargo:STRING:40",
                        "Origin:WIDESTRING:30",
                        "Weight:INTEGER",
                        "Axles:SHORTINT",
                        "Gross:LARGEINT",
                        "Price:CURRENCY",
                        "Ratio:FLOAT",
                        "Tare:SINGLE",
                        "Loaded:LOGICAL",
                        "Day:DATE",
                        "Arrival:TIME",
                        "Seen:DATETIME",
                        "Tag:BYTES:4",
                        "Code:WORD",
                        "--index",
                        "PK:Id:primary",
                        "--index",
                        "ByPlate:Plate,Day:nocase:desc"});
    // The tool's standard error is printed only when creation fails, so the reason shows in the
    // test log.
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
};

// Rows end in CRLF and the header names every field. Row 2 leaves all fields but Id and Plate
// empty, so they are stored as null. Row 3 has a comma and doubled quotes inside quotes, a CRLF
// inside a quoted field, and the extremes of several types, for example 127 for SHORTINT (128 is
// refused below). 9007199254740993 is 2^53+1, which a double cannot hold exactly, so its exact
// return shows LARGEINT is kept as an integer. Because export must reproduce this text byte for
// byte, it is also the exact format export writes.
const char* const kTrucksCsv =
    "Id,Plate,Cargo,Origin,Weight,Axles,Gross,Price,Ratio,Tare,Loaded,Day,Arrival,Seen,Tag,Code\r\n"
    "1,AB-12-CD,Cal hidráulica,Évora,12000,-3,9007199254740993,1234.5,0.1,7.25,true,2026-12-13,14:05:31,"
    "2026-12-13 14:05:31.250,0a0b0c,65535\r\n"
    "2,ZZ-99-ZZ,,,,,,,,,,,,,,\r\n"
    "3,\"x, \"\"quoted\"\"\",\"two\r\nlines\",Ação ünïcode ₤,-2147483648,127,-9223372036854775808,0,-1e-300,"
    "3.4028235e+38,false,0001-01-01,00:00:00.001,1899-12-30 12:00:00,ff,0\r\n";

TEST_F(ZidExchangeTest, CreateImportExportRoundTripsEveryValue) {
  CreateTrucks();
  // Schema output is one tab-separated line per field, index and constraint. Each find only proves
  // that the line is present, not where it appears.
  const auto schema = Zid({"schema", file_, "Trucks"});
  ASSERT_EQ(schema.exitCode, 0) << schema.err;
  EXPECT_NE(schema.out.find("Plate\tSTRING\t15\n"), std::string::npos) << schema.out;
  EXPECT_NE(schema.out.find("Seen\tDATETIME\t0\n"), std::string::npos);
  EXPECT_NE(schema.out.find("index\tPK\tId\tprimary\n"), std::string::npos);
  EXPECT_NE(schema.out.find("index\tByPlate\tPlate desc nocase,Day desc nocase\n"), std::string::npos);
  EXPECT_NE(schema.out.find("constraint\tC_PK$Id\tprimary key\tId (index PK)\n"), std::string::npos);
  EXPECT_NE(schema.out.find("constraint\t$C_NotNull$Trucks$Plate\tnot null\tPlate\n"), std::string::npos);

  // Write returns the full path of the file it wrote, so it can be passed straight on as an
  // argument.
  const auto imported = Zid({"import", file_, "Trucks", Write("in.csv", kTrucksCsv)});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported 3 records into Trucks\n");
  const auto exported = Zid({"export", file_, "Trucks", dir_ + "/out.csv"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // Export writes the same bytes that were imported, including the CRLF endings, quoting only
  // where needed, and the number formatting.
  EXPECT_EQ(Read(dir_ + "/out.csv"), kTrucksCsv);
  EXPECT_EQ(Zid({"dump", file_, "Trucks", "--csv"}).out, kTrucksCsv);
  // A check that exits with 0 means the file is consistent after the writes.
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0);

  // The plain dump is UTF-8 as well; --raw gives the stored Windows-1252.
  const auto dump = Zid({"dump", file_, "Trucks"});
  EXPECT_NE(dump.out.find("1,AB-12-CD,Cal hidráulica,Évora,12000,"), std::string::npos) << dump.out;
  // --raw prints the stored bytes without conversion, one byte per character.
  EXPECT_NE(Zid({"dump", file_, "Trucks", "--raw"}).out.find("Cal hidr\xE1ulica"), std::string::npos);

  // NULL written as a chosen text; a value equal to it is quoted.
  const auto nulls = Zid({"dump", file_, "Trucks", "--csv", "--null", "NULL"});
  // Row 2's null fields print as the chosen text.
  EXPECT_NE(nulls.out.find("2,ZZ-99-ZZ,NULL,NULL,NULL,"), std::string::npos) << nulls.out;
  // Only Plate and Cargo are named, so Id takes the next autoincrement value. The quoted "NULL"
  // reads back as the text NULL, while the bare NULL becomes a null.
  Write("null.csv", "\xEF\xBB\xBFPlate,Cargo\r\nNN-00-NN,\"NULL\"\r\nNN-00-NM,NULL\r\n");
  ASSERT_EQ(Zid({"import", file_, "Trucks", dir_ + "/null.csv", "--null", "NULL"}).exitCode, 0);
  const auto after = Zid({"dump", file_, "Trucks", "--csv", "--null", "NULL"}).out;
  // Rows 1 to 3 used Ids 1 to 3, so the new rows get 4 and 5.
  EXPECT_NE(after.find("4,NN-00-NN,\"NULL\","), std::string::npos) << after;  // autoinc went on from 3
  EXPECT_NE(after.find("5,NN-00-NM,NULL,"), std::string::npos) << after;
}

TEST_F(ZidExchangeTest, ABadValueOnLine5000ImportsNothingAndSaysWhere) {
  CreateTrucks();
  std::string csv = "Plate,Weight,Day\r\n";
  for (int line = 2; line <= 6000; ++line)
    csv += "P" + std::to_string(line) + "," + (line == 5000 ? std::string("12x") : std::to_string(line)) +
           ",2026-01-02\r\n";
  const auto bad = Zid({"import", file_, "Trucks", Write("bad.csv", csv)});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err, "Error: line 5000, field Weight: '12x' is not a whole number; nothing was imported\n");
  EXPECT_EQ(Zid({"dump", file_, "Trucks"}).out, "");
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0);

  struct Case {
    std::string csv, err;
  };
  // Each case fails in one distinct way, and the message names the CSV line (1 for the header) and
  // the field. The Plate in the last case is 16 characters, one more than STRING:15 allows.
  const Case cases[] = {
      {"Plate,Nope\r\nA,1\r\n", "Error: line 1, field Nope: the table has no such field; nothing was imported\n"},
      {"Plate,Day\r\nA,2026-02-30\r\n",
       "Error: line 2, field Day: '2026-02-30' is not a date (YYYY-MM-DD); nothing was imported\n"},
      {"Plate,Axles\r\nA,128\r\n",
       "Error: line 2, field Axles: '128' is out of range for SHORTINT; nothing was imported\n"},
      {"Plate,Cargo\r\nA,b,c\r\n", "Error: line 2: 3 values where the header names 2 fields; nothing was imported\n"},
      {"Plate,Origin\r\nA,\xE9vora\r\n",
       "Error: line 2, field Origin: the text is not valid UTF-8; nothing was imported\n"},
      {"Plate,Cargo\r\nA,\xC4\x81\r\n",
       "Error: line 2, field Cargo: the text has characters that Windows-1252 cannot hold; nothing was imported\n"},
      {"Plate,Weight\r\nAB-1234567890123,1\r\n",
       "Error: line 2, field Plate: the text is longer than the field's 15 characters; nothing was imported\n"},
  };
  // Every case rewrites case.csv, and since no import succeeds the table stays empty, so the cases
  // do not depend on each other.
  for (const Case& c : cases) {
    const auto r = Zid({"import", file_, "Trucks", Write("case.csv", c.csv)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // A record the table refuses (the not-null constraint) stops it as well.
  const auto refused = Zid({"import", file_, "Trucks", Write("nn.csv", "Plate,Weight\r\nA,1\r\n,2\r\n")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("Error: line 3: "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("cannot be null"), std::string::npos) << refused.err;
  EXPECT_EQ(Zid({"dump", file_, "Trucks"}).out, "");
}

TEST_F(ZidExchangeTest, IndexesAndTablesComeAndGo) {
  ASSERT_EQ(Zid({"create-table", file_, "T", "Name:STRING:10", "N:INTEGER"}).exitCode, 0);
  ASSERT_EQ(Zid({"import", file_, "T", Write("t.csv", "Name,N\r\nb,1\r\na,2\r\na,3\r\n")}).exitCode, 0);
  // The unique index is refused because "a" already occurs twice. The constraint is named
  // C_Unique$ followed by the field.
  const auto dup = Zid({"add-index", file_, "T", "U:Name:unique"});  // "a" twice
  EXPECT_EQ(dup.exitCode, 1);
  EXPECT_NE(dup.err.find("Constraint unique 'C_Unique$Name' violated. Duplicate found."), std::string::npos) << dup.err;
  ASSERT_EQ(Zid({"add-index", file_, "T", "ByName:Name"}).exitCode, 0);
  // N holds 1, 2 and 3, all distinct, so a unique index on it succeeds.
  ASSERT_EQ(Zid({"add-index", file_, "T", "UN:N:unique"}).exitCode, 0);
  std::string schema = Zid({"schema", file_, "T"}).out;
  EXPECT_NE(schema.find("index\tByName\tName\n"), std::string::npos) << schema;
  EXPECT_NE(schema.find("constraint\tC_Unique$N\tunique\tN (index UN)\n"), std::string::npos) << schema;
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0);
  ASSERT_EQ(Zid({"drop-index", file_, "T", "UN"}).exitCode, 0);
  schema = Zid({"schema", file_, "T"}).out;
  // No "UN" remains anywhere in the schema, which means the C_Unique$N constraint went with the
  // index.
  EXPECT_EQ(schema.find("UN"), std::string::npos) << schema;
  // A command that is well formed but fails at run time exits with 1. The usage errors below exit
  // with 2 instead.
  EXPECT_EQ(Zid({"drop-index", file_, "T", "UN"}).exitCode, 1);
  EXPECT_EQ(Zid({"add-index", file_, "T", "ByName:N"}).exitCode, 1);      // the name is taken
  EXPECT_EQ(Zid({"create-table", file_, "T", "A:INTEGER"}).exitCode, 1);  // never replaced
  ASSERT_EQ(Zid({"drop-table", file_, "T"}).exitCode, 0);
  EXPECT_EQ(Zid({"tables", file_}).out, "");
  EXPECT_EQ(Zid({"drop-table", file_, "T"}).exitCode, 1);
  EXPECT_EQ(Zid({"check", file_}).exitCode, 0);

  // Each entry is malformed: no fields, an unknown type, a STRING without a size, an INTEGER with
  // one, an index without fields, an unknown index option, an unknown flag, import without a CSV
  // path, and help for an unknown command.
  const std::vector<std::vector<std::string>> usage = {
      {"create-table", file_, "T"},
      {"create-table", file_, "T", "A:NOSUCHTYPE"},
      {"create-table", file_, "T", "A:STRING"},
      {"create-table", file_, "T", "A:INTEGER:4"},
      {"create-table", file_, "T", "A:INTEGER", "--index", "I"},
      {"create-table", file_, "T", "A:INTEGER", "--index", "I:A:sideways"},
      {"dump", file_, "T", "--bogus"},
      {"import", file_, "T"},
      {"help", "nope"},
  };
  // args.back() names the failing entry in the log.
  for (const auto& args : usage) EXPECT_EQ(Zid(args).exitCode, 2) << args.back();
}

// Standard error on a terminal: import draws its progress bar there and
// clears it; redirected (every other test here), nothing extra is written.
TEST_F(ZidExchangeTest, ProgressBarOnlyOnATerminal) {
  ASSERT_EQ(Zid({"create-table", file_, "T", "N:INTEGER"}).exitCode, 0);
  std::string csv = "N\r\n";
  for (int i = 0; i < 20000; ++i) csv += std::to_string(i) + "\r\n";
  const std::string data = Write("n.csv", csv);
  // The master side of a pseudo-terminal. The child opens the slave by name as its standard error,
  // so the tool sees a terminal there, while its standard output goes to a plain file.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // The name is copied into a std::string before fork, so the child uses its own copy.
  const std::string slave = ::ptsname(master);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int tty = ::open(slave.c_str(), O_RDWR);
    const int out = ::open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(tty, 2);
    ::dup2(out, 1);
    // execl replaces the child process. _exit(127) runs only if exec fails, and the exit-status
    // check then catches it.
    const std::string path = test::ToolPath("zid");
    ::execl(path.c_str(), path.c_str(), "import", file_.c_str(), "T", data.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string terminal;
  char buffer[4096];
  // Reading continues until read returns 0 or -1, which happens once the child's copies of the
  // slave are closed; the parent never opened the slave itself. Draining the master also keeps the
  // child from stalling on a full terminal buffer.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) terminal.append(buffer, size_t(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(terminal.find("import ["), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("100%"), std::string::npos) << terminal;
  // A carriage return followed by the erase-to-end-of-line control sequence wipes the bar.
  EXPECT_NE(terminal.find("\r\033[K"), std::string::npos);  // cleared at the end
  EXPECT_EQ(Read(dir_ + "/stdout"), "imported 20000 records into T\n");
  // Here standard error is a pipe, so export writes nothing to it.
  const auto redirected = Zid({"export", file_, "T", dir_ + "/out.csv"});
  EXPECT_EQ(redirected.err, "");
}

// The commands of this file open an encrypted database with --password,
// and compact keeps its cipher and password.
TEST_F(ZidExchangeTest, EncryptedFileThroughImportAndCompact) {
  const std::string secure = dir_ + "/secure.zid";
  // The cipher and password are fixed when the file is created, and every later command that opens
  // the file passes --password.
  ASSERT_EQ(Zid({"create", secure, "--password", "segredo", "--cipher", "Blowfish"}).exitCode, 0);
  ASSERT_EQ(Zid({"create-table", secure, "T", "Name:STRING:20", "--index", "I:Name", "--password", "segredo"}).exitCode,
            0);
  const std::string csv = "Name\r\nÉvora\r\nCal hidráulica\r\n";
  ASSERT_EQ(Zid({"import", secure, "T", Write("s.csv", csv), "--password", "segredo"}).exitCode, 0);
  EXPECT_EQ(Zid({"dump", secure, "T", "--csv"}).exitCode, 1);  // no password
  // After compact, the dump with the right password, the refusal of the wrong one, and the cipher
  // shown by info together show that compact kept both the cipher and the password.
  const auto compact = Zid({"compact", secure, "--password", "segredo"});
  ASSERT_EQ(compact.exitCode, 0) << compact.err;
  EXPECT_EQ(Zid({"dump", secure, "T", "--csv", "--password", "segredo"}).out, csv);
  EXPECT_EQ(Zid({"dump", secure, "T", "--csv", "--password", "wrong"}).exitCode, 1);
  // info is run without a password and still reports the cipher.
  EXPECT_NE(Zid({"info", secure}).out.find("Blowfish"), std::string::npos);
  EXPECT_EQ(Zid({"check", secure, "--password", "segredo"}).exitCode, 0);
  EXPECT_EQ(Zid({"sessions", secure, "--password", "segredo"}).out, "no sessions (500 slots)\n");
}

TEST_F(ZidExchangeTest, HelpTellsEachCommand) {
  const auto all = Zid({"help"});
  ASSERT_EQ(all.exitCode, 0);
  for (const char* command : {"import", "export", "compact", "sessions", "create-table", "check", "dump"}) {
    // In the full help, each command's usage line is indented by two spaces and followed by a
    // space.
    EXPECT_NE(all.out.find(std::string("  ") + command + " "), std::string::npos) << command;  // its usage
    const auto one = Zid({"help", command});
    EXPECT_EQ(one.exitCode, 0) << command;
    // rfind with position 0 tests whether the output starts with the usage line.
    EXPECT_EQ(one.out.rfind(std::string("usage: zid ") + command, 0), 0u) << one.out;
  }
  EXPECT_NE(Zid({"help", "create-table"}).out.find("WIDESTRING"), std::string::npos);
}

}  // namespace
}  // namespace zid

namespace zid {
namespace {

// A GUID field holds its text in braces: create-table gives it its 38
// characters, import takes it with or without braces in either case, and
// export and dump give it back in braces, upper case.
TEST_F(ZidExchangeTest, GuidFieldsKeepTheirTextInBraces) {
  ASSERT_EQ(Zid({"create-table", file_, "G", "Id:INTEGER", "G:GUID", "--index", "ByG:G:unique"}).exitCode, 0);
  // 38 is 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_NE(Zid({"schema", file_, "G"}).out.find("G\tGUID\t38\n"), std::string::npos);
  // Three input forms: braces with lower case, no braces with upper case, and an empty field that
  // becomes null.
  const auto imported = Zid({"import", file_, "G",
                             Write("g.csv",
                                   "Id,G\r\n1,{6f9619ff-8b86-d011-b42d-00c04fc964ff}\r\n"
                                   "2,6F9619FF-8B86-D011-B42D-00C04FC964FE\r\n3,\r\n")});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  const std::string csv =
      "Id,G\r\n1,{6F9619FF-8B86-D011-B42D-00C04FC964FF}\r\n2,{6F9619FF-8B86-D011-B42D-00C04FC964FE}\r\n3,\r\n";
  ASSERT_EQ(Zid({"export", file_, "G", dir_ + "/g-out.csv"}).exitCode, 0);
  EXPECT_EQ(Read(dir_ + "/g-out.csv"), csv);
  EXPECT_EQ(Zid({"dump", file_, "G"}).out,
            "1,{6F9619FF-8B86-D011-B42D-00C04FC964FF}\n2,{6F9619FF-8B86-D011-B42D-00C04FC964FE}\n3,\n");
  // Refused values: one with no hyphens, one with a non-hex digit, and one far too short. Each is
  // echoed in the message.
  for (const char* bad : {"6F9619FF8B86D011B42D00C04FC964FF", "{6F9619FF-8B86-D011-B42D-00C04FC964FX}", "x"}) {
    const auto r = Zid({"import", file_, "G", Write("bad.csv", std::string("Id,G\r\n4,") + bad + "\r\n")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, std::string("Error: line 2, field G: '") + bad +
                         "' is not a GUID ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}); nothing was imported\n");
  }
  // What export wrote imports again into a copy of the table (the unique
  // index takes each GUID once).
  ASSERT_EQ(Zid({"create-table", file_, "G2", "Id:INTEGER", "G:GUID"}).exitCode, 0);
  // G2 has no index. Reading back the same text shows that export's braced upper-case form is
  // accepted by import.
  ASSERT_EQ(Zid({"import", file_, "G2", dir_ + "/g-out.csv"}).exitCode, 0);
  EXPECT_EQ(Zid({"dump", file_, "G2", "--csv"}).out, csv);
}

}  // namespace
}  // namespace zid
