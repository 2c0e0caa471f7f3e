// TZIDBTreeRecordIndex: one record index of a table, a B-tree whose entries
// are (key of a row, the row's RecordID). It keeps its key reference and a
// copy of what it needs of the index definition (the root page number
// lives there), and offers what the table and the cursor ask of an index:
// create, drop, empty and rebuild the tree; step to the next or previous
// row in key order; find a row's path and record number; the row at a
// record number; key checks for unique indexes; key maintenance for
// inserts, updates and deletes; searches and range estimates.
//
// Which indexes a table has, and keeping them all in step, is the index
// manager's (table/index_manager.h). Every operation takes the caller's
// session ID and hands it to the page manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/page_manager.h"
#include "disk/record_id.h"
#include "index/btree.h"
#include "index/get_record.h"
#include "index/index_position_cache.h"
#include "index/record_key_ref.h"
#include "index/search_kind.h"

namespace zid {

// What the index keeps of its definition.
struct TZIDRecordIndexInfo {
  int32_t ObjectID = -1;
  std::string Name;
  bool Unique = false;
  bool Primary = false;
  bool Temporary = false;
  int32_t RootPageNo = -1;
};

// One bound of a search: a memory record holding the key values, how many
// leading columns count (-1: all), the search kind and whether text values
// are prefixes.
struct TZIDScanSearchCondition {
  const uint8_t* Record = nullptr;
  int32_t Columns = -1;
  TZIDSearchKind Kind = TZIDSearchKind::skEqual;
  bool Partial = false;
};

// The state of one range scan over an index.
struct TZIDIndexScanState {
  bool Started = false;
  bool Forward = true;
  TZIDKeyPath Path;
  TZIDKeyPath EndPath;
  bool HasEnd = false;
};

class TZIDBTreeRecordIndex {
 public:
  TZIDBTreeRecordIndex(TZIDPageManager& pages, TZIDRecordKeyHost& host, TZIDRecordIndexInfo info,
                       const std::vector<TZIDRecordKeyColumnInfo>& columns);
  TZIDBTreeRecordIndex(const TZIDBTreeRecordIndex&) = delete;
  TZIDBTreeRecordIndex& operator=(const TZIDBTreeRecordIndex&) = delete;

  const TZIDRecordIndexInfo& Info() const { return info_; }
  int32_t RootPageNo() const { return tree_.RootPageNo; }
  TZIDRecordKeyRef& KeyRef() { return keyRef_; }
  TZIDBTree& Tree() { return tree_; }

  // Creates an empty tree; with `fillFromRecords` every row of the table
  // enters it.
  void Create(int32_t sessionId, bool fillFromRecords);
  void Drop(int32_t sessionId);
  void Empty(int32_t sessionId);
  void Rebuild(int32_t sessionId);

  // Steps from the request's position in key order (modes next and prior
  // only), reading the row reached into the request's buffer. The cache,
  // when given, saves the tree search for the next step.
  void GetRecord(int32_t sessionId, TZIDGetRecordRequest& request, int32_t tableChangeCount,
                 TZIDIndexPositionCache* cache);
  // The same for a row that no longer exists: the neighbour of its last
  // known values (in the request's buffer).
  void GetNeighbour(int32_t sessionId, TZIDGetRecordRequest& request, int32_t tableChangeCount,
                    TZIDIndexPositionCache* cache);

  // The path of a row's entry; false when the row is not in the index.
  bool FindPath(int32_t sessionId, const uint8_t* record, const RecordID& id, TZIDKeyPath& path);
  int ComparePaths(const TZIDKeyPath* a, const TZIDKeyPath* b) const;
  // 1-based position of a row in key order; -1 when it is not there.
  int64_t RecordNo(int32_t sessionId, const uint8_t* record, const RecordID& id);
  // The row at a 1-based position in key order.
  RecordID RecordAtNo(int32_t sessionId, int64_t number);
  RecordID RecordAtPath(int32_t sessionId, const TZIDKeyPath& path);

  // Compares two memory records by this index's key over its first
  // `columns` columns (-1: all).
  int CompareRecords(const uint8_t* a, const uint8_t* b, int32_t columns = -1);
  // A memory record's key against a bound's (the bound's columns and
  // partial texts): below 0, 0 or above 0 in this index's order.
  int CompareToBound(const uint8_t* record, const TZIDScanSearchCondition& bound);
  // -1 for lower bounds (greater, greater-or-equal), 1 for upper ones.
  static int BoundOrder(TZIDSearchKind kind);
  // Rows between two bounds, estimated from the relative positions of the
  // bounds in the tree; 0..total.
  int64_t Estimate(int32_t sessionId, const TZIDScanSearchCondition& a, const TZIDScanSearchCondition& b,
                   int64_t total);
  // Positions `path` on the first (or last) entry meeting the condition.
  // `from`, when given, is a path into the tree as it is now (the caller's
  // position cache holds), from which the first entry of an equality or
  // lower bound is sought near it (TZIDBTree::SearchFrom).
  // `found`, when given, receives the entry's row, read on the way down
  // (no second opening of its leaf).
  bool Search(int32_t sessionId, const TZIDScanSearchCondition& condition, bool last, TZIDKeyPath& path,
              const TZIDKeyPath* from = nullptr, RecordID* found = nullptr);

