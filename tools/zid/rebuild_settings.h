// The settings a rebuild of a file keeps (page size, extent, cipher,
// connections, password), read from the file itself; shared by `zid
// repair` and `zid compact`.
#pragma once

#include <string>

#include "access/database_rebuild.h"

namespace zid::tool {

TZIDRebuildSettings ReadRebuildSettings(const std::string& file, const std::string& password);

}  // namespace zid::tool
