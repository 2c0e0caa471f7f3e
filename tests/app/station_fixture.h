// Shared pieces of the station's window tests: a message presenter that
// records boxes instead of blocking, a scratch directory with a param.ini,
// a free loopback port, record lines, and a loopback client that sends one
// message and collects the reply while the window's event loop runs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <memory>
#include <ostream>

#include "intake_server.h"
#include "main_unit.h"
#include "memory_queue_table.h"
#include "message_presenter.h"
#include "record_line.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// One QApplication for the whole test executable (offscreen under CTest).
inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Gestão de Filas - Vostrelinha"));
    return a;
  }();
  return *app;
}

class RecordingPresenter : public MessagePresenter {
 public:
  void ShowError(const OperatorText& error) override { errors.append(error.text); }
  void ShowMessage(const QString& text) override { messages.append(text); }
  bool Confirm(const QString& text) override {
    questions.append(text);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }

  QStringList errors;
  QStringList messages;
  QStringList questions;
  std::deque<bool> answers;
};

// A loopback port nobody listens on at this moment.
inline int FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// 25 items "<tag>0" .. "<tag>24", with the given fields replaced.
inline QStringList RecordItems(const QString& tag, const QList<std::pair<const char*, QString>>& fields = {}) {
  QStringList items;
  for (int i = 0; i < kQueueFieldCount; ++i) items.append(QStringLiteral("%1%2").arg(tag).arg(i));
  for (const auto& [name, value] : fields) {
    for (int i = 0; i < kQueueFieldCount; ++i) {
      if (QLatin1String(kQueueFields[i]) == QLatin1String(name)) items[i] = value;
    }
  }
  return items;
}

inline QByteArray Line(const QStringList& items) {
  QList<std::optional<QString>> values(items.begin(), items.end());
  return JoinRecordLine(values);
}

struct Exchange {
  bool connected = false;
  QByteArray reply;
  bool closedByPeer = false;
};

// Connects to the port, sends the bytes (none: only connects and returns),
// and collects everything until the station closes the connection or the
// timeout passes.
inline Exchange SendTo(int port, const QByteArray& bytes, int timeoutMs = 10000) {
  Exchange result;
  QTcpSocket socket;
  QEventLoop loop;
  QTimer timeout;
  timeout.setSingleShot(true);
  QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(&socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
  QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  timeout.start(timeoutMs);
  if (socket.state() != QAbstractSocket::UnconnectedState) loop.exec();
  if (socket.state() != QAbstractSocket::ConnectedState) return result;
  result.connected = true;
  if (bytes.isEmpty()) return result;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { result.reply += socket.readAll(); });
  QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
  socket.write(bytes);
  timeout.start(timeoutMs);
  if (socket.state() == QAbstractSocket::ConnectedState) loop.exec();
  result.reply += socket.readAll();
  result.closedByPeer = socket.state() != QAbstractSocket::ConnectedState;
  return result;
}

// A window over an in-memory queue, started with a param.ini of the given
// lines (none: no param.ini at all).
class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(dir_.isValid());
  }
  void TearDown() override {
    window_.reset();
    table_.reset();
  }

  QString IniPath() const { return dir_.filePath(QStringLiteral("param.ini")); }

  void WriteIni(const QByteArray& content) {
    QFile f(IniPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
  }

  // A param.ini with the station's port and name, peers on loopback.
  void WriteStationIni(int localPort, const QString& name = QStringLiteral("Vostrelinha"), int painel = 1,
                       int bascula = 1, int portaria = 1) {
    WriteIni(QStringLiteral("[PC]\nBascula=127.0.0.1\nPortaria=127.0.0.1\nPainel=127.0.0.1\n"
                            "[Local]\nPortaLocal=%1\nNome=%2\n"
                            "[Portas]\nPortaBascula=%3\nPortaPortaria=%4\nPortaPainel=%5\n")
                 .arg(localPort)
                 .arg(name)
                 .arg(bascula)
                 .arg(portaria)
                 .arg(painel)
                 .toUtf8());
  }

  // Builds the window over `database` (the in-memory one by default),
  // shows it and waits for the start-up to finish.
  void Start(QueueDatabase* database = nullptr) {
    table_ = std::make_unique<MemoryQueueTable>(memory_);
    window_ = std::make_unique<TMainUnit>(database ? *database : memory_, *table_, presenter_, IniPath());
    QSignalSpy done(window_.get(), &TMainUnit::StartUpDone);
    window_->show();
    ASSERT_TRUE(done.wait(5000));
  }

  int Port() { return window_->Server1().Port(); }
  QueueTable& Table() { return *table_; }
  TMainUnit& Window() { return *window_; }

  QTemporaryDir dir_;
  RecordingPresenter presenter_;
  MemoryQueueDatabase memory_;
  std::unique_ptr<MemoryQueueTable> table_;
  std::unique_ptr<TMainUnit> window_;
};
