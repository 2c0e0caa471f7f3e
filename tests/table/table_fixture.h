// Shared ground for the table tests: a fresh database file in a temporary
// directory, opened single-user through TZIDDiskDatabaseData as the session
// layer opens it, and a field manager built from a short list of fields.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disk/base_session.h"
#include "disk/disk_database_data.h"
#include "disk/disk_page_manager.h"
#include "support/temp_dir.h"
#include "table/field_manager.h"
#include "table/user_locale.h"

namespace zid::test {

// A field for MakeFields and AddFields. dataType is a kDt code, and size goes to SetType; it is 0
// for the fixed-size types in these tests.
struct FieldDesc {
  const char* name;
  uint8_t dataType;
  int32_t size;
};

// One database opened single-user (session 0).
class OpenedDatabase {
 public:
  explicit OpenedDatabase(const std::string& file, uint16_t pageSize = 4096, const std::string& password = {},
                          uint8_t cipher = 0) {
    TZIDDiskDatabaseSettings settings;
    settings.fileName = file;
    settings.maxConnections = 10;
    settings.pageSize = pageSize;
    settings.password = password;
    settings.cipherCode = cipher;
    // The file is created only when absent, so an OpenedDatabase on an existing file opens its
    // contents.
    if (!std::filesystem::exists(file)) TZIDDiskDatabaseData(settings).CreateDatabase();
    data = std::make_unique<TZIDDiskDatabaseData>(settings);
    // The session's page size is set before ConnectSession, matching the settings.
    session.pageSize = pageSize;
    data->ConnectSession(session);
  }
  ~OpenedDatabase() {
    // Errors from DisconnectSession are swallowed, because an exception leaving a destructor would
    // end the process.
    try {
      data->DisconnectSession(session);
    } catch (...) {}
  }
  TZIDDiskPageManager& Pages() { return data->PageManager(); }
  int32_t Session() const { return session.sessionID; }

  std::unique_ptr<TZIDDiskDatabaseData> data;
  TZIDBaseSession session;
};

inline void AddFields(TZIDBaseFieldManager& fm, std::initializer_list<FieldDesc> columns) {
  for (const auto& s : columns) {
    TZIDFieldDef& f = fm.FieldDefs().InternalAddCreated();
    f.Name = s.name;
    // ObjectIDs are numbered above 1000, growing with the field count.
    f.ObjectID = 1000 + fm.FieldCount();
    f.SetType(s.dataType, s.size);
  }
  // Prepare runs once, after every field is added.
  fm.Prepare();
}

// A memory record with every field NULL.
inline std::vector<uint8_t> BlankRecord(const TZIDBaseFieldManager& fm) {
  std::vector<uint8_t> r(static_cast<size_t>(fm.MemoryRecordSize()), 0);
  fm.InitRecord(r.data(), false);
  return r;
}

}  // namespace zid::test

namespace zid::test {

inline void SetText(const TZIDBaseFieldManager& fm, std::vector<uint8_t>& rec, int fieldNo, const std::string& text) {
  // The buffer is one byte larger than the field and zero-filled, so a cut text still ends in a
  // NUL. An empty text sets the field NULL.
  std::vector<uint8_t> value(static_cast<size_t>(fm.FieldDefs()[fieldNo].MemoryDataSize()) + 1, 0);
  std::memcpy(value.data(), text.data(), std::min(text.size(), value.size() - 1));
  fm.SetFieldData(fieldNo, rec.data(), text.empty() ? nullptr : value.data());
}

inline void SetInt(const TZIDBaseFieldManager& fm, std::vector<uint8_t>& rec, int fieldNo, int32_t v) {
  fm.SetFieldData(fieldNo, rec.data(), &v);
}

inline std::string GetText(const TZIDBaseFieldManager& fm, const std::vector<uint8_t>& rec, int fieldNo) {
  std::vector<char> value(static_cast<size_t>(fm.FieldDefs()[fieldNo].MemoryDataSize()) + 1, 0);
  // A NULL field reads as "<null>", so it can be told apart from an empty text.
  if (!fm.GetFieldData(fieldNo, rec.data(), value.data())) return "<null>";
  return std::string(value.data());
}

inline int32_t GetInt(const TZIDBaseFieldManager& fm, const std::vector<uint8_t>& rec, int fieldNo) {
  int32_t v = 0;
  // NULL reads as INT32_MIN, so it can be told apart from zero.
  if (!fm.GetFieldData(fieldNo, rec.data(), &v)) return INT32_MIN;
  return v;
}

}  // namespace zid::test
