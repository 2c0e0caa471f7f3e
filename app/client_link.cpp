// A client link over QTcpSocket: Qt resolves the host and connects
// asynchronously on the window's event loop.
#include "client_link.h"

#include <QTcpSocket>

#include "socket_errors.h"
#include "station_error.h"

ClientLink::ClientLink(const QString& name, QObject* parent) : QObject(parent) { setObjectName(name); }

// Cuts this link off from the socket's signals before the abort, so the errors and disconnection
// that abort() may emit during destruction reach no handler; the socket is then deleted at once
// rather than later.
ClientLink::~ClientLink() {
  if (socket_) {
    socket_->disconnect(this);
    socket_->abort();
    delete socket_;
  }
}

void ClientLink::SetAddress(const QString& host, int port) {
  host_ = host;
  port_ = port;
}

bool ClientLink::Active() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

// Checks the address before a socket exists, so a bad address leaves the link idle; a port outside
// 1..65535 is raised as an unavailable address. Each handler compares its captured socket with
// socket_, so a released socket still awaiting deleteLater is not heard.
bool ClientLink::Activate() {
  if (socket_) return false;
  if (host_.isEmpty()) throw EStationError(NoAddressSpecified());
  if (port_ <= 0 || port_ > 65535) {
    throw EStationError(AsynchronousSocketError(QAbstractSocket::SocketAddressNotAvailableError));
  }
  socket_ = new QTcpSocket(this);
  QTcpSocket* socket = socket_;
  connect(socket, &QTcpSocket::connected, this, [this, socket] {
    if (socket != socket_) return;
    established_ = true;
    emit Connected();
  });
  connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
    // Sent() fires once per Send, only when that Send's write took the whole message and the
    // buffer has drained; a 10-byte message flushed in two chunks emits after the second.
    if (socket != socket_ || !sending_ || socket->bytesToWrite() > 0) return;
    sending_ = false;
    emit Sent();
  });
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
    if (socket == socket_) emit Read(socket->readAll());
  });
  connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
    if (socket == socket_) SocketError();
  });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
    if (socket == socket_) Release();
  });
  socket->connectToHost(host_, static_cast<quint16>(port_));
  return true;
}

void ClientLink::Send(const QByteArray& message) {
  if (!Active()) return;
  // A short or failed write leaves sending_ false, so no Sent() follows for it.
  sending_ = socket_->write(message) == message.size();
}

void ClientLink::Drop() {
  if (!socket_) return;
  socket_->disconnectFromHost();
  // disconnectFromHost may finish at once and emit disconnected, whose handler already released
  // the socket; hence socket_ is checked again. When the close finished with no signal, it is
  // released here; otherwise the disconnected signal releases it later.
  if (socket_ && socket_->state() == QAbstractSocket::UnconnectedState) Release();
}

// Releases first so the socket is cut off from this link before abort(); the abort's own error and
// disconnection are then never heard.
void ClientLink::Abort() {
  if (!socket_) return;
  QTcpSocket* socket = socket_;
  Release();
  socket->abort();
}

// deleteLater rather than delete, since Release runs inside the socket's own signal handlers.
void ClientLink::Release() {
  if (!socket_) return;
  socket_->disconnect(this);
  socket_->deleteLater();
  socket_ = nullptr;
  established_ = false;
  sending_ = false;
}

void ClientLink::SocketError() {
  // Taken before any Release, which clears established_.
  const QAbstractSocket::SocketError error = socket_->error();
  const bool wasConnected = established_;
  if (error == QAbstractSocket::RemoteHostClosedError) {
    // The peer closed after (or instead of) its reply: the normal end.
    // A reply still buffered is handed on before the link lets go.
    QTcpSocket* socket = socket_;
    // The Read handler may abort or restart the link, so the socket is released only if it is
    // still the current one.
    if (socket->bytesAvailable() > 0) emit Read(socket->readAll());
    if (socket == socket_) Release();
    return;
  }
  Release();
  // The failure text depends on the stage: a failed name lookup, a failure after the connection
  // was up (reported as a send), or any other failure before it.
  if (error == QAbstractSocket::HostNotFoundError) {
    emit Failed(WindowsSocketError(error, QStringLiteral("ASync Lookup")));
  } else if (wasConnected) {
    emit Failed(WindowsSocketError(error, QStringLiteral("send")));
  } else {
    emit Failed(AsynchronousSocketError(error));
  }
}
