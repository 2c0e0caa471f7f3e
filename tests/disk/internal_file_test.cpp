// Internal files: the transacted file's header, chain and compression, the
// direct-access file's positions and bounds, the system directory and the
// table list of a new database.
#include "disk/internal_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "common/byte_order.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/active_sessions_file.h"
#include "disk/disk_page_manager.h"
#include "disk/system_directory.h"
#include "disk/table_list_file.h"
#include "internal_file_fixture.h"

namespace zid {
namespace {

using test::NativeCodeOf;

// Byte i is i*7 plus i/251, cut to a byte; for example i=1 gives 7 and i=37 gives 259, stored as
// 3. The i/251 term makes bytes 256 positions apart differ, because i and i+256 get the same i*7
// byte but an i/251 that is 1 or 2 higher. A page's worth of bytes landing at the wrong offset
// therefore fails the comparison.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i * 7 + i / 251);
  return v;
}

// Adds Chain, which follows the link fields page by page, so the tests can count the pages a file
// really holds rather than trust its header.
class InternalFileTest : public test::InternalFileFixture {
 protected:
  // Pages of the chain starting at start, read as session -2.
  std::vector<PageNo> Chain(PageNo start) {
    std::vector<PageNo> pages;
    // Stops at the first negative link. The cap of 100 pages makes a chain that loops back on
    // itself end the test with a wrong result instead of hanging it.
    for (PageNo n = start; n >= 0 && pages.size() < 100;) {
      pages.push_back(n);
      PagePin p = PagePin::Get(*pm_, kSystemSessionID, n, true, kAnyPageType);
      n = p->LinkPageNo();
    }
    return pages;
  }
};

// These cases show that the first page holds 10 bytes less than the data size and each later page
// holds a full data size. With 4056, 4046 bytes fit one page, 4047 need two, and 4046+4056 = 8102
// still fit two. Empty content still takes one page.
TEST_F(InternalFileTest, PageArithmetic) {
  EXPECT_EQ(InternalFilePageCount(0, 4056), 1);
  EXPECT_EQ(InternalFilePageCount(4046, 4056), 1);
  EXPECT_EQ(InternalFilePageCount(4047, 4056), 2);
  EXPECT_EQ(InternalFilePageCount(2 * 4056 - 10, 4056), 2);
}

// d_-10 bytes exactly fill the first page, and one byte more forces a second page. The reopen
// makes the size and content checks read from disk, not from the pages cached by the first
// manager.
TEST_F(InternalFileTest, ContentOfExactlyOnePageAndOneByteMore) {
  TZIDInternalDBTransactedAccessFile f(*pm_, kTableMetaDataPage);
  const PageNo start = f.Create(0);
  auto bytes = Pattern(std::size_t(d_ - 10));
  f.Write(0, bytes.data(), d_ - 10, 0, 0);
  pm_->Commit(0);
  EXPECT_EQ(Chain(start).size(), 1u);

  bytes.push_back(0xAB);
  f.Write(0, bytes.data(), d_ - 9, 0, 0);
  pm_->Commit(0);
  EXPECT_EQ(Chain(start).size(), 2u);

  Reopen();
  TZIDInternalDBTransactedAccessFile g(*pm_, kTableMetaDataPage);
  g.Open(start);
  const TZIDInternalFileSize size = g.GetSize(0, true);
  // Without compression, the stored size and the logical size are equal.
  EXPECT_EQ(size.storedSize, d_ - 9);
  EXPECT_EQ(size.logicalSize, d_ - 9);
  EXPECT_EQ(size.compressionCode, 0);
  std::vector<std::uint8_t> back(bytes.size());
  g.Read(0, back.data(), true, std::int32_t(back.size()));
  EXPECT_EQ(back, bytes);
}

// 3*d_ bytes need four pages, split as (d_-10)+d_+d_+10. Cutting the file to 5 bytes leaves the
// chain and LastUsedPageNo as they were.
TEST_F(InternalFileTest, ShrinkingFreesNoPageAndGrowingReusesTheChain) {
  TZIDInternalDBTransactedAccessFile f(*pm_, kTableMetaDataPage);
  const PageNo start = f.Create(0);
  auto big = Pattern(std::size_t(3 * d_));
  f.Write(0, big.data(), std::int32_t(big.size()), 0, 0);
  pm_->Commit(0);
  const auto chain = Chain(start);
  ASSERT_EQ(chain.size(), 4u);
  const std::int32_t lastUsed = pm_->Header().LastUsedPageNo;

  f.Write(0, big.data(), 5, 0, 0);
  pm_->Commit(0);
  EXPECT_EQ(pm_->Header().LastUsedPageNo, lastUsed);
  EXPECT_EQ(f.GetSize(0, true).storedSize, 5);

  // Growing again walks through the pages the chain kept: none is added.
  f.Write(0, big.data(), std::int32_t(big.size()), 0, 0);
  pm_->Commit(0);
  EXPECT_EQ(Chain(start), chain);
  EXPECT_EQ(pm_->Header().LastUsedPageNo, lastUsed);
  std::vector<std::uint8_t> back(big.size());
  f.Read(0, back.data(), true, std::int32_t(back.size()));
  EXPECT_EQ(back, big);
}

TEST_F(InternalFileTest, CompressedContentRoundTrips) {
  // Algorithms 1 and 2 are each tried at mode 1. 20000 bytes repeating a 9-byte word pack into
  // less than one page's d_-10 bytes.
  for (std::uint8_t algorithm : {std::uint8_t(1), std::uint8_t(2)}) {
    SCOPED_TRACE(int(algorithm));
    TZIDInternalDBTransactedAccessFile f(*pm_, kTableMetaDataPage);
    const PageNo start = f.Create(0);
    std::vector<std::uint8_t> text(20000);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = std::uint8_t("metadata "[i % 9]);
    f.Write(0, text.data(), std::int32_t(text.size()), algorithm, 1);
    pm_->Commit(0);
    const TZIDInternalFileSize size = f.GetSize(0, true);
    EXPECT_EQ(size.compressionCode, algorithm);
    EXPECT_EQ(size.logicalSize, 20000);
    EXPECT_LT(size.storedSize, d_ - 10);
    EXPECT_EQ(Chain(start).size(), 1u);

    // Reading only 100 bytes of compressed content still has to give the exact prefix of the
    // original.
    std::vector<std::uint8_t> back(100);
    f.Read(0, back.data(), true, 100);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), text.begin()));
  }
}

