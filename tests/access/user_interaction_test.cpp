// The engine's default user interaction answers as a silent run would.
#include "access/user_interaction.h"

#include <gtest/gtest.h>

#include "access_fixture.h"

namespace zid {
namespace {

TEST(UserInteractionTest, DefaultAnswersLikeASilentRun) {
  std::shared_ptr<TZIDUserInteraction> current = ZIDUserInteraction();
  std::string password = "kept";
  EXPECT_FALSE(current->AskYesNo("Do you want to repair it?"));
  EXPECT_FALSE(current->AskPassword(password));
  EXPECT_EQ(password, "kept");
  auto wait = current->BeginWait("Repairing Database...");
  EXPECT_TRUE(wait->SetProgress(100));  // never aborts

  auto recording = std::make_shared<test::RecordingInteraction>();
  {
    test::InteractionScope scope(recording);
    EXPECT_EQ(ZIDUserInteraction(), recording);
  }
  EXPECT_EQ(ZIDUserInteraction(), current);
}

}  // namespace
}  // namespace zid
