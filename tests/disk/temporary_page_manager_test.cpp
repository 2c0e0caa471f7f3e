// Memory pages and temporary pages: committed bytes read back wherever they
// were put (memory, or the temporary file past the budget), rollback
// returns a page to its committed bytes, freed numbers and file places are
// reused, and no file is ever left in the folder - at close, and after a
// process holding one is killed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "child_process.h"
#include "disk/memory_page_manager.h"
#include "disk/temporary_page_manager.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

constexpr std::uint16_t kPage = 4096;

std::size_t FilesIn(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Random adds, changes, frees, commits and rollbacks against a model of
// the committed bytes (one stamp per page).
void CheckAgainstModel(TZIDMemoryPageManager& pm, int steps, unsigned seed) {
  std::mt19937 random(seed);
  std::map<PageNo, std::uint32_t> committed, pending;
  std::vector<PageNo> freed;
  auto stampOf = [&](PageNo n) {
    PagePin p = PagePin::Get(pm, 0, n, false, kAnyPageType);
    std::uint32_t v;
    std::memcpy(&v, p.Data() + 100, sizeof v);
    return v;
  };
  for (int step = 0; step < steps; ++step) {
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
    if (step % 50 == 0 && pending.empty() && freed.empty())
      for (const auto& [n, v] : committed) ASSERT_EQ(stampOf(n), v) << "page " << n << " step " << step;
  }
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
      if (c.expectFile) EXPECT_GT(pm.FilePages(), 0);
      EXPECT_LE(pm.StoredBytes(), c.memoryOnly ? INT64_MAX : c.budget);
      EXPECT_EQ(FilesIn(folder), 0u);
    }
    EXPECT_EQ(FilesIn(folder), 0u);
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
