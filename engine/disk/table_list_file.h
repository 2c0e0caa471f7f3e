// TZIDTableListFile: the database's list of tables, a transacted internal
// file of page type 6 holding one 272-byte record per table in creation
// order: the name (a length byte and 255 character bytes), the table's
// identifier and the start pages of its metadata, counters and locks files.
// The whole list is kept in memory; it is read by Load and written by Save
// (both under session -2). Names compare with a to z folded to A to Z only
// and are cut to 255 characters. What the three files hold belongs to the
// table layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "disk/internal_file.h"

namespace zid {

struct TZIDTableListEntry {
  std::string name;
  ObjectID tableID = 0;
  PageNo metadataStart = kNoPage;
  PageNo countersStart = kNoPage;
  PageNo locksStart = kNoPage;
};

class TZIDTableListFile {
 public:
  static constexpr std::int32_t kRecordSize = 272;
  static constexpr std::size_t kMaxNameLength = 255;

  explicit TZIDTableListFile(TZIDPageManager& pages);

  // A new empty list (session -2); returns its start page.
  PageNo Create();
  // Opens the list at start; an open list raises 30393.
  void Open(PageNo start);
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  PageNo StartPageNo() const { return file_.StartPageNo(); }

  void Load();
  void Save();

  // 30395 when the name exists.
  void Add(std::string_view name, ObjectID tableID, PageNo locksStart, PageNo countersStart, PageNo metadataStart);
  // 30396 when missing.
  TZIDTableListEntry Find(std::string_view name) const;
  // 30405 when missing; later records move up.
  void Delete(std::string_view name);
  // 30397 when missing.
  void Rename(std::string_view oldName, std::string_view newName);
  bool Exists(std::string_view name) const;
  // Reloads from the file, then the names in record order.
  std::vector<std::string> ListNames();

  const std::vector<TZIDTableListEntry>& Entries() const { return entries_; }
  // The pages of the list's own chain.
  std::vector<PageNo> ChainPages() { return file_.ChainPages(-2, true); }

 private:
  std::vector<TZIDTableListEntry>::const_iterator FindEntry(std::string_view name) const;

  TZIDInternalDBTransactedAccessFile file_;
  std::vector<TZIDTableListEntry> entries_;
};

}  // namespace zid
