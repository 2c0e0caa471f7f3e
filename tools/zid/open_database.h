// How a command opens a database file: through a connection of its own,
// silent (no prompts), single-user, with the --password given, read-only
// when the command only reads.
#pragma once

#include <string>

namespace zid {
class TZIDDatabase;
}

namespace zid::tool {

void OpenDatabase(TZIDDatabase& db, const std::string& file, const std::string& command, bool readOnly);

}  // namespace zid::tool