// The file is created and first written as the system session and then committed, so "first" is
// visible to every session.
TEST_F(InternalFileTest, ChangesStayPrivateUntilCommit) {
  TZIDInternalDBTransactedAccessFile f(*pm_, kTableMetaDataPage);
  const PageNo start = f.Create(kSystemSessionID);
  const char first[] = "first";
  f.Write(kSystemSessionID, first, 5, 0, 0);
  pm_->Commit(kSystemSessionID);

  const char second[] = "second";
  // Session 0's write is not committed yet. Another handle reading as session 1 must still see the
  // committed "first", and sees "second" only after Commit(0). seen is zero-filled, so the 5-byte
  // and 6-byte reads stay terminated for STREQ.
  f.Write(0, second, 6, 0, 0);
  TZIDInternalDBTransactedAccessFile other(*pm_, kTableMetaDataPage);
  other.Open(start);
  char seen[8] = {};
  other.Read(1, seen, true, 5);
  EXPECT_STREQ(seen, "first");
  pm_->Commit(0);
  other.Read(1, seen, true, 6);
  EXPECT_STREQ(seen, "second");
}

// On a handle with no file, reads and size queries raise kNativeInternalFileClosed. A second
// Create on the same handle raises kNativeInternalFileCreateExists. Asking for 4 of 3 bytes raises
// an error whose message holds both sizes.
TEST_F(InternalFileTest, TransactedErrors) {
  TZIDInternalDBTransactedAccessFile f(*pm_, kTableMetaDataPage);
  char buffer[16] = {};
  EXPECT_EQ(NativeCodeOf([&] { f.Read(0, buffer, true, 1); }), kNativeInternalFileClosed);
  EXPECT_EQ(NativeCodeOf([&] { f.GetSize(0, true); }), kNativeInternalFileClosed);
  f.Create(0);
  EXPECT_EQ(NativeCodeOf([&] { f.Create(0); }), kNativeInternalFileCreateExists);
  f.Write(0, "abc", 3, 0, 0);
  try {
    f.Read(0, buffer, true, 4);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeInternalFileRead);
    EXPECT_STREQ(e.what(), "Cannot Read internal file. FileSize=3. ReadSize=4 - Native error: 30387");
  }
  pm_->Commit(0);
  const PageNo start = f.StartPageNo();
  Reopen();
  // Reading the chain as another page type raises the page type error.
  TZIDInternalDBTransactedAccessFile wrong(*pm_, kTableListPage);
  // Open accepts the start page here. The wrong page type is only reported once GetSize reads the
  // chain.
  wrong.Open(start);
  EXPECT_EQ(NativeCodeOf([&] { wrong.GetSize(0, true); }), kNativeWrongPageType);
}

