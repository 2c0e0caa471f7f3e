// The engine's questions to the operator, in Qt dialogs: the repair
// question (Yes/No), the old-format message and the rebuild's warning (OK),
// the password window `TZIDPassDialog` ("Database authentication") and the
// wait window `TfrmWait` ("Please Wait...") with its Abort and Background
// Mode buttons. The engine calls them while it connects DB1, on the
// window's thread; the wait window lets waiting events run while it shows.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <memory>
#include <string>

#include "access/user_interaction.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The password window: a line for a name (empty), "Password:", a password
// edit shown as "*", OK (default) and Cancel.
class TZIDPassDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TZIDPassDialog(QWidget* parent = nullptr);
  QString Password() const;
  QLineEdit* PasswordEdit() const { return edit_; }

 private:
  QLineEdit* edit_;
};

// The wait window: a message, a progress bar 0..100, Abort (default and
// cancel button) and Background Mode.
class TfrmWait : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmWait(QWidget* parent = nullptr);

  void SetMessage(const QString& text);
  void SetPosition(int position);
  bool Aborted() const { return aborted_; }
  bool InBackground() const { return background_; }
  // Shows the window again once the application was restored.
  void ComeBackIfRestored();

  QPushButton* AbortButton() const { return abort_; }
  QPushButton* BackgroundButton() const { return backgroundButton_; }
  QProgressBar* Bar() const { return bar_; }
  QLabel* Message() const { return message_; }

 protected:
  void reject() override;  // Escape and the close box abort too

 private:
  void GoToBackground();

  QLabel* message_;
  QProgressBar* bar_;
  QPushButton* abort_;
  QPushButton* backgroundButton_;
  bool aborted_ = false;
  bool background_ = false;
};

class QtEngineUserInteraction : public zid::TZIDUserInteraction {
 public:
  // Milliseconds before the wait window appears.
  static constexpr int kWaitDelayMs = 500;

  bool AskYesNo(const std::string& text) override;
  void ShowInformation(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  bool AskPassword(std::string& password) override;
  std::unique_ptr<zid::TZIDWaitWindow> BeginWait(const std::string& text) override;
};

// Installs QtEngineUserInteraction as the engine's user interaction.
void InstallEngineUserInteraction();
