// Constraint definitions, their list, and constraint naming.
#include "table/constraint_def.h"

#include <random>

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/collation.h"
#include "table/index_def.h"
#include "table/meta_stream.h"

namespace zid {

namespace {

// Names inside constraints carry a count (one byte for not-null and check,
// int32 for unique and primary) of the bytes that follow: a length byte and
// the characters.
void WriteName(TZIDMetaStream& s, std::string_view name, bool wideCount) {
  // With a one-byte count the name is cut to 254 so that count (length + 1) still fits the byte.
  // With an int32 count it is cut to 255 so the length byte holds it. For example, a 300-character
  // name with a byte count writes count 255, length 254, then 254 characters.
  name = name.substr(0, wideCount ? 255 : 254);
  const int32_t count = static_cast<int32_t>(name.size()) + 1;
  if (wideCount) s.WriteI32(count, kWrConNameCount);
  else s.WriteU8(static_cast<uint8_t>(count), kWrConNameCount);
  s.WriteU8(static_cast<uint8_t>(name.size()), kWrConName);
  s.WriteChars(name, kWrConName);
}

// A count of 0 yields an empty name and reads nothing more. Otherwise the length byte is capped by
// the bytes actually read, so a length byte larger than the block cannot run past it. For example,
// count 4 and block "\x05abc" give min(5, 3) = 3, which is "abc".
std::string ReadName(TZIDMetaStream& s, bool wideCount, int countCode = kRdConNameCount, int nameCode = kRdConName) {
  const int32_t count = wideCount ? s.ReadI32(countCode) : s.ReadU8(countCode);
  if (count == 0) return {};
  const std::string block = s.ReadChars(count, nameCode);  // checks the count against the stream
  const size_t length = std::min<size_t>(static_cast<uint8_t>(block[0]), block.size() - 1);
  return block.substr(1, length);
}

// The order here, reserved, table, then column, must match ReadIDs exactly, since both sides of
// the stream rely on it.
void WriteIDs(TZIDMetaStream& s, const TZIDConstraintDef& c) {
  s.WriteI32(c.ReservedID, kWrConReservedID);
  s.WriteI32(c.TableID, kWrConTableID);
  s.WriteI32(c.ColumnID, kWrConColumnID);
}

void ReadIDs(TZIDMetaStream& s, TZIDConstraintDef& c) {
  c.ReservedID = s.ReadI32(kRdConReservedID);
  c.TableID = s.ReadI32(kRdConTableID);
  c.ColumnID = s.ReadI32(kRdConColumnID);
}

// The prefix is followed by "$" and each column's FieldName, in the index's column order. An index
// with no columns yields the bare prefix.
std::string KeyName(const char* prefix, const TZIDIndexDef& index) {
  std::string name = prefix;
  for (const auto& c : index.Columns) name += "$" + c.FieldName;
  return name;
}

}  // namespace

// The base object's fields are copied first. The constraint fields follow only when the source is
// also a constraint, so any other source copies just the base part. ConstraintType is const and
// keeps this object's own value.
void TZIDConstraintDef::Assign(const TZIDMetaObjectDef& source) {
  TZIDMetaObjectDef::Assign(source);
  const auto* c = dynamic_cast<const TZIDConstraintDef*>(&source);
  if (!c) return;
  ReservedName = c->ReservedName;
  ReservedID = c->ReservedID;
  TableName = c->TableName;
  TableID = c->TableID;
  ColumnName = c->ColumnName;
  ColumnID = c->ColumnID;
}

// This is the reverse of SaveToStream: base, then IDs, then three names with one-byte counts. The
// check constraint reuses it before its bounds.
void TZIDConstraintDefNotNull::LoadFromStream(TZIDMetaStream& stream) {
  TZIDMetaObjectDef::LoadFromStream(stream);
  ReadIDs(stream, *this);
  ReservedName = ReadName(stream, false);
  TableName = ReadName(stream, false);
  ColumnName = ReadName(stream, false);
}

void TZIDConstraintDefNotNull::SaveToStream(TZIDMetaStream& stream) const {
  TZIDMetaObjectDef::SaveToStream(stream);
  WriteIDs(stream, *this);
  WriteName(stream, ReservedName, false);
  WriteName(stream, TableName, false);
  WriteName(stream, ColumnName, false);
}

void TZIDConstraintDefCheck::Assign(const TZIDMetaObjectDef& source) {
  TZIDConstraintDef::Assign(source);
  if (const auto* c = dynamic_cast<const TZIDConstraintDefCheck*>(&source)) {
    MinValue.Assign(c->MinValue);
    MaxValue.Assign(c->MaxValue);
  }
}

// The bounds come after everything the not-null form stores, minimum before maximum, matching
// SaveToStream.
void TZIDConstraintDefCheck::LoadFromStream(TZIDMetaStream& stream) {
  TZIDConstraintDefNotNull::LoadFromStream(stream);
  MinValue.LoadFromStream(stream);
  MaxValue.LoadFromStream(stream);
}

void TZIDConstraintDefCheck::SaveToStream(TZIDMetaStream& stream) const {
  TZIDConstraintDefNotNull::SaveToStream(stream);
  MinValue.SaveToStream(stream);
  MaxValue.SaveToStream(stream);
}

void TZIDConstraintDefUnique::Assign(const TZIDMetaObjectDef& source) {
  TZIDConstraintDef::Assign(source);
  if (const auto* c = dynamic_cast<const TZIDConstraintDefUnique*>(&source)) KeyColumns = c->KeyColumns;
}

// Unique and primary names use int32 counts. Each key takes at least 8 bytes (ID and name count),
// so count * 8, computed in 64 bits to avoid overflow, is checked against the stream before any
// key is read. A negative count is passed on as -1. The list is cleared first so a reused object
// does not keep its old keys.
void TZIDConstraintDefUnique::LoadFromStream(TZIDMetaStream& stream) {
  TZIDMetaObjectDef::LoadFromStream(stream);
  ReadIDs(stream, *this);
  ReservedName = ReadName(stream, true);
  TableName = ReadName(stream, true);
  ColumnName = ReadName(stream, true);
  const int32_t count = stream.ReadI32(kRdConKeyCount);
  stream.RequireAvailable(count < 0 ? -1 : static_cast<int64_t>(count) * 8, kRdConKeyCount);
  KeyColumns.clear();
  for (int32_t i = 0; i < count; ++i) {
    TZIDConstraintKeyColumn k;
    k.FieldID = stream.ReadI32(kRdConKeyID);
    k.FieldName = ReadName(stream, true, kRdConKeyNameCount, kRdConKeyName);
    KeyColumns.push_back(std::move(k));
  }
}

// Key names are written inline the same way WriteName writes them with an int32 count: capped at
// 255, with count = length + 1.
void TZIDConstraintDefUnique::SaveToStream(TZIDMetaStream& stream) const {
  TZIDMetaObjectDef::SaveToStream(stream);
  WriteIDs(stream, *this);
  WriteName(stream, ReservedName, true);
  WriteName(stream, TableName, true);
  WriteName(stream, ColumnName, true);
  stream.WriteI32(static_cast<int32_t>(KeyColumns.size()), kWrConKeyCount);
  for (const auto& k : KeyColumns) {
    stream.WriteI32(k.FieldID, kWrConKeyID);
    const std::string_view name = std::string_view(k.FieldName).substr(0, 255);
    stream.WriteI32(static_cast<int32_t>(name.size()) + 1, kWrConKeyNameCount);
    stream.WriteU8(static_cast<uint8_t>(name.size()), kWrConKeyName);
    stream.WriteChars(name, kWrConKeyName);
  }
}

// Primary derives from unique, so both share the unique class's stored form and differ only in
// ConstraintType.
std::unique_ptr<TZIDConstraintDef> CreateConstraintDef(uint8_t constraintType) {
  switch (constraintType) {
    case kConstraintPrimary:
      return std::make_unique<TZIDConstraintDefPrimary>();
    case kConstraintUnique:
      return std::make_unique<TZIDConstraintDefUnique>();
    case kConstraintNotNull:
      return std::make_unique<TZIDConstraintDefNotNull>();
    case kConstraintCheck:
      return std::make_unique<TZIDConstraintDefCheck>();
    default:
      return nullptr;
  }
}

// The list is emptied before loading. Each item is added before it loads, so if loading throws,
// the list already owns the partly read item; ref stays valid because the object itself does not
// move.
void TZIDConstraintDefs::LoadFromStream(TZIDMetaStream& stream) {
  Clear();
  const int32_t count = stream.ReadI32(kRdListCount);
  stream.RequireAvailable(count, kRdListCount);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t type = stream.ReadU8(kRdConType);
    auto item = CreateConstraintDef(type);
    if (!item)
      throw EZIDException(kNativeUnknownConstraintType, "Unknown Constraint Type: '%d'", static_cast<int>(type));
    TZIDConstraintDef& ref = *item;
    Add(std::move(item));
    ref.LoadFromStream(stream);
  }
}

