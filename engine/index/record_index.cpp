// Record index operations over a B-tree of (row key, RecordID) entries.
#include "index/record_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/exception.h"
#include "common/native_codes.h"
#include "index/btree_page.h"
#include "index/index_error.h"

namespace zid {

namespace {

// Keeps one B-tree entry per row. Each entry holds the row's stored key, built by TZIDRecordKeyRef
// from the record, and the row's 6-byte RecordID as reference, so the RecordID tells rows with
// equal keys apart. Reads turn a record, a search condition or a row number into a key path, then
// turn the path back into a RecordID through RecordAtPath; in single-user mode RecordAtPath keeps
// a copy of the last leaf it opened. Writes pass hints between calls: KeyFreeForInsert leaves a
// spot that the next InsertKey of the same key uses. InsertKey and DeleteKey remember their paths
// so runs landing on one leaf can skip the descent, and each clears the other's path.
constexpr TZIDStepErrors kRecordIndexStepErrors{kNativeRecordIndexStepEmptyPath, kNativeRecordIndexNextLinkMissing,
                                                kNativeRecordIndexStepEmptyPath, kNativeRecordIndexPriorLinkMissing};

std::array<uint8_t, RecordID::kStoredSize> RefOf(const RecordID& id) {
  std::array<uint8_t, RecordID::kStoredSize> ref{};
  id.Store(ref.data());
  return ref;
}

// Restores a key reference's column count and compare lengths on every exit.
class ConditionScope {
 public:
  ConditionScope(TZIDRecordKeyRef& keyRef, const TZIDScanSearchCondition& c) : keyRef_(keyRef) {
    // A column count outside [0, Columns.size()), such as -1, leaves the whole key in use.
    if (c.Columns >= 0 && c.Columns < static_cast<int32_t>(keyRef.Columns.size())) keyRef.UseColumns(c.Columns);
    if (c.Partial) keyRef.SetPartialLengths(c.Record);
  }
  ~ConditionScope() {
    keyRef_.RestoreColumnCount();
    keyRef_.ResetCompareLengths();
  }

