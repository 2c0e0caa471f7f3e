// The multi-user load on SQLite.
#include "sqlite_load_table.h"

#include <functional>
#include <stdexcept>

using zid::load::LoadOutcome;

namespace {

// Milliseconds a connection waits on a locked file before a step reports SQLITE_BUSY; once it runs
// out, Step counts it in waitsRunOut_, while PickRow and CountOf simply step again.
constexpr int kBusyTimeoutMs = 5000;

// Adds SQLite's message for the connection's last error; a null handle reports "no connection"
// instead.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

// sqlite3_open_v2 can return a handle even when it fails, so the handle is closed before throwing;
// a null handle means the allocation itself failed.
sqlite3* OpenDb(const std::string& file, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file + ": " + message);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db, sql);
}

}  // namespace

// Fills Ids 1..baseRows with Owner and Count 0 inside one BEGIN ... COMMIT, so the fill is a
// single commit rather than one per row; baseRows 0 leaves the table empty.
void CreateSqliteLoadTable(const std::string& file, std::int64_t baseRows) {
  sqlite3* db = OpenDb(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  Exec(db, "PRAGMA journal_mode=DELETE");
  Exec(db, "CREATE TABLE Load(Id INTEGER PRIMARY KEY, Owner INTEGER, Count INTEGER)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Load VALUES(?, 0, 0)", -1, &insert, nullptr);
  for (std::int64_t id = 1; id <= baseRows; ++id) {
    sqlite3_bind_int64(insert, 1, id);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail(db, "insert");
    // Reset lets the statement step again; the binding of parameter 1 is overwritten with the next
    // id.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// Returns each row's Count keyed by Id. The loop stops at the first step that is not SQLITE_ROW,
// so a busy or failing read returns the rows read so far.
std::map<std::int64_t, std::int64_t> ReadSqliteLoadRows(const std::string& file) {
  sqlite3* db = OpenDb(file, SQLITE_OPEN_READONLY);
  sqlite3_stmt* all = nullptr;
  sqlite3_prepare_v2(db, "SELECT Id, Count FROM Load", -1, &all, nullptr);
  std::map<std::int64_t, std::int64_t> rows;
  while (sqlite3_step(all) == SQLITE_ROW) rows[sqlite3_column_int64(all, 0)] = sqlite3_column_int64(all, 1);
  sqlite3_finalize(all);
  sqlite3_close(db);
  return rows;
}

// The file must already exist, since SQLITE_OPEN_CREATE is not passed here; CreateSqliteLoadTable
// makes it. Each statement is prepared once here and rebound and reused on every call.
SqliteLoadTable::SqliteLoadTable(const std::string& file, bool durable) : db_(OpenDb(file, SQLITE_OPEN_READWRITE)) {
  // The rollback journal is the default mode of a connection (the file was
  // made with it): asking for it again here would read the file under the
  // other processes' commits, outside any busy wait that covers the steps.
  Exec(db_, durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  // IMMEDIATE takes the write lock at BEGIN, so a busy database shows up there, before the body
  // runs, rather than at its first write.
  begin_ = Prepare("BEGIN IMMEDIATE");
  commit_ = Prepare("COMMIT");
  rollback_ = Prepare("ROLLBACK");
  count_ = Prepare("SELECT COUNT(*) FROM Load");
  // Offset k yields the (k+1)-th smallest Id, e.g. offset 0 the smallest.
  pick_ = Prepare("SELECT Id FROM Load ORDER BY Id LIMIT 1 OFFSET ?");
  increment_ = Prepare("UPDATE Load SET Count = Count + 1 WHERE Id = ?");
  insert_ = Prepare("INSERT INTO Load VALUES(?, ?, 0)");
  countOf_ = Prepare("SELECT Count FROM Load WHERE Id = ?");
  delete_ = Prepare("DELETE FROM Load WHERE Id = ?");
}

SqliteLoadTable::~SqliteLoadTable() {
  // Every statement must be finalized before close, or sqlite3_close returns SQLITE_BUSY and
  // leaves the connection open.
  for (sqlite3_stmt* s : {begin_, commit_, rollback_, count_, pick_, increment_, insert_, countOf_, delete_})
    sqlite3_finalize(s);
  sqlite3_close(db_);
}

sqlite3_stmt* SqliteLoadTable::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(db_, sql);
  return statement;
}

// The statement is reset before rc is examined, so it can be reused after an error as well. Fail
// does not return.
bool SqliteLoadTable::Step(sqlite3_stmt* statement) {
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {}
  sqlite3_reset(statement);
  if (rc == SQLITE_DONE) return true;
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    ++waitsRunOut_;
    return false;
  }
  Fail(db_, sqlite3_sql(statement));
}

// Done from the body is committed, and a busy COMMIT turns into Retry. Gone or Retry leave the
// transaction open, and the check after the try rolls it back. sqlite3_get_autocommit is nonzero
// only when no transaction is open.
LoadOutcome SqliteLoadTable::Transaction(const std::function<LoadOutcome()>& body) {
  if (!Step(begin_)) return LoadOutcome::Retry;
  LoadOutcome outcome = LoadOutcome::Retry;
  try {
    outcome = body();
    if (outcome == LoadOutcome::Done && !Step(commit_)) outcome = LoadOutcome::Retry;
  } catch (...) {
    if (!sqlite3_get_autocommit(db_)) Step(rollback_);
    throw;
  }
  if (!sqlite3_get_autocommit(db_)) Step(rollback_);
  return outcome;
}

// Runs outside any transaction, so the count and the pick are two separate reads. Example: count 5
// and random() 13 give offset 3, the fourth Id. If rows were deleted in between, the offset can be
// past the end; no row comes back and the loop counts again.
std::optional<std::int64_t> SqliteLoadTable::PickRow(std::mt19937& random) {
  for (;;) {
    std::int64_t count = 0;
    if (sqlite3_step(count_) == SQLITE_ROW) count = sqlite3_column_int64(count_, 0);
    const int rc = sqlite3_reset(count_);
    // sqlite3_reset returns the failed step's code, so a busy count shows up here.
    if (rc == SQLITE_BUSY) continue;
    if (count <= 0) return std::nullopt;
    sqlite3_bind_int64(pick_, 1, std::int64_t(random() % std::uint64_t(count)));
    std::optional<std::int64_t> id;
    if (sqlite3_step(pick_) == SQLITE_ROW) id = sqlite3_column_int64(pick_, 0);
    sqlite3_reset(pick_);
    if (id) return id;  // else rows went meanwhile: counted again
  }
}

// Gone when no row has the Id: the UPDATE succeeds but changes zero rows, and the empty
// transaction is rolled back.
LoadOutcome SqliteLoadTable::Increment(std::int64_t id) {
  return Transaction([&] {
    sqlite3_bind_int64(increment_, 1, id);
    if (!Step(increment_)) return LoadOutcome::Retry;
    return sqlite3_changes(db_) == 1 ? LoadOutcome::Done : LoadOutcome::Gone;
  });
}

// A duplicate Id fails the step with a constraint error; Step throws it and Transaction rolls back
// and rethrows.
LoadOutcome SqliteLoadTable::Insert(std::int64_t id, int owner) {
  return Transaction([&] {
    sqlite3_bind_int64(insert_, 1, id);
    sqlite3_bind_int64(insert_, 2, owner);
    return Step(insert_) ? LoadOutcome::Done : LoadOutcome::Retry;
  });
}

// Only SQLITE_BUSY steps again; any other result that is not a row answers nullopt, the same as a
// missing row.
std::optional<std::int64_t> SqliteLoadTable::CountOf(std::int64_t id) {
  for (;;) {
    sqlite3_bind_int64(countOf_, 1, id);
    std::optional<std::int64_t> count;
    const int rc = sqlite3_step(countOf_);
    if (rc == SQLITE_ROW) count = sqlite3_column_int64(countOf_, 0);
    sqlite3_reset(countOf_);
    if (rc != SQLITE_BUSY) return count;
  }
}

// The Count is read inside the same write transaction, so no other writer changes it before the
// DELETE. A missing row answers Gone and a different Count answers Retry; both roll back.
LoadOutcome SqliteLoadTable::Delete(std::int64_t id, std::int64_t count) {
  return Transaction([&] {
    const std::optional<std::int64_t> now = CountOf(id);
    if (!now) return LoadOutcome::Gone;
    if (*now != count) return LoadOutcome::Retry;
    sqlite3_bind_int64(delete_, 1, id);
    return Step(delete_) ? LoadOutcome::Done : LoadOutcome::Retry;
  });
}
