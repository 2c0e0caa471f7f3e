// Table data on a real database file: create, open, close, reopen, empty,
// rename, delete; fields and indexes; cursor positions after deletes;
// constraint checks; the indexes kept in step with the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "common/native_codes.h"
#include "raw_file_reader.h"
#include "table/database_data.h"
#include "table/disk_table_data.h"
#include "table/meta_stream.h"
#include "table/table_meta_stream.h"
#include "table_cursor.h"
#include "zid_error.h"

namespace zid {
namespace {

using test::FieldDesc;
using test::TestCursor;

// One index for MakeIndexes. The descending flag and maxIndexed apply to every column in fields.
// maxIndexed defaults to 20; the sample's ByName index sets it to 8.
struct IndexDesc {
  const char* name;
  std::vector<std::string> fields;
  bool unique = false;
  bool primary = false;
  bool descending = false;
  int32_t maxIndexed = 20;
};

// Builds the field definitions in list order for CreateTable. Unlike test::AddFields, it sets no
// ObjectID and does not call Prepare.
std::unique_ptr<TZIDFieldDefs> MakeFields(std::initializer_list<FieldDesc> columns) {
  auto defs = std::make_unique<TZIDFieldDefs>();
  for (const auto& s : columns) {
    TZIDFieldDef& f = defs->InternalAddCreated();
    f.Name = s.name;
    f.SetType(s.dataType, s.size);
  }
  return defs;
}

// Each named field becomes one column that carries the index's descending flag and maxIndexed. The
// third column member is always false here.
std::unique_ptr<TZIDIndexDefs> MakeIndexes(std::initializer_list<IndexDesc> columns) {
  auto defs = std::make_unique<TZIDIndexDefs>();
  for (const auto& s : columns) {
    TZIDIndexDef& d = defs->InternalAddCreated();
    d.Name = s.name;
    for (const auto& f : s.fields) d.Columns.push_back({f, s.descending, false, s.maxIndexed});
    d.Unique = s.unique;
    d.Primary = s.primary;
  }
  return defs;
}

// gtest builds a new fixture object for each test, so each test gets its own TempDir member and
// its own db and tables pointers.
class TableDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale is fixed before the first open, so text keys such as the names in ByName collate
    // the same way on any machine.
    SetUserLocaleName("en_US");
    Open();
  }
  void Open() {
    // OpenedDatabase creates the file only when it is absent. The first Open creates tables.zid,
    // and every later Open reopens what the earlier one left.
    db = std::make_unique<test::OpenedDatabase>(dir.File("tables.zid"));
    tables = std::make_unique<TZIDDatabaseData>(*db->data);
  }
  void Reopen() {
    // tables is built on *db->data, so it is destroyed first. Resetting db first would leave
    // tables holding a reference to a destroyed object.
    tables.reset();
    db.reset();
    Open();
  }
  // Returns the table object under that name whether or not the table exists on disk. Only
  // CreateTable makes it exist.
  TZIDDiskTableData& Table(const char* name = "Fila") { return tables->FindOrCreateTableData(name); }

  // Id INTEGER, Name STRING(40), Seq INTEGER; indexes by Name (cut at 8) and
  // by Seq.
  void CreateSample(const char* name = "Fila", const TZIDConstraintDefs* constraints = nullptr) {
    // This empty set is used when no constraints are passed. It lives until CreateTable returns,
    // which the reference argument needs.
    TZIDConstraintDefs none;
    Table(name).CreateTable(*MakeFields({{"Id", kDtInteger, 0}, {"Name", kDtString, 40}, {"Seq", kDtInteger, 0}}),
                            *MakeIndexes({{"ByName", {"Name"}, false, false, false, 8}, {"BySeq", {"Seq"}}}),
                            constraints ? *constraints : none);
  }
  // Every cursor is bound to the single session db->session, so all cursors of a test share one
  // session.
  std::unique_ptr<TestCursor> Cursor(const char* name = "Fila") {
    return std::make_unique<TestCursor>(db->session, Table(name));
  }
  // Appends one record, filling fields 0, 1 and 2 by position. When Post throws, the exception
  // leaves Add, which lets callers wrap Add in EXPECT_ZID_ERROR. A failed ASSERT here returns only
  // from Add.
  void Add(TestCursor& c, int32_t id, const std::string& name, int32_t seq) {
    c.Append();
    c.SetInt(0, id);
    c.SetText(1, name);
    c.SetInt(2, seq);
    ASSERT_TRUE(c.Post());
  }
  // The sample table with 40 records whose counters say 5 (so that an open
  // asked to repair rebuilds the page index), committed; its cursor closed.
  std::unique_ptr<TestCursor> FortyRecordsWithCountersThatDisagree() {
    CreateSample();
    auto c = Cursor();
    c->Open();
    for (int i = 0; i < 40; ++i) Add(*c, i, "n" + std::to_string(i), i);
    // Only the in-memory counter is changed to 5. WriteCounters puts it in the file and Commit
    // makes it last, while the 40 records stay on their pages.
    Table().RecordManager()->RecordCount = 5;
    Table().WriteCounters(c->SessionId());
    tables->Commit(c->SessionId());
    c->Close();
    // The cursor is returned closed, so the caller can open it again, with or without
    // RepairRequested.
    return c;
  }
  // Maps an index name to the ObjectID that a cursor selects through IndexObjectID.
  int32_t IndexID(TZIDDiskTableData& t, const char* name) {
    const auto& defs = t.IndexManager()->IndexDefs();
    return defs[defs.IndexOfName(name)].ObjectID;
  }

