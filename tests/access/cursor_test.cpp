// The engine cursor on a real table: reading from either end, a record that
// vanished, a constraint failure reported as status -8 with its text, field
// positions, and the record lock that another process's edit holds.
#include <gtest/gtest.h>

#include "../disk/child_process.h"
#include "access/engine_error.h"
#include "access/local_cursor.h"
#include "access/local_session.h"
#include "dataset_fixture.h"

namespace zid {
namespace {

using test::ErrorText;

// Every test starts with table T holding one string field of 10 characters; the constraint test
// shows that an empty Name is rejected as null.
class CursorTest : public test::DatasetFixture {
 protected:
  void SetUp() override {
    DatasetFixture::SetUp();
    CreateTable("T", {{"Name", kDtString, 10, true}});
  }

  // OpenTable must come before BuildFieldLists, and both must run before any buffer or field call.
  std::unique_ptr<TZIDLocalCursor> OpenCursor() {
    auto c = std::make_unique<TZIDLocalCursor>(db.SharedEngineSession(), "T", TZIDCursorOptions{});
    c->OpenTable();
    c->BuildFieldLists();
    return c;
  }

  // Inserts a record through the cursor; answers the status.
  static int Insert(TZIDLocalCursor& c, const char* name) {
    // The buffer is allocated and initialised, field 0 is set, and StoreRecord's status is
    // returned, where 0 means stored.
    auto buffer = c.AllocRecordBuffer();
    c.InitRecordBuffer(buffer.data(), true);
    c.SetFieldData(0, buffer.data(), name);
    return c.StoreRecord(buffer.data(), nullptr, true);
  }

  static std::string NameOf(TZIDLocalCursor& c, const std::vector<uint8_t>& buffer) {
    // Eleven bytes hold 10 characters plus the terminator. A false return from GetFieldData means
    // the field is null.
    char text[11] = {};
    return c.GetFieldData(0, buffer.data(), text) ? text : "<null>";
  }
};

TEST_F(CursorTest, ReadsFromEitherEndAndMissesAVanishedRecord) {
  auto c = OpenCursor();
  auto buffer = c->AllocRecordBuffer();
  // The buffer holds 7 bytes beyond the record data itself.
  EXPECT_EQ(c->RecordDataSize() + 7, static_cast<int32_t>(buffer.size()));
  // On an empty table, each of the modes 0, 1 and 2 answers 2.
  for (int mode : {0, 1, 2}) EXPECT_EQ(c->ReadRecord(buffer.data(), mode), 2) << mode;
  EXPECT_EQ(c->VisibleRecordCount(), 0);

  ASSERT_EQ(Insert(*c, "first"), 0);
  ASSERT_EQ(Insert(*c, "last"), 0);
  c->GoToBeginning();
  // As used here, mode 1 steps forward and mode 2 steps back; stepping forward past the last
  // record answers 2 again.
  ASSERT_EQ(c->ReadRecord(buffer.data(), 1), 0);
  EXPECT_EQ(NameOf(*c, buffer), "first");
  const RecordID first = c->CurrentRecordID;
  c->GoToEnd();
  ASSERT_EQ(c->ReadRecord(buffer.data(), 2), 0);
  EXPECT_EQ(NameOf(*c, buffer), "last");
  EXPECT_EQ(c->ReadRecord(buffer.data(), 1), 2);

  c->SetCurrentRecordID(first);
  ASSERT_EQ(c->ReadRecord(buffer.data(), 0), 0);
  // DeleteRecord finds its record through the ID stored in the buffer, so the ID is written there
  // first.
  c->Layout().SetRecordID(buffer.data(), first);
  ASSERT_EQ(c->DeleteRecord(buffer.data()), 0);
  c->SetCurrentRecordID(first);
  // A record that vanished answers 3, unlike the 2 for running off an end.
  EXPECT_EQ(c->ReadRecord(buffer.data(), 0), 3);
  EXPECT_EQ(c->VisibleRecordCount(), 1);
}

TEST_F(CursorTest, AConstraintFailureIsStatusMinus8WithItsText) {
  auto c = OpenCursor();
  auto buffer = c->AllocRecordBuffer();
  c->InitRecordBuffer(buffer.data(), true);
  // An initialised buffer leaves Name empty, which fails the not-null rule before anything is
  // stored.
  EXPECT_EQ(c->StoreRecord(buffer.data(), nullptr, true), csPrepareError);
  EXPECT_NE(c->LastErrorText().find("cannot be null"), std::string::npos) << c->LastErrorText();
  // For this status, ZIDCursorStatusText returns the text it is given unchanged.
  EXPECT_EQ(ZIDCursorStatusText(csPrepareError, c->LastErrorText()), c->LastErrorText());
  EXPECT_EQ(c->VisibleRecordCount(), 0);
}

TEST_F(CursorTest, FieldPositionsAreChecked) {
  auto c = OpenCursor();
  auto buffer = c->AllocRecordBuffer();
  // Field positions are zero-based, so with one field, position 1 is out of range.
  EXPECT_EQ(ErrorText([&] { c->SetFieldData(1, buffer.data(), "x"); }),
            "Invalid field number - FieldNo = 1, FieldCount = 1 - Native error: 10006");
}

TEST_F(CursorTest, IndexesOrderTheWalkAndKeepTheirNames) {
  auto c = OpenCursor();
  for (const char* name : {"m", "z", "a"}) ASSERT_EQ(Insert(*c, name), 0);
  TZIDIndexDef def;
  def.Name = "ByName";
  def.Columns.push_back({"Name", true});  // descending
  c->AddIndex(def);
  // Adding an index whose name already exists throws 20505.
  EXPECT_EQ(ErrorText([&] { c->AddIndex(def); }),
            "Cannot create index 'ByName'. Index already exists - Native error: 20505");
  // Index names match regardless of case, so "byname" selects ByName.
  c->SetIndexName("byname");
  EXPECT_EQ(c->IndexNo(), 0);
  auto buffer = c->AllocRecordBuffer();
  std::vector<std::string> names;
  c->GoToBeginning();
  while (c->ReadRecord(buffer.data(), 1) == 0) names.push_back(NameOf(*c, buffer));
  EXPECT_EQ(names, (std::vector<std::string>{"z", "m", "a"}));

  // Renaming the indexed field keeps the index.
  c->RenameField("Name", "Nome");
  EXPECT_EQ(c->CursorFields()[0].Name, "Nome");
  EXPECT_EQ(c->RefreshIndexDefs().Count(), 1);
  EXPECT_EQ(ErrorText([&] { c->DeleteIndex("Other"); }),
            "Cannot delete index 'Other'. Index not found - Native error: 20506");
  // Deleting the current index leaves no index selected.
  c->DeleteIndex("ByName");
  EXPECT_EQ(c->IndexNo(), -1);
  EXPECT_EQ(c->RefreshIndexDefs().Count(), 0);
}

TEST_F(CursorTest, TemporaryIndexesAndFieldCopies) {
  auto c = OpenCursor();
  for (const char* name : {"b", "c", "a"}) ASSERT_EQ(Insert(*c, name), 0);
  // The field, order and case lists describe the index; CreateTemporaryIndex returns the name it
  // generated, and the new index then matches the same lists.
  EXPECT_FALSE(c->HasIndexForFields({"Name"}, {"ASC"}, {"CASE"}));
  const std::string name = c->CreateTemporaryIndex({"Name"}, {"ASC"}, {"CASE"});
  EXPECT_FALSE(name.empty());
  EXPECT_TRUE(c->HasIndexForFields({"Name"}, {"ASC"}, {"CASE"}));
  c->SetIndexName(name);
  auto buffer = c->AllocRecordBuffer();
  std::vector<std::string> names;
  c->GoToBeginning();
  while (c->ReadRecord(buffer.data(), 1) == 0) names.push_back(NameOf(*c, buffer));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));

