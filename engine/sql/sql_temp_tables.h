// TZIDSqlTempSchema: the temporary tables of one connection (TZIDDatabase),
// made by CREATE TEMPORARY TABLE. Each lives in the process's memory
// database under a stored name of its own, so no other connection's SQL
// sees it, and is reached through an engine session of the memory database
// that belongs to the connection (its transactions are the connection's
// own in that database). Its name shadows a file table of the same name
// for the connection. The schema is attached to the connection as one of
// its clients: when the connection disconnects (or is destroyed) every
// temporary table is dropped and the memory session detached.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/database.h"

namespace zid {

class TZIDLocalSession;

class TZIDSqlTempSchema : public TZIDDatabaseClient, public std::enable_shared_from_this<TZIDSqlTempSchema> {
 public:
  // The connection's schema; null when it has none and make is false.
  static std::shared_ptr<TZIDSqlTempSchema> Of(TZIDDatabase& connection, bool make);

  explicit TZIDSqlTempSchema(TZIDDatabase& connection);
  ~TZIDSqlTempSchema() override;

  // The memory database's engine session of the connection.
  const std::shared_ptr<TZIDLocalSession>& Session() const { return session_; }
  // The stored name of a temporary table (letter case ignored), "" when the
  // connection has none of that name.
  std::string StoredName(const std::string& name) const;
  // The names as created.
  std::vector<std::string> Names() const;
  // Notes a new table and gives the stored name to make it under.
  std::string Add(const std::string& name);
  void Remove(const std::string& name);

  // Drops every table and detaches from the connection.
  void CloseForDisconnect() override;

 private:
  TZIDDatabase& connection_;
  std::shared_ptr<TZIDLocalSession> session_;
  const uint64_t id_;
  std::map<std::string, std::pair<std::string, std::string>> tables_;  // upper name -> (name, stored name)
};

}  // namespace zid
