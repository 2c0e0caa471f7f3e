// The real vostrelinha executable: param.ini beside the executable (not in
// the working directory), SIGTERM closing it cleanly, the headless
// screenshot, and `zid sql` reading the queue beside it.
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>

#include "engine_queue_table.h"
#include "queue_grid.h"
#include "station_fixture.h"
#include "status_display.h"

namespace {

// Built executables sit beside this test executable; ZID_TEST_BIN names the
// folder when it is set.
QString BinDir() {
  const QString dir = qEnvironmentVariable("ZID_TEST_BIN");
  return dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
}

QString StationBinary() { return BinDir() + QStringLiteral("/vostrelinha"); }

// Runs the zid tool to its end; its exit code.
int RunZid(const QStringList& args, QString* output = nullptr) {
  QProcess zid;
  zid.start(BinDir() + QStringLiteral("/zid"), args);
  if (!zid.waitForFinished(30000)) return -1;
  if (output) *output = QString::fromLatin1(zid.readAllStandardOutput());
  return zid.exitStatus() == QProcess::NormalExit ? zid.exitCode() : -1;
}

// Waits, with a generous limit, until something listens on the port.
bool WaitListening(int port, QProcess& process) {
  QDeadlineTimer deadline(20000);
  while (!deadline.hasExpired() && process.state() == QProcess::Running) {
    if (SendTo(port, {}, 1000).connected) return true;
    QTest::qWait(50);
  }
  return false;
}

// Sends the lines on connections opened together: every one is connected
// and written before any reply is read, so the station reads them in one go.
std::vector<Exchange> SendTogether(int port, const QList<QByteArray>& lines, int timeoutMs = 10000) {
  std::vector<std::unique_ptr<QTcpSocket>> sockets;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    sockets.push_back(std::make_unique<QTcpSocket>());
    sockets.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  }
  for (auto& socket : sockets) socket->waitForConnected(timeoutMs);
  for (qsizetype i = 0; i < lines.size(); ++i) sockets[i]->write(lines[i]);
  for (auto& socket : sockets) socket->flush();
  std::vector<Exchange> results(sockets.size());
  // Waits until every connection is closed or the time is up; what each
  // one got, and whether the station closed it, is reported either way.
  static_cast<void>(QTest::qWaitFor(
      [&] {
        bool open = false;
        for (size_t i = 0; i < sockets.size(); ++i) {
          results[i].reply += sockets[i]->readAll();
          open = open || sockets[i]->state() == QAbstractSocket::ConnectedState;
        }
        return !open;
      },
      timeoutMs));
  for (size_t i = 0; i < sockets.size(); ++i) {
    results[i].connected = true;
    results[i].reply += sockets[i]->readAll();
    results[i].closedByPeer = sockets[i]->state() != QAbstractSocket::ConnectedState;
  }
  return results;
}

// One record line to a station in another process, waiting on the socket
// itself (no event loop to run here); the reply, empty when there was none.
QByteArray SendWaiting(int port, const QByteArray& line) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  if (!socket.waitForConnected(10000)) return {};
  socket.write(line);
  socket.waitForBytesWritten(10000);
  QByteArray reply;
  while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000)) reply += socket.readAll();
  return reply + socket.readAll();
}

class StationProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(QFile::exists(StationBinary())) << "build the vostrelinha target";
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("work")));
    binary_ = dir_.filePath(QStringLiteral("bin/vostrelinha"));
    ASSERT_TRUE(QFile::copy(StationBinary(), binary_));
    QFile::setPermissions(binary_, QFile::permissions(binary_) | QFileDevice::ExeOwner);
    // The station keeps its queue in Fila.zid in its working directory.
    ASSERT_EQ(RunZid({QStringLiteral("create-queue"), dir_.filePath(QStringLiteral("work/Fila.zid"))}), 0);
  }
  void TearDown() override {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  void WriteIniBesideBinary(const QByteArray& text) {
    QFile f(dir_.filePath(QStringLiteral("bin/param.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }

  QString FilaPath() const { return dir_.filePath(QStringLiteral("work/Fila.zid")); }
  // Starts the station in work/ on the offscreen platform, with real
  // message boxes that nobody answers, and waits until it listens.
  void StartStation(int port) {
    WriteIniBesideBinary(QStringLiteral("[Local]\nPortaLocal=%1\n").arg(port).toLatin1());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(dir_.filePath(QStringLiteral("work")));
    process_.start(binary_, {});
    ASSERT_TRUE(process_.waitForStarted(10000));
    ASSERT_TRUE(WaitListening(port, process_)) << process_.readAllStandardError().toStdString();
  }

  QTemporaryDir dir_;
  QString binary_;
  QProcess process_;
};

TEST_F(StationProcess, ReadsParamIniBesideTheExecutableAndClosesOnSigterm) {
  const int port = FreePort();
  WriteIniBesideBinary(QStringLiteral("[Local]\nPortaLocal=0x%1\n").arg(port, 0, 16).toLatin1());
  // A decoy in the working directory must not be read.
  QFile decoy(dir_.filePath(QStringLiteral("work/param.ini")));
  ASSERT_TRUE(decoy.open(QIODevice::WriteOnly));
  decoy.write("[Local]\nPortaLocal=1\n");
  decoy.close();

  process_.setWorkingDirectory(dir_.filePath(QStringLiteral("work")));
  process_.start(binary_, {});
  ASSERT_TRUE(process_.waitForStarted(10000));
  ASSERT_TRUE(WaitListening(port, process_)) << process_.readAllStandardError().toStdString();

  const Exchange e = SendTo(port, Line(RecordItems(QStringLiteral("p"))));
  EXPECT_EQ(e.reply, QByteArray("RecvOk"));

  ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(15000));
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 0);
  EXPECT_FALSE(SendTo(port, {}, 2000).connected);

  // The record is in the file the station closed.
  QString dump;
  ASSERT_EQ(
      RunZid({QStringLiteral("dump"), dir_.filePath(QStringLiteral("work/Fila.zid")), QStringLiteral("Fila")}, &dump),
      0);
  EXPECT_EQ(dump, QString::fromLatin1(Line(RecordItems(QStringLiteral("p")))) + QLatin1Char('\n'));
}

// The disk fills up under a running station: every store fails. Nobody is
// there to answer the error box; the station stays up with that one box,
// counts the later failures on stderr, and still closes on SIGTERM.
TEST_F(StationProcess, AnUnwritableQueueGivesOneErrorBoxAndTheStationStaysUp) {
  // No write may make a file of the station larger than the queue file is now.
  const rlim_t size = static_cast<rlim_t>(QFileInfo(FilaPath()).size());
  process_.setChildProcessModifier([size] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{size, size};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  const int port = FreePort();
  StartStation(port);

  constexpr int kRecords = 2000;
  int acknowledged = 0;
  for (int i = 0; i < kRecords && process_.state() == QProcess::Running; ++i) {
    if (SendTo(port, Line(RecordItems(QStringLiteral("r%1-").arg(i)))).reply == "RecvOk") ++acknowledged;
  }
  ASSERT_EQ(process_.state(), QProcess::Running);
  const int failures = kRecords - acknowledged;
  ASSERT_GT(failures, kRecords / 2);
  QTest::qWait(200);
  const QString log = QString::fromUtf8(process_.readAllStandardError());
  // Each failure after the first is counted while the first one's box is open.
  const QRegularExpression counted(QStringLiteral("^error \\((\\d+) more while the error box is open\\): "),
                                   QRegularExpression::MultilineOption);
  int last = 0;
  int lines = 0;
  for (auto it = counted.globalMatch(log); it.hasNext();) {
    const int more = it.next().captured(1).toInt();
    EXPECT_EQ(more, last + 1);
    last = more;
    ++lines;
  }
  EXPECT_EQ(lines, failures - 1);

  ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(15000));
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
}

// Stores failing by the thousand, then SIGTERM with no pause: the station
// ends within 5 s with status 0 every time, whether the first failing
// records came one by one or together (one shared commit fails for several,
// so several errors wait behind the first box), with its error box open a
// while before the signal, or with a second signal 50 ms after the first.
// The stores fail because Fila.zid was removed under the station, or, where
// the file must stay to show what the station left in it, because the disk
// is full.
struct SigtermCase {
  const char* what;
  int runs;
  bool diskFull;  // else Fila.zid removed
  bool together;
  int pauseMs;         // before the signal
  int secondSignalMs;  // after the first; none when negative
};

class StationSigterm : public StationProcess {
 protected:
  void Run(const SigtermCase& c) {
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(testing::Message() << c.what << ", run " << run);
      RunOnce(c);
      if (HasFatalFailure()) return;
    }
  }

 private:
  void RunOnce(const SigtermCase& c) {
    constexpr int kRecords = 2000;
    constexpr int kTogether = 8;
    QFile::remove(FilaPath());
    ASSERT_EQ(RunZid({QStringLiteral("create-queue"), FilaPath()}), 0);
    if (c.diskFull) {
      const rlim_t size = static_cast<rlim_t>(QFileInfo(FilaPath()).size());
      process_.setChildProcessModifier([size] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{size, size};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      });
    } else {
      process_.setChildProcessModifier({});
    }
    // Nothing here reads the pipe while records go out: the log goes to
    // a file, or the station would block on a full pipe.
    const QString logPath = dir_.filePath(QStringLiteral("stderr.log"));
    process_.setStandardErrorFile(logPath);
    const int port = FreePort();
    StartStation(port);
    if (!c.diskFull) {
      ASSERT_TRUE(QFile::remove(FilaPath()));
    }

    int acknowledged = 0;
    int sent = 0;
    if (c.together) {
      QList<QByteArray> lines;
      for (int i = 0; i < kTogether; ++i) lines.append(Line(RecordItems(QStringLiteral("t%1-").arg(i))));
      for (const Exchange& e : SendTogether(port, lines)) acknowledged += e.reply == "RecvOk";
      sent = kTogether;
    }
    for (; sent < kRecords && process_.state() == QProcess::Running; ++sent) {
      if (SendWaiting(port, Line(RecordItems(QStringLiteral("r%1-").arg(sent)))) == "RecvOk") ++acknowledged;
    }
    ASSERT_EQ(process_.state(), QProcess::Running);
    EXPECT_LT(acknowledged, kRecords / 10);
    if (c.pauseMs > 0) QTest::qWait(c.pauseMs);

    const pid_t pid = static_cast<pid_t>(process_.processId());
    QElapsedTimer clock;
    clock.start();
    ::kill(pid, SIGTERM);
    if (c.secondSignalMs >= 0) {
      // Not reaped meanwhile (no event loop runs): the pid is still its.
      ::usleep(static_cast<useconds_t>(c.secondSignalMs) * 1000);
      ::kill(pid, SIGTERM);
    }
    const bool ended = process_.waitForFinished(5000);
    QFile logFile(logPath);
    const QByteArray log = logFile.open(QIODevice::ReadOnly) ? logFile.readAll() : QByteArray();
    ASSERT_TRUE(ended) << "still running " << clock.elapsed()
                       << " ms after SIGTERM; stderr ends: " << log.right(400).toStdString();
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0);
    EXPECT_FALSE(SendTo(port, {}, 2000).connected);
    if (c.diskFull) {
      // The file the station closed opens again with what was
      // acknowledged, and nothing else.
      QString dump;
      ASSERT_EQ(RunZid({QStringLiteral("dump"), FilaPath(), QStringLiteral("Fila")}, &dump), 0);
      EXPECT_EQ(dump.count(QLatin1Char('\n')), acknowledged);
    }
  }
};