// The type byte goes before each item so that LoadFromStream can create the right class before
// reading the item's fields.
void TZIDConstraintDefs::SaveToStream(TZIDMetaStream& stream) const {
  stream.WriteI32(Count(), kWrListCount);
  for (int i = 0; i < Count(); ++i) {
    stream.WriteU8((*this)[i].ConstraintType, kWrConType);
    (*this)[i].SaveToStream(stream);
  }
}

// Assigning a list to itself returns here; without this, Clear would empty the source before
// anything was copied.
void TZIDConstraintDefs::Assign(const TZIDMetaObjectDefs& source) {
  if (this == &source) return;
  Clear();
  for (int i = 0; i < source.Count(); ++i) {
    const auto* c = dynamic_cast<const TZIDConstraintDef*>(&source.At(i));
    auto item = c ? CreateConstraintDef(c->ConstraintType) : nullptr;
    if (!item) throw EZIDException(kNativeConstraintAssign, "Not implemented yet");
    item->Assign(*c);
    Add(std::move(item));
  }
}

std::string PrimaryConstraintName(const TZIDIndexDef& index) { return KeyName("C_PK", index); }
std::string UniqueConstraintName(const TZIDIndexDef& index) { return KeyName("C_Unique", index); }

// The engine is thread_local, seeded once per thread on first use, so concurrent callers never
// share its state.
TZIDNameRandom DefaultNameRandom() {
  return [] {
    thread_local std::mt19937 rng{std::random_device{}()};
    return static_cast<int>(std::uniform_int_distribution<int>(0, 65534)(rng));
  };
}

