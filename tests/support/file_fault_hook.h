// A file fault hook for one scope: set when made, reset when the scope ends
// however it ends (a failed ASSERT_ returns at once), so that no later test
// runs with a hook that reads a finished test's locals.
#pragma once

#include <utility>

#include "disk/database_file.h"

namespace zid::test {

class ScopedFileFaultHook {
 public:
  explicit ScopedFileFaultHook(TZIDFileFaultHook hook) { ZIDSetFileFaultHook(std::move(hook)); }
  ~ScopedFileFaultHook() { Reset(); }
  ScopedFileFaultHook(const ScopedFileFaultHook&) = delete;
  ScopedFileFaultHook& operator=(const ScopedFileFaultHook&) = delete;
  // Takes the hook away before the scope ends.
  void Reset() { ZIDSetFileFaultHook(nullptr); }
};

}  // namespace zid::test
