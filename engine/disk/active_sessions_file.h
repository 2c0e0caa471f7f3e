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

  // Opens the file; the number of slots is the stored size, cut to what the
  // chain can hold.
  void Open(PageNo start) override;
  std::int32_t SlotCount() const { return slots_; }

 private:
  std::int32_t slots_ = 0;
};

}  // namespace zid
