// A new database file with a page manager on it, for the internal file
// tests: reopened on demand, so that what is read next comes from the disk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "disk/disk_page_manager.h"
#include "support/temp_dir.h"

namespace zid::test {

class InternalFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("if.zid");
    pm_ = std::make_unique<TZIDDiskPageManager>();
    pm_->CreateDatabaseFile(file_, TZIDPassword{});
    d_ = pm_->PageDataSize();
  }
  // A new page manager on the same file.
  void Reopen() {
    pm_.reset();
    pm_ = std::make_unique<TZIDDiskPageManager>();
    bool multiUser = false, repair = false, readOnly = false;
    pm_->OpenDatabaseFile(file_, TZIDPassword{}, multiUser, false, repair, readOnly);
  }

  TempDir dir_;
  std::string file_;
  std::unique_ptr<TZIDDiskPageManager> pm_;
  std::int32_t d_ = 0;  // data bytes of a page
};

}  // namespace zid::test
