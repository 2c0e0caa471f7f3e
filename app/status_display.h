// The two status lines under the grid and their reset timer `Timer1`:
// `LblMsg` reports intake and calls, `LbLResp` the peers' replies and the
// reply timeout; 3000 ms after Timer1 starts both go back to "::" (blue and
// green). Starting Timer1 while it runs does not restart its period. Who
// writes which text is the intake's and the commands' business.
//
// The labels take every text at once (text() is always the latest), but
// paint at the display's pace (display_pace.h): a change during an open
// frame holds the label's painting until the frame ends, so a burst of
// records repaints each line once per frame.
#pragma once

#include <QColor>
#include <QObject>
#include <QTimer>
#include <optional>

#include "display_pace.h"

class QLabel;

namespace status_colour {
inline const QColor kGreen{0, 128, 0};
inline const QColor kRed{255, 0, 0};
inline const QColor kBlue{0, 0, 255};
}  // namespace status_colour

class StatusDisplay : public QObject {
    Q_OBJECT
public:
    StatusDisplay(QLabel* lblMsg, QLabel* lbLResp, QObject* parent = nullptr);

    // LblMsg: text and colour.
    void ShowMessage(const QString& text, const QColor& colour);
    // LbLResp: text, colour left as it is.
    void ShowReply(const QString& text);
    // LbLResp: text and colour.
    void ShowReply(const QString& text, const QColor& colour);

    // Starts Timer1 unless it is already running.
    void StartTimer1();
    QTimer& Timer1() { return timer1_; }

    static QColor ColourOf(const QLabel* label);
    // True while a label's new text waits for the end of a frame to paint.
    bool PaintPending() const { return pace_.Pending(); }

public slots:
    // Both labels back to "::" in their rest colours; Timer1 stops.
    void Timer1Timer();

private:
    static void SetColour(QLabel* label, const QColor& colour);
    // Sets a label's colour and text, painted now or at the frame's end.
    void Show(QLabel* label, const QString& text, const std::optional<QColor>& colour);

    QLabel* lblMsg_;
    QLabel* lbLResp_;
    QTimer timer1_;
    DisplayPace pace_;
};
