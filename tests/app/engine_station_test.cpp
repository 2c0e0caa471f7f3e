// The station end to end on the engine: a window over "Fila.zid" (made by
// `zid create-queue`), real peer processes on loopback, and `zid dump` run
// on the file once the window has closed. Also the repair question in the
// real message box when the file was left not closed correctly, and the
// password window when the file is encrypted.
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <cerrno>
#include <csignal>

#include "access/database.h"
#include "disk/database_file.h"
#include "engine_queue_table.h"
#include "engine_user_interaction.h"
#include "peer_process.h"
#include "queue_commands.h"
#include "queue_grid.h"
#include "stamps.h"
#include "station_fixture.h"
#include "support/file_fault_hook.h"
#include "table/corrupt_file_fixture.h"
#include "termination_signals.h"

namespace {

QString BinDir() {
  const QString dir = qEnvironmentVariable("ZID_TEST_BIN");
  return dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
}

int RunZid(const QStringList& args, QByteArray* output = nullptr) {
  QProcess zid;
  zid.start(BinDir() + QStringLiteral("/zid"), args);
  if (!zid.waitForFinished(30000)) return -1;
  if (output) *output = zid.readAllStandardOutput();
  return zid.exitStatus() == QProcess::NormalExit ? zid.exitCode() : -1;
}

class EngineStationTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    ASSERT_EQ(RunZid({QStringLiteral("create-queue"), FilaPath()}), 0);
    ASSERT_TRUE(panel_.Serve(QStringLiteral("panel")));
    ASSERT_TRUE(gate_.Serve(QStringLiteral("gatehouse")));
    WriteStationIni(0, QStringLiteral("Vostrelinha"), panel_.Port(), 1, gate_.Port());
  }
  void TearDown() override { Stop(); }

  QString FilaPath() const { return dir_.filePath(QStringLiteral("Fila.zid")); }

  void StartOnEngine() {
    db_ = std::make_unique<EngineQueueDatabase>(FilaPath());
    fila_ = std::make_unique<EngineQueueTable>(*db_);
    window_ = std::make_unique<TMainUnit>(*db_, *fila_, presenter_, IniPath());
    QSignalSpy done(window_.get(), &TMainUnit::StartUpDone);
    window_->show();
    ASSERT_TRUE(done.wait(5000));
    ASSERT_TRUE(presenter_.errors.isEmpty()) << presenter_.errors.join(u'\n').toStdString();
  }
  void Stop() {
    if (window_) window_->close();
    window_.reset();
    fila_.reset();
    db_.reset();
  }
  void Receive(const QString& tag, const QList<std::pair<const char*, QString>>& fields) {
    ASSERT_EQ(SendTo(window_->Server1().Port(), Line(RecordItems(tag, fields))).reply, QByteArray("RecvOk"));
  }
  // The window on the engine with real error boxes; one record received.
  void StartWithBoxes(DialogMessagePresenter& dialogs) {
    db_ = std::make_unique<EngineQueueDatabase>(FilaPath());
    fila_ = std::make_unique<EngineQueueTable>(*db_);
    window_ = std::make_unique<TMainUnit>(*db_, *fila_, dialogs, IniPath());
    dialogs.SetParent(window_.get());
    QSignalSpy done(window_.get(), &TMainUnit::StartUpDone);
    window_->show();
    ASSERT_TRUE(done.wait(5000));
    Receive(QStringLiteral("a"), {});
  }

  // What the operator saw of a store that failed.
  struct Seen {
    QByteArray reply;
    QList<QByteArray> laterReplies;
    QString box;
    QString status;     // LblMsg as it shows
    QString statusTip;  // and its tooltip
  };
  // Sends one record; when its error box shows, sends `whileOpen` more
  // (their errors go to the status line), reads the box and the status
  // line, and answers the box.
  Seen SendWhileFailing(DialogMessagePresenter& dialogs, const QString& tag, int whileOpen) {
    const int port = window_->Server1().Port();
    Seen seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QMessageBox* box = dialogs.OpenErrorBox();
      if (!box || !seen.box.isEmpty()) return;
      poll.stop();
      for (int i = 0; i < whileOpen; ++i)
        seen.laterReplies.append(SendTo(port, Line(RecordItems(tag + QString::number(i)))).reply);
      seen.box = box->text();
      seen.status = window_->LblMsg()->text();
      seen.statusTip = window_->LblMsg()->toolTip();
      box->close();
    });
    poll.start(20);
    seen.reply = SendTo(port, Line(RecordItems(tag))).reply;
    return seen;
  }

  QStringList Dump() {
    QByteArray out;
    EXPECT_EQ(RunZid({QStringLiteral("dump"), FilaPath(), QStringLiteral("Fila")}, &out), 0);
    return QString::fromLatin1(out).split(u'\n', Qt::SkipEmptyParts);
  }

  PeerProcess panel_;
  PeerProcess gate_;
  std::unique_ptr<EngineQueueDatabase> db_;
  std::unique_ptr<EngineQueueTable> fila_;
};

