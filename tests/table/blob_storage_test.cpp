// BLOB storage on a real database file: small items on shared pages and
// large values with their page lists, byte for byte as stored; values
// stored, replaced, cleared and deleted through the record operations, all
// or nothing with the record and its indexes; and a randomized run against
// an in-memory model with the storage checked after every batch and no
// BLOB page leaked at the end.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "common/byte_order.h"
#include "common/native_codes.h"
#include "compress/compression.h"
#include "disk/disk_page_manager.h"
#include "table/blob_check.h"
#include "table/blob_field_stream.h"
#include "table/blob_manager.h"
#include "table/database_data.h"
#include "table/small_blob_page.h"
#include "table_cursor.h"
#include "zid_error.h"

namespace zid {
namespace {

using test::TestCursor;

// One BLOB column for Create: its name, data type, compression algorithm and mode, and block size,
// each copied as given into the field definition.
struct BlobFieldDesc {
  const char* name;
  uint8_t dataType;
  uint8_t algorithm;
  uint8_t mode;
  int32_t blockSize;
};

// Text-like bytes that compress, with some noise so they are not trivial.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* kWords[] = {"Vostrelinha ", "CAIS 1 ", "Bascula ", "Portaria ", "00-00-0000 ", "AB-12-CD "};
  std::vector<uint8_t> v;
  // The loop can pass n by at most one word and one noise byte (12 + 1 bytes for the longest
  // word), so n + 16 is always enough room.
  v.reserve(n + 16);
  while (v.size() < n) {
    const char* w = kWords[rng() % 6];
    v.insert(v.end(), w, w + std::strlen(w));
    // About one word in three is followed by a random byte, so the text is not a plain repeat of
    // six words.
    if (rng() % 3 == 0) v.push_back(static_cast<uint8_t>(rng()));
  }
  // Cuts the overshoot of the last word so exactly n bytes are returned.
  v.resize(n);
  return v;
}

// Each test gets a fresh folder and database file with a table "Docs", which Create defines and
// opens a cursor on; the helpers below all work on that cursor's record buffer.
class BlobStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserLocaleName("en_US");
    // The database file lives inside dir, so it goes with the folder when the test ends.
    db = std::make_unique<test::OpenedDatabase>(dir.File("blobs.zid"));
    tables = std::make_unique<TZIDDatabaseData>(*db->data);
  }
  TZIDDiskTableData& Table() { return tables->FindOrCreateTableData("Docs"); }
  TZIDDiskPageManager& Pages() { return *tables->DiskPageManager(); }

  // Id INTEGER (indexed) followed by the BLOB fields.
  void Create(std::initializer_list<BlobFieldDesc> blobs) {
    TZIDFieldDefs fields;
    TZIDFieldDef& id = fields.InternalAddCreated();
    id.Name = "Id";
    id.SetType(kDtInteger, 0);
    for (const BlobFieldDesc& b : blobs) {
      TZIDFieldDef& f = fields.InternalAddCreated();
      f.Name = b.name;
      f.SetType(b.dataType, 0);
      f.BlobCompressionAlgorithm = b.algorithm;
      f.BlobCompressionMode = b.mode;
      f.BlobBlockSize = b.blockSize;
    }
    TZIDIndexDefs indexes;
    TZIDIndexDef& byId = indexes.InternalAddCreated();
    byId.Name = "ById";
    byId.Columns.push_back({"Id", false, false, 20});
    Table().CreateTable(fields, indexes, TZIDConstraintDefs{});
    cursor = std::make_unique<TestCursor>(db->session, Table());
    // The cursor is opened only after the table exists, so no test can use it before Create.
    cursor->Open();
  }
  void TearDown() override {
    // The cursor is null when a test never called Create or reset it itself, as the damaged-pages
    // and cache tests do.
    if (cursor) cursor->Close();
  }

  void Write(int field, const std::vector<uint8_t>& data) {
    TZIDDiskTableData& t = Table();
    // An empty value is written as an empty TZIDBlobValue instead of through a stream; the update
    // test shows this makes the field NULL after Post.
    if (data.empty()) {
      t.WriteBlobRaw(*cursor, cursor->RecordBuffer.data(), field, TZIDBlobValue{});
      return;
    }
    auto stream = t.OpenBlob(*cursor, cursor->RecordBuffer.data(), field, true);
    // A failed ASSERT here leaves only Write; the calling test goes on running.
    ASSERT_EQ(stream->Write(data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
    // Closing the stream puts the value into the record buffer; it reaches the table only when the
    // caller posts the record.
    t.CloseBlob(*cursor, cursor->RecordBuffer.data(), *stream);
  }
  std::optional<std::vector<uint8_t>> Read(int field) {
    // A NULL field gives nullopt, so a missing value stays distinct from a stored one.
    if (Table().FieldManager()->IsFieldNull(cursor->RecordBuffer.data(), field)) return std::nullopt;
    auto stream = Table().OpenBlob(*cursor, cursor->RecordBuffer.data(), field, false);
    std::vector<uint8_t> out(static_cast<size_t>(stream->Size()));
    // EXPECT rather than ASSERT, because gtest allows ASSERT only in functions that return void.
    EXPECT_EQ(stream->Read(out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(out.size()));
    return out;
  }
  // Sets the cursor onto a record by id and clears both end flags, so Refresh loads that record;
  // the result is Refresh's, which the damaged-pages test uses to skip records it cannot load.
  bool Goto(const RecordID& id) {
    cursor->CurrentRecordID = id;
    cursor->AtBeginning = cursor->AtEnd = false;
    return cursor->Refresh();
  }
  // The reference as held in the current record buffer: a small item has an ItemID of its slot,
  // and a large value has ItemID -1.
  TZIDBlobReference Reference(int field) {
    return Table().BlobManager().GetReference(cursor->RecordBuffer.data(), field);
  }
  // Faults of the storage check, and the BLOB pages used in the free-space
  // map that no value reaches (or reached pages that are free).
  std::vector<std::string> Check() {
    std::vector<std::string> faults;
    std::set<PageNo> reached;
    ZIDCheckTableBlobs(Table(), cursor->SessionId(), "Docs", faults, reached);
    TZIDDatabaseFreeSpaceManager& freeSpace = Pages().FreeSpace();
    for (PageNo p = 1; p < freeSpace.TotalPageCount(); ++p) {
      if (freeSpace.IsMapPage(p)) continue;
      const bool used = freeSpace.IsPageUsed(p);
      // A page that some value reaches must be marked used in the free-space map.
      if (reached.count(p) && !used) faults.push_back("page " + std::to_string(p) + " is reached but free");
      // Only pages that are used and reached by no value go on; they are read to see whether they
      // are BLOB pages, and a page that fails to read or has another type is not reported.
      if (!used || reached.count(p)) continue;
      TZIDPage page(Pages());
      page.SetPageNo(p);
      if (Pages().ReadPage(page) && page.GetPageType() == kTableBlobPage)
        faults.push_back("BLOB page " + std::to_string(p) + " is used but no value reaches it");
    }
    return faults;
  }

  // Declared first, so it is destroyed last, after the cursor, tables and database that use the
  // file inside it.
  test::TempDir dir{"zidtable"};
  std::unique_ptr<test::OpenedDatabase> db;
  std::unique_ptr<TZIDDatabaseData> tables;
  std::unique_ptr<TestCursor> cursor;
};

// ---- the stored forms ----

TEST_F(BlobStorageTest, SmallItemsShareAPageAndMoveUpWhenOneGoes) {
  Create({{"Data", kDtBlob, 0, 0, 102400}});
  TZIDDiskBlobManager& blobs = Table().BlobManager();
  const SessionID s = cursor->SessionId();
  // The byte counts in these tests assume 4056 bytes of data per page.
  ASSERT_EQ(Pages().PageDataSize(), 4056);
  TZIDBlobValue value;
  value.PlainSize = 100;
  value.Data = Bytes(100, 1);
  const TZIDBlobReference first = blobs.StoreValue(s, value);
  value.Data = Bytes(100, 2);
  const TZIDBlobReference second = blobs.StoreValue(s, value);
  EXPECT_EQ(first.ItemID, 0);
  EXPECT_EQ(second.ItemID, 1);
  EXPECT_EQ(first.Page, second.Page);
  // Two items of 100 bytes take 244 bytes, so each item costs its 100 bytes plus 22.
  EXPECT_EQ(blobs.PageIndex().UsedBytes(s, first.Page), 244);

  blobs.DeleteValue(s, first);
  // One item left: 100 + 22 = 122.
  EXPECT_EQ(blobs.PageIndex().UsedBytes(s, first.Page), 122);
  {
    PagePin pin = PagePin::Get(Pages(), s, second.Page, true, kTableBlobPage);
    TZIDSmallBlobPage view(pin.Data(), Pages().PageDataSize());
    EXPECT_EQ(view.BlobCount(), 1);
    // Item 1 keeps its ItemID after item 0 goes, but its bytes now start at position 2, where
    // BytesAt reads them.
    EXPECT_EQ(view.Find(1), 2);  // the second item moved to the front
    EXPECT_EQ(std::vector<uint8_t>(view.BytesAt(2), view.BytesAt(2) + 100), Bytes(100, 2));
  }
  // A reference to an item already deleted raises rather than freeing whatever item now has that
  // place.
  EXPECT_ZID_ERROR(blobs.DeleteValue(s, first), kNativeBlobFieldNotFound);
  blobs.DeleteValue(s, second);  // the last item frees the page
  // -1: the page index no longer lists the page.
  EXPECT_EQ(blobs.PageIndex().UsedBytes(s, second.Page), -1);
  tables->Commit(s);
  // After the commit the page is either past the end of the file or marked free.
  EXPECT_TRUE(second.Page >= Pages().FreeSpace().TotalPageCount() || !Pages().FreeSpace().IsPageUsed(second.Page));
}

TEST_F(BlobStorageTest, StoredSizesPickTheFormAndALargeValueKeepsItsPageList) {
  Create({{"Data", kDtBlob, 0, 0, 102400}});
  TZIDDiskBlobManager& blobs = Table().BlobManager();
  const SessionID s = cursor->SessionId();
  TZIDBlobValue value;
  value.PlainSize = 4031;
  value.Data = Bytes(4031, 3);
  EXPECT_NE(blobs.StoreValue(s, value).ItemID, -1);  // 4031 + 24 < 4056: small
  value.PlainSize = 4032;
  value.Data = Bytes(4032, 4);
  // 4032 + 24 = 4056 is not below the page's 4056 bytes, so the value is stored large with ItemID
  // -1.
  EXPECT_EQ(blobs.StoreValue(s, value).ItemID, -1);

  value.PlainSize = 10000;
  value.BlockCount = 0;
  value.Data = Bytes(10000, 5);
  const TZIDBlobReference large = blobs.StoreValue(s, value);
  ASSERT_EQ(large.ItemID, -1);
  std::vector<PageNo> pages = blobs.ValuePages(s, large);
  // 10000 bytes fill two pages (8112) and leave 1888 on the third, where the page list starts at
  // 1920.
  ASSERT_EQ(pages.size(), 3u);  // three data pages, the list on the third
  {
    PagePin first = PagePin::Get(Pages(), s, large.Page, true, kTableBlobPage);
    // As read here, the first page holds the plain size at 6, the page of the list at 22, the
    // list's offset on that page at 26 and the number of pages in the list at 28.
    EXPECT_EQ(LoadLE<int64_t>(first.Data() + 6), 10000);
    EXPECT_EQ(LoadLE<int32_t>(first.Data() + 22), pages[2]);
    EXPECT_EQ(LoadLE<uint16_t>(first.Data() + 26), 1920);
    EXPECT_EQ(LoadLE<int32_t>(first.Data() + 28), 3);
    PagePin third = PagePin::Get(Pages(), s, pages[2], true, kTableBlobPage);
    // The list holds the value's pages in order, four bytes each, at 1920, 1924 and 1928.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(LoadLE<int32_t>(third.Data() + 1920 + 4 * i), pages[i]);
  }
  TZIDBlobValue back;
  ASSERT_TRUE(blobs.ReadValue(s, large, back));
  EXPECT_EQ(back.Data, value.Data);
  EXPECT_EQ(back.PlainSize, 10000);

  // A list longer than the room after the bytes goes on linked pages.
  value.Data = Bytes(4056 * 1100, 6);
  value.PlainSize = static_cast<int64_t>(value.Data.size());
  const TZIDBlobReference huge = blobs.StoreValue(s, value);
  pages = blobs.ValuePages(s, huge);
  EXPECT_EQ(pages.size(), 1101u + 1u);  // 1101 data pages, the list on the last and one more
  ASSERT_TRUE(blobs.ReadValue(s, huge, back));
  EXPECT_EQ(back.Data, value.Data);
  blobs.DeleteValue(s, huge);
  blobs.DeleteValue(s, large);
  tables->Commit(s);
  TZIDDatabaseFreeSpaceManager& freeSpace = Pages().FreeSpace();
  // Each page of the deleted value, list pages included, is free after the commit.
  for (PageNo p : pages) EXPECT_TRUE(p >= freeSpace.TotalPageCount() || !freeSpace.IsPageUsed(p)) << p;
}

TEST_F(BlobStorageTest, WithoutABlobPageIndexEveryValueHasPagesOfItsOwn) {
  Create({{"Data", kDtBlob, 0, 0, 102400}});
  TZIDDiskBlobManager& blobs = Table().BlobManager();
  const SessionID s = cursor->SessionId();
  const int32_t root = blobs.IndexRoot();
  // With the page index's root set to -1 there is no shared page to place a small item on, so even
  // 30 bytes get a page of their own.
  blobs.SetIndexRoot(-1);
  TZIDBlobValue value;
  value.PlainSize = 30;
  value.Data = Bytes(30, 8);
  const TZIDBlobReference reference = blobs.StoreValue(s, value);
  EXPECT_EQ(reference.ItemID, -1);
  EXPECT_EQ(blobs.ValuePages(s, reference).size(), 1u);
  TZIDBlobValue back;
  ASSERT_TRUE(blobs.ReadValue(s, reference, back));
  EXPECT_EQ(back.Data, value.Data);
  blobs.DeleteValue(s, reference);
  // The root is put back and the session rolled back, so the table is left as Create made it.
  blobs.SetIndexRoot(root);
  Pages().Rollback(s);
}

TEST_F(BlobStorageTest, DamagedReferencesRaiseInsteadOfReadingForeignPages) {
  Create({{"Data", kDtBlob, kCompressionZlib, 6, 102400}});
  TZIDDiskBlobManager& blobs = Table().BlobManager();
  const SessionID s = cursor->SessionId();
  TZIDBlobValue value;
  value.PlainSize = 9000;
  value.Data = Bytes(9000, 7);
  const TZIDBlobReference large = blobs.StoreValue(s, value);
  tables->Commit(s);
  TZIDBlobValue back;
  const PageNo recordIndexRoot = Table().RecordManager()->PageIndexRoot();
  // The record index's root page is a real page but not a BLOB page.
  EXPECT_ZID_ERROR(blobs.ReadValue(s, {recordIndexRoot, -1}, back), kNativeWrongPageType);  // not a BLOB page
  // Page 50 past the end cannot be read; the ItemID of 3 does not matter here.
  EXPECT_ZID_ERROR(blobs.ReadValue(s, {Pages().PageCount() + 50, 3}, back), kNativePageRead);
  {
    PagePin first = PagePin::Get(Pages(), s, large.Page, true, kTableBlobPage);
    StoreLE<int32_t>(first.Data() + 28, 7);  // a list that does not fit the size
    first.MarkDirty();
  }
  // Both reading and deleting stop at the bad list rather than follow it to other pages.
  EXPECT_ZID_ERROR(blobs.ReadValue(s, large, back), kNativeBadSmallBlobPage);
  EXPECT_ZID_ERROR(blobs.DeleteValue(s, large), kNativeBadSmallBlobPage);
  // Drops the uncommitted damage to the first page.
  Pages().Rollback(s);
}

// ---- through the record operations ----

TEST_F(BlobStorageTest, AnUnreadableValueDoesNotKeepItsRecordFromGoing) {
  Create({{"Data", kDtBlob, 0, 0, 102400}});
  cursor->Append();
  cursor->SetInt(0, 1);
  Write(1, Bytes(9000, 40));
  ASSERT_TRUE(cursor->Post());
  const RecordID id = cursor->CurrentRecordID;
  ASSERT_TRUE(Goto(id));
  const TZIDBlobReference large = Reference(1);
  {
    PagePin first = PagePin::Get(Pages(), cursor->SessionId(), large.Page, true, kTableBlobPage);
    // A page count of 9 for a value of 9000 bytes, which the first test's numbers put at three
    // pages.
    StoreLE<int32_t>(first.Data() + 28, 9);
    first.MarkDirty();
  }
  // Committed, so the damage is what the delete below finds.
  tables->Commit(cursor->SessionId());
  EXPECT_ZID_ERROR(Read(1), kNativeBadSmallBlobPage);
  ASSERT_TRUE(Goto(id));
  ASSERT_TRUE(cursor->Delete());  // the record goes; the damaged value's pages stay for a repair
  EXPECT_EQ(Table().RecordManager()->RecordCount, 0);
  // The damaged value's pages are still used but reached by no value, so Check reports them.
  EXPECT_FALSE(Check().empty());
}

// A value that reads whole but whose page the BLOB page index no longer
// lists: freeing it fails after its item left the page. The delete fails
// with the engine's error and leaves record and value as they were,
// instead of going on with the value half freed.
TEST_F(BlobStorageTest, AFailureWhileFreeingAReadableValueFailsTheDelete) {
  Create({{"Data", kDtBlob, 0, 0, 102400}});
  const std::vector<uint8_t> data = Bytes(60, 41);
  cursor->Append();
  cursor->SetInt(0, 1);
  Write(1, data);
  ASSERT_TRUE(cursor->Post());
  const RecordID id = cursor->CurrentRecordID;
  ASSERT_TRUE(Goto(id));
  const TZIDBlobReference small = Reference(1);
  ASSERT_NE(small.ItemID, -1);
  TZIDBTreeBlobPageIndex& index = Table().BlobManager().PageIndex();
  const SessionID s = cursor->SessionId();
  // Removing all of the page's bytes takes the page out of the index (-1) while the item itself
  // stays on the page.
  index.RemoveBytes(s, small.Page, index.UsedBytes(s, small.Page));
  ASSERT_EQ(index.UsedBytes(s, small.Page), -1);
  tables->Commit(s);
  ASSERT_TRUE(Goto(id));
  EXPECT_THROW(cursor->Delete(), EZIDException);
  // The record is still there after the failed delete, and its value still reads whole.
  EXPECT_EQ(Table().RecordManager()->RecordCount, 1);
  ASSERT_TRUE(Goto(id));
  EXPECT_EQ(Read(1), data);
}

TEST_F(BlobStorageTest, APpmFieldStoresItsValuesInPpmBlocksAndReadsThemBack) {
  // Blocks of 64 KB at mode 2: a value of three and a half blocks, one of a
  // single byte, and an empty one.
  Create({{"Ppm", kDtWideMemo, kCompressionPpm, 2, 65536}});
  // 229376 bytes are 3.5 blocks of 65536; the empty value is written as NULL.
  const std::vector<std::vector<uint8_t>> values = {Bytes(229376, 41), Bytes(1, 42), {}};
  std::vector<RecordID> ids;
  for (size_t i = 0; i < values.size(); ++i) {
    cursor->Append();
    cursor->SetInt(0, static_cast<int32_t>(i));
    Write(1, values[i]);
    ASSERT_TRUE(cursor->Post());
    ids.push_back(cursor->CurrentRecordID);
  }
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(Goto(ids[i]));
    // The empty value reads back as NULL, not as zero bytes.
    EXPECT_EQ(Read(1), values[i].empty() ? std::nullopt : std::optional(values[i])) << i;
  }
  EXPECT_TRUE(Check().empty());
}

TEST_F(BlobStorageTest, ValuesFollowTheirRecordsThroughInsertUpdateAndDelete) {
  // A small uncompressed memo, and a zlib BLOB of 50000 bytes in blocks of 16384.
  Create({{"Memo", kDtMemo, 0, 0, 102400}, {"Data", kDtBlob, kCompressionZlib, 6, 16384}});
  const std::vector<uint8_t> memo = Bytes(300, 8), data = Bytes(50000, 9);
  cursor->Append();
  cursor->SetInt(0, 1);
  Write(1, memo);
  Write(2, data);
  ASSERT_TRUE(cursor->Post());
  // Values held for the stream writes are no longer cached once Post has stored them.
  EXPECT_EQ(Table().BlobManager().CachedCount(), 0u);
  const RecordID id = cursor->CurrentRecordID;
  ASSERT_TRUE(Goto(id));
  EXPECT_EQ(Read(1), memo);
  EXPECT_EQ(Read(2), data);
  const TZIDBlobReference memoRef = Reference(1), dataRef = Reference(2);
  // 300 bytes are stored as a small item.
  EXPECT_NE(memoRef.ItemID, -1);

  // An update that leaves the BLOBs alone keeps their references.
  cursor->SetInt(0, 2);
  ASSERT_TRUE(cursor->Post());
  ASSERT_TRUE(Goto(id));
  EXPECT_EQ(Reference(1), memoRef);
  EXPECT_EQ(Reference(2), dataRef);

  // A new value replaces the old one; an empty one makes the field NULL.
  const std::vector<uint8_t> bigger = Bytes(3'000'000, 10);
  Write(2, bigger);
  Write(1, {});
  ASSERT_TRUE(cursor->Post());
  ASSERT_TRUE(Goto(id));
  EXPECT_EQ(Read(1), std::nullopt);
  EXPECT_EQ(Reference(1).HasValue(), false);
  EXPECT_EQ(Read(2), bigger);
  EXPECT_EQ(Reference(2).ItemID, -1);
  // The replaced data value and the cleared memo leave no page behind.
  EXPECT_TRUE(Check().empty());

  ASSERT_TRUE(cursor->Delete());
  std::vector<std::string> faults = Check();
  // gtest builds the message only when the expectation fails, so front() is called only when
  // faults is not empty.
  EXPECT_TRUE(faults.empty()) << faults.front();
  // The memo's page had only that one item, so it is gone from the page index.
  EXPECT_EQ(Table().BlobManager().PageIndex().UsedBytes(cursor->SessionId(), memoRef.Page), -1);
}

TEST_F(BlobStorageTest, AFailedChangeLeavesNoValueAndNoPageBehind) {
  Create({{"Data", kDtBlob, kCompressionBzip, 1, 102400}});
  TZIDDiskTableData& t = Table();
  cursor->Append();
  cursor->SetInt(0, 1);
  Write(1, Bytes(2000, 11));
  ASSERT_TRUE(cursor->Post());
  const RecordID id = cursor->CurrentRecordID;
  // ObjectID of ById, the table's only index.
  const int32_t byId = t.IndexManager()->IndexDefs()[0].ObjectID;
  const int32_t root = t.IndexManager()->Definition(byId).RootPageNo;
  // A root of -1 makes any write into ById fail; the open index is closed each time the root is
  // changed.
  auto breakIndex = [&](bool broken) {
    t.IndexManager()->Definition(byId).RootPageNo = broken ? -1 : root;
    t.IndexManager()->CloseIndex(byId);
  };
  // Inside a transaction nothing is rolled back for us: the change itself
  // must take back what it stored.
  for (bool transaction : {false, true}) {
    db->session.inTransaction = transaction;
    breakIndex(true);
    cursor->Append();
    cursor->SetInt(0, 50);
    // A new record with a 200000-byte value whose Post fails at the index.
    Write(1, Bytes(200000, 12));
    EXPECT_THROW(cursor->Post(), EZIDException);
    ASSERT_TRUE(Goto(id));
    // An update of the stored record with a new value and a new Id, which again needs the broken
    // index.
    Write(1, Bytes(7000, 13));
    cursor->SetInt(0, 60);
    EXPECT_THROW(cursor->Post(), EZIDException);
    breakIndex(false);
    db->session.inTransaction = false;
    tables->Commit(cursor->SessionId());
    // Drops values still cached from the two failed posts before the record is loaded again.
    t.BlobManager().DropAllCached(cursor->RecordBuffer.data(), true);
    ASSERT_TRUE(Goto(id));
    // The stored value is the original one, and Check shows neither failed value left any page.
    EXPECT_EQ(Read(1), Bytes(2000, 11)) << transaction;
    std::vector<std::string> faults = Check();
    EXPECT_TRUE(faults.empty()) << transaction << ": " << faults.front();
  }
  // Neither failed append added a record.
  EXPECT_EQ(t.RecordManager()->RecordCount, 1);
}

TEST_F(BlobStorageTest, EmptyingTheTableFreesEveryBlobPage) {
  Create({{"Data", kDtBlob, 0, 0, 102400}});
  for (int i = 0; i < 6; ++i) {
    cursor->Append();
    cursor->SetInt(0, i);
    // Alternates 500 bytes (small items) and 20000 bytes (large values with page lists).
    Write(1, Bytes(i % 2 ? 20000 : 500, 20 + i));
    ASSERT_TRUE(cursor->Post());
  }
  Table().EmptyTable(*cursor);
  std::vector<std::string> faults = Check();
  EXPECT_TRUE(faults.empty()) << faults.front();
}

// ---- damaged BLOB pages ----

// Whatever bytes of BLOB pages are damaged, reading, checking and deleting
// the records end normally or with the engine's error.
TEST_F(BlobStorageTest, DamagedBlobPagesEndNormallyOrWithTheEngineError) {
  Create({{"Raw", kDtBlob, 0, 0, 102400},
          {"Memo", kDtMemo, kCompressionZlib, 1, 8192},
          {"Bz", kDtBlob, kCompressionBzip, 1, 102400}});
  for (int i = 0; i < 10; ++i) {
    cursor->Append();
    cursor->SetInt(0, i);
    // Sizes differ per field and per record, so the file holds small items, large values and page
    // lists of each compression.
    Write(1, Bytes(i % 3 ? 300 + i : 9000 + 100 * i, 50 + i));
    Write(2, Bytes(i % 2 ? 20000 : 700, 60 + i));
    Write(3, Bytes(i % 4 ? 1500 : 300000, 70 + i));
    ASSERT_TRUE(cursor->Post());
  }
  std::vector<int64_t> blobOffsets;
  TZIDDatabaseFreeSpaceManager& freeSpace = Pages().FreeSpace();
  for (PageNo p = 1; p < freeSpace.TotalPageCount(); ++p) {
    if (freeSpace.IsMapPage(p) || !freeSpace.IsPageUsed(p)) continue;
    TZIDPage page(Pages());
    page.SetPageNo(p);
    // Offsets in the file of every used BLOB page, the only pages damaged below.
    if (Pages().ReadPage(page) && page.GetPageType() == kTableBlobPage) blobOffsets.push_back(Pages().PageOffset(p));
  }
  ASSERT_GT(blobOffsets.size(), 10u);
  const int pageSize = Pages().PageSize();
  // Everything on the file is closed, in the order of its dependents first, before the file's
  // bytes are read.
  cursor->Close();
  cursor.reset();
  tables.reset();
  db.reset();
  const std::string clean = dir.File("blobs.zid"), damaged = dir.File("damaged.zid");
  std::ifstream in(clean, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Sixty fixed seeds, so any failing copy can be made again.
  for (uint32_t seed = 0; seed < 60; ++seed) {
    std::mt19937 rng(seed);
    std::vector<char> copy = bytes;
    // One to four damaged spots per copy.
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
      const int64_t page = blobOffsets[rng() % blobOffsets.size()];
      // The spot falls in the page from byte 40 to its last byte.
      const int64_t at = page + 40 + static_cast<int64_t>(rng() % static_cast<uint32_t>(pageSize - 40));
      // One time in three the byte becomes 0xFF, otherwise a random value.
      copy[static_cast<size_t>(at)] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
      // Half the time the next byte is zeroed too, or the same byte when it is the page's last.
      if (rng() % 2) copy[static_cast<size_t>(at + 1 < page + pageSize ? at + 1 : at)] = 0;
    }
    // The temporary stream is closed at the end of this statement, before the copy is opened.
    std::ofstream(damaged, std::ios::binary | std::ios::trunc)
        .write(copy.data(), static_cast<std::streamsize>(copy.size()));
    test::OpenedDatabase opened(damaged);
    TZIDDatabaseData data(*opened.data);
    TestCursor c(opened.session, data.FindOrCreateTableData("Docs"));
    c.Open();
    TZIDDiskTableData& t = c.Table();
    std::vector<RecordID> ids;
    // Records are listed first and then visited by id, so the walk does not depend on reading
    // damaged values.
    for (c.First(); !c.AtEnd; c.Next()) ids.push_back(c.CurrentRecordID);
    for (const RecordID& id : ids) {
      c.CurrentRecordID = id;
      c.AtBeginning = c.AtEnd = false;
      if (!c.Refresh()) continue;
      for (int f = 1; f <= 3; ++f) {
        try {
          auto stream = t.OpenBlob(c, c.RecordBuffer.data(), f, false);
          // The read is capped at 64 << 20 bytes (64 MB), so a damaged size cannot ask for more.
          std::vector<uint8_t> out(static_cast<size_t>(std::min<int64_t>(stream->Size(), 64 << 20)));
          stream->Read(out.data(), static_cast<int64_t>(out.size()));
        } catch (const EZIDException&) {}
      }
    }
    std::vector<std::string> faults;
    std::set<PageNo> reached;
    // Its faults are not checked; only that the check ends normally or with the engine's error.
    ZIDCheckTableBlobs(t, c.SessionId(), "Docs", faults, reached);
    for (const RecordID& id : ids) {
      c.CurrentRecordID = id;
      c.AtBeginning = c.AtEnd = false;
      try {
        c.Delete();
      } catch (const EZIDException&) {}
    }
    c.Close();
  }
}

// ---- randomized, against a model ----

TEST_F(BlobStorageTest, RandomChangesMatchAModelAndLeakNoPage) {
  Create({{"Raw", kDtBlob, 0, 0, 102400},
          {"Memo", kDtMemo, kCompressionZlib, 1, 32768},
          {"Bz", kDtBlob, kCompressionBzip, 1, 102400},
          {"Ppm", kDtWideMemo, kCompressionPpm, 2, 65536}});
  const int blobFields = 4;
  using Values = std::vector<std::optional<std::vector<uint8_t>>>;
  // For each Id, the record id and the expected value of each BLOB field, nullopt for NULL.
  std::map<int32_t, std::pair<RecordID, Values>> model;  // by Id
  // A fixed seed, so every run makes the same changes.
  std::mt19937 rng(20261213);
  // 15 in 100 sizes are empty, 55 below 4000, 27 from 4000 to 63999, and 3 from 500000 to 2999999.
  auto size = [&] {
    const uint32_t r = rng() % 100;
    if (r < 15) return size_t{0};
    if (r < 70) return size_t{rng() % 4000};
    if (r < 97) return size_t{4000 + rng() % 60000};
    return size_t{500000 + rng() % 2'500'000};
  };
  int32_t nextId = 0;
  for (int batch = 0; batch < 12; ++batch) {
    for (int op = 0; op < 40; ++op) {
      // Until the model holds five records every change is an append; after that, appends, updates
      // and deletes are drawn equally.
      const uint32_t kind = model.size() < 5 ? 0 : rng() % 3;
      if (kind == 0) {
        cursor->Append();
        cursor->SetInt(0, nextId);
        Values values(blobFields);
        // Fill writes the stream value; the model keeps the same bytes.
        for (int f = 0; f < blobFields; ++f) {
          const size_t n = size();
          // One seed drawn for both the write and the model, so the two hold the same bytes.
          const uint32_t seed = rng();
          Write(1 + f, Bytes(n, seed));
          // An empty value is left as nullopt, matching the NULL Read returns.
          if (n) values[f] = Bytes(n, seed);
        }
        ASSERT_TRUE(cursor->Post());
        model[nextId++] = {cursor->CurrentRecordID, values};
      } else {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        ASSERT_TRUE(Goto(it->second.first));
        if (kind == 1) {
          for (int f = 0; f < blobFields; ++f) {
            // Each field is rewritten with a chance of one half.
            if (rng() % 2) continue;
            const size_t n = size();
            const uint32_t seed = rng();
            Write(1 + f, Bytes(n, seed));
            it->second.second[f] = n ? std::optional(Bytes(n, seed)) : std::nullopt;
          }
          ASSERT_TRUE(cursor->Post());
        } else {
          ASSERT_TRUE(cursor->Delete());
          model.erase(it);
        }
      }
    }
    // The storage is checked after every batch of 40 changes, before the values are compared.
    std::vector<std::string> faults = Check();
    ASSERT_TRUE(faults.empty()) << "batch " << batch << ": " << faults.front();
    for (const auto& [id, entry] : model) {
      ASSERT_TRUE(Goto(entry.first));
      // The Id confirms the record id still leads to the record the model expects.
      ASSERT_EQ(cursor->Int(0), id);
      for (int f = 0; f < blobFields; ++f) ASSERT_EQ(Read(1 + f), entry.second[f]) << "record " << id << " field " << f;
    }
  }
  // Every record gone: no BLOB page is left in use.
  for (const auto& [id, entry] : model) {
    ASSERT_TRUE(Goto(entry.first));
    ASSERT_TRUE(cursor->Delete());
  }
  std::vector<std::string> faults = Check();
  ASSERT_TRUE(faults.empty()) << faults.front();
  EXPECT_EQ(Table().BlobManager().PageIndex().UsedBytes(cursor->SessionId(), 0), -1);
  // After the last delete, no value is left in the cache.
  EXPECT_EQ(Table().BlobManager().CachedCount(), 0u);
}

TEST_F(BlobStorageTest, ACursorClosingDropsTheValuesItCachedAndTheCheckFindsNone) {
  Create({{"Data", kDtBlob, kCompressionZlib, 1, 4096}});
  cursor->Append();
  // Written but not posted: the value is held in the cache.
  Write(1, Bytes(100, 30));
  EXPECT_EQ(Table().BlobManager().CachedCount(), 1u);
  // CheckReleased raises while any value is still held.
  EXPECT_ZID_ERROR(Table().BlobManager().CheckReleased(), kNativeBlobCacheHeld);
  cursor->Close();
  // Closing and destroying the cursor drops its cached value, so a new cursor finds the cache
  // empty.
  cursor.reset();
  auto again = std::make_unique<TestCursor>(db->session, Table());
  again->Open();
  Table().BlobManager().CheckReleased();
  again->Close();
}

}  // namespace
}  // namespace zid
