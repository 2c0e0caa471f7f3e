// TZIDActiveSessionsFile: the direct-access internal file (page type 5) whose
// byte s stands for session slot s of the database. Its content is never
// written; connected sessions lock their slot byte, a single-user process
// locks them all, and the whole-file lock guards every change of slots. The
// rules for taking slots are the database's (disk_database_data.h).
#pragma once

#include <cstdint>

#include "disk/internal_file.h"

namespace zid {

class TZIDActiveSessionsFile : public TZIDInternalDBDirectAccessFile {
 public:
  explicit TZIDActiveSessionsFile(TZIDDiskPageManager& pages);

  // The number of slots: the stored size, cut at open to what the chain can
  // hold.
  std::int32_t SlotCount() const { return Size(); }
};

}  // namespace zid
