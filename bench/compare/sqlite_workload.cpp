// The workloads on SQLite. Statements are prepared once per open connection
// and reset after each use; every failure throws with SQLite's message.
#include "sqlite_workload.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

class Statement {
 public:
  Statement() = default;
  // Prepares the whole SQL text, since length -1 reads up to its terminating NUL, and throws with
  // the connection's message when preparation fails.
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error("sqlite prepare '" + sql + "': " + sqlite3_errmsg(db));
    }
  }
  // A moved-from Statement holds a null handle, and finalizing null does nothing in SQLite, so
  // destroying one is harmless.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  // Swapping hands the old handle to the moved-from temporary, which finalizes it when destroyed;
  // for example, assigning in Prepare releases the previous statement at the end of that
  // assignment.
  Statement& operator=(Statement&& other) noexcept {
    std::swap(db_, other.db_);
    std::swap(stmt_, other.stmt_);
    return *this;
  }

  // Parameter indexes are 1-based. Text is bound with SQLITE_STATIC, so SQLite does not copy it:
  // the ValueTable must stay alive and unchanged until the statement is stepped and reset.
  void Bind(int index, const ValueTable& values, int row, int column) {
    int rc;
    if (values.IsInteger(row, column)) {
      rc = sqlite3_bind_int64(stmt_, index, values.Integer(row, column));
    } else {
      const std::string_view text = values.Text(row, column);
      rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    Check(rc);
  }
  void BindInt(int index, std::int64_t value) { Check(sqlite3_bind_int64(stmt_, index, value)); }

  // One step: true while it yields a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // sqlite3_step never returns SQLITE_OK, so Check always throws here with the connection's
    // message.
    Check(rc);
    return false;
  }
  // Drains every row before resetting, so one call completes a statement that returns no rows or
  // many.
  void Run() {
    while (Step()) {}
    Reset();
  }
  // Resetting keeps the compiled plan for reuse, and clearing sets every parameter back to NULL so
  // no earlier value carries into the next use.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  void Check(int rc) const {
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Touches every column of the current row, as an application reading every
// field would; the sum keeps the reads from being optimised away.
std::int64_t ReadRow(sqlite3_stmt* stmt, const TableShape& shape, int firstColumn) {
  // Calls sqlite3_column_text before sqlite3_column_bytes so the byte count is for the UTF-8 text;
  // a NULL column gives a null pointer and adds 0.
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    const int column = firstColumn + static_cast<int>(i);
    if (shape.fields[i].kind == FieldKind::Integer) {
      sum += sqlite3_column_int64(stmt, column);
    } else {
      const unsigned char* text = sqlite3_column_text(stmt, column);
      sum += sqlite3_column_bytes(stmt, column) + (text ? text[0] : 0);
    }
  }
  return sum;
}

class SqliteWorkload : public Workload {
 public:
  // shape_ refers to what config_.shape points at; config_ is declared before shape_, so it is
  // already moved in when shape_ is bound.
  explicit SqliteWorkload(WorkloadConfig config) : config_(std::move(config)), shape_(*config_.shape) {}
  ~SqliteWorkload() override { CloseQuietly(); }

  void Open() override {
    if (db_) return;
    const std::string path = config_.dir + "/bench.sqlite";
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      // sqlite3_open_v2 can give a handle even when it fails, so it is closed before throwing; a
      // null handle means allocation failed.
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      CloseQuietly();
      throw std::runtime_error("sqlite open " + path + ": " + message);
    }
    if (!config_.password.empty()) Key();
    Exec(config_.journal == Journal::Rollback ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL");
    // Durable wins over journal mode: durable gives FULL whatever the journal is, WalNormal
    // without durability gives NORMAL, and every other case turns syncing off.
    Exec(config_.durable                         ? "PRAGMA synchronous=FULL"
         : config_.journal == Journal::WalNormal ? "PRAGMA synchronous=NORMAL"
                                                 : "PRAGMA synchronous=OFF");
    Exec(CreateTableSql());  // reads the schema: SQLCipher derives its key here
    if (!shape_.keyIsPrimary) {
      Exec("CREATE INDEX IF NOT EXISTS " + shape_.indexName + " ON " + shape_.tableName + "(" +
           shape_.fields[shape_.keyField].name + ")");
    }
    Prepare();
  }

