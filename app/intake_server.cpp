// The intake: accept, one read per connection, store, acknowledge, close.
#include "intake_server.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QPointer>
#include <QTcpSocket>
#include <QWidget>
#include <algorithm>

#include "message_presenter.h"
#include "pending_record.h"
#include "queue_database.h"
#include "queue_table.h"
#include "record_line.h"
#include "socket_errors.h"
#include "station_error.h"
#include "status_display.h"

namespace {

// The peer's host name by reverse lookup; empty when no name is found.
QString PeerName(const QTcpSocket& socket) {
  QHostAddress address = socket.peerAddress();
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped) address = QHostAddress(v4);
  const QString text = address.toString();
  // When the reverse lookup finds no name, Qt hands back the address text itself as the host name;
  // the comparison below turns that case into an empty name.
  const QHostInfo info = QHostInfo::fromName(text);
  const QString name = info.hostName();
  return name == text ? QString() : name;
}

}  // namespace

IntakeServer::IntakeServer(QueueDatabase& database, QueueTable& table, StatusDisplay& status,
                           MessagePresenter& messages, QWidget* window, QObject* parent)
    : QObject(parent), database_(database), table_(table), status_(status), messages_(messages), window_(window) {
  server_.setObjectName(QStringLiteral("Server1"));
  server_.setListenBacklogSize(5);
  // Accept runs once per newConnection signal and takes every connection pending at that moment.
  connect(&server_, &QTcpServer::newConnection, this, &IntakeServer::Accept);
}

void IntakeServer::Activate(int port) {
  // A second call while listening does nothing, even with another port.
  if (server_.isListening()) return;
  // The socket layer's text goes to the box; the status line says in
  // short which port could not be opened.
  if (port < 0 || port > 65535) {
    throw EStationError(WindowsSocketError(QAbstractSocket::SocketAddressNotAvailableError, QStringLiteral("bind")),
                        QStringLiteral("A porta %1 não é válida").arg(port));
  }
  if (!server_.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port))) {
    const QAbstractSocket::SocketError error = server_.serverError();
    throw EStationError(WindowsSocketError(error, QStringLiteral("bind")),
                        error == QAbstractSocket::AddressInUseError
                            ? QStringLiteral("A porta %1 já está em uso por outro programa").arg(port)
                            : QStringLiteral("A porta %1 não pode ser aberta").arg(port));
  }
}

void IntakeServer::Deactivate() {
  server_.close();
  // Records read but not yet stored are dropped unanswered; a StoreWaiting already queued then
  // finds an empty batch and returns.
  waiting_.clear();
  // Accepted sockets are children of the server. Disconnecting them from this first keeps abort's
  // signals out of the read and error handlers.
  for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) {
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
}

void IntakeServer::Accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Server1ClientRead(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { ConnectionError(socket); });
    // Once the peer disconnects, the socket is deleted; the Arrival's QPointer then reads null,
    // which StoreWaiting checks.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void IntakeServer::ConnectionError(QTcpSocket* socket) {
  // A peer closing its side is the normal end of a conversation.
  if (socket->error() == QAbstractSocket::RemoteHostClosedError) return;
  messages_.ShowError(AsynchronousSocketError(socket->error()));
}

void IntakeServer::Server1ClientRead(QTcpSocket* socket) {
  // One read per connection: whatever arrives later is not looked at.
  disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
  Guarded(messages_, [&] {
    const QByteArray text = socket->readAll();
    const std::optional<QStringList> items = ParseRecordLine(text);
    status_.StartTimer1();
    // A refused line is closed without any answer and never queued.
    if (!items) {
      status_.ShowMessage(QStringLiteral("Erro ao receber mensagem"), status_colour::kRed);
      socket->close();
      return;
    }
    status_.ShowMessage(QStringLiteral("Dados Recebidos de ") + PeerName(*socket), status_colour::kGreen);
    waiting_.push_back({socket, *items});
    // storeQueued_ keeps one StoreWaiting queued at most. Example: three lines read before the
    // loop reaches it make one batch of three.
    if (!storeQueued_) {
      storeQueued_ = true;
      QMetaObject::invokeMethod(this, &IntakeServer::StoreWaiting, Qt::QueuedConnection);
    }
  });
}

