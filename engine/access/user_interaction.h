// How the engine reaches the user while it connects a database: the repair
// question, the old-format message, the rebuild's warning, the password
// window (TZIDPassDialog) and the wait window (TfrmWait) with its Abort and
// Background Mode buttons. The engine only asks through this interface; an
// application with windows installs its own implementation (the station's
// is written with Qt dialogs). The default one shows nothing and answers as
// a silent run would: no repair, no password, never abort.
#pragma once

#include <memory>
#include <string>

namespace zid {

// A running wait window: "Please Wait..." with a message (initially
// "Wait..."), a progress bar from 0 to 100, an "Abort" button and a
// "Background Mode" button. A windowed implementation shows it 500 ms after
// BeginWait and only while the progress is at most 50, and disables the
// application's other windows while it is shown.
class TZIDWaitWindow {
 public:
  virtual ~TZIDWaitWindow() = default;
  virtual void SetMessage(const std::string& text) = 0;
  // Reports progress (0..100); false once the user pressed Abort.
  virtual bool SetProgress(int position) = 0;
};

class TZIDUserInteraction {
 public:
  virtual ~TZIDUserInteraction() = default;
  // A question with Yes and No buttons; true means Yes.
  virtual bool AskYesNo(const std::string& text);
  // A message with an OK button.
  virtual void ShowInformation(const std::string& text);
  virtual void ShowWarning(const std::string& text);
  // The password window "Database authentication". True when OK was
  // pressed, with the text entered in password.
  virtual bool AskPassword(std::string& password);
  // Opens a wait window showing text; it closes when the object goes.
  virtual std::unique_ptr<TZIDWaitWindow> BeginWait(const std::string& text);
};

// The process's current implementation (the silent default until one is
// installed).
std::shared_ptr<TZIDUserInteraction> ZIDUserInteraction();
// Installs an implementation; null puts the silent default back. Returns the
// one it replaces.
std::shared_ptr<TZIDUserInteraction> ZIDSetUserInteraction(std::shared_ptr<TZIDUserInteraction> interaction);

}  // namespace zid
