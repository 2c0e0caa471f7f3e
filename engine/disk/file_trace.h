// TZIDFileTrace: a listener for every change the engine makes to files on
// the disk, for tests that rebuild what a disk could hold after a power
// loss. The database file (database_file.h) reports its creation, writes,
// size changes and flushes; the names of files (file_names.h) report
// creations, removals, renames and directory flushes. Nothing is reported
// for an operation that failed. No listener is set in a running system: the
// calls then cost one load and a branch.
//
// A listener is process-wide and called on the thread that made the change;
// it must not call back into the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zid {

class TZIDFileTrace {
 public:
  virtual ~TZIDFileTrace() = default;
  // A new, empty file at path (replacing any file of that name).
  virtual void Created(const std::string& path) = 0;
  virtual void Wrote(const std::string& path, std::int64_t position, const void* bytes, std::size_t count) = 0;
  // Cut or extended (with zeros) to size.
  virtual void Resized(const std::string& path, std::int64_t size) = 0;
  // Blocks given to [position, position + count): a file shorter than
  // position + count grows to it, with zeros.
  virtual void Reserved(const std::string& path, std::int64_t position, std::int64_t count) = 0;
  // Every byte written to the file before is on the disk.
  virtual void Flushed(const std::string& path) = 0;
  virtual void Removed(const std::string& path) = 0;
  virtual void Renamed(const std::string& from, const std::string& to) = 0;
  // Every name created, removed or renamed in directory before is on the disk.
  virtual void DirectoryFlushed(const std::string& directory) = 0;
};

// nullptr: no listener.
void ZIDSetFileTrace(TZIDFileTrace* trace);
TZIDFileTrace* ZIDFileTraceListener();

}  // namespace zid
