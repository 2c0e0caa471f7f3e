// The engine's prompts and progress window in Qt.
#include "engine_user_interaction.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "windows1252.h"

namespace {

// The engine's texts are in the site's Windows-1252 code page.
QString FromEngine(const std::string& text) { return DecodeWindows1252(QByteArray::fromStdString(text)); }

QString Title() { return QCoreApplication::applicationName(); }

// Sizes the window first so that its rect is final before centring; with no primary screen it
// stays where it is.
void CentreOnScreen(QWidget& w) {
  w.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    w.move(area.center() - w.rect().center());
  }
}

}  // namespace

TZIDPassDialog::TZIDPassDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Database authentication"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString(), this));  // the line for a name, empty
  layout->addWidget(new QLabel(QStringLiteral("Password:"), this));
  edit_ = new QLineEdit(this);
  edit_->setEchoMode(QLineEdit::Password);
  // Code 42 is the mask character the password field shows.
  edit_->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
  layout->addWidget(edit_);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  CentreOnScreen(*this);
}

QString TZIDPassDialog::Password() const { return edit_->text(); }

// Abort and closing only set aborted_, which SetProgress reports to the engine; the window never
// closes itself.
TfrmWait::TfrmWait(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Please Wait..."));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setWindowModality(Qt::ApplicationModal);  // the other windows wait
  auto* layout = new QVBoxLayout(this);
  message_ = new QLabel(QStringLiteral("Wait..."), this);
  layout->addWidget(message_);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  layout->addWidget(bar_);
  auto* buttons = new QHBoxLayout;
  abort_ = new QPushButton(QStringLiteral("Abort"), this);
  abort_->setDefault(true);
  backgroundButton_ = new QPushButton(QStringLiteral("Background Mode"), this);
  connect(abort_, &QPushButton::clicked, this, [this] { aborted_ = true; });
  connect(backgroundButton_, &QPushButton::clicked, this, [this] { GoToBackground(); });
  buttons->addWidget(abort_);
  buttons->addWidget(backgroundButton_);
  layout->addLayout(buttons);
  CentreOnScreen(*this);
}

void TfrmWait::SetMessage(const QString& text) { message_->setText(text); }

void TfrmWait::SetPosition(int position) { bar_->setValue(std::clamp(position, 0, 100)); }

// Escape and the close button ask for an abort instead of closing the dialog.
void TfrmWait::reject() { aborted_ = true; }

// Hides the wait window and minimizes every other visible top-level window.
void TfrmWait::GoToBackground() {
  background_ = true;
  hide();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && w->isVisible()) w->showMinimized();
}

// Shows the wait window again once any other visible top-level window is no longer minimized, that
// is, when the operator restores one.
void TfrmWait::ComeBackIfRestored() {
  if (!background_) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != this && w->isVisible() && !w->isMinimized()) {
      background_ = false;
      show();
      return;
    }
  }
}

namespace {

// The engine's wait window. The form shows only once kWaitDelayMs has passed and progress is still
// at most 50, so a quick operation, or one already past halfway, never flashes a window.
class QtWaitWindow : public zid::TZIDWaitWindow {
 public:
  explicit QtWaitWindow(const QString& text) {
    form_.SetMessage(text);
    clock_.start();
  }
  ~QtWaitWindow() override { form_.hide(); }

  void SetMessage(const std::string& text) override { form_.SetMessage(FromEngine(text)); }

  bool SetProgress(int position) override {
    form_.SetPosition(position);
    if (!shown_ && clock_.elapsed() >= QtEngineUserInteraction::kWaitDelayMs && position <= 50) {
      shown_ = true;
      form_.show();
    }
    form_.ComeBackIfRestored();
    // Runs pending events so that the window paints and an Abort click is seen; returning false
    // tells the engine to stop.
    QCoreApplication::processEvents();
    return !form_.Aborted();
  }

 private:
  TfrmWait form_;
  QElapsedTimer clock_;
  bool shown_ = false;
};

}  // namespace

bool QtEngineUserInteraction::AskYesNo(const std::string& text) {
  return QMessageBox::question(QApplication::activeWindow(), Title(), FromEngine(text),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void QtEngineUserInteraction::ShowInformation(const std::string& text) {
  QMessageBox::information(QApplication::activeWindow(), Title(), FromEngine(text), QMessageBox::Ok);
}

void QtEngineUserInteraction::ShowWarning(const std::string& text) {
  QMessageBox::warning(QApplication::activeWindow(), Title(), FromEngine(text), QMessageBox::Ok);
}

// Returns false on cancel and leaves password untouched; the typed text is passed to the engine in
// the code page.
bool QtEngineUserInteraction::AskPassword(std::string& password) {
  TZIDPassDialog dialog(QApplication::activeWindow());
  if (dialog.exec() != QDialog::Accepted) return false;
  password = EncodeWindows1252(dialog.Password()).toStdString();
  return true;
}

std::unique_ptr<zid::TZIDWaitWindow> QtEngineUserInteraction::BeginWait(const std::string& text) {
  return std::make_unique<QtWaitWindow>(FromEngine(text));
}

// Hands the engine one shared instance that answers all of its prompts and wait windows.
void InstallEngineUserInteraction() { zid::ZIDSetUserInteraction(std::make_shared<QtEngineUserInteraction>()); }