// 2*d_ bytes take three pages. Clearing the start page's link, without a commit, leaves a header
// that claims more bytes than the chain holds. The read must then raise
// kNativeInternalFileReadPastEnd, and its text must carry "Arguments are invalid!".
TEST_F(InternalFileTest, ShortChainReportsTheMalformedMessage) {
  TZIDInternalDBTransactedAccessFile f(*pm_, kTableMetaDataPage);
  const PageNo start = f.Create(0);
  auto bytes = Pattern(std::size_t(2 * d_));
  f.Write(0, bytes.data(), std::int32_t(bytes.size()), 0, 0);
  {
    PagePin p = PagePin::Get(*pm_, 0, start, true, kTableMetaDataPage);
    p->SetLinkPageNo(kNoPage);  // cut the chain behind the header's back
    p.MarkDirty();
  }
  try {
    f.Read(0, bytes.data(), true, std::int32_t(bytes.size()));
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeInternalFileReadPastEnd);
    EXPECT_NE(std::string(e.what()).find("Arguments are invalid!"), std::string::npos);
  }
}

TEST_F(InternalFileTest, DirectFilePositionsSpanPages) {
  TZIDInternalDBDirectAccessFile f(*pm_, kTableLocksPage);
  // The direct file uses the same split: 2*d_ fills (d_-10)+d_+10, which is three pages.
  const std::int32_t size = 2 * d_;  // three pages
  const PageNo start = f.Create(size);
  pm_->Commit(kSystemSessionID);
  EXPECT_EQ(f.ChainPages().size(), 3u);

  auto bytes = Pattern(300);
  const std::int32_t across = d_ - 10 - 100;  // starts 100 bytes before the first page ends
  // The write starts at d_-110 and is 300 bytes long. It ends 100 bytes into the first page and
  // 200 bytes into the second, so the position arithmetic must cross a page link.
  f.Write(bytes.data(), 300, across);

  TZIDInternalDBDirectAccessFile g(*pm_, kTableLocksPage);
  g.Open(start);
  EXPECT_EQ(g.Size(), size);
  EXPECT_EQ(g.GetSize(), size);
  EXPECT_EQ(g.ChainPages(), f.ChainPages());
  std::vector<std::uint8_t> back(300);
  EXPECT_EQ(g.Read(back.data(), 300, across), 300);
  EXPECT_EQ(back, bytes);
  // A read stops at the end of the file.
  EXPECT_EQ(g.Read(back.data(), 300, size - 10), 10);

  // Writing 11 bytes at size-10 would pass the end, and locking the byte at size+1 lies beyond it.
  // Both raise. A direct file reports the wrong page type at Open, where the transacted file waits
  // for GetSize.
  EXPECT_EQ(NativeCodeOf([&] { g.Write(bytes.data(), 11, size - 10); }), kNativeInternalFileWritePastEnd);
  EXPECT_EQ(NativeCodeOf([&] { g.LockByte(size + 1); }), kNativeInternalFileSeekPastEnd);
  EXPECT_EQ(NativeCodeOf([&] { f.Create(4); }), kNativeInternalFileExists);
  TZIDInternalDBDirectAccessFile closed(*pm_, kTableLocksPage);
  EXPECT_EQ(NativeCodeOf([&] { closed.LockFile(); }), kNativeInternalFileNotOpen);
  TZIDInternalDBDirectAccessFile wrongType(*pm_, kActiveSessionListPage);
  EXPECT_EQ(NativeCodeOf([&] { wrongType.Open(start); }), kNativeInternalFileWrongPageType);
}

