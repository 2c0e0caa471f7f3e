// Status texts and colours; the colour lives in the label's palette, the
// whole text of a line that shows less in its tooltip.
#include "status_display.h"

#include <QFontMetrics>
#include <QLabel>

namespace {

const QString kEllipsis = QStringLiteral("…");

// Blanks and the punctuation that would dangle before "…".
bool Dangling(QChar c) { return c.isSpace() || c == u'-' || c == u'—' || c == u':' || c == u',' || c == u';'; }

}  // namespace

StatusDisplay::StatusDisplay(QLabel* lblMsg, QLabel* lbLResp, QObject* parent)
    : QObject(parent), lblMsg_(lblMsg), lbLResp_(lbLResp), pace_([this] {
        // The frame ended: the labels paint what they hold now.
        lblMsg_->setUpdatesEnabled(true);
        lbLResp_->setUpdatesEnabled(true);
      }) {
  timer1_.setObjectName(QStringLiteral("Timer1"));
  timer1_.setInterval(3000);
  connect(&timer1_, &QTimer::timeout, this, &StatusDisplay::Timer1Timer);
  for (QLabel* label : {lblMsg_, lbLResp_}) {
    // A peer's name or an engine message is never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
  }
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

QString StatusDisplay::WholeText(const QLabel* label) {
  return label->toolTip().isEmpty() ? label->text() : label->toolTip();
}

QString StatusDisplay::FitWords(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  QString fitted;
  for (qsizetype end = text.indexOf(u' '); end > 0; end = text.indexOf(u' ', end + 1)) {
    QString head = text.left(end);
    while (!head.isEmpty() && Dangling(head.back())) head.chop(1);
    if (head.isEmpty()) continue;
    if (metrics.horizontalAdvance(head + kEllipsis) > width) break;
    fitted = head + kEllipsis;
  }
  // A first word wider than the whole line cannot be kept whole.
  return fitted.isEmpty() ? metrics.elidedText(text, Qt::ElideRight, width) : fitted;
}

void StatusDisplay::Show(QLabel* label, const OperatorText& text, const std::optional<QColor>& colour,
                         const QString& tail) {
  const QFontMetrics metrics(label->font());
  const int room = label->contentsRect().width() - metrics.horizontalAdvance(tail);
  const QString whole = text.text + tail;
  // One line: a message of several lines reads on in it.
  QString line = text.brief.isEmpty() ? text.text : text.brief;
  for (QChar& c : line) {
    if (c == u'\n' || c == u'\r') c = u' ';
  }
  const QString shown = FitWords(line, metrics, room) + tail;
  const QString toolTip = shown == whole ? QString() : whole;
  if (label->text() == shown && label->toolTip() == toolTip && (!colour || ColourOf(label) == *colour)) return;
  if (pace_.FrameOpen()) label->setUpdatesEnabled(false);
  if (colour) SetColour(label, *colour);
  label->setText(shown);
  label->setToolTip(toolTip);
  pace_.Changed();
}

void StatusDisplay::ShowMessage(const OperatorText& text, const QColor& colour, const QString& tail) {
  Show(lblMsg_, text, colour, tail);
}

void StatusDisplay::ShowReply(const OperatorText& text) { Show(lbLResp_, text, std::nullopt); }

void StatusDisplay::ShowReply(const OperatorText& text, const QColor& colour) { Show(lbLResp_, text, colour); }

void StatusDisplay::ShowStopped(const OperatorText& reason) {
  stopped_ = reason;
  ShowRest();
}

void StatusDisplay::StartTimer1() {
  if (!timer1_.isActive()) timer1_.start();
}

void StatusDisplay::ShowRest() {
  if (stopped_) {
    Show(lblMsg_, QStringLiteral("Estação parada: não recebe registos"), status_colour::kRed);
    Show(lbLResp_, *stopped_, status_colour::kRed);
    return;
  }
  Show(lbLResp_, QStringLiteral("::"), status_colour::kGreen);
  Show(lblMsg_, QStringLiteral("::"), status_colour::kBlue);
}

void StatusDisplay::Timer1Timer() {
  ShowRest();
  timer1_.stop();
}
