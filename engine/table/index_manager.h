// TZIDBaseIndexManager: the record indexes of one open table. It owns the
// table's index definitions and the index objects opened from them, keeps
// every index in step with the table's inserts, updates and deletes
// (counting each change in the definition's change snapshot), and makes
// and refreshes the temporary indexes a session asks for to read the table
// in an order no stored index serves. Building index columns from the
// field definitions happens here; the trees themselves are the index
// layer's (index/record_index.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/page_manager.h"
#include "index/record_index.h"
#include "table/field_manager.h"
#include "table/index_def.h"

namespace zid {

class TZIDBaseIndexManager {
 public:
  using ObjectIDSource = std::function<int32_t()>;

  // `tempPages` keeps the pages of temporary indexes (the table's own page
  // manager when null).
  TZIDBaseIndexManager(TZIDPageManager& pages, TZIDPageManager* tempPages, const TZIDBaseFieldManager& fields,
                       TZIDRecordKeyHost& host, ObjectIDSource nextObjectID);
  ~TZIDBaseIndexManager();
  TZIDBaseIndexManager(const TZIDBaseIndexManager&) = delete;
  TZIDBaseIndexManager& operator=(const TZIDBaseIndexManager&) = delete;

  TZIDIndexDefs& IndexDefs() { return defs_; }
  const TZIDIndexDefs& IndexDefs() const { return defs_; }
  // Replaces the definitions (closing every open index).
  void AssignIndexDefs(const TZIDIndexDefs& source);

  // The ObjectID of an index serving the order, -1 when none does.
  int32_t FindIndex(const std::vector<std::string>& fieldNames, const std::vector<std::string>& directions,
                    const std::vector<std::string>& cases, int32_t sessionId) const;
  // An index serving the order, made as a temporary index when none does.
  int32_t GetOrCreateIndex(int32_t sessionId, const std::vector<std::string>& fieldNames,
                           const std::vector<std::string>& directions, const std::vector<std::string>& cases,
                           int32_t tableChangeCount);
  int32_t CreateTemporaryIndex(int32_t sessionId, const std::vector<std::string>& fieldNames,
                               const std::vector<std::string>& directions, const std::vector<std::string>& cases,
                               int32_t tableChangeCount);

  // Appends a copy of `def` and builds its tree from the table's records;
  // on failure the definition is taken out again. The database's ObjectID
  // counter is drawn only once the index stands: the tree is built under an
  // identifier of this manager alone (below -1), so that an index refused
  // (a column naming no field or a BLOB field, a build that fails, `accept`
  // answering false for the built index) leaves the counter as it was.
  // Answers the new ObjectID (also written back into `def` with the root
  // page), or -1 when `accept` refused it and it was dropped again.
  int32_t AddIndex(int32_t sessionId, TZIDIndexDef& def, const std::function<bool(int32_t)>& accept = {});
  // The open index of an ObjectID, opened from its definition when needed;
  // 20018 "Index not found" for an unknown one.
  TZIDBTreeRecordIndex& GetIndex(int32_t objectID);
  TZIDIndexDef& Definition(int32_t objectID);
  void CloseIndex(int32_t objectID);
  void CloseAll();
  // After the pages went back (a rollback) or were read afresh: no index
  // keeps a leaf its last unique check found for the insert after it.
  void ForgetInsertSpots();
  void DropIndex(int32_t sessionId, int32_t objectID);
  void EmptyIndex(int32_t sessionId, int32_t objectID);
  void EmptyAll(int32_t sessionId);
  // Creates the tree of every definition (a table created with indexes).
  void CreateAll(int32_t sessionId);

  // Key maintenance in every index, in definition order. Each is all or
  // nothing: when one index fails, the indexes already done are put back
  // before the error passes on. With countChange each definition's change
  // snapshot moves on by one (after the second phase of an update); undoing
  // a change passes false.
  void InsertRecord(int32_t sessionId, const uint8_t* record, const RecordID& id, bool countChange = true);
  void UpdateRecord(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord, const RecordID& id,
                    bool firstPhase, bool countChange = true);
  void DeleteRecord(int32_t sessionId, const uint8_t* record, const RecordID& id, bool countChange = true);

  // Rebuilds every temporary index whose snapshot is not the table's
  // change count; true when one was rebuilt.
  bool RefreshTemporaryIndexes(int32_t sessionId, int32_t tableChangeCount);
  // Index columns naming the old field (letter case ignored) take the new name.
  void RenameField(const std::string& oldName, const std::string& newName);

  // The columns of an index as its key reference needs them: 20043 for a
  // column naming no field, 20295 for a BLOB field.
  std::vector<TZIDRecordKeyColumnInfo> ColumnsOf(const TZIDIndexDef& def) const;

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", freshly drawn.
  static std::string NewGuidText();

 private:
  TZIDPageManager& PagesFor(const TZIDIndexDef& def) const;
  std::unique_ptr<TZIDBTreeRecordIndex> OpenIndex(const TZIDIndexDef& def) const;
  void TakeOverRoot(int32_t objectID);
  // Temporary index pages are committed at once: they belong to no
  // transaction.
  void CommitTemporary(int32_t sessionId);
  void CountChange();
  // Applies step to every index in turn. When one fails, undo is applied to
  // the indexes already changed, so the change is all or nothing, and the
  // failure goes on to the caller.
  // (A template used only by this manager's own source: the steps are
  // lambdas called once per index, and wrapping them in std::function cost
  // two heap allocations per record changed.)
  template <typename Step, typename Undo>
  void ChangeEveryIndex(int32_t sessionId, const Step& step, const Undo& undo);

  TZIDPageManager& pages_;
  TZIDPageManager* tempPages_;
  const TZIDBaseFieldManager& fields_;
  TZIDRecordKeyHost& host_;
  ObjectIDSource nextObjectID_;
  int32_t provisionalID_ = -1;  // the last identifier an index was built under
  TZIDIndexDefs defs_;
  std::map<int32_t, std::unique_ptr<TZIDBTreeRecordIndex>> open_;
  bool busy_ = false;
};

}  // namespace zid