void IntakeServer::StoreWaiting() {
  // Let the label repaint (and whatever else waits) before the store; the
  // records read meanwhile join this one.
  QCoreApplication::processEvents();
  storeQueued_ = false;
  std::vector<Arrival> batch;
  batch.swap(waiting_);
  if (batch.empty()) return;

  std::vector<bool> stored(batch.size(), false);
  QList<OperatorText> errors;
  // While an earlier failed rollback still cannot be settled, shared is Unsure: nothing is stored
  // and every connection is aborted.
  Shared shared = Settle(errors) ? Shared::RolledBack : Shared::Unsure;
  // A single record skips the shared transaction and is stored alone below.
  if (shared == Shared::RolledBack && batch.size() > 1) shared = StoreTogether(batch, errors);
  if (shared == Shared::Committed) {
    stored.assign(batch.size(), true);
  } else if (shared == Shared::RolledBack) {
    // Each record alone: one refused record does not stop the rest. Example: batch of 3, record 2
    // fails the shared commit, so after rollback 1 and 3 get RecvOk and 2 is aborted.
    for (size_t i = 0; i < batch.size(); ++i) {
      try {
        StoreRecord(batch[i].items);
        stored[i] = true;
      } catch (...) {
        errors.append(CurrentOperatorText());
      }
    }
  }
  // Every answer goes out before any error box can hold the loop.
  for (size_t i = 0; i < batch.size(); ++i) {
    QTcpSocket* connection = batch[i].connection;
    // Null when the socket was deleted meanwhile; its record may be stored, but there is no one to
    // answer.
    if (!connection) continue;
    if (stored[i]) {
      // close flushes the written RecvOk before the connection ends.
      connection->write(kRecvOk);
      connection->close();
    } else {
      // Not stored: the sender gets no acknowledgement and may resend.
      connection->abort();
      connection->deleteLater();
    }
  }
  if (std::find(stored.begin(), stored.end(), true) != stored.end()) {
    Guarded(messages_, [this] { BringWindowForward(); });
  }
  // Shown last: ShowError may open a box with its own event loop.
  for (const OperatorText& error : errors) messages_.ShowError(error);
}

bool IntakeServer::Settle(QList<OperatorText>& errors) {
  if (!transactionLeftOpen_) return true;
  try {
    database_.Rollback();
  } catch (...) {
    errors.append(CurrentOperatorText());
    // transactionLeftOpen_ stays true, so the next batch tries the rollback again.
    return false;
  }
  transactionLeftOpen_ = false;
  return true;
}

IntakeServer::Shared IntakeServer::StoreTogether(const std::vector<Arrival>& batch, QList<OperatorText>& errors) {
  try {
    database_.StartTransaction();
  } catch (...) {
    // The start's error is not kept; each record stored alone reports its own failure.
    return Shared::RolledBack;
  }
  try {
    // The first refused record ends the loop and goes to the rollback.
    for (const Arrival& arrival : batch) StoreRecord(arrival.items);
    database_.Commit();
    return Shared::Committed;
  } catch (...) {
    try {
      database_.Rollback();
    } catch (...) {
      errors.append(CurrentOperatorText());
      transactionLeftOpen_ = true;
      return Shared::Unsure;
    }
    // No error is added here: storing each record alone reports it again.
    return Shared::RolledBack;
  }
}

void IntakeServer::StoreRecord(const QStringList& items) {
  // Constructed before Append, so a failure before Post cancels the pending record and the
  // exception passes on.
  PendingRecord pending(table_);
  table_.Last();
  table_.Append();
  // items[i] is read for each index below kQueueFieldCount, so items must hold at least that many
  // entries.
  for (int i = 0; i < kQueueFieldCount; ++i) table_.SetField(QString::fromLatin1(kQueueFields[i]), items[i]);
  pending.Post();
}

void IntakeServer::UpdateDatabase(const QStringList& items) {
  StoreRecord(items);
  BringWindowForward();
}

void IntakeServer::BringWindowForward() {
  if (!window_) return;
  // A minimised window is restored first; raise alone would not show it.
  if (window_->isMinimized()) window_->showNormal();
  window_->raise();
  window_->activateWindow();
}
