// Whether a command may change a database file, found out before anything
// is written, and said in words: the file read-only for this user or on a
// read-only file system, its directory read-only (a writer makes the redo
// log FILE-log beside the file, a rebuild FILE.tmp), or the file in use by
// another program, named by process when /proc tells which. The engine
// itself opens such a file read-only without a word, and a write through
// it then fails with a low-level error after the file may have grown.
#pragma once

#include <stdexcept>
#include <string>

namespace zid::tool {

// A command refused before it changed anything; RunReportingErrors prints
// it as "Error: " and the text.
class ZidRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "" when this process may write the file and create files beside it;
// otherwise what stands in the way, ending "; nothing was changed". A file
// that does not exist is left to the open, which says so.
std::string WriteRefusal(const std::string& file);

// The line for a file that another program has open (its open came out
// read-only): "FILE is in use by another program (vostrelinha, pid 1234)
// ...". The processes are found by the file's identity in /proc.
std::string InUseRefusal(const std::string& file);

// The other processes that have the file open, as "NAME, pid N" joined by
// "; "; "" when none is found (or /proc is not readable).
std::string ProcessesUsing(const std::string& file);

}  // namespace zid::tool
