// The open tables of one database and the hooks into the database below.
#include "table/database_data.h"

#include <algorithm>

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/collation.h"
#include "table/disk_table_data.h"

namespace zid {

// The access guard is the database file's own, so the tables here and the file below share one
// lock. The rollback hook makes every open table catch up after any rollback of a session on the
// file.
TZIDDatabaseData::TZIDDatabaseData(TZIDDiskDatabaseData& disk) : disk_(&disk), guard_(disk.AccessGuard()) {
  disk_->SetRollbackHook([this](SessionID session) { AfterRollback(session); });
}

// The same binding for the memory database: its guard, and its rollback hook calling
// AfterRollback.
TZIDDatabaseData::TZIDDatabaseData(TZIDMemoryDatabaseData& memory) : memory_(&memory), guard_(memory.AccessGuard()) {
  memory_->SetRollbackHook([this](SessionID session) { AfterRollback(session); });
}

// The hooks are cleared first, so a rollback below cannot call into this object while it is being
// destroyed. The table objects are then freed under the guard.
TZIDDatabaseData::~TZIDDatabaseData() {
  if (disk_) disk_->SetRollbackHook({});
  if (memory_) memory_->SetRollbackHook({});
  std::lock_guard guard(AccessGuard());
  tables_.clear();
}

TZIDDiskDatabaseData& TZIDDatabaseData::Disk() {
  if (!disk_) throw EZIDException(kNativeNilPointer, "Pointer is nil");
  return *disk_;
}

// The constructors set exactly one of disk_ and memory_, so memory_ is used here only when there
// is no file.
TZIDPageManager& TZIDDatabaseData::PageManager() {
  if (disk_) return disk_->PageManager();
  return memory_->PageManager();
}

std::int32_t TZIDDatabaseData::MaxConnections() const {
  return disk_ ? disk_->MaxConnections() : memory_->MaxConnections();
}

std::vector<std::string> TZIDDatabaseData::ListTableNames() {
  return disk_ ? disk_->ListTableNames() : memory_->ListTableNames();
}

bool TZIDDatabaseData::TableExists(std::string_view name) {
  return disk_ ? disk_->TableExists(name) : memory_->TableExists(name);
}

TZIDTableListEntry TZIDDatabaseData::FindTable(std::string_view name) {
  return disk_ ? disk_->FindTable(name) : memory_->FindTable(name);
}

void TZIDDatabaseData::AddTable(std::string_view name, ObjectID tableID, PageNo locksStart, PageNo countersStart,
                                PageNo metadataStart) {
  if (disk_) disk_->AddTable(name, tableID, locksStart, countersStart, metadataStart);
  else memory_->AddTable(name, tableID, locksStart, countersStart, metadataStart);
}

void TZIDDatabaseData::DeleteTable(std::string_view name) {
  if (disk_) disk_->DeleteTable(name);
  else memory_->DeleteTable(name);
}

void TZIDDatabaseData::RenameTable(std::string_view oldName, std::string_view newName) {
  if (disk_) disk_->RenameTable(oldName, newName);
  else memory_->RenameTable(oldName, newName);
}

// A memory database takes no tables lock; the access guard alone serialises its table list.
void TZIDDatabaseData::LockTables() {
  if (disk_) disk_->LockTables();
}

void TZIDDatabaseData::UnlockTables() {
  if (disk_) disk_->UnlockTables();
}

ObjectID TZIDDatabaseData::NextObjectID() { return disk_ ? disk_->NextObjectID() : memory_->NextObjectID(); }

void TZIDDatabaseData::Commit(SessionID session) {
  // Whether the session changed pages is sampled before the commit runs. Only such a commit steps
  // the open tables' change counts through AfterCommit.
  const bool changed = PageManager().HasUncommittedPages(session);
  if (disk_) disk_->Commit(session, false);
  else memory_->Commit(session);
  if (changed) AfterCommit();
}

void TZIDDatabaseData::AfterCommit() {
  std::lock_guard guard(AccessGuard());
  for (const auto& t : tables_) t->AfterCommit();
}

TZIDDiskTableData* TZIDDatabaseData::FindTableData(std::string_view name) {
  std::lock_guard guard(AccessGuard());
  for (const auto& t : tables_)
    if (SameNameIgnoringCase(t->TableName(), name)) return t.get();
  return nullptr;
}

TZIDDiskTableData& TZIDDatabaseData::FindOrCreateTableData(std::string_view name) {
  std::lock_guard guard(AccessGuard());
  // The guard is recursive, so FindTableData can take it again on the same thread.
  if (TZIDDiskTableData* found = FindTableData(name)) return *found;
  tables_.push_back(std::make_unique<TZIDDiskTableData>(*this, std::string(name)));
  return *tables_.back();
}

void TZIDDatabaseData::FreeTableData(TZIDDiskTableData& table) {
  std::lock_guard guard(AccessGuard());
  // A table still open by any cursor is kept, and the call does nothing.
  if (!table.Cursors().empty()) return;
  tables_.erase(std::remove_if(tables_.begin(), tables_.end(), [&](const auto& t) { return t.get() == &table; }),
                tables_.end());
}

void TZIDDatabaseData::BeforeCommit(SessionID session) {
  std::lock_guard guard(AccessGuard());
  for (const auto& t : tables_) t->WritePendingCounters(session);
}

void TZIDDatabaseData::Rollback(SessionID session) {
  if (disk_) disk_->Rollback(session);
  else memory_->Rollback(session);
}

void TZIDDatabaseData::BeginStatement(SessionID session) {
  std::lock_guard guard(AccessGuard());
  // Deferred counters are written before the savepoint, so a statement rollback restores them
  // together with the pages.
  for (const auto& t : tables_) t->WritePendingCounters(session);
  PageManager().BeginSavepoint(session);
}

void TZIDDatabaseData::EndStatement(SessionID session) noexcept {
  std::lock_guard guard(AccessGuard());
  // noexcept: releasing the savepoint keeps the statement's work and must not throw.
  PageManager().ReleaseSavepoint(session);
}

void TZIDDatabaseData::RollbackStatement(SessionID session) {
  std::lock_guard guard(AccessGuard());
  // The pages go back to the savepoint first. Only then can the tables re-read their counters from
  // them.
  PageManager().RollbackToSavepoint(session);
  AfterRollback(session);
}

void TZIDDatabaseData::AfterRollback(SessionID session) {
  // RollbackStatement already holds the guard when it calls this. Each open table re-reads its
  // counters and drops its cached page positions.
  for (const auto& t : tables_) t->AfterRollback(session);
}

}  // namespace zid