  void Close() override {
    if (!db_) return;
    // Every statement must be finalized before sqlite3_close, or the close fails as busy. If it
    // fails anyway, db_ stays set and the destructor closes it quietly.
    statements_ = {};
    if (sqlite3_close(db_) != SQLITE_OK) throw std::runtime_error(std::string("sqlite close: ") + sqlite3_errmsg(db_));
    db_ = nullptr;
  }

  void InsertEach(const ValueTable& records, int first, int count) override {
    // Outside an explicit transaction, SQLite commits each insert separately.
    for (int row = first; row < first + count; ++row) InsertOne(records, row);
  }

  void InsertInTransaction(const ValueTable& records, int first, int count) override {
    statements_.begin.Run();
    for (int row = first; row < first + count; ++row) InsertOne(records, row);
    statements_.commit.Run();
  }

  std::int64_t ReadAll() override {
    Statement& scan = statements_.scan;
    std::int64_t rows = 0, sum = 0;
    while (scan.Step()) {
      sum += ReadRow(scan.get(), shape_, 0);
      ++rows;
    }
    scan.Reset();
    // Adding to the volatile sink keeps the column reads from being dropped; only the row count is
    // returned.
    sink_ = sink_ + sum;
    return rows;
  }

  // Each number is a row of records whose key column value is searched for; only the first
  // matching row is read, and found counts rows that matched at least once.
  std::int64_t Lookup(const ValueTable& records, const std::vector<int>& numbers) override {
    Statement& find = statements_.lookup;
    std::int64_t found = 0, sum = 0;
    for (int number : numbers) {
      find.Bind(1, records, number, shape_.keyField);
      if (find.Step()) {
        sum += ReadRow(find.get(), shape_, 0);
        ++found;
      }
      find.Reset();
    }
    sink_ = sink_ + sum;
    return found;
  }

  std::int64_t Update(const ValueTable& updates, int first, int count) override {
    // Only a call with first 0 takes a new rowid snapshot; later batches index into it, so calls
    // must start at 0. With 100 rowids, first 90 and count 20, end is 100 and 10 rows are updated.
    if (first == 0) toUpdate_ = RowIds();
    std::int64_t changed = 0;
    Statement& update = statements_.update;
    const std::size_t end =
        std::min(toUpdate_.size(), static_cast<std::size_t>(first) + static_cast<std::size_t>(count));
    for (std::size_t k = static_cast<std::size_t>(first); k < end; ++k) {
      // Row k of updates supplies the two new values in its columns 0 and 1, paired with the k-th
      // rowid.
      update.Bind(1, updates, static_cast<int>(k), 0);
      update.Bind(2, updates, static_cast<int>(k), 1);
      update.BindInt(3, toUpdate_[k]);
      update.Run();
      // sqlite3_changes counts rows changed by the last completed statement, which here is this
      // one update.
      changed += sqlite3_changes(db_);
    }
    return changed;
  }

  std::int64_t Delete(int count) override {
    std::int64_t deleted = 0;
    // Takes a fresh snapshot on each call and removes the first count rows in table order, or all
    // of them if there are fewer.
    const std::vector<std::int64_t> rowids = RowIds();
    Statement& remove = statements_.remove;
    const std::size_t end = std::min(rowids.size(), static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < end; ++k) {
      remove.BindInt(1, rowids[k]);
      remove.Run();
      deleted += sqlite3_changes(db_);
    }
    return deleted;
  }

  std::int64_t Count() override {
    Statement& count = statements_.count;
    // An empty result gives 0; count(*) normally yields exactly one row.
    std::int64_t n = count.Step() ? sqlite3_column_int64(count.get(), 0) : 0;
    count.Reset();
    return n;
  }

 private:
  struct Statements {
    Statement begin, commit, insert, scan, lookup, rowids, update, remove, count;
  };

