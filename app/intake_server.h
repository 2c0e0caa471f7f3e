// The record intake `Server1`: a listener on every local IPv4 address
// (backlog 5) that takes one record line per connection. Its read handler
// `Server1ClientRead` splits the text, starts Timer1, and for a record line
// shows "Dados Recebidos de <sender>" and queues the record; the store runs
// once the waiting events have run (the label repaints first), and takes
// every record that arrived meanwhile with it: several records share one
// transaction, so one durable commit (group commit). Only once the record's
// commit is durable is "RecvOk" sent, so a record the table refused is never
// reported to the sender as delivered: when a shared commit fails, each
// record of it is stored again on its own and only the refused ones go
// unanswered. Anything else is refused with red "Erro ao receber mensagem".
// The connection is closed in every case.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <vector>

#include "station_error.h"

class QWidget;
class MessagePresenter;
class QueueDatabase;
class QueueTable;
class StatusDisplay;

class IntakeServer : public QObject {
  Q_OBJECT
 public:
  IntakeServer(QueueDatabase& database, QueueTable& table, StatusDisplay& status, MessagePresenter& messages,
               QWidget* window, QObject* parent = nullptr);

  // Starts listening on the port; raises the socket layer's error text
  // ("Windows socket error: %s (%d), on API 'bind'") when it cannot.
  void Activate(int port);
  // Stops listening and drops every open intake connection.
  void Deactivate();
  bool Active() const { return server_.isListening(); }
  quint16 Port() const { return server_.serverPort(); }

  // Stores one record: last, append, the 25 fields, post; then restores a
  // minimised window and brings it to the front. A failure cancels the
  // pending record and passes on.
  void UpdateDatabase(const QStringList& items);

 private:
  // A record line read and waiting to be stored, and its connection.
  struct Arrival {
    QPointer<QTcpSocket> connection;
    QStringList items;
  };

  void Accept();
  void Server1ClientRead(QTcpSocket* socket);
  void ConnectionError(QTcpSocket* socket);
  // Stores every waiting record and answers each one stored.
  void StoreWaiting();
  // Last, append, the 25 fields, post; a failure cancels and passes on.
  void StoreRecord(const QStringList& items);
  // How a shared transaction ended: committed; rolled back (nothing
  // stored, each record may be stored alone); or its rollback failed, so
  // the transaction may still be open and a record stored alone now would
  // only join it, not be committed: none is stored or answered.
  enum class Shared { Committed, RolledBack, Unsure };
  // All in one transaction; a failed rollback's text goes to errors.
  Shared StoreTogether(const std::vector<Arrival>& batch, QList<OperatorText>& errors);
  // Rolls back a transaction a failed rollback left open, before anything
  // is stored again; false (its error in errors) while that still fails.
  bool Settle(QList<OperatorText>& errors);
  void BringWindowForward();

  QTcpServer server_;
  QueueDatabase& database_;
  QueueTable& table_;
  StatusDisplay& status_;
  MessagePresenter& messages_;
  QWidget* window_;
  std::vector<Arrival> waiting_;
  bool storeQueued_ = false;
  bool transactionLeftOpen_ = false;  // a shared rollback failed
};
