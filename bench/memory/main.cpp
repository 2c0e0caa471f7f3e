// memory_bench: a table in the memory database against the same table in a
// database file with fast commits (FlushOnCommit off), in one process: the
// `Items` shape of zid_bench (Id, Nome, Quantidade, Nota) with two indexes
// (Id primary, Quantidade), filled one commit per record as the dataset
// posts them, then scanned in table order and in the order of each index.
// Prints records per second of each side, their ratio, and the memory the
// memory table takes against the records' stored size.
//
//   memory_bench [--n N] [--dir DIR]      (N = 100000 by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "access/database.h"
#include "access/table_dataset.h"
#include "common/memory_manager.h"
#include "table/field_types.h"
#include "table/user_locale.h"

using namespace zid;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Side {
    double fill = 0, scan = 0;
};

Side Run(const std::string& databaseName, int n) {
    TZIDTable t("BenchT");
    t.SetDatabaseName(databaseName);
    t.SetTableName("Items");
    t.CreateTable({{"Id", kDtInteger, 0}, {"Nome", kDtString, 40}, {"Quantidade", kDtInteger, 0}, {"Nota", kDtString, 60}});
    t.Open();
    TZIDIndexDef id;
    id.Name = "ItemsId";
    id.Primary = true;
    id.Columns.push_back({"Id", false});
    t.Cursor()->AddIndex(id);
    TZIDIndexDef quantity;
    quantity.Name = "ItemsQuantidade";
    quantity.Columns.push_back({"Quantidade", false});
    t.Cursor()->AddIndex(quantity);
    const TZIDDataSetField& fId = t.FieldByName("Id");
    const TZIDDataSetField& fNome = t.FieldByName("Nome");
    const TZIDDataSetField& fQuantidade = t.FieldByName("Quantidade");
    const TZIDDataSetField& fNota = t.FieldByName("Nota");
    // Ids in scattered order, as zid_bench fills them.
    std::vector<int32_t> ids(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ids[size_t(i)] = i + 1;
    std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
    Side side;
    auto start = Clock::now();
    for (int32_t key : ids) {
        t.Append();
        t.SetData(fId, &key);
        t.SetText(fNome, "Item numero " + std::to_string(key));
        const int32_t q = key % 997;
        t.SetData(fQuantidade, &q);
        t.SetText(fNota, "Nota do item " + std::to_string(key * 7));
        t.Post();
    }
    side.fill = n / Seconds(start);
    start = Clock::now();
    int64_t rows = 0, sum = 0;
    for (const char* index : {"", "ItemsId", "ItemsQuantidade"}) {
        t.SetIndexName(index);
        for (t.First(); !t.Eof(); t.Next()) {
            int32_t v = 0;
            t.GetData(fQuantidade, &v);
            sum += v;
            ++rows;
        }
    }
    side.scan = static_cast<double>(rows) / Seconds(start);
    if (rows != 3 * int64_t(n)) {
        std::fprintf(stderr, "FAILED: %s read %lld records, not %lld\n", databaseName.c_str(), (long long)rows,
                     3 * (long long)n);
        std::exit(1);
    }
    return side;
}

}  // namespace

int main(int argc, char** argv) {
    int n = 100000;
    std::string dir = std::filesystem::temp_directory_path().string();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--n") n = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--dir") dir = argv[i + 1];
    }
    SetUserLocaleName("en_US");
    const std::string file = dir + "/memory_bench.zid";
    std::filesystem::remove(file);
    Side disk;
    {
        TZIDDatabase db("BENCH");
        db.SetDatabaseName("BenchDb");
        db.SetDatabaseFileName(file);
        db.SetFlushOnCommit(false);
        db.CreateDatabase();
        db.Open();
        disk = Run("BenchDb", n);
    }
    std::filesystem::remove(file);
    const int64_t before = TZIDMemoryManager::Instance().AllocatedBytes();
    const Side memory = Run("MEMORY", n);
    const int64_t held = TZIDMemoryManager::Instance().AllocatedBytes() - before;
    // Stored record: null bitmap (1 byte), 4 + 41 + 4 + 61 bytes of fields.
    const double stored = double(n) * (1 + 4 + 41 + 4 + 61);
    std::printf("N = %d, Items with two indexes, one commit per record\n", n);
    std::printf("%-28s %14s %14s %7s\n", "workload", "disk fast/s", "memory/s", "ratio");
    std::printf("%-28s %14.0f %14.0f %7.2f\n", "fill", disk.fill, memory.fill, memory.fill / disk.fill);
    std::printf("%-28s %14.0f %14.0f %7.2f\n", "scan (table and 2 indexes)", disk.scan, memory.scan,
                memory.scan / disk.scan);
    std::printf("memory table: %.1f MiB held, records' stored size %.1f MiB, %.2fx\n", held / 1048576.0,
                stored / 1048576.0, held / stored);
    return 0;
}