// The file is created with three pages, then the start page's link is cleared and committed. The
// sessions file opened on it then counts slots from one page's d_-10 content bytes only.
TEST_F(InternalFileTest, DirectFileWithoutSuccessorReportsOnePageOfContent) {
  TZIDInternalDBDirectAccessFile f(*pm_, kActiveSessionListPage);
  const PageNo start = f.Create(3 * d_);
  pm_->Commit(kSystemSessionID);
  {
    PagePin p = PagePin::Get(*pm_, 0, start, true, kActiveSessionListPage);
    p->SetLinkPageNo(kNoPage);
    p.MarkDirty();
  }
  pm_->Commit(0);
  TZIDActiveSessionsFile sessions(*pm_);
  sessions.Open(start);
  EXPECT_EQ(sessions.SlotCount(), d_ - 10);
}

TEST_F(InternalFileTest, DirectFileByteLocksAndRegions) {
  TZIDInternalDBDirectAccessFile f(*pm_, kTableLocksPage);
  f.Create(2 * d_);
  pm_->Commit(kSystemSessionID);
  // The first page holds offsets 0 to d_-11, so d_-11 is its last byte and d_-10 is the first byte
  // of the second page.
  const std::int32_t lastOfFirstPage = d_ - 11;
  EXPECT_TRUE(f.LockByte(lastOfFirstPage + 1));   // first byte of the second page
  EXPECT_FALSE(f.LockByte(lastOfFirstPage + 1));  // the same handle cannot take it twice
  EXPECT_TRUE(f.IsByteLocked(lastOfFirstPage + 1));
  EXPECT_FALSE(f.IsByteLocked(lastOfFirstPage));
  // The region d_-16 to d_-7 contains the locked byte d_-10. The region of length d_-10 from 0
  // ends just before it. A region of length 0 reports nothing locked, even when it starts on the
  // locked byte.
  EXPECT_TRUE(f.IsRegionLocked(lastOfFirstPage - 5, 10));  // crosses into the locked byte
  EXPECT_FALSE(f.IsRegionLocked(0, lastOfFirstPage + 1));
  EXPECT_FALSE(f.IsRegionLocked(lastOfFirstPage + 1, 0));
  EXPECT_TRUE(f.UnlockByte(lastOfFirstPage + 1));
  EXPECT_FALSE(f.IsRegionLocked(0, 2 * d_));
  // As with single bytes, a handle's second LockFile fails while it already holds the file lock.
  EXPECT_TRUE(f.LockFile());
  EXPECT_FALSE(f.LockFile());
  EXPECT_TRUE(f.UnlockFile());
}

