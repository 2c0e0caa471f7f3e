// Free-space maps: first pages of a new file, growth steps, map pages in
// the way of growth, tail trimming, the extent skip, errors, and allocation
// by two processes at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "common/exception.h"
#include "common/native_codes.h"
#include "disk/disk_page_manager.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

using test::NativeCodeOf;

class FreeSpaceTest : public ::testing::Test {
 protected:
  void Create(std::uint16_t pagesPerExtent = 8, std::uint16_t pageSize = 4096) {
    path_ = dir_.File("fs.zid");
    pm_.CreateDatabaseFile(path_, {}, pagesPerExtent, pageSize);
  }
  PageNo Allocate() {
    PageNo n;
    {
      PagePin p = PagePin::Add(pm_, 0, kTableRecordPage);
      n = p->GetPageNo();
    }
    pm_.Commit(0);
    return n;
  }
  void Free(PageNo n) {
    pm_.MarkPageFreed(0, n);
    pm_.Commit(0);
  }
  std::int32_t Total() {
    pm_.ReadHeader();
    return pm_.Header().TotalPageCount;
  }
  std::int32_t LastUsed() {
    pm_.ReadHeader();
    return pm_.Header().LastUsedPageNo;
  }
  // Data byte i of a map page, as stored.
  std::uint8_t MapByte(PageNo page, int i) {
    std::uint8_t b;
    pm_.ReadPagePart(&b, page, 1, kPageHeaderSize + i);
    return b;
  }
  PageType StoredType(PageNo page) {
    std::uint8_t b[2];
    pm_.ReadPagePart(b, page, 2, 8);
    return static_cast<PageType>(b[0] | b[1] << 8);
  }
  std::int64_t FileSize() { return pm_.File().GetSize(); }

  test::TempDir dir_;
  std::string path_;
  TZIDDiskPageManager pm_;
};

TEST_F(FreeSpaceTest, NewFileStartsWithTwoMapPagesAndPageTwo) {
  Create();
  EXPECT_EQ(Total(), 0);
  EXPECT_EQ(LastUsed(), -1);
  EXPECT_EQ(Allocate(), 2);
  EXPECT_EQ(Total(), 6);
  EXPECT_EQ(LastUsed(), 2);
  EXPECT_EQ(FileSize(), 380 + 6 * 4096);
  EXPECT_EQ(StoredType(0), kPFSPage);
  EXPECT_EQ(StoredType(1), kEAMPage);
  EXPECT_EQ(MapByte(0, 0), 0x07);  // pages 0, 1, 2 used
  EXPECT_EQ(MapByte(1, 0), 0x01);  // extent 0: not full
  auto& fs = pm_.FreeSpace();
  EXPECT_EQ(fs.PagesPerPFS(), 32448);
  EXPECT_EQ(fs.ExtentsPerEAM(), 16224);
  EXPECT_EQ(fs.PagesPerEAM(), 129792);
  struct MapCase {
    PageNo page;
    bool map;
  };
  const MapCase cases[] = {{0, true},      {1, true},      {2, false},      {32448, true}, {32449, false},
                           {129792, true}, {129793, true}, {129794, false}, {-1, false}};
  for (const MapCase& c : cases) EXPECT_EQ(fs.IsMapPage(c.page), c.map) << c.page;
  EXPECT_EQ(fs.EAMPageNo(1), 129793);
}

TEST_F(FreeSpaceTest, FullFileGrowsByATenthOrOneExtent) {
  Create();
  std::vector<std::int32_t> totals;
  for (PageNo expected = 2; expected < 100; ++expected) {
    ASSERT_EQ(Allocate(), expected);
    if (totals.empty() || totals.back() != Total()) totals.push_back(Total());
  }
  const std::vector<std::int32_t> want = {6, 14, 22, 30, 38, 46, 54, 62, 70, 78, 86, 94, 103};
  EXPECT_EQ(totals, want);
  EXPECT_EQ(FileSize(), 380 + 103 * 4096);
  // Extents 0..11 are full, extent 12 (pages 96..103) is not.
  EXPECT_EQ(MapByte(1, 0), 0xFF);
  EXPECT_EQ(MapByte(1, 2), 0xFF);
  EXPECT_EQ(MapByte(1, 3), 0x01);
}

// 48-byte pages: a PFS page covers 64 pages. With 59 pages per extent the
// first growth would end on page 64, a PFS page, so it takes one more.
TEST_F(FreeSpaceTest, GrowthNeverEndsOnAMapPage) {
  Create(/*pagesPerExtent=*/59, /*pageSize=*/48);
  for (PageNo n = 2; n <= 6; ++n) ASSERT_EQ(Allocate(), n);
  EXPECT_EQ(Total(), 66);
  EXPECT_EQ(StoredType(64), kPFSPage);
  EXPECT_EQ(MapByte(64, 0), 0x01);  // marks itself used
  // Page 64 is never handed out; every other page is, once.
  std::set<PageNo> got;
  for (int i = 0; i < 100; ++i) got.insert(Allocate());
  EXPECT_EQ(got.size(), 100u);
  EXPECT_EQ(got.count(64), 0u);
  EXPECT_EQ(MapByte(64, 0), 0xFF);
}

