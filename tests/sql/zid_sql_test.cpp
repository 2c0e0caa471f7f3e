// `zid sql` as a user runs it: the real binary on a file of its own, the
// output modes, dot-commands, EXPLAIN, errors that point at their place,
// scripts that stop at a failing statement and keep nothing of it, the exit
// codes, the password kept out of the command line, and tables shared with
// the other zid commands.
#include <gtest/gtest.h>

#include "tools/zid_file_fixture.h"

namespace zid::test {
namespace {

// Each test starts from its own file, sql.zid, holding table t with two rows. The second row's
// name holds double quotes and its score is NULL, so every output mode has to show both its
// quoting and its null text.
class ZidSqlTest : public ZidFileTest {
 protected:
  ZidSqlTest() : ZidFileTest("sql.zid") {}
  void SetUp() override {
    ZidFileTest::SetUp();
    ASSERT_EQ(Sql({"CREATE TABLE t (id INTEGER, name VARCHAR(10), score REAL);"
                   "INSERT INTO t VALUES (1, 'ana', 1.5), (2, 'rui \"r\"', NULL)"})
                  .exitCode,
              0);
  }
  ToolResult Sql(std::vector<std::string> args) {
    args.insert(args.begin(), {"sql", file_});
    return Zid(args);
  }
  // No statement is put on the command line; the text goes to RunTool as the path of the written
  // script.sql, after an empty environment list.
  ToolResult Script(const std::string& text, std::vector<std::string> args = {}) {
    const std::string path = Write("script.sql", text);
    args.insert(args.begin(), {"sql", file_});
    return RunTool("zid", args, dir_, {}, path);
  }
};

// The options are appended after the statement, and out is the exact standard output expected.
struct ModeCase {
  std::vector<std::string> options;
  const char* out;
};

TEST_F(ZidSqlTest, PrintsEveryMode) {
  // The default table right-aligns numbers and leaves NULL blank; the name column is 7 wide, the
  // length of `rui "r"`. CSV ends lines with \r\n, doubles inner quotes and has a header unless
  // --no-header. List mode uses | and has a header only with --header.
  const ModeCase kModes[] = {
      {{},
       "+----+---------+-------+\n"
       "| id | name    | score |\n"
       "+----+---------+-------+\n"
       "|  1 | ana     |   1.5 |\n"
       "|  2 | rui \"r\" |       |\n"
       "+----+---------+-------+\n"},
      {{"--mode", "box", "--null", "-"},
       "\u250c\u2500\u2500\u2500\u2500\u252c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u252c"
       "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510\n"
       "\u2502 id \u2502 name    \u2502 score \u2502\n"
       "\u251c\u2500\u2500\u2500\u2500\u253c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u253c"
       "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2524\n"
       "\u2502  1 \u2502 ana     \u2502   1.5 \u2502\n"
       "\u2502  2 \u2502 rui \"r\" \u2502     - \u2502\n"
       "\u2514\u2500\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2534"
       "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518\n"},
      {{"--mode", "csv", "--null", "NULL"}, "id,name,score\r\n1,ana,1.5\r\n2,\"rui \"\"r\"\"\",NULL\r\n"},
      {{"--mode", "csv", "--no-header"}, "1,ana,1.5\r\n2,\"rui \"\"r\"\"\",\r\n"},
      {{"--mode", "json"},
       "[{\"id\":1,\"name\":\"ana\",\"score\":1.5},\n{\"id\":2,\"name\":\"rui \\\"r\\\"\",\"score\":null}]\n"},
      {{"--mode", "jsonl"}, "[1,\"ana\",1.5]\n[2,\"rui \\\"r\\\"\",null]\n"},
      {{"--mode", "list"}, "1|ana|1.5\n2|rui \"r\"|\n"},
      {{"--mode", "list", "--header"}, "id|name|score\n1|ana|1.5\n2|rui \"r\"|\n"},
  };
  for (const ModeCase& c : kModes) {
    std::vector<std::string> args = {"SELECT * FROM t ORDER BY id"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolResult r = Sql(args);
    // Every non-empty options list starts with "--mode", so options[1] is the mode's name.
    SCOPED_TRACE(c.options.empty() ? "table" : c.options[1]);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// The EXPLAIN split over two lines and the string holding a newline show that a statement ends at
// its semicolon, not at the end of a line. .quit stops the script before 'never' runs.
TEST_F(ZidSqlTest, DotCommandsAndExplainInAScript) {
  const ToolResult r = Script(
      "CREATE INDEX t_id ON t (id);\n"
      ".tables\n"
      ".schema t\n"
      ".indexes\n"
      ".mode list\n"
      "EXPLAIN SELECT name FROM t\n"
      "  WHERE id = 2;\n"
      ".headers on\n"
      "SELECT COUNT(*) AS n FROM t;\n"
      ".mode jsonl\n"
      "SELECT 'multi\n"
      "line';\n"
      ".help\n"
      ".quit\n"
      "SELECT 'never';\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // .schema prints the column types as STRING(10) and FLOAT rather than as written, then the
  // index; .indexes prints the index a second time.
  const std::string expected =
      "t\n"
      "CREATE TABLE t (id INTEGER, name STRING(10), score FLOAT);\n"
      "CREATE INDEX t_id ON t (id);\n"
      "CREATE INDEX t_id ON t (id);\n"
      "plan\n"
      "PROJECT name\n"
      "  FILTER (id = 2)\n"
      "    INDEX SEEK t USING INDEX t_id (id = 2)\n"
      "n\n"
      "2\n"
      "[\"multi\\nline\"]\n";
  // Only a prefix is compared because the .help text follows; the .timer line is looked for
  // instead.
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  EXPECT_NE(r.out.find(".timer on|off"), std::string::npos);
  EXPECT_EQ(r.out.find("never"), std::string::npos);
}

// "SELECT * " is 9 characters, so FORM starts at column 10; likewise "SELECT " puts nope at column
// 8. A failing statement exits 1 and prints nothing on standard output.
TEST_F(ZidSqlTest, AWrongStatementPointsAtItsPlace) {
  const ToolResult r = Sql({"SELECT * FORM t"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("near 'FORM' at line 1, column 10: expected FROM"), std::string::npos) << r.err;
  const ToolResult bound = Sql({"SELECT nope\nFROM t"});
  EXPECT_EQ(bound.exitCode, 1);
  EXPECT_NE(bound.err.find("No such column: nope at line 1, column 8"), std::string::npos) << bound.err;
}

// 'far too long a name' is 19 characters, too long for VARCHAR(10). The UPDATE matches rows 2 and
// 3 and leaves both unchanged, and the last INSERT never runs.
TEST_F(ZidSqlTest, AScriptStopsAtItsFirstFailingStatementAndKeepsNothingOfIt) {
  const std::string script =
      "INSERT INTO t VALUES (3, 'c', 0);\n"
      "UPDATE t SET name = 'far too long a name' WHERE id >= 2;\n"
      "INSERT INTO t VALUES (4, 'd', 0);\n";
  const ToolResult r = Script(script);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("too long"), std::string::npos) << r.err;
  EXPECT_EQ(Sql({"SELECT id, name FROM t ORDER BY id", "--mode", "list"}).out, "1|ana\n2|rui \"r\"\n3|c\n");
  // With --bail off, the script runs again from the start. Id 3 is inserted twice, since t has no
  // key, and 4 is added after the failure; the exit code is still 1.
  const ToolResult on = Script(script, {"--bail", "off"});
  EXPECT_EQ(on.exitCode, 1);
  EXPECT_EQ(Sql({"SELECT id FROM t ORDER BY id", "--mode", "list"}).out, "1\n2\n3\n3\n4\n");
  // A transaction the script leaves open is not committed.
  EXPECT_EQ(Script("BEGIN; DELETE FROM t;").exitCode, 0);
  EXPECT_EQ(Sql({"SELECT COUNT(*) FROM t", "--mode", "list"}).out, "5\n");
}

// Usage errors exit 2: no file, an unknown mode, a --bail value that is neither on nor off,
// clashing header options, or two statements. A missing database file exits 1 instead.
TEST_F(ZidSqlTest, AWrongCommandLineExitsTwo) {
  EXPECT_EQ(Zid({"sql"}).exitCode, 2);
  EXPECT_EQ(Sql({"SELECT 1", "--mode", "xml"}).exitCode, 2);
  EXPECT_EQ(Sql({"SELECT 1", "--bail", "maybe"}).exitCode, 2);
  EXPECT_EQ(Sql({"SELECT 1", "--header", "--no-header"}).exitCode, 2);
  EXPECT_EQ(Sql({"SELECT 1", "SELECT 2"}).exitCode, 2);
  EXPECT_EQ(Zid({"sql", dir_ + "/missing.zid", "SELECT 1"}).exitCode, 1);
}

// A table made by create-table is written and read through SQL, and its unique index is used for
// the seek.
TEST_F(ZidSqlTest, TablesAreSharedWithTheOtherCommands) {
  ASSERT_EQ(
      Zid({"create-table", file_, "made", "code:INTEGER", "label:STRING:8", "--index", "bycode:code:unique"}).exitCode,
      0);
  EXPECT_EQ(Sql({"INSERT INTO made VALUES (7, 'seven'); SELECT label FROM made WHERE code = 7", "--mode", "list"}).out,
            "seven\n");
  // The position found equals the length of the header plus the two plan lines above it, so INDEX
  // SEEK must be the third plan line, indented four spaces.
  EXPECT_EQ(Sql({"EXPLAIN SELECT label FROM made WHERE code = 7", "--mode", "list", "--header"})
                .out.find("INDEX SEEK made USING INDEX bycode"),
            std::string("plan\nPROJECT label\n  FILTER (code = 7)\n    ").size());
  // The plain dump quotes a value holding a quote, as CSV does.
  EXPECT_EQ(Zid({"dump", file_, "t"}).out, "1,ana,1.5\n2,\"rui \"\"r\"\"\",\n");
  const ToolResult check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

TEST_F(ZidSqlTest, BlobAndMemoValuesPrintInEachModeAndReachTheOtherCommands) {
  ASSERT_EQ(Zid({"create-table", file_, "docs", "id:INTEGER", "photo:BLOB:ZLIB:6", "note:MEMO"}).exitCode, 0);
  ASSERT_EQ(Sql({"INSERT INTO docs VALUES (1, X'00FF41', 'cami\u00e3o'), (2, NULL, NULL)"}).exitCode, 0);
  EXPECT_EQ(Sql({"SELECT * FROM docs", "--mode", "jsonl"}).out, "[1,\"00ff41\",\"cami\u00e3o\"]\n[2,null,null]\n");
  // BLOBs print as lowercase hex and MEMO text as it is. The raw-bytes check that follows splits
  // its literal after \xFF because \xFFA would be read as one hex escape.
  EXPECT_EQ(Sql({"SELECT * FROM docs", "--mode", "csv", "--no-header"}).out, "1,00ff41,cami\u00e3o\r\n2,,\r\n");
  // The stored values are the engine's own: the other commands read them.
  EXPECT_EQ(Zid({"blob", file_, "docs", "photo", "1"}).out, std::string("\0\xFF"
                                                                        "A",
                                                                        3));
  // dump shows a BLOB as its byte count, not its content.
  EXPECT_EQ(Zid({"dump", file_, "docs"}).out, "1,<blob 3 bytes>,cami\u00e3o\n2,,\n");
  const ToolResult check = Zid({"check", file_});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// Environment entries are RunTool's fourth argument, as "NAME=value".
TEST_F(ZidSqlTest, ThePasswordMayComeFromTheEnvironment) {
  const std::string secret = dir_ + "/secret.zid";
  ASSERT_EQ(Zid({"create", secret, "--password", "pw", "--cipher", "1"}).exitCode, 0);
  EXPECT_EQ(Zid({"sql", secret, "CREATE TABLE s (x INT)", "--password", "pw"}).exitCode, 0);
  const ToolResult withEnv =
      RunTool("zid", {"sql", secret, "SELECT COUNT(*) FROM s", "--mode", "list"}, dir_, {"ZID_PASSWORD=pw"});
  EXPECT_EQ(withEnv.exitCode, 0) << withEnv.err;
  EXPECT_EQ(withEnv.out, "0\n");
  // With neither --password nor ZID_PASSWORD, opening the enciphered file fails with exit code 1,
  // not the usage code 2.
  EXPECT_EQ(Zid({"sql", secret, "SELECT 1"}).exitCode, 1);
}

}  // namespace
}  // namespace zid::test
