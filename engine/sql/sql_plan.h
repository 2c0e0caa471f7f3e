// The bound form of a query and the machinery that runs it, shared by the
// query executor (sql_binder.cpp, sql_executor.cpp) and the statements that change data or
// schema (sql_session.cpp). A SELECT becomes a TZIDSqlSelectPlan: for each
// core its sources (tables, views and derived tables, each read by a scan in
// storage order or an index seek on an equality), the join order with the
// conditions checked as soon as their columns are there, grouping and
// aggregates, the output expressions and the sort keys; then the compound
// operators, the order and the limit. Column references are bound to slots
// of the row a core builds (its sources side by side, then its aggregates);
// a reference to an enclosing query counts its depth outwards.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/record_id.h"
#include "sql/sql_session.h"

namespace zid {

class TZIDCursor;
class TZIDLocalCursor;
class TZIDSqlRuntime;
using TZIDSqlRow = std::vector<TZIDVariant>;

struct TZIDSqlTableInfo {
  struct Index {
    std::string name;
    std::vector<int> fields;
    std::vector<bool> descending, noCase;
    bool unique = false, primary = false;
  };
  std::string name;  // as the file has it, or as CREATE TEMPORARY TABLE named it
  // The database the table lives in and its name there: the connection's
  // file, or for a temporary table the memory database (through the
  // connection's own session) under a stored name of its own. Every cursor
  // on it opens through OpenTableCursor, which picks the database at the
  // moment (a plan may outlive a connection that closed and opened again).
  bool temporary = false;
  std::string storedName;
  std::vector<std::string> fields;
  std::vector<uint8_t> storage;
  std::vector<uint8_t> dataType;
  std::vector<int32_t> size;
  std::vector<bool> required;
  std::vector<Index> indexes;
  int FieldNo(const std::string& name) const;  // -1 when none
};

struct TZIDSqlSourcePlan {
  TZIDSqlTableRef::Join join = TZIDSqlTableRef::kFirst;
  std::shared_ptr<TZIDSqlTableInfo> table;           // a stored table
  std::shared_ptr<TZIDSqlSelectPlan> derived;        // a view or derived table
  std::string alias;                                  // the name its columns are qualified with
  std::string viewName;                               // for EXPLAIN
  std::vector<std::string> columns;
  std::vector<char> affinities;
  int offset = 0;  // first slot in the core's row
  TZIDSqlExprPtr on;
  std::vector<TZIDSqlExprPtr> filters;  // conditions checked once this source is joined
  // An index seek: the index, its first field, and the key (bound over the
  // sources before this one and the enclosing queries).
  std::string seekIndex;
  int seekField = -1;
  TZIDSqlExprPtr seekKey;
  // Or a range along an ascending index on a number field: the bounds
  // (either may be missing) and whether each is inclusive.
  std::string rangeIndex;
  int rangeField = -1;
  TZIDSqlExprPtr rangeLow, rangeHigh;
  bool lowInclusive = false, highInclusive = false;
};

struct TZIDSqlCorePlan {
  std::vector<TZIDSqlSourcePlan> sources;
  int width = 0;
  std::vector<TZIDSqlExprPtr> preFilters;  // conditions on no source (checked once)
  std::vector<std::vector<TZIDSqlExprPtr>> values;  // a VALUES core
  bool aggregate = false;
  std::vector<TZIDSqlExpr*> aggregates;  // their nodes in outputs, having and keys
  std::vector<TZIDSqlExprPtr> groupBy;
  TZIDSqlExprPtr having;
  std::vector<TZIDSqlExprPtr> outputs;
  bool distinct = false;
  std::vector<TZIDSqlExprPtr> keys;  // sort keys over the core's row
};

struct TZIDSqlSelectPlan : TZIDSqlSubquery {
  std::vector<TZIDSqlCorePlan> cores;
  std::vector<TZIDSqlSelect::Compound> compounds;
  std::vector<std::string> names;
  std::vector<char> affinities;
  struct Order {
    int column = -1;  // output column, or -1: the core's sort key `key`
    int key = -1;
    bool descending = false;
    bool collated = false;  // a text column: its texts in the fields' collation
    TZIDSqlCollation collation = TZIDSqlCollation::kNone;  // the term's COLLATE
  };
  std::vector<Order> order;
  TZIDSqlExprPtr limit, offset;
  bool correlated = false;  // refers to an enclosing query
  // The rows of an uncorrelated subquery, once per run.
  uint64_t cachedRun = 0;
  std::vector<TZIDSqlRow> cache;
};

// Names visible to a core: its sources' columns, and the enclosing scope.
struct TZIDSqlScope {
  struct Column {
    std::string table;  // the qualifier (alias or table name)
    std::string name;
    char affinity = 0;
  };
  std::vector<Column> columns;
  TZIDSqlScope* outer = nullptr;
  TZIDSqlSelectPlan* plan = nullptr;  // the query this scope belongs to
  TZIDSqlCorePlan* core = nullptr;    // aggregates go here (null: none allowed)
  int width = 0;                      // where aggregate slots start
};

// Binding.
std::shared_ptr<TZIDSqlSelectPlan> BindSelect(TZIDSqlSession& session, TZIDSqlSelect& select, TZIDSqlScope* outer);
// A copy of e bound in scope; aggregates only when the scope has a core.
TZIDSqlExprPtr BindExpr(TZIDSqlSession& session, const TZIDSqlExpr& e, TZIDSqlScope& scope);
// EXPLAIN's lines for a query plan, indented by depth.
void ExplainSelect(const TZIDSqlSelectPlan& plan, int depth, std::vector<std::string>& lines);

// The evaluation context of one row, with the rows of the enclosing queries.
class TZIDSqlRowContext : public TZIDSqlEvalContext {
 public:
  TZIDSqlRowContext(TZIDSqlRuntime& runtime, const TZIDSqlRow* row, const TZIDSqlRowContext* outer)
      : runtime_(runtime), row_(row), outer_(outer) {}
  const TZIDVariant& Column(const TZIDSqlExpr& column) override;
  const TZIDVariant& Param(const TZIDSqlExpr& param) override;
  const TZIDVariant& Aggregate(const TZIDSqlExpr& aggregate) override;
  TZIDVariant ScalarSubquery(const TZIDSqlExpr& node) override;
  bool Exists(const TZIDSqlExpr& node) override;
  int InSubquery(const TZIDSqlExpr& node, const TZIDVariant& value) override;
  void SetRow(const TZIDSqlRow* row) { row_ = row; }