// In a new file, three pages of content are pages 2 to 4. Delete closes the handle at once, but
// the pages return to the free-space map only at commit, and then no page is left in use.
TEST_F(InternalFileTest, DeleteFreesTheChainAtCommit) {
  TZIDInternalDBTransactedAccessFile f(*pm_, kTableMetaDataPage);
  f.Create(0);
  auto bytes = Pattern(std::size_t(2 * d_));
  f.Write(0, bytes.data(), std::int32_t(bytes.size()), 0, 0);
  pm_->Commit(0);
  EXPECT_EQ(pm_->Header().LastUsedPageNo, 4);
  f.Delete(0);
  EXPECT_FALSE(f.IsOpen());
  pm_->Commit(0);
  EXPECT_EQ(pm_->Header().LastUsedPageNo, -1);
}

// ---------------------------------------------------------------------------
// System directory and table list

TEST_F(InternalFileTest, SystemDirectoryMustStartAtPageTwo) {
  TZIDSystemDirectory directory(*pm_);
  directory.Create();
  // Two entries of the same kind are stored. Find returns the first one, and returns kNoPage for a
  // kind that has no entry.
  directory.AddEntry(kDirectoryActiveSessions, 3);
  directory.AddEntry(kDirectoryTableList, 4);
  directory.AddEntry(kDirectoryTableList, 9);
  directory.Write();
  pm_->Commit(kSystemSessionID);
  Reopen();
  TZIDSystemDirectory again(*pm_);
  again.Open();
  EXPECT_EQ(again.Find(kDirectoryActiveSessions), 3);
  EXPECT_EQ(again.Find(kDirectoryTableList), 4);  // the first entry of the kind
  EXPECT_EQ(again.Find(7), kNoPage);

  // With one directory already in the file, Create on a second directory object raises.
  TZIDSystemDirectory second(*pm_);
  EXPECT_EQ(NativeCodeOf([&] { second.Create(); }), kNativeSystemDirectoryCreate);
}

// The list is built in SetUp after the fixture's page manager exists, and its start page is kept
// for the tests that reopen it.
class TableListTest : public InternalFileTest {
 protected:
  void SetUp() override {
    InternalFileTest::SetUp();
    holder_ = std::make_unique<TZIDTableListFile>(*pm_);
    start_ = List().Create();
  }
  TZIDTableListFile& List() { return *holder_; }
  std::unique_ptr<TZIDTableListFile> holder_;
  PageNo start_ = kNoPage;
};

TEST_F(TableListTest, NamesCompareWithAsciiCaseFoldingOnly) {
  List().Add("Fila", 1, 10, 11, 12);
  EXPECT_TRUE(List().Exists("FILA"));
  EXPECT_TRUE(List().Exists("fila"));
  EXPECT_EQ(NativeCodeOf([&] { List().Add("fIlA", 2, 0, 0, 0); }), kNativeTableExists);
  // Letters beyond a to z are not folded.
  List().Add(
      "\xE7"
      "a",
      3, 0, 0, 0);  // "ça" in Windows-1252
  // The non-ASCII literals are split in two because "\xE7a" would be read as one hex escape that
  // swallows the a. Ç and ç therefore stay different, while F/f and I/i match.
  EXPECT_FALSE(
      List().Exists("\xC7"
                    "A"));
  // Lookup folds case, but the entry keeps the spelling it was added with, along with its four
  // numbers.
  const TZIDTableListEntry e = List().Find("FILA");
  EXPECT_EQ(e.name, "Fila");
  EXPECT_EQ(e.tableID, 1);
  EXPECT_EQ(e.locksStart, 10);
  EXPECT_EQ(e.countersStart, 11);
  EXPECT_EQ(e.metadataStart, 12);
}

TEST_F(TableListTest, LongNamesAreCutTo255Characters) {
  const std::string longName(300, 'x');
  List().Add(longName, 1, 0, 0, 0);
  List().Save();
  pm_->Commit(kSystemSessionID);
  Reopen();
  TZIDTableListFile again(*pm_);
  again.Open(start_);
  const auto names = again.ListNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], std::string(255, 'x'));
  // Only 255 characters are kept. Exists cuts its argument the same way, so the full 300-character
  // name still matches.
  EXPECT_TRUE(again.Exists(longName));  // the cut applies to lookups too
}

