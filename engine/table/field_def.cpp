// Field definitions and their list.
#include "table/field_def.h"

#include <atomic>

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/field_types.h"
#include "table/meta_stream.h"

namespace zid {

namespace {

std::atomic<int32_t> gDefaultBlobBlockSize{102400};

// Longest declared size a stored definition may carry; anything above is
// damage, not a field (a record must fit in one page).
constexpr int32_t kMaxFieldSize = 1 << 20;

}  // namespace

int32_t DefaultBlobBlockSize() { return gDefaultBlobBlockSize.load(); }
void SetDefaultBlobBlockSize(int32_t size) { gDefaultBlobBlockSize.store(size); }

TZIDFieldDef::TZIDFieldDef() : BlobBlockSize(DefaultBlobBlockSize()) {}

void TZIDFieldDef::Assign(const TZIDMetaObjectDef& source) {
  TZIDMetaObjectDef::Assign(source);
  const auto* f = dynamic_cast<const TZIDFieldDef*>(&source);
  if (!f) return;
  storageType_ = f->storageType_;
  dataType_ = f->dataType_;
  size_ = f->size_;
  diskDataSize_ = f->diskDataSize_;
  memoryDataSize_ = f->memoryDataSize_;
  DiskOffset = f->DiskOffset;
  MemoryOffset = f->MemoryOffset;
  BlobCompressionAlgorithm = f->BlobCompressionAlgorithm;
  BlobCompressionMode = f->BlobCompressionMode;
  BlobBlockSize = f->BlobBlockSize;
  AutoincIncrement = f->AutoincIncrement;
  AutoincInitialValue = f->AutoincInitialValue;
  AutoincMinValue = f->AutoincMinValue;
  AutoincMaxValue = f->AutoincMaxValue;
  AutoincCycled = f->AutoincCycled;
  SetDefaultValue(f->defaultValue_);
}

void TZIDFieldDef::SetType(uint8_t dataType, int32_t size) {
  const uint8_t storage = StorageTypeOfDataType(dataType);
  if (storage == 0)
    throw EZIDException(kNativeUnsupportedDataType, "Unsupported data type '%s'", DataTypeName(dataType));
  if (size < 0 || size > kMaxFieldSize)
    throw EZIDException(kNativeInvalidFieldSize, "Invalid field size %d for field '%s'", size, Name);
  dataType_ = dataType;
  storageType_ = storage;
  size_ = size;
  DeriveSizes();
  DeriveDefaultExpression();
}

void TZIDFieldDef::DeriveSizes() {
  memoryDataSize_ = zid::MemoryDataSize(storageType_, size_);
  diskDataSize_ = zid::DiskDataSize(storageType_, size_);
}

void TZIDFieldDef::SetDefaultValue(const TZIDVariant& value) {
  defaultValue_.Assign(value);
  DeriveDefaultExpression();
}

// A text default is an expression when it parses, names no field,
// evaluates to a value and that value reads differently from the text.
// A field that itself holds text keeps its default text as it stands unless
// the expression asks for the current date or time: otherwise a default
// such as 00-00-0000 or 2024-01-01 would be taken for a subtraction.
void TZIDFieldDef::DeriveDefaultExpression() {
  defaultExpression_.reset();
  if (!IsTextStorageType(defaultValue_.Type()) || defaultValue_.IsNull()) return;
  const std::string text = defaultValue_.GetText();
  if (text.empty()) return;
  std::shared_ptr<const TZIDExpression> expr = TZIDExpression::Parse(text);
  if (!expr || expr->RefersToField()) return;
  if (IsTextStorageType(storageType_) && !expr->CallsFunction()) return;
  try {
    const TZIDVariant v = expr->Evaluate();
    if (v.IsNull() || v.GetText() == text) return;
  } catch (const EZIDException&) {
    return;
  }
  defaultExpression_ = std::move(expr);
}

void TZIDFieldDef::LoadFromStream(TZIDMetaStream& stream) {
  TZIDMetaObjectDef::LoadFromStream(stream);
  const uint8_t storage = stream.ReadU8(kRdFldStorageType);
  const uint8_t dataType = stream.ReadU8(kRdFldDataType);
  const int32_t size = stream.ReadI32(kRdFldSize);
  if (IsBlobStorageType(storage)) {
    BlobCompressionAlgorithm = stream.ReadU8(kRdFldBlobAlgorithm);
    BlobCompressionMode = stream.ReadU8(kRdFldBlobMode);
    BlobBlockSize = stream.ReadI32(kRdFldBlobBlockSize);
  }
  AutoincIncrement = stream.ReadI64(kRdFldAutoincIncrement);
  AutoincInitialValue = stream.ReadI64(kRdFldAutoincInitial);
  AutoincMinValue = stream.ReadI64(kRdFldAutoincMin);
  AutoincMaxValue = stream.ReadI64(kRdFldAutoincMax);
  AutoincCycled = stream.ReadU8(kRdFldAutoincCycled) != 0;
  defaultValue_.LoadFromStream(stream);
  // The stored pair must agree with the type table, or the record layout
  // computed from it would not be the one the records were written with.
  if (StorageTypeOfDataType(dataType) != storage) {
    throw EZIDException(kNativeUnsupportedDataType, "Unsupported data type '%s'", DataTypeName(dataType));
  }
  SetType(dataType, size);
}

void TZIDFieldDef::SaveToStream(TZIDMetaStream& stream) const {
  TZIDMetaObjectDef::SaveToStream(stream);
  stream.WriteU8(storageType_, kWrFldStorageType);
  stream.WriteU8(dataType_, kWrFldDataType);
  stream.WriteI32(size_, kWrFldSize);
  if (IsBlobStorageType(storageType_)) {
    stream.WriteU8(BlobCompressionAlgorithm, kWrFldBlobAlgorithm);
    stream.WriteU8(BlobCompressionMode, kWrFldBlobMode);
    stream.WriteI32(BlobBlockSize, kWrFldBlobBlockSize);
  }
  stream.WriteI64(AutoincIncrement, kWrFldAutoincIncrement);
  stream.WriteI64(AutoincInitialValue, kWrFldAutoincInitial);
  stream.WriteI64(AutoincMinValue, kWrFldAutoincMin);
  stream.WriteI64(AutoincMaxValue, kWrFldAutoincMax);
  stream.WriteU8(AutoincCycled ? 1 : 0, kWrFldAutoincCycled);
  defaultValue_.SaveToStream(stream);
}

TZIDFieldDef& TZIDFieldDefs::InternalAddCreated() {
  auto item = std::make_unique<TZIDFieldDef>();
  TZIDFieldDef& ref = *item;
  Add(std::move(item));
  return ref;
}

void TZIDFieldDefs::ComputeLayout() {
  int32_t memory = NullBitmapSize();
  int32_t disk = memory;
  for (int i = 0; i < Count(); ++i) {
    TZIDFieldDef& f = (*this)[i];
    f.MemoryOffset = memory;
    f.DiskOffset = disk;
    memory += f.MemoryDataSize();
    disk += f.DiskDataSize();
  }
}

int32_t TZIDFieldDefs::MemoryRecordSize() const {
  if (Count() == 0) throw EZIDException(kNativeNoFieldsInMemory, "Error creating table - no fields were specified");
  int32_t size = NullBitmapSize();
  for (int i = 0; i < Count(); ++i) size += (*this)[i].MemoryDataSize();
  return size;
}

int32_t TZIDFieldDefs::StoredRecordSize() const {
  if (Count() == 0) throw EZIDException(kNativeNoFieldsStored, "Error creating table - no fields were specified");
  int32_t size = NullBitmapSize();
  for (int i = 0; i < Count(); ++i) size += (*this)[i].DiskDataSize();
  return size;
}

}  // namespace zid
