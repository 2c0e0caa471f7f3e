// Rebuilding a file from zid, shared by `zid repair` and `zid compact`:
// the settings the rebuild keeps (page size, extent, cipher, connections,
// password) read from the file itself, and the rebuild with a progress bar
// on a terminal.
#pragma once

#include <string>

#include "access/database_rebuild.h"

namespace zid::tool {

// ZidRefusal (write_access.h) when the file or its directory is read-only.
TZIDRebuildSettings ReadRebuildSettings(const std::string& file, const std::string& password);

// Rebuilds through FILE.tmp; "" when done, else why it stopped.
std::string RebuildShowingProgress(const TZIDRebuildSettings& settings, const std::string& label);

}  // namespace zid::tool
