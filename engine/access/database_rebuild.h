// Rebuilding a database file, as a repair or an old-format conversion does:
// a new file named after the old one with ".tmp" appended is built with the
// same settings, every table is copied into it while the old file is open
// exclusively (with the free-space manager's ownership override on), and
// the new file then takes the old one's name.
//
// Copying a table is table_copy.h's; another copy operation can be
// installed in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/types.h"
#include "disk/file_layout.h"

namespace zid {

class TZIDLocalSession;

// Copies the table named tableName from source into target; raises on
// failure.
using TZIDTableCopyFunction =
    std::function<void(TZIDLocalSession& source, TZIDLocalSession& target, const std::string& tableName)>;
// Installs a copy operation (an empty function puts ZIDCopyTable back).
void ZIDSetTableCopyFunction(TZIDTableCopyFunction copy);

struct TZIDRebuildSettings {
  std::string fileName;
  std::string password;
  std::uint8_t cipherCode = 0;
  std::uint16_t pageSize = kDefaultPageSize;
  std::uint16_t pagesPerExtent = kDefaultPagesPerExtent;
  std::int32_t maxConnections = kDefaultMaxConnections;
  // The copy's password and cipher when they change (a re-key); unset, the
  // copy keeps the file's own. An empty new password makes the copy
  // unencrypted.
  std::optional<std::string> newPassword;
  std::optional<std::uint8_t> newCipherCode;
};

// The name of the rebuilt copy: fileName + ".tmp".
std::string ZIDRebuildFileName(const std::string& fileName);

// "" when the file can be rebuilt now, else why not: another connection of
// this process or another process has it open, and the rebuild would
// replace it under them. Asked before anything of the file is touched; the
// rebuild's own exclusive open settles it.
std::string ZIDRebuildRefusal(const std::string& fileName);

// Rebuilds the file. progress (0..100) answers whether to go on. Returns ""
// on success, else the error text of a copy that failed or was stopped (the
// ".tmp" file is then deleted and the old file kept). Raises when the new
// file cannot be made or cannot take the old one's place.
std::string ZIDRebuildDatabaseFile(const TZIDRebuildSettings& settings, const std::function<bool(int)>& progress);

}  // namespace zid
