// Status texts and colours; the colour lives in the label's palette.
#include "status_display.h"

#include <QLabel>

StatusDisplay::StatusDisplay(QLabel* lblMsg, QLabel* lbLResp, QObject* parent)
    : QObject(parent), lblMsg_(lblMsg), lbLResp_(lbLResp) {
    timer1_.setObjectName(QStringLiteral("Timer1"));
    timer1_.setInterval(3000);
    connect(&timer1_, &QTimer::timeout, this, &StatusDisplay::Timer1Timer);
    SetColour(lblMsg_, status_colour::kBlue);
    SetColour(lbLResp_, status_colour::kGreen);
    lblMsg_->setText(QStringLiteral("::"));
    lbLResp_->setText(QStringLiteral("::"));
}

void StatusDisplay::SetColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QColor StatusDisplay::ColourOf(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

void StatusDisplay::ShowMessage(const QString& text, const QColor& colour) {
    SetColour(lblMsg_, colour);
    lblMsg_->setText(text);
}

void StatusDisplay::ShowReply(const QString& text) { lbLResp_->setText(text); }

void StatusDisplay::ShowReply(const QString& text, const QColor& colour) {
    SetColour(lbLResp_, colour);
    lbLResp_->setText(text);
}

void StatusDisplay::StartTimer1() {
    if (!timer1_.isActive()) timer1_.start();
}

void StatusDisplay::Timer1Timer() {
    SetColour(lbLResp_, status_colour::kGreen);
    SetColour(lblMsg_, status_colour::kBlue);
    lbLResp_->setText(QStringLiteral("::"));
    lblMsg_->setText(QStringLiteral("::"));
    timer1_.stop();
}
