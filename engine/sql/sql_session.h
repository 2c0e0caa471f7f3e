// TZIDSqlSession: SQL on one connected database. It parses statements
// (sql_statement.h), binds their names to the tables, fields and indexes of
// the file's metadata, plans them into a tree of operators (scan in storage
// order or along an index, index seek on an equality, filter, nested-loop
// join, aggregate, project, distinct, sort, limit, set operations,
// subqueries) and runs them. Queries give rows; INSERT, UPDATE and DELETE
// give the number of rows they changed, each statement atomic: outside a
// transaction it runs in one of its own, inside the session's transaction
// its own changes are undone when it fails and the transaction stays. Views
// are kept in the file, in the table named by kSqlViewsTable.
//
// A prepared statement is parsed and planned once and runs many times with
// new parameter values, in the session that prepared it or another one on
// the same file; it plans again by itself after SQL changed the schema. Reads outside a transaction see one committed
// state of the file and take no write lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sql/sql_statement.h"

namespace zid {

class TZIDDatabase;
class TZIDLocalSession;
struct TZIDSqlTableInfo;

// The table that keeps the views' definitions: Name, Part, Text (a long
// definition takes several parts).
constexpr const char* kSqlViewsTable = "ZidSqlViews";

struct TZIDSqlResult {
  bool isQuery = false;  // rows and column names (a query or EXPLAIN)
  std::vector<std::string> columnNames;
  std::vector<std::vector<TZIDVariant>> rows;
  int64_t rowsAffected = 0;
  std::string message;  // "created table t" and the like
};

class TZIDSqlReaderCache;

// Takes a query's row as it is made (its values may be moved out); false
// when no more rows are wanted.
using TZIDSqlRowHandler = std::function<bool(std::vector<TZIDVariant>& row)>;

class TZIDSqlPrepared {
 public:
  const TZIDSqlStatement& Statement() const { return *statement_; }
  int ParamCount() const { return statement_->paramCount; }
  // 0-based index of :name (letter case ignored); -1 when none.
  int ParamIndex(const std::string& name) const;
  bool IsQuery() const;

 private:
  friend class TZIDSqlSession;
  std::unique_ptr<TZIDSqlStatement> statement_;
  std::shared_ptr<void> plan_;  // the bound plan of a query or change
  uint64_t schemaVersion_ = 0;
};

class TZIDSqlSession {
 public:
  // The database must stay connected while the session is used.
  explicit TZIDSqlSession(TZIDDatabase& database);
  ~TZIDSqlSession();
  TZIDSqlSession(const TZIDSqlSession&) = delete;
  TZIDSqlSession& operator=(const TZIDSqlSession&) = delete;

  TZIDDatabase& Database() const { return db_; }

  // One statement (a trailing ; allowed).
  std::unique_ptr<TZIDSqlPrepared> Prepare(const std::string& text);
  TZIDSqlResult Execute(TZIDSqlPrepared& prepared, const std::vector<TZIDVariant>& params = {});
  TZIDSqlResult Execute(const std::string& text, const std::vector<TZIDVariant>& params = {});
  // A parsed statement (as TZIDSqlParser::Next gives it).
  TZIDSqlResult Execute(std::unique_ptr<TZIDSqlStatement> statement, const std::vector<TZIDVariant>& params = {});

  // Step-wise (sql_rows.cpp): the rows handed to `each` one at a time as
  // the plan makes them, none kept, so a large result never sits whole in
  // memory; `columns` first gets the column names. The statement's readers
  // and snapshot are held until the call returns, and released on every
  // path: `each` returning false, or throwing (the exception goes on to the
  // caller). The result has no rows (nor the column names, which `columns`
  // had); a statement other than a query gives
  // its count or message as Execute does, and EXPLAIN its lines to `each`.
  TZIDSqlResult ExecuteEach(TZIDSqlPrepared& prepared, const std::vector<TZIDVariant>& params,
                            const TZIDSqlRowHandler& each,
                            const std::function<void(const std::vector<std::string>&)>& columns = {});
  TZIDSqlResult ExecuteEach(const std::string& text, const std::vector<TZIDVariant>& params,
                            const TZIDSqlRowHandler& each,
                            const std::function<void(const std::vector<std::string>&)>& columns = {});
  TZIDSqlResult ExecuteEach(std::unique_ptr<TZIDSqlStatement> statement, const std::vector<TZIDVariant>& params,
                            const TZIDSqlRowHandler& each,
                            const std::function<void(const std::vector<std::string>&)>& columns = {});

