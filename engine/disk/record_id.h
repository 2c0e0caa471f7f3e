// RecordID: the address of a record, a page number followed by a slot number
// in that page. This file owns only the value and its 6-byte stored form (as
// the table locks file keeps it); what a slot means belongs to the record
// pages.
#pragma once

#include <cstdint>

#include "common/byte_order.h"
#include "common/types.h"

namespace zid {

struct RecordID {
  PageNo pageNo = kNoPage;
  std::uint16_t slot = 0;

  static constexpr int kStoredSize = 6;

  friend bool operator==(const RecordID&, const RecordID&) = default;

  void Store(void* at) const {
    auto* p = static_cast<std::uint8_t*>(at);
    StoreLE<std::int32_t>(p, pageNo);
    StoreLE<std::uint16_t>(p + 4, slot);
  }
  static RecordID Load(const void* at) {
    const auto* p = static_cast<const std::uint8_t*>(at);
    return RecordID{LoadLE<std::int32_t>(p), LoadLE<std::uint16_t>(p + 4)};
  }
};

}  // namespace zid