TEST_F(EngineStationTest, TheQueueLivesInFilaZidAcrossRestarts) {
  StartOnEngine();
  Receive(QStringLiteral("a"),
          {{"Matricula", QStringLiteral("AA-01")}, {"DataEntVostr", QStringLiteral("00-00-0000")}});
  Receive(QStringLiteral("b"), {{"Matricula", QStringLiteral("BB-02")},
                                {"DataEntVostr", QStringLiteral("01-02-2026")},
                                {"Basc2", QStringLiteral("Nao")}});
  Receive(QStringLiteral("c"),
          {{"Matricula", QStringLiteral("CC-03")}, {"DataEntVostr", QStringLiteral("00-00-0000")}});
  EXPECT_EQ(fila_->RecordCount(), 3);

  // Call the first truck to dock 2: stamped in the file.
  fila_->MoveToRow(0);
  window_->CB1()->setCurrentIndex(2);
  window_->BtnChamaCais()->click();
  ASSERT_TRUE(panel_.WaitMessages(1));
  EXPECT_EQ(panel_.Messages(), QStringList{"AA-01,CAIS 2"});
  const QString today = DateStamp(QDate::currentDate());

  // Dismiss the called truck to the gatehouse: deleted on its RecvOk.
  fila_->MoveToRow(1);
  window_->BtnDispCais()->click();
  ASSERT_TRUE(gate_.WaitMessages(1));
  QTRY_COMPARE_WITH_TIMEOUT(fila_->RecordCount(), 2, 10000);
  Stop();

  const QStringList rows = Dump();
  ASSERT_EQ(rows.size(), 2);
  const QStringList first = rows[0].split(u',');
  ASSERT_EQ(first.size(), kQueueFieldCount);
  EXPECT_EQ(first[2], QStringLiteral("AA-01"));
  EXPECT_EQ(first[12], today);  // DataEntVostr stamped by the call
  EXPECT_NE(first[13], QStringLiteral("a13"));
  EXPECT_EQ(rows[1].split(u',')[2], QStringLiteral("CC-03"));
  EXPECT_FALSE(rows.join(u'\n').contains(QStringLiteral("BB-02")));

  // A restart shows the same queue.
  StartOnEngine();
  EXPECT_EQ(fila_->RecordCount(), 2);
  EXPECT_EQ(fila_->RowField(0, QStringLiteral("Matricula")), QStringLiteral("AA-01"));
  EXPECT_EQ(fila_->RowField(0, QStringLiteral("DataEntVostr")), today);
  EXPECT_EQ(fila_->RowField(1, QStringLiteral("Matricula")), QStringLiteral("CC-03"));
}

