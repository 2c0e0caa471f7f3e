// Record pages and the record manager against a real database file.
#include "table/record_manager.h"

#include <gtest/gtest.h>

#include "common/native_codes.h"
#include "table/record_page.h"
#include "table_fixture.h"
#include "zid_error.h"

namespace zid {
namespace {

using test::FieldDesc;

class RecordManagerTest : public ::testing::Test {
 protected:
  static constexpr int32_t kTableID = 77;

  void SetUp() override {
    SetUserLocaleName("en_US");
    db = std::make_unique<test::OpenedDatabase>(dir.File("rec.zid"));
    test::AddFields(fm, {{"Id", kDtInteger, 0}, {"Name", kDtString, 20}});
  }

  // Sets up the manager, with an optional stored record size that forces
  // the records per page.
  void Start(int32_t storedSize = 0) {
    records = std::make_unique<TZIDDiskRecordManager>(db->Pages(), fm, kTableID);
    records->SetUp(fm.MemoryRecordSize(), storedSize ? storedSize : fm.StoredRecordSize(), fm.FieldCount());
    records->CreatePageIndex(S());
  }
  int32_t S() const { return db->Session(); }

  RecordID Insert(int32_t id) {
    auto rec = test::BlankRecord(fm);
    test::SetInt(fm, rec, 0, id);
    test::SetText(fm, rec, 1, "n" + std::to_string(id));
    RecordID rid;
    EXPECT_TRUE(records->InsertRecord(S(), rec.data(), rid));
    return rid;
  }

  TZIDGetRecordRequest Request(int32_t mode, RecordID at, std::vector<uint8_t>* buffer = nullptr) {
    TZIDGetRecordRequest r;
    r.Mode = mode;
    r.Record = at;
    r.RecordBuffer = buffer ? buffer->data() : nullptr;
    return r;
  }

  // The Id values in storage order, walked forwards from the beginning.
  std::vector<int32_t> WalkIds() {
    std::vector<int32_t> ids;
    auto buf = test::BlankRecord(fm);
    TZIDGetRecordRequest r = Request(grmNext, {}, &buf);
    r.AtBeginning = true;
    for (records->GetRecord(S(), r); r.Result == grOK; records->GetRecord(S(), r))
      ids.push_back(test::GetInt(fm, buf, 0));
    EXPECT_EQ(r.Result, grEOF);
    return ids;
  }

