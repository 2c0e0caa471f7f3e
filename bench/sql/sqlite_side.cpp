// SQLite's side of sql_bench: one connection in WAL with
// synchronous=NORMAL (a power loss loses the last commits, never the file:
// the engine's fast commits make the same promise), statements prepared
// once with sqlite3_prepare_v2 and reset after each run, every column of
// every row read with sqlite3_column_*. Failures throw with SQLite's message.
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sql_side.h"

namespace {

// Deleter for StatementPtr: a statement is finalized when its owner in statements_ is cleared or
// replaced.
struct StatementCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// One connection and the statements prepared on it; a handle from Prepare is an index into
// statements_ and stays valid until Close.
class SqliteSide : public SqlSide {
 public:
  ~SqliteSide() override {
    // Statements are finalized before the connection closes, since sqlite3_close refuses
    // (SQLITE_BUSY) while any remain.
    statements_.clear();
    if (db_) sqlite3_close(db_);
  }

  void Open(const std::string& dir) override {
    const std::string path = dir + "/bench.sqlite";
    // sqlite3_open_v2 can leave a handle even on failure, so it is closed and reset to null before
    // throwing; a null handle is SQLite's out-of-memory case.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error("sqlite open " + path + ": " + message);
    }
    // WAL first, then synchronous=NORMAL; both run through Exec, so a failure throws like any
    // statement.
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
  }

  void Close() override {
    // Clearing first finalizes every prepared statement; handles from before must be prepared
    // again after the next Open.
    statements_.clear();
    if (!db_) return;
    if (sqlite3_close(db_) != SQLITE_OK) throw std::runtime_error(std::string("sqlite close: ") + sqlite3_errmsg(db_));
    db_ = nullptr;
  }

  void Exec(const std::string& sql) override {
    char* error = nullptr;
    // sqlite3_exec allocates the error text, which is copied before sqlite3_free releases it.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("sqlite '" + sql + "': " + message);
    }
  }

  int Prepare(const std::string& sql) override {
    statements_.emplace_back(PrepareRaw(sql));
    return static_cast<int>(statements_.size() - 1);
  }

  std::int64_t Run(int statement, const SqlParams& params, ResultDigest* digest, bool ordered) override {
    sqlite3_stmt* s = statements_.at(static_cast<std::size_t>(statement)).get();
    // Parameters bind by position from 1: params[0] fills ?1.
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      int rc;
      if (const auto* v = std::get_if<std::int64_t>(&params[i])) {
        rc = sqlite3_bind_int64(s, index, *v);
      } else if (const auto* r = std::get_if<double>(&params[i])) {
        rc = sqlite3_bind_double(s, index, *r);
      } else {
        const std::string& t = std::get<std::string>(params[i]);
        // SQLITE_STATIC does not copy the text; the caller's params must stay alive through the
        // steps below, and the bindings are cleared before Run returns.
        rc = sqlite3_bind_text(s, index, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
      }
      Check(rc);
    }
    const int columns = sqlite3_column_count(s);
    std::int64_t rows = 0;
    // A statement without columns is a change: no result is opened in the digest and its count
    // comes from sqlite3_changes64.
    if (digest && columns > 0) digest->BeginResult(ordered);
    for (;;) {
      const int rc = sqlite3_step(s);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        // Resetting before Check leaves the statement reusable after the throw; Check reports the
        // step's error code through sqlite3_errmsg.
        sqlite3_reset(s);
        Check(rc);
      }
      ++rows;
      if (!digest) {
        // Without a digest each column's type is still read and summed into the volatile sink, so
        // both paths touch every column.
        for (int c = 0; c < columns; ++c) sink_ = sink_ + sqlite3_column_type(s, c);
        continue;
      }
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(s, c)) {
          case SQLITE_NULL:
            digest->AddNull();
            break;
          case SQLITE_INTEGER:
            digest->AddInteger(sqlite3_column_int64(s, c));
            break;
          case SQLITE_FLOAT:
            digest->AddReal(sqlite3_column_double(s, c));
            break;
          default: {
            // A NULL text pointer is taken as empty; the length comes from sqlite3_column_bytes,
            // so texts with embedded zero bytes keep them.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            digest->AddText({text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c))});
          }
        }
      }
      digest->EndRow();
    }
    // Reset and cleared bindings let the next Run bind afresh on the same prepared statement.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (columns == 0) return sqlite3_changes64(db_);
    if (digest) digest->EndResult();
    return rows;
  }

  std::vector<std::string> Plan(const std::string& sql, const SqlParams&) override {
    // EXPLAIN QUERY PLAN rows hold id, parent and detail in columns 0, 1 and 3; the statement is
    // finalized when plan leaves scope.
    const StatementPtr plan(PrepareRaw("EXPLAIN QUERY PLAN " + sql));
    std::vector<std::string> lines;
    std::vector<std::pair<int, int>> depths;  // (id, depth) of the steps so far
    while (sqlite3_step(plan.get()) == SQLITE_ROW) {
      const int id = sqlite3_column_int(plan.get(), 0), parent = sqlite3_column_int(plan.get(), 1);
      int depth = 0;
      // A step's depth is one more than its parent's; a parent not seen yet gives 0. Rows (2,0)
      // then (5,2) give depths 0 and 1, indented 0 and 2 spaces.
      for (const auto& [i, d] : depths) {
        if (i == parent) depth = d + 1;
      }
      depths.emplace_back(id, depth);
      const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(plan.get(), 3));
      lines.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + (detail ? detail : ""));
    }
    return lines;
  }

 private:
  sqlite3_stmt* PrepareRaw(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    // On failure raw may be null; sqlite3_finalize on null does nothing.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      throw std::runtime_error("sqlite prepare '" + sql + "': " + sqlite3_errmsg(db_));
    }
    return raw;
  }

  void Check(int rc) const {
    // Only SQLITE_OK passes; the binders return it on success.
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }

  // Null while no database is open.
  sqlite3* db_ = nullptr;
  std::vector<StatementPtr> statements_;
  // Receives the column types read when Run has no digest.
  volatile std::int64_t sink_ = 0;
};

}  // namespace

std::unique_ptr<SqlSide> MakeSqliteSide() { return std::make_unique<SqliteSide>(); }