  // Drops what the last unique check noted for the insert after it (the
  // pages may have gone back to an earlier state).
  // The paths the last delete and the last insert left go with it: any
  // other change of the index may have moved their leaves' entries.
  void ForgetInsertSpot() {
    spot_.Usable = false;
    deletePath_.Clear();
    appendPath_.Clear();
  }

  // Unique checks: whether a new row's key, or an updated row's new key, is
  // still free. Indexes that are neither unique nor primary always answer
  // true.
  bool KeyFreeForInsert(int32_t sessionId, const uint8_t* record);
  bool KeyFreeForUpdate(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord);

  void InsertKey(int32_t sessionId, const uint8_t* record, const RecordID& id);
  // Raises 20027 when the entry is not there.
  void DeleteKey(int32_t sessionId, const uint8_t* record, const RecordID& id);
  // Nothing when the key did not change; else the first phase takes the
  // old key out (20250 when absent) and the second puts the new one in.
  void UpdateKey(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord, const RecordID& id,
                 bool firstPhase);
  bool KeyChanged(const uint8_t* oldRecord, const uint8_t* newRecord);

  int32_t EntriesPerPage() const;
  // The row at a path of entry numbers alone (its page numbers unused).
  RecordID RecordAtEntryPath(int32_t sessionId, const TZIDKeyPath& path);

  // One step of a range scan between optional start and end bounds; the
  // first call positions on the first row in range, later calls move on
  // from the scan's position (or from the cursor's row when given anew).
  // False when the scan has left the range. 20077 without a state, 20078
  // for a first call on a started scan.
  bool ScanStep(int32_t sessionId, TZIDIndexScanState* state, bool firstCall, const TZIDScanSearchCondition* start,
                const TZIDScanSearchCondition* end, const uint8_t* currentRecord, const RecordID& currentId,
                bool forward, RecordID& out);

  // Keeps, among the rows whose bit is set (bits numbered by index path,
  // radix EntriesPerPage() + 1), only the first of each run of rows with
  // equal keys over the first `columns` columns; the others lose their bit.
  void ThinOut(int32_t sessionId, int32_t columns, const std::function<bool(int64_t)>& isSet,
               const std::function<void(int64_t)>& clear);

 private:
  void CheckRoot(int code) const;
  // The stored key of `record`, built in a buffer the index keeps for it:
  // valid until the next call. Tree operations never build another key of
  // this index while one runs, so the checks and changes of every record
  // share one buffer instead of allocating a key each.
  const uint8_t* ScratchKey(const uint8_t* record);
  // The full keys of two records, built into fullKeyA_ and fullKeyB_.
  void ScratchFullKeys(const uint8_t* a, const uint8_t* b);
  void Arrive(int32_t sessionId, TZIDGetRecordRequest& request, const TZIDKeyPath& path, int32_t tableChangeCount,
              TZIDIndexPositionCache* cache);

  TZIDPageManager& pages_;
  TZIDRecordKeyHost& host_;
  TZIDRecordIndexInfo info_;
  TZIDRecordKeyRef keyRef_;
  TZIDBTree tree_;

  // Kept between comparisons of two records' keys.
  std::vector<uint8_t> fullKeyA_, fullKeyB_;

  // Where the last unique check found its key free, for the insert that
  // follows it: the insert then goes straight to that leaf instead of
  // descending the tree a second time. Any other use of the index, and a
  // rollback (ForgetInsertSpot), drops it.
  std::vector<uint8_t> scratchKey_;
  TZIDInsertSpot spot_;
  std::vector<uint8_t> spotKey_;
  int32_t spotSession_ = -1;
  int32_t spotRoot_ = -1;
  // The path an insert records its descent in.
  TZIDKeyPath insertPath_;
  // The path the last delete of a session left on its leaf (empty: none),
  // and whether the one before it left the same leaf: deletes whose keys
  // ascend (records taken out in the order of this index) find their
  // entries on the leaf the last one left and try it before a descent;
  // deletes whose keys are far apart do not try. Any other change of the
  // index and any rollback drops it (ForgetInsertSpot).
  TZIDKeyPath deletePath_, deleteScratch_;
  // The entries of the leaf whose row was last read by path, copied while
  // no page content has changed since (the page manager's content stamp,
  // for the same session; never on a shared file, whose pages another
  // process may change at any commit): the steps along that leaf read
  // their rows here instead of pinning the leaf again for each.
  struct LeafCopy {
    int32_t PageNo = -1;
    int32_t Session = -1;
    uint64_t Stamp = 0;
    int32_t Count = 0;
    uint32_t EntrySize = 0;
    uint32_t KeySize = 0;
    std::vector<uint8_t> Entries;
  };
  LeafCopy leafCopy_;
  // The same for inserts: the path the last insert of a session left on
  // its leaf (empty: none, or a split followed), and whether the one
  // before it went to the same leaf. Keys that arrive in order (a primary
  // key counting up) go to the leaf the last one went to, and its unique
  // check and insert try that leaf before a descent; keys far apart do not
  // try. Any other change of the index and any rollback drops it.
  TZIDKeyPath appendPath_;
  int32_t appendSession_ = -1;
  int32_t appendRoot_ = -1;
  bool appendNear_ = false;
  bool AppendPathHolds(int32_t sessionId) const {
    return appendNear_ && appendPath_.Count > 0 && appendSession_ == sessionId && appendRoot_ == tree_.RootPageNo;
  }
  int32_t deleteSession_ = -1;
  int32_t deleteRoot_ = -1;
  bool deleteNear_ = false;
};

}  // namespace zid
