// TZIDIndexDef, one index of a table: its key columns (field name,
// direction, case rule, how many bytes of a long value the key keeps), the
// unique and primary flags and the root page of its B-tree; temporary
// indexes built for one session live here too but are never stored.
// TZIDIndexDefs owns a table's indexes, builds a definition from the
// parallel lists a caller gives and finds an index able to serve an order.
// Keys and trees themselves are the index layer's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/meta_object.h"

namespace zid {

class TZIDFieldDefs;

struct TZIDIndexColumn {
  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
  int32_t MaxIndexedSize = 20;
};

class TZIDIndexDef : public TZIDMetaObjectDef {
 public:
  void Assign(const TZIDMetaObjectDef& source) override;
  void LoadFromStream(TZIDMetaStream& stream) override;
  void SaveToStream(TZIDMetaStream& stream) const override;

  // Grows with empty columns at the end or drops the surplus ones.
  void SetColumnCount(int count) { Columns.resize(static_cast<size_t>(count)); }
  int ColumnCount() const { return static_cast<int>(Columns.size()); }

  uint8_t IndexKind = 0;  // only the B-tree kind exists
  std::vector<TZIDIndexColumn> Columns;
  bool Unique = false;
  bool Primary = false;
  int32_t RootPageNo = -1;
  // Not stored:
  bool Temporary = false;
  int32_t OwnerSession = -1;
  int32_t ChangeSnapshot = 0;
};

class TZIDIndexDefs : public TZIDMetaObjectDefs {
 public:
  TZIDIndexDef& InternalAddCreated() override;
  // Temporary indexes are neither counted nor written.
  void SaveToStream(TZIDMetaStream& stream) const override;

  virtual TZIDIndexDef& Item(int index) const { return static_cast<TZIDIndexDef&>(At(index)); }
  // Puts item in place of the one at index, which is freed.
  virtual void Replace(int index, std::unique_ptr<TZIDIndexDef> item);
  TZIDIndexDef& operator[](int index) const { return Item(index); }

  // A definition from parallel lists: column i is fieldNames[i], descending
  // when directions[i] is exactly "DESC", case-insensitive when cases[i] is
  // exactly "NO_CASE". Lists of different lengths raise 10278 / 10279.
  static void BuildIndexDef(TZIDIndexDef& def, const std::vector<std::string>& fieldNames,
                            const std::vector<std::string>& directions, const std::vector<std::string>& cases);

  // ObjectID of the first index that serves the requested leading columns
  // ("ASC"/"DESC", "CASE"/"NO_CASE"; other words ask nothing) and is not a
  // temporary index of another session; -1 when none does. A missing list
  // raises 10389..10391, lists of different lengths 10276 / 10277.
  int32_t FindIndexFor(const std::vector<std::string>* fieldNames, const std::vector<std::string>* directions,
                       const std::vector<std::string>* cases, const TZIDFieldDefs& fields, int32_t session) const;

 protected:
  const char* ClassName() const override { return "TZIDIndexDefs"; }
};

}  // namespace zid
