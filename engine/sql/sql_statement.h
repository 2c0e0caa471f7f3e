// The statement tree of the SQL dialect and its parser: SELECT (with joins,
// derived tables, grouping, compound operators, ordering and limits),
// INSERT, UPDATE, DELETE, CREATE/DROP TABLE, INDEX and VIEW, transaction
// control and EXPLAIN. Scalar expressions are table/sql_expression.h's; this
// parser derives from its expression parser to parse the subqueries inside
// them. Names are bound, and statements planned and run, by sql_session.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "table/sql_expression.h"

namespace zid {

struct TZIDSqlSelect;
struct TZIDSqlSelectPlan;

struct TZIDSqlTableRef {
  // kSemi and kAnti are the planner's own: [NOT] EXISTS over a table,
  // joined (a row before goes on at its first match, or only when none).
  enum Join : uint8_t { kFirst, kInner, kLeft, kCross, kSemi, kAnti };
  std::string name;  // a table or view; empty for a derived table
  std::string alias;
  std::shared_ptr<TZIDSqlSelect> select;  // derived table
  Join join = kFirst;
  TZIDSqlExprPtr on;
  TZIDSqlToken at;
};

struct TZIDSqlResultColumn {
  TZIDSqlExprPtr expr;  // null for * and t.*
  std::string alias;
  std::string starTable;  // t.*
  std::string text;       // the expression as written, the column's default name
};

struct TZIDSqlOrderTerm {
  TZIDSqlExprPtr expr;
  bool descending = false;
};

struct TZIDSqlSelectCore {
  bool distinct = false;
  std::vector<TZIDSqlResultColumn> columns;
  std::vector<TZIDSqlTableRef> from;
  TZIDSqlExprPtr where;
  std::vector<TZIDSqlExprPtr> groupBy;
  TZIDSqlExprPtr having;
  std::vector<std::vector<TZIDSqlExprPtr>> values;  // a VALUES list instead of a query
};

// A query: cores joined by compound operators, then ORDER BY and LIMIT.
struct TZIDSqlSelect : TZIDSqlSubquery {
  enum Compound : uint8_t { kUnion, kUnionAll, kIntersect, kExcept };
  std::vector<TZIDSqlSelectCore> cores;
  std::vector<Compound> compounds;  // between cores[i] and cores[i + 1]
  std::vector<TZIDSqlOrderTerm> orderBy;
  TZIDSqlExprPtr limit, offset;
  TZIDSqlToken at;
  // The bound plan (sql_session.cpp) of a subquery, set when binding.
  std::shared_ptr<TZIDSqlSelectPlan> plan;
};

struct TZIDSqlColumnDef {
  std::string name;
  std::string typeName;  // upper-cased, with its (size)
  bool notNull = false;
  bool primaryKey = false;
  bool unique = false;
  bool hasDefault = false;
  TZIDSqlExprPtr defaultExpr;
  std::string defaultText;
  TZIDSqlToken at;
};

struct TZIDSqlIndexColumn {
  std::string name;
  bool descending = false;
  bool noCase = false;
};

struct TZIDSqlStatement {
  enum Kind : uint8_t {
    kSelect,
    kInsert,
    kUpdate,
    kDelete,
    kCreateTable,
    kDropTable,
    kCreateIndex,
    kDropIndex,
    kCreateView,
    kDropView,
    kBegin,
    kCommit,
    kRollback,
  };
  Kind kind = kSelect;
  bool explain = false;
  std::shared_ptr<TZIDSqlSelect> select;  // SELECT, INSERT ... SELECT, CREATE VIEW
  std::string name;                       // table, index or view
  std::string onTable;                    // CREATE INDEX ... ON
  TZIDSqlToken nameAt;
  bool ifExists = false;
  bool ifNotExists = false;
  bool unique = false;
  bool temporary = false;
  std::vector<std::string> columnNames;                           // INSERT columns, view column names
  std::vector<TZIDSqlColumnDef> columns;                          // CREATE TABLE
  std::vector<std::vector<std::string>> primaryKeys, uniqueKeys;  // table constraints
  std::vector<TZIDSqlIndexColumn> indexColumns;
  std::vector<std::pair<std::string, TZIDSqlExprPtr>> assignments;  // UPDATE SET
  TZIDSqlExprPtr where;
  std::string text;        // the statement as written
  std::string selectText;  // CREATE VIEW: the query as written
  int paramCount = 0;
  std::vector<std::string> paramNames;
};

// Parses statements one after another from a text; Next gives null at the
// end. Errors raise kSqlSyntaxError with line and column.
class TZIDSqlParser : public TZIDSqlExprParser {
 public:
  explicit TZIDSqlParser(std::string text);
  std::unique_ptr<TZIDSqlStatement> Next();
  // The whole text must be one statement (a trailing ; allowed).
  static std::unique_ptr<TZIDSqlStatement> ParseOne(const std::string& text);

 protected:
  std::shared_ptr<TZIDSqlSubquery> ParseSubquery() override;

 private:
  std::unique_ptr<TZIDSqlStatement> ParseStatement();
  std::shared_ptr<TZIDSqlSelect> ParseSelect();
  std::shared_ptr<TZIDSqlSelect> ParseSelectBody();
  TZIDSqlSelectCore ParseCore();
  void ParseFrom(TZIDSqlSelectCore& core);
  TZIDSqlTableRef ParseTableRef();
  void ParseInsert(TZIDSqlStatement& s);
  void ParseUpdate(TZIDSqlStatement& s);
  void ParseDelete(TZIDSqlStatement& s);
  void ParseCreate(TZIDSqlStatement& s);
  void ParseCreateTable(TZIDSqlStatement& s);
  void ParseDrop(TZIDSqlStatement& s);
  std::vector<std::string> ParseNameList();
  bool IfExists();
  bool IfNotExists();
  std::string ExpressionText(const TZIDSqlExpr& e) const;

  std::string text_;
};

}  // namespace zid
