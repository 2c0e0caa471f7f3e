// What the multi-user tests of this folder share: a connection to a file
// in multi-user mode (with the file's password when it has one), a dataset
// on the file's table T, and T's integer fields set and read by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dataset_fixture.h"

namespace zid::test {

class MultiUserFixture : public DatasetFixture {
 protected:
  // The connection `name` to file in multi-user mode, open. With a
  // password: the file's, and no prompt for another should it be refused.
  static std::unique_ptr<TZIDDatabase> Connect(const std::string& name, const std::string& file,
                                               const std::string& password = {}) {
    auto db = std::make_unique<TZIDDatabase>(name + "C");
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(file);
    if (!password.empty()) {
      db->SetPassword(password);
      db->SetSilentMode(true);
    }
    db->SetMultiUser(true);
    db->Open();
    return db;
  }

  // A closed dataset on T of the named database, in the order of the
  // index named (table order when none).
  static std::unique_ptr<TZIDTable> Dataset(const std::string& databaseName, const std::string& indexName = {}) {
    auto t = std::make_unique<TZIDTable>("T" + databaseName);
    t->SetDatabaseName(databaseName);
    t->SetTableName("T");
    if (!indexName.empty()) t->SetIndexName(indexName);
    return t;
  }

  static void Set(TZIDTable& t, const std::string& field, std::int64_t value) {
    t.SetData(t.FieldByName(field), &value);
  }
  static std::int64_t Get(TZIDTable& t, const std::string& field) {
    std::int64_t value = 0;
    t.GetData(t.FieldByName(field), &value);
    return value;
  }
};

}  // namespace zid::test
