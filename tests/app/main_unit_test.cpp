// The main window: its controls, start-up from param.ini, failures that stop
// the start-up, and the shutdown order.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "intake_server.h"
#include "legend_dot.h"
#include "queue_commands.h"
#include "queue_grid.h"
#include "station_error.h"
#include "station_fixture.h"
#include "status_display.h"

namespace {

// Checks the fixed window against the operators' layout: size, title bar buttons, each control's
// position, and the button and label texts.
TEST_F(StationTest, ControlsStandWhereOperatorsExpectThem) {
  WriteStationIni(0);
  Start();
  TMainUnit& w = Window();
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Gestão de Filas"));
  EXPECT_EQ(w.size(), QSize(745, 501));
  // Equal minimum and maximum sizes mean the window cannot be resized.
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);

  struct Place {
    QWidget* widget;
    QPoint at;
    QString text;
  };
  // Each entry pairs a widget with its expected top-left corner and, for buttons and labels, its
  // text; an empty text skips the label text check, as for Image1 and the shapes.
  const Place places[] = {
      {w.Label1(), {419, 1}, QStringLiteral("Vostrelinha")},
      {w.Image1(), {12, 9}, {}},
      {w.GB1(), {8, 56}, {}},
      {w.Grid3(), {7, 25}, {}},
      {w.CB1(), {16, 348}, {}},
      {w.BtnChamaCais(), {144, 344}, QStringLiteral("Chamar")},
      {w.BtnDispCais(), {280, 344}, QStringLiteral("Dispensar")},
      {w.Shape1(), {421, 352}, {}},
      {w.Shape2(), {563, 352}, {}},
      {w.LblMsg(), {16, 384}, QStringLiteral("::")},
      {w.LbLResp(), {16, 408}, QStringLiteral("::")},
      {w.Fechar(), {585, 400}, QStringLiteral("Fechar")},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.widget->objectName().toStdString());
    EXPECT_EQ(p.widget->pos(), p.at);
    // Every push button in the table must also be 130 by 33 pixels.
    if (auto* b = qobject_cast<QPushButton*>(p.widget)) {
      EXPECT_EQ(b->text(), p.text);
      EXPECT_EQ(b->size(), QSize(130, 33));
    }
    if (auto* l = qobject_cast<QLabel*>(p.widget); l && !p.text.isEmpty()) {
      EXPECT_EQ(l->text(), p.text);
    }
  }
  EXPECT_EQ(w.GB1()->size(), QSize(729, 441));
  EXPECT_EQ(w.Grid3()->size(), QSize(706, 312));
  EXPECT_EQ(w.CB1()->width(), 121);
  EXPECT_EQ(w.Image1()->pixmap().size(), QSize(233, 40));
  EXPECT_EQ(w.Shape1()->Colour(), QColor(255, 255, 0));
  EXPECT_EQ(w.Shape2()->Colour(), QColor(0x99, 0xFF, 0xCC));
  EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("Label2"))->text(), QStringLiteral("Em Espera"));
  EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("Label3"))->text(), QStringLiteral("Em vostrelinha"));
  QStringList items;
  for (int i = 0; i < w.CB1()->count(); ++i) items << w.CB1()->itemText(i);
  EXPECT_EQ(items, (QStringList{"Escolha Cais", "CAIS 1", "CAIS 2", "CAIS 3"}));
  EXPECT_EQ(w.CB1()->currentIndex(), 0);
  EXPECT_FALSE(w.CB1()->isEditable());

  // Tab order inside the group box.
  auto nextStop = [](QWidget* from) {
    QWidget* next = from->nextInFocusChain();
    while (next != from && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    return next;
  };
  EXPECT_EQ(nextStop(w.Fechar()), w.CB1());
  EXPECT_EQ(nextStop(w.CB1()), w.BtnChamaCais());
  EXPECT_EQ(nextStop(w.BtnChamaCais()), w.BtnDispCais());
  EXPECT_EQ(nextStop(w.BtnDispCais()), w.Grid3());
}

