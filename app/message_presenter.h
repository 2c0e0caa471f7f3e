// How the station puts a modal message in front of the operator: an error
// box, a plain message with OK, a question with OK and Cancel. The window
// only talks to this interface, so tests can watch and answer the boxes
// without blocking; DialogMessagePresenter shows real QMessageBoxes and
// StreamMessagePresenter writes to stderr for headless runs.
//
// At most one error box is open at a time: an error raised while one is
// open (a store failing for every record that arrives, with nobody at the
// station) goes to the overflow (the window's red status line) and to
// standard error with its count, and the open box's text says how many
// more there were. Without that, every failure would open its box inside
// the previous one's event loop until the stack or the memory ran out.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>

#include "station_error.h"

class QMessageBox;
class QWidget;

class MessagePresenter {
 public:
  // Told of an error that came while an error box was open: its text and
  // how many such errors there have been since the box opened.
  using Overflow = std::function<void(const OperatorText& error, int more)>;

  virtual ~MessagePresenter() = default;

  // The box shows the whole text; the short form is for the status line.
  virtual void ShowError(const OperatorText& error) = 0;
  virtual void ShowMessage(const QString& text) = 0;
  // True when the operator answered OK.
  virtual bool Confirm(const QString& text) = 0;

  void SetOverflow(Overflow overflow) { overflow_ = std::move(overflow); }

 protected:
  Overflow overflow_;
};

class DialogMessagePresenter : public MessagePresenter {
 public:
  // Boxes are centred on the parent (the main window once it exists).
  void SetParent(QWidget* parent) { parent_ = parent; }

  void ShowError(const OperatorText& error) override;
  void ShowMessage(const QString& text) override;
  bool Confirm(const QString& text) override;

  // The error box now open, if any.
  QMessageBox* OpenErrorBox() const;

  // What the open box adds to its text once `more` errors followed it.
  static QString MoreErrorsText(int more);

 private:
  QWidget* parent_ = nullptr;
  QPointer<QMessageBox> errorBox_;
  QString errorText_;
  int more_ = 0;
};

// For a window nobody can see (screenshots): messages go to stderr and every
// question is answered Cancel.
class StreamMessagePresenter : public MessagePresenter {
 public:
  void ShowError(const OperatorText& error) override;
  void ShowMessage(const QString& text) override;
  bool Confirm(const QString& text) override;
};

// Runs an event handler; an exception that escapes it is shown in an error
// box and the program goes on.
template <class Handler>
void Guarded(MessagePresenter& messages, Handler&& handler) {
  try {
    handler();
  } catch (...) {
    messages.ShowError(CurrentOperatorText());
  }
}
