// TZIDSystemDirectory: the root of a database's own files, a transacted
// internal file of page type 4 that always starts at page 2. Its content is
// a list of 5-byte entries {kind, start page}: kind 1 names the table list,
// kind 2 the active sessions file. It owns the entries and their layout; the
// files it names are opened by the database (disk_database_data.h).
#pragma once

#include <cstdint>
#include <vector>

#include "common/types.h"
#include "disk/internal_file.h"

namespace zid {

enum TZIDSystemDirectoryKind : std::uint8_t {
  kDirectoryTableList = 1,
  kDirectoryActiveSessions = 2,
};

inline constexpr PageNo kSystemDirectoryPageNo = 2;

class TZIDSystemDirectory {
 public:
  struct Entry {
    std::uint8_t kind;
    PageNo startPage;
  };
  static constexpr std::int32_t kEntrySize = 5;

  explicit TZIDSystemDirectory(TZIDPageManager& pages);

  // A new database's directory (session -2); its start page must be 2, else
  // 30392.
  void Create();
  // Opens page 2 and reads the entries.
  void Open();
  void Close();
  // Writes every entry (session -2, plain).
  void Write();
  void AddEntry(std::uint8_t kind, PageNo startPage);
  // Start page of the first entry of kind, or -1.
  PageNo Find(std::uint8_t kind) const;
  const std::vector<Entry>& Entries() const { return entries_; }
  bool IsOpen() const { return file_.IsOpen(); }
  // The pages of the directory's own chain.
  std::vector<PageNo> ChainPages() { return file_.ChainPages(-2, true); }

 private:
  TZIDInternalDBTransactedAccessFile file_;
  std::vector<Entry> entries_;
};

}  // namespace zid
