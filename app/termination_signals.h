// SIGINT and SIGTERM as a Qt signal: a station stopped from a terminal or by
// a service manager closes its window like `Fechar`, so the shutdown
// sequence disconnects the database cleanly. The handler only writes a byte
// to a socket pair; the event loop does the rest. Every signal is passed on,
// the second one too: what a signal during the shutdown does is the
// window's to decide. Once the database is closed (DatabaseClosed) a signal
// ends the process at once with status 0: nothing is left to close, and the
// event loop that would read the byte may already be gone.
#pragma once

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 public slots:
  // The database is closed: from now on a signal ends the process itself.
  void DatabaseClosed();

 signals:
  void Terminate();

 private:
  QSocketNotifier* notifier_ = nullptr;
};
