// The serving half of the peer simulator: listens on a port as the display
// panel, the scale or the gatehouse, prints every message it receives (one
// line each, "<role>: <text>", CR and LF shown as \r and \n) and answers it
// like the real station would: "RecvOk" (or another text), optionally after
// a delay, then closes the connection; or never answers and leaves the
// connection open.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <optional>

class QTcpSocket;

struct PeerServerOptions {
  QString role;                     // "panel", "scale", "gatehouse" or any name
  std::optional<QByteArray> reply;  // nothing: never answer
  int delayMs = 0;                  // before answering
  bool closeAfterReply = true;
};

class PeerServer : public QObject {
  Q_OBJECT
 public:
  explicit PeerServer(PeerServerOptions options, QObject* parent = nullptr);

  // Listens on every IPv4 address; port 0 picks a free one. Prints
  // "listening <port>" once ready.
  bool Listen(int port);

 private:
  void Accept();
  void Received(QTcpSocket* socket);

  PeerServerOptions options_;
  QTcpServer server_;
};

// The text of a message as one printable line.
QString PrintableLine(const QByteArray& message);
