// The table side of each database open in the process: one
// TZIDDatabaseData (table/database_data.h) per database data object, made
// when a cursor first needs it and shared by every cursor of every
// connection on that file while any of them holds it. Holders keep the
// engine session as well, so the database outlives its table side.
#pragma once

#include <memory>

#include "table/database_data.h"

namespace zid {

class TZIDLocalSession;

std::shared_ptr<TZIDDatabaseData> ZIDTableDatabase(TZIDLocalSession& session);

}  // namespace zid
