// The redo log beside a file, as `zid check` reports it: commits waiting
// for the next writer, damage, or a log that belongs to another file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zid::tool {

// Adds a fault line for a damaged log or a log of another file, and tells
// out how many commits wait in a sound one. False when the log is damaged
// (the file cannot be read as committed).
bool CheckRedoLog(const std::string& file, std::vector<std::string>& faults, std::ostream& out);

}  // namespace zid::tool
