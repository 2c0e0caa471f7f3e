// Finding modal dialogs among the top-level widgets, and answering them on
// the event loop that runs them.
#include "safe_answers.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace {

bool IsModalDialog(const QObject* object) {
  const auto* dialog = qobject_cast<const QDialog*>(object);
  return dialog && (dialog->isModal() || dialog->windowModality() != Qt::NonModal);
}

}  // namespace

void SafeAnswers::Start() {
  qApp->installEventFilter(this);
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && IsModalDialog(widget)) Answer(widget);
  }
}

bool SafeAnswers::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && IsModalDialog(watched)) {
    // Answered once its own event loop runs.
    QPointer<QWidget> dialog(static_cast<QWidget*>(watched));
    QTimer::singleShot(0, this, [dialog] {
      if (dialog && dialog->isVisible()) Answer(dialog);
    });
  }
  return QObject::eventFilter(watched, event);
}

void SafeAnswers::Answer(QWidget* dialog) {
  // A message box closes through its escape button, as Escape would.
  if (qobject_cast<QMessageBox*>(dialog)) dialog->close();
  if (dialog->isVisible()) static_cast<QDialog*>(dialog)->reject();
}
