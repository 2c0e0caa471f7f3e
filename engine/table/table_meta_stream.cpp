// Table metadata stream, in its fixed order.
#include "table/table_meta_stream.h"

#include "table/constraint_def.h"
#include "table/field_manager.h"
#include "table/index_def.h"
#include "table/meta_stream.h"

namespace zid {

void SaveTableMetaData(TZIDMetaStream& stream, const TZIDBaseFieldManager& fields, const TZIDIndexDefs& indexes,
                       const TZIDConstraintDefs& constraints, const TZIDPageIndexRoots& roots) {
  // The write order here must match the read order in LoadTableMetaData exactly, because the
  // stream has no tags that would let a reader find a list out of place.
  fields.FieldDefs().SaveToStream(stream);
  indexes.SaveToStream(stream);
  constraints.SaveToStream(stream);
  // The two page-index roots go last, each as a 32-bit value with its own write code.
  stream.WriteI32(roots.RecordPageIndexRoot, kWrRecordPageIndexRoot);
  stream.WriteI32(roots.BlobPageIndexRoot, kWrBlobPageIndexRoot);
}

void LoadTableMetaData(TZIDMetaStream& stream, TZIDBaseFieldManager& fields, TZIDIndexDefs& indexes,
                       TZIDConstraintDefs& constraints, TZIDPageIndexRoots& roots) {
  fields.FieldDefs().LoadFromStream(stream);
  // Prepare runs as soon as the field definitions are in, before the index and constraint lists
  // are read from the stream.
  fields.Prepare();
  indexes.LoadFromStream(stream);
  constraints.LoadFromStream(stream);
  // These reads overwrite the -1 defaults of TZIDPageIndexRoots with the stored roots.
  roots.RecordPageIndexRoot = stream.ReadI32(kRdRecordPageIndexRoot);
  roots.BlobPageIndexRoot = stream.ReadI32(kRdBlobPageIndexRoot);
}

}  // namespace zid
