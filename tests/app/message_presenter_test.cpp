// The error box on the offscreen platform: however many errors come while
// one is open, it stays the only one, the others are counted into its text
// and handed to the overflow (the window's status line).
#include "message_presenter.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "station_fixture.h"

namespace {

int OpenMessageBoxes() {
  int boxes = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) ++boxes;
  }
  return boxes;
}

TEST(DialogMessagePresenterTest, ErrorsWhileABoxIsOpenAreCountedNotStacked) {
  TestApp();
  DialogMessagePresenter presenter;
  int overflows = 0;
  int lastMore = 0;
  QString lastText;
  presenter.SetOverflow([&](const OperatorText& error, int more) {
    ++overflows;
    lastMore = more;
    lastText = error.text;
  });
  constexpr int kMore = 1000;
  int boxesWhileOpen = 0;
  QString textWhileOpen;
  // Runs inside the first box's event loop, as the next failing stores would.
  QTimer::singleShot(0, [&] {
    for (int i = 1; i <= kMore; ++i) presenter.ShowError(QStringLiteral("failure %1").arg(i));
    boxesWhileOpen = OpenMessageBoxes();
    ASSERT_NE(presenter.OpenErrorBox(), nullptr);
    textWhileOpen = presenter.OpenErrorBox()->text();
    presenter.OpenErrorBox()->button(QMessageBox::Ok)->click();
  });
  presenter.ShowError(QStringLiteral("failure 0"));

  EXPECT_EQ(boxesWhileOpen, 1);
  EXPECT_EQ(textWhileOpen, QStringLiteral("failure 0\n\nSeguiram-se mais 1000 erros (ver a linha de estado)."));
  EXPECT_EQ(overflows, kMore);
  EXPECT_EQ(lastMore, kMore);
  EXPECT_EQ(lastText, QStringLiteral("failure 1000"));
  EXPECT_EQ(presenter.OpenErrorBox(), nullptr);

  // Once answered, the next error has a box of its own and a fresh count.
  QTimer::singleShot(0, [&] {
    presenter.ShowError(QStringLiteral("again"));
    textWhileOpen = presenter.OpenErrorBox()->text();
    presenter.OpenErrorBox()->button(QMessageBox::Ok)->click();
  });
  presenter.ShowError(QStringLiteral("next"));
  EXPECT_EQ(textWhileOpen, QStringLiteral("next\n\nSeguiu-se mais 1 erro (ver a linha de estado)."));
  EXPECT_EQ(lastMore, 1);
}

// The confirmation box speaks the window's language; its question is the
// one it was given.
TEST(DialogMessagePresenterTest, ConfirmationBoxIsTitledInPortuguese) {
  TestApp();
  DialogMessagePresenter presenter;
  QString title;
  QString question;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    question = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_TRUE(presenter.Confirm(QStringLiteral("Delete record?")));
  EXPECT_EQ(title, QStringLiteral("Confirmação"));
  EXPECT_EQ(question, QStringLiteral("Delete record?"));
}

}  // namespace