  // A text into a wider text field is copied as a value; into an integer
  // field it is converted.
  CreateTable("Other", {{"Wide", kDtString, 20}, {"Number", kDtInteger, 0}});
  TZIDLocalCursor other(db.SharedEngineSession(), "Other", TZIDCursorOptions{});
  other.OpenTable();
  other.BuildFieldLists();
  auto target = other.AllocRecordBuffer();
  other.InitRecordBuffer(target.data(), true);
  // After the walk, the buffer still holds the last record read.
  c->CopyFieldValue(0, buffer.data(), other, 0, target.data());  // "c"
  EXPECT_EQ(other.GetFieldValue(0, target.data()).GetText(), "c");
  auto number = c->AllocRecordBuffer();
  c->InitRecordBuffer(number.data(), true);
  // A text value copied into an integer field is converted, so "42" arrives as 42.
  c->SetFieldData(0, number.data(), "42");
  c->CopyFieldValue(0, number.data(), other, 1, target.data());
  EXPECT_EQ(other.GetFieldValue(1, target.data()).GetInteger(), 42);
}

TEST_F(CursorTest, EmptyRenameAndBatches) {
  auto c = OpenCursor();
  ASSERT_EQ(Insert(*c, "a"), 0);
  // CancelBatch drops the batch's insert and EndBatch keeps it, so the count goes from 1 to 2.
  c->BeginBatch();
  ASSERT_EQ(Insert(*c, "b"), 0);
  c->CancelBatch();  // the batch's insert is dropped
  EXPECT_EQ(c->VisibleRecordCount(), 1);
  c->BeginBatch();
  ASSERT_EQ(Insert(*c, "c"), 0);
  c->EndBatch();
  EXPECT_EQ(c->VisibleRecordCount(), 2);
  c->CloseTable();

  TZIDLocalCursor other(db.SharedEngineSession(), "T", TZIDCursorOptions{});
  // EmptyTable, RenameTable and DeleteTable work on a cursor whose table is not open.
  other.EmptyTable();
  CreateTable("U", {{"X", kDtInteger, 0}});
  EXPECT_EQ(ErrorText([&] { other.RenameTable("T"); }), "Cannot rename table 'T' into itself - Native error: 20504");
  // Table names also compare regardless of case, so "u" collides with U.
  EXPECT_EQ(ErrorText([&] { other.RenameTable("u"); }), "Table u already exists - Native error: 20503");
  other.RenameTable("V");
  EXPECT_EQ(other.TableName(), "V");
  EXPECT_EQ(db.GetTableNames(), (std::vector<std::string>{"V", "U"}));
  TZIDLocalCursor gone(db.SharedEngineSession(), "T", TZIDCursorOptions{});
  // After the rename, the old name no longer finds the table.
  EXPECT_EQ(ErrorText([&] { gone.DeleteTable(); }), "Table 'T' not found - Native error: 20016");
  other.OpenTable();
  EXPECT_EQ(other.VisibleRecordCount(), 0);
}

