// Call and Dismiss against real `peer` processes as panel, scale and
// gatehouse: what each receives, the stamps, the replies and the timeout,
// and commands that stay with the truck the operator chose.
#include "queue_commands.h"

#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QPushButton>

#include "peer_process.h"
#include "queue_grid.h"
#include "stamps.h"
#include "station_fixture.h"
#include "status_display.h"

namespace {

// Each test runs a real window against three peer processes. Receive puts trucks through the
// station's own intake port, and the helpers press the window's buttons.
class CommandsTest : public StationTest {
 protected:
  // Starts the panel, scale and gatehouse peers with the given options and
  // the station aimed at them.
  void StartWithPeers(const QStringList& panelOptions = {}, const QStringList& scaleOptions = {},
                      const QStringList& gateOptions = {}, const QString& name = QStringLiteral("Vostrelinha")) {
    // Each peer listens on a free port that it prints, so tests can run side by side.
    ASSERT_TRUE(panel_.Serve(QStringLiteral("panel"), panelOptions));
    ASSERT_TRUE(scale_.Serve(QStringLiteral("scale"), scaleOptions));
    ASSERT_TRUE(gate_.Serve(QStringLiteral("gatehouse"), gateOptions));
    // The station's ini is aimed at the three ports just chosen before the window starts.
    WriteStationIni(0, name, panel_.Port(), scale_.Port(), gate_.Port());
    Start();
    // Start-up must raise no error, or later expectations would be judged against a broken
    // station.
    ASSERT_TRUE(presenter_.errors.isEmpty()) << presenter_.errors.join(u'\n').toStdString();
  }

  // Adds a truck through the intake, as the other stations do.
  void Receive(const QString& tag, const QList<std::pair<const char*, QString>>& fields = {}) {
    // The intake answers "RecvOk" only for a record it accepted.
    ASSERT_EQ(SendTo(Port(), Line(RecordItems(tag, fields))).reply, QByteArray("RecvOk"));
  }
  void ReceiveCalled(const QString& tag, const QString& basc2) {
    // A real date in DataEntVostr marks the truck as already called, unlike the "00-00-0000"
    // marker. Basc2 chooses the route: "Sim" goes to the scale and "Nao" to the gatehouse.
    Receive(tag, {{"Matricula", tag}, {"DataEntVostr", QStringLiteral("01-02-2026")}, {"Basc2", basc2}});
  }
  void Select(int row) { Table().MoveToRow(row); }
  FieldValue Field(const char* name) { return Table().GetField(QString::fromLatin1(name)); }
  QString Reply() { return Window().LbLResp()->text(); }
  // While this timer runs, a peer's reply is still awaited.
  QTimer& Timeout() { return Window().Commands().TimeoutTimer(); }
  void Call(int dock) {
    // The combo index is the dock number; index 0 means no dock was chosen.
    Window().CB1()->setCurrentIndex(dock);
    Window().BtnChamaCais()->click();
  }
  void Dismiss() { Window().BtnDispCais()->click(); }

