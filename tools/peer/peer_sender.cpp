// One message, one reply, on the event loop so name lookup and connect
// behave as they do for the station.
#include "peer_sender.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

SendResult SendMessage(const QString& host, int port, const QByteArray& message, int waitMs) {
  SendResult result;
  QTcpSocket socket;
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
    result.connected = true;
    socket.write(message);
  });
  QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] { result.reply += socket.readAll(); });
  QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
    result.closedByPeer = true;
    loop.quit();
  });
  QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
    if (error == QAbstractSocket::RemoteHostClosedError) return;  // disconnected follows
    result.error = socket.errorString();
    loop.quit();
  });
  socket.connectToHost(host, static_cast<quint16>(port));
  deadline.start(waitMs);
  loop.exec();
  result.reply += socket.readAll();
  return result;
}
