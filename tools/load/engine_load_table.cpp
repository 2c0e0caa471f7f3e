// The multi-user load on the engine's table dataset.
#include "load/engine_load_table.h"

#include <functional>
#include <stdexcept>

#include "access/cursor.h"
#include "access/database.h"
#include "access/engine_error.h"
#include "access/table_dataset.h"
#include "common/exception.h"
#include "common/native_codes.h"
#include "table/field_types.h"
#include "table/index_def.h"
#include "table/user_locale.h"

namespace zid::load {
namespace {

// The table and index names; the constructor opens the table on kIndex so that Locate's key search
// runs on Id.
constexpr const char* kTable = "Load";
constexpr const char* kIndex = "PK";

// The status of a dataset call the engine refused, 0 when it went through.
int StatusOf(const std::function<void()>& call) {
  // Only the engine's own error becomes its code; any other exception leaves this call unchanged.
  try {
    call();
  } catch (const EZIDEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

bool TryAgain(int status) { return status == -4 || status == -5 || status == -12 || status == -13; }
bool RowGone(int status) { return status == -6 || status == -7; }

// What a status other than success means for the step; a lock wait that
// ran out is counted.
LoadOutcome OutcomeOf(int status, const char* step, long& waitsRunOut) {
  // Only the two lock statuses count as a wait that ran out, while -4 and -5 are retried
  // uncounted; a status in neither list raises with the engine's text for it.
  if (status == -12 || status == -13) ++waitsRunOut;
  if (TryAgain(status)) return LoadOutcome::Retry;
  if (RowGone(status)) return LoadOutcome::Gone;
  throw std::runtime_error(std::string(step) + " failed with status " + std::to_string(status) + ": " +
                           ZIDCursorStatusText(status));
}

// Every connection uses the alias LoadDb, which OpenTable's table names; multiUser is false only
// where the file is created.
std::unique_ptr<TZIDDatabase> Connect(const std::string& file, bool multiUser) {
  SetUserLocaleName("en_US");
  auto db = std::make_unique<TZIDDatabase>("LOAD");
  db->SetDatabaseName("LoadDb");
  db->SetDatabaseFileName(file);
  db->SetMultiUser(multiUser);
  return db;
}

std::unique_ptr<TZIDTable> OpenTable() {
  auto table = std::make_unique<TZIDTable>("LoadT");
  table->SetDatabaseName("LoadDb");
  table->SetTableName(kTable);
  return table;
}

}  // namespace

// Builds the table single-user, adds the unique primary index PK on Id, then appends rows
// 1..baseRows with Owner and Count 0 in one transaction, which is the starting state
// LoadLedger::Replay assumes; with baseRows 0 the loop does not run and an empty commit follows.
void CreateEngineLoadTable(const std::string& file, std::int64_t baseRows) {
  auto db = Connect(file, false);
  db->CreateDatabase();
  db->Open();
  auto table = OpenTable();
  table->CreateTable({{"Id", kDtLargeInt, 0, true}, {"Owner", kDtLargeInt, 0}, {"Count", kDtLargeInt, 0}});
  table->Open();
  TZIDIndexDef def;
  def.Name = kIndex;
  TZIDIndexColumn column;
  column.FieldName = "Id";
  def.Columns.push_back(column);
  def.Primary = def.Unique = true;
  table->Cursor()->AddIndex(def);
  db->StartTransaction();
  for (std::int64_t id = 1; id <= baseRows; ++id) {
    table->Append();
    const std::int64_t zero = 0;
    table->SetData(table->FieldByName("Id"), &id);
    table->SetData(table->FieldByName("Owner"), &zero);
    table->SetData(table->FieldByName("Count"), &zero);
    table->Post();
  }
  db->Commit();
  table->Close();
  db->Close();
}

// Walks the table from First to Eof and maps each Id to its Count, the form LoadLedger::Check
// compares against.
std::map<std::int64_t, std::int64_t> ReadEngineLoadRows(const std::string& file) {
  auto db = Connect(file, true);
  db->Open();
  auto table = OpenTable();
  table->Open();
  std::map<std::int64_t, std::int64_t> rows;
  const TZIDDataSetField& id = table->FieldByName("Id");
  const TZIDDataSetField& count = table->FieldByName("Count");
  for (table->First(); !table->Eof(); table->Next()) {
    std::int64_t i = 0, c = 0;
    table->GetData(id, &i);
    table->GetData(count, &c);
    rows[i] = c;
  }
  table->Close();
  db->Close();
  return rows;
}

// Flushing on commit is set before Open; the field references are looked up once and kept for Get
// and Set while table_ is open.
EngineLoadTable::EngineLoadTable(const std::string& file, bool durable, bool transactions)
    : db_(Connect(file, true)), transactions_(transactions) {
  db_->SetFlushOnCommit(durable);
  db_->Open();
  table_ = OpenTable();
  table_->SetIndexName(kIndex);
  table_->Open();
  id_ = &table_->FieldByName("Id");
  owner_ = &table_->FieldByName("Owner");
  count_ = &table_->FieldByName("Count");
}

// Close errors are swallowed because an exception leaving a destructor ends the process.
EngineLoadTable::~EngineLoadTable() {
  try {
    table_->Close();
    db_->Close();
  } catch (...) {}
}

std::int64_t EngineLoadTable::Get(const TZIDDataSetField& field) const {
  std::int64_t value = 0;
  table_->GetData(field, &value);
  return value;
}

void EngineLoadTable::Set(const TZIDDataSetField& field, std::int64_t value) { table_->SetData(field, &value); }

// Without transactions the body runs bare and each Post stands on its own; with them, only Done
// commits, Retry and Gone reach the rollback at the end, and a commit refused for table locks is
// rolled back, counted as a wait run out and answered Retry; InTransaction keeps rollback from
// running after a commit went through.
LoadOutcome EngineLoadTable::Step(const std::function<LoadOutcome()>& body) {
  if (!transactions_) return body();
  db_->StartTransaction();
  auto rollback = [&] {
    if (db_->InTransaction()) db_->Rollback();
  };
  LoadOutcome outcome;
  try {
    outcome = body();
    if (outcome == LoadOutcome::Done) db_->Commit();
  } catch (const EZIDException& e) {
    rollback();
    if (e.NativeCode() == kNativeCommitTableLocksFailed) {
      ++waitsRunOut_;
      return LoadOutcome::Retry;
    }
    throw;
  } catch (...) {
    rollback();
    throw;
  }
  rollback();
  return outcome;
}

bool EngineLoadTable::Locate(std::int64_t id) {
  // SetKey puts the dataset in key mode, so the Set below writes the search value rather than a
  // row's field.
  table_->SetKey();
  Set(*id_, id);
  if (!table_->GotoKey()) return false;
  // The key search must land on the row with that key.
  const std::int64_t found = Get(*id_);
  if (found != id)
    throw std::runtime_error("the search for Id " + std::to_string(id) + " found Id " + std::to_string(found));
  return true;
}

std::optional<std::int64_t> EngineLoadTable::PickRow(std::mt19937& random) {
  for (;;) {
    // The count is read again on each pass because other workers insert and delete in between.
    const std::int64_t count = table_->RecordCount();
    if (count <= 0) return std::nullopt;
    try {
      // RecNo runs from 1 to count: with count 5 and random() giving 12, 12 % 5 = 2 and RecNo is
      // 3.
      table_->SetRecNo(1 + std::int64_t(random() % std::uint64_t(count)));
    } catch (const EZIDException& e) {
      // Others deleted rows since the count: "Cannot set RecNo greater than
      // RecordCount". Counted again.
      if (e.NativeCode() == kNativeIndexRecNoTooLarge) continue;
      throw;
    }
    // The count was read before the move, so emptiness is checked again on the row reached.
    if (table_->IsEmpty()) return std::nullopt;
    return Get(*id_);
  }
}

LoadOutcome EngineLoadTable::Increment(std::int64_t id) {
  return Step([&] {
    if (!Locate(id)) return LoadOutcome::Gone;
    // A refused Edit returns before any field is set.
    int status = StatusOf([&] { table_->Edit(); });
    if (status != 0) return OutcomeOf(status, "Edit", waitsRunOut_);
    Set(*count_, Get(*count_) + 1);
    status = StatusOf([&] { table_->Post(); });
    if (status == 0) return LoadOutcome::Done;
    // Cancel drops the pending change so the dataset leaves edit mode before the outcome is
    // reported or the step retried.
    table_->Cancel();
    return OutcomeOf(status, "Post", waitsRunOut_);
  });
}

LoadOutcome EngineLoadTable::Insert(std::int64_t id, int owner) {
  return Step([&] {
    // Owner is widened from int through Set; a refused Post whose status is in neither list raises
    // from OutcomeOf.
    table_->Append();
    Set(*id_, id);
    Set(*owner_, owner);
    Set(*count_, 0);
    const int status = StatusOf([&] { table_->Post(); });
    if (status == 0) return LoadOutcome::Done;
    table_->Cancel();
    return OutcomeOf(status, "Post of an insert", waitsRunOut_);
  });
}

// Runs outside Step, so even with transactions on it is not inside one; Delete checks the value
// again.
std::optional<std::int64_t> EngineLoadTable::CountOf(std::int64_t id) {
  if (!Locate(id)) return std::nullopt;
  return Get(*count_);
}

LoadOutcome EngineLoadTable::Delete(std::int64_t id, std::int64_t count) {
  return Step([&] {
    if (!Locate(id)) return LoadOutcome::Gone;
    // A Count that moved since CountOf gives Retry, and the worker's next attempt reads it again,
    // so the logged count is the one the row had when it went.
    if (Get(*count_) != count) return LoadOutcome::Retry;
    const int status = StatusOf([&] { table_->Delete(); });
    return status == 0 ? LoadOutcome::Done : OutcomeOf(status, "Delete", waitsRunOut_);
  });
}

}  // namespace zid::load