  test::TempDir dir{"zidtable"};
  std::unique_ptr<test::OpenedDatabase> db;
  std::unique_ptr<TZIDDatabaseData> tables;
};

TEST_F(TableDataTest, CreatedFilledTableSurvivesReopening) {
  CreateSample();
  // The table was created as "Fila" and is found as "FILA", so the name lookup ignores case.
  EXPECT_TRUE(tables->TableExists("FILA"));
  {
    auto c = Cursor();
    c->Open();
    // The names run from "truck-100" down to "truck-71". Seq is i % 7, so BySeq holds duplicate
    // keys, for example i = 0, 7, 14, 21 and 28 all have Seq 0.
    for (int i = 0; i < 30; ++i) Add(*c, i, "truck-" + std::to_string(100 - i), i % 7);
    c->Close();
  }
  Reopen();
  auto c = Cursor();
  c->Open();
  TZIDDiskTableData& t = Table();
  EXPECT_EQ(t.FieldManager()->FieldCount(), 3);
  EXPECT_EQ(t.FieldManager()->FieldDefs()[1].Name, "Name");
  EXPECT_EQ(t.IndexManager()->IndexDefs().Count(), 2);
  // Both counters are 30 because each of the 30 posted inserts counts as one change.
  EXPECT_EQ(t.RecordManager()->RecordCount, 30);
  EXPECT_EQ(t.RecordManager()->TableChangeCount, 30);
  EXPECT_EQ(c->Ints(0).size(), 30u);
  // In the order of the name index: "truck-100", "truck-71" ... "truck-99".
  c->IndexObjectID = IndexID(t, "ByName");
  c->First();
  EXPECT_EQ(c->Text(1), "truck-100");
  std::vector<std::string> names;
  // Rewinding to the beginning makes the first Next return the first record in index order, so the
  // loop gathers all 30 names.
  c->AtBeginning = true;
  while (c->Next()) names.push_back(c->Text(1));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.size(), 30u);
  t.RecordManager()->CheckTotal(c->SessionId());
  // These three values are taken while the table objects still exist, because the raw reader below
  // needs them after the fixture pointers are reset.
  const int32_t tableID = t.TableID();
  const int32_t storedSize = t.RecordManager()->StoredRecordSize();
  const int32_t nameOffset = t.FieldManager()->FieldDefs()[1].DiskOffset;
  c->Close();
  Reopen();  // everything committed and the file closed cleanly

  // A reader that knows only the file format finds the same 30 records.
  tables.reset();
  // The fixture objects are released, tables first, so that the file is closed before the raw
  // reader opens it.
  db.reset();
  test::RawDatabaseFile raw(dir.File("tables.zid"));
  ASSERT_TRUE(raw.Valid());
  const auto records = raw.Records(tableID, storedSize);
  ASSERT_EQ(records.size(), 30u);
  std::set<std::string> rawNames;
  // Each name is read as a NUL-terminated string at the field's disk offset within the stored
  // record.
  for (const auto& r : records) rawNames.insert(reinterpret_cast<const char*>(r.data() + nameOffset));
  // Thirty distinct names means no record was returned twice and none was lost.
  EXPECT_EQ(rawNames.size(), 30u);
  EXPECT_TRUE(rawNames.count("truck-100"));
  EXPECT_TRUE(rawNames.count("truck-71"));
}

TEST_F(TableDataTest, ExclusiveOpenRefusedWhileAnotherCursorHasTheTable) {
  CreateSample();
  auto a = Cursor();
  auto b = Cursor();
  a->Open();
  // A cursor cannot open the table exclusively while cursor a holds it.
  EXPECT_ZID_ERROR(b->Open(true), kNativeExclusiveOtherCursor);
  // The refused open must not leave b registered in the table's cursor list.
  EXPECT_TRUE(std::find(Table().Cursors().begin(), Table().Cursors().end(), b.get()) == Table().Cursors().end());
  b->Open(false);
  EXPECT_EQ(Table().Cursors().size(), 2u);
  b->Close();
  a->Close();
  // When the last cursor closes, the table is no longer open, so the exclusive open that follows
  // is accepted.
  EXPECT_FALSE(Table().IsOpen());
  b->Open(true);
  b->Close();
}

TEST_F(TableDataTest, FailedCreateLeavesNoTrace) {
  // A single 5000-byte field is refused with kNativeRecordTooLarge, in a file whose pages are 4096
  // bytes, and the name is not registered afterwards.
  EXPECT_ZID_ERROR(
      Table("Big").CreateTable(*MakeFields({{"Blob", kDtBytes, 5000}}), TZIDIndexDefs{}, TZIDConstraintDefs{}),
      kNativeRecordTooLarge);
  EXPECT_FALSE(tables->TableExists("Big"));
  EXPECT_ZID_ERROR(Table("None").CreateTable(TZIDFieldDefs{}, TZIDIndexDefs{}, TZIDConstraintDefs{}),
                   kNativeNoFieldsOnCreate);
  CreateSample();
  // A second create under a taken name throws. Any exception is accepted here.
  EXPECT_ANY_THROW(CreateSample());  // the name is taken
  Reopen();
  // After the reopen, only the sample table is listed, so neither failed create left anything in
  // the file.
  EXPECT_EQ(tables->ListTableNames(), std::vector<std::string>{"Fila"});
}

