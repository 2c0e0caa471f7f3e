// The real vostrelinha executable: param.ini beside the executable (not in
// the working directory), SIGTERM closing it cleanly, and the headless
// screenshot.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <csignal>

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
