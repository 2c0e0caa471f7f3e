// TZIDIndexPositionCache: one cursor's memory of where its current row sits
// in the index it reads through, so that consecutive steps need not search
// the tree again. It is valid only for the index, the row and the table
// change count it was filled with; the record index decides when to use it.
#pragma once

#include <cstdint>

#include "disk/record_id.h"
#include "index/key_path.h"

namespace zid {

struct TZIDIndexPositionCache {
  TZIDKeyPath Path;
  int32_t ObjectID = -1;  // -1: empty
  RecordID Record;
  int32_t ChangeCount = -1;  // the table's TableChangeCount when filled
  uint32_t Commits = 0;      // the table's count of commits, as its owner keeps it

  void Clear() {
    Path.Clear();
    ObjectID = -1;
    Record = RecordID{};
    ChangeCount = -1;
  }
  bool Holds(int32_t objectID, const RecordID& id, int32_t changeCount) const {
    return ObjectID != -1 && ObjectID == objectID && Record == id && ChangeCount == changeCount;
  }
  void Fill(int32_t objectID, const RecordID& id, int32_t changeCount, const TZIDKeyPath& path) {
    ObjectID = objectID;
    Record = id;
    ChangeCount = changeCount;
    Path.Assign(path);
  }
};

}  // namespace zid
