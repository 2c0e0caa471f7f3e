// The status lines: a text is never cut inside a word (its short form, or
// the whole words that fit and "…", the whole text in the tooltip),
// and under a burst of records each label holds the latest text at once and
// paints at the display's pace, once per frame.
#include "status_display.h"

#include <QElapsedTimer>
#include <QLabel>

#include "station_fixture.h"

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

TEST_F(StationTest, StatusLinesPaintOncePerFrameUnderABurst) {
  WriteStationIni(0);
  Start();
  StatusDisplay& status = Window().Status();
  QTest::qWait(2 * DisplayPace::kFrameMs);  // a quiet frame
  QApplication::processEvents();
  PaintCounter counter(Window().LblMsg());
  constexpr int kBurst = 200;
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < kBurst; ++i) {
    status.ShowMessage(QStringLiteral("Dados Recebidos de posto%1").arg(i), status_colour::kGreen);
    EXPECT_EQ(Window().LblMsg()->text(), QStringLiteral("Dados Recebidos de posto%1").arg(i));
    QApplication::processEvents();  // each record lets the loop run, as the intake does
  }
  const qint64 frames = clock.elapsed() / DisplayPace::kFrameMs + 1;
  QTRY_VERIFY_WITH_TIMEOUT(!status.PaintPending(), 5000);
  QApplication::processEvents();
  // The first at once, then one at the end of each frame the burst took.
  EXPECT_GE(counter.paints, 1);
  EXPECT_LE(counter.paints, frames + 1);
  EXPECT_LT(counter.paints, kBurst);
  const QImage shown = Window().LblMsg()->grab().toImage();
  EXPECT_FALSE(shown.isNull());
  EXPECT_EQ(StatusDisplay::ColourOf(Window().LblMsg()), status_colour::kGreen);
}

// Whether shown is text cut after a whole word and followed by "…".
bool CutAtAWord(const QString& shown, const QString& text) {
  if (!shown.endsWith(QStringLiteral("…"))) return false;
  const QString head = shown.chopped(1);
  if (head.isEmpty() || !text.startsWith(head)) return false;
  const QChar next = text.at(head.size());
  return next == u' ' || next == u':' || next == u',' || next == u'-';
}

TEST_F(StationTest, AStatusLineNeverCutsAWord) {
  WriteStationIni(0);
  Start();
  QLabel* line = Window().LblMsg();
  const QString removed = QStringLiteral(
      "O arquivo Fila.zid foi removido com a estação aberta: nada mais pode ser gravado. Feche a estação e "
      "reponha o arquivo antes de abri-la de novo - Native error: 20196");
  const QString removedShort = QStringLiteral("Fila.zid removido — feche a estação e reponha o arquivo");
  const QString flush = QStringLiteral(
      "Cannot flush file buffers for file: '/var/lib/vostrelinha/Fila.zid'. ErrorCode:28. ErrorMessage: No space "
      "left on device - Native error: 30379");
  enum class Shows { Whole, Brief, CutText, CutBrief, OneLine };
  struct Case {
    const char* what;
    OperatorText text;
    QString tail;
    Shows shows;
  };
  const Case cases[] = {
      {"a short text", {QStringLiteral("Dados Recebidos de posto1")}, {}, Shows::Whole},
      {"a short text with a short form",
       {QStringLiteral("Radazavi Engine Error # -1 Error adding record"),
        QStringLiteral("Disco cheio: Fila.zid não pode ser gravado")},
       QStringLiteral(" (+1)"),
       Shows::Brief},
      {"a long text", {flush}, {}, Shows::CutText},
      {"a long text and a count", {flush}, QStringLiteral(" (+12)"), Shows::CutText},
      {"a long text with a short form", {removed, removedShort}, {}, Shows::Brief},
      {"a long text with a short form and a count", {removed, removedShort}, QStringLiteral(" (+3)"), Shows::Brief},
      {"a long short form", {removed + removed, removed}, QStringLiteral(" (+1)"), Shows::CutBrief},
      {"a text of several lines",
       {QStringLiteral("Cannot convert database to the new format.\nPlease report")},
       {},
       Shows::OneLine},
  };
  const QFontMetrics metrics(line->font());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window().Status().ShowMessage(c.text, status_colour::kRed, c.tail);
    const QString shown = line->text();
    EXPECT_LE(metrics.horizontalAdvance(shown), line->contentsRect().width()) << shown.toStdString();
    ASSERT_TRUE(shown.endsWith(c.tail)) << shown.toStdString();
    const QString body = shown.chopped(c.tail.size());
    switch (c.shows) {
      case Shows::Whole:
        EXPECT_EQ(body, c.text.text);
        EXPECT_TRUE(line->toolTip().isEmpty());
        continue;
      case Shows::Brief:
        EXPECT_EQ(body, c.text.brief);
        break;
      case Shows::CutText:
        EXPECT_TRUE(CutAtAWord(body, c.text.text)) << body.toStdString();
        break;
      case Shows::CutBrief:
        EXPECT_TRUE(CutAtAWord(body, c.text.brief)) << body.toStdString();
        break;
      case Shows::OneLine:
        EXPECT_EQ(body, QString(c.text.text).replace(u'\n', u' '));
        break;
    }
    EXPECT_EQ(line->toolTip(), c.text.text + c.tail);
    EXPECT_EQ(StatusDisplay::WholeText(line), c.text.text + c.tail);
  }
  // Timer1 clears the tooltip with the text.
  Window().Status().Timer1Timer();
  EXPECT_EQ(line->text(), QStringLiteral("::"));
  EXPECT_TRUE(line->toolTip().isEmpty());
}

}  // namespace
