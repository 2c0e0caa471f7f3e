// TZIDQuery: the query dataset. A program sets SQL (one statement, with ?
// or :name parameters), gives the parameters' values, and either opens the
// query to browse its result as it browses a table (TZIDDataSet's
// navigation, fields by name with their types, texts) or runs a change with
// ExecSQL. Prepare parses and plans the statement once; every Open or
// ExecSQL after it runs the same plan with the parameters of the moment. The
// result is read whole when the query opens and cannot be edited. Parsing,
// planning and running are TZIDSqlSession's (sql_session.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "access/dataset.h"
#include "sql/sql_session.h"

namespace zid {

class TZIDQuery : public TZIDDataSet {
 public:
  explicit TZIDQuery(std::string name, const void* owner = nullptr);
  ~TZIDQuery() override;

  bool IsQuery() const override { return true; }

  const std::string& SQL() const { return sql_; }
  // Closes the query and forgets its plan and parameter values.
  void SetSQL(const std::string& sql);

  // Parses and plans SQL now (connecting for that), sizing the parameters.
  void Prepare();
  void UnPrepare();
  bool Prepared() const { return prepared_ != nullptr; }

  // Parameters by position (from 0) or by :name (letter case ignored);
  // "Parameter '%s' not found" otherwise.
  int ParamCount();
  void SetParam(int index, const TZIDVariant& value);
  void SetParam(const std::string& name, const TZIDVariant& value);
  const std::vector<TZIDVariant>& Params() const { return params_; }

  // Runs an INSERT, UPDATE, DELETE or schema statement: the rows it
  // changed. The query must be closed.
  int64_t ExecSQL();

 protected:
  std::unique_ptr<TZIDCursor> CreateCursor(TZIDDatabase& database) override;

 private:
  void PrepareOn(TZIDDatabase& database);
  TZIDSqlResult Run(TZIDDatabase& database);

  std::string sql_;
  std::unique_ptr<TZIDSqlPrepared> prepared_;
  std::vector<TZIDVariant> params_;
};

}  // namespace zid
