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
//
// A line never cuts a word: a text with a short form shows that (what the
// operator must know and do, where the whole text is an engine message or
// longer than the line), a text wider than its label as many whole words as
// fit followed by "…", and the label's tooltip then holds the whole text.
// A count after a text ("(+2)") always shows.
//
// A station whose start-up stopped before it listens says so on both lines,
// in red, until it closes: Timer1 puts that back instead of "::".
#pragma once

#include <QColor>
#include <QObject>
#include <QTimer>
#include <optional>

#include "display_pace.h"
#include "station_error.h"

class QFontMetrics;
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

  // LblMsg: text and colour; tail (a count) follows the text, whole.
  void ShowMessage(const OperatorText& text, const QColor& colour, const QString& tail = QString());
  // LbLResp: text, colour left as it is.
  void ShowReply(const OperatorText& text);
  // LbLResp: text and colour.
  void ShowReply(const OperatorText& text, const QColor& colour);

  // The station does not listen (its start-up stopped for reason): LblMsg
  // says so and LbLResp why, in red, from now until the window closes.
  void ShowStopped(const OperatorText& reason);
  bool Stopped() const { return stopped_.has_value(); }

  // What a line says in full: its tooltip when it shows less, else its text.
  static QString WholeText(const QLabel* label);
  // text as it fits in width pixels of metrics' font without cutting a
  // word: whole, or the longest run of its words followed by "…".
  static QString FitWords(const QString& text, const QFontMetrics& metrics, int width);

  // Starts Timer1 unless it is already running.
  void StartTimer1();
  QTimer& Timer1() { return timer1_; }

  static QColor ColourOf(const QLabel* label);
  // True while a label's new text waits for the end of a frame to paint.
  bool PaintPending() const { return pace_.Pending(); }

 public slots:
  // Both labels back to "::" in their rest colours (a stopped station: to
  // what it says); Timer1 stops.
  void Timer1Timer();

 private:
  static void SetColour(QLabel* label, const QColor& colour);
  // Sets a label's colour and text (fitted to its width, the whole text in
  // its tooltip when cut), painted now or at the frame's end.
  void Show(QLabel* label, const OperatorText& text, const std::optional<QColor>& colour,
            const QString& tail = QString());
  // Both lines at rest: "::", or what a stopped station says.
  void ShowRest();

  QLabel* lblMsg_;
  QLabel* lbLResp_;
  std::optional<OperatorText> stopped_;
  QTimer timer1_;
  DisplayPace pace_;
};
