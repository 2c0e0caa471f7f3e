// TZIDTable: the dataset of one stored table (the station's FilaT). It
// names the table, makes the dataset's engine cursor for it
// (TZIDLocalCursor), and creates and deletes the table. The dataset model
// itself is TZIDDataSet's (dataset.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "access/dataset.h"

namespace zid {

// One field of a table to create.
struct TZIDTableFieldDefinition {
  std::string Name;
  uint8_t DataType = 0;
  int32_t Size = 0;
  bool Required = false;  // a not-null constraint
  // BLOB, memo and wide-memo fields: compression (0 none) at a mode 1..9,
  // and the block size of the compressed stream (0: the default).
  uint8_t BlobCompressionAlgorithm = 0;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = 0;
};

class TZIDTable : public TZIDDataSet {
 public:
  explicit TZIDTable(std::string name, const void* owner = nullptr);
  ~TZIDTable() override;

  const std::string& TableName() const { return tableName_; }
  // Needs a closed dataset.
  void SetTableName(const std::string& name);
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);

  // Creates the table (dropping one of the same name first). The dataset
  // must be closed.
  void CreateTable(const std::vector<TZIDTableFieldDefinition>& fields);
  // Closes the dataset and drops the table.
  void DeleteTable();

 protected:
  std::unique_ptr<TZIDCursor> CreateCursor(TZIDDatabase& database) override;

 private:
  std::string TrimmedTableName() const;
  // Attaches to the connection for a table operation and checks that its
  // session is not inside a transaction.
  std::unique_ptr<TZIDCursor> CursorForTableOperation(const char* operation);

  std::string tableName_;
  std::string indexName_;
};

}  // namespace zid
