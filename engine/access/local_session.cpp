// Attaching an engine session to the process's data object of its database.
#include "access/local_session.h"

#include "access/database_data_list.h"
#include "access/table_databases.h"
#include "common/exception.h"

namespace zid {

TZIDLocalSession::~TZIDLocalSession() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor has nobody to report to; the slot goes with the process.
  }
}

TZIDDiskDatabaseData& TZIDLocalSession::Database() const {
  if (!data_) throw EZIDException(20129, "Pointer is nil");
  return *data_;
}

void TZIDLocalSession::Connect() {
  if (data_) return;
  TZIDDatabaseDataList& list = TZIDDatabaseDataList::Instance();
  std::lock_guard lock(list.Guard());
  const std::string path = ZIDDatabaseFilePath(fileName);
  const std::string name = multiUser ? sessionName : std::string();
  std::shared_ptr<TZIDDiskDatabaseData> data = list.Find(path, name);
  const bool created = data == nullptr;
  if (created) {
    TZIDDiskDatabaseSettings settings;
    settings.fileName = path;
    settings.readOnly = readOnly;
    settings.maxConnections = maxConnections;
    settings.password = password;
    settings.cipherCode = cipherCode;
    settings.pageSize = pageSize;
    settings.pagesPerExtent = pagesPerExtent;
    settings.sessionName = name;
    data = std::make_shared<TZIDDiskDatabaseData>(std::move(settings));
    list.Add(data);
  } else if (data->IsOpen() && data->IsEncrypted() && data->Settings().password != password) {
    throw EZIDException(20298, "Database password is invalid.");
  }
  try {
    data->ConnectSession(*this);
  } catch (...) {
    if (data->Unused()) list.Remove(data.get());
    throw;
  }
  data_ = std::move(data);
  password = data_->Settings().password;
  cipherCode = data_->Settings().cipherCode;
  pageSize = data_->Settings().pageSize;
  pagesPerExtent = data_->Settings().pagesPerExtent;
  maxConnections = data_->Settings().maxConnections;
  lastValues.SetMultiUser(multiUser);
}

void TZIDLocalSession::Disconnect() {
  if (!data_) return;
  TZIDDatabaseDataList& list = TZIDDatabaseDataList::Instance();
  std::lock_guard lock(list.Guard());
  std::shared_ptr<TZIDDiskDatabaseData> data = std::move(data_);
  data_.reset();
  try {
    data->DisconnectSession(*this);
  } catch (...) {
    if (data->Unused()) list.Remove(data.get());
    throw;
  }
  if (data->Unused()) list.Remove(data.get());
}

void TZIDLocalSession::StartTransaction() { inTransaction = true; }

void TZIDLocalSession::Commit() {
  ZIDTableDatabase(*this)->BeforeCommit(sessionID);
  Database().Commit(sessionID, /*flush=*/true);
  inTransaction = false;
}

void TZIDLocalSession::Rollback() {
  try {
    Database().Rollback(sessionID);
  } catch (...) {
    // Once the transaction's pages are thrown away it is over, whatever
    // failed after (returning its page numbers, the tables' reload): else
    // the session's next changes would go into a transaction nobody ends.
    // Pages still held leave it open for another rollback.
    if (!Database().PageManager().HasUncommittedPages(sessionID)) inTransaction = false;
    throw;
  }
  inTransaction = false;
}

}  // namespace zid
