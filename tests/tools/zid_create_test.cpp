// `zid create` and `zid tables`. The created file is checked by reading its
// bytes here, independently of the engine's reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "access/local_session.h"
#include "run_tool.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

// Gives each test its own scratch directory and runs the zid tool with that directory passed to
// it. dir_ is initialised from scratch_, so scratch_ must stay declared above it.
class ZidCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {}
  test::ToolResult Zid(const std::vector<std::string>& args) { return test::RunTool("zid", args, dir_); }
  test::TempDir scratch_{"zidcreate"};
  std::string dir_ = scratch_.String();
};

// A reader of the file format written for this test alone.
class RawFile {
 public:
  // Reads the whole file once, so later changes to it are not seen. A missing file leaves bytes_
  // empty, and every read then returns zero or an empty string.
  explicit RawFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t Size() const { return bytes_.size(); }
  template <typename T>
  T At(std::size_t offset) const {
    T v{};
    // A read that would run past the end leaves v zero, so a short file fails the expectations
    // instead of reading out of bounds.
    if (offset + sizeof(T) <= bytes_.size()) std::memcpy(&v, bytes_.data() + offset, sizeof v);
    return v;
  }
  std::string Text(std::size_t offset, std::size_t n) const {
    return offset + n <= bytes_.size() ? std::string(bytes_.data() + offset, n) : std::string();
  }
  std::uint16_t PageSize() const { return At<std::uint16_t>(26); }
  // Pages start right after a 380-byte area. With 4096-byte pages, page 2 starts at 380 + 2 * 4096
  // = 8572.
  std::size_t Page(int n) const { return 380 + std::size_t(n) * PageSize(); }
  // The page's type and link, and its internal file header's stored size.
  std::uint16_t Type(int n) const { return At<std::uint16_t>(Page(n) + 8); }
  std::int32_t Link(int n) const { return At<std::int32_t>(Page(n) + 10); }
  // Reads the four bytes after the one-byte header size at offset 40 of the page.
  std::int32_t StoredSize(int n) const { return At<std::int32_t>(Page(n) + 40 + 1); }

 private:
  std::string bytes_;
};

