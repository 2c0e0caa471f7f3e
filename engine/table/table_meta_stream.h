// The table metadata stream: the whole description of one table as the
// bytes its metadata file holds - field list, index list, constraint list,
// then the roots of the record page index and the BLOB page index. It has
// no header, version or checksum; its length is the file's. Keeping the
// bytes in the database (the internal file, compressed with algorithm 1 at
// level 1) and the counters file beside it are the disk layer's.
#pragma once

#include <cstdint>

namespace zid {

class TZIDMetaStream;
class TZIDBaseFieldManager;
class TZIDIndexDefs;
class TZIDConstraintDefs;

struct TZIDPageIndexRoots {
  int32_t RecordPageIndexRoot = -1;
  int32_t BlobPageIndexRoot = -1;
};

void SaveTableMetaData(TZIDMetaStream& stream, const TZIDBaseFieldManager& fields, const TZIDIndexDefs& indexes,
                       const TZIDConstraintDefs& constraints, const TZIDPageIndexRoots& roots);

// Loads into fresh lists; after the field list the record layout is
// computed and the autoinc counters start from each field's initial value
// (the counters file, read next by the caller, then replaces them).
void LoadTableMetaData(TZIDMetaStream& stream, TZIDBaseFieldManager& fields, TZIDIndexDefs& indexes,
                       TZIDConstraintDefs& constraints, TZIDPageIndexRoots& roots);

}  // namespace zid
