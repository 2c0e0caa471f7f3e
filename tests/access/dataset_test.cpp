// The table dataset on a real database file: opening through the named
// connection, navigation, append/edit/post/cancel/delete with the active
// record that follows, text fields, bookmarks, and the engine errors that
// reach the dataset from a second connection on the same file.
#include <gtest/gtest.h>

#include "access/engine_error.h"
#include "access/local_session.h"
#include "access/table_dataset.h"
#include "dataset_fixture.h"
#include "disk/database_file.h"
#include "disk/disk_page_manager.h"
#include "support/file_fault_hook.h"

namespace zid {
namespace {

using test::ErrorText;

// Every test starts with table T (Name as a 20-character string, Note as a 10-character string)
// and an unopened dataset t on it. Tests open t themselves, so the failures and side effects of
// Open can be checked.
class DatasetTest : public test::DatasetFixture {
 protected:
  // The base SetUp runs first, so the connection db exists before CreateTable and MakeDataset use
  // it.
  void SetUp() override {
    DatasetFixture::SetUp();
    CreateTable("T", {{"Name", kDtString, 20}, {"Note", kDtString, 10}});
    t = MakeDataset("T");
  }
  // Returns a dataset that is already open, owned by the caller. It serves where a throwaway
  // reader is needed inside one expression, as in Column(*MakeOpen("T"), ...).
  std::unique_ptr<TZIDTable> MakeOpen(const std::string& name) {
    auto d = MakeDataset(name);
    d->Open();
    return d;
  }
  std::unique_ptr<TZIDTable> t;
};

// A table name made only of spaces counts as blank. Every failed Open leaves the dataset inactive.
TEST_F(DatasetTest, OpenFindsTheConnectionByNameAndRefusesBlankNames) {
  auto blank = MakeDataset("   ");
  EXPECT_EQ(ErrorText([&] { blank->Open(); }), "FilaT: Missing TableName property");
  EXPECT_FALSE(blank->Active());
  // A failed Open does not keep a use of the connection, so the count stays at 0.
  EXPECT_EQ(db.UseCount(), 0);

  // The second argument is the database name. An empty one fails with its own message, before any
  // table lookup.
  auto noDatabase = MakeDataset("T", "");
  EXPECT_EQ(ErrorText([&] { noDatabase->Open(); }), "FilaT: DatabaseName property is blank");

  auto missing = MakeDataset("Nothing");
  // Only the presence of the missing table's name in the message is checked, not the full text.
  EXPECT_NE(ErrorText([&] { missing->Open(); }).find("Nothing"), std::string::npos);
  EXPECT_FALSE(missing->Active());

  t->Open();
  EXPECT_EQ(t->Database(), &db);
  // An open dataset adds one use of its connection, and the Close below takes it back to 0.
  EXPECT_EQ(db.UseCount(), 1);
  EXPECT_EQ(t->State(), TZIDDataSetState::Browse);
  EXPECT_TRUE(t->IsEmpty());
  EXPECT_EQ(t->RecordCount(), 0);
  // Field lookup ignores case here: "name" finds "Name". On an empty dataset GetText gives nullopt
  // instead of throwing.
  EXPECT_EQ(t->GetText(t->FieldByName("name")), std::nullopt);
  EXPECT_EQ(ErrorText([&] { t->FieldByName("Nope"); }), "FilaT: Field 'Nope' not found");
  t->Close();
  EXPECT_EQ(db.UseCount(), 0);
}

TEST_F(DatasetTest, AppendPostNavigateAndNumbers) {
  t->Open();
  for (const char* name : {"a", "b", "c"}) {
    t->Append();
    // A record that is being appended has no position yet, so RecNo is -1 until it is posted.
    EXPECT_EQ(t->RecNo(), -1);
    t->SetText(t->FieldByName("Name"), name);
    t->Post();
    EXPECT_EQ(Text(*t, "Name"), name);  // the posted record is active
  }
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(Column(*t, "Name"), (std::vector<std::string>{"a", "b", "c"}));

  t->Last();
  EXPECT_EQ(Text(*t, "Name"), "c");
  // RecNo counts from 1, so the third of three records is 3.
  EXPECT_EQ(t->RecNo(), 3);
  t->Prior();
  EXPECT_EQ(Text(*t, "Name"), "b");
  t->Prior();
  t->Prior();
  // The first Prior moves from b to a. The second one, already on the first record, only sets Bof
  // and leaves a active.
  EXPECT_TRUE(t->Bof());
  EXPECT_EQ(Text(*t, "Name"), "a");
  t->SetRecNo(2);
  EXPECT_EQ(Text(*t, "Name"), "b");
  // GetTextAtRecNo reads row 3 without moving the dataset, as the next check confirms.
  EXPECT_EQ(*t->GetTextAtRecNo(3, t->FieldByName("Name")), "c");
  EXPECT_EQ(Text(*t, "Name"), "b");  // reading a row does not move

  t->Edit();
  t->SetText(t->FieldByName("Note"), "changed");
  t->Post();
  EXPECT_EQ(Text(*t, "Note"), "changed");
  // Editing and posting keeps the record at its position.
  EXPECT_EQ(t->RecNo(), 2);
}

// Every post commits; in single-user mode the commit reaches the disk
// before Post returns unless the connection switched FlushOnCommit off, and
// the posts are kept either way.
TEST_F(DatasetTest, PostsFlushTheFileUnlessTheConnectionSaysOtherwise) {
  // The fixture's connection starts with FlushOnCommit on.
  EXPECT_TRUE(db.FlushOnCommit());
  t->Open();
  // Flushes of the file and of its redo log alike.
  int flushCount = 0;
  // The hook sees every file operation while it is installed. It only counts the Flush ones and
  // returns 0 for all of them.
  test::ScopedFileFaultHook faults([&](TZIDFileOperation op, const std::string&, std::int64_t, std::int64_t) {
    if (op == TZIDFileOperation::Flush) ++flushCount;
    return 0;
  });
  auto flushes = [&] { return flushCount; };
  auto before = flushes();
  AppendText(*t, "Name", "durable");
  // The check uses at least one rather than exactly one, because a single post may flush both the
  // file and its redo log.
  EXPECT_GE(flushes(), before + 1);
  // With FlushOnCommit off, the append, edit, post and delete below must together cause no flush
  // at all.
  db.SetFlushOnCommit(false);
  before = flushes();
  AppendText(*t, "Name", "fast");
  t->First();
  t->Edit();
  t->SetText(t->FieldByName("Note"), "x");
  t->Post();
  t->Delete();
  EXPECT_EQ(flushes(), before);
  // The hook is ended before the connection is closed and reopened, so those flushes do not touch
  // flushCount.
  faults.Reset();
  t->Close();
  // Reopening the connection makes the table be read again from the file. "durable" was deleted
  // after First, so only "fast" is left, although its post was never flushed.
  db.Close();
  db.Open();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(Text(*t, "Name"), "fast");
}

TEST_F(DatasetTest, GotoKeyFindsThroughTheActiveIndexAndKeepsThePositionOnAMiss) {
  t->Open();
  // The rows are stored in the order m, z, a, m, while the index below orders them a, m, m, z.
  for (const char* name : {"m", "z", "a", "m"}) AppendText(*t, "Name", name);
  TZIDIndexDef def;
  def.Name = "ByName";
  def.Columns.push_back({"Name", false});
  t->Cursor()->AddIndex(def);
  t->SetIndexName("ByName");

  // In the SetKey state, SetText fills the search key instead of a record.
  t->SetKey();
  EXPECT_EQ(t->State(), TZIDDataSetState::SetKey);
  t->SetText(t->FieldByName("Name"), "z");
  ASSERT_TRUE(t->GotoKey());
  EXPECT_EQ(t->State(), TZIDDataSetState::Browse);
  EXPECT_EQ(Text(*t, "Name"), "z");
  t->Next();
  // z is last in index order, so Next from it reaches Eof.
  EXPECT_TRUE(t->Eof());  // index order: z is the last

  t->SetKey();
  t->SetText(t->FieldByName("Name"), "m");
  ASSERT_TRUE(t->GotoKey());
  t->Prior();
  // Prior from the found m lands on a. So GotoKey stopped at the first of the two equal keys in
  // index order.
  EXPECT_EQ(Text(*t, "Name"), "a");  // the first of the two m's was found

  t->SetKey();
  t->SetText(t->FieldByName("Name"), "q");
  EXPECT_FALSE(t->GotoKey());
  // A miss returns false and leaves the active record where it was: a, after the Prior above.
  EXPECT_EQ(Text(*t, "Name"), "a");

  t->SetKey();  // navigating drops an unsearched key
  t->Last();
  EXPECT_EQ(t->State(), TZIDDataSetState::Browse);
  EXPECT_EQ(Text(*t, "Name"), "z");

  // With no active index, GotoKey throws. Only the native code in the message is checked.
  t->SetIndexName("");
  t->SetKey();
  t->SetText(t->FieldByName("Name"), "a");
  EXPECT_NE(ErrorText([&] { t->GotoKey(); }).find("20258"), std::string::npos);
}

TEST_F(DatasetTest, APostedRecordIsAsAReadOfItGivesIt) {
  // After a post the active record is the stored one, as a fresh read gives
  // it: every kind of fixed field, an autoinc value filled in by the insert,
  // a text shortened after a longer value, NULLs, inside and outside a
  // transaction, after inserts and edits.
  CreateTable("K", {{"Name", kDtString, 12},
                    {"Wide", kDtWideString, 4},
                    {"Small", kDtSmallInt, 0},
                    {"Num", kDtInteger, 0},
                    {"Big", kDtLargeInt, 0},
                    {"Auto", kDtAutoinc, 0},
                    {"Real", kDtFloat, 0},
                    {"Ext", kDtExtended, 0},
                    {"Day", kDtDate, 0},
                    {"Stamp", kDtDateTime, 0},
                    {"Flag", kDtLogical, 0},
                    {"Money", kDtCurrency, 0},
                    {"Raw", kDtBytes, 6},
                    {"Id", kDtGuid, 0}});
  // k is the dataset that writes. fresh is a second dataset on the same connection, whose reads
  // stand for the stored record.
  auto k = MakeDataset("K");
  k->Open();
  auto fresh = MakeDataset("K");
  fresh->Open();
  // Moves fresh to k's RecNo and compares, field by field, the boolean GetData result and 64
  // zeroed bytes. A NULL therefore shows up, and bytes GetData leaves unwritten compare equal.
  // Each field must fit in 64 bytes.
  const auto expectStored = [&](const std::string& when) {
    fresh->SetRecNo(k->RecNo());
    for (const TZIDDataSetField& field : k->Fields()) {
      std::vector<uint8_t> posted(64, 0), read(64, 0);
      EXPECT_EQ(k->GetData(field, posted.data()), fresh->GetData(fresh->FieldByName(field.Name), read.data()))
          << when << ": " << field.Name;
      EXPECT_EQ(posted, read) << when << ": " << field.Name;
    }
  };
  const auto fill = [&](int i) {
    // A long value is written first and then a short one, so any leftover of the longer text in
    // the record would show up as a difference.
    k->SetText(k->FieldByName("Name"), "a much longer value");
    k->SetText(k->FieldByName("Name"), "n" + std::to_string(i));
    // The value is longer than the field's 4 characters, so the stored form is a cut one.
    k->SetWideText(k->FieldByName("Wide"), u"w\u00e9-long");
    const int16_t small = static_cast<int16_t>(-i);
    const int32_t num = i * 7;
    // For i = 1 this is -(2^40) = -1099511627776, which needs the 64-bit field.
    const int64_t big = -(int64_t{1} << 40) * i;
    const double real = 1.0 / (i + 3), ext = 2.5 * i;
    const uint16_t flag = i % 2;
    k->SetData(k->FieldByName("Small"), &small);
    k->SetData(k->FieldByName("Num"), &num);
    k->SetData(k->FieldByName("Big"), &big);
    k->SetData(k->FieldByName("Real"), &real);
    k->SetData(k->FieldByName("Ext"), &ext);
    k->SetData(k->FieldByName("Flag"), &flag);
    // A date field drops the .75 fraction, while the datetime Stamp keeps its .25.
    k->SetMoment(k->FieldByName("Day"), 46093.75);
    k->SetMoment(k->FieldByName("Stamp"), 46093.25 + i);
    // Num is set to NULL after its value was written when i is 0, 3 or 6, so NULLs occur both on
    // insert and on edit.
    if (i % 3 == 0) k->SetNull(k->FieldByName("Num"));
  };
  // fill never sets Auto, so each insert has to fill in that value itself.
  for (int i = 0; i < 4; ++i) {
    k->Append();
    fill(i);
    k->Post();
    EXPECT_EQ(Text(*k, "Name"), "n" + std::to_string(i));
    expectStored("insert " + std::to_string(i));
  }
  int32_t autoValue = 0;
  ASSERT_TRUE(k->GetData(k->FieldByName("Auto"), &autoValue));
  // After four inserts the value is 4: here the autoinc starts at 1 and goes up by one for each
  // insert.
  EXPECT_EQ(autoValue, 4);
  // The same checks run before the commit, against reads through the second dataset on the same
  // connection.
  db.StartTransaction();
  k->Append();
  fill(5);
  k->Post();
  expectStored("insert in a transaction");
  k->Edit();
  fill(6);
  k->Post();
  expectStored("edit in a transaction");
  db.Commit();
  k->First();
  k->Edit();
  fill(8);
  k->Post();
  expectStored("edit");
}

// The 40 x's are cut to the field's 20 characters. The empty Note is stored as NULL, which the
// Text helper shows as "<null>".
TEST_F(DatasetTest, TextsAreCutAndEmptyTextsStoreNull) {
  t->Open();
  t->Append();
  t->SetText(t->FieldByName("Name"), std::string(40, 'x'));
  t->SetText(t->FieldByName("Note"), "");
  t->Post();
  // Closing and reopening makes the values come from the table again rather than from the posted
  // buffer.
  t->Close();
  t->Open();
  EXPECT_EQ(Text(*t, "Name"), std::string(20, 'x'));
  EXPECT_EQ(Text(*t, "Note"), "<null>");
}

TEST_F(DatasetTest, WideTextsAreCutToTheirSizeInCharacters) {
  CreateTable("W", {{"Wide", kDtWideString, 4}});
  auto w = MakeDataset("W");
  w->Open();
  w->Append();
  w->SetWideText(w->FieldByName("Wide"), u"\u00e9t\u00e9-long");
  w->Post();
  // The field's size 4 counts characters: the first four UTF-16 units of the value are kept.
  EXPECT_EQ(w->GetWideText(w->FieldByName("Wide")), std::u16string(u"\u00e9t\u00e9-"));
  // GetText refuses a wide string field instead of converting it.
  EXPECT_NE(ErrorText([&] { w->GetText(w->FieldByName("Wide")); }).find("is not a text field"), std::string::npos);
}

TEST_F(DatasetTest, DatesAndTimesAreCalendarValues) {
  CreateTable("D", {{"Day", kDtDate, 0}, {"At", kDtTime, 0}, {"Stamp", kDtDateTime, 0}});
  auto d = MakeDataset("D");
  d->Open();
  d->Append();
  d->SetMoment(d->FieldByName("Day"), 46093.75);    // 12-03-2026, the time dropped
  d->SetMoment(d->FieldByName("At"), 0.5);          // 12:00:00
  d->SetMoment(d->FieldByName("Stamp"), 46093.25);  // 12-03-2026 06:00
  d->Post();
  // The date keeps only the whole part of 46093.75. The time and the datetime come back exactly as
  // they were set.
  EXPECT_EQ(d->GetMoment(d->FieldByName("Day")), 46093.0);
  EXPECT_EQ(d->GetMoment(d->FieldByName("At")), 0.5);
  EXPECT_EQ(d->GetMoment(d->FieldByName("Stamp")), 46093.25);
  // FieldByName throws for the unknown name before GetMoment runs.
  EXPECT_NE(ErrorText([&] { d->GetMoment(d->FieldByName("Nope")); }).find("not found"), std::string::npos);
}

TEST_F(DatasetTest, CloseAndCancelDiscardPendingRecords) {
  t->Open();
  AppendText(*t, "Name", "kept");
  t->Append();
  t->SetText(t->FieldByName("Name"), "pending");
  // Closing while appending drops the pending record without posting it.
  t->Close();
  t->Open();
  EXPECT_EQ(Column(*t, "Name"), std::vector<std::string>{"kept"});

  t->Edit();
  t->SetText(t->FieldByName("Name"), "edited");
  // Cancel brings the record back to its stored values.
  t->Cancel();
  EXPECT_EQ(Text(*t, "Name"), "kept");
  t->Append();
  // Cancelling an Append returns to the record that was active before it, and the count stays 1.
  t->Cancel();
  EXPECT_EQ(Text(*t, "Name"), "kept");
  EXPECT_EQ(t->RecordCount(), 1);
}

TEST_F(DatasetTest, DeleteMakesTheNextThePreviousOrNoRecordActive) {
  t->Open();
  for (const char* name : {"a", "b", "c"}) AppendText(*t, "Name", name);
  // Record 2 is b. Deleting it makes its successor c active. Deleting c, now the last, makes its
  // predecessor a active, and deleting a leaves the table empty.
  t->SetRecNo(2);
  t->Delete();
  EXPECT_EQ(Text(*t, "Name"), "c");  // the successor
  t->Delete();
  EXPECT_EQ(Text(*t, "Name"), "a");  // the last one went: its predecessor
  t->Delete();
  EXPECT_TRUE(t->IsEmpty());
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_EQ(ErrorText([&] { t->Delete(); }), "FilaT: Cannot perform this operation on an empty dataset");
}

TEST_F(DatasetTest, ModeErrorsCarryTheirNumbers) {
  t->Open();
  // AppendText posts, so the dataset is back in Browse before the checks below.
  AppendText(*t, "Name", "a");
  EXPECT_EQ(ErrorText([&] { t->SetText(t->FieldByName("Name"), "x"); }),
            "Dataset not in edit or insert mode - Native error: 10007");
  EXPECT_EQ(ErrorText([&] { t->Post(); }), "Dataset is not in insert or edit mode - Native error: 10030");
  t->Close();
  EXPECT_EQ(ErrorText([&] { t->Post(); }), "Dataset is not opened - Native error: 10029");
  // Post and Delete on a closed dataset share one message but carry different native codes, so the
  // code tells which call failed.
  EXPECT_EQ(ErrorText([&] { t->Delete(); }), "Dataset is not opened - Native error: 10068");
}

TEST_F(DatasetTest, BookmarksNameOneRecord) {
  t->Open();
  for (const char* name : {"a", "b", "c"}) AppendText(*t, "Name", name);
  t->First();
  const TZIDBookmark first = t->GetBookmark();
  t->Last();
  const TZIDBookmark last = t->GetBookmark();
  // A bookmark here is 6 bytes.
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(t->CompareBookmarks(first, last), -1);
  EXPECT_EQ(t->CompareBookmarks(last, first), 1);
  EXPECT_EQ(t->CompareBookmarks(first, first), 0);
  // An empty bookmark compares greater than any real one, and two empty bookmarks compare equal.
  EXPECT_EQ(t->CompareBookmarks(first, {}), -1);
  EXPECT_EQ(t->CompareBookmarks({}, first), 1);
  EXPECT_EQ(t->CompareBookmarks({}, {}), 0);

  // GetTextAt reads through a bookmark without moving the dataset.
  EXPECT_EQ(*t->GetTextAt(first, t->FieldByName("Name")), "a");
  t->GotoBookmark(first);
  EXPECT_EQ(Text(*t, "Name"), "a");
  t->Delete();
  // Once its record is deleted, a bookmark turns invalid. GetTextAt then gives nullopt while
  // GotoBookmark throws. Other bookmarks stay valid.
  EXPECT_FALSE(t->BookmarkValid(first));
  EXPECT_TRUE(t->BookmarkValid(last));
  EXPECT_EQ(t->GetTextAt(first, t->FieldByName("Name")), std::nullopt);
  EXPECT_NE(ErrorText([&] { t->GotoBookmark(first); }).find("Cannot retrieve record"), std::string::npos);
}

TEST_F(DatasetTest, RequiredFieldsMustHaveAValue) {
  // The fourth member, true, marks Must as required.
  CreateTable("R", {{"Must", kDtString, 5, true}, {"May", kDtString, 5}});
  auto r = MakeDataset("R");
  r->Open();
  EXPECT_TRUE(r->FieldByName("Must").Required);
  EXPECT_FALSE(r->FieldByName("May").Required);
  r->Append();
  r->SetText(r->FieldByName("May"), "x");
  EXPECT_EQ(ErrorText([&] { r->Post(); }), "FilaT: Field 'Must' must have a value");
  // A Post refused for a missing value stays in Insert, so the field can still be filled in.
  EXPECT_EQ(r->State(), TZIDDataSetState::Insert);
}

TEST_F(DatasetTest, DisconnectClosesTheDataset) {
  t->Open();
  // Closing the connection closes the datasets on it and clears their Database pointer.
  db.Close();
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->Database(), nullptr);
}

TEST_F(DatasetTest, ATransactionCommitsTheCountsOfItsRecords) {
  // The record count a transaction leaves is the one the file keeps once it
  // commits, rolls back, or the table is closed before the commit.
  auto countInFile = [&] {
    // A fresh dataset is opened each time, so the count is the one that opening the table gives,
    // not t's own count.
    auto reader = MakeDataset("T");
    reader->Open();
    const int64_t n = reader->RecordCount();
    reader->Close();
    return n;
  };
  t->Open();
  db.StartTransaction();
  for (const char* name : {"a", "b", "c"}) AppendText(*t, "Name", name);
  EXPECT_EQ(t->RecordCount(), 3);
  db.Commit();
  EXPECT_EQ(countInFile(), 3);

  db.StartTransaction();
  AppendText(*t, "Name", "d");
  t->First();
  // Rows are a, b, c, d. Deleting a makes b active, and b is deleted next. The Rollback undoes the
  // append and both deletes, back to 3.
  t->Delete();
  t->Delete();
  db.Rollback();
  EXPECT_EQ(countInFile(), 3);

  db.StartTransaction();
  AppendText(*t, "Name", "e");
  // t is closed before the commit, and the commit still keeps e, giving 4 records.
  t->Close();
  db.Commit();
  EXPECT_EQ(countInFile(), 4);
  EXPECT_EQ(Column(*MakeOpen("T"), "Name"), (std::vector<std::string>{"a", "b", "c", "e"}));
}

// Two connection objects on one file: what one changes or deletes, the
// other's edit and delete find when they read the record again.
class TwoConnectionsTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    // other is a second connection object on the same file. Datasets reach it by the name "Db2".
    other.SetDatabaseName("Db2");
    other.SetDatabaseFileName("t.zid");
    other.Open();
    t->Open();
    // t holds a and b and, after First, is on a.
    AppendText(*t, "Name", "a");
    AppendText(*t, "Name", "b");
    t->First();
    u = MakeDataset("T", "Db2");
    u->Open();  // u's active record is "a" too
  }
  void TearDown() override {
    u->Close();
    t->Close();
  }

  // Runs call and returns the engine error code, or 0 if nothing was thrown. It can also hand back
  // the message. Other exception types pass through.
  static int EngineCode(const std::function<void()>& call, std::string* message = nullptr) {
    try {
      call();
    } catch (const EZIDEngineError& e) {
      if (message) *message = e.what();
      return e.ErrorCode();
    }
    return 0;
  }

  TZIDDatabase other{"DB2"};
  std::unique_ptr<TZIDTable> u;
};