TEST_F(TableDataTest, EmptyingKeepsDefinitionsAndResetsCounters) {
  CreateSample();
  auto c = Cursor();
  c->Open();
  for (int i = 0; i < 10; ++i) Add(*c, i, "n" + std::to_string(i), i);
  c->Close();
  auto e = Cursor();
  // Cursor e is never opened, and c was closed first, so no cursor holds the table while it is
  // emptied.
  Table().EmptyTable(*e);
  c->Open();
  TZIDDiskTableData& t = Table();
  EXPECT_EQ(t.RecordManager()->RecordCount, 0);
  EXPECT_EQ(t.RecordManager()->TableChangeCount, 0);
  EXPECT_EQ(t.IndexManager()->IndexDefs().Count(), 2);
  c->IndexObjectID = IndexID(t, "BySeq");
  // BySeq survives the emptying with no entries, and the record added next shows up in it.
  EXPECT_TRUE(c->Ints(2).empty());
  Add(*c, 1, "again", 5);
  EXPECT_EQ(c->Ints(2), std::vector<int32_t>{5});
  c->Close();
}

TEST_F(TableDataTest, RenamedFieldFollowsIntoIndexesAndMetadata) {
  CreateSample();
  auto c = Cursor();
  c->Open();
  // RenameField refuses a field that does not exist and a new name that is already taken. "seq"
  // clashes with "Seq", so the comparison ignores case.
  EXPECT_ZID_ERROR(Table().RenameField("Nope", "X"), kNativeFieldNotFound);
  EXPECT_ZID_ERROR(Table().RenameField("Name", "seq"), kNativeFieldExists);
  // "name" finds "Name", and the rename is done while cursor c is open.
  Table().RenameField("name", "Placa");
  c->Close();
  Reopen();
  c = Cursor();
  c->Open();
  TZIDDiskTableData& t = Table();
  EXPECT_EQ(t.FieldManager()->FieldDefs()[1].Name, "Placa");
  const auto& byName = t.IndexManager()->IndexDefs()[0];
  // The rename reaches the index column's FieldName as well, and both survive the reopen.
  EXPECT_EQ(byName.Columns[0].FieldName, "Placa");
  Add(*c, 1, "abc", 1);  // the index still finds its field
  c->Close();
}

TEST_F(TableDataTest, UniqueIndexBringsItsConstraintAndTakesItAway) {
  CreateSample();
  auto c = Cursor();
  c->Open();
  Add(*c, 1, "a", 1);
  TZIDIndexDef def;
  def.Name = "UId";
  def.Columns.push_back({"Id", false, false, 20});
  def.Unique = true;
  // Adding a unique index also adds a constraint, named "C_Unique$" followed by the field name.
  const int32_t id = Table().AddIndex(def, *c);
  const auto& constraints = Table().ConstraintManager()->ConstraintDefs();
  ASSERT_EQ(constraints.Count(), 1);
  EXPECT_EQ(constraints[0].Name, "C_Unique$Id");
  // A try block is used instead of EXPECT_ZID_ERROR so that the message text can be checked too.
  // ADD_FAILURE records the case where Add returns normally.
  try {
    Add(*c, 1, "b", 2);
    ADD_FAILURE();
  } catch (const EZIDException& e) {
    EXPECT_EQ(e.NativeCode(), kNativeUniqueViolated);
    EXPECT_NE(std::string(e.what()).find("Constraint unique 'C_Unique$Id' violated. Duplicate found."),
              std::string::npos);
  }
  // Dropping the index takes its constraint with it, so the same Id is accepted again, and a
  // second drop of the same ObjectID is refused.
  Table().DropIndex(id, *c);
  EXPECT_EQ(Table().ConstraintManager()->ConstraintDefs().Count(), 0);
  Add(*c, 1, "b", 2);
  EXPECT_ZID_ERROR(Table().DropIndex(id, *c), kNativeIndexIdNotFound);
  c->Close();
}

// Records that already share a key refuse a unique or primary index: no
// index and no constraint are left behind, and the table goes on as before.
TEST_F(TableDataTest, UniqueIndexOverDuplicateKeysIsRefused) {
  CreateSample();
  auto c = Cursor();
  c->Open();
  Add(*c, 1, "a", 1);
  Add(*c, 2, "b", 2);
  Add(*c, 1, "c", 3);
  // The unique form is tried first, then the primary form. Both meet the two records that have Id
  // 1.
  for (const bool primary : {false, true}) {
    TZIDIndexDef def;
    def.Name = primary ? "PId" : "UId";
    def.Columns.push_back({"Id", false, false, 20});
    def.Unique = !primary;
    def.Primary = primary;
    EXPECT_ZID_ERROR(Table().AddIndex(def, *c), primary ? kNativePrimaryKeyViolated : kNativeUniqueViolated);
  }
  // Only the sample's two indexes remain after both refusals.
  EXPECT_EQ(Table().IndexManager()->IndexDefs().Count(), 2);
  EXPECT_EQ(Table().ConstraintManager()->ConstraintDefs().Count(), 0);
  // A further duplicate Id is still accepted, because no constraint was left behind.
  Add(*c, 1, "d", 4);
  c->Close();
  Reopen();
  c = Cursor();
  c->Open();
  EXPECT_EQ(Table().IndexManager()->IndexDefs().Count(), 2);
  // Records a, b, c and d make 4, and this count survives the reopen.
  EXPECT_EQ(Table().RecordManager()->RecordCount, 4);
  c->Close();
}