TEST_F(TableListTest, MissingNamesAndEditsInPlace) {
  struct Missing {
    int code;
    std::function<void()> call;
  };
  // Each operation on a missing name raises its own native code. Every message must begin with the
  // same "not exists" text, which rfind at position 0 checks as a prefix.
  const Missing cases[] = {
      {kNativeTableListFind, [&] { List().Find("Nope"); }},
      {kNativeTableListDelete, [&] { List().Delete("Nope"); }},
      {kNativeTableListRename, [&] { List().Rename("Nope", "Other"); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.code;
    } catch (const EZIDException& e) {
      EXPECT_EQ(e.NativeCode(), c.code);
      EXPECT_EQ(std::string(e.what()).rfind("Table 'Nope' not exists.", 0), 0u) << e.what();
    }
  }

  List().Add("A", 1, 0, 0, 0);
  List().Add("B", 2, 0, 0, 0);
  List().Add("C", 3, 0, 0, 0);
  // Delete and Rename find their names without regard to case. After the delete, ListNames keeps
  // the insertion order, and the renamed entry keeps table ID 3.
  List().Delete("b");
  List().Rename("c", "Renamed");
  List().Save();
  pm_->Commit(kSystemSessionID);
  EXPECT_EQ(List().ListNames(), (std::vector<std::string>{"A", "Renamed"}));
  EXPECT_EQ(List().Find("renamed").tableID, 3);
  // The list was opened by Create in SetUp, so opening it again on the same object raises.
  EXPECT_EQ(NativeCodeOf([&] { List().Open(start_); }), kNativeTableListOpen);
}

}  // namespace
}  // namespace zid

namespace zid {
namespace {

TEST_F(InternalFileTest, DamagedSizeRaisesInsteadOfReservingMemory) {
  TZIDTableListFile list(*pm_);
  const PageNo start = list.Create();
  list.Add("Fila", 1, 0, 0, 0);
  list.Save();
  pm_->Commit(kSystemSessionID);
  {
    // LogicalSize claims 2 GB.
    PagePin p = PagePin::Get(*pm_, 0, start, true, kTableListPage);
    // Bytes 1 to 4 of the start page hold the stored size and bytes 5 to 8 the logical size. With
    // both claiming INT32_MAX, Load must raise read-past-end rather than size a buffer from the
    // header.
    StoreLE<std::int32_t>(p.Data() + 1, INT32_MAX);
    StoreLE<std::int32_t>(p.Data() + 5, INT32_MAX);
    p.MarkDirty();
  }
  pm_->Commit(0);
  TZIDTableListFile again(*pm_);
  again.Open(start);
  EXPECT_EQ(NativeCodeOf([&] { again.Load(); }), kNativeInternalFileReadPastEnd);

  // A compressed file whose LogicalSize lies: the stored bytes do not give
  // that much, which is a decompression error.
  TZIDInternalDBTransactedAccessFile meta(*pm_, kTableMetaDataPage);
  const PageNo metaStart = meta.Create(0);
  const std::string text(5000, 'm');
  // The content is compressed with algorithm 1 at mode 1. Only the logical size is falsified, and
  // without a commit, so session 0 reads its own change. The stored bytes then decompress to far
  // fewer bytes than claimed, which raises the decompression error.
  meta.Write(0, text.data(), std::int32_t(text.size()), 1, 1);
  {
    PagePin p = PagePin::Get(*pm_, 0, metaStart, true, kTableMetaDataPage);
    StoreLE<std::int32_t>(p.Data() + 5, INT32_MAX);
    p.MarkDirty();
  }
  EXPECT_EQ(NativeCodeOf([&] { meta.ReadAll(0, true); }), kNativeInternalFileDecompress);
}

}  // namespace
}  // namespace zid
