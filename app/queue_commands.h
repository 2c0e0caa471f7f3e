// The operator's commands and the links they drive: Call (`BtnChamaCaisClick`)
// stamps the chosen truck as called and sends "<Matricula>,<dock>" to the
// display panel; Dismiss (`BtnDispCaisClick`) stamps the exit and forwards
// the record line to the scale (Basc2 "Sim", Posicao "Basc2") or the
// gatehouse (Basc2 "Nao"), and deletes it on their "RecvOk". Every command is
// fixed to the record the operator chose when pressing the button (by its
// bookmark): the message is built from that record and the acknowledgement
// deletes exactly that record, whatever is selected or arrives in between.
// "Mensagem enviada para o painel." shows once the panel call has been
// written to the panel's connection, not before.
// The three links share the 5000 ms `TimeoutTimer`. Each command waits 5000
// ms for its reply; when a peer stays silent that long, the timeout names it
// ("Sem resposta do Painel!!", "... da Báscula!!", "... da Portaria!!") and
// cuts its connection, so the next command to it connects again and a late
// reply is not heard. A reply stops the timer once no other peer is waited on.
#pragma once

#include <QDeadlineTimer>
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
    Route(const QString& name, const QString& silence) : link(name), silenceText(silence) {}
    ClientLink link;
    Bookmark record;
    QString dock;
    QString silenceText;      // the timeout's text for this peer
    bool waiting = false;     // a command went out and its reply has not come
    QDeadlineTimer deadline;  // when the peer counts as silent
  };

  void ClientPainelConnect();
  void ClientPainelSent();
  void ClientPainelRead(const QByteArray& text);
  void ForwardConnect(Route& route);
  void ForwardRead(Route& route, const QByteArray& text, const QString& okText);
  void TimeoutTimerTimer();
  void Start(Route& route, const Bookmark& record, const QString& dock = {});
  void StartTimers();
  // The route's reply came: the timer stops unless another route waits.
  void Answered(Route& route);
  // Runs the timer up to the next deadline of a waiting route, or stops it.
  void RearmTimeout();

  QueueTable& table_;
  StatusDisplay& status_;
  MessagePresenter& messages_;
  QComboBox* dockSelector_;
  Route painel_{QStringLiteral("ClientPainel"), QStringLiteral("Sem resposta do Painel!!")};
  Route bascula_{QStringLiteral("ClientBascula"), QStringLiteral("Sem resposta da Báscula!!")};
  Route portaria_{QStringLiteral("ClientPortaria"), QStringLiteral("Sem resposta da Portaria!!")};
  QTimer timeoutTimer_;
};
