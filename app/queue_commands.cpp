// Call, Dismiss, the links' connect and read handlers, and the reply timeout.
#include "queue_commands.h"

#include <QComboBox>
#include <QDateTime>
#include <algorithm>

#include "message_presenter.h"
#include "pending_record.h"
#include "record_line.h"
#include "status_display.h"

namespace {
const QString kMatricula = QStringLiteral("Matricula");
constexpr int kReplyTimeoutMs = 5000;
}  // namespace

QueueCommands::QueueCommands(QueueTable& table, StatusDisplay& status, MessagePresenter& messages,
                             QComboBox* dockSelector, QObject* parent)
    : QObject(parent), table_(table), status_(status), messages_(messages), dockSelector_(dockSelector) {
  timeoutTimer_.setObjectName(QStringLiteral("TimeoutTimer"));
  timeoutTimer_.setInterval(kReplyTimeoutMs);
  // Never early: a route counts as silent only once its full period is over.
  timeoutTimer_.setTimerType(Qt::PreciseTimer);
  connect(&timeoutTimer_, &QTimer::timeout, this, [this] { Guarded(messages_, [this] { TimeoutTimerTimer(); }); });

  connect(&painel_.link, &ClientLink::Connected, this,
          [this] { Guarded(messages_, [this] { ClientPainelConnect(); }); });
  connect(&painel_.link, &ClientLink::Sent, this, [this] { Guarded(messages_, [this] { ClientPainelSent(); }); });
  connect(&painel_.link, &ClientLink::Read, this,
          [this](const QByteArray& text) { Guarded(messages_, [&] { ClientPainelRead(text); }); });
  for (Route* route : {&bascula_, &portaria_}) {
    const QString okText =
        route == &bascula_ ? QStringLiteral("Resposta Báscula -> OK") : QStringLiteral("Resposta Portaria -> OK");
    connect(&route->link, &ClientLink::Connected, this,
            [this, route] { Guarded(messages_, [&] { ForwardConnect(*route); }); });
    connect(&route->link, &ClientLink::Read, this, [this, route, okText](const QByteArray& text) {
      Guarded(messages_, [&] { ForwardRead(*route, text, okText); });
    });
  }
  for (Route* route : {&painel_, &bascula_, &portaria_}) {
    connect(&route->link, &ClientLink::Failed, this, [this](const QString& text) { messages_.ShowError(text); });
  }
}

void QueueCommands::StartTimers() {
  if (!timeoutTimer_.isActive()) timeoutTimer_.start(kReplyTimeoutMs);
  status_.StartTimer1();
}

void QueueCommands::Start(Route& route, const Bookmark& record, const QString& dock) {
  // A busy link keeps the command it is carrying; this one is not sent.
  if (route.link.Activate()) {
    route.record = record;
    route.dock = dock;
  }
  // Waiting already: the running period stands. Otherwise (a new command,
  // or a busy link whose peer answered but keeps the line open) a reply
  // is awaited from now on.
  if (!route.waiting) {
    route.waiting = true;
    route.deadline = QDeadlineTimer(kReplyTimeoutMs, Qt::PreciseTimer);
  }
}

void QueueCommands::Answered(Route& route) {
  route.waiting = false;
  if (!painel_.waiting && !bascula_.waiting && !portaria_.waiting) timeoutTimer_.stop();
}

void QueueCommands::RearmTimeout() {
  qint64 next = -1;
  for (const Route* route : {&painel_, &bascula_, &portaria_}) {
    if (!route->waiting) continue;
    const qint64 left = std::max<qint64>(route->deadline.remainingTime(), 0);
    if (next < 0 || left < next) next = left;
  }
  if (next < 0) {
    timeoutTimer_.stop();
  } else {
    timeoutTimer_.start(static_cast<int>(next));
  }
}

