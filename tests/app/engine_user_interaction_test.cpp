// The engine's prompts as real widgets on the offscreen platform: the
// password window and the wait window with its delay, Abort and Background
// Mode.
#include "engine_user_interaction.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "station_fixture.h"

namespace {

// Returns the first shown TfrmWait among the top-level widgets, or nullptr when none is visible;
// the tests use it both to wait for the window to appear and to check that it has gone.
TfrmWait* VisibleWaitWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TfrmWait*>(w); form && form->isVisible()) return form;
  return nullptr;
}

// Acts on the password window once it is shown.
void OnPasswordDialog(const std::function<void(TZIDPassDialog&)>& act) {
  // The timer must be armed before AskPassword is called, because the dialog is found as the
  // active modal widget while that call runs; polling every 20 ms lets the check run inside the
  // dialog's event loop.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [=] {
    auto* dialog = qobject_cast<TZIDPassDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    // Stopping and freeing the timer before acting keeps `act` from running a second time on the
    // same dialog during a later tick.
    poll->stop();
    poll->deleteLater();
    act(*dialog);
  });
  poll->start(20);
}

TEST(EngineUserInteraction, PasswordWindowGivesTheTextOnlyOnOk) {
  TestApp();
  QtEngineUserInteraction user;
  OnPasswordDialog([](TZIDPassDialog& d) {
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Database authentication"));
    EXPECT_EQ(d.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(d.PasswordEdit()->text().isEmpty());
    QTest::keyClicks(d.PasswordEdit(), QStringLiteral("segredo"));
    QTest::keyClick(d.PasswordEdit(), Qt::Key_Return);  // OK is the default button
  });
  std::string password;
  EXPECT_TRUE(user.AskPassword(password));
  EXPECT_EQ(password, "segredo");

  // In the second round text is typed and the dialog is rejected, so AskPassword returns false and
  // the typed "x" never reaches `password`.
  OnPasswordDialog([](TZIDPassDialog& d) {
    QTest::keyClicks(d.PasswordEdit(), QStringLiteral("x"));
    d.reject();
  });
  password.clear();
  EXPECT_FALSE(user.AskPassword(password));
  EXPECT_TRUE(password.empty());
}

TEST(EngineUserInteraction, WaitWindowAppearsAfterItsDelayAndAbortStops) {
  TestApp();
  QtEngineUserInteraction user;
  auto wait = user.BeginWait("Repairing Database...");
  EXPECT_TRUE(wait->SetProgress(0));
  // The first SetProgress comes before the delay has passed, so no window exists yet.
  EXPECT_EQ(VisibleWaitWindow(), nullptr);  // not before 500 ms
  QDeadlineTimer deadline(10000);
  while (!VisibleWaitWindow() && !deadline.hasExpired()) wait->SetProgress(10);
  TfrmWait* form = VisibleWaitWindow();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Please Wait..."));
  EXPECT_EQ(form->Message()->text(), QStringLiteral("Repairing Database..."));
  EXPECT_EQ(form->Bar()->value(), 10);
  EXPECT_TRUE(form->AbortButton()->isDefault());
  EXPECT_TRUE(wait->SetProgress(20));
  // After Abort, SetProgress returns false. Resetting the handle must then take the window away.
  form->AbortButton()->click();
  EXPECT_FALSE(wait->SetProgress(30));
  wait.reset();
  EXPECT_EQ(VisibleWaitWindow(), nullptr);
}

TEST(EngineUserInteraction, WaitWindowPastHalfwayNeverShowsAndBackgroundModeHidesIt) {
  TestApp();
  QtEngineUserInteraction user;
  {
    auto late = user.BeginWait("x");
    // Waiting the whole delay plus 100 ms shows that a wait already past 50 % at that point never
    // opens its window.
    QDeadlineTimer pause(QtEngineUserInteraction::kWaitDelayMs + 100);
    while (!pause.hasExpired()) late->SetProgress(60);
    EXPECT_EQ(VisibleWaitWindow(), nullptr);
  }
  auto wait = user.BeginWait("y");
  QDeadlineTimer deadline(10000);
  while (!VisibleWaitWindow() && !deadline.hasExpired()) wait->SetProgress(5);
  TfrmWait* form = VisibleWaitWindow();
  ASSERT_NE(form, nullptr);
  // Background Mode hides the window, but the wait is not aborted, so SetProgress still returns
  // true.
  form->BackgroundButton()->click();
  EXPECT_TRUE(form->InBackground());
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(wait->SetProgress(6));  // going on in the background
}

}  // namespace
