// The station's own failure and what the operator reads of any failure.
// EStationError carries the exact text the error box shows and, for a text
// too long for the status line or one that does not say what happened in
// the operator's words, a short form of it; engine failures arrive
// as the engine's exceptions and any std::exception is shown the same way.
// OperatorText is that pair as the window hands it on: the whole text for
// the box and the tooltip, the short form for the status line.
#pragma once

#include <QString>
#include <stdexcept>

class EStationError : public std::runtime_error {
 public:
  explicit EStationError(const QString& message, const QString& brief = QString())
      : std::runtime_error(message.toStdString()), brief_(brief) {}

  QString text() const { return QString::fromUtf8(what()); }
  // What the status line shows in place of the whole text; empty: the
  // text itself, cut at a word when it does not fit.
  const QString& Brief() const { return brief_; }

 private:
  QString brief_;
};

// A text for the operator: whole, and in short when it has a short form.
struct OperatorText {
  OperatorText(QString whole = QString(), QString shortForm = QString())
      : text(std::move(whole)), brief(std::move(shortForm)) {}

  QString text;
  QString brief;
};

// Inside a catch block: what the operator reads of the exception being
// handled (its message, and the short form an EStationError carries).
OperatorText CurrentOperatorText();
