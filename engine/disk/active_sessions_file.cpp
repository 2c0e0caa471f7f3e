// The sessions file: a direct-access file whose size is its slot count.
#include "disk/active_sessions_file.h"

#include <algorithm>

#include "common/types.h"

namespace zid {

TZIDActiveSessionsFile::TZIDActiveSessionsFile(TZIDDiskPageManager& pages)
    : TZIDInternalDBDirectAccessFile(pages, kActiveSessionListPage) {}

void TZIDActiveSessionsFile::Open(PageNo start) {
  TZIDInternalDBDirectAccessFile::Open(start);
  slots_ = std::min(GetSize(), Size());
  if (slots_ < 0) slots_ = 0;
}

}  // namespace zid
