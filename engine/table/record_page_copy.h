// TZIDRecordPageCopy: a cursor's copy of the record page its last read in
// storage order came from, so that the next record of a scan on the same
// page is read without pinning the page again. The record manager
// (record_manager.h) takes it and trusts it only while the page manager's
// content stamp, the session and the record manager's layout are those it
// was taken under; it holds no pin, so nothing is left to release when a
// cursor, its table or a transaction ends, or a read fails half-way.
#pragma once

#include <cstdint>
#include <vector>

#include "common/types.h"

namespace zid {

struct TZIDRecordPageCopy {
  const void* Owner = nullptr;  // the record manager that took it; null: none
  std::uint64_t Layout = 0;     // that manager's layout stamp then
  std::uint64_t Stamp = 0;      // the page manager's content stamp then
  SessionID Session = kInvalidSessionID;
  PageNo Page = kNoPage;
  std::vector<std::uint8_t> Data;  // the page's data area: slot bitmap, then slots

  void Drop() { Owner = nullptr; }
};

}  // namespace zid
