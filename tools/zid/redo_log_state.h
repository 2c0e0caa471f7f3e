// The redo log beside a file, as `zid check` reports it: commits waiting
// for the next writer, damage, or a log that belongs to another file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zid::tool {

// Adds a fault line for a damaged log or a log of another file, and tells
// out how many commits wait in a sound one. False when the log is damaged
// (the file cannot be read as committed). keyGiven: the caller holds a
// password for the file, so commits of an encrypted file's log are read
// through with it rather than waiting for one.
bool CheckRedoLog(const std::string& file, std::vector<std::string>& faults, std::ostream& out, bool keyGiven);

}  // namespace zid::tool
