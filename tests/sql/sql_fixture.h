// A fixture for tests of the SQL layer: a new database file in a scratch
// folder, a connection and a SQL session on it, and results as text (rows
// one a line, values joined by "|", NULL as "NULL").
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "access/database.h"
#include "sql/sql_session.h"
#include "support/temp_dir.h"

namespace zid::test {

class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<TempDir>("zidsql");
    dir_ = scratch_->String();
    file_ = dir_ + "/sql.zid";
    TZIDDatabase maker("maker");
    maker.SetDatabaseFileName(file_);
    maker.CreateDatabase();
    Connect();
  }
  void TearDown() override {
    Disconnect();
    scratch_.reset();
  }
  void Connect() {
    db_ = std::make_unique<TZIDDatabase>("db");
    db_->SetDatabaseName("sqltest");
    db_->SetDatabaseFileName(file_);
    db_->SetSilentMode(true);
    db_->Open();
    db_->SetFlushOnCommit(false);
    sql_ = std::make_unique<TZIDSqlSession>(*db_);
  }
  void Disconnect() {
    sql_.reset();
    if (db_ && db_->InTransaction()) db_->Rollback();
    db_.reset();
  }
  // Another connection to the test's file, of a name of its own.
  std::unique_ptr<TZIDDatabase> OpenConnection(const std::string& name, bool multiUser = false) {
    auto db = std::make_unique<TZIDDatabase>(name);
    db->SetDatabaseName("sqltest-" + name);
    db->SetDatabaseFileName(file_);
    db->SetSilentMode(true);
    db->SetMultiUser(multiUser);
    db->Open();
    return db;
  }
  // Runs each statement of a ";"-separated text.
  void Run(const std::string& text) {
    TZIDSqlParser parser(text);
    while (auto s = parser.Next()) sql_->Execute(std::move(s));
  }
  static std::string Text(const TZIDSqlResult& r) {
    std::string out;
    for (const auto& row : r.rows) {
      for (size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + (row[i].IsNull() ? "NULL" : SqlToText(row[i]));
      out += "\n";
    }
    return out;
  }
  std::string Query(const std::string& text, const std::vector<TZIDVariant>& params = {}) {
    return Text(sql_->Execute(text, params));
  }
  // The message of the error a statement raises ("" when none).
  std::string ErrorOf(const std::string& text) {
    try {
      Run(text);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  std::unique_ptr<TempDir> scratch_;
  std::string dir_, file_;
  std::unique_ptr<TZIDDatabase> db_;
  std::unique_ptr<TZIDSqlSession> sql_;
};

}  // namespace zid::test