TEST_F(TableDataTest, CursorPositionAfterDeletes) {
  CreateSample();
  auto c = Cursor();
  c->Open();
  for (int i = 1; i <= 3; ++i) Add(*c, i, "n", i);
  // Middle record: the cursor goes to the next one.
  c->First();
  // Records 1 to 3 were posted in order, so First followed by Next lands on Id 2.
  c->Next();
  ASSERT_EQ(c->Int(0), 2);
  ASSERT_TRUE(c->Delete());
  // Refresh rereads the record at the cursor's new position after the delete.
  ASSERT_TRUE(c->Refresh());
  EXPECT_EQ(c->Int(0), 3);
  // Last record: to the previous one.
  ASSERT_TRUE(c->Delete());
  ASSERT_TRUE(c->Refresh());
  EXPECT_EQ(c->Int(0), 1);
  // Only record: at the beginning.
  ASSERT_TRUE(c->Delete());
  EXPECT_TRUE(c->AtBeginning);
  EXPECT_FALSE(c->AtEnd);
  // Get record on an empty table answers "after the last" at once.
  c->AtBeginning = true;
  // From the beginning of an empty table, GetRecord with grmNext answers grEOF at once.
  EXPECT_EQ(Table().GetRecord(*c, grmNext), grEOF);
  c->Close();
}

TEST_F(TableDataTest, UpdateWithoutKeyChangeLeavesIndexPagesAlone) {
  CreateSample();
  auto c = Cursor();
  c->Open();
  Add(*c, 1, "same", 4);
  TZIDDiskTableData& t = Table();
  const int32_t root = t.IndexManager()->Definition(IndexID(t, "ByName")).RootPageNo;
  // Copies the whole ByName root page, PageSize bytes, through a PagePin. With a single record,
  // that page holds the index's only key.
  auto rootBytes = [&] {
    PagePin p = PagePin::Get(db->Pages(), c->SessionId(), root, false, kAnyPageType);
    return std::vector<uint8_t>(p->Buffer(), p->Buffer() + db->Pages().PageSize());
  };
  const auto before = rootBytes();
  c->First();
  c->SetInt(0, 99);  // not a key field
  ASSERT_TRUE(c->Post());
  // The root bytes are identical, so posting a change to Id alone wrote nothing to the name index.
  EXPECT_EQ(rootBytes(), before);
  c->First();
  EXPECT_EQ(c->Int(0), 99);
  c->Close();
}

TEST_F(TableDataTest, ConstraintChecksAndTheirMessages) {
  TZIDConstraintDefs constraints;
  {
    auto pk = std::make_unique<TZIDConstraintDefPrimary>();
    pk->Name = "PK";
    // The primary constraint names the index ByIdSeq in ColumnName and covers both of its key
    // fields.
    pk->ColumnName = "ByIdSeq";
    pk->KeyColumns = {{"Id", 0}, {"Seq", 0}};
    constraints.Add(std::move(pk));
    auto check = std::make_unique<TZIDConstraintDefCheck>();
    check->Name = "SeqMin";
    check->ColumnName = "Seq";
    check->MinValue.SetInteger(10);
    constraints.Add(std::move(check));
    // This constraint is given no name, so a name is made from the table and the column,
    // "$C_NotNull$Fila$Name" as checked below.
    auto notNull = std::make_unique<TZIDConstraintDefNotNull>();
    notNull->ColumnName = "Name";
    constraints.Add(std::move(notNull));
  }
  TZIDConstraintDefs none;
  // The fourth IndexDesc member is true, so ByIdSeq is created as a primary index.
  Table().CreateTable(*MakeFields({{"Id", kDtInteger, 0}, {"Name", kDtString, 40}, {"Seq", kDtInteger, 0}}),
                      *MakeIndexes({{"ByIdSeq", {"Id", "Seq"}, false, true}}), constraints);
  auto c = Cursor();
  c->Open();
  // Position 2 is the third constraint added, the one without a name.
  EXPECT_EQ(Table().ConstraintManager()->ConstraintDefs()[2].Name, "$C_NotNull$Fila$Name");
  struct Case {
    bool idNull, seqNull, nameNull;
    int32_t seq;
    int code;
    const char* message;
  };
  // The cases run in order on one cursor, so the last case meets the record stored by the fourth:
  // an Id NULL with Seq 12. That repeats a key holding a NULL, and it is still refused as a
  // duplicate.
  const Case cases[] = {
      {true, true, false, 0, kNativeKeyNullViolated,
       "Constraint 'PK' violated. Value in field 'Id,Seq' cannot be null"},
      {false, false, false, 9, kNativeMinViolated,
       "Constraint 'SeqMin' violated. Value in field 'Seq' cannot be lower than '10'"},
      {false, false, true, 12, kNativeNotNullViolated,
       "Constraint '$C_NotNull$Fila$Name' violated. Value in field 'Name' cannot be null"},
      {true, false, false, 12, 0, nullptr},  // one key field NULL is allowed
      {false, true, false, 0, 0, nullptr},   // NULL passes the check
      {true, false, false, 12, kNativePrimaryKeyViolated, "Primary Key constraint 'PK' violated. Duplicate found."},
  };
  for (const Case& k : cases) {
    // A new Append is made for each case, including after a failed Post.
    c->Append();
    if (!k.idNull) c->SetInt(0, 1);
    if (!k.nameNull) c->SetText(1, "x");
    if (!k.seqNull) c->SetInt(2, k.seq);
    try {
      c->Post();
      // This is reached only when Post returns. The cases that expect an error fail here.
      EXPECT_EQ(k.code, 0);
    } catch (const EZIDException& e) {
      EXPECT_EQ(e.NativeCode(), k.code);
      if (k.message) {
        EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
      }
    }
  }
  // Only the fourth and fifth cases are stored, so the count is 2.
  EXPECT_EQ(Table().RecordManager()->RecordCount, 2);
  c->Close();
}

