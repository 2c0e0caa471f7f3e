// The base of every table description object (field, index, constraint):
// a name and a database-wide ObjectID, with copy, load and save; and the
// base of the lists that own them in order, with lookup by name (letter
// case ignored, by the user locale's rules) and by ObjectID. The concrete
// definitions are field_def.h, index_def.h and constraint_def.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zid {

class TZIDMetaStream;

// Longest name the one-byte length of the stream form holds.
constexpr size_t kMaxMetaNameLength = 255;

class TZIDMetaObjectDef {
 public:
  TZIDMetaObjectDef() = default;
  virtual ~TZIDMetaObjectDef() = default;
  TZIDMetaObjectDef(const TZIDMetaObjectDef&) = delete;
  TZIDMetaObjectDef& operator=(const TZIDMetaObjectDef&) = delete;

  // Copies from an object of the same class; subclasses copy their own
  // members after calling this.
  virtual void Assign(const TZIDMetaObjectDef& source);
  // Name length byte, name, int32 ObjectID; subclasses follow with theirs.
  virtual void LoadFromStream(TZIDMetaStream& stream);
  virtual void SaveToStream(TZIDMetaStream& stream) const;

  std::string Name;
  int32_t ObjectID = -1;  // -1 until the database assigns one
};

class TZIDMetaObjectDefs {
 public:
  TZIDMetaObjectDefs() = default;
  virtual ~TZIDMetaObjectDefs() = default;
  TZIDMetaObjectDefs(const TZIDMetaObjectDefs&) = delete;
  TZIDMetaObjectDefs& operator=(const TZIDMetaObjectDefs&) = delete;

  virtual int Count() const { return static_cast<int>(items_.size()); }
  virtual void Add(std::unique_ptr<TZIDMetaObjectDef> item);
  // Creates, appends and answers a new item of the list's own class. The
  // base has no item class: it raises 30339.
  virtual TZIDMetaObjectDef& InternalAddCreated();
  // An int32 count and the items; loading clears the list first and, when
  // it fails, leaves the items read so far.
  virtual void LoadFromStream(TZIDMetaStream& stream);
  virtual void SaveToStream(TZIDMetaStream& stream) const;
  // Clears, then copies each source item into a new item of this list's
  // class; a name already present raises 10424 "Duplicate field name %s".
  virtual void Assign(const TZIDMetaObjectDefs& source);
  virtual void Delete(int index);
  virtual void Insert(int index, std::unique_ptr<TZIDMetaObjectDef> item);
  virtual void Move(int from, int to);
  virtual void Clear() { items_.clear(); }

  // Inline: the record paths ask for a field's definition many times per row.
  TZIDMetaObjectDef& At(int index) const {
    if (index < 0 || index >= Count()) CheckIndex(index, Count());  // raises 30501
    return *items_[static_cast<size_t>(index)];
  }
  int IndexOfName(std::string_view name) const;
  TZIDMetaObjectDef* FindByName(std::string_view name) const;
  int IndexOfObjectID(int32_t objectID) const;
  TZIDMetaObjectDef* FindByObjectID(int32_t objectID) const;

 protected:
  virtual const char* ClassName() const { return "TZIDMetaObjectDefs"; }
  void CheckIndex(int index, int limit) const;

  std::vector<std::unique_ptr<TZIDMetaObjectDef>> items_;
};

}  // namespace zid
