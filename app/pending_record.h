// A guard for one append-or-edit on the queue table: unless the record was
// posted, leaving the scope cancels it, so a failed set field or post never
// leaves a half-filled record pending for the next operation.
#pragma once

#include "queue_table.h"

class PendingRecord {
 public:
  explicit PendingRecord(QueueTable& table) : table_(table) {}
  PendingRecord(const PendingRecord&) = delete;
  PendingRecord& operator=(const PendingRecord&) = delete;

  ~PendingRecord() {
    if (!table_.IsPending()) return;
    try {
      table_.Cancel();
    } catch (...) {
      // The failure that left the record pending is already on its way
      // to the operator; a second one from the cancel adds nothing.
    }
  }

  void Post() { table_.Post(); }

 private:
  QueueTable& table_;
};
