// The sending half of the peer simulator: connects to a host and port,
// sends one message, and prints what comes back until the other side closes
// the connection (or the wait ends), as another station sending a record to
// the queue station would.
#pragma once

#include <QByteArray>
#include <QString>

struct SendResult {
  bool connected = false;
  bool closedByPeer = false;
  QByteArray reply;
  QString error;
};

SendResult SendMessage(const QString& host, int port, const QByteArray& message, int waitMs);
