// The intake server on real loopback connections: what is stored, what is
// answered, what the status line shows, and a store that fails.
#include <QHostInfo>
#include <QLabel>
#include <QProcess>
#include <algorithm>
#include <stdexcept>

#include "peer_process.h"
#include "queue_grid.h"
#include "station_fixture.h"
#include "status_display.h"

namespace {

QString ExpectedSenderName() {
  const QString name = QHostInfo::fromName(QStringLiteral("127.0.0.1")).hostName();
  return name == QStringLiteral("127.0.0.1") ? QString() : name;
}

class IntakeTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    WriteStationIni(0);
  }
  QString LblMsg() { return Window().LblMsg()->text(); }
  QColor LblMsgColour() { return StatusDisplay::ColourOf(Window().LblMsg()); }
};

TEST_F(IntakeTest, RecordLineIsStoredThenAcknowledged) {
  Start();
  Window().showMinimized();
  const QStringList items = RecordItems(QStringLiteral("São "));
  const Exchange e = SendTo(Port(), Line(items));
  EXPECT_EQ(e.reply, QByteArray("RecvOk"));
  EXPECT_TRUE(e.closedByPeer);
  ASSERT_EQ(Table().RecordCount(), 1);
  for (int i = 0; i < kQueueFieldCount; ++i) {
    EXPECT_EQ(Table().GetField(QString::fromLatin1(kQueueFields[i])), items[i]);
  }
  QTRY_COMPARE_WITH_TIMEOUT(Window().Grid3()->currentIndex().row(), 0, 5000);
  EXPECT_FALSE(Window().windowState() & Qt::WindowMinimized);
  EXPECT_EQ(LblMsg(), QStringLiteral("Dados Recebidos de ") + ExpectedSenderName());
  EXPECT_EQ(LblMsgColour(), status_colour::kGreen);
  EXPECT_TRUE(Window().Status().Timer1().isActive());
  EXPECT_TRUE(presenter_.errors.isEmpty());

  // Three seconds later both labels are back at rest.
  QTRY_COMPARE_WITH_TIMEOUT(LblMsg(), QStringLiteral("::"), 10000);
  EXPECT_EQ(LblMsgColour(), status_colour::kBlue);
  EXPECT_EQ(Window().LbLResp()->text(), QStringLiteral("::"));
  EXPECT_EQ(StatusDisplay::ColourOf(Window().LbLResp()), status_colour::kGreen);
  EXPECT_FALSE(Window().Status().Timer1().isActive());
}

// The in-memory database, counting the transactions the intake runs on it.
class CountingDatabase : public QueueDatabase {
 public:
  explicit CountingDatabase(MemoryQueueDatabase& inner) : inner_(inner) {}
  QString Name() const override { return inner_.Name(); }
  void Connect() override { inner_.Connect(); }
  void Disconnect() override { inner_.Disconnect(); }
  bool Connected() const override { return inner_.Connected(); }
  void StartTransaction() override {
    ++transactions;
    inner_.StartTransaction();
  }
  void Commit() override {
    if (failCommits) throw std::runtime_error("DB1: the disk is full");
    ++commits;
    inner_.Commit();
  }
  void Rollback() override {
    // The transaction stays open, as the engine's does when its rollback fails.
    if (failRollbacks) throw std::runtime_error("DB1: cannot read page");
    inner_.Rollback();
  }

  int transactions = 0;
  int commits = 0;
  bool failCommits = false;
  bool failRollbacks = false;

 private:
  MemoryQueueDatabase& inner_;
};

