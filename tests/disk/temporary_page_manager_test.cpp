// Memory pages and temporary pages: committed bytes read back wherever they
// were put (memory, or the temporary file past the budget), rollback
// returns a page to its committed bytes, freed numbers and file places are
// reused, and no file is ever left in the folder - at close, and after a
// process holding one is killed.
#include "disk/temporary_page_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "child_process.h"
#include "common/native_codes.h"
#include "disk/memory_page_manager.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

constexpr std::uint16_t kPage = 4096;

std::size_t FilesIn(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

std::uint32_t StampOf(const PagePin& p) {
  std::uint32_t v;
  std::memcpy(&v, p.Data() + 100, sizeof v);
  return v;
}

// Random adds, changes, frees, commits and rollbacks against a model of
// the committed bytes (one stamp per page). Meanwhile a second session
// holds read pins for a while: it always reads the committed stamp, and
// what it holds never changes under it, whatever the first session changes,
// commits, frees or rolls back; the first session's read pins see its own
// pending changes.
void CheckAgainstModel(TZIDMemoryPageManager& pm, int steps, unsigned seed) {
  std::mt19937 random(seed);
  std::map<PageNo, std::uint32_t> committed, pending;
  std::vector<PageNo> freed;
  auto stampOf = [&](PageNo n) {
    return StampOf(random() % 2 ? PagePin::Get(pm, 0, n, false, kAnyPageType)
                                : PagePin::Read(pm, 0, n, false, kAnyPageType));
  };
  constexpr SessionID kReader = 1;
  PagePin held;
  std::uint32_t heldStamp = 0;
  for (int step = 0; step < steps; ++step) {
    if (held) {
      ASSERT_EQ(StampOf(held), heldStamp) << "a held read pin changed, step " << step;
    }
    if (random() % 8 == 0) {
      if (held || committed.empty()) {
        held = PagePin();
      } else {
        auto it = std::next(committed.begin(), static_cast<long>(random() % committed.size()));
        held = PagePin::Read(pm, kReader, it->first, false, kAnyPageType);
        heldStamp = it->second;
        ASSERT_EQ(StampOf(held), heldStamp) << "the reader saw uncommitted bytes, step " << step;
        if (random() % 2) {
          PagePin twice = PagePin::Read(pm, kReader, it->first, false, kAnyPageType);
          ASSERT_EQ(StampOf(twice), heldStamp);
        }
      }
    }
    const unsigned what = random() % 10;
    std::map<PageNo, std::uint32_t> now = committed;
    for (auto& [n, v] : pending) now[n] = v;
    for (PageNo n : freed) now.erase(n);
    if (what < 4 || now.empty()) {
      PagePin p = PagePin::Add(pm, 0, kTableIndexPage);
      const std::uint32_t v = static_cast<std::uint32_t>(random());
      std::memcpy(p.Data() + 100, &v, sizeof v);
      pending[p->GetPageNo()] = v;
    } else if (what < 6) {
      auto it = std::next(now.begin(), static_cast<long>(random() % now.size()));
      if (std::find(freed.begin(), freed.end(), it->first) != freed.end()) continue;
      PagePin p = PagePin::Get(pm, 0, it->first, false, kAnyPageType);
      const std::uint32_t v = static_cast<std::uint32_t>(random());
      std::memcpy(p.Data() + 100, &v, sizeof v);
      p.MarkDirty();
      pending[it->first] = v;
    } else if (what < 7) {
      auto it = std::next(now.begin(), static_cast<long>(random() % now.size()));
      pm.MarkPageFreed(0, it->first);
      freed.push_back(it->first);
    } else if (what < 9) {
      pm.Commit(0);
      for (auto& [n, v] : pending) committed[n] = v;
      for (PageNo n : freed) committed.erase(n);
      pending.clear();
      freed.clear();
    } else {
      pm.Rollback(0);
      pending.clear();
      freed.clear();
    }
    if (step % 50 == 0 && pending.empty() && freed.empty()) {
      for (const auto& [n, v] : committed) {
        ASSERT_EQ(stampOf(n), v) << "page " << n << " step " << step;
      }
    }
  }
  held = PagePin();
  pm.Commit(0);
  for (auto& [n, v] : pending) committed[n] = v;
  for (PageNo n : freed) committed.erase(n);
  for (const auto& [n, v] : committed) ASSERT_EQ(stampOf(n), v) << "page " << n;
  EXPECT_EQ(pm.PagesInUse(), committed.size());
}

TEST(MemoryPageManagerTest, CommittedBytesRollbackAndReusedNumbersMatchAModel) {
  TZIDMemoryPageManager pm(kPage);
  pm.SetCacheCapacity(8);  // most reads come from the store
  CheckAgainstModel(pm, 3000, 1);
  EXPECT_EQ(pm.StoredBytes(), static_cast<std::int64_t>(pm.PagesInUse()) * kPage);
}

// A read pin is the store's bytes in place, shared by sessions; it checks
// the page type as GetPage does, and a holder that wrote into it is caught.
TEST(MemoryPageManagerTest, ReadPinsServeTheStoredBytesInPlaceAndAreCheckedLikeGetPage) {
  TZIDMemoryPageManager pm(kPage);
  PageNo n;
  {
    PagePin p = PagePin::Add(pm, 0, kTableRecordPage);
    n = p->GetPageNo();
  }
  EXPECT_THROW(PagePin::Read(pm, 1, n, false, kAnyPageType), EZIDException);  // never committed
  pm.Commit(0);
  {
    PagePin a = PagePin::Read(pm, 1, n, false, kTableRecordPage);
    PagePin b = PagePin::Read(pm, 2, n, false, kTableRecordPage);
    EXPECT_EQ(a.Page(), b.Page());
    EXPECT_EQ(a->List(), nullptr);  // neither in the cache nor private
    try {
      PagePin::Read(pm, 1, n, false, kTableIndexPage);
      ADD_FAILURE() << "wrong type accepted";
    } catch (const EZIDException& e) {
      EXPECT_EQ(e.NativeCode(), kNativeWrongPageType);
    }
  }
  PagePin dirty = PagePin::Read(pm, 1, n, false, kAnyPageType);
  dirty.MarkDirty();
  try {
    dirty.Release();
    ADD_FAILURE() << "a read pin released dirty";
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeCommitInvalidPage);
  }
  // The page object went back all the same.
  PagePin again = PagePin::Read(pm, 1, n, false, kAnyPageType);
  EXPECT_FALSE(again->IsDirty());
}

