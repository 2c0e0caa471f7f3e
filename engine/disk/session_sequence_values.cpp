// The session's last-value store: a short list searched linearly.
#include "disk/session_sequence_values.h"

#include <algorithm>

#include "disk/name_compare.h"

namespace zid {
namespace {
// Names are cut to this length both when stored and when looked up, so a longer name still finds
// the entry stored under it.
constexpr std::size_t kMaxSequenceNameLength = 255;
}

void TZIDSessionSequenceValues::Store(ObjectID objectID, std::string_view name,
                                      std::int64_t lastValue) {
  std::string kept(name.substr(0, kMaxSequenceNameLength));
  // With an ObjectID, any entry of that ID is dropped whatever its name; with -1, only name-keyed
  // entries whose name matches ignoring case. Appending afterwards keeps at most one entry per ID
  // or per name.
  std::erase_if(entries_, [&](const TZIDSessionNamedObjectSequenceValue& e) {
    if (objectID != -1) return e.objectID == objectID;
    return e.objectID == -1 && SameNameIgnoringCase(e.name, kept);
  });
  entries_.push_back({objectID, std::move(kept), lastValue});
}

std::optional<std::int64_t> TZIDSessionSequenceValues::FindByID(ObjectID objectID) const {
  // An objectID of -1 never matches here, so name-keyed entries cannot be reached through
  // FindByID.
  for (const auto& e : entries_)
    if (objectID != -1 && e.objectID == objectID) return e.lastValue;
  return std::nullopt;
}

std::optional<std::int64_t> TZIDSessionSequenceValues::FindByName(std::string_view name) const {
  std::string_view wanted = name.substr(0, kMaxSequenceNameLength);
  for (const auto& e : entries_)
    if (e.objectID == -1 && SameNameIgnoringCase(e.name, wanted)) return e.lastValue;
  return std::nullopt;
}

void TZIDSessionSequenceValues::RemoveByID(ObjectID objectID) {
  // Passing -1 drops every name-keyed entry, since all of them carry -1.
  std::erase_if(entries_,
                [&](const TZIDSessionNamedObjectSequenceValue& e) { return e.objectID == objectID; });
}

}  // namespace zid
