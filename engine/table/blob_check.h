// The integrity check of a table's BLOB storage, shared by `zid check` and
// the tests: every BLOB reference of every record is followed (its page is
// a BLOB page, the small item is on it, a large value's page list lies
// inside the file, holds BLOB pages only and matches the stored size), no
// page serves two values, and the BLOB page index lists exactly the
// small-BLOB pages the records use, each with the bytes its items take and
// no item that no record names. Faults come back as lines, a record named
// by its number from 1 in the table's storage order; the pages the
// values occupy are added to `reached` so the caller can compare them with
// the free-space map. Nothing is changed.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/types.h"

namespace zid {

class TZIDDiskTableData;

void ZIDCheckTableBlobs(TZIDDiskTableData& table, SessionID session, const std::string& where,
                        std::vector<std::string>& faults, std::set<PageNo>& reached);

}  // namespace zid
