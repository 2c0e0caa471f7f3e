// Ground shared by the cursor and dataset tests: a fresh database file
// "t.zid" in a scratch working directory, connected as "Db1" through a
// connection object named "DB1", and a helper that creates a table through
// a TZIDTable.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/table_dataset.h"
#include "access_fixture.h"
#include "table/field_types.h"
#include "table/user_locale.h"

namespace zid::test {

// The error text of a call, or "" when it did not raise.
inline std::string ErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

class DatasetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserLocaleName("en_US");
    db.SetDatabaseName("Db1");
    db.SetDatabaseFileName("t.zid");
    db.CreateDatabase();
    db.Open();
  }

  void CreateTable(const std::string& name, const std::vector<TZIDTableFieldDefinition>& fields) {
    TZIDTable maker("Maker");
    maker.SetDatabaseName("Db1");
    maker.SetTableName(name);
    maker.CreateTable(fields);
  }

  // A closed dataset on table `name` of "Db1".
  std::unique_ptr<TZIDTable> MakeDataset(const std::string& name, const std::string& databaseName = "Db1") {
    auto t = std::make_unique<TZIDTable>("FilaT");
    t->SetDatabaseName(databaseName);
    t->SetTableName(name);
    return t;
  }

  static void AppendText(TZIDTable& t, const std::string& field, const std::string& value) {
    t.Append();
    t.SetText(t.FieldByName(field), value);
    t.Post();
  }

  static std::string Text(TZIDTable& t, const std::string& field) {
    auto v = t.GetText(t.FieldByName(field));
    return v ? *v : "<null>";
  }

  // Every value of a field in table order.
  static std::vector<std::string> Column(TZIDTable& t, const std::string& field) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(Text(t, field));
    return out;
  }

  ScratchDirectory dir;
  TZIDDatabase db{"DB1"};
};

}  // namespace zid::test