 private:
  TZIDSqlRuntime& runtime_;
  const TZIDSqlRow* row_;
  const TZIDSqlRowContext* outer_;
};

// One run of a statement: its parameter values, the rows of the tables it
// reads (read once per run) and the cursors of its index seeks.
class TZIDSqlRuntime {
 public:
  TZIDSqlRuntime(TZIDSqlSession& session, const std::vector<TZIDVariant>& params);
  ~TZIDSqlRuntime();
  struct TableRows {
    std::vector<TZIDSqlRow> rows;
    std::vector<RecordID> ids;
  };
  const TableRows& Rows(const TZIDSqlTableInfo& table);
  // The rows whose field equals key, along the index.
  std::vector<TZIDSqlRow> Seek(const TZIDSqlTableInfo& table, const std::string& index, int field,
                               const TZIDVariant& key);
  // The rows whose field lies between the bounds (a NULL bound: none),
  // along the index; false when a bound cannot be put in the field's type
  // (the caller then scans).
  bool Range(const TZIDSqlTableInfo& table, const std::string& index, int field, const TZIDVariant* low,
             bool lowInclusive, const TZIDVariant* high, bool highInclusive, std::vector<TZIDSqlRow>& out);
  const TZIDVariant& Param(int index) const;
  uint64_t RunId() const { return runId_; }
  TZIDSqlSession& Session() const { return session_; }
  std::vector<TZIDSqlRow> RunSelect(TZIDSqlSelectPlan& plan, const TZIDSqlRowContext* outer);

 private:
  // The read-only cursor of this run on the table along the index, opened
  // at its first use and kept for the run's later seeks and ranges.
  TZIDLocalCursor& IndexCursor(const TZIDSqlTableInfo& table, const std::string& index);

  TZIDSqlSession& session_;
  const std::vector<TZIDVariant>& params_;
  uint64_t runId_;
  std::map<std::string, TableRows> rows_;
  std::map<std::string, std::unique_ptr<TZIDLocalCursor>> cursors_;
};

// A cursor on a table, opened (field lists built) in the database the
// table info names, of the session's connection: the one place that picks a
// table's database.
std::unique_ptr<TZIDLocalCursor> OpenTableCursor(TZIDSqlSession& session, const TZIDSqlTableInfo& table,
                                                 bool readOnly);

// Reads a record buffer into SQL values; BLOB, memo and wide memo fields
// are read through a table cursor's BLOB streams (NULL through any other).
// The caller releases what the buffer cached (ReleaseRecordBuffer).
TZIDSqlRow ReadRow(const TZIDCursor& cursor, const uint8_t* buffer);
// Stores a SQL value into a field of a record buffer, converted to the
// field's type; a value the field cannot hold raises kSqlTypeError. BLOB,
// memo and wide memo fields are written through a table cursor's streams.
void StoreValue(const TZIDCursor& cursor, uint8_t* buffer, int fieldNo, const TZIDVariant& value);

}  // namespace zid
