// Copying one table from one open database into another, as a rebuild
// (repair or old-format conversion) does: the table is opened in the source
// with a repair request (its page index checked and rebuilt when it does not
// add up), created in the target with the same field, index and constraint
// definitions, and every record the source yields is inserted as it is.
// A copy that cannot keep every record and BLOB value the source's counters
// promise fails instead of leaving them behind.
// The rebuild itself (database_rebuild.h) decides which tables and when.
#pragma once

#include <string>

namespace zid {

class TZIDLocalSession;

// Raises on failure; the target is then incomplete and the caller drops it.
void ZIDCopyTable(TZIDLocalSession& source, TZIDLocalSession& target, const std::string& tableName);

}  // namespace zid