// A constraint that already has a name is left as it is. For table "T" and field "F", a not-null
// constraint first tries "$C_NotNull$T$F". If another owner already has that name, ignoring case
// and not counting the constraint itself, it tries "$C_NotNull$T$F" followed by a drawn number
// (e.g. "$C_NotNull$T$F1234") until one is free.
void NameConstraint(TZIDConstraintDef& constraint, const TZIDConstraintDefs& owners, std::string_view tableName,
                    const TZIDNameRandom& random) {
  if (!constraint.Name.empty()) return;
  const char* kind = nullptr;
  switch (constraint.ConstraintType) {
    case kConstraintNotNull:
      kind = "C_NotNull";
      break;
    case kConstraintCheck:
      kind = "C_Check";
      break;
    default:
      throw EZIDException(kNativeConstraintName, "Not implemented yet");
  }
  const std::string base = std::string("$") + kind + "$" + std::string(tableName) + "$" + constraint.ColumnName;
  auto taken = [&](const std::string& name) {
    for (int i = 0; i < owners.Count(); ++i) {
      const TZIDMetaObjectDef& other = owners.At(i);
      if (&other != &constraint && SameNameIgnoringCase(other.Name, name)) return true;
    }
    return false;
  };
  std::string name = base;
  while (taken(name)) name = base + std::to_string(random());
  constraint.Name = name;
}

}  // namespace zid