// A constraint's TableID is written 0; files whose constraints carry the
// table's identifier (as earlier writers left them) still open and check.
TEST_F(TableDataTest, ConstraintsStoreTableIDZeroAndEitherValueIsRead) {
  TZIDConstraintDefs constraints;
  auto notNull = std::make_unique<TZIDConstraintDefNotNull>();
  notNull->ColumnName = "Name";
  constraints.Add(std::move(notNull));
  CreateSample("Fila", &constraints);
  auto c = Cursor();
  c->Open();
  TZIDIndexDef def;
  def.Name = "PId";
  def.Columns.push_back({"Id", false, false, 20});
  def.Primary = true;
  // A primary index brings a second constraint, after the not-null constraint.
  Table().AddIndex(def, *c);
  c->Close();
  Reopen();
  c = Cursor();
  c->Open();
  TZIDConstraintDefs& stored = Table().ConstraintManager()->ConstraintDefs();
  ASSERT_EQ(stored.Count(), 2);
  for (int i = 0; i < stored.Count(); ++i) {
    EXPECT_EQ(stored[i].TableID, 0) << stored[i].Name;
    EXPECT_EQ(stored[i].TableName, "Fila");
    // The table's own identifier is set in memory only. The rename below writes it to the file, as
    // older files hold it.
    stored[i].TableID = Table().TableID();
  }
  Table().RenameField("Seq", "Seq2");  // writes the metadata with the identifiers
  c->Close();
  Reopen();
  c = Cursor();
  c->Open();
  // After the reopen, the stored identifier is read back, and both the primary key check and the
  // not-null check still work.
  EXPECT_EQ(Table().ConstraintManager()->ConstraintDefs()[0].TableID, Table().TableID());
  Add(*c, 1, "a", 1);
  EXPECT_ZID_ERROR(Add(*c, 1, "b", 2), kNativePrimaryKeyViolated);
  c->Append();
  c->SetInt(0, 2);
  EXPECT_ZID_ERROR(c->Post(), kNativeNotNullViolated);
  c->Close();
}

TEST_F(TableDataTest, ChangesOfAVanishedRecordLeaveNothingHalfDone) {
  CreateSample();
  auto a = Cursor();
  auto b = Cursor();
  a->Open();
  b->Open();
  for (int i = 1; i <= 3; ++i) Add(*a, i, "n" + std::to_string(i), i);
  // Cursors a and b both stand on record 1, and b deletes it.
  a->First();  // on record 1
  b->First();
  ASSERT_TRUE(b->Delete());
  // a's record is gone: neither its update nor its delete touches an index.
  a->SetText(1, "changed");
  // UpdateRecord is called on the table directly, not through Post. Both it and Delete answer
  // false for a record that is gone.
  EXPECT_FALSE(a->Table().UpdateRecord(*a));
  EXPECT_FALSE(a->Delete());
  TZIDDiskTableData& t = Table();
  for (const char* index : {"ByName", "BySeq"}) {
    b->IndexObjectID = IndexID(t, index);
    // Each index still lists exactly the two remaining records, so neither failed call removed or
    // changed a key.
    EXPECT_EQ(b->Ints(0).size(), 2u) << index;
  }
  a->Close();
  b->Close();
}

// A change that fails in its second index leaves the record and the first
// index as they were before it.
TEST_F(TableDataTest, AFailingIndexStepUndoesTheWholeChange) {
  CreateSample();
  auto c = Cursor();
  c->Open();
  for (int i = 0; i < 4; ++i) Add(*c, i, "n" + std::to_string(i), i);
  TZIDDiskTableData& t = Table();
  const int32_t bySeq = IndexID(t, "BySeq");
  const int32_t root = t.IndexManager()->Definition(bySeq).RootPageNo;
  // Points BySeq at root -1, or back to its own root, and closes the index each time.
  auto breakSecondIndex = [&](bool broken) {
    t.IndexManager()->Definition(bySeq).RootPageNo = broken ? -1 : root;
    t.IndexManager()->CloseIndex(bySeq);
  };
  // Reads the Ids in ByName order through a separate cursor, so c keeps its own position.
  auto namesInOrder = [&] {
    auto v = Cursor();
    v->Open();
    v->IndexObjectID = IndexID(t, "ByName");
    std::vector<int32_t> ids = v->Ints(0);
    v->Close();
    return ids;
  };
  const std::vector<int32_t> before = namesInOrder();
  const int32_t changes = t.RecordManager()->TableChangeCount;

  // Each failed change leaves the session with nothing uncommitted: the
  // pages it touched went back to the last commit.
  auto nothingPending = [&] { return !tables->PageManager().HasUncommittedPages(c->SessionId()); };
  breakSecondIndex(true);
  // An insert with both indexes broken fails when it reaches BySeq with kNativeIndexInsertNoRoot.
  c->Append();
  c->SetInt(0, 50);
  c->SetText(1, "new");
  c->SetInt(2, 50);
  EXPECT_ZID_ERROR(c->Post(), kNativeIndexInsertNoRoot);
  EXPECT_TRUE(nothingPending());
  c->First();
  // Both key fields change, so the update fails while removing the old BySeq key.
  c->SetText(1, "renamed");
  c->SetInt(2, 77);
  EXPECT_ZID_ERROR(c->Post(), kNativeIndexDeleteNoRoot);
  EXPECT_TRUE(nothingPending());
  c->First();
  EXPECT_ZID_ERROR(c->Delete(), kNativeIndexDeleteNoRoot);
  EXPECT_TRUE(nothingPending());
  breakSecondIndex(false);

  // With the index restored: 4 records, the same ByName order, BySeq giving Seq 0 to 3, and
  // storage order still starting with n0 rather than "renamed".
  EXPECT_EQ(t.RecordManager()->RecordCount, 4);
  EXPECT_EQ(namesInOrder(), before);
  c->IndexObjectID = bySeq;
  EXPECT_EQ(c->Ints(2), (std::vector<int32_t>{0, 1, 2, 3}));
  // -1 selects storage order, with no index.
  c->IndexObjectID = -1;
  c->First();
  EXPECT_EQ(c->Text(1), "n0");
  t.RecordManager()->CheckTotal(c->SessionId());
  EXPECT_EQ(t.RecordManager()->TableChangeCount, changes);  // the failed changes were rolled back
  c->Close();
}

