// TZIDBaseSession: what the disk engine knows of a session that attaches to
// an open database: the connection options it asks for, the session ID and
// needs-repair flag the database gives back, and its transaction flag. The
// access layer's engine session derives from it (and adds the last-value
// store); the rules of attaching are the database's (disk_database_data.h).
#pragma once

#include <cstdint>
#include <string>

#include "common/types.h"
#include "disk/file_layout.h"

namespace zid {

class TZIDDiskDatabaseData;

class TZIDBaseSession {
 public:
  virtual ~TZIDBaseSession() = default;

  // Asked for by the session.
  std::string databaseName;
  std::string fileName;
  std::string sessionName;  // kept only in multi-user mode
  std::string password;     // empty: the file is not encrypted
  std::uint8_t cipherCode = 0;
  bool readOnly = false;
  bool exclusive = false;
  bool multiUser = false;
  std::int32_t maxConnections = kDefaultMaxConnections;
  std::uint16_t pageSize = kDefaultPageSize;
  std::uint16_t pagesPerExtent = kDefaultPagesPerExtent;

  // Given back by the database when the session attaches.
  SessionID sessionID = kInvalidSessionID;
  bool needsRepair = false;
  double fileVersion = 0;
  TZIDDiskDatabaseData* database = nullptr;

  bool inTransaction = false;
  // Whether this session's commits force the file to the disk before they
  // return (single-user always, multi-user when the caller asks). Off trades
  // the durability of the last commits on a power loss for speed; the file
  // stays consistent for the process itself either way.
  bool flushOnCommit = true;
  // Temporary structures (a table's temporary indexes): bytes kept in
  // memory before they go to a temporary file, and no file at all.
  std::int64_t tempMemoryBudget = 16 << 20;
  bool disableTempFiles = false;
};

}  // namespace zid
