// How a command opens a database file: through a connection of its own,
// silent (no prompts), single-user, with the --password given, read-only
// when the command only reads. A command that writes is refused
// (ZidRefusal, write_access.h) before anything is written when the file or
// its directory is read-only, or when another program has the file open.
#pragma once

#include <string>

namespace zid {
class TZIDDatabase;
}

namespace zid::tool {

void OpenDatabase(TZIDDatabase& db, const std::string& file, const std::string& command, bool readOnly);

}  // namespace zid::tool
