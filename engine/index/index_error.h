// The index layer's failures: each one a native code and the engine's own
// text, raised as the engine's exception. Call sites name the failure; this
// file keeps codes and texts together so none is formatted by hand.
#pragma once

#include <cstdint>

#include "common/native_codes.h"

namespace zid {

struct TZIDIndexError {
  int Code;
  const char* Text;
};

// Page format.
inline constexpr TZIDIndexError kErrNodeInsertOnLeaf{kNativeIndexNodeInsertOnLeaf, "Internal index error"};
inline constexpr TZIDIndexError kErrPathTooDeep{kNativeIndexPathTooDeep, "Internal index error"};
// Keys too long for two entries to share a page: splits could not keep
// pages within the page size.
inline constexpr TZIDIndexError kErrKeyTooLong{kNativeIndexKeyTooLong, "Internal index error"};
inline constexpr TZIDIndexError kErrNodeRemoveOnLeaf{kNativeIndexNodeRemoveOnLeaf, "Internal index error"};
inline constexpr TZIDIndexError kErrPageEmpty{kNativeIndexPageEmpty, "Index error: page is empty"};

// Integrity check.
inline constexpr TZIDIndexError kErrLeafOrder{kNativeIndexLeafOrder, "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TZIDIndexError kErrLeafRefOrder{kNativeIndexLeafRefOrder,
                                                 "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TZIDIndexError kErrCircular{kNativeIndexCircularLinks,
                                             "Index integrity error. Circular links. PageNo=%d EntryNo=%d"};
inline constexpr TZIDIndexError kErrPrevLink{kNativeIndexPrevLink,
                                             "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"};
inline constexpr TZIDIndexError kErrNextLink{kNativeIndexNextLink,
                                             "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"};
inline constexpr TZIDIndexError kErrNodeOrder{kNativeIndexNodeOrder, "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TZIDIndexError kErrChildRange{kNativeIndexChildRange, "Index integrity error. PageNo=%d EntryNo=%d"};
// A page whose header does not describe a valid index page of this tree.
inline constexpr TZIDIndexError kErrBadPage{kNativeIndexBadPage, "Index integrity error. PageNo=%d EntryNo=%d"};

// Key paths.
inline constexpr TZIDIndexError kErrPathLength{kNativeIndexPathLength, "Invalid index key path"};
inline constexpr TZIDIndexError kErrPathPages{kNativeIndexPathPages, "Invalid index key path"};

// Stepping along a path; the codes differ per index kind.
inline constexpr const char* kTextInvalidPosition = "Index error: invalid position";
inline constexpr const char* kTextInvalidPageNumber = "Index error: invalid page number";

// Page indexes.
inline constexpr TZIDIndexError kErrPageAtEmptyPath{kNativePageIndexAtEmptyPath, "Index error: invalid position"};
inline constexpr TZIDIndexError kErrNextPageAbsent{kNativePageIndexNextAbsent, "Invalid page number"};
inline constexpr TZIDIndexError kErrPrevPageAbsent{kNativePageIndexPrevAbsent, "Invalid page number"};
inline constexpr TZIDIndexError kErrPageFull{kNativePageIndexPageFull, "Cannot add data item to page. Page is full"};
inline constexpr TZIDIndexError kErrCounterAtEmptyPath{kNativePageIndexCounterAtEmptyPath,
                                                       "Index error: invalid position"};
inline constexpr TZIDIndexError kErrSetCounterAtEmptyPath{kNativePageIndexSetCounterAtEmptyPath,
                                                          "Index error: invalid position"};
inline constexpr TZIDIndexError kErrSubtractNoTree{kNativePageIndexSubtractNoTree, "Invalid page number"};
inline constexpr TZIDIndexError kErrSubtractAbsent{kNativePageIndexSubtractAbsent, "Invalid page number"};
inline constexpr TZIDIndexError kErrSubtractEmpty{kNativePageIndexSubtractEmpty, "Index error: page is empty"};
inline constexpr TZIDIndexError kErrRecNoTooLarge{kNativePageIndexRecNoTooLarge,
                                                  "Cannot set RecNo greater than RecordCount"};
inline constexpr TZIDIndexError kErrFirstRecNoAbsent{kNativePageIndexFirstRecNoAbsent, "Invalid page number"};
inline constexpr TZIDIndexError kErrFirstNoTree{kNativePageIndexFirstNoTree, "Index error: invalid page number"};
inline constexpr TZIDIndexError kErrLastNoTree{kNativePageIndexLastNoTree, "Index error: invalid page number"};
inline constexpr TZIDIndexError kErrFindNoTree{kNativePageIndexFindNoTree, "Index error: invalid page number"};
inline constexpr TZIDIndexError kErrCheckTotal{
    kNativePageIndexCheckTotal,
    "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
    "MostUpdated.RecordCount=%d"};

[[noreturn]] void RaiseIndexError(const TZIDIndexError& error);
[[noreturn]] void RaiseIndexError(const TZIDIndexError& error, int64_t a, int64_t b);
[[noreturn]] void RaiseIndexError(int code, const char* text);

}  // namespace zid