TEST_F(TableDataTest, TemporaryIndexIsRebuiltAfterAChange) {
  CreateSample();
  auto c = Cursor();
  c->Open();
  for (int i = 0; i < 5; ++i) Add(*c, i, "n", 10 - i);
  TZIDDiskTableData& t = Table();
  // A temporary descending index on Id is built from the current TableChangeCount, passed as its
  // snapshot.
  const int32_t temp = t.IndexManager()->GetOrCreateIndex(c->SessionId(), {"Id"}, {"DESC"}, {"CASE"},
                                                          t.RecordManager()->TableChangeCount);
  const TZIDIndexDef& def = t.IndexManager()->Definition(temp);
  EXPECT_EQ(def.Name.rfind("TEMPORARY_INDEX_{", 0), 0u);
  // The name is "TEMPORARY_INDEX_{" followed by 37 more characters.
  EXPECT_EQ(def.Name.size(), std::string("TEMPORARY_INDEX_{").size() + 37);
  EXPECT_TRUE(def.Temporary);
  c->IndexObjectID = temp;
  EXPECT_EQ(c->Ints(0), (std::vector<int32_t>{4, 3, 2, 1, 0}));
  // A change made through the table keeps it current...
  Add(*c, 7, "n", 0);
  // A change made through the cursor updates the temporary index and moves its snapshot to the new
  // change count.
  EXPECT_EQ(t.IndexManager()->Definition(temp).ChangeSnapshot, t.RecordManager()->TableChangeCount);
  EXPECT_EQ(c->Ints(0), (std::vector<int32_t>{7, 4, 3, 2, 1, 0}));
  // ...and one it did not see makes it stale: it is rebuilt before use.
  auto buf = c->RecordBuffer;
  test::SetInt(*t.FieldManager(), buf, 0, 9);
  RecordID id;
  ASSERT_TRUE(t.RecordManager()->InsertRecord(c->SessionId(), buf.data(), id));
  EXPECT_NE(t.IndexManager()->Definition(temp).ChangeSnapshot, t.RecordManager()->TableChangeCount);
  // Reading in the temporary index's order rebuilds it, so 9 comes first in the descending order.
  EXPECT_EQ(c->Ints(0), (std::vector<int32_t>{9, 7, 4, 3, 2, 1, 0}));
  // Temporary indexes are never written to the metadata.
  c->Close();
  // Only the cursor is closed and reopened, not the database. The temporary index is not among the
  // stored definitions.
  c->Open();
  EXPECT_EQ(Table().IndexManager()->IndexDefs().Count(), 2);
  c->Close();
}

