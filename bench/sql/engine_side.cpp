// The engine's side of sql_bench, as a program uses SQL: one connection
// (TZIDDatabase, without a flush at commit) and one TZIDSqlSession on it,
// statements prepared once and run with TZIDVariant parameters; result
// values are read as the evaluator gives them (integers, reals, texts), a
// row at a time as the query hands them out.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/database.h"
#include "sql/sql_session.h"
#include "sql_side.h"
#include "table/sql_expression.h"
#include "table/user_locale.h"

namespace {

class EngineSide : public SqlSide {
 public:
  EngineSide() { zid::SetUserLocaleName("en_US"); }
  ~EngineSide() override {
    try {
      Close();
    } catch (...) {
      // The run has failed already; its directory goes with it.
    }
  }

  void Open(const std::string& dir) override {
    const std::string file = dir + "/bench.zid";
    db_ = std::make_unique<zid::TZIDDatabase>("SQLBENCH");
    db_->SetDatabaseName("SqlBenchDb");
    db_->SetDatabaseFileName(file);
    db_->SetFlushOnCommit(false);
    db_->SetSilentMode(true);
    if (!std::filesystem::exists(file)) db_->CreateDatabase();
    db_->Open();
    session_ = std::make_unique<zid::TZIDSqlSession>(*db_);
  }

  void Close() override {
    statements_.clear();
    session_.reset();
    if (db_) db_->Close();
    db_.reset();
  }

  void Exec(const std::string& sql) override { session_->Execute(sql); }

  int Prepare(const std::string& sql) override {
    statements_.push_back(session_->Prepare(sql));
    return static_cast<int>(statements_.size() - 1);
  }

  std::int64_t Run(int statement, const SqlParams& params, ResultDigest* digest, bool ordered) override {
    SetValues(params);
    // Each row digested as it comes, none kept, as SQLite's side does
    // with sqlite3_step.
    std::int64_t rows = 0;
    const zid::TZIDSqlResult result = session_->ExecuteEach(
        *statements_.at(static_cast<std::size_t>(statement)), values_,
        [&](std::vector<zid::TZIDVariant>& row) {
          ++rows;
          if (digest) {
            for (const zid::TZIDVariant& stored : row) Add(*digest, stored);
            digest->EndRow();
          }
          return true;
        },
        [&](const std::vector<std::string>&) {
          if (digest) digest->BeginResult(ordered);
        });
    if (!result.isQuery) return result.rowsAffected;
    if (digest) digest->EndResult();
    return rows;
  }

  std::vector<std::string> Plan(const std::string& sql, const SqlParams& params) override {
    SetValues(params);
    std::vector<std::string> lines;
    for (const auto& row : session_->Execute("EXPLAIN " + sql, values_).rows) {
      std::string line;
      for (const zid::TZIDVariant& v : row) line += (line.empty() ? "" : " ") + zid::SqlToText(zid::SqlValueOf(v));
      lines.push_back(std::move(line));
    }
    return lines;
  }

 private:
  void SetValues(const SqlParams& params) {
    values_.clear();
    for (const SqlParam& p : params) {
      if (const auto* i = std::get_if<std::int64_t>(&p)) {
        values_.push_back(zid::SqlInteger(*i));
      } else if (const auto* r = std::get_if<double>(&p)) {
        values_.push_back(zid::SqlReal(*r));
      } else {
        values_.push_back(zid::SqlText(std::get<std::string>(p)));
      }
    }
  }

  static void Add(ResultDigest& digest, const zid::TZIDVariant& stored) {
    if (stored.IsNull()) {
      digest.AddNull();
      return;
    }
    const zid::TZIDVariant v = zid::SqlValueOf(stored);
    if (zid::SqlIsInteger(v)) {
      digest.AddInteger(zid::SqlIntegerOf(v));
    } else if (zid::SqlIsReal(v)) {
      digest.AddReal(zid::SqlRealOf(v));
    } else if (zid::SqlIsText(v)) {
      digest.AddText(zid::SqlTextView(v));
    } else {
      digest.AddText(zid::SqlToText(v));  // dates and times as their text
    }
  }

  std::unique_ptr<zid::TZIDDatabase> db_;
  std::unique_ptr<zid::TZIDSqlSession> session_;
  std::vector<std::unique_ptr<zid::TZIDSqlPrepared>> statements_;
  std::vector<zid::TZIDVariant> values_;
};

}  // namespace

std::unique_ptr<SqlSide> MakeEngineSide() { return std::make_unique<EngineSide>(); }