  // SQLite allocates the error text, so it is copied before sqlite3_free releases it.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("sqlite '" + sql + "': " + message);
    }
  }

  // SQLCipher's PRAGMA key, then its page size. A SQLite without
  // encryption ignores both pragmas: it is told apart by cipher_version,
  // which only SQLCipher answers.
  void Key() {
    std::string quoted;
    // Doubles each single quote so the password stays one SQL string literal; for example it's
    // becomes it''s.
    for (char c : config_.password) quoted += c == '\'' ? "''" : std::string(1, c);
    Exec("PRAGMA key = '" + quoted + "'");
    if (!Statement(db_, "PRAGMA cipher_version").Step())
      throw std::runtime_error("this SQLite has no encryption (not SQLCipher)");
    Exec("PRAGMA cipher_page_size = 4096");
  }

  std::string ColumnList() const {
    std::string list;
    for (const FieldSpec& f : shape_.fields) list += (list.empty() ? "" : ", ") + f.name;
    return list;
  }

  // For an integer key field id that is the primary key and a text field name of length 20, this
  // gives CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name VARCHAR(20)).
  std::string CreateTableSql() const {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + shape_.tableName + " (";
    for (std::size_t i = 0; i < shape_.fields.size(); ++i) {
      const FieldSpec& f = shape_.fields[i];
      if (i) sql += ", ";
      sql += f.name;
      sql += f.kind == FieldKind::Integer ? " INTEGER" : " VARCHAR(" + std::to_string(f.length) + ")";
      if (shape_.keyIsPrimary && static_cast<int>(i) == shape_.keyField) sql += " PRIMARY KEY";
    }
    return sql + ")";
  }

  void Prepare() {
    const std::string& t = shape_.tableName;
    const std::string columns = ColumnList();
    std::string marks;
    // One placeholder per field, so three fields give ?,?,?.
    for (std::size_t i = 0; i < shape_.fields.size(); ++i) marks += i ? ",?" : "?";
    const std::string& key = shape_.fields[shape_.keyField].name;
    statements_.begin = Statement(db_, "BEGIN");
    statements_.commit = Statement(db_, "COMMIT");
    statements_.insert = Statement(db_, "INSERT INTO " + t + " (" + columns + ") VALUES (" + marks + ")");
    statements_.scan = Statement(db_, "SELECT " + columns + " FROM " + t);
    statements_.lookup = Statement(db_, "SELECT " + columns + " FROM " + t + " WHERE " + key + " = ?");
    statements_.rowids = Statement(db_, "SELECT rowid FROM " + t);
    // Needs at least two entries in updateFields, since both the first and the second are read.
    statements_.update =
        Statement(db_, "UPDATE " + t + " SET " + shape_.fields[shape_.updateFields[0]].name + " = ?, " +
                           shape_.fields[shape_.updateFields[1]].name + " = ? WHERE rowid = ?");
    statements_.remove = Statement(db_, "DELETE FROM " + t + " WHERE rowid = ?");
    statements_.count = Statement(db_, "SELECT count(*) FROM " + t);
  }

  void InsertOne(const ValueTable& records, int row) {
    Statement& insert = statements_.insert;
    // Binds as many columns as records has; the insert statement has one placeholder per field of
    // the shape.
    for (int column = 0; column < records.Columns(); ++column) insert.Bind(column + 1, records, row, column);
    insert.Run();
  }

  // The records in table order, named by rowid: what an application keeps
  // to change or delete "the current record" one statement at a time.
  std::vector<std::int64_t> RowIds() {
    Statement& scan = statements_.rowids;
    std::vector<std::int64_t> rowids;
    while (scan.Step()) rowids.push_back(sqlite3_column_int64(scan.get(), 0));
    scan.Reset();
    return rowids;
  }

  // Ignores the close result, for use in the destructor and on a failed open, where throwing is
  // not wanted.
  void CloseQuietly() {
    statements_ = {};
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  WorkloadConfig config_;
  const TableShape& shape_;
  sqlite3* db_ = nullptr;
  Statements statements_;
  std::vector<std::int64_t> toUpdate_;  // the rows Update visits, in table order
  // volatile so that every store of a checksum actually happens.
  volatile std::int64_t sink_ = 0;
};

}  // namespace

std::unique_ptr<Workload> MakeSqliteWorkload(const WorkloadConfig& config) {
  // The workload keeps its own copy of the config.
  return std::make_unique<SqliteWorkload>(config);
}
