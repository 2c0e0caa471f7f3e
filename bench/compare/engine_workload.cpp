// The engine's side of the comparison, done as the station does it: one
// connection (TZIDDatabase) and one table dataset (TZIDTable) over its
// cursor, fields looked up by name once when the table opens, every post
// its own commit. Durable runs leave the connection's FlushOnCommit on (a
// commit returns once the file is on the disk); fast runs switch it off.
// The table and its index are created the first time the file is opened.
// The memory rows (zid_bench --memory) run the same class on the process's
// memory database, and both of their sides with the shape's second index.
#include "engine_workload.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/table_dataset.h"
#include "common/memory_manager.h"
#include "table/field_types.h"
#include "table/index_def.h"
#include "table/user_locale.h"

namespace {

class EngineWorkload : public Workload {
 public:
  explicit EngineWorkload(WorkloadConfig config) : config_(std::move(config)), shape_(*config_.shape) {
    zid::SetUserLocaleName("en_US");
  }
  ~EngineWorkload() override {
    try {
      Close();
    } catch (...) {
      // The run has failed already; the file goes with its directory.
    }
  }

  void Open() override {
    if (table_) return;
    bool created = false;
    table_ = std::make_unique<zid::TZIDTable>("BenchT");
    table_->SetTableName(shape_.tableName);
    if (config_.memory) {
      // The process's memory database: the table outlives the dataset,
      // so a reopen finds it as a file's would be found.
      table_->SetDatabaseName("MEMORY");
      created = !memoryTableMade_;
      memoryTableMade_ = true;
    } else {
      const std::string file = config_.dir + "/bench.zid";
      db_ = std::make_unique<zid::TZIDDatabase>("BENCH");
      // A name of its own: several sides may be open in one process.
      static int opened = 0;
      db_->SetDatabaseName("BenchDb" + std::to_string(++opened));
      db_->SetDatabaseFileName(file);
      db_->SetFlushOnCommit(config_.durable);
      db_->SetPassword(config_.password);
      db_->SetCipherCode(config_.cipher);
      if (!std::filesystem::exists(file)) db_->CreateDatabase();
      db_->Open();
      created = !db_->TableExists(shape_.tableName);
      table_->SetDatabaseName(db_->DatabaseName());
    }
    if (created) table_->CreateTable(FieldDefinitions());
    table_->Open();
    if (created) {
      AddIndex(shape_.indexName, shape_.keyField, shape_.keyIsPrimary);
      if (config_.secondIndex) AddIndex(shape_.secondIndexName, shape_.secondIndexField, false);
    }
    fields_.clear();
    for (const FieldSpec& f : shape_.fields) fields_.push_back(&table_->FieldByName(f.name));
  }

  void Close() override {
    fields_.clear();
    if (table_) table_->Close();
    table_.reset();
    if (db_) db_->Close();
    db_.reset();
  }

  void InsertEach(const ValueTable& records, int first, int count) override {
    for (int row = first; row < first + count; ++row) InsertOne(records, row);
  }

  void InsertInTransaction(const ValueTable& records, int first, int count) override {
    if (!db_) {
      // The memory table: its own connection's transaction.
      zid::TZIDDatabase* connection = table_->Database();
      if (!connection) throw std::runtime_error("the memory table has no connection");
      connection->StartTransaction();
      for (int row = first; row < first + count; ++row) InsertOne(records, row);
      connection->Commit();
      return;
    }
    db_->StartTransaction();
    for (int row = first; row < first + count; ++row) InsertOne(records, row);
    db_->Commit();
  }

  std::int64_t ReadAll() override { return ReadInOrder(""); }

  std::int64_t ReadInEveryOrder() override {
    std::int64_t rows = ReadInOrder("") + ReadInOrder(shape_.indexName);
    if (config_.secondIndex) rows += ReadInOrder(shape_.secondIndexName);
    return rows;
  }

  std::int64_t Lookup(const ValueTable& records, const std::vector<int>& numbers) override {
    table_->SetIndexName(shape_.indexName);
    const zid::TZIDDataSetField& key = *fields_[static_cast<std::size_t>(shape_.keyField)];
    std::int64_t found = 0, sum = 0;
    for (int number : numbers) {
      table_->SetKey();
      SetField(key, records, number, shape_.keyField);
      if (table_->GotoKey()) {
        sum += ReadRow();
        ++found;
      }
    }
    sink_ = sink_ + sum;
    return found;
  }

