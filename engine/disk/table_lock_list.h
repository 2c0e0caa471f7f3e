// The table lock kinds, the rules between them, and TZIDTableLockList: the
// locks one session holds on the tables of one database, with nesting
// counts. The list is plain bookkeeping; taking and releasing the byte locks
// in the tables' locks files is the lock manager's job (table_lock_manager.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/types.h"

namespace zid {

// Kinds of table lock. The byte of kind k for session s in a table's locks
// file is k * N + s; kind 6 is the locks file's whole-file lock instead.
enum TZIDTableLockKind : std::uint8_t {
  kTableLockOpen = 0,       // the table is open (shared)
  kTableLockRead = 1,       // table pages are being read
  kTableLockEdit = 2,       // a record is edited outside a transaction
  kTableLockChanged = 3,    // changed inside the current transaction
  kTableLockWrite = 4,      // the table's changes are being written
  kTableLockRecord = 5,     // the session holds a record lock on the table
  kTableLockExclusive = 6,  // the table is open exclusively
};
inline constexpr int kTableLockKindCount = 7;

// May a session take `requested` while another session holds `held`?
bool TableLockCompatible(int held, int requested);

// Kind a covers kind b when every kind compatible with a is compatible with b:
// holding a then protects at least as much as holding b.
bool TableLockCovers(int a, int b);

// The table of a lock is identified by the start page of its locks file.
using TableLockKey = PageNo;

struct TZIDTableLockEntry {
  std::uint8_t kind = 0;
  TableLockKey table = kNoPage;
  std::int32_t count = 0;
  bool physicallyHeld = false;  // the byte lock is taken in the file
  bool tolerant = false;
};

class TZIDTableLockList {
 public:
  // Index of the entry (kind, table), or none.
  std::optional<std::size_t> Find(int kind, TableLockKey table) const;
  bool Holds(int kind, TableLockKey table) const { return Find(kind, table).has_value(); }
  // An entry of table whose kind covers `kind` (other than (kind, table)
  // itself); none when there is no such entry.
  std::optional<std::size_t> FindCovering(int kind, TableLockKey table) const;

  void Add(const TZIDTableLockEntry& entry);
  void RemoveAt(std::size_t index);

  TZIDTableLockEntry& At(std::size_t index) { return entries_[index]; }
  const std::vector<TZIDTableLockEntry>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }
  // Raises 20201 "Some table locks still exist" when entries remain.
  void CheckEmpty() const;

 private:
  std::vector<TZIDTableLockEntry> entries_;
};

}  // namespace zid
