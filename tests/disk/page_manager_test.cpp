// The page cache: pins, private pages until commit, commit and rollback,
// type checks, the CloseState protocol and page versions.
#include <gtest/gtest.h>

#include <cstring>

#include "common/exception.h"
#include "disk/disk_page_manager.h"
#include "temp_dir.h"

namespace zid {
namespace {

using test::NativeCodeOf;

class PageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("pm.zid");
    pm_ = std::make_unique<TZIDDiskPageManager>();
    pm_->CreateDatabaseFile(file_, TZIDPassword{});
  }
  // Closes and opens the file again in a new manager.
  void Reopen(bool multiUser = false) {
    pm_.reset();
    pm_ = std::make_unique<TZIDDiskPageManager>();
    bool mu = multiUser, repair = false, ro = false;
    pm_->OpenDatabaseFile(file_, TZIDPassword{}, mu, false, repair, ro);
  }
  PageNo AddCommitted(SessionID s, PageType type, const char* text) {
    PageNo n;
    {
      PagePin p = PagePin::Add(*pm_, s, type);
      std::strcpy(reinterpret_cast<char*>(p.Data()), text);
      n = p->GetPageNo();
    }
    pm_->Commit(s);
    return n;
  }
  std::string Text(SessionID s, PageNo n) {
    PagePin p = PagePin::Get(*pm_, s, n, true, kAnyPageType);
    return reinterpret_cast<const char*>(p.Data());
  }

  test::TempDir dir_;
  std::string file_;
  std::unique_ptr<TZIDDiskPageManager> pm_;
};

TEST_F(PageManagerTest, CommittedPagesSurviveReopen) {
  PageNo a = AddCommitted(0, kTableRecordPage, "alpha");
  PageNo b = AddCommitted(0, kTableIndexPage, "beta");
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 3);
  Reopen();
  EXPECT_EQ(Text(0, a), "alpha");
  EXPECT_EQ(Text(0, b), "beta");
  EXPECT_EQ(pm_->Header().ChangeCount, 2);
  EXPECT_EQ(pm_->Header().CloseState, kCloseStateConsistent);
}

}  // namespace
}  // namespace zid
