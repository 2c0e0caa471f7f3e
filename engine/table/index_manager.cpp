// The record indexes of one table: definitions, open index objects, key
// maintenance in every index, temporary indexes.
#include "table/index_manager.h"

#include <cstdio>
#include <random>

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/collation.h"
#include "table/field_types.h"

namespace zid {

// tempPages may be null, in which case temporary indexes use pages like any other index.
// nextObjectID is called only once an added index stands.
TZIDBaseIndexManager::TZIDBaseIndexManager(TZIDPageManager& pages, TZIDPageManager* tempPages,
                                           const TZIDBaseFieldManager& fields, TZIDRecordKeyHost& host,
                                           ObjectIDSource nextObjectID)
    : pages_(pages), tempPages_(tempPages), fields_(fields), host_(host), nextObjectID_(std::move(nextObjectID)) {}

TZIDBaseIndexManager::~TZIDBaseIndexManager() = default;

void TZIDBaseIndexManager::AssignIndexDefs(const TZIDIndexDefs& source) {
  // Open trees were built from the old definitions' columns and roots, so they are closed before
  // the definitions change.
  CloseAll();
  defs_.Assign(source);
}

TZIDPageManager& TZIDBaseIndexManager::PagesFor(const TZIDIndexDef& def) const {
  return def.Temporary && tempPages_ ? *tempPages_ : pages_;
}

std::vector<TZIDRecordKeyColumnInfo> TZIDBaseIndexManager::ColumnsOf(const TZIDIndexDef& def) const {
  std::vector<TZIDRecordKeyColumnInfo> columns;
  const TZIDFieldDefs& fieldDefs = fields_.FieldDefs();
  for (const TZIDIndexColumn& column : def.Columns) {
    // Columns are resolved by name on each open, so a renamed or moved field is picked up the next
    // time the index is opened.
    const int fieldNo = fieldDefs.IndexOfName(column.FieldName);
    if (fieldNo < 0) throw EZIDException(kNativeIndexFieldNotFound, "Cannot find index field '%s'", column.FieldName);
    const TZIDFieldDef& f = fieldDefs[fieldNo];
    // BLOB, MEMO and WIDEMEMO fields are refused; a field that cannot be found raises before this
    // check.
    if (IsBlobStorageType(f.StorageType())) {
      throw EZIDException(kNativeIndexBlobField,
                          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported "
                          "yet, please use CAST(blob_field, string) function to convert BLOB field to a "
                          "string expression before indexing.",
                          column.FieldName);
    }
    TZIDRecordKeyColumnInfo s;
    s.RecordOffset = f.MemoryOffset;
    s.FieldNo = fieldNo;
    s.MemoryDataSize = f.MemoryDataSize();
    s.MaxIndexedSize = column.MaxIndexedSize;
    s.StorageType = f.StorageType();
    s.Descending = column.Descending;
    s.CaseInsensitive = column.CaseInsensitive;
    columns.push_back(s);
  }
  return columns;
}

std::unique_ptr<TZIDBTreeRecordIndex> TZIDBaseIndexManager::OpenIndex(const TZIDIndexDef& def) const {
  TZIDRecordIndexInfo info;
  info.ObjectID = def.ObjectID;
  info.Name = def.Name;
  info.Unique = def.Unique;
  info.Primary = def.Primary;
  info.Temporary = def.Temporary;
  info.RootPageNo = def.RootPageNo;
  // A RootPageNo of -1 stands for a tree that has not been created yet.
  return std::make_unique<TZIDBTreeRecordIndex>(PagesFor(def), host_, std::move(info), ColumnsOf(def));
}

TZIDIndexDef& TZIDBaseIndexManager::Definition(int32_t objectID) {
  const int i = defs_.IndexOfObjectID(objectID);
  if (i < 0) throw EZIDException(kNativeIndexNotFound, "Index not found");
  // The reference stays valid only until this definition is deleted or replaced in defs_.
  return defs_[i];
}

// Opens lazily and caches by ObjectID; later calls reuse the same object until it is closed.
TZIDBTreeRecordIndex& TZIDBaseIndexManager::GetIndex(int32_t objectID) {
  auto it = open_.find(objectID);
  if (it != open_.end()) return *it->second;
  auto index = OpenIndex(Definition(objectID));
  return *open_.emplace(objectID, std::move(index)).first->second;
}

void TZIDBaseIndexManager::TakeOverRoot(int32_t objectID) {
  auto it = open_.find(objectID);
  // Creating, emptying or changing a tree can move its root, so callers copy it back after each
  // such step; an index that is not open has nothing to copy.
  if (it != open_.end()) Definition(objectID).RootPageNo = it->second->RootPageNo();
}

// Closing discards the open object, so anything not already copied into the definition by
// TakeOverRoot is lost.
void TZIDBaseIndexManager::CloseIndex(int32_t objectID) { open_.erase(objectID); }

void TZIDBaseIndexManager::CloseAll() { open_.clear(); }

void TZIDBaseIndexManager::ForgetInsertSpots() {
  for (auto& [objectID, index] : open_) index->ForgetInsertSpot();
}

int32_t TZIDBaseIndexManager::FindIndex(const std::vector<std::string>& fieldNames,
                                        const std::vector<std::string>& directions,
                                        const std::vector<std::string>& cases, int32_t sessionId) const {
  // Passes the addresses of references, so the null checks in FindIndexFor cannot fire from here.
  return defs_.FindIndexFor(&fieldNames, &directions, &cases, fields_.FieldDefs(), sessionId);
}

int32_t TZIDBaseIndexManager::GetOrCreateIndex(int32_t sessionId, const std::vector<std::string>& fieldNames,
                                               const std::vector<std::string>& directions,
                                               const std::vector<std::string>& cases, int32_t tableChangeCount) {
  const int32_t found = FindIndex(fieldNames, directions, cases, sessionId);
  if (found != -1) return found;
  // Returns the ObjectID of an existing index when one serves, otherwise that of the new temporary
  // index; a failure raises.
  return CreateTemporaryIndex(sessionId, fieldNames, directions, cases, tableChangeCount);
}

std::string TZIDBaseIndexManager::NewGuidText() {
  // Each thread has its own generator, seeded once from random_device.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  uint8_t b[16];
  // Two 64-bit draws fill the 16 bytes, lowest byte first.
  for (int i = 0; i < 16; i += 8) {
    const uint64_t v = random();
    for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant
  char text[40];
  // Braces, 32 hex digits and four hyphens make 38 characters, which leaves room for the
  // terminator in 40.
  std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

int32_t TZIDBaseIndexManager::CreateTemporaryIndex(int32_t sessionId, const std::vector<std::string>& fieldNames,
                                                   const std::vector<std::string>& directions,
                                                   const std::vector<std::string>& cases, int32_t tableChangeCount) {
  TZIDIndexDef def;
  TZIDIndexDefs::BuildIndexDef(def, fieldNames, directions, cases);
  do {
    def.Name = "TEMPORARY_INDEX_" + NewGuidText();
  } while (defs_.IndexOfName(def.Name) >= 0);
  def.Temporary = true;
  def.Unique = false;
  def.Primary = false;
  def.OwnerSession = sessionId;
  // Recording the table's change count marks the new index as current for RefreshTemporaryIndexes.
  def.ChangeSnapshot = tableChangeCount;
  return AddIndex(sessionId, def);
}

int32_t TZIDBaseIndexManager::AddIndex(int32_t sessionId, TZIDIndexDef& def,
                                       const std::function<bool(int32_t)>& accept) {
  ColumnsOf(def);  // a column that cannot be indexed fails before anything is built
  auto item = std::make_unique<TZIDIndexDef>();
  item->Assign(def);
  // Each added index starts under a provisional identifier one below the last, and its tree is
  // built afresh whatever root def carried.
  item->ObjectID = --provisionalID_;
  item->RootPageNo = -1;
  const int32_t provisional = item->ObjectID;
  defs_.Add(std::move(item));
  // takeOut closes the tree and removes the provisional definition, leaving defs_ as it was before
  // the call.
  auto takeOut = [&] {
    CloseIndex(provisional);
    const int i = defs_.IndexOfObjectID(provisional);
    if (i >= 0) defs_.Delete(i);
  };
  try {
    TZIDBTreeRecordIndex& index = GetIndex(provisional);
    // Building, copying the root and committing temporary pages act as one unit: if any of them
    // fails, the definition is removed and the exception passes on.
    index.Create(sessionId, true);
    TakeOverRoot(provisional);
    CommitTemporary(sessionId);
  } catch (...) {
    takeOut();
    throw;
  }
  // When accept rejects the index, its tree and definition are dropped and -1 tells the caller
  // nothing was added.
  if (accept && !accept(provisional)) {
    DropIndex(sessionId, provisional);
    return -1;
  }
  // The index stands: it takes its identifier. The open tree was made under
  // the provisional one and is opened again by the new one when next used.
  CloseIndex(provisional);
  int32_t objectID = -1;
  try {
    objectID = nextObjectID_();
  } catch (...) {
    // If no identifier can be had, the finished index is dropped so that no provisional entry
    // stays behind.
    DropIndex(sessionId, provisional);
    throw;
  }
  Definition(provisional).ObjectID = objectID;
  // Copies the final definition, with its ObjectID and root page, back into the caller's def.
  def.Assign(Definition(objectID));
  return objectID;
}

void TZIDBaseIndexManager::DropIndex(int32_t sessionId, int32_t objectID) {
  TZIDIndexDef& def = Definition(objectID);
  // A root of -1 means no tree exists, so only the definition is removed.
  if (def.RootPageNo != -1) GetIndex(objectID).Drop(sessionId);
  CloseIndex(objectID);
  defs_.Delete(defs_.IndexOfObjectID(objectID));
  // Pending temporary pages of the session are committed even when the dropped index was
  // permanent.
  CommitTemporary(sessionId);
}

void TZIDBaseIndexManager::EmptyIndex(int32_t sessionId, int32_t objectID) {
  GetIndex(objectID).Empty(sessionId);
  // The root is copied back before closing, because the close discards the open tree.
  TakeOverRoot(objectID);
  CloseIndex(objectID);
  CommitTemporary(sessionId);
}

void TZIDBaseIndexManager::EmptyAll(int32_t sessionId) {
  for (int i = 0; i < defs_.Count(); ++i) {
    // Every snapshot is reset to 0, so unless the table's change count is 0, the next refresh
    // rebuilds each temporary index.
    defs_[i].ChangeSnapshot = 0;
    EmptyIndex(sessionId, defs_[i].ObjectID);
  }
}

void TZIDBaseIndexManager::CreateAll(int32_t sessionId) {
  for (int i = 0; i < defs_.Count(); ++i) {
    const int32_t objectID = defs_[i].ObjectID;
    // Every index, permanent or temporary, gets its tree; no temporary pages are committed here.
    GetIndex(objectID).Create(sessionId, false);
    TakeOverRoot(objectID);
  }
}

void TZIDBaseIndexManager::CommitTemporary(int32_t sessionId) {
  // Does nothing when there is no temporary page manager or the session has no uncommitted
  // temporary pages.
  if (tempPages_ && tempPages_->HasUncommittedPages(sessionId)) tempPages_->Commit(sessionId);
}

void TZIDBaseIndexManager::CountChange() {
  // Every definition's snapshot moves forward. A temporary index kept up to date by the record
  // methods therefore stays equal to a table change count that also rises by one per counted
  // change.
  for (int i = 0; i < defs_.Count(); ++i) ++defs_[i].ChangeSnapshot;
}

template <typename Step, typename Undo>
void TZIDBaseIndexManager::ChangeEveryIndex(int32_t sessionId, const Step& step, const Undo& undo) {
  // done counts the indexes changed in full; the index whose step throws is not undone.
  int done = 0;
  try {
    for (; done < defs_.Count(); ++done) {
      const int32_t objectID = defs_[done].ObjectID;
      step(GetIndex(objectID));
      TakeOverRoot(objectID);
    }
  } catch (...) {
    // Undo runs only on the indexes already changed, in the order they were changed. A failing
    // undo is ignored so the rest still run, and the original exception is the one rethrown.
    for (int i = 0; i < done; ++i) {
      try {
        undo(GetIndex(defs_[i].ObjectID));
        TakeOverRoot(defs_[i].ObjectID);
      } catch (...) {}
    }
    // Temporary pages touched by the steps and the undos are committed before the error goes on.
    CommitTemporary(sessionId);
    throw;
  }
  CommitTemporary(sessionId);
}

void TZIDBaseIndexManager::InsertRecord(int32_t sessionId, const uint8_t* record, const RecordID& id,
                                        bool countChange) {
  // Deletion is the inverse of key insertion, so a failure in the third of three indexes deletes
  // the key again from the first two.
  ChangeEveryIndex(
      sessionId, [&](TZIDBTreeRecordIndex& index) { index.InsertKey(sessionId, record, id); },
      [&](TZIDBTreeRecordIndex& index) { index.DeleteKey(sessionId, record, id); });
  if (countChange) CountChange();
}

void TZIDBaseIndexManager::UpdateRecord(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord,
                                        const RecordID& id, bool firstPhase, bool countChange) {
  // The other phase with the records swapped undoes what was done: the old
  // keys taken out go back in, the new keys put in come out again.
  ChangeEveryIndex(
      sessionId, [&](TZIDBTreeRecordIndex& index) { index.UpdateKey(sessionId, oldRecord, newRecord, id, firstPhase); },
      [&](TZIDBTreeRecordIndex& index) { index.UpdateKey(sessionId, newRecord, oldRecord, id, !firstPhase); });
  // Counts once per update, at the second phase.
  if (!firstPhase && countChange) CountChange();
}

void TZIDBaseIndexManager::DeleteRecord(int32_t sessionId, const uint8_t* record, const RecordID& id,
                                        bool countChange) {
  ChangeEveryIndex(
      sessionId, [&](TZIDBTreeRecordIndex& index) { index.DeleteKey(sessionId, record, id); },
      [&](TZIDBTreeRecordIndex& index) { index.InsertKey(sessionId, record, id); });
  if (countChange) CountChange();
}

bool TZIDBaseIndexManager::RefreshTemporaryIndexes(int32_t sessionId, int32_t tableChangeCount) {
  // A call made while a rebuild is running returns false at once instead of starting another.
  if (busy_) return false;
  bool rebuilt = false;
  for (int i = 0; i < defs_.Count(); ++i) {
    TZIDIndexDef& def = defs_[i];
    // Permanent indexes, and temporary ones whose snapshot equals the table's count, are left
    // alone.
    if (!def.Temporary || def.ChangeSnapshot == tableChangeCount) continue;
    busy_ = true;
    try {
      GetIndex(def.ObjectID).Rebuild(sessionId);
      TakeOverRoot(def.ObjectID);
    } catch (...) {
      // On failure the guard is lowered and the snapshot is kept, so the next refresh tries this
      // index again.
      busy_ = false;
      throw;
    }
    def.ChangeSnapshot = tableChangeCount;
    busy_ = false;
    rebuilt = true;
  }
  CommitTemporary(sessionId);
  return rebuilt;
}

void TZIDBaseIndexManager::RenameField(const std::string& oldName, const std::string& newName) {
  for (int i = 0; i < defs_.Count(); ++i) {
    bool changed = false;
    for (TZIDIndexColumn& column : defs_[i].Columns) {
      // Names match without regard to case, and one index may have several columns renamed.
      if (SameNameIgnoringCase(column.FieldName, oldName)) {
        column.FieldName = newName;
        changed = true;
      }
    }
    // Changed indexes are closed because their open tree still holds the column layout from
    // ColumnsOf; the next GetIndex resolves the new name.
    if (changed) CloseIndex(defs_[i].ObjectID);
  }
}

}  // namespace zid
