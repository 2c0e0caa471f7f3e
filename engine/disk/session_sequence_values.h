// The last-value store of a session: for each sequence (an autoinc field,
// known by its ObjectID, or a named sequence) the last value this session
// handed out. The table layer records every autoinc value here and reads
// the last one back; the store itself knows nothing of tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace zid {

struct TZIDSessionNamedObjectSequenceValue {
  ObjectID objectID = -1;  // -1: the entry is keyed by name
  std::string name;        // at most 255 characters
  std::int64_t lastValue = 0;
};

// "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first":
// the text a caller raises when a multi-user session has no entry.
inline constexpr std::string_view kNoSequenceLastValueText =
    "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first";

class TZIDSessionSequenceValues {
 public:
  // Stores a value, replacing the entry with the same ObjectID (or, for an
  // entry without ObjectID, the same name, letter case ignored).
  void Store(ObjectID objectID, std::string_view name, std::int64_t lastValue);
  std::optional<std::int64_t> FindByID(ObjectID objectID) const;
  // Among entries without ObjectID, letter case ignored.
  std::optional<std::int64_t> FindByName(std::string_view name) const;
  void RemoveByID(ObjectID objectID);
  void Clear() { entries_.clear(); }
  std::size_t Count() const { return entries_.size(); }

 private:
  std::vector<TZIDSessionNamedObjectSequenceValue> entries_;
};

}  // namespace zid