// The scale answers late; meanwhile the dismissed truck is deleted by hand
// and a new one takes its place in the file. The reply deletes nothing.
TEST_F(EngineStationTest, ALateReplyDeletesOnlyTheTruckThatWasSent) {
  PeerProcess scale;
  ASSERT_TRUE(scale.Serve(QStringLiteral("scale"), {QStringLiteral("--delay"), QStringLiteral("1500")}));
  WriteStationIni(0, QStringLiteral("Vostrelinha"), panel_.Port(), scale.Port(), gate_.Port());
  StartOnEngine();
  Receive(QStringLiteral("a"), {{"Matricula", QStringLiteral("A")},
                                {"DataEntVostr", QStringLiteral("01-02-2026")},
                                {"Basc2", QStringLiteral("Sim")}});
  Receive(QStringLiteral("b"), {{"Matricula", QStringLiteral("B")}});
  fila_->MoveToRow(0);
  window_->BtnDispCais()->click();
  ASSERT_TRUE(scale.WaitMessages(1));
  EXPECT_EQ(scale.Messages()[0].split(u',')[2], QStringLiteral("A"));

  presenter_.answers = {true};
  fila_->MoveToRow(0);
  QTest::keyClick(window_->Grid3(), Qt::Key_Delete, Qt::ControlModifier);
  ASSERT_EQ(presenter_.questions, QStringList{"Delete record?"});
  ASSERT_EQ(fila_->RecordCount(), 1);
  Receive(QStringLiteral("c"), {{"Matricula", QStringLiteral("C")}});
  ASSERT_EQ(fila_->RowField(0, QStringLiteral("Matricula")), QStringLiteral("C"));  // in A's place

  QTRY_COMPARE_WITH_TIMEOUT(window_->LbLResp()->text(), QStringLiteral("Resposta Báscula -> OK"), 10000);
  EXPECT_EQ(fila_->RecordCount(), 2);
  Stop();
  const QStringList rows = Dump();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].split(u',')[2], QStringLiteral("C"));
  EXPECT_EQ(rows[1].split(u',')[2], QStringLiteral("B"));
}

// Presses a button of the next modal message box once it shows.
void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* text) {
  QTimer::singleShot(0, [=] {
    QTimer* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [=] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      *text = box->text();
      poll->stop();
      poll->deleteLater();
      box->button(button)->click();
    });
    poll->start(20);
  });
}

TEST_F(EngineStationTest, AFileLeftOpenAsksToRepairAndYesKeepsEveryRecord) {
  StartOnEngine();
  for (const char* tag : {"a", "b", "c"}) Receive(QString::fromLatin1(tag), {});
  Stop();
  const char committing = 1;
  QFile file(FilaPath());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  file.seek(42);  // the header's CloseState
  file.write(&committing, 1);
  file.close();

  InstallEngineUserInteraction();
  QString question;
  AnswerNextMessageBox(QMessageBox::Yes, &question);
  StartOnEngine();
  zid::ZIDSetUserInteraction(nullptr);
  EXPECT_EQ(question, QStringLiteral("Database file was not correctly closed last time. Do you want to repair it?"));
  EXPECT_EQ(fila_->RecordCount(), 3);
  EXPECT_FALSE(QFile::exists(FilaPath() + QStringLiteral(".tmp")));
  Stop();
  EXPECT_EQ(Dump().size(), 3);
}

// One flipped byte in the table list's identifier of "Fila": the queue's
// record pages are no longer the table's. The start-up reports the
// engine's error in the error box and stops before listening, as for any
// file it cannot open; the queue is never shown as empty.
TEST_F(EngineStationTest, AQueueThatCannotBeReadStopsTheStartUpWithTheError) {
  StartOnEngine();
  for (const char* tag : {"a", "b"}) Receive(QString::fromLatin1(tag), {});
  Stop();
  {
    std::vector<uint8_t> bytes = zid::test::ReadFileBytes(FilaPath().toStdString());
    zid::test::RawDatabase raw(bytes);
    ASSERT_TRUE(raw.ChangeTableEntry("Fila", [](uint8_t* entry) { entry[256] ^= 0x04; }));
    zid::test::WriteFileBytes(FilaPath().toStdString(), bytes);
  }
  db_ = std::make_unique<EngineQueueDatabase>(FilaPath());
  fila_ = std::make_unique<EngineQueueTable>(*db_);
  window_ = std::make_unique<TMainUnit>(*db_, *fila_, presenter_, IniPath());
  QSignalSpy done(window_.get(), &TMainUnit::StartUpDone);
  window_->show();
  ASSERT_TRUE(done.wait(5000));
  ASSERT_EQ(presenter_.errors.size(), 1);
  EXPECT_TRUE(presenter_.errors[0].contains(QStringLiteral("Record not found - Native error: 20145")))
      << presenter_.errors[0].toStdString();
  EXPECT_FALSE(fila_->IsOpen());
  EXPECT_FALSE(window_->Server1().Active());
  presenter_.errors.clear();
}