TEST(TemporaryPageManagerTest, PagesPastTheBudgetGoToAFileWhoseNameIsNeverLeft) {
  test::TempDir dir;
  const std::string folder = dir.File("");
  struct Case {
    std::int64_t budget;
    bool memoryOnly;
    bool expectFile;
  };
  for (const Case c : {Case{4 * kPage, false, true}, Case{4 * kPage, true, false}, Case{1 << 30, false, false}}) {
    SCOPED_TRACE(std::to_string(c.budget) + (c.memoryOnly ? " memory only" : ""));
    {
      TZIDTemporaryPageManager pm(kPage, {c.budget, c.memoryOnly, folder});
      pm.SetCacheCapacity(8);
      CheckAgainstModel(pm, 3000, 2);
      EXPECT_EQ(pm.HasFile(), c.expectFile);
      if (c.expectFile) {
        EXPECT_GT(pm.FilePages(), 0);
      }
      EXPECT_LE(pm.StoredBytes(), c.memoryOnly ? INT64_MAX : c.budget);
      EXPECT_EQ(FilesIn(folder), 0u);
    }
    EXPECT_EQ(FilesIn(folder), 0u);
  }
}

// The bytes of this process's open files whose target names the folder
// (their names are removed at once: read through the descriptor).
std::string OpenFilesUnder(const std::string& folder) {
  std::string bytes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || target.rfind(folder, 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return bytes;
}

// Pages past the budget reach the temporary file enciphered, under a key
// of the manager's own: the file never holds their text, and every page
// (written again too) reads back.
TEST(TemporaryPageManagerTest, TheTemporaryFileHoldsNoPageInPlainText) {
  test::TempDir dir;
  const std::string folder = dir.File("");
  const std::string marker = "TRUCK-MARKER-4711";
  TZIDTemporaryPageManager pm(kPage, {2 * kPage, false, folder});
  pm.SetCacheCapacity(2);
  std::vector<PageNo> pages;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 8; ++i) {
      const std::string text = marker + "-" + std::to_string(i) + "-" + std::to_string(round);
      PagePin p =
          round == 0 ? PagePin::Add(pm, 0, kTableRecordPage) : PagePin::Get(pm, 0, pages[i], false, kAnyPageType);
      if (round == 0) pages.push_back(p->GetPageNo());
      std::memcpy(p.Data(), text.c_str(), text.size() + 1);
      p.MarkDirty();
    }
    pm.Commit(0);
  }
  ASSERT_TRUE(pm.HasFile());
  const std::string file = OpenFilesUnder(folder);
  EXPECT_GE(file.size(), 6u * kPage);
  EXPECT_EQ(file.find(marker), std::string::npos);
  for (int i = 0; i < 8; ++i) {
    PagePin p = PagePin::Get(pm, 0, pages[i], false, kAnyPageType);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.Data()), (marker + "-" + std::to_string(i) + "-1").c_str());
  }
}

TEST(TemporaryPageManagerTest, AKilledProcessLeavesNoTemporaryFile) {
  test::TempDir dir;
  const std::string folder = dir.File("");
  test::ChildProcess child([&](const test::ChildProcess::Channel& channel) {
    TZIDTemporaryPageManager pm(kPage, {2 * kPage, false, folder});
    for (int i = 0; i < 64; ++i) PagePin::Add(pm, 0, kTableIndexPage);
    pm.Commit(0);
    channel.Send(pm.HasFile() ? 'f' : 'm');
    channel.Receive();  // killed here
    return 0;
  });
  ASSERT_EQ(child.channel().Receive(), 'f');
  child.Kill();
  EXPECT_EQ(child.Wait(), -1);
  EXPECT_EQ(FilesIn(folder), 0u);
}

}  // namespace
}  // namespace zid
