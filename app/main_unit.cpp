// The main window: layout, start-up and shutdown. The behaviour behind the
// controls lives in intake_server, queue_commands, queue_grid and
// status_display.
#include "main_unit.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "intake_server.h"
#include "legend_dot.h"
#include "logo.h"
#include "message_presenter.h"
#include "queue_commands.h"
#include "queue_database.h"
#include "queue_grid.h"
#include "queue_table.h"
#include "safe_answers.h"
#include "status_display.h"

namespace {

// Sized in pixels rather than points, like the fixed geometry of every control.
QFont PixelFont(const QString& family, int pixels, bool bold = false, bool italic = false) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

const QString kTahoma = QStringLiteral("Tahoma");

}  // namespace

TMainUnit::TMainUnit(QueueDatabase& db1, QueueTable& filaT, MessagePresenter& messages, QString configPath,
                     QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      db1_(db1),
      filaT_(filaT),
      messages_(messages),
      configPath_(std::move(configPath)) {
  setObjectName(QStringLiteral("MainUnit"));
  setWindowTitle(QStringLiteral("Gestão de Filas"));
  // The window's Tahoma 8 pt is the font the combo box, buttons and legend labels take through
  // controlFont.
  QFont font(kTahoma);
  font.setPointSize(8);
  setFont(font);
  setFixedSize(745, 501);
  BuildControls();
  // Needs the two status labels, so BuildControls has to run first. The server and the commands
  // refer to the status display, so it comes before them.
  status_ = std::make_unique<StatusDisplay>(lblMsg_, lbLResp_);
  server1_ = std::make_unique<IntakeServer>(db1_, filaT_, *status_, messages_, this);
  commands_ = std::make_unique<QueueCommands>(filaT_, *status_, messages_, cb1_);
  connect(btnChamaCais_, &QPushButton::clicked, this, &TMainUnit::BtnChamaCaisClick);
  connect(btnDispCais_, &QPushButton::clicked, this, &TMainUnit::BtnDispCaisClick);
  connect(fechar_, &QPushButton::clicked, this, &QWidget::close);
  // Errors that come while an error box is open show in the red status
  // line, with how many came so far.
  messages_.SetOverflow([this](const OperatorText& error, int more) {
    status_->ShowMessage(error, status_colour::kRed, QStringLiteral(" (+%1)").arg(more));
    status_->StartTimer1();
  });

  // Without a primary screen the window keeps its default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

TMainUnit::~TMainUnit() {
  messages_.SetOverflow(nullptr);
  // Does nothing when a close has already run the shutdown.
  ShutDown();
  // The commands and the server refer to the status display: they go first.
  commands_.reset();
  server1_.reset();
}

QString TMainUnit::DefaultConfigPath() {
  // Beside the executable, not in the working directory.
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("param.ini"));
}

void TMainUnit::BuildControls() {
  label1_ = new QLabel(QStringLiteral("Vostrelinha"), this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setFont(PixelFont(QStringLiteral("Arial"), 48, true, true));
  QPalette grey = label1_->palette();
  grey.setColor(QPalette::WindowText, QColor(160, 160, 164));
  label1_->setPalette(grey);
  // Sized to its text before it is placed.
  label1_->adjustSize();
  label1_->move(419, 1);

  image1_ = new QLabel(this);
  image1_->setObjectName(QStringLiteral("Image1"));
  image1_->setPixmap(SiteLogo());
  image1_->setGeometry(12, 9, 233, 40);

  gb1_ = new QGroupBox(QStringLiteral("VOSTRELINHA"), this);
  gb1_->setObjectName(QStringLiteral("GB1"));
  gb1_->setFont(PixelFont(kTahoma, 16));
  gb1_->setGeometry(8, 56, 729, 441);
  // The caption sits on the frame's top line, left, as on the site's desktops.
  gb1_->setStyleSheet(QStringLiteral(
      "QGroupBox#GB1 { border: 1px solid #a0a0a0; border-radius: 2px; margin-top: 9px; }"
      "QGroupBox#GB1::title { subcontrol-origin: margin; subcontrol-position: top left; left: 8px; padding: 0 2px; }"));

  grid3_ = new QueueGrid(filaT_, messages_, gb1_);
  grid3_->setGeometry(7, 25, 706, 312);

  const QFont controlFont = font();
  cb1_ = new QComboBox(gb1_);
  cb1_->setObjectName(QStringLiteral("CB1"));
  cb1_->setFont(controlFont);
  cb1_->addItems(
      {QStringLiteral("Escolha Cais"), QStringLiteral("CAIS 1"), QStringLiteral("CAIS 2"), QStringLiteral("CAIS 3")});
  cb1_->setEditable(false);
  // Index 0 is the "Escolha Cais" prompt, not a dock.
  cb1_->setCurrentIndex(0);
  cb1_->setGeometry(16, 348, 121, cb1_->sizeHint().height());

  auto button = [&](const char* name, const QString& caption, int x, int y) {
    auto* b = new QPushButton(caption, gb1_);
    b->setObjectName(QString::fromLatin1(name));
    b->setFont(controlFont);
    b->setGeometry(x, y, 130, 33);
    return b;
  };
  btnChamaCais_ = button("BtnChamaCais", QStringLiteral("Chamar"), 144, 344);
  btnDispCais_ = button("BtnDispCais", QStringLiteral("Dispensar"), 280, 344);
  fechar_ = button("Fechar", QStringLiteral("Fechar"), 585, 400);

  auto legend = [&](const char* dotName, const QColor& colour, int dotX, const char* labelName, const QString& caption,
                    int labelX) {
    auto* dot = new LegendDot(colour, gb1_);
    dot->setObjectName(QString::fromLatin1(dotName));
    dot->move(dotX, 352);
    auto* label = new QLabel(caption, gb1_);
    label->setObjectName(QString::fromLatin1(labelName));
    label->setFont(controlFont);
    label->adjustSize();
    // Centres the label on the 20-pixel dot: a label 14 pixels high gives y = 352 + (20 - 14) / 2
    // = 355.
    label->move(labelX, 352 + (20 - label->height()) / 2);
    return std::pair{dot, label};
  };
  // The legend dots use the same colours as the grid.
  std::tie(shape1_, label2_) = legend("Shape1", grid_colour::kWaiting, 421, "Label2", QStringLiteral("Em Espera"), 445);
  std::tie(shape2_, label3_) =
      legend("Shape2", grid_colour::kCalled, 563, "Label3", QStringLiteral("Em vostrelinha"), 587);

  auto status = [&](const char* name, int y) {
    auto* label = new QLabel(QStringLiteral("::"), gb1_);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(PixelFont(kTahoma, 16, true));
    label->setGeometry(16, y, 560, 22);
    return label;
  };
  lblMsg_ = status("LblMsg", 384);
  lbLResp_ = status("LbLResp", 408);

  setTabOrder(fechar_, cb1_);
  setTabOrder(cb1_, btnChamaCais_);
  setTabOrder(btnChamaCais_, btnDispCais_);
  setTabOrder(btnDispCais_, grid3_);
}

void TMainUnit::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows, such as after a restore, queue nothing more. The zero timer runs StartUp after
  // the show event returns, so the window is on screen before any engine dialog opens.
  if (!startUpQueued_) {
    startUpQueued_ = true;
    QTimer::singleShot(0, this, &TMainUnit::StartUp);
  }
}

void TMainUnit::StartUp() {
  if (startedUp_) return;
  startedUp_ = true;
  // While this is set, closeEvent defers a close instead of shutting down under a running step.
  startingUp_ = true;
  try {
    RunStartUpSteps();
  } catch (...) {
    // The window stays, without its listener: the status lines say so
    // (behind the box already) until it closes, so an empty grid is
    // never taken for a quiet queue.
    const OperatorText error = CurrentOperatorText();
    status_->ShowStopped(error);
    messages_.ShowError(error);
  }
  startingUp_ = false;
  // Emitted whether the start-up failed or not; main's screenshot run waits for it.
  emit StartUpDone();
  // Carries out a close that came during the start-up.
  if (closeWanted_) close();
}

void TMainUnit::RunStartUpSteps() {
  // A settings file that cannot be loaded ends the start-up before any connect.
  settings_ = LoadStationSettings(configPath_);
  gb1_->setTitle(settings_.Nome);
  // The dock choice is shown only when the station's name is "Vostrelinha".
  cb1_->setVisible(settings_.Nome == QStringLiteral("Vostrelinha"));
  db1_.Connect();
  filaT_.Open();
  try {
    filaT_.CheckWritable();
  } catch (...) {
    // A queue the station cannot work on is not shown either.
    LeaveQueue();
    throw;
  }
  // Terminate may come during the earlier steps, while an engine dialog runs its event loop; the
  // station then never listens, and running_ stays false.
  if (terminating_) return;
  server1_->Activate(settings_.PortaLocal);
  commands_->ClientPainel().SetAddress(settings_.Painel, settings_.PortaPainel);
  commands_->ClientBascula().SetAddress(settings_.Bascula, settings_.PortaBascula);
  commands_->ClientPortaria().SetAddress(settings_.Portaria, settings_.PortaPortaria);
  // Set only once every step has succeeded.
  running_ = true;
}

void TMainUnit::LeaveQueue() {
  try {
    filaT_.Close();
  } catch (...) {}
  try {
    db1_.Disconnect();
  } catch (...) {}
}

void TMainUnit::Terminate() {
  if (terminating_) {
    // Another signal: the shutdown waits for no event loop any more. One
    // under way ends with ShutDownDone by itself.
    if (shutDownOver_) {
      emit ShutDownDone();
    } else if (!shutDown_) {
      close();
    }
    return;
  }
  terminating_ = true;
  // Owned by the window: it answers until the window is gone.
  (new SafeAnswers(this))->Start();
  // Queued, so Terminate returns before the close runs. A close that lands during start-up is
  // deferred to StartUp's end.
  QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TMainUnit::closeEvent(QCloseEvent* event) {
  if (startingUp_) {
    // StartUp calls close again once its steps have returned.
    closeWanted_ = true;
    event->ignore();
    return;
  }
  ShutDown();
  QWidget::closeEvent(event);
}

void TMainUnit::ShutDown() {
  // Runs once. The destructor calls it again after a close.
  if (shutDown_) return;
  shutDown_ = true;
  running_ = false;
  // Each step is guarded on its own, so one failure reports its error and the later steps still
  // run.
  Guarded(messages_, [this] { db1_.Disconnect(); });
  Guarded(messages_, [this] { filaT_.Close(); });
  Guarded(messages_, [this] { server1_->Deactivate(); });
  // A later Terminate uses this to emit ShutDownDone again.
  shutDownOver_ = true;
  emit ShutDownDone();
}

void TMainUnit::BtnChamaCaisClick() {
  // Any failure of the command goes to the message presenter instead of out of the slot.
  Guarded(messages_, [this] { commands_->BtnChamaCaisClick(); });
}

void TMainUnit::BtnDispCaisClick() {
  Guarded(messages_, [this] { commands_->BtnDispCaisClick(); });
}
