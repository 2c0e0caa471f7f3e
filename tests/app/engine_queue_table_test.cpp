// The engine-backed queue table against the queue table contract, on a
// real database file in a scratch directory.
#include "engine_queue_table.h"

#include <unistd.h>

#include <filesystem>

#include "queue_table_contract.h"
#include "record_line.h"
#include "table/field_types.h"

namespace {

constexpr int kLength = 40;

class EngineEnv : public QueueTableEnv {
public:
    // Each environment has its own connection name: the suite makes the next
    // one before the last one goes.
    EngineEnv()
        : dir_(MakeDir()),
          database_(QString::fromStdString((dir_ / "Fila.zid").string()), QStringLiteral("DB1"), NextName()),
          table_(database_) {
        database_.Engine().CreateDatabase();
        database_.Connect();
        std::vector<zid::TZIDTableFieldDefinition> fields;
        for (const char* name : kQueueFields) fields.push_back({name, zid::kDtString, kLength});
        zid::TZIDTable maker("Maker");
        maker.SetDatabaseName(database_.Engine().DatabaseName());
        maker.SetTableName("Fila");
        maker.CreateTable(fields);
    }
    ~EngineEnv() override {
        table_.Close();
        database_.Disconnect();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    QueueDatabase& Database() override { return database_; }
    QueueTable& Table() override { return table_; }
    int FieldLength() const override { return kLength; }

private:
    static QString NextName() {
        static int count = 0;
        return QStringLiteral("Db1_%1").arg(++count);
    }
    static std::filesystem::path MakeDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zidqueue-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }

    std::filesystem::path dir_;
    EngineQueueDatabase database_;
    EngineQueueTable table_;
};

struct EngineFactory {
    static std::unique_ptr<QueueTableEnv> Make() { return std::make_unique<EngineEnv>(); }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Engine, QueueTableContract, ::testing::Types<EngineFactory>);
