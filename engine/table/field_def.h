// TZIDFieldDef, one field of a table: its type and size, the derived sizes
// and offsets of both record layouts, the default value (and the default
// expression found in it), the BLOB storage attributes and the autoinc
// settings. TZIDFieldDefs owns a table's fields in definition order and
// lays the records out. Using the definitions on records is
// field_manager.h's job.
#pragma once

#include <cstdint>
#include <memory>

#include "table/expression.h"
#include "table/meta_object.h"
#include "table/variant.h"

namespace zid {

// Block size new field definitions start with (102400 until changed).
int32_t DefaultBlobBlockSize();
void SetDefaultBlobBlockSize(int32_t size);

class TZIDFieldDef : public TZIDMetaObjectDef {
 public:
  TZIDFieldDef();

  void Assign(const TZIDMetaObjectDef& source) override;
  void LoadFromStream(TZIDMetaStream& stream) override;
  void SaveToStream(TZIDMetaStream& stream) const override;

  // Sets the data type and Size; the storage type and both data sizes
  // follow. A data type without a storage type raises 30007.
  void SetType(uint8_t dataType, int32_t size = 0);
  uint8_t StorageType() const { return storageType_; }
  uint8_t DataType() const { return dataType_; }
  int32_t Size() const { return size_; }
  int32_t DiskDataSize() const { return diskDataSize_; }
  int32_t MemoryDataSize() const { return memoryDataSize_; }

  // The default value; setting it finds out again whether it holds an
  // expression to evaluate for each new record.
  const TZIDVariant& DefaultValue() const { return defaultValue_; }
  void SetDefaultValue(const TZIDVariant& value);
  const TZIDExpression* DefaultExpression() const { return defaultExpression_.get(); }

  int32_t DiskOffset = 0;    // computed by the field list's layout
  int32_t MemoryOffset = 0;  // likewise
  uint8_t BlobCompressionAlgorithm = 0;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;  // 0: no bound
  bool AutoincCycled = false;

 private:
  void DeriveSizes();
  void DeriveDefaultExpression();

  uint8_t storageType_ = 0;
  uint8_t dataType_ = 0;
  int32_t size_ = 0;
  int32_t diskDataSize_ = 0;
  int32_t memoryDataSize_ = 0;
  TZIDVariant defaultValue_;
  std::shared_ptr<const TZIDExpression> defaultExpression_;
};

class TZIDFieldDefs : public TZIDMetaObjectDefs {
 public:
  TZIDFieldDef& InternalAddCreated() override;
  TZIDFieldDef& operator[](int index) const { return static_cast<TZIDFieldDef&>(At(index)); }
  TZIDFieldDef* FindField(std::string_view name) const { return static_cast<TZIDFieldDef*>(FindByName(name)); }

  // Assigns DiskOffset and MemoryOffset to every field in order, both
  // starting after the null bitmap.
  virtual void ComputeLayout();
  int32_t NullBitmapSize() const { return (Count() + 7) / 8; }
  // Record sizes; a list without fields raises 10131 (memory) or 20142
  // (stored) "Error creating table - no fields were specified".
  int32_t MemoryRecordSize() const;
  int32_t StoredRecordSize() const;

 protected:
  const char* ClassName() const override { return "TZIDFieldDefs"; }
};

}  // namespace zid
