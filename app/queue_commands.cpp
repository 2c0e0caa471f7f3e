// Call, Dismiss, the links' connect and read handlers, and the reply timeout.
#include "queue_commands.h"

#include <QComboBox>
#include <QDateTime>

#include "message_presenter.h"
#include "pending_record.h"
#include "record_line.h"
#include "status_display.h"

namespace {
const QString kMatricula = QStringLiteral("Matricula");
}  // namespace

QueueCommands::QueueCommands(QueueTable& table, StatusDisplay& status, MessagePresenter& messages,
                             QComboBox* dockSelector, QObject* parent)
    : QObject(parent), table_(table), status_(status), messages_(messages), dockSelector_(dockSelector) {
    timeoutTimer_.setObjectName(QStringLiteral("TimeoutTimer"));
    timeoutTimer_.setInterval(5000);
    connect(&timeoutTimer_, &QTimer::timeout, this, [this] { Guarded(messages_, [this] { TimeoutTimerTimer(); }); });

    connect(&painel_.link, &ClientLink::Connected, this, [this] { Guarded(messages_, [this] { ClientPainelConnect(); }); });
    connect(&painel_.link, &ClientLink::Read, this,
            [this](const QByteArray& text) { Guarded(messages_, [&] { ClientPainelRead(text); }); });
    for (Route* route : {&bascula_, &portaria_}) {
        const QString okText = route == &bascula_ ? QStringLiteral("Resposta Báscula -> OK")
                                                  : QStringLiteral("Resposta Portaria -> OK");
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
    if (!timeoutTimer_.isActive()) timeoutTimer_.start();
    status_.StartTimer1();
}

void QueueCommands::Start(Route& route, const Bookmark& record, const QString& dock) {
    // A busy link keeps the command it is carrying; this one is not sent.
    if (route.link.Activate()) {
        route.record = record;
        route.dock = dock;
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
    status_.ShowMessage(QStringLiteral("Mensagem enviada para o painel."), status_colour::kBlue);
    StartTimers();
}

void QueueCommands::ClientPainelConnect() {
    const FieldValue matricula = table_.GetFieldAt(painel_.record, kMatricula);
    dockSelector_->setCurrentIndex(0);
    if (!matricula) {
        // The truck left the queue before the panel answered the connect.
        painel_.link.Drop();
        return;
    }
    painel_.link.Send(PanelCall(*matricula, painel_.dock));
}

void QueueCommands::ClientPainelRead(const QByteArray& text) {
    if (!IsRecvOk(text)) return;
    status_.ShowReply(QStringLiteral("Resposta Painel -> OK"));
    timeoutTimer_.stop();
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
        // The truck left the queue before the peer answered the connect.
        route.link.Drop();
        return;
    }
    QList<FieldValue> values;
    for (const char* field : kQueueFields) values.append(table_.GetFieldAt(route.record, QString::fromLatin1(field)));
    route.link.Send(JoinRecordLine(values));
}

void QueueCommands::ForwardRead(Route& route, const QByteArray& text, const QString& okText) {
    if (!IsRecvOk(text)) return;
    status_.ShowReply(okText);
    timeoutTimer_.stop();
    table_.DeleteAt(route.record);
}

void QueueCommands::TimeoutTimerTimer() {
    status_.ShowReply(QStringLiteral("Sem resposta do Painel!!"), status_colour::kRed);
    timeoutTimer_.stop();
    status_.StartTimer1();
}
