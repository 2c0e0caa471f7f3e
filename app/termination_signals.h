// SIGINT and SIGTERM as a Qt signal: a station stopped from a terminal or by
// a service manager closes its window like `Fechar`, so the shutdown
// sequence disconnects the database cleanly. The handler only writes a byte
// to a socket pair; the event loop does the rest.
#pragma once

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void Terminate();

private:
    QSocketNotifier* notifier_ = nullptr;
};
