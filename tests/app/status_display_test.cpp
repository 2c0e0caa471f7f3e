// The status lines under a burst of records: each label holds the latest
// text at once and paints at the display's pace, once per frame.
#include <QElapsedTimer>
#include <QLabel>

#include "station_fixture.h"
#include "status_display.h"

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

}  // namespace