// SIGTERM while the repair question is open headless: the question is
// answered No, the start-up stops before listening, and the window closes.
TEST_F(EngineStationTest, SigtermAnswersAnOpenQuestionNoAndCloses) {
  StartOnEngine();
  Receive(QStringLiteral("a"), {});
  Stop();
  const char committing = 1;
  QFile file(FilaPath());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  file.seek(42);  // the header's CloseState
  file.write(&committing, 1);
  file.close();

  InstallEngineUserInteraction();
  TerminationSignals termination;
  db_ = std::make_unique<EngineQueueDatabase>(FilaPath());
  fila_ = std::make_unique<EngineQueueTable>(*db_);
  window_ = std::make_unique<TMainUnit>(*db_, *fila_, presenter_, IniPath());
  QObject::connect(&termination, &TerminationSignals::Terminate, window_.get(), &TMainUnit::Terminate);
  QString question;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !question.isEmpty()) return;
    question = box->text();
    ::raise(SIGTERM);
  });
  poll.start(20);
  QSignalSpy done(window_.get(), &TMainUnit::StartUpDone);
  window_->show();
  ASSERT_TRUE(done.wait(10000));
  zid::ZIDSetUserInteraction(nullptr);
  EXPECT_EQ(question, QStringLiteral("Database file was not correctly closed last time. Do you want to repair it?"));
  QTRY_VERIFY_WITH_TIMEOUT(!window_->isVisible(), 5000);
  EXPECT_FALSE(window_->Running());
  EXPECT_FALSE(window_->Server1().Active());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Fila.zid removed under the running station, with real boxes: the box and
// the red status line say the file was removed (the engine's native code
// kept; the line in short), and no record that arrives after it is
// acknowledged. A new file put in its place is said to have replaced it.
TEST_F(EngineStationTest, AQueueFileRemovedUnderTheStationIsSaidToBeRemoved) {
  DialogMessagePresenter dialogs;
  const auto closeFirst = qScopeGuard([this] { Stop(); });  // the window refers to the boxes
  StartWithBoxes(dialogs);
  ASSERT_TRUE(QFile::remove(FilaPath()));
  const Seen removed = SendWhileFailing(dialogs, QStringLiteral("b"), 2);
  const QString removedText = QStringLiteral(
      "O arquivo Fila.zid foi removido com a estação aberta: nada mais pode ser gravado. Feche a estação e "
      "reponha o arquivo antes de abri-la de novo - Native error: 20196");
  EXPECT_EQ(removed.reply, QByteArray());
  EXPECT_EQ(removed.laterReplies, (QList<QByteArray>{{}, {}}));
  EXPECT_EQ(removed.box, removedText + QStringLiteral("\n\n") + DialogMessagePresenter::MoreErrorsText(2));
  // Too long for the line: its short form and the count, the whole text
  // in the tooltip.
  EXPECT_EQ(removed.status, QStringLiteral("Fila.zid removido — feche a estação e reponha o arquivo (+2)"));
  EXPECT_EQ(removed.statusTip, removedText + QStringLiteral(" (+2)"));

  ASSERT_EQ(RunZid({QStringLiteral("create-queue"), FilaPath()}), 0);
  const Seen replaced = SendWhileFailing(dialogs, QStringLiteral("c"), 0);
  EXPECT_EQ(replaced.reply, QByteArray());
  EXPECT_EQ(replaced.box,
            QStringLiteral("O arquivo Fila.zid foi substituído por outro com a estação aberta: nada mais pode ser "
                           "gravado. Feche a estação e abra-a de novo - Native error: 20196"));
  Stop();
  // The new file was not written to.
  EXPECT_TRUE(Dump().isEmpty());
}