// Many inserts, updates and deletes; after each step every index lists
// exactly the stored records in key order and the counters match.
TEST_F(TableDataTest, RandomChangesKeepIndexesAndCountersInStep) {
  CreateSample();
  auto c = Cursor();
  c->Open();
  TZIDDiskTableData& t = Table();
  // A fixed seed makes every run take the same 300 steps.
  std::mt19937 random(12345);
  std::map<int32_t, std::pair<std::string, int32_t>> model;  // Id -> (Name, Seq)
  int32_t nextId = 0;
  // Counts the expected TableChangeCount: one for each insert, update or delete.
  int32_t changes = 0;
  // Long names sharing a 12-byte prefix: the name index is cut at 8 bytes.
  // Upper-case letters and fixed-width digits collate in byte order.
  auto randomName = [&] {
    char name[32];
    // The names are 15 characters, such as "SAMEPREFIXAB07C". There are 50 × 9 = 450 of them, so
    // duplicate names occur.
    std::snprintf(name, sizeof name, "SAMEPREFIXAB%02u%c", static_cast<unsigned>(random() % 50),
                  static_cast<char>('A' + random() % 9));
    return std::string(name);
  };

  auto verify = [&](int step) {
    ASSERT_EQ(t.RecordManager()->RecordCount, static_cast<int64_t>(model.size())) << step;
    // ASSERT in this lambda returns only from the lambda. The loop checks HasFatalFailure
    // afterwards.
    ASSERT_EQ(t.RecordManager()->TableChangeCount, changes) << step;
    for (const char* index : {"ByName", "BySeq"}) {
      c->IndexObjectID = IndexID(t, index);
      std::vector<std::pair<std::string, int32_t>> seen;  // (key as text, Id)
      std::set<int32_t> ids;
      c->AtBeginning = true;
      c->AtEnd = false;
      while (c->Next()) {
        const int32_t id = c->Int(0);
        ASSERT_TRUE(model.count(id)) << step;
        ASSERT_EQ(c->Text(1), model[id].first);
        ASSERT_EQ(c->Int(2), model[id].second);
        ids.insert(id);
        // index[2] is 'N' only for "ByName". Seq is turned into text as 1000000 + Seq, so text
        // order matches number order: Seq 3 becomes "1000003", which comes before "1000012" for
        // Seq 12.
        seen.emplace_back(index[2] == 'N' ? c->Text(1) : std::to_string(1000000 + c->Int(2)), id);
      }
      ASSERT_EQ(ids.size(), model.size()) << index << " step " << step;
      // Only the keys are compared, so records with equal keys may come in any order.
      if (!std::is_sorted(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first < b.first; })) {
        std::string dump;
        for (const auto& e : seen) dump += e.first + "#" + std::to_string(e.second) + " ";
        FAIL() << index << " step " << step << ": " << dump;
      }
    }
    // Storage order is restored, which SetRecordNo in the loop uses to position.
    c->IndexObjectID = -1;
  };

  for (int step = 0; step < 300; ++step) {
    const int op = static_cast<int>(random() % 10);
    // op 0 to 4 inserts, 5 to 7 updates and 8 to 9 deletes. An insert is forced while fewer than 3
    // records exist.
    if (op < 5 || model.size() < 3) {
      const std::string name = randomName();
      const int32_t seq = static_cast<int32_t>(random() % 20);
      Add(*c, nextId, name, seq);
      model[nextId++] = {name, seq};
      ++changes;
    } else {
      // Position on a random record through storage order.
      const int64_t n = 1 + static_cast<int64_t>(random() % model.size());
      t.SetRecordNo(*c, n);
      ASSERT_EQ(t.GetRecordNo(*c), n);
      const int32_t id = c->Int(0);
      if (op < 8) {
        // Half of the updates keep the name and change only Seq.
        const std::string name = random() % 2 ? randomName() : model[id].first;
        const int32_t seq = static_cast<int32_t>(random() % 20);
        c->SetText(1, name);
        c->SetInt(2, seq);
        ASSERT_TRUE(c->Post());
        model[id] = {name, seq};
      } else {
        ASSERT_TRUE(c->Delete());
        model.erase(id);
      }
      ++changes;
    }
    verify(step);
    if (HasFatalFailure()) return;
  }
  for (const char* index : {"ByName", "BySeq"})
    t.IndexManager()->GetIndex(IndexID(t, index)).Tree().Check(c->SessionId());
  t.RecordManager()->CheckTotal(c->SessionId());
  c->Close();
}

TEST_F(TableDataTest, FindKeyAndFilteredReading) {
  CreateSample();
  auto c = Cursor();
  c->Open();
  // The names run from name10 to name21, and Seq i % 4 gives Ids 1, 5 and 9 the Seq 1 that the
  // filter below keeps.
  for (int i = 0; i < 12; ++i) Add(*c, i, "name" + std::to_string(10 + i), i % 4);
  TZIDDiskTableData& t = Table();
  std::vector<uint8_t> key = test::BlankRecord(*t.FieldManager());
  test::SetText(*t.FieldManager(), key, 1, "name15");
  // The condition covers one key field, Name, and asks for an equal key with partial false. With
  // no index chosen, FindKey refuses.
  const TZIDScanSearchCondition exact{key.data(), 1, TZIDSearchKind::skEqual, false};
  EXPECT_ZID_ERROR(t.FindKey(*c, exact), kNativeNoIndexForKey);
  c->IndexObjectID = IndexID(t, "ByName");
  ASSERT_TRUE(t.FindKey(*c, exact));
  // "name15" is i = 5, so Id 5.
  EXPECT_EQ(c->Int(0), 5);
  test::SetText(*t.FieldManager(), key, 1, "name2");
  // With partial true, "name2" matches "name20" and "name21", and the first one found is "name20".
  const TZIDScanSearchCondition prefix{key.data(), 1, TZIDSearchKind::skEqual, true};
  ASSERT_TRUE(t.FindKey(*c, prefix));
  EXPECT_EQ(c->Text(1), "name20");
  test::SetText(*t.FieldManager(), key, 1, "zzz");
  EXPECT_FALSE(t.FindKey(*c, exact));

  // A filter: only Seq == 1. Storage order goes through the bitmap, index
  // order skips; counts and numbers count the visible records only.
  c->Filter = [&](const uint8_t* r) {
    int32_t seq = 0;
    // GetFieldData answers false for NULL, so a record with no Seq is filtered out.
    return t.FieldManager()->GetFieldData(2, r, &seq) && seq == 1;
  };
  c->IndexObjectID = -1;
  EXPECT_EQ(c->Ints(0), (std::vector<int32_t>{1, 5, 9}));
  // RecordCount through the cursor counts only the 3 visible records.
  EXPECT_EQ(t.RecordCount(*c), 3);
  // Record number 2 among the visible records is Id 5.
  t.SetRecordNo(*c, 2);
  EXPECT_EQ(c->Int(0), 5);
  EXPECT_EQ(t.GetRecordNo(*c), 2);
  Add(*c, 13, "name99", 1);  // a new visible record joins the bitmap
  EXPECT_EQ(c->Ints(0), (std::vector<int32_t>{1, 5, 9, 13}));
  c->IndexObjectID = IndexID(t, "BySeq");
  EXPECT_EQ(c->Ints(0).size(), 4u);
  // Under BySeq, position 4 is the last of the four visible records.
  t.SetRecordNo(*c, 4);
  EXPECT_EQ(t.GetRecordNo(*c), 4);
  c->Close();
}

