// The queue table's fields as field definitions (queue_table_fields.h).
#include "table/queue_table_fields.h"

#include "table/field_def.h"
#include "table/field_types.h"

namespace zid {

void AddQueueTableFields(TZIDFieldDefs& fields) {
  for (const TZIDQueueTableField& q : kQueueTableFields) {
    TZIDFieldDef& f = fields.InternalAddCreated();
    f.Name = q.name;
    f.SetType(kDtString, q.length);
  }
}

}  // namespace zid
