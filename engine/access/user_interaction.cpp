// The silent default of the user interaction and the process-wide slot that
// holds the installed one.
#include "access/user_interaction.h"

#include <mutex>
#include <utility>

namespace zid {
namespace {

// Every call does nothing, and SetProgress always reports true, so an operation waiting on this
// window is never aborted.
class TZIDSilentWaitWindow : public TZIDWaitWindow {
 public:
  void SetMessage(const std::string&) override {}
  bool SetProgress(int) override { return true; }
};

std::mutex& SlotLock() {
  static std::mutex lock;
  return lock;
}

// The function-local static is built with a fresh default on first use. SlotLock guards every read
// and swap of it, because copying and replacing the same shared_ptr from two threads at once would
// race.
std::shared_ptr<TZIDUserInteraction>& Slot() {
  static std::shared_ptr<TZIDUserInteraction> slot = std::make_shared<TZIDUserInteraction>();
  return slot;
}

}  // namespace

bool TZIDUserInteraction::AskYesNo(const std::string&) { return false; }
void TZIDUserInteraction::ShowInformation(const std::string&) {}
void TZIDUserInteraction::ShowWarning(const std::string&) {}
bool TZIDUserInteraction::AskPassword(std::string&) { return false; }
std::unique_ptr<TZIDWaitWindow> TZIDUserInteraction::BeginWait(const std::string&) {
  return std::make_unique<TZIDSilentWaitWindow>();
}

std::shared_ptr<TZIDUserInteraction> ZIDUserInteraction() {
  std::lock_guard guard(SlotLock());
  return Slot();
}

std::shared_ptr<TZIDUserInteraction> ZIDSetUserInteraction(std::shared_ptr<TZIDUserInteraction> interaction) {
  std::lock_guard guard(SlotLock());
  // A null argument is replaced by a new silent default, so the slot is never empty and callers of
  // ZIDUserInteraction need no null check.
  if (!interaction) interaction = std::make_shared<TZIDUserInteraction>();
  return std::exchange(Slot(), std::move(interaction));
}

}  // namespace zid
