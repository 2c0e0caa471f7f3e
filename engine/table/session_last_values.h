// The last-value store of an engine session: one entry per sequence the
// session drew from, keyed by ObjectID (autoinc fields) or, for an entry
// without one (-1), by name with letter case ignored. Storing an entry
// replaces the one with the same key. Whether a missing entry is an error
// is the multi-user flag's business (field_manager.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table/field_manager.h"

namespace zid {

struct TZIDSessionNamedObjectSequenceValue {
  int32_t ObjectID = -1;
  std::string Name;  // at most 255 characters
  int64_t LastValue = 0;
};

class TZIDSessionLastValues : public TZIDLastValueStore {
 public:
  explicit TZIDSessionLastValues(bool multiUser = false) : multiUser_(multiUser) {}

  bool MultiUser() const override { return multiUser_; }
  void SetMultiUser(bool multiUser) { multiUser_ = multiUser; }
  void SetLastValue(int32_t objectID, int64_t value) override { Store({objectID, {}, value}); }
  bool GetLastValue(int32_t objectID, int64_t& value) const override;

  void Store(TZIDSessionNamedObjectSequenceValue entry);
  const TZIDSessionNamedObjectSequenceValue* FindByObjectID(int32_t objectID) const;
  const TZIDSessionNamedObjectSequenceValue* FindByName(std::string_view name) const;
  void RemoveByObjectID(int32_t objectID);
  int Count() const { return static_cast<int>(entries_.size()); }

 private:
  bool multiUser_;
  std::vector<TZIDSessionNamedObjectSequenceValue> entries_;
};

}  // namespace zid
