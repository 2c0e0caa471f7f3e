// The open tables of one database and the hooks into the database below.
#include "table/database_data.h"

#include <algorithm>

#include "table/collation.h"
#include "table/disk_table_data.h"

namespace zid {

TZIDDatabaseData::TZIDDatabaseData(TZIDDiskDatabaseData& disk) : disk_(disk) {
  disk_.SetRollbackHook([this](SessionID session) { AfterRollback(session); });
}

TZIDDatabaseData::~TZIDDatabaseData() {
  disk_.SetRollbackHook({});
  std::lock_guard guard(AccessGuard());
  tables_.clear();
}

TZIDDiskTableData* TZIDDatabaseData::FindTableData(std::string_view name) {
  std::lock_guard guard(AccessGuard());
  for (const auto& t : tables_)
    if (SameNameIgnoringCase(t->TableName(), name)) return t.get();
  return nullptr;
}

TZIDDiskTableData& TZIDDatabaseData::FindOrCreateTableData(std::string_view name) {
  std::lock_guard guard(AccessGuard());
  if (TZIDDiskTableData* found = FindTableData(name)) return *found;
  tables_.push_back(std::make_unique<TZIDDiskTableData>(*this, std::string(name)));
  return *tables_.back();
}

void TZIDDatabaseData::FreeTableData(TZIDDiskTableData& table) {
  std::lock_guard guard(AccessGuard());
  if (!table.Cursors().empty()) return;
  tables_.erase(std::remove_if(tables_.begin(), tables_.end(),
                               [&](const auto& t) { return t.get() == &table; }),
                tables_.end());
}

void TZIDDatabaseData::BeforeCommit(SessionID session) {
  std::lock_guard guard(AccessGuard());
  for (const auto& t : tables_) t->WritePendingCounters(session);
}

void TZIDDatabaseData::Rollback(SessionID session) { disk_.Rollback(session); }

void TZIDDatabaseData::AfterRollback(SessionID session) {
  for (const auto& t : tables_) t->AfterRollback(session);
}

}  // namespace zid
