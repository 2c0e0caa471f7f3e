// The watch that spares a commit its stat of the file's name: sure only
// while nothing on the path changed since the name was last confirmed.
#include "disk/name_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_process.h"
#include "support/temp_dir.h"

namespace zid {
namespace {

namespace fs = std::filesystem;

TEST(TZIDNameWatchTest, SureOnlyWhileNoNameOnThePathChanged) {
  test::TempDir dir;
  const fs::path sub = dir.File("sub");
  fs::create_directories(sub / "inner");
  const fs::path file = sub / "inner" / "f.zid";
  std::ofstream(file) << "x";
  TZIDNameWatch watch;
  watch.Start(file.string());
  EXPECT_FALSE(watch.Unchanged());  // never confirmed
  watch.Confirm();
  EXPECT_TRUE(watch.Unchanged());
  EXPECT_TRUE(watch.Unchanged());
  std::ofstream(sub / "inner" / "g") << "y";  // a name in the file's directory
  EXPECT_FALSE(watch.Unchanged());
  EXPECT_FALSE(watch.Unchanged());  // until the caller confirms again
  watch.Confirm();
  EXPECT_TRUE(watch.Unchanged());
  std::ofstream(sub / "h") << "z";  // a name beside an ancestor: not on the path
  EXPECT_TRUE(watch.Unchanged());
  fs::rename(sub, dir.File("moved"));  // an ancestor moved
  EXPECT_FALSE(watch.Unchanged());
  watch.Stop();
  EXPECT_FALSE(watch.Unchanged());
}

// A watch that spares itself the reading relies on the check of a watch of
// the same directory made just before, even one not yet confirmed.
TEST(TZIDNameWatchTest, AWatchNotYetConfirmedStillReadsTheReports) {
  test::TempDir dir;
  const fs::path data = dir.File("f.zid"), log = dir.File("f.zlog");
  std::ofstream(data) << "x";
  std::ofstream(log) << "y";
  TZIDNameWatch dataWatch, logWatch;
  dataWatch.Start(data.string());
  logWatch.Start(log.string());
  dataWatch.Confirm();
  logWatch.Confirm();
  fs::remove(log);
  dataWatch.Stop();  // its handle reopened: started again, unsure
  dataWatch.Start(data.string());
  EXPECT_FALSE(dataWatch.Unchanged());
  EXPECT_FALSE(logWatch.Unchanged(/*readReports=*/false));
}

// A process forked while another of its threads checks a watch can still
// use watches of its own (unsure ones).
TEST(TZIDNameWatchTest, AForkWhileAnotherThreadChecksLeavesTheChildFree) {
  test::TempDir dir;
  const fs::path file = dir.File("f.zid");
  std::ofstream(file) << "x";
  TZIDNameWatch watch;
  watch.Start(file.string());
  watch.Confirm();
  std::atomic<bool> stop{false};
  std::thread checker([&] {
    while (!stop) watch.Unchanged();
  });
  for (int i = 0; i < 100; ++i) {
    test::ChildProcess child([&](const test::ChildProcess::Channel& channel) {
      TZIDNameWatch own;
      own.Start(file.string());
      own.Confirm();
      const bool sure = own.Unchanged();
      channel.Send('d');
      return sure ? 1 : 0;
    });
    if (child.channel().Receive(5000) != 'd') child.Kill();
    const int code = child.Wait();
    if (code != 0) {
      ADD_FAILURE() << "child " << i << " ended with " << code;
      break;
    }
  }
  stop = true;
  checker.join();
}

TEST(TZIDNameWatchTest, APathThroughALinkIsNeverSure) {
  test::TempDir dir;
  fs::create_directory(dir.File("real"));
  fs::create_directory_symlink(dir.File("real"), dir.File("link"));
  std::ofstream(dir.File("real/f.zid")) << "x";
  for (const std::string& name : {dir.File("link/f.zid"), dir.File("real/../real/f.zid")}) {
    TZIDNameWatch watch;
    watch.Start(name);
    watch.Confirm();
    EXPECT_FALSE(watch.Unchanged()) << name;
  }
}

}  // namespace
}  // namespace zid
