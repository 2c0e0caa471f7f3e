// Small types shared by every engine layer: page numbers, session IDs and
// the page types with their names. Everything here is plain data; the file
// layout that uses them lives in disk/.
#pragma once

#include <cstdint>
#include <string_view>

namespace zid {

// Signed 32-bit page number in the database file; -1 means no page.
using PageNo = std::int32_t;
inline constexpr PageNo kNoPage = -1;

// Session of an open database: -2 is the engine's own work outside any
// session, 0 the single-user session, 0 .. MaxConnections-1 the multi-user
// sessions.
using SessionID = std::int32_t;
inline constexpr SessionID kSystemSessionID = -2;
inline constexpr SessionID kInvalidSessionID = -1;

// Connections a new database file is made for unless told otherwise (its
// sessions file keeps a slot for each), and the most `zid create` makes a
// file for.
inline constexpr std::int32_t kDefaultMaxConnections = 500;
inline constexpr std::int32_t kMaxConnectionsLimit = 32767;

// Object identifier of a table, field, index or constraint.
using ObjectID = std::int32_t;

// The 16-bit page type stored in every page header.
using PageType = std::uint16_t;
inline constexpr PageType kUnknownPage = 0;
inline constexpr PageType kEmptyPage = 1;
inline constexpr PageType kEAMPage = 2;
inline constexpr PageType kPFSPage = 3;
inline constexpr PageType kFileSystemDirectoryPage = 4;
inline constexpr PageType kActiveSessionListPage = 5;
inline constexpr PageType kTableListPage = 6;
inline constexpr PageType kTableLocksPage = 7;
inline constexpr PageType kTableMetaDataPage = 8;
inline constexpr PageType kTableMostUpdatedPage = 9;
inline constexpr PageType kTableRecordPage = 10;
inline constexpr PageType kTableBlobPage = 11;
inline constexpr PageType kTableIndexPage = 12;
inline constexpr PageType kLastPageType = kTableIndexPage;
// Passed as the expected type when getting a page: any type is accepted.
inline constexpr PageType kAnyPageType = 255;

// "Unknown Page" .. "TableIndex Page"; codes outside 0..12 give "Unknown Page".
std::string_view PageTypeName(PageType type);

}  // namespace zid
