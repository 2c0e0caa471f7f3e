// Real message boxes, titled with the application's title as the operator
// knows it, and the stderr variant for headless runs.
#include "message_presenter.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>

QString DialogMessagePresenter::MoreErrorsText(int more) {
  return more == 1 ? QStringLiteral("Seguiu-se mais 1 erro (ver a linha de estado).")
                   : QStringLiteral("Seguiram-se mais %1 erros (ver a linha de estado).").arg(more);
}

QMessageBox* DialogMessagePresenter::OpenErrorBox() const { return errorBox_.data(); }

void DialogMessagePresenter::ShowError(const OperatorText& error) {
  if (errorBox_) {
    ++more_;
    std::fprintf(stderr, "error (%d more while the error box is open): %s\n", more_, error.text.toUtf8().constData());
    errorBox_->setText(errorText_ + QStringLiteral("\n\n") + MoreErrorsText(more_));
    if (overflow_) overflow_(error, more_);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), error.text, QMessageBox::Ok, parent_);
  // Every text the station shows is plain: an engine message or a peer's
  // name is never read as markup.
  box.setTextFormat(Qt::PlainText);
  errorBox_ = &box;
  errorText_ = error.text;
  more_ = 0;
  box.exec();
  errorBox_ = nullptr;
  errorText_.clear();
  more_ = 0;
}

void DialogMessagePresenter::ShowMessage(const QString& text) {
  QMessageBox::information(parent_, QCoreApplication::applicationName(), text);
}

bool DialogMessagePresenter::Confirm(const QString& text) {
  return QMessageBox::question(parent_, QStringLiteral("Confirmação"), text, QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Cancel) == QMessageBox::Ok;
}

void StreamMessagePresenter::ShowError(const OperatorText& error) {
  std::fprintf(stderr, "error: %s\n", error.text.toUtf8().constData());
}

void StreamMessagePresenter::ShowMessage(const QString& text) {
  std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
}

bool StreamMessagePresenter::Confirm(const QString& text) {
  std::fprintf(stderr, "question (answered Cancel): %s\n", text.toUtf8().constData());
  return false;
}
