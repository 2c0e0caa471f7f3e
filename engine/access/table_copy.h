// Copying one table from one open database into another, as a rebuild
// (repair or old-format conversion) does: the table is opened in the source
// with a repair request (its page index checked and rebuilt when it does not
// add up), created in the target with the same field, index and constraint
// definitions, and every record the source yields is inserted as it is.
// A copy that cannot keep every record and BLOB value the source's counters
// promise fails instead of leaving them behind; every value kept is read
// through to its end first (each compressed block's checksum), so that a
// value no reader could read is not carried over as if it were sound.
// The rebuild itself (database_rebuild.h) decides which tables and when.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zid {

class TZIDLocalSession;

// A BLOB value the copy could not read: the record counted from 1 in the
// table's storage order (as a walk without an index meets it), the field's
// name and the reader's error.
struct TZIDUnreadableBlob {
  int64_t record = 0;
  std::string field;
  std::string reason;
};

struct TZIDTableCopyOptions {
  // The table's name in the target; empty: the source's name.
  std::string targetName;
  // Without it, a BLOB value that cannot be read fails the copy. With it,
  // the record is kept with that field NULL and the loss is handed here.
  std::function<void(const TZIDUnreadableBlob&)> emptyUnreadableBlob;
};

// Raises on failure; the target is then incomplete and the caller drops it.
void ZIDCopyTable(TZIDLocalSession& source, TZIDLocalSession& target, const std::string& tableName,
                  const TZIDTableCopyOptions& options = {});

}  // namespace zid