TEST_F(CursorTest, LastAutoincValueOfTheSession) {
  CreateTable("A", {{"Id", kDtAutoinc, 0}, {"Name", kDtString, 5}});
  TZIDLocalCursor c(db.SharedEngineSession(), "A", TZIDCursorOptions{});
  c.OpenTable();
  c.BuildFieldLists();
  auto buffer = c.AllocRecordBuffer();
  for (int i = 0; i < 2; ++i) {
    c.InitRecordBuffer(buffer.data(), true);
    ASSERT_EQ(c.StoreRecord(buffer.data(), nullptr, true), 0);
  }
  // Two inserts with no explicit value give 2, so the autoinc counter starts at 1.
  EXPECT_EQ(c.GetLastAutoincValue(0), 2);
}

TEST(CursorStatusText, EveryStatusHasItsText) {
  EXPECT_EQ(ZIDCursorStatusText(-1), "Error adding record");
  EXPECT_EQ(ZIDCursorStatusText(-5), "Error deleting record - record was modified by other process");
  EXPECT_EQ(ZIDCursorStatusText(-11), "Cannot cancel operation in temporary mode");
  EXPECT_EQ(ZIDCursorStatusText(-12), "Record is locked");
  EXPECT_EQ(ZIDCursorStatusText(-13), "Table is locked");
}

// Multi-user: a record another process is editing cannot be edited or
// deleted here; once that edit is posted, this edit goes through.
TEST_F(CursorTest, ARecordEditedByAnotherProcessIsLocked) {
  {
    auto t = MakeDataset("T");
    t->Open();
    AppendText(*t, "Name", "a");
  }
  // The child starts from a process with no database open.
  db.Close();
  db.SetMultiUser(true);

  // The child opens its own connection to t.zid, starts an edit, then signals 'e'. It waits for
  // 'p' before posting and answers 'd'; any other message makes it exit with 1.
  test::ChildProcess child([](const test::ChildProcess::Channel& channel) {
    TZIDDatabase mine("DBC");
    mine.SetDatabaseName("DbC");
    mine.SetDatabaseFileName("t.zid");
    mine.SetMultiUser(true);
    mine.Open();
    TZIDTable t("FilaT");
    t.SetDatabaseName("DbC");
    t.SetTableName("T");
    t.Open();
    t.Edit();
    channel.Send('e');  // editing: the record lock is held
    if (channel.Receive() != 'p') return 1;
    t.SetText(t.FieldByName("Name"), "child");
    t.Post();
    channel.Send('d');
    return 0;
  });
  // Waiting for 'e' makes sure the child holds the record lock before this process tries to edit.
  ASSERT_EQ(child.channel().Receive(), 'e');
  db.Open();
  auto t = MakeDataset("T");
  t->Open();
  int code = 0;
  try {
    t->Edit();
  } catch (const EZIDEngineError& e) {
    code = e.ErrorCode();
  }
  // Status -12 is "Record is locked", and the dataset stays in Browse instead of entering Edit.
  EXPECT_EQ(code, -12);
  EXPECT_EQ(t->State(), TZIDDataSetState::Browse);

  child.channel().Send('p');
  ASSERT_EQ(child.channel().Receive(), 'd');
  EXPECT_EQ(child.Wait(), 0);
  // Once the child has posted, its lock is gone, and First followed by Edit succeeds.
  t->First();
  t->Edit();
  t->SetText(t->FieldByName("Name"), "parent");
  t->Post();
  EXPECT_EQ(Text(*t, "Name"), "parent");
  t->Delete();  // multi-user delete: its table and record locks come and go
  EXPECT_EQ(t->RecordCount(), 0);
  AppendText(*t, "Name", "again");
  EXPECT_EQ(t->RecordCount(), 1);
}

}  // namespace
}  // namespace zid
