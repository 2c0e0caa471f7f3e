// The temporary tables of a connection: the registry of schemas by
// connection, stored names, and dropping them all when the connection goes.
#include "sql/sql_temp_tables.h"

#include <atomic>

#include "access/local_cursor.h"
#include "access/local_session.h"
#include "common/exception.h"
#include "sql/sql_session.h"

namespace zid {

namespace {

// Upper-cases each byte through unsigned char, so bytes above 127 do not reach std::toupper as
// negative values; the result is the key of tables_, which makes "orders" and "ORDERS" the same
// table.
std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

struct Registry {
  std::mutex guard;
  std::map<const TZIDDatabase*, std::shared_ptr<TZIDSqlTempSchema>> schemas;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every connection, destroyed or not
  return *registry;
}

// Pre-increment makes the first schema number 1, and the atomic counter never hands out a number
// twice in the process, even after an earlier schema is gone.
uint64_t NextSchemaId() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

}  // namespace

// The registry lock is held across the lookup, the insert and AttachClient, so two threads asking
// with make for one connection both get the same schema.
std::shared_ptr<TZIDSqlTempSchema> TZIDSqlTempSchema::Of(TZIDDatabase& connection, bool make) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.guard);
  auto it = registry.schemas.find(&connection);
  if (it != registry.schemas.end()) return it->second;
  if (!make) return nullptr;
  auto schema = std::make_shared<TZIDSqlTempSchema>(connection);
  registry.schemas[&connection] = schema;
  connection.AttachClient(schema.get());
  return schema;
}

TZIDSqlTempSchema::TZIDSqlTempSchema(TZIDDatabase& connection)
    : connection_(connection), session_(std::make_shared<TZIDLocalSession>()), id_(NextSchemaId()) {
  session_->databaseName = "MEMORY";
  session_->Connect();
}

// Exceptions from Disconnect are swallowed because one leaving a destructor would terminate the
// process.
TZIDSqlTempSchema::~TZIDSqlTempSchema() {
  try {
    if (session_->IsConnected()) session_->Disconnect();
  } catch (...) {}
}

std::string TZIDSqlTempSchema::StoredName(const std::string& name) const {
  auto it = tables_.find(Upper(name));
  return it == tables_.end() ? std::string() : it->second.second;
}

std::vector<std::string> TZIDSqlTempSchema::Names() const {
  std::vector<std::string> names;
  for (const auto& [key, table] : tables_) names.push_back(table.first);
  return names;
}

// Example: schema 3 adding "Orders" stores it as "ZidSqlTemp3_Orders" under key "ORDERS"; adding
// "orders" later replaces that entry, with stored name "ZidSqlTemp3_orders".
std::string TZIDSqlTempSchema::Add(const std::string& name) {
  // Unique in the process: the schema's number, then the name.
  const std::string stored = "ZidSqlTemp" + std::to_string(id_) + "_" + name;
  tables_[Upper(name)] = {name, stored};
  return stored;
}

void TZIDSqlTempSchema::Remove(const std::string& name) { tables_.erase(Upper(name)); }

void TZIDSqlTempSchema::CloseForDisconnect() {
  // The registry may hold the last other reference, so this local keeps the schema alive until the
  // method returns.
  const std::shared_ptr<TZIDSqlTempSchema> self = shared_from_this();
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.guard);
    // Erased first, so Of no longer finds this schema for the connection while its tables are
    // being dropped.
    registry.schemas.erase(&connection_);
  }
  connection_.DetachClient(this);
  try {
    if (session_->inTransaction) session_->Rollback();
  } catch (...) {}
  for (const auto& [key, table] : tables_) {
    try {
      TZIDLocalCursor cursor(session_, table.second, TZIDCursorOptions{});
      cursor.DeleteTable();
    } catch (...) {
      // A table still open elsewhere in the process stays for the process.
    }
  }
  if (!tables_.empty()) TZIDSqlSession::StepSchemaVersion();
  // Cleared even when a delete failed, so such a table stays in the memory database under a stored
  // name that nothing in this schema records any more.
  tables_.clear();
  try {
    session_->Disconnect();
  } catch (...) {}
}

}  // namespace zid