// Each case writes a fresh param.ini and checks the group caption, whether the dock selector
// shows, the listening port and the three client links. Only the exact name "Vostrelinha" shows
// CB1. A differently cased name or a longer one does not. With no Nome key the caption is "null".
TEST_F(StationTest, StartUpAppliesTheSettings) {
  struct Case {
    const char* name;  // nullptr: no Nome key
    bool dockSelector;
    const char* caption;
  };
  const Case cases[] = {
      {"Vostrelinha", true, "Vostrelinha"},
      {"vostrelinha", false, "vostrelinha"},
      {"Vostrelinha2", false, "Vostrelinha2"},
      {nullptr, false, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    // A new free port per case keeps each round's listener clear of the one before.
    const int port = FreePort();
    // The local port is written in hex, e.g. 5102 as 0x13ee, and read back as 5102. PortaBascula
    // "+5101" becomes port 5101. The panel and Portaria links keep 5100.
    QByteArray ini =
        QStringLiteral("[PC]\nPainel=painel.site\n[Local]\nPortaLocal=0x%1\n[Portas]\nPortaBascula=+5101\n")
            .arg(port, 0, 16)
            .toUtf8();
    // The section and key are written as [local] and NOME, unlike [Local] and Nome, yet the
    // caption still comes from them.
    if (c.name) ini += QByteArray("[local]\nNOME=") + c.name + "\n";
    WriteIni(ini);
    Start();
    EXPECT_TRUE(presenter_.errors.isEmpty()) << presenter_.errors.join(u'\n').toStdString();
    EXPECT_TRUE(Window().Running());
    EXPECT_EQ(Window().GB1()->title(), QString::fromLatin1(c.caption));
    EXPECT_EQ(Window().CB1()->isVisible(), c.dockSelector);
    EXPECT_TRUE(Window().BtnChamaCais()->isVisible());
    EXPECT_EQ(Port(), port);
    EXPECT_TRUE(SendTo(port, {}).connected);
    EXPECT_TRUE(Table().IsOpen());
    QueueCommands& links = Window().Commands();
    EXPECT_EQ(links.ClientPainel().Host(), QStringLiteral("painel.site"));
    EXPECT_EQ(links.ClientPainel().Port(), 5100);
    EXPECT_EQ(links.ClientBascula().Host(), QStringLiteral("localhost"));
    EXPECT_EQ(links.ClientBascula().Port(), 5101);
    EXPECT_EQ(links.ClientPortaria().Port(), 5100);
    // Destroying the window ends this round before the next case starts a new one on another port.
    window_.reset();
  }
}

// Without param.ini the station listens on 5100, so the test is skipped when another program
// already holds that port. The probe is closed at once to free it.
TEST_F(StationTest, WithoutParamIniListensOn5100) {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::AnyIPv4, 5100)) GTEST_SKIP() << "port 5100 is in use on this machine";
  probe.close();
  Start();
  EXPECT_TRUE(presenter_.errors.isEmpty());
  EXPECT_EQ(Port(), 5100);
  EXPECT_EQ(Window().GB1()->title(), QStringLiteral("null"));
  EXPECT_FALSE(Window().CB1()->isVisible());
  EXPECT_EQ(Window().Commands().ClientPortaria().Host(), QStringLiteral("localhost"));
}

// A connection that cannot connect, as the engine's reports a missing file.
class MissingFileDatabase : public QueueDatabase {
 public:
  QString Name() const override { return QStringLiteral("DB1"); }
  // Connect always throws the engine-style missing-file error. StartTransaction goes through
  // Connect, so any transaction fails the same way.
  void Connect() override { throw EStationError(QStringLiteral("DB1: Database file 'Fila.zid' does not exist")); }
  void Disconnect() override {}
  bool Connected() const override { return false; }
  void StartTransaction() override { Connect(); }
  void Commit() override {}
  void Rollback() override {}
};

// A station whose start-up stopped says so on its status lines, in red,
// and still does after Timer1 has fired: `reason` as LbLResp shows it,
// `whole` as it reads in full.
void ExpectStopped(TMainUnit& window, const QString& reason, const QString& whole) {
  // Each check runs twice: once straight away, and once after Timer1 has been started and fired by
  // hand. This shows the timer's reset of the status lines does not clear the stopped state.
  for (const bool fired : {false, true}) {
    SCOPED_TRACE(fired ? "after Timer1" : "at once");
    if (fired) {
      window.Status().StartTimer1();
      window.Status().Timer1Timer();
    }
    EXPECT_EQ(window.LblMsg()->text(), QStringLiteral("Estação parada: não recebe registos"));
    EXPECT_EQ(window.LbLResp()->text(), reason);
    // LbLResp may show a shortened reason; WholeText holds the full message.
    EXPECT_EQ(StatusDisplay::WholeText(window.LbLResp()), whole);
    EXPECT_EQ(StatusDisplay::ColourOf(window.LblMsg()), status_colour::kRed);
    EXPECT_EQ(StatusDisplay::ColourOf(window.LbLResp()), status_colour::kRed);
  }
}