  std::int64_t Update(const ValueTable& updates, int first, int count) override {
    if (first == 0) {
      table_->SetIndexName("");
      table_->First();
    }
    std::int64_t changed = 0;
    for (int k = first; k < first + count && !table_->Eof(); ++k) {
      table_->Edit();
      for (int which = 0; which < 2; ++which) {
        SetField(*fields_[static_cast<std::size_t>(shape_.updateFields[which])], updates, k, which);
      }
      table_->Post();
      table_->Next();
      ++changed;
    }
    return changed;
  }

  std::int64_t Delete(int count) override {
    table_->SetIndexName("");
    std::int64_t deleted = 0;
    table_->First();
    while (deleted < count && !table_->IsEmpty()) {
      table_->Delete();
      ++deleted;
    }
    return deleted;
  }

  std::int64_t Count() override { return table_->RecordCount(); }

 private:
  std::vector<zid::TZIDTableFieldDefinition> FieldDefinitions() const {
    std::vector<zid::TZIDTableFieldDefinition> defs;
    for (const FieldSpec& f : shape_.fields) {
      if (f.kind == FieldKind::Integer) {
        defs.push_back({f.name, zid::kDtLargeInt, 0});
      } else {
        defs.push_back({f.name, zid::kDtString, f.length});
      }
    }
    return defs;
  }

  void AddIndex(const std::string& name, int field, bool primary) {
    zid::TZIDIndexDef def;
    def.Name = name;
    zid::TZIDIndexColumn column;
    column.FieldName = shape_.fields[static_cast<std::size_t>(field)].name;
    def.Columns.push_back(column);
    def.Primary = primary;
    def.Unique = primary;
    table_->Cursor()->AddIndex(def);
  }

  // Reads every record in the order of the index (table order for "").
  std::int64_t ReadInOrder(const std::string& index) {
    table_->SetIndexName(index);
    std::int64_t rows = 0, sum = 0;
    for (table_->First(); !table_->Eof(); table_->Next()) {
      sum += ReadRow();
      ++rows;
    }
    sink_ = sink_ + sum;
    return rows;
  }

  // Sets a field from the generated values: a 64-bit integer, or a text
  // handed over as a terminated string straight from the value table, as
  // SQLite's side binds its bytes without a copy (an empty one stores
  // null).
  void SetField(const zid::TZIDDataSetField& field, const ValueTable& values, int row, int column) {
    if (values.IsInteger(row, column)) {
      const std::int64_t value = values.Integer(row, column);
      table_->SetData(field, &value);
      return;
    }
    const char* text = values.TerminatedText(row, column);
    table_->SetData(field, *text == '\0' ? nullptr : text);
  }

  void InsertOne(const ValueTable& records, int row) {
    table_->Append();
    for (int column = 0; column < records.Columns(); ++column) {
      SetField(*fields_[static_cast<std::size_t>(column)], records, row, column);
    }
    table_->Post();
  }

  // Reads every field of the active record into a reused buffer, as an
  // application reading each field's value would.
  std::int64_t ReadRow() {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (shape_.fields[i].kind == FieldKind::Integer) {
        std::int64_t value = 0;
        if (table_->GetData(*fields_[i], &value)) sum += value;
      } else {
        char value[256];
        if (table_->GetData(*fields_[i], value)) sum += static_cast<std::int64_t>(std::strlen(value)) + value[0];
      }
    }
    return sum;
  }

  WorkloadConfig config_;
  const TableShape& shape_;
  std::unique_ptr<zid::TZIDDatabase> db_;
  std::unique_ptr<zid::TZIDTable> table_;
  std::vector<const zid::TZIDDataSetField*> fields_;
  volatile std::int64_t sink_ = 0;
  bool memoryTableMade_ = false;
};

}  // namespace

bool EngineSideAvailable() { return true; }

long long EngineHeldBytes() { return zid::TZIDMemoryManager::Instance().AllocatedBytes(); }

std::unique_ptr<Workload> MakeEngineWorkload(const WorkloadConfig& config) {
  return std::make_unique<EngineWorkload>(config);
}
