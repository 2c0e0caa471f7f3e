// The sessions file: a direct-access file whose size is its slot count.
#include "disk/active_sessions_file.h"

#include "common/types.h"

namespace zid {

TZIDActiveSessionsFile::TZIDActiveSessionsFile(TZIDDiskPageManager& pages)
    : TZIDInternalDBDirectAccessFile(pages, kActiveSessionListPage) {}

}  // namespace zid
