// The station's table work through the engine's dataset: appending and
// posting a 25-field truck record (each post commits to the file), reading
// a row for the grid by record number, and deleting the first record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "access/database.h"
#include "access/table_dataset.h"
#include "table/field_types.h"
#include "table/user_locale.h"

namespace {

// Owns a fresh temporary directory holding one database file with a 25-column table, open for the
// object's whole life.
class QueueFile {
 public:
  QueueFile() {
    zid::SetUserLocaleName("en_US");
    std::string pattern = (std::filesystem::temp_directory_path() / "zidbench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it is given the string's writable buffer.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    db_.SetDatabaseName("BenchDb");
    db_.SetDatabaseFileName((dir_ / "Fila.zid").string());
    db_.CreateDatabase();
    db_.Open();
    std::vector<zid::TZIDTableFieldDefinition> fields;
    // Twenty-five text fields, each 20 wide.
    for (int i = 0; i < 25; ++i) fields.push_back({"F" + std::to_string(i), zid::kDtString, 20});
    table_.SetDatabaseName("BenchDb");
    table_.SetTableName("Fila");
    table_.CreateTable(fields);
    table_.Open();
  }
  // Closes the table before its database. remove_all uses the error_code overload, so a failed
  // removal does not throw from the destructor.
  ~QueueFile() {
    table_.Close();
    db_.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Each field gets the same text; n 7 gives "value-7", within the 20-character width.
  void Append(int n) {
    table_.Append();
    for (const auto& field : table_.Fields()) table_.SetText(field, "value-" + std::to_string(n));
    table_.Post();
  }
  zid::TZIDTable& Table() { return table_; }

 private:
  std::filesystem::path dir_;
  zid::TZIDDatabase db_{"BENCH"};
  zid::TZIDTable table_{"FilaT"};
};

void BM_QueueAppendPost(benchmark::State& state) {
  QueueFile file;
  int n = 0;
  for (auto _ : state) file.Append(n++);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueAppendPost);

// Appends range(0) rows before timing starts, then reads record numbers cycling 1..rows: with 50
// rows, row % rows + 1 runs 1, 2, ..., 50, 1.
void BM_QueueRowRead(benchmark::State& state) {
  QueueFile file;
  const int rows = static_cast<int>(state.range(0));
  for (int i = 0; i < rows; ++i) file.Append(i);
  int64_t row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(file.Table().GetTextsAtRecNo(row % rows + 1));
    ++row;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueRowRead)->Arg(50)->Arg(1000);

// Appending and moving to the first record happen with timing paused, so only Delete is measured,
// and the table holds exactly one record at each delete.
void BM_QueueDeleteFirst(benchmark::State& state) {
  QueueFile file;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    file.Append(n++);
    file.Table().First();
    state.ResumeTiming();
    file.Table().Delete();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueDeleteFirst);

}  // namespace
