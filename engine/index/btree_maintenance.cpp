// Page splits, merges, separator repair and root collapse.
#include "index/btree_maintenance.h"

#include <array>
#include <cstring>

#include "common/byte_order.h"
#include "index/btree_controller.h"
#include "index/btree_page.h"
#include "index/index_error.h"

namespace zid {

namespace {

// Restructures pages after an insert overflows one or a removal leaves one underfull. Split halves
// a page and inserts a separator for the new right half into the parent, splitting upward while
// parents overflow; a full root instead moves its entries into two new children and becomes their
// node. Merge folds an underfull page into a sibling with room, then RemoveChildEntry repairs the
// ancestor separator bounding it and deletes the parent's entry. That in turn may merge the parent
// or collapse a one-child root. Every step reads the parent entry that led to a page from the
// caller's path, moving between levels with Up and Down.
TZIDBTreePagePtr OpenLike(const TZIDBTreePage& context, int32_t sessionId, int32_t pageNo) {
  return TZIDBTreePage::Open(context.Pages(), context.KeyRef(), sessionId, pageNo);
}

// The new page shares the context page's page store and key reference.
TZIDBTreePagePtr CreateLike(const TZIDBTreePage& context, int32_t sessionId) {
  return TZIDBTreePage::Create(context.Pages(), context.KeyRef(), sessionId);
}

// A node entry's reference is the child's page number in four little-endian bytes.
std::array<uint8_t, 4> ChildRef(int32_t pageNo) {
  std::array<uint8_t, 4> ref{};
  StoreLE<int32_t>(ref.data(), pageNo);
  return ref;
}

}  // namespace

void TZIDBTreeMaintenance::Split(TZIDBTreePage& page, int32_t sessionId, TZIDKeyPath& path) {
  // A root has no parent to take a separator, so the tree grows one level instead.
  if (page.IsRoot()) {
    SplitRoot(page, sessionId);
  } else {
    SplitChild(page, sessionId, path);
  }
}

void TZIDBTreeMaintenance::SplitChild(TZIDBTreePage& page, int32_t sessionId, TZIDKeyPath& path) {
  // With n = 7, m = 3: the page keeps entries 0..2 and the new right page takes 3..6.
  const uint32_t n = page.EntryCount(), m = n / 2;
  TZIDBTreePagePtr right = CreateLike(page, sessionId);
  right->CopyFrom(page, m, n - m);
  // right joins the sibling chain between page and its old successor, with links both ways.
  right->SetNextPageNo(page.NextPageNo());
  right->SetPrevPageNo(page.GetPageNo());
  right->MarkModified();
  if (right->NextPageNo() != -1) {
    TZIDBTreePagePtr after = OpenLike(page, sessionId, right->NextPageNo());
    after->SetPrevPageNo(right->GetPageNo());
    after->MarkModified();
  }
  page.SetNextPageNo(right->GetPageNo());
  page.SetEntryCount(static_cast<uint16_t>(m));
  page.MarkModified();

  // The new page's first key becomes its separator in the parent, right
  // after the entry that led down to the split page.
  path.Up();
  // After Up, the current level is the parent, and its EntryNo names the entry that led down to
  // page.
  const TZIDKeyPathLevel& level = path.Level(path.Depth);
  TZIDBTreePagePtr parent = OpenLike(page, sessionId, level.PageNo);
  if (parent->IsLeaf()) RaiseIndexError(kErrNodeInsertOnLeaf);
  const uint32_t count = parent->EntryCount();
  // A parent with at most one entry takes the separator at its end; otherwise it follows that
  // entry, so EntryNo 2 gives pos 3.
  const uint32_t pos = count <= 1 ? count : static_cast<uint32_t>(level.EntryNo) + 1;
  if (pos > count) RaiseIndexError(kErrBadPage, parent->GetPageNo(), pos);
  parent->InsertAt(pos, right->Key(0), ChildRef(right->GetPageNo()).data());
  parent->MarkModified();
  // Splitting the parent recurses with the path at the parent's level; the Down below returns the
  // path to the level the caller passed.
  if (parent->IsOverfull()) Split(*parent, sessionId, path);
  path.Down();
}

void TZIDBTreeMaintenance::SplitRoot(TZIDBTreePage& root, int32_t sessionId) {
  // The root keeps its page number while every entry moves out: n/2 to the left page, the rest to
  // the right.
  const uint32_t n = root.EntryCount(), m = n / 2;
  TZIDBTreePagePtr left = CreateLike(root, sessionId);
  TZIDBTreePagePtr right = CreateLike(root, sessionId);
  left->CopyFrom(root, 0, m);
  right->CopyFrom(root, m, n - m);
  left->SetIsRoot(false);
  right->SetIsRoot(false);
  left->SetNextPageNo(right->GetPageNo());
  right->SetPrevPageNo(left->GetPageNo());
  left->MarkModified();
  right->MarkModified();

  root.SetIsLeaf(false);
  root.SetEntryCount(0);
  // The left child's entry gets a null key: a node's first entry carries no separator.
  root.InsertAt(0, nullptr, ChildRef(left->GetPageNo()).data());
  root.InsertAt(1, right->Key(0), ChildRef(right->GetPageNo()).data());
  root.MarkModified();
}

bool TZIDBTreeMaintenance::Merge(TZIDBTreePage& page, int32_t sessionId, TZIDKeyPath& path) {
  // A root is never merged away; RemoveChildEntry collapses it once it holds a single child.
  if (page.IsRoot()) return false;
  // The previous sibling is tried first, the next only when there is no previous page or it lacks
  // room.
  if (page.PrevPageNo() != -1) {
    TZIDBTreePagePtr prev = OpenLike(page, sessionId, page.PrevPageNo());
    if (page.FitsInto(*prev)) {
      MergeIntoPrevious(page, *prev, sessionId, path);
      return true;
    }
  }
  if (page.NextPageNo() != -1) {
    TZIDBTreePagePtr next = OpenLike(page, sessionId, page.NextPageNo());
    if (page.FitsInto(*next)) {
      MergeIntoNext(page, *next, sessionId, path);
      return true;
    }
  }
  return false;
}

void TZIDBTreeMaintenance::MergeIntoPrevious(TZIDBTreePage& page, TZIDBTreePage& prev, int32_t sessionId,
                                             TZIDKeyPath& path) {
  // page leaves the sibling chain, so its successor now points back to prev.
  if (page.NextPageNo() != -1) {
    TZIDBTreePagePtr after = OpenLike(page, sessionId, page.NextPageNo());
    after->SetPrevPageNo(page.PrevPageNo());
    after->MarkModified();
  }
  const uint32_t n = page.EntryCount();
  if (!page.IsLeaf() && n > 0) {
    // Entry 0 of a node carries no separator; behind the previous page's
    // entries it needs one: the smallest key below it.
    TZIDKeyBuffer low = page.KeyRef().AllocKey();
    page.Controller().SmallestKey(sessionId, low.Data());
    page.SetKey(0, low.Data());
  }
  prev.AppendFrom(page, 0, n);
  prev.SetNextPageNo(page.NextPageNo());
  prev.MarkModified();
  page.MarkModified();

  // Up reaches the parent so RemoveChildEntry drops page's entry there; Down restores the level
  // before page is freed.
  path.Up();
  RemoveChildEntry(sessionId, path, Repair::Backward, nullptr, page);
  path.Down();
  TZIDBTreePage::Free(page.Pages(), sessionId, page.GetPageNo());
}

void TZIDBTreeMaintenance::MergeIntoNext(TZIDBTreePage& page, TZIDBTreePage& next, int32_t sessionId,
                                         TZIDKeyPath& path) {
  if (page.PrevPageNo() != -1) {
    TZIDBTreePagePtr before = OpenLike(page, sessionId, page.PrevPageNo());
    before->SetNextPageNo(page.NextPageNo());
    before->MarkModified();
  }
  const uint32_t n = page.EntryCount();
  // page's smallest key is read before its entries move; it bounds the moved entries when page was
  // its parent's first child.
  TZIDKeyBuffer low;
  if (n > 0) {
    low = page.KeyRef().AllocKey();
    page.Controller().SmallestKey(sessionId, low.Data());
  }
  // After the prepend, next's entry 0 is no longer first, so it needs a real separator beforehand.
  if (!next.IsLeaf() && next.EntryCount() > 0) {
    TZIDKeyBuffer nextLow = next.KeyRef().AllocKey();
    next.Controller().SmallestKey(sessionId, nextLow.Data());
    next.SetKey(0, nextLow.Data());
  }
  next.PrependFrom(page, 0, n);
  next.SetPrevPageNo(page.PrevPageNo());
  next.MarkModified();
  page.MarkModified();

  path.Up();
  RemoveChildEntry(sessionId, path, Repair::Forward, n > 0 ? low.Data() : nullptr, page);
  path.Down();
  TZIDBTreePage::Free(page.Pages(), sessionId, page.GetPageNo());
}

void TZIDBTreeMaintenance::RemoveChildEntry(int32_t sessionId, TZIDKeyPath& path, Repair repair,
                                            const uint8_t* removedLowKey, const TZIDBTreePage& context) {
  const int32_t depth = path.Depth;
  // level holds entry e of the parent, which points at the page being removed.
  const TZIDKeyPathLevel level = path.Level(depth);
  const uint32_t e = static_cast<uint32_t>(level.EntryNo);
  TZIDBTreePagePtr parent = OpenLike(context, sessionId, level.PageNo);
  if (parent->IsLeaf()) RaiseIndexError(kErrNodeRemoveOnLeaf);
  if (e >= parent->EntryCount()) RaiseIndexError(kErrBadPage, parent->GetPageNo(), e);

  if (repair == Repair::Backward) {
    // The removed child's entries went to the previous page, in another
    // parent when it was this parent's first child: the nearest ancestor
    // separator above this subtree now has to start at the parent's new
    // first child.
    if (e == 0 && parent->EntryCount() >= 2) {
      // Needs a second child to take its key from. For example, with the parent reached through
      // entry 0 at depth 1 and entry 3 at depth 0, depth 1 is skipped and entry 3 of the depth-0
      // page takes the parent's key 1.
      for (int32_t k = depth - 1; k >= 0; --k) {
        const TZIDKeyPathLevel& up = path.Level(k);
        if (up.EntryNo >= 1) {
          TZIDKeyBuffer key = parent->KeyRef().CopyKey(parent->Key(1));
          TZIDBTreePagePtr ancestor = OpenLike(context, sessionId, up.PageNo);
          ancestor->SetKey(static_cast<uint32_t>(up.EntryNo), key.Data());
          ancestor->MarkModified();
          break;
        }
      }
    }
  } else {
    // The removed child's entries went to the front of the next page: the
    // separator that starts that page must come down to the removed child's
    // lower bound. A node's entry 0 holds no real separator, so for a first
    // child the smallest key that moved is used instead.
    TZIDKeyBuffer separator;
    if (e >= 1) {
      separator = parent->KeyRef().CopyKey(parent->Key(e));
    } else if (removedLowKey != nullptr) {
      separator = parent->KeyRef().CopyKey(removedLowKey);
    }
    if (!separator.Empty()) {
      // Each level sitting on its page's last entry has no following separator there, so the walk
      // climbs; with the parent on its last entry and the grandparent on entry 1 of 4, the
      // grandparent's entry 2 is lowered.
      int32_t k = depth;
      while (k >= 0 && path.Level(k).EntryNo == path.Level(k).EntryCount - 1) --k;
      // When every level sits on its last entry, no separator follows the subtree and nothing is
      // changed.
      if (k >= 0) {
        const TZIDKeyPathLevel& up = path.Level(k);
        TZIDBTreePagePtr ancestor = OpenLike(context, sessionId, up.PageNo);
        const uint32_t at = static_cast<uint32_t>(up.EntryNo) + 1;
        if (at >= ancestor->EntryCount()) RaiseIndexError(kErrBadPage, ancestor->GetPageNo(), at);
        ancestor->SetKey(at, separator.Data());
        ancestor->MarkModified();
      }
    }
  }

  // The entry is removed only after the repair, which reads parent->Key(e) and Key(1) at their old
  // positions.
  parent->RemoveAt(e);
  parent->MarkModified();
  bool merged = false;
  if (parent->IsUnderfull()) merged = Merge(*parent, sessionId, path);
  // A root left with one child and not merged takes that child's contents, lowering the tree by
  // one level.
  if (!merged && parent->IsRoot() && parent->EntryCount() == 1) CollapseRoot(*parent, sessionId);
}

void TZIDBTreeMaintenance::CollapseRoot(TZIDBTreePage& root, int32_t sessionId) {
  const int32_t childNo = root.ChildPageNo(0);
  {
    TZIDBTreePagePtr child = OpenLike(root, sessionId, childNo);
    // The root keeps its page number; the block closes the child's handle before its page is
    // freed.
    root.CopyFrom(*child, 0, child->EntryCount());
    root.SetIsRoot(true);
    root.MarkModified();
  }
  TZIDBTreePage::Free(root.Pages(), sessionId, childNo);
}

}  // namespace zid