// Twenty runs, in groups of five that each stay well inside a test's time.
TEST_F(StationSigterm, EndsRightAfterFailedStoresOneByOne) { Run({"one by one", 5, false, false, 0, -1}); }

TEST_F(StationSigterm, EndsRightAfterFailedStoresOneByOneAgain) { Run({"one by one", 5, false, false, 0, -1}); }

TEST_F(StationSigterm, EndsRightAfterFailedStoresTheFirstOnesTogether) {
  Run({"the first ones together", 5, false, true, 0, -1});
}

TEST_F(StationSigterm, EndsRightAfterFailedStoresTheFirstOnesTogetherAgain) {
  Run({"the first ones together", 5, false, true, 0, -1});
}

TEST_F(StationSigterm, EndsWithItsErrorBoxOpenAndOnAFullDisk) {
  Run({"the error box open a while", 2, false, false, 500, -1});
  Run({"disk full, one by one", 1, true, false, 0, -1});
  Run({"disk full, the first ones together", 1, true, true, 0, -1});
}

TEST_F(StationSigterm, EndsOnTwoSignalsInQuickSuccession) {
  Run({"two signals", 2, false, false, 0, 50});
  Run({"two signals, the first ones together", 2, false, true, 0, 50});
}

// A queue the station cannot write (a second station holds Fila.zid, or the
// file is read-only): the start-up says why, in the box and on the status
// lines until the window closes, and the port is never opened.
// The queue is not shown either: the grid stays empty, though the file
// holds a truck.
TEST_F(StationProcess, AQueueThatCannotBeWrittenIsNotListenedFor) {
  const int stationPort = FreePort();
  StartStation(stationPort);
  ASSERT_EQ(SendTo(stationPort, Line(RecordItems(QStringLiteral("p")))).reply, QByteArray("RecvOk"));
  struct Case {
    const char* what;
    QString error;
  };
  const Case cases[] = {
      {"a second station", QStringLiteral("O arquivo Fila.zid está a ser usado por outro programa")},
      {"no write permission", QStringLiteral("O arquivo Fila.zid não pode ser gravado: sem permissão de escrita")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (QLatin1String(c.what) == QLatin1String("no write permission")) {
      ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
      ASSERT_TRUE(process_.waitForFinished(15000));
      ASSERT_TRUE(QFile::setPermissions(FilaPath(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    }
    const int port = FreePort();
    QFile ini(dir_.filePath(QStringLiteral("param.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(QStringLiteral("[Local]\nPortaLocal=%1\n").arg(port).toLatin1());
    ini.close();
    RecordingPresenter presenter;
    EngineQueueDatabase db1(FilaPath());
    EngineQueueTable filaT(db1);
    TMainUnit window(db1, filaT, presenter, ini.fileName());
    QSignalSpy done(&window, &TMainUnit::StartUpDone);
    window.show();
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(presenter.errors, QStringList{c.error});
    EXPECT_FALSE(window.Running());
    EXPECT_FALSE(window.Server1().Active());
    EXPECT_FALSE(SendTo(port, {}, 2000).connected);
    EXPECT_FALSE(filaT.IsOpen());
    // The grid reloads at its own pace.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.Grid3()->Model().rowCount() == 0; }, 2000));
    // The status lines say the station is stopped, and why, in red, and
    // go on saying it once Timer1 has fired.
    for (int fired = 0; fired < 2; ++fired) {
      SCOPED_TRACE(fired ? "after Timer1" : "at once");
      EXPECT_EQ(window.LblMsg()->text(), QStringLiteral("Estação parada: não recebe registos"));
      EXPECT_EQ(StatusDisplay::WholeText(window.LbLResp()), c.error);
      EXPECT_EQ(StatusDisplay::ColourOf(window.LblMsg()), status_colour::kRed);
      EXPECT_EQ(StatusDisplay::ColourOf(window.LbLResp()), status_colour::kRed);
      window.Status().StartTimer1();
      window.Status().Timer1Timer();
    }
    window.close();
  }
}

TEST_F(StationProcess, ScreenshotRendersTheWindowHeadless) {
  WriteIniBesideBinary(QStringLiteral("[Local]\nPortaLocal=0\nNome=Vostrelinha\n").toLatin1());
  const QString png = dir_.filePath(QStringLiteral("window.png"));
  process_.setWorkingDirectory(dir_.filePath(QStringLiteral("work")));
  process_.start(binary_, {QStringLiteral("--screenshot"), png});
  ASSERT_TRUE(process_.waitForFinished(30000));
  EXPECT_EQ(process_.exitCode(), 0) << process_.readAllStandardError().toStdString();
  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(745, 501));
}

// A station that could not start, rendered headless: both status lines
// show in red, the second one too (painted at the display's pace).
TEST_F(StationProcess, ScreenshotOfAStoppedStationShowsBothStatusLines) {
  WriteIniBesideBinary(QStringLiteral("[Local]\nPortaLocal=0\n").toLatin1());
  ASSERT_TRUE(QFile::setPermissions(FilaPath(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
  const QString png = dir_.filePath(QStringLiteral("stopped.png"));
  process_.setWorkingDirectory(dir_.filePath(QStringLiteral("work")));
  process_.start(binary_, {QStringLiteral("--screenshot"), png});
  ASSERT_TRUE(process_.waitForFinished(30000));
  EXPECT_EQ(process_.exitCode(), 0);
  EXPECT_TRUE(process_.readAllStandardError().contains("não pode ser gravado"));
  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  // LblMsg and LbLResp: 560 x 22 at (16, 384) and (16, 408) in the group
  // box at (8, 56).
  auto redIn = [&](int top) {
    int red = 0;
    for (int y = 56 + top; y < 56 + top + 22; ++y)
      for (int x = 8 + 16; x < 8 + 16 + 560; ++x) red += image.pixelColor(x, y) == status_colour::kRed;
    return red;
  };
  EXPECT_GT(redIn(384), 0);
  EXPECT_GT(redIn(408), 0);
}

// `zid sql` on the queue beside the running station, as a user runs it: a
// one-shot query and a shell left open both see the committed records and
// take no write lock (the records sent meanwhile and after are stored), the
// shell's temporary table joins the queue, a change of the file is refused
// naming the station, and each exits as it should.
TEST_F(StationProcess, ZidSqlReadsTheQueueBesideTheRunningStation) {
  const int port = FreePort();
  StartStation(port);
  EXPECT_EQ(SendTo(port, Line(RecordItems(QStringLiteral("a")))).reply, QByteArray("RecvOk"));

  QProcess shell;
  shell.start(BinDir() + QStringLiteral("/zid"),
              {QStringLiteral("sql"), FilaPath(), QStringLiteral("--mode"), QStringLiteral("list")});
  ASSERT_TRUE(shell.waitForStarted(10000));
  // Each answer of the open shell, read as it comes.
  auto ask = [&](const QByteArray& statement, const QByteArray& expected) {
    shell.write(statement + "\n");
    QByteArray got;
    QDeadlineTimer deadline(20000);
    while (got.size() < expected.size() && !deadline.hasExpired() && shell.waitForReadyRead(1000))
      got += shell.readAllStandardOutput();
    EXPECT_EQ(got, expected) << shell.readAllStandardError().toStdString();
  };
  ask("SELECT Matricula, Posicao FROM Fila;", "a2|a24\n");
  EXPECT_EQ(SendTo(port, Line(RecordItems(QStringLiteral("b")))).reply, QByteArray("RecvOk"));
  ask("SELECT Matricula FROM Fila ORDER BY Matricula;", "a2\nb2\n");
  // A temporary table of the shell's, filled from the queue.
  ask("CREATE TEMP TABLE seen (m VARCHAR(15)); INSERT INTO seen SELECT Matricula FROM Fila;"
      " SELECT COUNT(*) FROM seen JOIN Fila ON Fila.Matricula = seen.m;",
      "2\n");
  EXPECT_EQ(SendTo(port, Line(RecordItems(QStringLiteral("c")))).reply, QByteArray("RecvOk"));
  shell.closeWriteChannel();
  ASSERT_TRUE(shell.waitForFinished(20000));
  EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();

  QString out;
  EXPECT_EQ(RunZid({QStringLiteral("sql"), FilaPath(), QStringLiteral("SELECT COUNT(*), MIN(Matricula) FROM Fila"),
                    QStringLiteral("--mode"), QStringLiteral("list")},
                   &out),
            0);
  EXPECT_EQ(out, QStringLiteral("3|a2\n"));
  QProcess change;
  change.start(BinDir() + QStringLiteral("/zid"),
               {QStringLiteral("sql"), FilaPath(), QStringLiteral("DELETE FROM Fila")});
  ASSERT_TRUE(change.waitForFinished(30000));
  EXPECT_EQ(change.exitCode(), 1);
  EXPECT_TRUE(change.readAllStandardError().contains("is in use by another program (vostrelinha"));
  EXPECT_EQ(SendTo(port, Line(RecordItems(QStringLiteral("d")))).reply, QByteArray("RecvOk"));

  ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
  ASSERT_TRUE(process_.waitForFinished(15000));
  EXPECT_EQ(process_.exitCode(), 0);
  ASSERT_EQ(RunZid({QStringLiteral("sql"), FilaPath(), QStringLiteral("SELECT Matricula FROM Fila ORDER BY 1"),
                    QStringLiteral("--mode"), QStringLiteral("list")},
                   &out),
            0);
  EXPECT_EQ(out, QStringLiteral("a2\nb2\nc2\nd2\n"));
}

}  // namespace
