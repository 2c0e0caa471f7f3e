// The interface each side of the comparison implements: one database, one
// table of a given shape, and the operations the five workloads are made of,
// done the way an application on that side would do them. The harness
// (workload_runner.h) decides which operations are timed and checks their
// results; a side only does the work and counts what it did.
//
// Records are given by number into the generated ValueTable, so a side binds
// values and never formats them inside a timed loop.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "table_shape.h"
#include "value_table.h"

// SQLite's journal; the engine has one commit path and ignores it.
// WalNormal is WAL with synchronous=NORMAL in the fast rows (a power loss
// loses the last commits, never the file: the promise the engine's
// commits without a flush make); the other two run synchronous=OFF there.
// Durable rows run synchronous=FULL with any of them.
enum class Journal { Rollback, Wal, WalNormal };

struct WorkloadConfig {
  const TableShape* shape = nullptr;
  bool durable = true;  // commits reach the disk before they return
  Journal journal = Journal::Rollback;
  std::string dir;  // an empty directory of this run's own
  // When not empty: the engine's file encrypted with this cipher code, or
  // SQLCipher's keyed with it (PRAGMA key; a SQLite without encryption
  // refuses it).
  std::string password;
  std::uint8_t cipher = 0;
  // The engine's table in the process's memory database instead of a
  // file (no file, no flush; `durable` means nothing then).
  bool memory = false;
  // The shape's second index besides its key index.
  bool secondIndex = false;
};

class Workload {
 public:
  virtual ~Workload() = default;

  // Opens the database in the run's directory, creating the file, the
  // table and its index when they are missing.
  virtual void Open() = 0;
  // Closes it; whatever the side has not written yet is written.
  virtual void Close() = 0;

  // Inserts records [first, first + count) of `records`, committing after
  // each one (the station's pattern: every post is its own commit).
  virtual void InsertEach(const ValueTable& records, int first, int count) = 0;
  // Inserts records [first, first + count) inside one transaction.
  virtual void InsertInTransaction(const ValueTable& records, int first, int count) = 0;
  // Reads every field of every record in table order; returns the records read.
  virtual std::int64_t ReadAll() = 0;
  // Finds the record of each listed number through the index on the
  // shape's key field (its key is records(number, keyField)) and reads its
  // fields; returns how many were found.
  virtual std::int64_t Lookup(const ValueTable& records, const std::vector<int>& numbers) = 0;
  // Visits the records in table order and sets the shape's two update
  // fields of the k-th one, for k in [first, first + count), to
  // updates(k, 0) and updates(k, 1), one commit per record; a call with
  // first > 0 goes on from the record after the last one the call before
  // it changed (nothing else touching the table in between). Returns the
  // records changed.
  virtual std::int64_t Update(const ValueTable& updates, int first, int count) = 0;
  // Deletes the first `count` records in table order (all there are when
  // fewer), one commit per record; returns the records deleted.
  virtual std::int64_t Delete(int count) = 0;
  // The number of records in the table (for the harness's checks).
  virtual std::int64_t Count() = 0;
  // Reads every field of every record in table order, then in the order
  // of each index; returns the records read (the memory rows' scan; a
  // side that does not take part throws).
  virtual std::int64_t ReadInEveryOrder() { throw std::logic_error("not measured on this side"); }
};
