// TZIDBaseConstraintManager: the constraints of one open table (primary
// key, unique key, not null, check) and the check of a record against them,
// in list order, before it is inserted or updated. Resolving constraint
// definitions against the table's fields and indexes when a table takes
// them is here too. The definitions and their stored form are
// constraint_def.h's; the unique tests are the indexes' (index_manager.h).
#pragma once

#include <cstdint>
#include <string>

#include "disk/record_id.h"
#include "table/constraint_def.h"
#include "table/field_manager.h"

namespace zid {

class TZIDBaseIndexManager;

class TZIDBaseConstraintManager {
 public:
  TZIDBaseConstraintManager(const TZIDBaseFieldManager& fields, TZIDBaseIndexManager& indexes)
      : fields_(fields), indexes_(indexes) {}

  TZIDConstraintDefs& ConstraintDefs() { return defs_; }
  const TZIDConstraintDefs& ConstraintDefs() const { return defs_; }

  // Resolves one constraint by name against the table: key columns and
  // fields get their ObjectIDs, the backing index its ObjectID (30325,
  // 30326, 30331, 30332, 30027 when something is missing).
  void Resolve(TZIDConstraintDef& constraint) const;

  // Checks a new or changed record. The first violation raises (raise set)
  // or makes the answer false. `recordCount` is the table's; `oldRecord` is
  // the record before an update (null for an insert).
  bool Check(int32_t sessionId, const uint8_t* newRecord, bool raise, bool insert, const uint8_t* oldRecord,
             int64_t recordCount) const;

 private:
  int FieldNoOfID(int32_t objectID, int code) const;
  bool KeyFree(int32_t sessionId, const TZIDConstraintDef& c, const uint8_t* newRecord, bool insert,
               const uint8_t* oldRecord) const;

  const TZIDBaseFieldManager& fields_;
  TZIDBaseIndexManager& indexes_;
  TZIDConstraintDefs defs_;
};

}  // namespace zid