// Five senders whose lines arrive before the station stores any of them:
// one transaction, one commit, and each sender gets its own "RecvOk". When
// that shared commit fails, each record is stored alone and answered.
TEST_F(IntakeTest, RecordsThatArriveTogetherShareOneCommit) {
  for (const bool failShared : {false, true}) {
    SCOPED_TRACE(failShared ? "shared commit fails" : "shared commit succeeds");
    TearDown();
    memory_.Disconnect();
    CountingDatabase counting(memory_);
    counting.failCommits = failShared;
    Start(&counting);
    const int before = Table().RecordCount();
    constexpr int kSenders = 5;  // the listener's backlog
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    std::vector<QByteArray> replies(kSenders);
    for (int i = 0; i < kSenders; ++i) {
      auto socket = std::make_unique<QTcpSocket>();
      socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(Port()));
      ASSERT_TRUE(socket->waitForConnected(5000));
      socket->write(Line(RecordItems(QStringLiteral("s%1-").arg(i))));
      ASSERT_TRUE(socket->waitForBytesWritten(5000));
      QObject::connect(socket.get(), &QTcpSocket::readyRead,
                       [&replies, i, s = socket.get()] { replies[i] += s->readAll(); });
      senders.push_back(std::move(socket));
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(replies.begin(), replies.end(), [](const QByteArray& r) { return r == "RecvOk"; }), 10000);
    EXPECT_EQ(Table().RecordCount(), before + kSenders);
    EXPECT_EQ(counting.transactions, 1);
    EXPECT_EQ(counting.commits, failShared ? 0 : 1);
    EXPECT_TRUE(presenter_.errors.isEmpty());
    window_.reset();
  }
}

// A shared commit fails and so does its rollback: the transaction may still
// be open, so a record stored alone would only join it. No sender is
// answered and the operator sees why.
TEST_F(IntakeTest, NoRecordIsAcknowledgedWhenASharedRollbackFails) {
  memory_.Disconnect();
  CountingDatabase counting(memory_);
  counting.failCommits = true;
  counting.failRollbacks = true;
  Start(&counting);
  constexpr int kSenders = 3;
  std::vector<std::unique_ptr<QTcpSocket>> senders;
  std::vector<QByteArray> replies(kSenders);
  std::vector<bool> closed(kSenders, false);
  for (int i = 0; i < kSenders; ++i) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(Port()));
    ASSERT_TRUE(socket->waitForConnected(5000));
    socket->write(Line(RecordItems(QStringLiteral("s%1-").arg(i))));
    ASSERT_TRUE(socket->waitForBytesWritten(5000));
    QTcpSocket* s = socket.get();
    QObject::connect(s, &QTcpSocket::readyRead, [&replies, i, s] { replies[i] += s->readAll(); });
    QObject::connect(s, &QTcpSocket::disconnected, [&closed, i] { closed[i] = true; });
    senders.push_back(std::move(socket));
  }
  QTRY_VERIFY_WITH_TIMEOUT(std::all_of(closed.begin(), closed.end(), [](bool c) { return c; }), 10000);
  for (const QByteArray& reply : replies) EXPECT_TRUE(reply.isEmpty());
  EXPECT_EQ(counting.transactions, 1);
  EXPECT_EQ(presenter_.errors, QStringList{QStringLiteral("DB1: cannot read page")});

  // A lone record later: not answered while the rollback still fails, then
  // stored and answered once it succeeds.
  EXPECT_TRUE(SendTo(Port(), Line(RecordItems(QStringLiteral("a")))).reply.isEmpty());
  EXPECT_EQ(presenter_.errors.size(), 2);
  counting.failRollbacks = false;
  EXPECT_EQ(SendTo(Port(), Line(RecordItems(QStringLiteral("b")))).reply, QByteArray("RecvOk"));
  EXPECT_EQ(Table().RecordCount(), 1);
  window_.reset();
}

