// Serving as a peer station: one message per connection, printed and answered.
#include "peer_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

#include "windows1252.h"

// Escapes CR and LF so each message prints on one line: a message ending in CR LF prints with a
// literal \r\n.
QString PrintableLine(const QByteArray& message) {
  QString text = DecodeWindows1252(message);
  text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
  text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  return text;
}

PeerServer::PeerServer(PeerServerOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  connect(&server_, &QTcpServer::newConnection, this, &PeerServer::Accept);
}

bool PeerServer::Listen(int port) {
  if (!server_.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port))) {
    std::fprintf(stderr, "peer: cannot listen on %d: %s\n", port, qPrintable(server_.errorString()));
    return false;
  }
  // serverPort is the port actually bound, a free one when 0 was asked; stdout is flushed so a
  // reading process sees it at once.
  std::printf("listening %d\n", server_.serverPort());
  std::fflush(stdout);
  return true;
}

void PeerServer::Accept() {
  // Drains every pending connection; each socket deletes itself once the other side disconnects.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Received(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

// Whatever one readyRead delivers is taken as one message; the QPointer turns null if the socket
// is deleted before a delayed answer.
void PeerServer::Received(QTcpSocket* socket) {
  const QByteArray message = socket->readAll();
  std::printf("%s: %s\n", qPrintable(options_.role), PrintableLine(message).toUtf8().constData());
  std::fflush(stdout);
  if (!options_.reply) return;
  QPointer<QTcpSocket> target(socket);
  auto answer = [this, target] {
    if (!target) return;
    target->write(*options_.reply);
    if (options_.closeAfterReply) target->disconnectFromHost();
  };
  if (options_.delayMs > 0) {
    QTimer::singleShot(options_.delayMs, this, answer);
  } else {
    answer();
  }
}
