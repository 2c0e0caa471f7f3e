// A small cursor for the table tests: a session, the table's record buffer
// and position, and helpers that do what the engine cursor will do around
// the table's record operations (defaults, autoinc values, constraint
// checks before an insert or update). Tests may give it a filter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "table/base_cursor.h"
#include "table/disk_table_data.h"
#include "table_fixture.h"

namespace zid::test {

class TestCursor : public TZIDBaseCursor {
 public:
  TestCursor(TZIDBaseSession& session, TZIDDiskTableData& table) : table_(&table) { Session = &session; }

  TZIDDiskTableData& Table() { return *table_; }
  TZIDBaseFieldManager& Fields() { return *table_->FieldManager(); }

  void Open(bool exclusive = false) {
    Exclusive = exclusive;
    table_->OpenTable(*this);
  }
  void Close() { table_->CloseTable(*this); }

  // A blank record with the defaults, for an insert.
  void Append() {
    Fields().InitRecord(RecordBuffer.data(), true);
    appending_ = true;
  }
  void SetText(int field, const std::string& v) { test::SetText(Fields(), RecordBuffer, field, v); }
  void SetInt(int field, int32_t v) { test::SetInt(Fields(), RecordBuffer, field, v); }
  void SetNull(int field) { Fields().SetFieldNull(RecordBuffer.data(), field, true); }
  std::string Text(int field) { return test::GetText(Fields(), RecordBuffer, field); }
  int32_t Int(int field) { return test::GetInt(Fields(), RecordBuffer, field); }

  // Posts the record buffer: constraints first, then insert or update.
  bool Post() {
    std::vector<uint8_t> old;
    if (!appending_) {
      old.resize(RecordBuffer.size());
      TZIDGetRecordRequest r;
      r.Record = CurrentRecordID;
      r.RecordBuffer = old.data();
      table_->RecordManager()->GetRecord(SessionId(), r);
    }
    const bool inserting = appending_;
    appending_ = false;  // a failed post leaves the cursor browsing
    table_->CheckConstraints(SessionId(), RecordBuffer.data(), true, CurrentRecordID, inserting,
                             inserting ? nullptr : old.data());
    return inserting ? table_->InsertRecord(*this) : table_->UpdateRecord(*this);
  }
  bool Delete() { return table_->DeleteRecord(*this); }

  void First() {
    AtBeginning = true;
    AtEnd = false;
    table_->GetRecord(*this, grmNext);
  }
  bool Next() { return table_->GetRecord(*this, grmNext) == grOK; }
  bool Prior() { return table_->GetRecord(*this, grmPrior) == grOK; }
  bool Refresh() { return table_->GetRecord(*this, grmCurrent) == grOK; }

  // The values of one int field over the whole table in the cursor's order.
  std::vector<int32_t> Ints(int field) {
    std::vector<int32_t> out;
    AtBeginning = true;
    AtEnd = false;
    while (Next()) out.push_back(Int(field));
    return out;
  }

  bool HasRestriction() const override { return static_cast<bool>(Filter); }
  bool RecordPasses(const uint8_t* record) override { return !Filter || Filter(record); }
  std::function<bool(const uint8_t*)> Filter;

 private:
  TZIDDiskTableData* table_;
  bool appending_ = false;
};

}  // namespace zid::test
