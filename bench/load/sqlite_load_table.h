// The multi-user load (tools/load/load_workload.h) on SQLite, for the
// comparison: the same table in a database file of SQLite's own, its
// rollback journal, a busy timeout, and every step one BEGIN IMMEDIATE ...
// COMMIT transaction. A step that meets SQLITE_BUSY rolls back and answers
// "try again".
#pragma once

#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>

#include "load/load_workload.h"

void CreateSqliteLoadTable(const std::string& file, std::int64_t baseRows);
std::map<std::int64_t, std::int64_t> ReadSqliteLoadRows(const std::string& file);

class SqliteLoadTable : public zid::load::LoadTable {
 public:
  // durable: synchronous=FULL, else OFF.
  SqliteLoadTable(const std::string& file, bool durable);
  ~SqliteLoadTable() override;
  SqliteLoadTable(const SqliteLoadTable&) = delete;
  SqliteLoadTable& operator=(const SqliteLoadTable&) = delete;

  std::optional<std::int64_t> PickRow(std::mt19937& random) override;
  zid::load::LoadOutcome Increment(std::int64_t id) override;
  zid::load::LoadOutcome Insert(std::int64_t id, int owner) override;
  std::optional<std::int64_t> CountOf(std::int64_t id) override;
  zid::load::LoadOutcome Delete(std::int64_t id, std::int64_t count) override;

 private:
  // Runs a statement to its end; SQLITE_BUSY answers false, other errors
  // throw. The statement is reset afterwards.
  bool Step(sqlite3_stmt* statement);
  // BEGIN IMMEDIATE, the body, COMMIT; a busy database or a body that does
  // not report Done rolls back.
  zid::load::LoadOutcome Transaction(const std::function<zid::load::LoadOutcome()>& body);
  sqlite3_stmt* Prepare(const char* sql);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* pick_ = nullptr;
  sqlite3_stmt* increment_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* countOf_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
};
