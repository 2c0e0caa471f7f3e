// The in-memory queue table against the queue table contract.
#include "memory_queue_table.h"

#include "queue_table_contract.h"

namespace {

// Gives the contract tests an in-memory database and a table over it, with the field length taken
// from kQueueFieldLength.
class MemoryEnv : public QueueTableEnv {
 public:
  // table_ is built over database_, which is declared before table_ and so is constructed first.
  // Connect runs only after both members exist.
  MemoryEnv() : table_(database_) { database_.Connect(); }
  QueueDatabase& Database() override { return database_; }
  QueueTable& Table() override { return table_; }
  int FieldLength() const override { return kQueueFieldLength; }

 private:
  MemoryQueueDatabase database_;
  MemoryQueueTable table_;
};

struct MemoryFactory {
  static std::unique_ptr<QueueTableEnv> Make() { return std::make_unique<MemoryEnv>(); }
};

}  // namespace

// Instantiates the typed contract suite with MemoryFactory, so each Make hands the contract a new
// MemoryEnv.
INSTANTIATE_TYPED_TEST_SUITE_P(Memory, QueueTableContract, ::testing::Types<MemoryFactory>);