  // Schema: the file's tables (without the views table), views, and the
  // CREATE statements that would make them again.
  std::vector<std::string> TableNames();
  std::vector<std::string> ViewNames();
  std::string SchemaText(const std::string& name);
  // Index names and their definitions of a table, or of every table.
  std::vector<std::string> IndexTexts(const std::string& table);

  // Internal to the planner and executor (sql_session.cpp, sql_binder.cpp, sql_executor.cpp).
  std::shared_ptr<TZIDSqlTableInfo> TableInfo(const std::string& name);  // null when no table has it
  // The engine session of the database a table lives in, on this
  // connection: its file, or its memory database for a temporary table
  // ("No such table" when the connection has it no more).
  std::shared_ptr<TZIDLocalSession> DatabaseOf(const TZIDSqlTableInfo& table);
  bool ViewText(const std::string& name, std::string& text);
  // Counts the schema changes SQL made in this process: a prepared
  // statement planned at another count plans again.
  static uint64_t SchemaVersion();
  // Counts a schema change made outside a session's statements (a
  // connection's temporary tables dropped as it disconnects).
  static void StepSchemaVersion();
  // The table readers kept open between runs of statements (sql_plan.h).
  TZIDSqlReaderCache& Readers() { return *readers_; }
  // Closes the table cursors kept open between statements (opening one
  // costs far more than a point read, so a session keeps them). An open
  // cursor holds its table open, as an open dataset does, so a program
  // about to drop, empty or restructure a table through a dataset, or a
  // shell going idle, lets them go first. The next statement opens them
  // again. Inside a transaction they are the transaction's own: kept.
  void ReleaseTables();

 private:
  // With `each`, a query's rows go to it instead of into the result.
  TZIDSqlResult Run(TZIDSqlPrepared& prepared, const std::vector<TZIDVariant>& params,
                    const TZIDSqlRowHandler* each = nullptr);
  TZIDSqlResult RunStatement(TZIDSqlPrepared& prepared, const std::vector<TZIDVariant>& params,
                             const TZIDSqlRowHandler* each = nullptr);
  void Bind(TZIDSqlPrepared& prepared);
  void BindOnce(TZIDSqlPrepared& prepared);
  void ForgetTables();  // the kept table definitions, views and readers
  void SchemaChanged();
  // Forgets the cached table and view definitions when the schema changed.
  void Refresh();
  TZIDSqlResult CreateTable(const TZIDSqlStatement& s);
  TZIDSqlResult DropTable(const TZIDSqlStatement& s);
  TZIDSqlResult CreateIndex(const TZIDSqlStatement& s);
  TZIDSqlResult DropIndex(const TZIDSqlStatement& s);
  TZIDSqlResult CreateView(const TZIDSqlStatement& s);
  TZIDSqlResult DropView(const TZIDSqlStatement& s);
  TZIDSqlResult Change(TZIDSqlPrepared& prepared, const std::vector<TZIDVariant>& params);
  void RequireNoTransaction(const char* what) const;
  void LoadViews();
  void SaveView(const std::string& name, const std::string& text, bool remove);

  TZIDDatabase& db_;
  uint64_t cachedVersion_ = 0;
  std::map<std::string, std::shared_ptr<TZIDSqlTableInfo>> tables_;  // by upper-cased name
  bool viewsLoaded_ = false;
  bool readTemporary_ = false;  // TableInfo gave a temporary table (since CREATE VIEW began binding)
  std::map<std::string, std::pair<std::string, std::string>> views_;  // upper name -> (name, CREATE text)
  std::unique_ptr<TZIDSqlReaderCache> readers_;                       // closed before anything else goes
};

}  // namespace zid