TEST_F(TwoConnectionsTest, ATransactionsCountsStayItsOwnBesideAnotherConnectionsChanges) {
  db.StartTransaction();
  AppendText(*t, "Name", "c");
  // u's connection commits its record in the middle of db's transaction. After the commit the file
  // holds all five in order, so the transaction's count did not overwrite u's addition.
  AppendText(*u, "Name", "d");  // the other connection commits at once
  AppendText(*t, "Name", "e");
  db.Commit();
  u->Close();
  t->Close();
  auto reader = MakeOpen("T");
  EXPECT_EQ(reader->RecordCount(), 5);
  EXPECT_EQ(Column(*reader, "Name"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  reader->Close();
  // Both are reopened so that TearDown has open datasets to close.
  t->Open();
  u->Open();
}

TEST_F(TwoConnectionsTest, PostOfARecordDeletedElsewhereFailsAndStaysInEdit) {
  t->Edit();
  t->SetText(t->FieldByName("Note"), "mine");
  // u deletes a behind t's back. t's Post reads the record again, finds it gone and fails with -6.
  u->Delete();
  std::string message;
  EXPECT_EQ(EngineCode([&] { t->Post(); }, &message), -6);
  EXPECT_EQ(message, "Radazavi Engine Error # -6 Error updating record - record was deleted by other process");
  // The failed Post leaves t in Edit with its unsaved Note. Cancel then shows b, since a is gone.
  EXPECT_EQ(t->State(), TZIDDataSetState::Edit);
  EXPECT_EQ(Text(*t, "Note"), "mine");
  t->Cancel();
  EXPECT_EQ(Text(*t, "Name"), "b");
}

TEST_F(TwoConnectionsTest, PostOfARecordChangedElsewhereFails) {
  t->Edit();
  t->SetText(t->FieldByName("Note"), "mine");
  u->Edit();
  u->SetText(u->FieldByName("Note"), "theirs");
  u->Post();
  // The record was changed through the other connection since t read it, so the Post fails with
  // -4. Cancel then shows u's stored Note.
  EXPECT_EQ(EngineCode([&] { t->Post(); }), -4);
  t->Cancel();
  EXPECT_EQ(Text(*t, "Note"), "theirs");
}

TEST_F(TwoConnectionsTest, DeleteOfARecordGoneOrChangedElsewhereFails) {
  u->Edit();
  u->SetText(u->FieldByName("Note"), "theirs");
  u->Post();
  // Deleting a record that was changed elsewhere fails with -5. Once u deletes it, t's Delete
  // fails with -7 instead.
  EXPECT_EQ(EngineCode([&] { t->Delete(); }), -5);
  u->Delete();
  std::string message;
  EXPECT_EQ(EngineCode([&] { t->Delete(); }, &message), -7);
  EXPECT_EQ(message, "Radazavi Engine Error # -7 Error deleting record - record was deleted by other process");
  // Only b is left in the table.
  EXPECT_EQ(t->RecordCount(), 1);
}

}  // namespace
}  // namespace zid