TEST_F(TableDataTest, OpeningForRepairRebuildsAPageIndexThatDisagrees) {
  auto c = FortyRecordsWithCountersThatDisagree();

  c->Open();
  // Without RepairRequested, the open keeps the stored count of 5.
  EXPECT_EQ(Table().RecordManager()->RecordCount, 5);  // a plain open trusts the counters
  c->Close();
  c->RepairRequested = true;
  c->Open();
  // The repair open counts all 40 records.
  EXPECT_EQ(Table().RecordManager()->RecordCount, 40);
  Table().RecordManager()->CheckTotal(c->SessionId());
  EXPECT_EQ(c->Ints(0).size(), 40u);
  c->Close();
  // Cleared so that the opens that follow are plain ones.
  c->RepairRequested = false;
  Reopen();
  c = Cursor();
  c->Open();
  EXPECT_EQ(Table().RecordManager()->RecordCount, 40);  // the repair was written
  c->Close();
}

// A record page of the table past the file's last used page (a big
// transaction's pages written out before a commit that never came, then the
// process killed) holds rows nobody committed: the free-space map holds it
// free, and the repair leaves it out.
TEST_F(TableDataTest, RepairLeavesOutRecordPagesTheFreeSpaceMapHoldsFree) {
  auto c = FortyRecordsWithCountersThatDisagree();
  // The table's identifier is kept, then everything is closed so that the file can be rewritten.
  const int32_t tableID = Table().TableID();
  tables.reset();
  db.reset();

  const std::string path = dir.File("tables.zid");
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int32_t total = 0, lastUsed = 0;
  // total and lastUsed are read from the file header at bytes 30 and 34.
  std::memcpy(&total, &bytes[30], 4);
  std::memcpy(&lastUsed, &bytes[34], 4);
  // The last page of the last extent (the repair's new index takes the
  // first free ones).
  ASSERT_GT(total, lastUsed + 2) << "too few unused pages in the last extent";
  // Page p starts at 380 + p × 4096, so page 2 starts at 8572. The spare page is page total - 1.
  constexpr size_t kPageStart = 380, kPage = 4096;
  const size_t spare = kPageStart + size_t(total - 1) * kPage;
  ASSERT_LE(spare + kPage, bytes.size());
  int copied = 0;
  // Finds the first used page with the "ZIDP" marker, the type value 10 and this table as owner,
  // and copies it over the spare page.
  for (int32_t p = 1; p <= lastUsed && !copied; ++p) {
    const size_t at = kPageStart + size_t(p) * kPage;
    uint16_t type = 0;
    int32_t owner = 0;
    std::memcpy(&type, &bytes[at + 8], 2);
    std::memcpy(&owner, &bytes[at + 22], 4);
    if (std::memcmp(&bytes[at], "ZIDP", 4) != 0 || type != 10 || owner != tableID) continue;
    std::copy_n(bytes.begin() + std::ptrdiff_t(at), kPage, bytes.begin() + std::ptrdiff_t(spare));
    ++copied;
  }
  ASSERT_EQ(copied, 1);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }

  Open();
  c = Cursor();
  c->RepairRequested = true;
  // The count stays 40, so the rows of the copied page are not counted a second time.
  c->Open();
  EXPECT_EQ(Table().RecordManager()->RecordCount, 40);
  EXPECT_EQ(c->Ints(0).size(), 40u);
  c->Close();
}

TEST_F(TableDataTest, RenameAndDeleteTables) {
  CreateSample("Old");
  auto c = Cursor("Old");
  c->Open();
  auto r = Cursor("Old");
  // Renaming needs the table alone, so it is refused while c holds it open.
  EXPECT_ZID_ERROR(Table("Old").RenameTable("New", *r), kNativeExclusiveOtherCursor);
  auto d = Cursor("Old");
  // Deleting is refused while the table is open.
  EXPECT_ZID_ERROR(Table("Old").DeleteTable(*d), kNativeDeleteOpenTable);
  Add(*c, 1, "x", 1);
  c->Close();
  Table("Old").RenameTable("New", *r);
  // Releases the object that was looked up under the old name. Only "New" exists afterwards.
  tables->FreeTableData(Table("Old"));
  EXPECT_FALSE(tables->TableExists("Old"));
  EXPECT_TRUE(tables->TableExists("New"));
  auto n = Cursor("New");
  n->Open();
  EXPECT_EQ(n->Ints(0), std::vector<int32_t>{1});
  n->Close();
  const int32_t pagesBefore = db->Pages().PageCount();
  Table("New").DeleteTable(*n);
  tables->FreeTableData(Table("New"));
  EXPECT_FALSE(tables->TableExists("New"));
  // Deleting the table does not grow the page count.
  EXPECT_LE(db->Pages().PageCount(), pagesBefore);
  Reopen();
  // After the reopen, no table is listed.
  EXPECT_TRUE(tables->ListTableNames().empty());
}

}  // namespace
}  // namespace zid