TEST_F(StationTest, FailedConnectStopsTheStartUp) {
  const int port = FreePort();
  WriteStationIni(port, QStringLiteral("Posto"));
  // The window disconnects DB1 when the fixture closes it, after this body:
  // the connection object must outlive the window.
  static MissingFileDatabase missing;
  Start(&missing);
  EXPECT_EQ(presenter_.errors, QStringList{"DB1: Database file 'Fila.zid' does not exist"});
  // The caption comes from param.ini and was applied before the connect failed.
  EXPECT_EQ(Window().GB1()->title(), QStringLiteral("Posto"));  // steps before the failure ran
  EXPECT_FALSE(Table().IsOpen());
  EXPECT_FALSE(Window().Server1().Active());
  // The listener was never started, so a connection to the configured port fails within 2 seconds.
  EXPECT_FALSE(SendTo(port, "x", 2000).connected);
  EXPECT_TRUE(Window().Commands().ClientPainel().Host().isEmpty());
  EXPECT_TRUE(Window().isVisible());
  ExpectStopped(Window(), QStringLiteral("DB1: Database file 'Fila.zid' does not exist"),
                QStringLiteral("DB1: Database file 'Fila.zid' does not exist"));

  // Without a table the commands report the missing field and go on.
  presenter_.errors.clear();
  // With the table not open, Chamar reports the missing Matricula field and the window stays
  // usable.
  Window().BtnChamaCais()->click();
  EXPECT_EQ(presenter_.errors, QStringList{"FilaT: Field 'Matricula' not found"});
}

// Another server holds the port, so the station's bind fails. The raw socket error goes to the
// presenter. LbLResp shows a short Portuguese message naming the port, while its full text is that
// raw error.
TEST_F(StationTest, TakenPortStopsTheStartUpAndLinksHaveNoAddress) {
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::AnyIPv4, 0));
  WriteStationIni(squatter.serverPort());
  Start();
  EXPECT_EQ(presenter_.errors,
            QStringList{"Windows socket error: Only one usage of each socket address (protocol/network address/port) "
                        "is normally permitted (10048), on API 'bind'"});
  // The table is opened before the listener is started, so it stays open after the bind failure.
  EXPECT_TRUE(Table().IsOpen());  // the table opened before the listener failed
  ExpectStopped(Window(), QStringLiteral("A porta %1 já está em uso por outro programa").arg(squatter.serverPort()),
                presenter_.errors.value(0));

  // The table works; the panel link has no address.
  Window().Server1().UpdateDatabase(RecordItems(QStringLiteral("r")));
  // Choosing CAIS 1 gives Chamar a dock, so the click reaches the panel link, which has no host.
  Window().CB1()->setCurrentIndex(1);
  presenter_.errors.clear();
  Window().BtnChamaCais()->click();
  EXPECT_EQ(presenter_.errors, QStringList{"No address specified"});
  // The record arrived with "r12" in this field; the value now differs, so the stamp Chamar wrote
  // is kept even though the panel send failed.
  EXPECT_NE(Table().GetField(QStringLiteral("DataEntVostr")), QStringLiteral("r12"));  // the stamps stay
}

// Fechar hides the window, disconnects the database, closes the table and stops the listener, so
// the old port then refuses connections.
TEST_F(StationTest, CloseDisconnectsClosesAndStopsListening) {
  WriteStationIni(0);
  Start();
  const int port = Port();
  ASSERT_TRUE(memory_.Connected());
  Window().Fechar()->click();
  EXPECT_FALSE(Window().isVisible());
  EXPECT_FALSE(memory_.Connected());
  EXPECT_FALSE(Table().IsOpen());
  EXPECT_FALSE(Window().Server1().Active());
  EXPECT_FALSE(SendTo(port, {}, 2000).connected);
}

}  // namespace
