// The index layer's failures: each one a native code and the engine's own
// text, raised as the engine's exception. Call sites name the failure; this
// file keeps codes and texts together so none is formatted by hand.
#pragma once

#include <cstdint>

namespace zid {

struct TZIDIndexError {
  int Code;
  const char* Text;
};

// Page format.
inline constexpr TZIDIndexError kErrNodeInsertOnLeaf{20020, "Internal index error"};
inline constexpr TZIDIndexError kErrPathTooDeep{20021, "Internal index error"};
// Keys too long for two entries to share a page: splits could not keep
// pages within the page size.
inline constexpr TZIDIndexError kErrKeyTooLong{20022, "Internal index error"};
inline constexpr TZIDIndexError kErrNodeRemoveOnLeaf{20024, "Internal index error"};
inline constexpr TZIDIndexError kErrPageEmpty{20025, "Index error: page is empty"};

// Integrity check.
inline constexpr TZIDIndexError kErrLeafOrder{20028, "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TZIDIndexError kErrLeafRefOrder{20029,
                                                 "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TZIDIndexError kErrCircular{
    20030, "Index integrity error. Circular links. PageNo=%d EntryNo=%d"};
inline constexpr TZIDIndexError kErrPrevLink{
    20031, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"};
inline constexpr TZIDIndexError kErrNextLink{
    20032, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"};
inline constexpr TZIDIndexError kErrNodeOrder{20033,
                                              "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TZIDIndexError kErrChildRange{20034,
                                               "Index integrity error. PageNo=%d EntryNo=%d"};
// A page whose header does not describe a valid index page of this tree.
inline constexpr TZIDIndexError kErrBadPage{20194, "Index integrity error. PageNo=%d EntryNo=%d"};

// Key paths.
inline constexpr TZIDIndexError kErrPathLength{20051, "Invalid index key path"};
inline constexpr TZIDIndexError kErrPathPages{20052, "Invalid index key path"};

// Stepping along a path; the codes differ per index kind.
inline constexpr const char* kTextInvalidPosition = "Index error: invalid position";
inline constexpr const char* kTextInvalidPageNumber = "Index error: invalid page number";

// Page indexes.
inline constexpr TZIDIndexError kErrPageAtEmptyPath{20103, "Index error: invalid position"};
inline constexpr TZIDIndexError kErrNextPageAbsent{20104, "Invalid page number"};
inline constexpr TZIDIndexError kErrPrevPageAbsent{20105, "Invalid page number"};
inline constexpr TZIDIndexError kErrPageFull{20106,
                                             "Cannot add data item to page. Page is full"};
inline constexpr TZIDIndexError kErrCounterAtEmptyPath{20107, "Index error: invalid position"};
inline constexpr TZIDIndexError kErrSetCounterAtEmptyPath{20108, "Index error: invalid position"};
inline constexpr TZIDIndexError kErrSubtractNoTree{20110, "Invalid page number"};
inline constexpr TZIDIndexError kErrSubtractAbsent{20111, "Invalid page number"};
inline constexpr TZIDIndexError kErrSubtractEmpty{20112, "Index error: page is empty"};
inline constexpr TZIDIndexError kErrRecNoTooLarge{20113,
                                                  "Cannot set RecNo greater than RecordCount"};
inline constexpr TZIDIndexError kErrFirstRecNoAbsent{20114, "Invalid page number"};
inline constexpr TZIDIndexError kErrFirstNoTree{20115, "Index error: invalid page number"};
inline constexpr TZIDIndexError kErrLastNoTree{20116, "Index error: invalid page number"};
inline constexpr TZIDIndexError kErrFindNoTree{20117, "Index error: invalid page number"};
inline constexpr TZIDIndexError kErrCheckTotal{
    20292,
    "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
    "MostUpdated.RecordCount=%d"};

[[noreturn]] void RaiseIndexError(const TZIDIndexError& error);
[[noreturn]] void RaiseIndexError(const TZIDIndexError& error, int64_t a, int64_t b);
[[noreturn]] void RaiseIndexError(int code, const char* text);

}  // namespace zid
