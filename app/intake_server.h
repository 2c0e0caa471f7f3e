// The record intake `Server1`: a listener on every local IPv4 address
// (backlog 5) that takes one record line per connection. Its read handler
// `Server1ClientRead` splits the text, starts Timer1, and for a record line
// shows "Dados Recebidos de <sender>", lets waiting events run, stores the
// record (`UpdateDatabase`) and only then answers "RecvOk", so a record the
// table refused is never reported to the sender as delivered. Anything else
// is refused with red "Erro ao receber mensagem". The connection is closed
// in every case.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;
class QWidget;
class MessagePresenter;
class QueueTable;
class StatusDisplay;

class IntakeServer : public QObject {
    Q_OBJECT
public:
    IntakeServer(QueueTable& table, StatusDisplay& status, MessagePresenter& messages, QWidget* window,
                 QObject* parent = nullptr);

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
    void Accept();
    void Server1ClientRead(QTcpSocket* socket);
    void ConnectionError(QTcpSocket* socket);

    QTcpServer server_;
    QueueTable& table_;
    StatusDisplay& status_;
    MessagePresenter& messages_;
    QWidget* window_;
};