TEST_F(IntakeTest, TextsThatAreNotOneRecordAreRefused) {
  Start();
  QStringList withApostrophe = RecordItems(QStringLiteral("r"));
  withApostrophe[3] = QStringLiteral("O'Neil");
  QStringList withEmpty = RecordItems(QStringLiteral("r"));
  withEmpty[10] = QString();
  const QByteArray twoRecords =
      Line(RecordItems(QStringLiteral("a"))) + "\r\n" + Line(RecordItems(QStringLiteral("b")));
  const QByteArray texts[] = {
      Line(RecordItems(QStringLiteral("r")).mid(0, 24)),
      Line(RecordItems(QStringLiteral("r")) << QStringLiteral("extra")),
      Line(withEmpty),
      Line(withApostrophe),
      twoRecords,
      "RecvOk",
  };
  for (const QByteArray& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const Exchange e = SendTo(Port(), text);
    EXPECT_TRUE(e.reply.isEmpty());
    EXPECT_TRUE(e.closedByPeer);
    EXPECT_EQ(LblMsg(), QStringLiteral("Erro ao receber mensagem"));
    EXPECT_EQ(LblMsgColour(), status_colour::kRed);
    EXPECT_EQ(Table().RecordCount(), 0);
  }
  EXPECT_TRUE(presenter_.errors.isEmpty());
}

TEST_F(IntakeTest, LineEndingsAndSeparateSendersAreAccepted) {
  Start();
  EXPECT_EQ(SendTo(Port(), Line(RecordItems(QStringLiteral("a"))) + "\r\n").reply, QByteArray("RecvOk"));
  EXPECT_EQ(SendTo(Port(), Line(RecordItems(QStringLiteral("b")))).reply, QByteArray("RecvOk"));
  ASSERT_EQ(Table().RecordCount(), 2);
  EXPECT_EQ(Table().RowField(0, QStringLiteral("Posicao")), QStringLiteral("a24"));
  EXPECT_EQ(Table().RowField(1, QStringLiteral("Posicao")), QStringLiteral("b24"));
  EXPECT_EQ(Table().RowField(1, QStringLiteral("DataEnt")), QStringLiteral("b0"));
}

TEST_F(IntakeTest, PeerToolSendsARecordAndSeesTheAcknowledgement) {
  Start();
  QProcess peer;
  peer.start(PeerProcess::Binary(), {QStringLiteral("send"), QStringLiteral("127.0.0.1"), QString::number(Port()),
                                     QString::fromLatin1(Line(RecordItems(QStringLiteral("Zé"))))});
  // The station answers on this thread: wait with the event loop running.
  ASSERT_TRUE(QTest::qWaitFor([&] { return peer.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(peer.exitCode(), 0);
  EXPECT_EQ(peer.readAllStandardOutput(), QByteArray("reply: RecvOk\n"));
  EXPECT_EQ(Table().GetField(QStringLiteral("DataEnt")), QStringLiteral("Zé0"));
}

TEST_F(IntakeTest, SilentConnectionLeavesNoTrace) {
  Start();
  ASSERT_TRUE(SendTo(Port(), {}).connected);  // connects, then closes without a byte
  // A record sent afterwards is handled normally, so the event loop has
  // seen the silent connection come and go.
  EXPECT_EQ(SendTo(Port(), Line(RecordItems(QStringLiteral("a")))).reply, QByteArray("RecvOk"));
  EXPECT_EQ(Table().RecordCount(), 1);
  EXPECT_TRUE(presenter_.errors.isEmpty());
}

TEST_F(IntakeTest, RecordTheTableRefusesIsNeitherStoredNorAcknowledged) {
  std::vector<QueueFieldDef> defs = QueueFieldDefs();
  defs.pop_back();  // no "Posicao"
  table_ = std::make_unique<MemoryQueueTable>(memory_, defs);
  window_ = std::make_unique<TMainUnit>(memory_, *table_, presenter_, IniPath());
  QSignalSpy done(window_.get(), &TMainUnit::StartUpDone);
  window_->show();
  ASSERT_TRUE(done.wait(5000));

  const Exchange e = SendTo(Port(), Line(RecordItems(QStringLiteral("r"))));
  EXPECT_TRUE(e.reply.isEmpty());  // the sender still has the record and can resend it
  EXPECT_TRUE(e.closedByPeer);
  EXPECT_EQ(presenter_.errors, QStringList{"FilaT: Field 'Posicao' not found"});
  EXPECT_FALSE(Table().IsPending());  // the half-filled record was cancelled
  EXPECT_EQ(Table().RecordCount(), 0);
}

}  // namespace
