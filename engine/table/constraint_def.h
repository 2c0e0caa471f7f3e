// Table constraints: primary key, unique key, not null and check (a field
// between a minimum and a maximum), with their stored forms; the list that
// creates each item by its ConstraintType; and the names the system gives
// constraints ("C_PK$...", "C_Unique$...", "$C_NotNull$<table>$<field>").
// Checking records against constraints is the record operations' job.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/meta_object.h"
#include "table/variant.h"

namespace zid {

class TZIDIndexDef;

enum : uint8_t {
  kConstraintPrimary = 0,
  kConstraintUnique = 2,
  kConstraintNotNull = 3,
  kConstraintCheck = 4,
};

class TZIDConstraintDef : public TZIDMetaObjectDef {
 public:
  explicit TZIDConstraintDef(uint8_t type) : ConstraintType(type) {}
  void Assign(const TZIDMetaObjectDef& source) override;

  const uint8_t ConstraintType;
  std::string ReservedName;  // never set by the system
  int32_t ReservedID = 0;
  std::string TableName;  // set when a table takes the constraint
  int32_t TableID = 0;
  // Not null and check: the field; unique and primary: the backing index.
  std::string ColumnName;
  int32_t ColumnID = 0;
};

class TZIDConstraintDefNotNull : public TZIDConstraintDef {
 public:
  TZIDConstraintDefNotNull() : TZIDConstraintDef(kConstraintNotNull) {}
  void LoadFromStream(TZIDMetaStream& stream) override;
  void SaveToStream(TZIDMetaStream& stream) const override;

 protected:
  explicit TZIDConstraintDefNotNull(uint8_t type) : TZIDConstraintDef(type) {}
};

class TZIDConstraintDefCheck : public TZIDConstraintDefNotNull {
 public:
  TZIDConstraintDefCheck() : TZIDConstraintDefNotNull(kConstraintCheck) {}
  void Assign(const TZIDMetaObjectDef& source) override;
  void LoadFromStream(TZIDMetaStream& stream) override;
  void SaveToStream(TZIDMetaStream& stream) const override;

  TZIDVariant MinValue;  // NULL: no lower bound
  TZIDVariant MaxValue;  // NULL: no upper bound
};

struct TZIDConstraintKeyColumn {
  std::string FieldName;
  int32_t FieldID = 0;  // the field's ObjectID once resolved against the table
};

class TZIDConstraintDefUnique : public TZIDConstraintDef {
 public:
  TZIDConstraintDefUnique() : TZIDConstraintDef(kConstraintUnique) {}
  void Assign(const TZIDMetaObjectDef& source) override;
  void LoadFromStream(TZIDMetaStream& stream) override;
  void SaveToStream(TZIDMetaStream& stream) const override;

  std::vector<TZIDConstraintKeyColumn> KeyColumns;

 protected:
  explicit TZIDConstraintDefUnique(uint8_t type) : TZIDConstraintDef(type) {}
};

class TZIDConstraintDefPrimary : public TZIDConstraintDefUnique {
 public:
  TZIDConstraintDefPrimary() : TZIDConstraintDefUnique(kConstraintPrimary) {}
};

// A new, empty constraint of the type, or null for a type with no class.
std::unique_ptr<TZIDConstraintDef> CreateConstraintDef(uint8_t constraintType);

class TZIDConstraintDefs : public TZIDMetaObjectDefs {
 public:
  // Each item is preceded by its ConstraintType byte, which picks the class
  // on load; an unknown one raises 30316.
  void LoadFromStream(TZIDMetaStream& stream) override;
  void SaveToStream(TZIDMetaStream& stream) const override;
  // No name check; each item's class follows its ConstraintType (another
  // type raises 30035 "Not implemented yet").
  void Assign(const TZIDMetaObjectDefs& source) override;

  TZIDConstraintDef& operator[](int index) const { return static_cast<TZIDConstraintDef&>(At(index)); }

 protected:
  const char* ClassName() const override { return "TZIDConstraintDefs"; }
};

// "C_PK$Matricula$Tipo" and "C_Unique$Matricula$Tipo" for an index's key fields.
std::string PrimaryConstraintName(const TZIDIndexDef& index);
std::string UniqueConstraintName(const TZIDIndexDef& index);

// Draws a number 0..65534 for a name suffix.
using TZIDNameRandom = std::function<int()>;
TZIDNameRandom DefaultNameRandom();

// Gives an unnamed not-null or check constraint its name
// "$C_NotNull$<table>$<field>" ("$C_Check$..."), followed by a random number
// while another constraint of owners already has that name (letter case
// ignored). An unnamed primary or unique constraint raises 30038.
void NameConstraint(TZIDConstraintDef& constraint, const TZIDConstraintDefs& owners, std::string_view tableName,
                    const TZIDNameRandom& random = DefaultNameRandom());

}  // namespace zid
