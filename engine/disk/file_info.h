// A look at a database file's preamble, and at the redo log beside it,
// without opening the database: no password, nothing written. For tools
// that report what a file holds; the page manager does its own, stricter
// open.
#pragma once

#include <cstdint>
#include <string>

#include "disk/file_layout.h"
#include "disk/redo_log.h"

namespace zid {

struct TZIDDatabaseFileInfo {
  std::int64_t HeaderPosition = 0;
  TZIDFileHeader Header;
  TZIDCryptoBlock CryptoBlock;
  std::uint16_t LockAreaSize = 0;
  std::int32_t NextObjectID = 0;
};

// Reads the preamble of the file. Raises the engine's errors: 30364 when it
// cannot be opened, 10464 / 30439 / 30400 when a part cannot be read, 10470
// for a wrong signature.
TZIDDatabaseFileInfo ReadDatabaseFileInfo(const std::string& fileName);

// The redo log beside a file, read against the file's header as it stands
// (nothing written): whether there is one, how many whole records wait in
// it for the next writer, and how it ends (damage, a log of another file).
// The header and the log are read as one view, under the commit and
// allocation locks that writers hold while they change either, so that a
// checkpoint or a close beside it never makes a live log look like
// another file's. Raises what ReadDatabaseFileInfo raises, and 20231 when
// the locks cannot be had within the standard wait.
struct TZIDRedoLogInfo {
  bool present = false;
  int records = 0;
  TZIDLogScan scan;
};
TZIDRedoLogInfo ReadRedoLogInfo(const std::string& fileName);

}  // namespace zid
