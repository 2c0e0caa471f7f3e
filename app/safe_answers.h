// Answers every question and message box with its safe default while the
// station closes on a signal: a message box as if Escape was pressed (No
// for Yes/No, Cancel for OK/Cancel, OK for a lone OK), any other modal
// dialog (the password window, the wait window) rejected (Cancel, Abort).
// The boxes open now are answered at once, and every one that opens later
// as soon as it shows, so nothing holds the event loop until the window
// has closed.
#pragma once

#include <QObject>

class QWidget;

class SafeAnswers : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Answers the open boxes and watches for new ones from now on.
  void Start();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static void Answer(QWidget* dialog);
};