void QueueCommands::BtnChamaCaisClick() {
  if (!table_.GetField(kMatricula)) return;
  if (dockSelector_->currentIndex() == 0) {
    messages_.ShowMessage(QStringLiteral("Escolha o Cais!"));
    return;
  }
  const Bookmark record = table_.GetBookmark();
  const QString dock = dockSelector_->currentText();
  const QDateTime now = QDateTime::currentDateTime();
  {
    PendingRecord pending(table_);
    table_.Edit();
    table_.SetField(QStringLiteral("DataEntVostr"), now.date());
    table_.SetField(QStringLiteral("HoraEntVostr"), now.time());
    pending.Post();
  }
  Start(painel_, record, dock);
  StartTimers();
}

void QueueCommands::ClientPainelConnect() {
  const FieldValue matricula = table_.GetFieldAt(painel_.record, kMatricula);
  dockSelector_->setCurrentIndex(0);
  if (!matricula) {
    // The truck left the queue before the panel answered the connect:
    // nothing is sent, so no reply is awaited.
    painel_.link.Drop();
    Answered(painel_);
    return;
  }
  painel_.link.Send(PanelCall(*matricula, painel_.dock));
}

void QueueCommands::ClientPainelSent() {
  status_.ShowMessage(QStringLiteral("Mensagem enviada para o painel."), status_colour::kBlue);
  status_.StartTimer1();
}

void QueueCommands::ClientPainelRead(const QByteArray& text) {
  if (!IsRecvOk(text)) return;
  status_.ShowReply(QStringLiteral("Resposta Painel -> OK"));
  Answered(painel_);
}

void QueueCommands::BtnDispCaisClick() {
  if (!table_.GetField(kMatricula)) return;
  if (table_.GetField(QStringLiteral("DataEntVostr")) == QString::fromLatin1(kWaitingMarker)) {
    messages_.ShowMessage(QStringLiteral("Este veiculo ainda não foi chamado para Vostrelinha!"));
    return;
  }
  const FieldValue basc2 = table_.GetField(QStringLiteral("Basc2"));
  const bool toScale = basc2 == QString::fromLatin1(kBasc2Sim);
  if (!toScale && basc2 != QString::fromLatin1(kBasc2Nao)) return;

  const Bookmark record = table_.GetBookmark();
  const QDateTime now = QDateTime::currentDateTime();
  {
    PendingRecord pending(table_);
    table_.Edit();
    if (toScale) table_.SetField(QStringLiteral("Posicao"), QString::fromLatin1(kPosicaoBasc2));
    table_.SetField(QStringLiteral("DataSaiVostr"), now.date());
    table_.SetField(QStringLiteral("HoraSaiVostr"), now.time());
    if (!toScale) {
      table_.SetField(QStringLiteral("DataSaida"), now.date());
      table_.SetField(QStringLiteral("HoraSaida"), now.time());
    }
    pending.Post();
  }
  Start(toScale ? bascula_ : portaria_, record);
  StartTimers();
}

void QueueCommands::ForwardConnect(Route& route) {
  if (!table_.BookmarkValid(route.record)) {
    // The truck left the queue before the peer answered the connect:
    // nothing is sent, so no reply is awaited.
    route.link.Drop();
    Answered(route);
    return;
  }
  QList<FieldValue> values;
  for (const char* field : kQueueFields) values.append(table_.GetFieldAt(route.record, QString::fromLatin1(field)));
  route.link.Send(JoinRecordLine(values));
}

void QueueCommands::ForwardRead(Route& route, const QByteArray& text, const QString& okText) {
  if (!IsRecvOk(text)) return;
  status_.ShowReply(okText);
  Answered(route);
  table_.DeleteAt(route.record);
}

void QueueCommands::TimeoutTimerTimer() {
  // Every route whose period is over is silent: named, and its connection
  // cut. A route started while the timer ran still has time left.
  const Route* silent = nullptr;
  for (Route* route : {&painel_, &bascula_, &portaria_}) {
    if (!route->waiting || route->deadline.remainingTime() > 0) continue;
    route->waiting = false;
    route->link.Abort();
    if (!silent || route->deadline.deadline() >= silent->deadline.deadline()) silent = route;
  }
  RearmTimeout();
  if (!silent) return;
  status_.ShowReply(silent->silenceText, status_colour::kRed);
  status_.StartTimer1();
}