  PeerProcess panel_;
  PeerProcess scale_;
  PeerProcess gate_;
};

TEST_F(CommandsTest, CallStampsTheTruckAndTellsThePanel) {
  StartWithPeers();
  // Fields that are not given carry the tag followed by their index, as "t13" and "s22" show.
  Receive(QStringLiteral("t"),
          {{"Matricula", QStringLiteral("AB-12-CD")}, {"DataEntVostr", QStringLiteral("00-00-0000")}});
  EXPECT_EQ(Window().Grid3()->Model().RowColour(0), grid_colour::kWaiting);
  const QString today = DateStamp(QDate::currentDate());

  // Calling stamps today's date and a time over "t13", turns the row to the called colour and
  // starts the reply timeout.
  Call(2);
  EXPECT_EQ(Field("DataEntVostr"), today);
  EXPECT_TRUE(Field("HoraEntVostr").has_value());
  EXPECT_NE(Field("HoraEntVostr"), QStringLiteral("t13"));
  EXPECT_EQ(Window().Grid3()->Model().RowColour(0), grid_colour::kCalled);
  EXPECT_TRUE(Timeout().isActive());

  ASSERT_TRUE(panel_.WaitMessages(1));
  // The panel receives the plate and the dock as "plate,CAIS n".
  EXPECT_EQ(panel_.Messages(), QStringList{"AB-12-CD,CAIS 2"});
  QTRY_COMPARE_WITH_TIMEOUT(Window().LblMsg()->text(), QStringLiteral("Mensagem enviada para o painel."), 10000);
  EXPECT_EQ(StatusDisplay::ColourOf(Window().LblMsg()), status_colour::kBlue);
  // After a call the dock selector returns to index 0.
  EXPECT_EQ(Window().CB1()->currentIndex(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(Reply(), QStringLiteral("Resposta Painel -> OK"), 10000);
  EXPECT_FALSE(Timeout().isActive());
  EXPECT_EQ(Table().RecordCount(), 1);  // a call deletes nothing
  EXPECT_TRUE(presenter_.errors.isEmpty());
}

TEST_F(CommandsTest, CallNeedsATruckAndADock) {
  // With station name "Portaria", Call(0) on an empty table shows nothing and leaves the message
  // line at "::".
  StartWithPeers({}, {}, {}, QStringLiteral("Portaria"));  // the dock selector is hidden here
  Call(0);                                                 // empty table: nothing at all
  EXPECT_TRUE(presenter_.messages.isEmpty());
  EXPECT_EQ(Window().LblMsg()->text(), QStringLiteral("::"));

  Receive(QStringLiteral("t"));
  EXPECT_FALSE(Window().CB1()->isVisible());
  // With a truck but no dock, the operator is asked for one, and nothing is stamped or sent.
  Call(0);
  EXPECT_EQ(presenter_.messages, QStringList{"Escolha o Cais!"});
  EXPECT_EQ(Field("DataEntVostr"), QStringLiteral("t12"));
  EXPECT_FALSE(Timeout().isActive());
  EXPECT_TRUE(panel_.Messages().isEmpty());
}

TEST_F(CommandsTest, SilentPanelGivesTheTimeoutAndLaterCallsSendNothingWhileItHoldsTheLine) {
  // --silent makes the panel accept the message and never reply, so the first connection stays
  // open.
  StartWithPeers({QStringLiteral("--silent")});
  Receive(QStringLiteral("a"), {{"Matricula", QStringLiteral("AA-00-AA")}});
  Call(1);
  ASSERT_TRUE(panel_.WaitMessages(1));
  QTRY_COMPARE_WITH_TIMEOUT(Window().LblMsg()->text(), QStringLiteral("Mensagem enviada para o painel."), 10000);
  // The status timer's tick is run by hand, so the "::" seen later shows that the second call
  // wrote no new message.
  Window().Status().Timer1Timer();
  Call(3);  // the panel still holds the first connection open: nothing is sent
  // The second call still stamps the truck even though nothing reaches the panel.
  EXPECT_EQ(Field("DataEntVostr"), DateStamp(QDate::currentDate()));
  QTest::qWait(200);
  EXPECT_EQ(Window().LblMsg()->text(), QStringLiteral("::"));

  // With no reply before the timeout, the reply line turns red. It later goes back to "::" in
  // green.
  QTRY_COMPARE_WITH_TIMEOUT(Reply(), QStringLiteral("Sem resposta do Painel!!"), 15000);
  EXPECT_EQ(StatusDisplay::ColourOf(Window().LbLResp()), status_colour::kRed);
  EXPECT_FALSE(Timeout().isActive());
  EXPECT_EQ(panel_.Messages(), QStringList{"AA-00-AA,CAIS 1"});
  QTRY_COMPARE_WITH_TIMEOUT(Reply(), QStringLiteral("::"), 10000);
  EXPECT_EQ(StatusDisplay::ColourOf(Window().LbLResp()), status_colour::kGreen);
}

TEST_F(CommandsTest, DismissToTheScaleSendsTheStampedRecordAndDeletesItOnTheReply) {
  // A 1500 ms delay on the scale leaves time to check the state before its reply.
  StartWithPeers({}, {QStringLiteral("--delay"), QStringLiteral("1500")});
  ReceiveCalled(QStringLiteral("s"), QStringLiteral("Sim"));
  Dismiss();
  const QString today = DateStamp(QDate::currentDate());
  // The scale route sets Posicao to "Basc2" and stamps the Vostrelinha exit, but leaves DataSaida
  // (field 22) alone.
  EXPECT_EQ(Field("Posicao"), QStringLiteral("Basc2"));
  EXPECT_EQ(Field("DataSaiVostr"), today);
  EXPECT_EQ(Field("DataSaida"), QStringLiteral("s22"));  // the site exit is the gatehouse's
  EXPECT_TRUE(Timeout().isActive());
  // Dismissal writes no message line: the intake's text is still there.
  EXPECT_TRUE(Window().LblMsg()->text().startsWith(QStringLiteral("Dados Recebidos de ")));

  ASSERT_TRUE(scale_.WaitMessages(1));
  const QStringList sent = scale_.Messages()[0].split(u',');
  // The whole record is sent as kQueueFieldCount comma-separated values. Index 2 holds Matricula,
  // 14 and 15 hold the exit stamps, and 24 holds Posicao.
  ASSERT_EQ(sent.size(), kQueueFieldCount);
  EXPECT_EQ(sent[24], QStringLiteral("Basc2"));
  EXPECT_EQ(sent[14], today);
  EXPECT_EQ(sent[15], *Field("HoraSaiVostr"));
  EXPECT_EQ(sent[2], QStringLiteral("s"));
  EXPECT_EQ(sent[0], QStringLiteral("s0"));
  EXPECT_EQ(Table().RecordCount(), 1);  // still there until the scale acknowledges

  // The record is deleted only once the scale's reply arrives.
  QTRY_COMPARE_WITH_TIMEOUT(Table().RecordCount(), 0, 10000);
  EXPECT_EQ(Reply(), QStringLiteral("Resposta Báscula -> OK"));
  EXPECT_FALSE(Timeout().isActive());
  EXPECT_TRUE(gate_.Messages().isEmpty());
}

TEST_F(CommandsTest, DismissToTheGatehouseStampsTheSiteExit) {
  StartWithPeers();
  ReceiveCalled(QStringLiteral("g"), QStringLiteral("Nao"));
  Dismiss();
  const QString today = DateStamp(QDate::currentDate());
  ASSERT_TRUE(gate_.WaitMessages(1));
  const QStringList sent = gate_.Messages()[0].split(u',');
  ASSERT_EQ(sent.size(), kQueueFieldCount);
  EXPECT_EQ(sent[14], today);
  // The gatehouse route also stamps the site exit: field 22 gets today and field 23 the same time
  // as field 15.
  EXPECT_EQ(sent[22], today);
  EXPECT_EQ(sent[23], sent[15]);
  EXPECT_EQ(sent[24], QStringLiteral("g24"));  // Posicao unchanged
  QTRY_COMPARE_WITH_TIMEOUT(Table().RecordCount(), 0, 10000);
  EXPECT_EQ(Reply(), QStringLiteral("Resposta Portaria -> OK"));
  EXPECT_TRUE(scale_.Messages().isEmpty());
}

TEST_F(CommandsTest, DismissOnlyActsOnACalledTruckWithAKnownRoute) {
  StartWithPeers();
  // On an empty table Dismiss says nothing.
  Dismiss();  // empty table
  EXPECT_TRUE(presenter_.messages.isEmpty());

  // A truck still marked "00-00-0000" has not been called, so it is refused with a message and
  // left unstamped.
  Receive(QStringLiteral("w"), {{"DataEntVostr", QStringLiteral("00-00-0000")}, {"Basc2", QStringLiteral("Sim")}});
  Dismiss();
  EXPECT_EQ(presenter_.messages, QStringList{"Este veiculo ainda não foi chamado para Vostrelinha!"});
  EXPECT_EQ(Field("DataSaiVostr"), QStringLiteral("w14"));

  // Basc2 is compared exactly: "sim", "NAO" and "Talvez" match neither route. Dismiss then does
  // nothing and shows no message, so the message count stays at 1.
  for (const char* basc2 : {"sim", "NAO", "Talvez"}) {
    ReceiveCalled(QString::fromLatin1(basc2), QString::fromLatin1(basc2));
    Dismiss();
    EXPECT_EQ(Field("DataSaiVostr"), QString::fromLatin1(basc2) + QStringLiteral("14")) << basc2;
  }
  EXPECT_FALSE(Timeout().isActive());
  EXPECT_EQ(presenter_.messages.size(), 1);
  QTest::qWait(200);
  EXPECT_TRUE(scale_.Messages().isEmpty());
  EXPECT_TRUE(gate_.Messages().isEmpty());
}

// A command acts on the record current when its button was pressed, not on whatever is current
// when the connection or reply comes.
TEST_F(CommandsTest, CommandsStayWithTheTruckChosenAtThePress) {
  StartWithPeers({}, {QStringLiteral("--delay"), QStringLiteral("1500")});
  ReceiveCalled(QStringLiteral("A"), QStringLiteral("Sim"));
  ReceiveCalled(QStringLiteral("B"), QStringLiteral("Nao"));

  // Call A, then the operator moves to B before the panel connection is up.
  Select(0);
  Call(2);
  Select(1);
  ASSERT_TRUE(panel_.WaitMessages(1));
  EXPECT_EQ(panel_.Messages(), QStringList{"A,CAIS 2"});

  // Dismiss A to the scale; while it waits, B is selected and C arrives.
  Select(0);
  Dismiss();
  Select(1);
  Receive(QStringLiteral("C"), {{"Matricula", QStringLiteral("C")}});
  ASSERT_TRUE(scale_.WaitMessages(1));
  EXPECT_EQ(scale_.Messages()[0].split(u',')[2], QStringLiteral("A"));
  // Only A is deleted on the scale's reply, even though B was selected and C arrived meanwhile.
  QTRY_COMPARE_WITH_TIMEOUT(Table().RecordCount(), 2, 10000);
  EXPECT_EQ(Table().RowField(0, QStringLiteral("Matricula")), QStringLiteral("B"));
  EXPECT_EQ(Table().RowField(1, QStringLiteral("Matricula")), QStringLiteral("C"));
  // The record that came in through the intake stays current after the deletion.
  EXPECT_EQ(Field("Matricula"), QStringLiteral("C"));  // the intake's record stays current
}

TEST_F(CommandsTest, ReplyForATruckDeletedMeanwhileDeletesNothingElse) {
  StartWithPeers({}, {QStringLiteral("--delay"), QStringLiteral("1500")});
  ReceiveCalled(QStringLiteral("A"), QStringLiteral("Sim"));
  ReceiveCalled(QStringLiteral("B"), QStringLiteral("Sim"));
  Select(0);
  Dismiss();
  ASSERT_TRUE(scale_.WaitMessages(1));
  // The queued answer says yes to the delete confirmation that Table().Delete asks.
  presenter_.answers = {true};
  Select(0);
  Table().Delete();  // the operator removed A by hand meanwhile
  // A's reply finds A gone and must not delete B in its place.
  QTRY_COMPARE_WITH_TIMEOUT(Reply(), QStringLiteral("Resposta Báscula -> OK"), 10000);
  EXPECT_EQ(Table().RecordCount(), 1);
  EXPECT_EQ(Table().RowField(0, QStringLiteral("Matricula")), QStringLiteral("B"));
}

TEST_F(CommandsTest, OnlyAnExactRecvOkDeletes) {
  // "recvok" is not the exact "RecvOk", so it counts as no reply: the timeout fires and the record
  // and its stamps stay.
  StartWithPeers({}, {QStringLiteral("--reply"), QStringLiteral("recvok")});
  ReceiveCalled(QStringLiteral("A"), QStringLiteral("Sim"));
  Dismiss();
  ASSERT_TRUE(scale_.WaitMessages(1));
  QTRY_COMPARE_WITH_TIMEOUT(Reply(), QStringLiteral("Sem resposta da Báscula!!"), 15000);
  EXPECT_EQ(Table().RecordCount(), 1);
  EXPECT_EQ(Field("Posicao"), QStringLiteral("Basc2"));  // exit stamps stay for a later dismissal
}

TEST_F(CommandsTest, RecordWithoutAValueIsNotForwarded) {
  StartWithPeers();
  ReceiveCalled(QStringLiteral("A"), QStringLiteral("Nao"));
  Table().Edit();
  // A null Cont cannot be turned into text, so the record is reported as an error and not sent.
  Table().SetField(QStringLiteral("Cont"), QVariant());
  Table().Post();
  Dismiss();
  QTRY_COMPARE_WITH_TIMEOUT(presenter_.errors,
                            QStringList{"Could not convert variant of type (Null) into type (String)"}, 10000);
  QTest::qWait(200);
  EXPECT_TRUE(gate_.Messages().isEmpty());
  EXPECT_EQ(Table().RecordCount(), 1);
}

TEST_F(CommandsTest, LinkFailuresUseTheSocketLayersTexts) {
  StartWithPeers();
  ReceiveCalled(QStringLiteral("A"), QStringLiteral("Sim"));
  // Nothing listens on this free port, so the connection is refused.
  const int closedPort = FreePort();
  Window().Commands().ClientPainel().SetAddress(QStringLiteral("127.0.0.1"), closedPort);
  Call(1);
  QTRY_COMPARE_WITH_TIMEOUT(presenter_.errors, QStringList{"Asynchronous socket error 10061"}, 10000);
  // After the failure the panel client is no longer busy, so the next call can use it.
  EXPECT_FALSE(Window().Commands().ClientPainel().Busy());                                  // can be activated again
  EXPECT_NE(Window().LblMsg()->text(), QStringLiteral("Mensagem enviada para o painel."));  // nothing was sent

  presenter_.errors.clear();
  // The .invalid domain never resolves, so the name lookup fails.
  Window().Commands().ClientBascula().SetAddress(QStringLiteral("no-such-host.invalid"), 5100);
  Dismiss();
  QTRY_COMPARE_WITH_TIMEOUT(presenter_.errors,
                            QStringList{"Windows socket error: No such host is known (11001), on API 'ASync Lookup'"},
                            30000);
  EXPECT_EQ(Field("Posicao"), QStringLiteral("Basc2"));  // the stamps stay
  QTRY_COMPARE_WITH_TIMEOUT(Reply(), QStringLiteral("Sem resposta da Báscula!!"), 15000);
  EXPECT_EQ(StatusDisplay::ColourOf(Window().LbLResp()), status_colour::kRed);
}

// The scale answers only after the timeout and the gatehouse never does:
// each timeout names its peer and cuts its line, the next dismissal to the
// scale connects again, and the late reply to the cut line deletes nothing.
TEST_F(CommandsTest, ASilentPeerIsNamedAndCutAtItsTimeout) {
  // The scale replies after 6500 ms, later than the timeout, and the gatehouse never replies.
  StartWithPeers({}, {QStringLiteral("--delay"), QStringLiteral("6500")}, {QStringLiteral("--silent")});
  ReceiveCalled(QStringLiteral("A"), QStringLiteral("Sim"));
  ReceiveCalled(QStringLiteral("G"), QStringLiteral("Nao"));
  Select(0);
  Dismiss();
  ASSERT_TRUE(scale_.WaitMessages(1));
  // Waiting one second makes the two timeouts expire at different moments.
  QTest::qWait(1000);
  Select(1);
  Dismiss();
  ASSERT_TRUE(gate_.WaitMessages(1));

  QTRY_COMPARE_WITH_TIMEOUT(Reply(), QStringLiteral("Sem resposta da Báscula!!"), 15000);
  EXPECT_EQ(StatusDisplay::ColourOf(Window().LbLResp()), status_colour::kRed);
  EXPECT_FALSE(Window().Commands().ClientBascula().Busy());
  // Cutting the scale's line does not stop the timer, because the gatehouse's reply is still
  // awaited.
  EXPECT_TRUE(Timeout().isActive());  // the gatehouse is still waited on
  Select(0);
  Dismiss();
  // A second message reaching the scale shows that its line was freed and connected again.
  ASSERT_TRUE(scale_.WaitMessages(2));  // the scale's line is free again

  QTRY_COMPARE_WITH_TIMEOUT(Reply(), QStringLiteral("Sem resposta da Portaria!!"), 15000);
  EXPECT_FALSE(Window().Commands().ClientPortaria().Busy());
  // The late reply on the cut line deletes nothing, so both trucks are still there.
  QTest::qWait(1500);  // the scale's late reply to the first, cut line
  EXPECT_EQ(Table().RecordCount(), 2);
  EXPECT_NE(Reply(), QStringLiteral("Resposta Báscula -> OK"));
}

// A table whose definition lacks the call time field.
TEST_F(CommandsTest, FailedSetFieldLeavesNothingPending) {
  // Removing index 13 drops HoraEntVostr, and the window is built by hand over this table.
  std::vector<QueueFieldDef> defs = QueueFieldDefs();
  defs.erase(defs.begin() + 13);  // HoraEntVostr
  WriteStationIni(0);
  table_ = std::make_unique<MemoryQueueTable>(memory_, defs);
  window_ = std::make_unique<TMainUnit>(memory_, *table_, presenter_, IniPath());
  // The test waits for StartUpDone before touching the table.
  QSignalSpy done(window_.get(), &TMainUnit::StartUpDone);
  window_->show();
  ASSERT_TRUE(done.wait(5000));
  Table().Append();
  Table().SetField(QStringLiteral("Matricula"), QStringLiteral("X"));
  Table().SetField(QStringLiteral("DataEntVostr"), QStringLiteral("00-00-0000"));
  Table().Post();

  Call(1);
  // The error names the table FilaT and the missing field.
  EXPECT_EQ(presenter_.errors, QStringList{"FilaT: Field 'HoraEntVostr' not found"});
  EXPECT_FALSE(Table().IsPending());
  // The date set before the failure was rolled back, so DataEntVostr keeps "00-00-0000".
  EXPECT_EQ(Field("DataEntVostr"), QStringLiteral("00-00-0000"));  // the half edit was not kept
  Table().Last();  // the next operation starts clean: nothing is posted behind its back
  EXPECT_EQ(Field("DataEntVostr"), QStringLiteral("00-00-0000"));
}

}  // namespace

namespace {

// The whole window after a real call: one truck waiting, one called. With
// STATION_WINDOW_PNG set the picture is also saved there for people to see.
TEST_F(CommandsTest, WindowShowsAWaitingAndACalledTruck) {
  // Two trucks arrive as waiting, and the call below goes to the newest one.
  StartWithPeers();
  Receive(QStringLiteral("w"), {{"Matricula", QStringLiteral("AB-12-CD")},
                                {"Tipo", QStringLiteral("Carga")},
                                {"Produto", QStringLiteral("Cimento CEM II 42.5")},
                                {"Origem", QStringLiteral("Lisboa")},
                                {"DataEntVostr", QStringLiteral("00-00-0000")}});
  Receive(QStringLiteral("c"), {{"Matricula", QStringLiteral("77-QX-21")},
                                {"Tipo", QStringLiteral("Descarga")},
                                {"Produto", QStringLiteral("Clínquer")},
                                {"Origem", QStringLiteral("Setúbal")},
                                {"DataEntVostr", QStringLiteral("00-00-0000")}});
  Call(2);
  QTRY_COMPARE_WITH_TIMEOUT(Reply(), QStringLiteral("Resposta Painel -> OK"), 10000);
  Select(0);
  // The grid must have shown every change before the window is grabbed.
  QTRY_VERIFY_WITH_TIMEOUT(!Window().Grid3()->ChangesPending(), 5000);
  QApplication::processEvents();

  const QImage picture = Window().grab().toImage();
  // The window is expected to grab at 745 by 501 pixels.
  EXPECT_EQ(picture.size(), QSize(745, 501));
  QueueGrid& grid = *Window().Grid3();
  // The sampled pixel is 4 pixels inside the left edge of column 2 at mid-height, mapped from
  // viewport to window coordinates.
  auto colourAt = [&](int row) {
    const QRect cell = grid.visualRect(grid.model()->index(row, 2));
    const QPoint inWindow = grid.viewport()->mapTo(&Window(), QPoint(cell.left() + 4, cell.center().y()));
    return picture.pixelColor(inWindow);
  };
  EXPECT_EQ(colourAt(0), grid_colour::kWaiting);
  EXPECT_EQ(colourAt(1), grid_colour::kCalled);
  // The PNG is saved only when STATION_WINDOW_PNG is set.
  const QString path = qEnvironmentVariable("STATION_WINDOW_PNG");
  if (!path.isEmpty()) {
    EXPECT_TRUE(picture.save(path, "PNG"));
  }
}

}  // namespace