 private:
  TZIDRecordKeyRef& keyRef_;
};

}  // namespace

TZIDBTreeRecordIndex::TZIDBTreeRecordIndex(TZIDPageManager& pages, TZIDRecordKeyHost& host, TZIDRecordIndexInfo info,
                                           const std::vector<TZIDRecordKeyColumnInfo>& columns)
    : pages_(pages),
      host_(host),
      info_(std::move(info)),
      keyRef_(host, columns),
      tree_(pages, keyRef_, kRecordIndexStepErrors) {
  tree_.RootPageNo = info_.RootPageNo;
}

const uint8_t* TZIDBTreeRecordIndex::ScratchKey(const uint8_t* record) {
  // The key lives in scratchKey_ and is overwritten by the next call, which is why
  // KeyFreeForInsert copies it into spotKey_ before keeping it.
  scratchKey_.resize(static_cast<size_t>(keyRef_.KeySize));
  keyRef_.BuildStoredKey(record, scratchKey_.data());
  return scratchKey_.data();
}

void TZIDBTreeRecordIndex::ScratchFullKeys(const uint8_t* a, const uint8_t* b) {
  const size_t size = static_cast<size_t>(keyRef_.FullKeySize);
  // Both full keys stay in fullKeyA_ and fullKeyB_ until the next call, and the callers compare
  // them there.
  fullKeyA_.resize(size);
  fullKeyB_.resize(size);
  keyRef_.BuildFullKey(a, fullKeyA_.data());
  keyRef_.BuildFullKey(b, fullKeyB_.data());
}

void TZIDBTreeRecordIndex::CheckRoot(int code) const {
  if (tree_.RootPageNo == -1) throw EZIDException(code, "Invalid page number");
}

void TZIDBTreeRecordIndex::Create(int32_t sessionId, bool fillFromRecords) {
  ForgetInsertSpot();
  tree_.CreateRoot(sessionId);
  info_.RootPageNo = tree_.RootPageNo;
  if (!fillFromRecords) return;
  host_.ForEachRecord(sessionId, [&](const RecordID& id, const uint8_t* record) { InsertKey(sessionId, record, id); });
}

void TZIDBTreeRecordIndex::Drop(int32_t sessionId) {
  ForgetInsertSpot();
  CheckRoot(kNativeIndexDropNoRoot);
  tree_.Free(sessionId, false);
  // With both roots at -1, later calls fail in CheckRoot until Create runs again.
  tree_.RootPageNo = -1;
  info_.RootPageNo = -1;
}

void TZIDBTreeRecordIndex::Empty(int32_t sessionId) {
  ForgetInsertSpot();
  CheckRoot(kNativeIndexEmptyNoRoot);
  tree_.Free(sessionId, true);
}

void TZIDBTreeRecordIndex::Rebuild(int32_t sessionId) {
  // Drop is skipped when there is no tree, because it would raise.
  if (tree_.RootPageNo != -1) Drop(sessionId);
  Create(sessionId, true);
}

void TZIDBTreeRecordIndex::Arrive(int32_t sessionId, TZIDGetRecordRequest& request, const TZIDKeyPath& path,
                                  int32_t tableChangeCount, TZIDIndexPositionCache* cache) {
  const RecordID id = RecordAtPath(sessionId, path);
  if (request.RecordBuffer && !host_.ReadRecord(sessionId, id, request.RecordBuffer))
    throw EZIDException(kNativeIndexRecordNotRetrieved, "Cannot retrieve record for index");
  request.Record = id;
  request.AtBeginning = false;
  request.AtEnd = false;
  request.Result = grOK;
  if (cache) cache->Fill(info_.ObjectID, id, tableChangeCount, path);
}

void TZIDBTreeRecordIndex::GetRecord(int32_t sessionId, TZIDGetRecordRequest& request, int32_t tableChangeCount,
                                     TZIDIndexPositionCache* cache) {
  if (request.Mode == grmCurrent)
    throw EZIDException(kNativeIndexGetCurrent, "Invalid 'get record' mode for index: grmCurrent");
  CheckRoot(kNativeIndexGetRecordNoRoot);
  TZIDKeyPath path;
  bool moved;
  if (request.AtBeginning) {
    moved = tree_.First(sessionId, path);
  } else if (request.AtEnd) {
    moved = tree_.Last(sessionId, path);
  } else {
    // A cached path is reused only for the same index object, the same row and an unchanged table
    // change count. Otherwise the row's key is rebuilt from RecordBuffer and its exact entry is
    // searched.
    if (cache && cache->Holds(info_.ObjectID, request.Record, tableChangeCount)) {
      path.Assign(cache->Path);
    } else if (!request.RecordBuffer || !FindPath(sessionId, request.RecordBuffer, request.Record, path)) {
      request.Result = grNotFound;
      return;
    }
    moved = request.Mode == grmNext ? tree_.Next(sessionId, path) : tree_.Prior(sessionId, path);
  }
  if (moved) {
    Arrive(sessionId, request, path, tableChangeCount, cache);
    return;
  }
  // Stepped past an end (or the tree is empty).
  const bool pastEnd = request.AtBeginning ? false : request.AtEnd ? true : request.Mode == grmNext;
  const bool toEnd = request.AtBeginning ? request.Mode == grmNext : pastEnd;
  request.Result = toEnd ? grEOF : grBOF;
  request.AtEnd = toEnd;
  request.AtBeginning = !toEnd;
}

void TZIDBTreeRecordIndex::GetNeighbour(int32_t sessionId, TZIDGetRecordRequest& request, int32_t tableChangeCount,
                                        TZIDIndexPositionCache* cache) {
  CheckRoot(kNativeIndexNeighbourNoRoot);
  if (!request.RecordBuffer) throw EZIDException(kNativeIndexRecordNotRetrieved, "Cannot retrieve record for index");
  // The neighbour is found by key alone, not by RecordID: the first greater key, or the last
  // smaller one. Rows sharing this key are therefore passed over.
  const TZIDKeyBuffer key = keyRef_.StoredKey(request.RecordBuffer);
  TZIDKeyPath path;
  const bool next = request.Mode == grmNext;
  const bool found = next ? tree_.Search(sessionId, TZIDSearchKind::skGreater, false, key.Data(), path)
                          : tree_.Search(sessionId, TZIDSearchKind::skLess, true, key.Data(), path);
  if (found) {
    Arrive(sessionId, request, path, tableChangeCount, cache);
    return;
  }
  request.Result = next ? grEOF : grBOF;
  request.AtEnd = next;
  request.AtBeginning = !next;
}

bool TZIDBTreeRecordIndex::FindPath(int32_t sessionId, const uint8_t* record, const RecordID& id, TZIDKeyPath& path) {
  CheckRoot(kNativeIndexFindNoRoot);
  const uint8_t* key = ScratchKey(record);
  const auto ref = RefOf(id);
  // The reference takes part in the search, so among rows with equal keys the entry of this
  // RecordID is the one found.
  return tree_.FindExact(sessionId, key, ref.data(), path);
}

int TZIDBTreeRecordIndex::ComparePaths(const TZIDKeyPath* a, const TZIDKeyPath* b) const {
  if (!a) throw EZIDException(kNativeIndexComparePathsNil, "Nil pointer occured");
  if (!b) throw EZIDException(kNativeIndexComparePathsOtherNil, "Nil pointer occured");
  return a->Compare(*b);
}

int64_t TZIDBTreeRecordIndex::RecordNo(int32_t sessionId, const uint8_t* record, const RecordID& id) {
  TZIDKeyPath path;
  if (!FindPath(sessionId, record, id, path)) return -1;
  // Row numbers start at 1: the entry's place on its leaf plus the entry counts of all leaves
  // before it. Example: entry 2 after leaves of 10 and 7 entries gives 3 + 7 + 10 = 20.
  int64_t number = path.Last().EntryNo + 1;
  TZIDBTreePagePtr leaf = TZIDBTreePage::OpenToRead(pages_, keyRef_, sessionId, path.Last().PageNo);
  int32_t prev = leaf->PrevPageNo();
  leaf.reset();
  // More backward steps than the file has pages means the links loop, and that raises.
  int32_t guard = pages_.PageCount();
  while (prev != -1) {
    if (--guard < 0)
      throw EZIDException(kNativeIndexCircularLinks, "Index integrity error. Circular links. PageNo=%d EntryNo=%d",
                          prev, 0);
    TZIDBTreePagePtr p = TZIDBTreePage::OpenToRead(pages_, keyRef_, sessionId, prev);
    number += p->EntryCount();
    prev = p->PrevPageNo();
  }
  return number;
}

RecordID TZIDBTreeRecordIndex::RecordAtNo(int32_t sessionId, int64_t number) {
  CheckRoot(kNativeIndexRecordAtNoNoRoot);
  TZIDKeyPath path;
  if (!tree_.First(sessionId, path)) throw EZIDException(kNativeIndexEmpty, "Cannot retrieve record from empty index");
  int32_t pageNo = path.Last().PageNo;
  int64_t before = 0;
  int32_t guard = pages_.PageCount();
  // Example: with leaves of 10 and 7 entries, number 12 is past the first 10, so before becomes 10
  // and the second leaf gives entry 1. A number below 1, one beyond the entry total, or a walk
  // longer than the page count all end in the RecNo error.
  while (pageNo != -1 && number >= 1) {
    if (--guard < 0) break;
    TZIDBTreePagePtr leaf = TZIDBTreePage::OpenToRead(pages_, keyRef_, sessionId, pageNo);
    const int64_t count = leaf->EntryCount();
    if (number <= before + count) {
      const auto entry = static_cast<uint32_t>(number - before - 1);
      return RecordID::Load(leaf->Ref(entry));
    }
    before += count;
    pageNo = leaf->NextPageNo();
  }
  throw EZIDException(kNativeIndexRecNoTooLarge, "Cannot set RecNo greater than RecordCount");
}

RecordID TZIDBTreeRecordIndex::RecordAtPath(int32_t sessionId, const TZIDKeyPath& path) {
  LeafCopy& copy = leafCopy_;
  // The copy answers only for the same leaf page and session, and only while the page manager's
  // content stamp has not moved since the copy was taken.
  if (path.Count > 0 && path.Last().PageNo == copy.PageNo && copy.Session == sessionId &&
      copy.Stamp == pages_.ContentStamp()) {
    // What opening the leaf would give: the same checks on the same bytes.
    const int32_t entry = path.Last().EntryNo;
    if (entry < 0 || entry >= copy.Count) RaiseIndexError(kNativeRecordIndexStepEmptyPath, kTextInvalidPosition);
    return RecordID::Load(copy.Entries.data() + static_cast<size_t>(entry) * copy.EntrySize + copy.KeySize);
  }
  TZIDBTreePagePtr leaf = tree_.OpenLeafAt(sessionId, path, kNativeRecordIndexStepEmptyPath, true);
  const RecordID id = RecordID::Load(leaf->Ref(static_cast<uint32_t>(path.Last().EntryNo)));
  // The copy is marked unused before it is refilled, so a leaf that is not copied leaves no stale
  // copy behind.
  copy.PageNo = -1;
  const uint32_t count = leaf->EntryCount();
  const uint8_t* entries = leaf->EntriesWithin(count);
  // A copy is kept only in single-user mode, only when the leaf's entries lie within its buffer,
  // and only when references are RecordIDs.
  if (!pages_.MultiUser() && entries && keyRef_.RefSize == RecordID::kStoredSize) {
    const size_t size = static_cast<size_t>(count) * leaf->EntrySize();
    copy.Entries.resize(size);
    std::memcpy(copy.Entries.data(), entries, size);
    copy.Count = static_cast<int32_t>(count);
    copy.EntrySize = leaf->EntrySize();
    copy.KeySize = leaf->KeySize();
    copy.Session = sessionId;
    // The stamp as it is once the pin is gone: releasing a read pin changes
    // no byte, though it may move the stamp on.
    const int32_t pageNo = leaf->GetPageNo();
    leaf.reset();
    copy.Stamp = pages_.ContentStamp();
    copy.PageNo = pageNo;
  }
  return id;
}

int TZIDBTreeRecordIndex::CompareRecords(const uint8_t* a, const uint8_t* b, int32_t columns) {
  ScratchFullKeys(a, b);
  // A column count in range compares only the leading columns; for example, 1 compares the first
  // key column alone. The full count is restored afterwards.
  if (columns >= 0 && columns < static_cast<int32_t>(keyRef_.Columns.size())) keyRef_.UseColumns(columns);
  const int r = keyRef_.CompareFullKeys(fullKeyA_.data(), fullKeyB_.data());
  keyRef_.RestoreColumnCount();
  return r;
}

int TZIDBTreeRecordIndex::CompareToBound(const uint8_t* record, const TZIDScanSearchCondition& bound) {
  ScratchFullKeys(record, bound.Record);
  ConditionScope scope(keyRef_, bound);
  return keyRef_.CompareFullKeys(fullKeyA_.data(), fullKeyB_.data());
}

int TZIDBTreeRecordIndex::BoundOrder(TZIDSearchKind kind) {
  // Lower bounds sort as -1 and upper bounds as 1, so Estimate can tell which condition starts the
  // range. All other kinds sort as 0.
  switch (kind) {
    case TZIDSearchKind::skGreater:
    case TZIDSearchKind::skGreaterEqual:
      return -1;
    case TZIDSearchKind::skLess:
    case TZIDSearchKind::skLessEqual:
      return 1;
    default:
      return 0;
  }
}

bool TZIDBTreeRecordIndex::Search(int32_t sessionId, const TZIDScanSearchCondition& condition, bool last,
                                  TZIDKeyPath& path, const TZIDKeyPath* from, RecordID* found) {
  CheckRoot(kNativeIndexFindNoRoot);
  if (!condition.Record) {
    if (!(last ? tree_.Last(sessionId, path) : tree_.First(sessionId, path))) return false;
    if (found) *found = RecordAtPath(sessionId, path);
    return true;
  }
  const uint8_t* key = ScratchKey(condition.Record);
  ConditionScope scope(keyRef_, condition);
  std::array<uint8_t, RecordID::kStoredSize> ref{};
  // The tree hands back the found reference directly only when references are RecordIDs. Otherwise
  // the RecordID is read through RecordAtPath.
  uint8_t* const refOut = found && keyRef_.RefSize == RecordID::kStoredSize ? ref.data() : nullptr;
  // A starting path is used only for forward searches. A search for the last match goes through
  // Search.
  const bool hit = from && !last ? tree_.SearchFrom(sessionId, condition.Kind, key, *from, path, refOut)
                                 : tree_.Search(sessionId, condition.Kind, last, key, path, refOut);
  if (hit && found) *found = refOut ? RecordID::Load(refOut) : RecordAtPath(sessionId, path);
  return hit;
}

int64_t TZIDBTreeRecordIndex::Estimate(int32_t sessionId, const TZIDScanSearchCondition& a,
                                       const TZIDScanSearchCondition& b, int64_t total) {
  // Example: a = skLessEqual (1) and b = skGreaterEqual (-1) give aFirst false, so b becomes the
  // lower bound.
  const bool aFirst = BoundOrder(a.Kind) <= BoundOrder(b.Kind);
  const TZIDScanSearchCondition& lower = aFirst ? a : b;
  const TZIDScanSearchCondition& upper = aFirst ? b : a;
  TZIDKeyPath p1, p2;
  if (!Search(sessionId, lower, false, p1) || !Search(sessionId, upper, true, p2)) return 0;
  // Example: a lower bound's first match at 0.25 and an upper bound's last match at 0.75, in a
  // table of 1000 rows, give 500. A negative difference clamps to 0.
  const double estimate = std::round((p2.RelativePosition() - p1.RelativePosition()) * static_cast<double>(total));
  return std::clamp<int64_t>(static_cast<int64_t>(estimate), 0, total);
}

bool TZIDBTreeRecordIndex::KeyFreeForInsert(int32_t sessionId, const uint8_t* record) {
  spot_.Usable = false;
  deletePath_.Clear();
  // Only unique and primary indexes check for a duplicate. Other indexes accept any key and leave
  // no spot.
  if (!info_.Unique && !info_.Primary) return true;
  CheckRoot(kNativeIndexKeyFreeNoRoot);
  const uint8_t* key = ScratchKey(record);
  // On the leaf the last insert went to when it alone can hold the key,
  // else through a descent.
  bool found = false;
  // If the append path no longer holds, or the near search returns false, FindKeyOrSpot gives the
  // answer.
  if (!(AppendPathHolds(sessionId) && tree_.FindKeyOrSpotNear(sessionId, key, appendPath_, found, spot_)))
    found = tree_.FindKeyOrSpot(sessionId, key, spot_);
  if (found) {
    spot_.Usable = false;
    return false;
  }
  if (spot_.Usable) {
    // The key, session and root are kept with the spot, so InsertKey can check that it inserts the
    // same key into the same tree.
    spotKey_.assign(key, key + keyRef_.KeySize);
    spotSession_ = sessionId;
    spotRoot_ = tree_.RootPageNo;
  }
  return true;
}

bool TZIDBTreeRecordIndex::KeyChanged(const uint8_t* oldRecord, const uint8_t* newRecord) {
  ScratchFullKeys(oldRecord, newRecord);
  // A key that compares equal but differs in its bytes still counts as changed, so its stored
  // bytes are rewritten.
  return keyRef_.CompareFullKeys(fullKeyA_.data(), fullKeyB_.data()) != 0 ||
         std::memcmp(fullKeyA_.data(), fullKeyB_.data(), fullKeyA_.size()) != 0;
}

bool TZIDBTreeRecordIndex::KeyFreeForUpdate(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord) {
  ScratchFullKeys(oldRecord, newRecord);
  // A new key comparing equal to the old one passes without a search, even on a unique index.
  if (keyRef_.CompareFullKeys(fullKeyA_.data(), fullKeyB_.data()) == 0) return true;
  return KeyFreeForInsert(sessionId, newRecord);
}

void TZIDBTreeRecordIndex::InsertKey(int32_t sessionId, const uint8_t* record, const RecordID& id) {
  // The spot serves this insert only, whichever way it ends.
  // The path the last insert left is taken up again only when this one
  // ends well.
  struct ForgetSpot {
    TZIDBTreeRecordIndex& index;
    ~ForgetSpot() {
      index.spot_.Usable = false;
      index.deletePath_.Clear();
    }
  } forget{*this};
  const bool tryNear = AppendPathHolds(sessionId);
  // This is the leaf of this session's previous insert. It is compared at the end to tell whether
  // successive inserts stay on one leaf.
  const int32_t leafBefore = appendSession_ == sessionId && appendPath_.Count > 0 ? appendPath_.Last().PageNo : -1;
  appendSession_ = -1;
  const TZIDInsertSpot& spot = spot_;
  CheckRoot(kNativeIndexInsertNoRoot);
  const uint8_t* key = ScratchKey(record);
  const auto ref = RefOf(id);
  // A path kept for the inserts, emptied instead of made anew (a path's
  // levels past its count are never read).
  TZIDKeyPath& path = insertPath_;
  path.Clear();
  // Right after the unique check of the same key the descent is done.
  const bool atSpot = spot.Usable && spotSession_ == sessionId && spotRoot_ == tree_.RootPageNo &&
                      spotKey_.size() == static_cast<size_t>(keyRef_.KeySize) &&
                      std::memcmp(spotKey_.data(), key, spotKey_.size()) == 0 &&
                      tree_.InsertAtSpot(sessionId, key, ref.data(), spot, path);
  // The ways are tried in order: the spot from KeyFreeForInsert, then the remembered path, then a
  // full Insert.
  if (!atSpot && !(tryNear && tree_.InsertNear(sessionId, key, ref.data(), appendPath_, path)))
    tree_.Insert(sessionId, key, ref.data(), path);
  info_.RootPageNo = tree_.RootPageNo;
  appendPath_.Assign(path);
  appendSession_ = sessionId;
  appendRoot_ = tree_.RootPageNo;
  // appendNear_ records whether this insert landed on the same leaf as the previous one by this
  // session.
  appendNear_ = path.Count > 0 && path.Last().PageNo == leafBefore;
}

void TZIDBTreeRecordIndex::DeleteKey(int32_t sessionId, const uint8_t* record, const RecordID& id) {
  spot_.Usable = false;
  appendPath_.Clear();
  CheckRoot(kNativeIndexDeleteNoRoot);
  const uint8_t* key = ScratchKey(record);
  const auto ref = RefOf(id);
  TZIDKeyPath& path = deleteScratch_;
  // The near delete is tried only when deleteNear_ shows that the previous delete by this session,
  // on the same root, stayed on its leaf.
  const bool near = deleteNear_ && deletePath_.Count > 0 && deleteSession_ == sessionId &&
                    deleteRoot_ == tree_.RootPageNo && tree_.DeleteNear(sessionId, key, ref.data(), deletePath_, path);
  if (!near && !tree_.Delete(sessionId, key, ref.data(), path)) {
    deletePath_.Clear();
    throw EZIDException(kNativeIndexDeleteKeyNotFound, "Index error: cannot delete entry. Entry not found");
  }
  info_.RootPageNo = tree_.RootPageNo;
  // The previous leaf is read before deletePath_ is overwritten, so deleteNear_ compares this
  // delete's leaf with the last one's.
  const int32_t leafBefore = deletePath_.Count > 0 && deleteSession_ == sessionId ? deletePath_.Last().PageNo : -1;
  deletePath_.Assign(path);
  deleteSession_ = sessionId;
  deleteRoot_ = tree_.RootPageNo;
  deleteNear_ = path.Count > 0 && path.Last().PageNo == leafBefore;
}

void TZIDBTreeRecordIndex::UpdateKey(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord,
                                     const RecordID& id, bool firstPhase) {
  ForgetInsertSpot();
  if (!KeyChanged(oldRecord, newRecord)) return;
  // An update takes two calls: the first phase removes the entry under the old key, and the second
  // inserts the entry under the new key.
  if (!firstPhase) {
    InsertKey(sessionId, newRecord, id);
    return;
  }
  CheckRoot(kNativeIndexDeleteNoRoot);
  const TZIDKeyBuffer key = keyRef_.StoredKey(oldRecord);
  const auto ref = RefOf(id);
  TZIDKeyPath path;
  if (!tree_.Delete(sessionId, key.Data(), ref.data(), path))
    throw EZIDException(kNativeIndexUpdateKeyNotFound, "Index error: cannot delete entry. Entry not found");
  info_.RootPageNo = tree_.RootPageNo;
}

RecordID TZIDBTreeRecordIndex::RecordAtEntryPath(int32_t sessionId, const TZIDKeyPath& path) {
  CheckRoot(kNativeIndexFindNoRoot);
  // The walk starts at the root and uses only entry numbers, so a path made by FromNumber, whose
  // page numbers are -1, works here.
  int32_t pageNo = tree_.RootPageNo;
  for (int32_t level = 0; level < path.Count; ++level) {
    TZIDBTreePagePtr page = TZIDBTreePage::OpenToRead(pages_, keyRef_, sessionId, pageNo);
    const int32_t entry = path.Level(level).EntryNo;
    // An entry out of range, a leaf reached before the path's last level, or a path ending on a
    // node all fall through to the path error.
    if (entry < 0 || entry >= page->EntryCount()) break;
    if (page->IsLeaf()) {
      if (level != path.Count - 1) break;
      return RecordID::Load(page->Ref(static_cast<uint32_t>(entry)));
    }
    pageNo = page->ChildPageNo(static_cast<uint32_t>(entry));
  }
  throw EZIDException(kNativeIndexPathLength, "Invalid index key path");
}

bool TZIDBTreeRecordIndex::ScanStep(int32_t sessionId, TZIDIndexScanState* state, bool firstCall,
                                    const TZIDScanSearchCondition* start, const TZIDScanSearchCondition* end,
                                    const uint8_t* currentRecord, const RecordID& currentId, bool forward,
                                    RecordID& out) {
  if (!state) throw EZIDException(kNativeIndexScanNil, "Pointer is nil");
  // A first call on a state that has already started raises. A state not yet started that is
  // called as a resumption relocates the current row instead.
  if (firstCall && state->Started) throw EZIDException(kNativeIndexScanParams, "Index error: invalid params");
  CheckRoot(kNativeIndexFindNoRoot);
  bool skipStep = false;
  if (!state->Started || firstCall) {
    if (start) {
      // The start bound is searched from the side the scan comes from: its first match going
      // forward, its last match going backward.
      if (!Search(sessionId, *start, !forward, state->Path)) return false;
      TZIDKeyPath current;
      if (!firstCall && currentRecord && FindPath(sessionId, currentRecord, currentId, current)) {
        const int c = current.Compare(state->Path);
        if (forward ? c >= 0 : c <= 0) {
          state->Path.Assign(current);
        } else {
          // Step back from the bound so that the next step lands on it.
          const bool moved = forward ? tree_.Prior(sessionId, state->Path) : tree_.Next(sessionId, state->Path);
          if (!moved) skipStep = true;
        }
      } else if (!firstCall) {
        skipStep = true;
      }
    } else if (firstCall) {
      if (!(forward ? tree_.First(sessionId, state->Path) : tree_.Last(sessionId, state->Path))) return false;
    } else {
      if (!currentRecord || !FindPath(sessionId, currentRecord, currentId, state->Path)) return false;
    }
  }
  if (!state->Started) {
    // With no end bound, the start bound also ends the scan, searched with last = forward.
    // Example: a forward scan from skEqual on key K runs from the first K entry to the last one.
    const TZIDScanSearchCondition* bound = end ? end : start;
    state->HasEnd = bound != nullptr;
    if (bound && !Search(sessionId, *bound, forward, state->EndPath)) return false;
  }
  if (!firstCall && !skipStep) {
    if (!(forward ? tree_.Next(sessionId, state->Path) : tree_.Prior(sessionId, state->Path))) return false;
  }
  if (state->HasEnd) {
    // Paths into different leaves part in entry number at a shared ancestor before their page
    // numbers differ, so Compare returns there instead of raising.
    const int c = state->Path.Compare(state->EndPath);
    if (forward ? c > 0 : c < 0) return false;
  }
  out = RecordAtPath(sessionId, state->Path);
  state->Started = true;
  state->Forward = forward;
  return true;
}

void TZIDBTreeRecordIndex::ThinOut(int32_t sessionId, int32_t columns, const std::function<bool(int64_t)>& isSet,
                                   const std::function<void(int64_t)>& clear) {
  CheckRoot(kNativeIndexFindNoRoot);
  TZIDKeyPath path;
  if (!tree_.First(sessionId, path)) return;
  const int64_t radix = EntriesPerPage() + 1;
  TZIDKeyBuffer lastKey = keyRef_.AllocKey();
  std::array<uint8_t, RecordID::kStoredSize> lastRef{};
  bool haveLast = false;
  if (columns >= 0 && columns < static_cast<int32_t>(keyRef_.Columns.size())) keyRef_.UseColumns(columns);
  try {
    do {
      const int64_t bit = path.ToNumber(radix);
      // Inside the do-while, continue jumps to the Next test, so an unset bit is skipped without
      // ending the walk.
      if (!isSet(bit)) continue;
      TZIDBTreePagePtr leaf = tree_.OpenLeafAt(sessionId, path, kNativeRecordIndexStepEmptyPath, true);
      const auto entry = static_cast<uint32_t>(path.Last().EntryNo);
      const uint8_t* key = leaf->Key(entry);
      const uint8_t* ref = leaf->Ref(entry);
      // A set entry that compares equal, on the columns in use, to the last kept set entry is
      // cleared. Of each run of equal keys among set bits, only the first stays set.
      if (haveLast && keyRef_.CompareEntry(lastKey.Data(), key, ref, lastRef.data(), sessionId, true) == 0) {
        clear(bit);
        continue;
      }
      std::memcpy(lastKey.Data(), key, static_cast<size_t>(keyRef_.KeySize));
      std::memcpy(lastRef.data(), ref, lastRef.size());
      haveLast = true;
    } while (tree_.Next(sessionId, path));
  } catch (...) {
    keyRef_.RestoreColumnCount();
    throw;
  }
  keyRef_.RestoreColumnCount();
}

// Example: 4096 data bytes and a 12-byte key give 4096 / 16 = 256, so ThinOut uses radix 257.
int32_t TZIDBTreeRecordIndex::EntriesPerPage() const { return pages_.PageDataSize() / (keyRef_.KeySize + 4); }

}  // namespace zid
