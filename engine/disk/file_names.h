// Names of database files on the disk: creating, removing and renaming
// them, and making such a change outlive a power loss. A new name, a
// removal or a rename is on the disk only once the directory that holds it
// has been flushed (POSIX leaves it to the file system otherwise); the
// redo log and the rebuild of a file flush it where their safety depends on
// a name (see redo_log.h for the order). Each change is reported to the
// file trace (file_trace.h).
#pragma once

#include <string>

namespace zid {

// Creates an empty file at path unless one is there; true when it was
// created. 30364 on failure.
bool ZIDCreateFileIfMissing(const std::string& path);
// Removes the file; true when it was there. A file that cannot be removed
// raises 30365.
bool ZIDRemoveFile(const std::string& path);
// Renames from to to, replacing to. 30365 on failure.
void ZIDRenameFile(const std::string& from, const std::string& to);
// Flushes the data of the file named path (a file written and closed
// before it is renamed into place). 30379 on failure.
void ZIDFlushFileNamed(const std::string& path);
// Flushes the directory holding path, so that the names created, removed
// or renamed in it are on the disk. 30379 on failure; file systems that
// cannot flush a directory (EINVAL) keep their names by other means and
// are not reported.
void ZIDFlushDirectoryOf(const std::string& path);

}  // namespace zid
