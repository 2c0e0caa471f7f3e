// Index definitions, their list, and matching an index to a requested order.
#include "table/index_def.h"

#include "common/exception.h"
#include "common/native_codes.h"
#include "table/field_def.h"
#include "table/field_types.h"
#include "table/meta_stream.h"

namespace zid {

namespace {

// Each stored column takes at least 7 bytes.
constexpr int32_t kMinColumnBytes = 7;

// Works on its own copy and changes only ASCII a–z, so all other bytes, including those of
// multibyte characters, compare unchanged.
std::string UpperAZ(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

// A source of another TZIDMetaObjectDef type gets only the base fields copied. The unstored
// Temporary, OwnerSession and ChangeSnapshot are copied too, so a copy keeps its session
// ownership.
void TZIDIndexDef::Assign(const TZIDMetaObjectDef& source) {
  TZIDMetaObjectDef::Assign(source);
  const auto* d = dynamic_cast<const TZIDIndexDef*>(&source);
  if (!d) return;
  IndexKind = d->IndexKind;
  Columns = d->Columns;
  Unique = d->Unique;
  Primary = d->Primary;
  RootPageNo = d->RootPageNo;
  Temporary = d->Temporary;
  OwnerSession = d->OwnerSession;
  ChangeSnapshot = d->ChangeSnapshot;
}

void TZIDIndexDef::LoadFromStream(TZIDMetaStream& stream) {
  TZIDMetaObjectDef::LoadFromStream(stream);
  // The read order must mirror SaveToStream field for field; the column count is read before the
  // root page, but the columns come after it.
  IndexKind = stream.ReadU8(kRdIdxKind);
  Unique = stream.ReadU8(kRdIdxUnique) != 0;
  Primary = stream.ReadU8(kRdIdxPrimary) != 0;
  const int32_t count = stream.ReadI32(kRdIdxColumnCount);
  RootPageNo = stream.ReadI32(kRdIdxRootPage);
  // A column takes at least one length byte, two flag bytes and four size bytes, 7 in all. With
  // 100 bytes left at most 14 columns fit; a count of 15, or any negative count, is handed to
  // RequireAvailable (as 105 bytes, or -1) before Columns is cleared.
  if (count < 0 || count > (stream.Size() - stream.Position()) / kMinColumnBytes) {
    stream.RequireAvailable(count < 0 ? -1 : static_cast<int64_t>(count) * kMinColumnBytes, kRdIdxColumnCount);
  }
  Columns.clear();
  for (int32_t i = 0; i < count; ++i) {
    TZIDIndexColumn c;
    // The name length is a single byte, so a stored name has at most 255 characters.
    const uint8_t length = stream.ReadU8(kRdColNameLen);
    c.FieldName = stream.ReadChars(length, kRdColName);
    c.Descending = stream.ReadU8(kRdColDescending) != 0;
    c.CaseInsensitive = stream.ReadU8(kRdColCaseInsensitive) != 0;
    c.MaxIndexedSize = stream.ReadI32(kRdColMaxIndexedSize);
    Columns.push_back(std::move(c));
  }
  // A loaded index is never temporary and belongs to no session; ChangeSnapshot is left as it was.
  Temporary = false;
  OwnerSession = -1;
}

void TZIDIndexDef::SaveToStream(TZIDMetaStream& stream) const {
  TZIDMetaObjectDef::SaveToStream(stream);
  stream.WriteU8(IndexKind, kWrIdxKind);
  stream.WriteU8(Unique ? 1 : 0, kWrIdxUnique);
  stream.WriteU8(Primary ? 1 : 0, kWrIdxPrimary);
  stream.WriteI32(ColumnCount(), kWrIdxColumnCount);
  stream.WriteI32(RootPageNo, kWrIdxRootPage);
  for (const auto& c : Columns) {
    // Names are cut to kMaxMetaNameLength before their length byte is written, so an overlong name
    // comes back shortened after a reload.
    const std::string_view name = std::string_view(c.FieldName).substr(0, kMaxMetaNameLength);
    stream.WriteU8(static_cast<uint8_t>(name.size()), kWrColNameLen);
    stream.WriteChars(name, kWrColName);
    stream.WriteU8(c.Descending ? 1 : 0, kWrColDescending);
    stream.WriteU8(c.CaseInsensitive ? 1 : 0, kWrColCaseInsensitive);
    stream.WriteI32(c.MaxIndexedSize, kWrColMaxIndexedSize);
  }
}

TZIDIndexDef& TZIDIndexDefs::InternalAddCreated() {
  auto item = std::make_unique<TZIDIndexDef>();
  // The reference is taken before ownership moves into the list; the definition then lives as long
  // as the list holds it.
  TZIDIndexDef& ref = *item;
  Add(std::move(item));
  return ref;
}

void TZIDIndexDefs::SaveToStream(TZIDMetaStream& stream) const {
  int32_t stored = 0;
  // Counts first so the stored count matches the definitions actually written: three indexes with
  // one temporary among them write 2.
  for (int i = 0; i < Count(); ++i) stored += Item(i).Temporary ? 0 : 1;
  stream.WriteI32(stored, kWrListCount);
  for (int i = 0; i < Count(); ++i) {
    if (!Item(i).Temporary) Item(i).SaveToStream(stream);
  }
}

void TZIDIndexDefs::Replace(int index, std::unique_ptr<TZIDIndexDef> item) {
  CheckIndex(index, Count());
  // Assigning the unique_ptr frees the old definition, so references to it must not be used
  // afterwards.
  items_[static_cast<size_t>(index)] = std::move(item);
}

void TZIDIndexDefs::BuildIndexDef(TZIDIndexDef& def, const std::vector<std::string>& fieldNames,
                                  const std::vector<std::string>& directions, const std::vector<std::string>& cases) {
  const int n = static_cast<int>(fieldNames.size());
  if (static_cast<int>(directions.size()) != n) {
    throw EZIDException(kNativeBuildIndexDirections, "Error - different list lengths. L1 = %d, L2 = %d", n,
                        static_cast<int>(directions.size()));
  }
  if (static_cast<int>(cases.size()) != n) {
    throw EZIDException(kNativeBuildIndexCases, "Error - different list lengths. L1 = %d, L2 = %d", n,
                        static_cast<int>(cases.size()));
  }
  // Existing columns are dropped; the name, flags and root page of def stay as they were.
  def.SetColumnCount(0);
  for (int i = 0; i < n; ++i) {
    TZIDIndexColumn c;
    c.FieldName = fieldNames[static_cast<size_t>(i)];
    // The comparisons are exact, so "desc" gives an ascending column and "no_case" a
    // case-sensitive one.
    c.Descending = directions[static_cast<size_t>(i)] == "DESC";
    c.CaseInsensitive = cases[static_cast<size_t>(i)] == "NO_CASE";
    // Every built column keeps 20 bytes of a long value.
    c.MaxIndexedSize = 20;
    def.Columns.push_back(std::move(c));
  }
}

int32_t TZIDIndexDefs::FindIndexFor(const std::vector<std::string>* fieldNames,
                                    const std::vector<std::string>* directions, const std::vector<std::string>* cases,
                                    const TZIDFieldDefs& fields, int32_t session) const {
  // The lists are checked in this order, so when several are faulty only the first raises.
  if (!fieldNames) throw EZIDException(kNativeFindIndexNoFields, "Nil pointer occured");
  if (!directions) throw EZIDException(kNativeFindIndexNoDirections, "Nil pointer occured");
  if (!cases) throw EZIDException(kNativeFindIndexNoCases, "Nil pointer occured");
  const int n = static_cast<int>(fieldNames->size());
  if (static_cast<int>(directions->size()) != n) {
    throw EZIDException(kNativeFindIndexDirections, "Error - different list lengths. L1 = %d, L2 = %d", n,
                        static_cast<int>(directions->size()));
  }
  if (static_cast<int>(cases->size()) != n) {
    throw EZIDException(kNativeFindIndexCases, "Error - different list lengths. L1 = %d, L2 = %d", n,
                        static_cast<int>(cases->size()));
  }
  for (int k = 0; k < Count(); ++k) {
    const TZIDIndexDef& index = Item(k);
    // An index with more columns than requested still serves, since only its leading n columns are
    // compared; with n = 0 the first eligible index wins.
    if (index.ColumnCount() < n) continue;
    // A temporary index serves only the session that made it; permanent indexes serve every
    // session.
    if (index.Temporary && index.OwnerSession != session) continue;
    bool serves = true;
    for (int i = 0; i < n && serves; ++i) {
      const TZIDIndexColumn& col = index.Columns[static_cast<size_t>(i)];
      const std::string& name = (*fieldNames)[static_cast<size_t>(i)];
      const std::string& dir = (*directions)[static_cast<size_t>(i)];
      const std::string& cs = (*cases)[static_cast<size_t>(i)];
      if (UpperAZ(col.FieldName) != UpperAZ(name)) serves = false;
      else if (dir == "ASC" && col.Descending) serves = false;
      else if (dir == "DESC" && !col.Descending) serves = false;
      else if (cs == "NO_CASE" && !col.CaseInsensitive) serves = false;
      else if (cs == "CASE" && col.CaseInsensitive) {
        const TZIDFieldDef* f = fields.FindField(name);
        if (f && IsTextStorageType(f->StorageType())) serves = false;
      }
    }
    // The first index in list order that serves wins, not the one with the fewest extra columns.
    if (serves) return index.ObjectID;
  }
  return -1;
}

}  // namespace zid