// 48-byte pages and 64 pages per extent: an extent is exactly the range of
// one PFS page, so a full extent's PFS page is never scanned.
TEST_F(FreeSpaceTest, AFullExtentIsNotSearched) {
  Create(/*pagesPerExtent=*/64, /*pageSize=*/48);
  for (PageNo n = 2; n <= 63; ++n) ASSERT_EQ(Allocate(), n);
  EXPECT_EQ(MapByte(1, 0) & 0x03, 0x03);  // extent 0 full
  // Clear page 10's bit behind the map's back.
  std::uint8_t b = MapByte(0, 1);
  b &= static_cast<std::uint8_t>(~0x04);
  pm_.WritePagePart(&b, 0, 1, kPageHeaderSize + 1);
  EXPECT_EQ(Allocate(), 65);
}

TEST_F(FreeSpaceTest, FreeingTheTailShortensTheFileByWholeSteps) {
  Create();
  std::vector<PageNo> pages;
  for (int i = 0; i < 100; ++i) pages.push_back(Allocate());
  ASSERT_EQ(Total(), 103);
  // Free from the end, one page per commit, watching the tail.
  while (pages.size() > 20) {
    std::int32_t before = Total();
    Free(pages.back());
    pages.pop_back();
    std::int32_t total = Total();
    std::int32_t step = std::max(before / 10, 8);
    EXPECT_EQ((before - total) % step, 0);
    EXPECT_EQ(LastUsed(), pages.back());
    EXPECT_LT(total - LastUsed() - 1, std::max(total / 10, 8) + step);
    EXPECT_EQ(FileSize(), 380 + static_cast<std::int64_t>(total) * 4096);
  }
  EXPECT_EQ(LastUsed(), 21);
  EXPECT_LT(Total() - 22, 8);
  // A page freed in the middle is the next one handed out.
  Free(10);
  EXPECT_EQ(Allocate(), 10);
}

TEST_F(FreeSpaceTest, MarkingErrors) {
  Create();
  PageNo n = Allocate();
  PageNo m = Allocate();
  Free(m);
  auto& fs = pm_.FreeSpace();
  EXPECT_EQ(NativeCodeOf([&] { fs.Free(m); }), kNativePageAlreadyFree);
  try {
    fs.MarkPage(n, true);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.Message(), "Page: 2 already used - Native error: 30425");
  }
  try {
    fs.MarkPage(6, true);
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.Message(), "Page: 6 cannot be addressed. TotalPageCount=6 - Native error: 30430");
  }
  EXPECT_EQ(NativeCodeOf([&] { fs.MarkPage(-1, false); }), kNativePageNotAddressable);
  EXPECT_EQ(NativeCodeOf([&] { fs.UpdateEAM(6); }), kNativeEamPageNotAddressable);
  EXPECT_EQ(NativeCodeOf([&] { fs.CheckNotMapPage(1); }), kNativeDeleteMapPage);
  // A map page of the wrong type is reported with both type names.
  std::uint8_t type[2] = {kTableRecordPage, 0};
  pm_.WritePagePart(type, 1, 2, 8);
  try {
    Allocate();
    FAIL();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.Message(),
              "Wrong page type. Found 'TableRecord Page', but expecting: 'EAM Page' - Native error: 30423");
  }
  pm_.Rollback(0);
}

// Two processes allocate and free at the same time through their own
// handles; the allocation lock keeps every page number handed out once.
TEST_F(FreeSpaceTest, TwoProcessesNeverGetTheSamePage) {
  Create();
  Allocate();
  pm_.CloseDatabaseFile();
  constexpr int kRounds = 60;
  auto work = [&](int fd) {
    TZIDDiskPageManager pm;
    bool mu = true, repair = false, ro = false;
    pm.OpenDatabaseFile(path_, {}, mu, false, repair, ro);
    std::vector<PageNo> kept;
    for (int i = 0; i < kRounds; ++i) {
      PageNo n;
      {
        PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
        n = p->GetPageNo();
      }
      pm.Commit(0);
      if (i % 3 == 2) {  // give some back
        pm.MarkPageFreed(0, n);
        pm.Commit(0);
      } else {
        kept.push_back(n);
      }
    }
    for (PageNo n : kept)
      if (::write(fd, &n, sizeof n) != sizeof n) throw std::runtime_error("pipe");
  };
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int status = 0;
    try {
      work(fds[1]);
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  work(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(fds[1]);
  std::vector<PageNo> all;
  PageNo n;
  while (::read(fds[0], &n, sizeof n) == sizeof n) all.push_back(n);
  ::close(fds[0]);
  ASSERT_EQ(all.size(), 2u * 40);
  std::set<PageNo> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), all.size());

  // The maps agree: exactly page 2, the maps and the kept pages are used.
  bool mu = false, repair = false, ro = false;
  TZIDDiskPageManager check;
  check.OpenDatabaseFile(path_, {}, mu, false, repair, ro);
  EXPECT_FALSE(repair);
  distinct.insert({0, 1, 2});
  for (PageNo p = 0; p < check.Header().TotalPageCount; ++p) {
    std::uint8_t b;
    check.ReadPagePart(&b, 0, 1, kPageHeaderSize + p / 8);
    EXPECT_EQ(((b >> (p % 8)) & 1) != 0, distinct.count(p) == 1) << p;
  }
}

}  // namespace
}  // namespace zid
