// The real `peer` executable as a panel, scale or gatehouse for the window
// tests: started on a free port, its printed messages collected while the
// test's event loop runs.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTest>

class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  static QString Binary() {
    QString dir = qEnvironmentVariable("ZID_TEST_BIN");
    if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath();
    return dir + QStringLiteral("/peer");
  }

  // Serves as `role` with the extra options; true once it listens.
  bool Serve(const QString& role, const QStringList& options = {}) {
    role_ = role;
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { Collect(); });
    process_.start(Binary(), QStringList{QStringLiteral("serve"), role, QStringLiteral("0")} + options);
    if (!process_.waitForStarted(10000)) return false;
    return QTest::qWaitFor([this] { return port_ > 0 || process_.state() == QProcess::NotRunning; }, 10000) &&
           port_ > 0;
  }

  int Port() const { return port_; }

  // Messages received so far, without the "<role>: " prefix.
  const QStringList& Messages() const { return messages_; }

  bool WaitMessages(int count, int timeoutMs = 10000) {
    return QTest::qWaitFor([&] { return messages_.size() >= count; }, timeoutMs);
  }

 private:
  void Collect() {
    buffer_ += process_.readAllStandardOutput();
    qsizetype nl;
    while ((nl = buffer_.indexOf('\n')) >= 0) {
      const QString line = QString::fromUtf8(buffer_.left(nl));
      buffer_.remove(0, nl + 1);
      if (line.startsWith(QStringLiteral("listening "))) {
        port_ = line.mid(10).toInt();
      } else if (line.startsWith(role_ + QStringLiteral(": "))) {
        messages_.append(line.mid(role_.size() + 2));
      }
    }
  }

  QProcess process_;
  QString role_;
  QByteArray buffer_;
  int port_ = 0;
  QStringList messages_;
};
