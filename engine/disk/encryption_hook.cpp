// The process-wide encryption hook.
#include "disk/encryption_hook.h"

#include <atomic>

#include "common/exception.h"

namespace zid {
namespace {
std::atomic<TZIDEncryptionHook*> gHook{nullptr};
}

TZIDEncryptionHook* ZIDSetEncryptionHook(TZIDEncryptionHook* hook) { return gHook.exchange(hook); }

TZIDEncryptionHook* ZIDEncryptionHook() { return gHook.load(); }

TZIDEncryptionHook& ZIDRequireEncryptionHook() {
  TZIDEncryptionHook* hook = gHook.load();
  if (!hook) throw EZIDException(30448, "Encryption is not available: no cipher is installed");
  return *hook;
}

}  // namespace zid
