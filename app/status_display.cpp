// Status texts and colours; the colour lives in the label's palette.
#include "status_display.h"

#include <QLabel>

StatusDisplay::StatusDisplay(QLabel* lblMsg, QLabel* lbLResp, QObject* parent)
    : QObject(parent), lblMsg_(lblMsg), lbLResp_(lbLResp), pace_([this] {
          // The frame ended: the labels paint what they hold now.
          lblMsg_->setUpdatesEnabled(true);
          lbLResp_->setUpdatesEnabled(true);
      }) {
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

void StatusDisplay::Show(QLabel* label, const QString& text, const std::optional<QColor>& colour) {
    if (label->text() == text && (!colour || ColourOf(label) == *colour)) return;
    if (pace_.FrameOpen()) label->setUpdatesEnabled(false);
    if (colour) SetColour(label, *colour);
    label->setText(text);
    pace_.Changed();
}

void StatusDisplay::ShowMessage(const QString& text, const QColor& colour) { Show(lblMsg_, text, colour); }

void StatusDisplay::ShowReply(const QString& text) { Show(lbLResp_, text, std::nullopt); }

void StatusDisplay::ShowReply(const QString& text, const QColor& colour) { Show(lbLResp_, text, colour); }

void StatusDisplay::StartTimer1() {
    if (!timer1_.isActive()) timer1_.start();
}

void StatusDisplay::Timer1Timer() {
    Show(lbLResp_, QStringLiteral("::"), status_colour::kGreen);
    Show(lblMsg_, QStringLiteral("::"), status_colour::kBlue);
    timer1_.stop();
}
