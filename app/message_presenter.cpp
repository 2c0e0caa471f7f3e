// Real message boxes, titled with the application's title as the operator
// knows it, and the stderr variant for headless runs.
#include "message_presenter.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>

void DialogMessagePresenter::ShowError(const QString& text) {
    QMessageBox::critical(parent_, QCoreApplication::applicationName(), text);
}

void DialogMessagePresenter::ShowMessage(const QString& text) {
    QMessageBox::information(parent_, QCoreApplication::applicationName(), text);
}

bool DialogMessagePresenter::Confirm(const QString& text) {
    return QMessageBox::question(parent_, QStringLiteral("Confirm"), text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
}

void StreamMessagePresenter::ShowError(const QString& text) {
    std::fprintf(stderr, "error: %s\n", text.toUtf8().constData());
}

void StreamMessagePresenter::ShowMessage(const QString& text) {
    std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
}

bool StreamMessagePresenter::Confirm(const QString& text) {
    std::fprintf(stderr, "question (answered Cancel): %s\n", text.toUtf8().constData());
    return false;
}
