// The real vostrelinha executable: param.ini beside the executable (not in
// the working directory), SIGTERM closing it cleanly, and the headless
// screenshot.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <sys/resource.h>

#include "engine_queue_table.h"
#include "station_fixture.h"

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
    ASSERT_EQ(RunZid({QStringLiteral("dump"), dir_.filePath(QStringLiteral("work/Fila.zid")), QStringLiteral("Fila")},
                     &dump),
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

// A queue the station cannot write (a second station holds Fila.zid, or the
// file is read-only): the start-up says why and the port is never opened.
TEST_F(StationProcess, AQueueThatCannotBeWrittenIsNotListenedFor) {
    StartStation(FreePort());
    struct Case {
        const char* what;
        QString error;
    };
    const Case cases[] = {
        {"a second station", QStringLiteral("Fila.zid is in use by another program")},
        {"no write permission", QStringLiteral("Fila.zid cannot be written: Permission denied")},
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

}  // namespace
