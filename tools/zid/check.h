// The integrity check behind `zid check`, shared with `zid repair`, which
// checks what it rebuilt before it says so.
#pragma once

#include <string>
#include <vector>

namespace zid::tool {

// The faults found in the file, one line each (none: the file is sound).
// The file is opened read-only with the password; raises when it cannot be
// opened at all. notes, when given, takes what is told that is no fault
// (pages allocated by a transaction not committed, reclaimable).
std::vector<std::string> ZidFileFaults(const std::string& file, const std::string& password,
                                       std::vector<std::string>* notes = nullptr);

// A table list entry's name as a fault line shows it: bytes outside
// printable ASCII as \xNN.
std::string ZidShownName(const std::string& name);

}  // namespace zid::tool
