// A query's rows handed to the caller one at a time (TZIDSqlSession's
// ExecuteEach): each row goes out as the plan makes it, through the same
// run as the whole result, so a large result never sits whole in memory.
#include "sql/sql_plan.h"
#include "sql/sql_session.h"

namespace zid {

namespace {

// The column names a bound statement gives: a query's, EXPLAIN's one.
const std::vector<std::string>& ColumnNamesOf(const TZIDSqlStatement& s, const std::shared_ptr<void>& plan) {
  static const std::vector<std::string> kExplain{"plan"}, kNone;
  if (s.explain) return kExplain;
  if (s.kind == TZIDSqlStatement::kSelect && plan) return std::static_pointer_cast<TZIDSqlSelectPlan>(plan)->names;
  return kNone;
}

}  // namespace

TZIDSqlResult TZIDSqlSession::ExecuteEach(TZIDSqlPrepared& prepared, const std::vector<TZIDVariant>& params,
                                          const TZIDSqlRowHandler& each,
                                          const std::function<void(const std::vector<std::string>&)>& columns) {
  if (prepared.schemaVersion_ != SchemaVersion()) Bind(prepared);
  const TZIDSqlStatement& s = *prepared.statement_;
  if (columns && (s.explain || s.kind == TZIDSqlStatement::kSelect)) columns(ColumnNamesOf(s, prepared.plan_));
  TZIDSqlResult result = Run(prepared, params, &each);
  // EXPLAIN's few lines come whole from the statement.
  for (TZIDSqlRow& row : result.rows)
    if (!each(row)) break;
  result.rows.clear();
  return result;
}

TZIDSqlResult TZIDSqlSession::ExecuteEach(const std::string& text, const std::vector<TZIDVariant>& params,
                                          const TZIDSqlRowHandler& each,
                                          const std::function<void(const std::vector<std::string>&)>& columns) {
  return ExecuteEach(TZIDSqlParser::ParseOne(text), params, each, columns);
}

TZIDSqlResult TZIDSqlSession::ExecuteEach(std::unique_ptr<TZIDSqlStatement> statement,
                                          const std::vector<TZIDVariant>& params, const TZIDSqlRowHandler& each,
                                          const std::function<void(const std::vector<std::string>&)>& columns) {
  TZIDSqlPrepared prepared;
  prepared.statement_ = std::move(statement);
  Bind(prepared);
  return ExecuteEach(prepared, params, each, columns);
}

}  // namespace zid
