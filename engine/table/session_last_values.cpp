// A session's last sequence values.
#include "table/session_last_values.h"

#include <algorithm>

#include "table/collation.h"
#include "table/meta_object.h"

namespace zid {

bool TZIDSessionLastValues::GetLastValue(int32_t objectID, int64_t& value) const {
  const auto* e = FindByObjectID(objectID);
  if (!e) return false;
  value = e->LastValue;
  return true;
}

void TZIDSessionLastValues::Store(TZIDSessionNamedObjectSequenceValue entry) {
  // Names are cut to kMaxMetaNameLength before storing, so a stored name never exceeds that
  // length.
  if (entry.Name.size() > kMaxMetaNameLength) entry.Name.resize(kMaxMetaNameLength);
  // An entry with an ObjectID replaces only the entry with that ID; one with -1 replaces only a -1
  // entry whose name matches ignoring case. The new entry then goes at the end.
  std::erase_if(entries_, [&](const TZIDSessionNamedObjectSequenceValue& e) {
    return entry.ObjectID != -1 ? e.ObjectID == entry.ObjectID
                                : e.ObjectID == -1 && SameNameIgnoringCase(e.Name, entry.Name);
  });
  entries_.push_back(std::move(entry));
}

const TZIDSessionNamedObjectSequenceValue* TZIDSessionLastValues::FindByObjectID(int32_t objectID) const {
  for (const auto& e : entries_) {
    // -1 never matches here, so name-keyed entries are reachable only through FindByName.
    if (e.ObjectID == objectID && objectID != -1) return &e;
  }
  return nullptr;
}

const TZIDSessionNamedObjectSequenceValue* TZIDSessionLastValues::FindByName(std::string_view name) const {
  for (const auto& e : entries_) {
    // Matches any entry whatever its ObjectID, returning the earliest one in store order.
    if (SameNameIgnoringCase(e.Name, name)) return &e;
  }
  return nullptr;
}

void TZIDSessionLastValues::RemoveByObjectID(int32_t objectID) {
  // Removes every entry with that ID; with -1 that is every name-keyed entry.
  std::erase_if(entries_, [&](const TZIDSessionNamedObjectSequenceValue& e) { return e.ObjectID == objectID; });
}

}  // namespace zid