// The disk full under the running station: the box keeps the engine's
// message with the system's code, the status line says in short that the
// disk is full, with the count of the failures that followed, and nothing
// is acknowledged.
TEST_F(EngineStationTest, AFullDiskIsSaidInShortOnTheStatusLine) {
  DialogMessagePresenter dialogs;
  const auto closeFirst = qScopeGuard([this] { Stop(); });
  StartWithBoxes(dialogs);
  zid::test::ScopedFileFaultHook faults(
      [](zid::TZIDFileOperation operation, const std::string&, std::int64_t, std::int64_t) {
        const bool grows = operation == zid::TZIDFileOperation::Write || operation == zid::TZIDFileOperation::Reserve ||
                           operation == zid::TZIDFileOperation::Resize;
        return grows ? ENOSPC : 0;
      });
  const Seen full = SendWhileFailing(dialogs, QStringLiteral("d"), 3);
  EXPECT_EQ(full.reply, QByteArray());
  EXPECT_EQ(full.laterReplies, (QList<QByteArray>{{}, {}, {}}));
  EXPECT_TRUE(full.box.contains(QStringLiteral("ErrorCode:28. ErrorMessage: "))) << full.box.toStdString();
  EXPECT_TRUE(full.box.endsWith(DialogMessagePresenter::MoreErrorsText(3))) << full.box.toStdString();
  EXPECT_EQ(full.status, QStringLiteral("Disco cheio: Fila.zid não pode ser gravado (+3)"));
  EXPECT_TRUE(full.statusTip.contains(QStringLiteral("ErrorCode:28. ErrorMessage: "))) << full.statusTip.toStdString();
  EXPECT_TRUE(full.statusTip.endsWith(QStringLiteral(" (+3)")));
}

// Answers the password windows that show: each with the next text (OK);
// with no texts, the one window with Cancel. Counts the windows.
void AnswerPasswordWindows(QStringList texts, int* asked) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [=]() mutable {
    auto* dialog = qobject_cast<TZIDPassDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog->property("answered").toBool()) return;
    dialog->setProperty("answered", true);
    ++*asked;
    if (texts.isEmpty()) {
      poll->deleteLater();
      dialog->reject();
      return;
    }
    if (texts.size() == 1) poll->deleteLater();  // the last answer
    QTest::keyClicks(dialog->PasswordEdit(), texts.takeFirst());
    QTest::keyClick(dialog->PasswordEdit(), Qt::Key_Return);
  });
  poll->start(20);
}

// An encrypted Fila.zid: the start-up asks for the password until the
// right one is given; Cancel reports the engine's password error and
// leaves the table closed.
TEST_F(EngineStationTest, AnEncryptedFilaAsksForThePasswordAtStartUp) {
  QFile::remove(FilaPath());
  ASSERT_EQ(RunZid({QStringLiteral("create-queue"), FilaPath(), QStringLiteral("--password"), QStringLiteral("segredo"),
                    QStringLiteral("--cipher"), QStringLiteral("Blowfish")}),
            0);
  InstallEngineUserInteraction();
  int asked = 0;
  AnswerPasswordWindows({}, &asked);
  db_ = std::make_unique<EngineQueueDatabase>(FilaPath());
  fila_ = std::make_unique<EngineQueueTable>(*db_);
  window_ = std::make_unique<TMainUnit>(*db_, *fila_, presenter_, IniPath());
  QSignalSpy done(window_.get(), &TMainUnit::StartUpDone);
  window_->show();
  ASSERT_TRUE(done.wait(5000));
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(presenter_.errors.size(), 1);
  EXPECT_TRUE(presenter_.errors[0].contains(QStringLiteral("Cannot open database - incorrect password")))
      << presenter_.errors[0].toStdString();
  Stop();
  presenter_.errors.clear();

  asked = 0;
  AnswerPasswordWindows({QStringLiteral("errada"), QStringLiteral("segredo")}, &asked);
  StartOnEngine();
  zid::ZIDSetUserInteraction(nullptr);
  EXPECT_EQ(asked, 2);
  Receive(QStringLiteral("a"), {{"Matricula", QStringLiteral("AA-01")}});
  EXPECT_EQ(fila_->RecordCount(), 1);
  Stop();
  QByteArray out;
  ASSERT_EQ(RunZid({QStringLiteral("dump"), FilaPath(), QStringLiteral("Fila"), QStringLiteral("--password"),
                    QStringLiteral("segredo")},
                   &out),
            0);
  EXPECT_TRUE(out.contains("AA-01"));
  EXPECT_NE(RunZid({QStringLiteral("dump"), FilaPath(), QStringLiteral("Fila")}), 0);
}

}  // namespace
