// The operator's commands and the links they drive: Call (`BtnChamaCaisClick`)
// stamps the chosen truck as called and sends "<Matricula>,<dock>" to the
// display panel; Dismiss (`BtnDispCaisClick`) stamps the exit and forwards
// the record line to the scale (Basc2 "Sim", Posicao "Basc2") or the
// gatehouse (Basc2 "Nao"), and deletes it on their "RecvOk". Every command is
// fixed to the record the operator chose when pressing the button (by its
// bookmark): the message is built from that record and the acknowledgement
// deletes exactly that record, whatever is selected or arrives in between.
// The three links share the 5000 ms `TimeoutTimer`, whose expiry shows
// "Sem resposta do Painel!!" for any of them.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "client_link.h"
#include "queue_table.h"

class QComboBox;
class MessagePresenter;
class StatusDisplay;

class QueueCommands : public QObject {
    Q_OBJECT
public:
    QueueCommands(QueueTable& table, StatusDisplay& status, MessagePresenter& messages, QComboBox* dockSelector,
                  QObject* parent = nullptr);

    ClientLink& ClientPainel() { return painel_.link; }
    ClientLink& ClientBascula() { return bascula_.link; }
    ClientLink& ClientPortaria() { return portaria_.link; }
    QTimer& TimeoutTimer() { return timeoutTimer_; }

    void BtnChamaCaisClick();
    void BtnDispCaisClick();

private:
    // A link and the command it is carrying: the record chosen at the
    // button press and, for the panel, the dock chosen with it.
    struct Route {
        explicit Route(const QString& name) : link(name) {}
        ClientLink link;
        Bookmark record;
        QString dock;
    };

    void ClientPainelConnect();
    void ClientPainelRead(const QByteArray& text);
    void ForwardConnect(Route& route);
    void ForwardRead(Route& route, const QByteArray& text, const QString& okText);
    void TimeoutTimerTimer();
    void Start(Route& route, const Bookmark& record, const QString& dock = {});
    void StartTimers();

    QueueTable& table_;
    StatusDisplay& status_;
    MessagePresenter& messages_;
    QComboBox* dockSelector_;
    Route painel_{QStringLiteral("ClientPainel")};
    Route bascula_{QStringLiteral("ClientBascula")};
    Route portaria_{QStringLiteral("ClientPortaria")};
    QTimer timeoutTimer_;
};