TEST_F(ZidCreateTest, CreatesAFileAnIndependentReaderAccepts) {
  const std::string file = dir_ + "/Fila.zid";
  test::ToolResult r = Zid({"create", file});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  RawFile f(file);
  EXPECT_EQ(f.Text(0, 16), "DUD0IVIDIVUDOVOD");
  EXPECT_EQ(f.At<std::uint16_t>(16), 76);
  EXPECT_DOUBLE_EQ(f.At<double>(18), 5.18);
  EXPECT_EQ(f.PageSize(), 4096);
  EXPECT_EQ(f.At<std::uint16_t>(28), 8);
  const std::int32_t total = f.At<std::int32_t>(30);
  // The file holds exactly the counted pages after the 380-byte area, with no partial page and no
  // trailing bytes.
  EXPECT_EQ(f.Size(), 380u + std::size_t(total) * 4096);
  EXPECT_EQ(f.At<std::int32_t>(34), 4);  // LastUsedPageNo
  EXPECT_EQ(f.At<std::uint8_t>(42), 2);  // CloseState
  EXPECT_EQ(f.At<std::uint8_t>(43), 0);  // not encrypted
  EXPECT_EQ(f.At<std::uint16_t>(76), 280);
  EXPECT_EQ(f.At<std::uint16_t>(356), 20);
  EXPECT_EQ(f.At<std::int32_t>(376), 0);  // NextObjectID

  // PFS page 0 marks pages 0 to 4 used; page 1 is the EAM page.
  EXPECT_EQ(f.Type(0), 3);
  // 0x1F is binary 11111: one bit for each of pages 0 to 4.
  EXPECT_EQ(f.At<std::uint8_t>(f.Page(0) + 40), 0x1F);
  EXPECT_EQ(f.Type(1), 2);
  for (int n = 2; n <= 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(f.Text(f.Page(n), 4), "ZIDP");
    EXPECT_EQ(f.Link(n), -1);
    EXPECT_EQ(f.At<std::uint8_t>(f.Page(n) + 40), 10);  // internal file header size
  }
  // System directory: (2, sessions file at 3), (1, table list at 4).
  EXPECT_EQ(f.Type(2), 4);
  // Entries start at page offset 50, after 40 bytes and the 10-byte internal header. Each entry is
  // a one-byte identifier followed by an int32 page number, 5 bytes in all, so two entries give
  // the stored size 10.
  EXPECT_EQ(f.StoredSize(2), 10);
  EXPECT_EQ(f.At<std::uint8_t>(f.Page(2) + 50), 2);
  EXPECT_EQ(f.At<std::int32_t>(f.Page(2) + 51), 3);
  EXPECT_EQ(f.At<std::uint8_t>(f.Page(2) + 55), 1);
  EXPECT_EQ(f.At<std::int32_t>(f.Page(2) + 56), 4);
  EXPECT_EQ(f.Type(3), 5);
  // With --max-connections 2 this field reads 2 (see OptionsReachTheFile), so it follows that
  // option; the default gives 500.
  EXPECT_EQ(f.StoredSize(3), 500);
  EXPECT_EQ(f.Type(4), 6);
  EXPECT_EQ(f.StoredSize(4), 0);

  r = Zid({"tables", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A freshly created file lists no tables, so the output is empty.
  EXPECT_EQ(r.out, "");
}

TEST_F(ZidCreateTest, OptionsReachTheFile) {
  const std::string file = dir_ + "/small.zid";
  test::ToolResult r =
      Zid({"create", file, "--page-size", "8192", "--pages-per-extent", "16", "--max-connections", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  RawFile f(file);
  EXPECT_EQ(f.PageSize(), 8192);
  EXPECT_EQ(f.At<std::uint16_t>(28), 16);
  EXPECT_EQ(f.Type(3), 5);
  EXPECT_EQ(f.StoredSize(3), 2);
}

// The smallest page size zid accepts still holds a table with an index;
// below it the message says why.
TEST_F(ZidCreateTest, SmallestPageSizeHoldsAnIndexedTable) {
  const std::string file = dir_ + "/tiny.zid";
  const test::ToolResult refused = Zid({"create", file, "--page-size", "100"});
  // Exit code 2 marks a rejected argument; 128 is the lowest size accepted below.
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("from 128 to 65535 (smaller pages cannot hold a table's index entries)"),
            std::string::npos)
      << refused.err;
  ASSERT_EQ(Zid({"create", file, "--page-size", "128"}).exitCode, 0);
  EXPECT_EQ(RawFile(file).PageSize(), 128);
  ASSERT_EQ(Zid({"create-table", file, "T", "Id:INTEGER", "Name:STRING:10", "--index", "ByName:Name"}).exitCode, 0);
  {
    std::ofstream csv(dir_ + "/t.csv", std::ios::binary);
    csv << "Id,Name\r\n";
    // 7919 shares no factor with 200, so i * 7919 % 200 visits every value from 0 to 199 once. The
    // names are therefore distinct and arrive out of order (i = 1 gives name119, i = 2 gives
    // name38), which spreads the inserts across the index pages.
    for (int i = 0; i < 200; ++i) csv << i << ",name" << (i * 7919 % 200) << "\r\n";
  }
  const test::ToolResult imported = Zid({"import", file, "T", dir_ + "/t.csv"});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  const test::ToolResult check = Zid({"check", file});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

TEST_F(ZidCreateTest, RefusesBadArgumentsAndExistingFiles) {
  const std::string file = dir_ + "/x.zid";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // Every case is a usage error and must exit 2 before any file is made.
  const Case cases[] = {
      {{"create"}, 2},
      {{"create", file, "--page-size", "40"}, 2},
      {{"create", file, "--page-size", "127"}, 2},
      {{"create", file, "--page-size", "4k"}, 2},
      {{"create", file, "--max-connections", "0"}, 2},
      {{"create", file, "--pages-per-extent"}, 2},
      {{"create", file, "--bogus", "1"}, 2},
      {{"tables"}, 2},
  };
  for (const Case& c : cases) {
    // Labels each case by its option, or by the command when there is none.
    SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : c.args[0]);
    EXPECT_EQ(Zid(c.args).exitCode, c.exitCode);
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  ASSERT_EQ(Zid({"create", file}).exitCode, 0);
  const auto before = std::filesystem::last_write_time(file);
  test::ToolResult again = Zid({"create", file});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos);
  // The second create exits 1 and leaves the write time unchanged, which shows the existing file
  // was not rewritten.
  EXPECT_EQ(std::filesystem::last_write_time(file), before);

  test::ToolResult missing = Zid({"tables", dir_ + "/none.zid"});
  EXPECT_EQ(missing.exitCode, 1);
  // A missing file reaches the engine, whose error text the tool passes on with exit code 1.
  EXPECT_NE(missing.err.find("Native error"), std::string::npos) << missing.err;
}

TEST_F(ZidCreateTest, TablesListsNamesInCreationOrder) {
  const std::string file = dir_ + "/t.zid";
  ASSERT_EQ(Zid({"create", file}).exitCode, 0);
  {
    TZIDLocalSession s;
    s.fileName = file;
    s.Connect();
    for (const char* name : {"Fila", "Arquivo", "Historico"})
      s.Database().AddTable(name, s.Database().NextObjectID(), 0, 0, 0);
    // Commits the entries to the file before disconnecting, so the tool's separate process can see
    // them.
    s.Database().Commit(kSystemSessionID, true);
    s.Disconnect();
  }
  test::ToolResult r = Zid({"tables", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The output follows insertion order, not alphabetical order, in which Arquivo would come first.
  EXPECT_EQ(r.out, "Fila\nArquivo\nHistorico\n");
}

}  // namespace
}  // namespace zid