  test::TempDir dir{"zidtable"};
  std::unique_ptr<test::OpenedDatabase> db;
  TZIDBaseFieldManager fm;
  std::unique_ptr<TZIDDiskRecordManager> records;
};

TEST_F(RecordManagerTest, RecordsPerPageFollowsTheStoredSize) {
  // PageDataSize 4056: 100-byte records give 40 a page (5 bitmap bytes),
  // 4054 bytes one, 4055 none.
  ASSERT_EQ(db->Pages().PageDataSize(), 4056);
  struct Case {
    int32_t stored;
    int32_t perPage;
  };
  for (const Case c : {Case{100, 40}, Case{4054, 1}}) {
    Start(c.stored);
    EXPECT_EQ(records->RecordsPerPage(), c.perPage) << c.stored;
  }
  EXPECT_EQ(TZIDSmallRecordPage::BitmapSize(40), 5);
  EXPECT_ZID_ERROR(Start(4055), kNativeRecordTooLarge);
}

TEST_F(RecordManagerTest, InsertStampsANewPageAndReusesTheLowestSlot) {
  Start();
  const RecordID a = Insert(1);
  const RecordID b = Insert(2);
  EXPECT_EQ(a.slot, 0);
  EXPECT_EQ(b.slot, 1);
  EXPECT_EQ(b.pageNo, a.pageNo);
  {
    PagePin page = PagePin::Get(db->Pages(), S(), a.pageNo, false, kAnyPageType);
    EXPECT_EQ(page->GetPageType(), kTableRecordPage);
    EXPECT_EQ(page->OwnerTableID(), kTableID);
  }
  EXPECT_EQ(records->RecordCount, 2);
  EXPECT_EQ(records->TableChangeCount, 2);

  EXPECT_TRUE(records->DeleteRecord(S(), a));
  EXPECT_FALSE(records->DeleteRecord(S(), a));  // gone: nothing changes
  EXPECT_EQ(records->TableChangeCount, 3);
  EXPECT_EQ(Insert(3), a);  // slot 0 again
  EXPECT_EQ(WalkIds(), (std::vector<int32_t>{3, 2}));
}

TEST_F(RecordManagerTest, UpdateWritesOnlyAUsedSlot) {
  Start();
  const RecordID a = Insert(1);
  auto rec = test::BlankRecord(fm);
  test::SetInt(fm, rec, 0, 10);
  EXPECT_TRUE(records->UpdateRecord(S(), rec.data(), a));
  EXPECT_FALSE(records->UpdateRecord(S(), rec.data(), RecordID{a.pageNo, 5}));
  EXPECT_EQ(records->TableChangeCount, 2);
  auto buf = test::BlankRecord(fm);
  TZIDGetRecordRequest r = Request(grmCurrent, a, &buf);
  records->GetRecord(S(), r);
  ASSERT_EQ(r.Result, grOK);
  EXPECT_EQ(test::GetInt(fm, buf, 0), 10);
  EXPECT_EQ(test::GetText(fm, buf, 1), "<null>");
}

TEST_F(RecordManagerTest, SteppingCrossesPagesAndEmptyPagesAreFreed) {
  Start(1300);  // 3 records a page
  ASSERT_EQ(records->RecordsPerPage(), 3);
  std::vector<RecordID> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(Insert(i));
  EXPECT_EQ(WalkIds(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
  // From the last record of a page, next continues on the following page.
  TZIDGetRecordRequest r = Request(grmNext, ids[2]);
  records->GetRecord(S(), r);
  ASSERT_EQ(r.Result, grOK);
  EXPECT_EQ(r.Record, ids[3]);
  r = Request(grmPrior, ids[3]);
  records->GetRecord(S(), r);
  EXPECT_EQ(r.Record, ids[2]);
  r = Request(grmNext, ids[6]);
  records->GetRecord(S(), r);
  EXPECT_EQ(r.Result, grEOF);
  r = Request(grmPrior, ids[0]);
  records->GetRecord(S(), r);
  EXPECT_EQ(r.Result, grBOF);

  // Emptying the middle page takes it out of the page index.
  const PageNo middle = ids[3].pageNo;
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(records->DeleteRecord(S(), ids[i]));
  TZIDKeyPath path;
  EXPECT_FALSE(records->PageIndex().FindPage(S(), middle, path));
  EXPECT_EQ(WalkIds(), (std::vector<int32_t>{0, 1, 2, 6}));
  r = Request(grmNext, ids[2]);
  records->GetRecord(S(), r);
  EXPECT_EQ(r.Record, ids[6]);
  records->CheckTotal(S());

  // Record numbers and their inverse in storage order.
  EXPECT_EQ(records->NumberOfRecord(S(), ids[6]), 4);
  EXPECT_EQ(records->RecordAtNumber(S(), 4), ids[6]);
  EXPECT_EQ(records->RecordAtNumber(S(), 2), ids[1]);
  EXPECT_EQ(records->ApproximateRecordNo(S(), ids[0]), 2);
}

TEST_F(RecordManagerTest, EachInsertTakesThePageThePageIndexOffers) {
  // Inserts in a row reuse the page the previous one left with room; that
  // must always be the page a fresh search of the page index names, also
  // after deletes open room further back and after a page fills up.
  Start(1300);  // 3 records a page
  std::vector<RecordID> ids;
  auto insertChecked = [&](int32_t id) {
    const int32_t offered = records->PageIndex().FindPageWithRoom(S());
    const RecordID rid = Insert(id);
    if (offered != -1) {
      EXPECT_EQ(rid.pageNo, offered) << "record " << id;
    }
    ids.push_back(rid);
  };
  for (int i = 0; i < 8; ++i) insertChecked(i);
  EXPECT_TRUE(records->DeleteRecord(S(), ids[1]));
  EXPECT_TRUE(records->DeleteRecord(S(), ids[4]));
  for (int i = 8; i < 14; ++i) insertChecked(i);
  records->ForgetPageWithRoom();
  insertChecked(14);
  insertChecked(15);
  records->CheckTotal(S());
  EXPECT_EQ(records->RecordCount, 14);
}

TEST_F(RecordManagerTest, GetRecordAnswersForEndsAndMissingRecords) {
  Start();
  // Empty table: every mode answers "after the last".
  for (int mode : {grmCurrent, grmNext, grmPrior}) {
    TZIDGetRecordRequest r = Request(mode, {});
    r.AtBeginning = true;
    records->GetRecord(S(), r);
    EXPECT_EQ(r.Result, grEOF) << mode;
  }
  const RecordID a = Insert(1);
  const RecordID b = Insert(2);
  struct Case {
    int mode;
    bool atBeginning;
    bool atEnd;
    int result;
  };
  const Case cases[] = {
      {grmCurrent, true, false, grNotFound}, {grmPrior, true, false, grBOF}, {grmNext, true, false, grOK},
      {grmCurrent, false, true, grNotFound}, {grmNext, false, true, grEOF},  {grmPrior, false, true, grOK},
  };
  for (const Case& c : cases) {
    TZIDGetRecordRequest r = Request(c.mode, {});
    r.AtBeginning = c.atBeginning;
    r.AtEnd = c.atEnd;
    records->GetRecord(S(), r);
    EXPECT_EQ(r.Result, c.result) << c.mode << c.atBeginning;
    if (c.result == grOK) {
      EXPECT_EQ(r.Record, c.atBeginning ? a : b);
      EXPECT_FALSE(r.AtBeginning || r.AtEnd);
    }
  }
  ASSERT_TRUE(records->DeleteRecord(S(), a));
  TZIDGetRecordRequest r = Request(grmCurrent, a);
  records->GetRecord(S(), r);
  EXPECT_EQ(r.Result, grNotFound);
  // A RecordID on a page that is not one of this table's records.
  r = Request(grmCurrent, RecordID{2, 0});
  records->GetRecord(S(), r);
  EXPECT_EQ(r.Result, grNotFound);
  r = Request(grmPrior, RecordID{2, 0});  // prior from a foreign page: the last record
  records->GetRecord(S(), r);
  EXPECT_EQ(r.Record, b);
}

TEST_F(RecordManagerTest, EmptyTableFreesPagesAndResetsCounters) {
  Start(1300);
  for (int i = 0; i < 5; ++i) Insert(i);
  records->EmptyTable(S());
  EXPECT_EQ(records->RecordCount, 0);
  EXPECT_EQ(records->TableChangeCount, 0);
  EXPECT_EQ(records->PageIndex().FirstPage(S()), -1);
  EXPECT_EQ(WalkIds(), std::vector<int32_t>{});
  Insert(9);
  EXPECT_EQ(WalkIds(), std::vector<int32_t>{9});
}

TEST_F(RecordManagerTest, RepairRebuildsThePageIndexFromThePages) {
  Start(1300);
  for (int i = 0; i < 8; ++i) Insert(i);
  db->Pages().Commit(S());
  const int64_t count = records->RecordCount;
  records->RecordCount = 3;  // counters that disagree with the pages
  EXPECT_ANY_THROW(records->CheckTotal(S()));
  records->RepairPageIndex(S(), [](PageNo) { return true; });
  EXPECT_EQ(records->RecordCount, count);
  records->CheckTotal(S());
  EXPECT_EQ(WalkIds(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(RecordPageTest, SlotSearchesAndCounts) {
  test::TempDir dir{"zidtable"};
  test::OpenedDatabase db(dir.File("page.zid"));
  PagePin page = PagePin::Add(db.Pages(), db.Session(), kTableRecordPage);
  TZIDSmallRecordPage view(page.Page(), 10, 8);
  const uint8_t rec[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_ZID_ERROR(view.FirstUsedSlot(), kNativeFirstUsedSlot);
  EXPECT_ZID_ERROR(view.LastUsedSlot(), kNativeLastUsedSlot);
  for (int i = 0; i < 10; ++i) view.Add(rec);
  EXPECT_ZID_ERROR(view.Add(rec), kNativeRecordPageFull);
  view.Remove(0);
  view.Remove(4);
  view.Remove(9);
  EXPECT_EQ(view.PageRecordCount(), 7);
  EXPECT_EQ(view.FirstUsedSlot(), 1);
  EXPECT_EQ(view.LastUsedSlot(), 8);
  EXPECT_EQ(view.UsedSlotAt(3), 5);
  EXPECT_ZID_ERROR(view.UsedSlotAt(7), kNativeReadNext);
  EXPECT_EQ(view.UsedSlotsBefore(5), 3);
  uint16_t s = 0;
  EXPECT_TRUE(view.NextUsedSlot(3, s));
  EXPECT_EQ(s, 5);
  EXPECT_TRUE(view.PriorUsedSlot(4, s));
  EXPECT_EQ(s, 3);
  EXPECT_FALSE(view.NextUsedSlot(8, s));
  // New records take the lowest free slots, past whole bytes of used ones.
  EXPECT_EQ(view.Add(rec).slot, 0);
  EXPECT_EQ(view.Add(rec).slot, 4);
  EXPECT_EQ(view.Add(rec).slot, 9);
  EXPECT_ZID_ERROR(view.Add(rec), kNativeRecordPageFull);
  EXPECT_ZID_ERROR(TZIDSmallRecordPage(page.Page(), 500, 8), kNativeBadRecordCount);
}

}  // namespace
}  // namespace zid
