// Attaching an engine session to the process's data object of its database.
#include "access/local_session.h"

#include "access/database_data_list.h"
#include "access/table_databases.h"
#include "common/exception.h"
#include "common/native_codes.h"

namespace zid {

// Destruction detaches the session, so a data object left without sessions leaves the process list
// even when nothing called Disconnect.
TZIDLocalSession::~TZIDLocalSession() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor has nobody to report to; the slot goes with the process.
  }
}

TZIDDiskDatabaseData& TZIDLocalSession::Database() const {
  if (!data_) throw EZIDException(kNativeNilPointer, "Pointer is nil");
  return *data_;
}

// A memory session answers from the memory database; otherwise Database() raises "Pointer is nil"
// when no file is attached.
std::recursive_mutex& TZIDLocalSession::AccessGuard() const {
  if (memory_) return memory_->AccessGuard();
  return Database().AccessGuard();
}

std::vector<std::string> TZIDLocalSession::ListTableNames() const {
  if (memory_) return memory_->ListTableNames();
  return Database().ListTableNames();
}

bool TZIDLocalSession::TableExists(const std::string& name) const {
  if (memory_) return memory_->TableExists(name);
  return Database().TableExists(name);
}

// Keyed by sessionID, so only this session's pages not yet committed count.
bool TZIDLocalSession::HasUncommittedPages() const {
  if (memory_) return memory_->PageManager().HasUncommittedPages(sessionID);
  return Database().PageManager().HasUncommittedPages(sessionID);
}

void TZIDLocalSession::Connect() {
  if (IsConnected()) return;
  // A memory session never touches the file list: there are no settings to carry back, and its
  // last values stay single-user.
  if (TZIDMemoryDatabaseData::IsMemoryDatabaseName(databaseName)) {
    std::shared_ptr<TZIDMemoryDatabaseData> memory = TZIDMemoryDatabaseData::Instance();
    memory->ConnectSession(*this);
    memory_ = std::move(memory);
    lastValues.SetMultiUser(false);
    return;
  }
  TZIDDatabaseDataList& list = TZIDDatabaseDataList::Instance();
  // The list guard is held from the search through ConnectSession, so two sessions of one file
  // cannot each create a data object for it.
  std::lock_guard lock(list.Guard());
  const std::string path = ZIDDatabaseFilePath(fileName);
  // A multi-user session looks for the data object by path and sessionName. Any other session
  // looks it up with an empty name.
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
    throw EZIDException(kNativeInvalidPassword, "Database password is invalid.");
  }
  try {
    data->ConnectSession(*this);
  } catch (...) {
    // A data object that gained no session leaves the list, so the next Connect creates it afresh.
    if (data->Unused()) list.Remove(data.get());
    throw;
  }
  data_ = std::move(data);
  // The session takes on the data object's settings, which an existing object keeps from the
  // session that created it.
  password = data_->Settings().password;
  cipherCode = data_->Settings().cipherCode;
  pageSize = data_->Settings().pageSize;
  pagesPerExtent = data_->Settings().pagesPerExtent;
  maxConnections = data_->Settings().maxConnections;
  lastValues.SetMultiUser(multiUser);
}

void TZIDLocalSession::Disconnect() {
  if (memory_) {
    std::shared_ptr<TZIDMemoryDatabaseData> memory = std::move(memory_);
    memory_.reset();
    memory->DisconnectSession(*this);
    return;
  }
  if (!data_) return;
  TZIDDatabaseDataList& list = TZIDDatabaseDataList::Instance();
  std::lock_guard lock(list.Guard());
  // data_ is emptied before DisconnectSession, so the session counts as disconnected even when
  // detaching raises.
  std::shared_ptr<TZIDDiskDatabaseData> data = std::move(data_);
  data_.reset();
  try {
    data->DisconnectSession(*this);
  } catch (...) {
    if (data->Unused()) list.Remove(data.get());
    throw;
  }
  // When the last session detaches, the data object leaves the list.
  if (data->Unused()) list.Remove(data.get());
}

void TZIDLocalSession::StartTransaction() { inTransaction = true; }

void TZIDLocalSession::Commit() {
  ZIDTableDatabase(*this)->BeforeCommit(sessionID);
  // This must be read before the commit, which leaves no uncommitted pages. With it, AfterCommit
  // runs only when the transaction wrote something.
  const bool changed = HasUncommittedPages();
  if (memory_) memory_->Commit(sessionID);
  else Database().Commit(sessionID, /*flush=*/true);
  // The flag is cleared before AfterCommit, so a failure there leaves the transaction already
  // ended.
  inTransaction = false;
  if (changed) ZIDTableDatabase(*this)->AfterCommit();
}

void TZIDLocalSession::Rollback() {
  try {
    if (memory_) memory_->Rollback(sessionID);
    else Database().Rollback(sessionID);
  } catch (...) {
    // Once the transaction's pages are thrown away it is over, whatever
    // failed after (returning its page numbers, the tables' reload): else
    // the session's next changes would go into a transaction nobody ends.
    // Pages still held leave it open for another rollback.
    if (!HasUncommittedPages()) inTransaction = false;
    throw;
  }
  inTransaction = false;
}

void TZIDLocalSession::BeginStatement() { ZIDTableDatabase(*this)->BeginStatement(sessionID); }

void TZIDLocalSession::EndStatement() noexcept {
  try {
    // Failures are dropped here because the method is noexcept.
    ZIDTableDatabase(*this)->EndStatement(sessionID);
  } catch (...) {}
}

void TZIDLocalSession::RollbackStatement() { ZIDTableDatabase(*this)->RollbackStatement(sessionID); }

}  // namespace zid
