// Reads of a multi-user table beside other processes see one committed
// state: never a commit that a dead process left half-written in place, and
// never pages that this process cached earlier and that another process
// changed since (the cache takes a page as current when its stamp equals
// the table's change count, so no stamp may outlive the state it was taken
// from).
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "../disk/child_process.h"
#include "disk/database_file.h"
#include "multi_user_fixture.h"
#include "support/file_fault_hook.h"
#include "table/index_def.h"

namespace zid {
namespace {

// Table T: Id (primary index PK), Count, and a wide Pad so that the rows
// fill several record pages.
class MultiUserReadsTest : public test::MultiUserFixture {
 protected:
  void MakeTable(const std::string& file, std::int64_t rows) {
    TZIDDatabase maker("MAKER");
    maker.SetDatabaseName("Maker");
    maker.SetDatabaseFileName(file);
    maker.CreateDatabase();
    maker.Open();
    auto t = Dataset("Maker");
    t->CreateTable({{"Id", kDtLargeInt, 0, true}, {"Count", kDtLargeInt, 0}, {"Pad", kDtString, 250}});
    t->SetIndexName("");
    t->Open();
    TZIDIndexDef def;
    def.Name = "PK";
    TZIDIndexColumn column;
    column.FieldName = "Id";
    def.Columns.push_back(column);
    def.Primary = def.Unique = true;
    t->Cursor()->AddIndex(def);
    maker.StartTransaction();
    for (std::int64_t id = 1; id <= rows; ++id) {
      t->Append();
      Set(*t, "Id", id);
      Set(*t, "Count", 0);
      t->SetText(t->FieldByName("Pad"), std::string(200, char('a' + id % 26)));
      t->Post();
    }
    maker.Commit();
    t->Close();
    maker.Close();
  }

  // Another process sets the Count of row id and commits.
  void SetCountInAnotherProcess(const std::string& file, std::int64_t id, std::int64_t count) {
    test::ChildProcess writer([&](const test::ChildProcess::Channel&) {
      auto mine = Connect("Writer", file);
      auto w = Dataset("Writer", "PK");
      w->Open();
      if (Find(*w, id) != id) return 1;
      w->Edit();
      Set(*w, "Count", count);
      w->Post();
      w->Close();
      return 0;
    });
    ASSERT_EQ(writer.Wait(), 0);
  }

  // The Id of the row the key search for id lands on, -1 when none.
  static std::int64_t Find(TZIDTable& t, std::int64_t id) {
    t.SetKey();
    Set(t, "Id", id);
    return t.GotoKey() ? Get(t, "Id") : -1;
  }
  static std::vector<std::int64_t> Ids(TZIDTable& t) {
    std::vector<std::int64_t> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(Get(t, "Id"));
    return ids;
  }
};

// Another process renames row 2 to 1000 (its record page, two index
// entries and the table's counters change in one commit) and dies at its
// n-th write in place, for every n that cuts the commit. A reader that
// already has every page cached sees the whole commit, never a mix: with
// the record page new and the index leaf old, the search for 2 found 1000.
TEST_F(MultiUserReadsTest, ACommitADeadProcessLeftHalfWrittenIsNeverReadAsItStands) {
  bool whole = false;
  for (int cut = 1; cut < 40 && !whole; ++cut) {
    SCOPED_TRACE("killed at write " + std::to_string(cut));
    const std::string file = "cut" + std::to_string(cut) + ".zid";
    MakeTable(file, 40);
    auto db = Connect("Reader", file);
    auto t = Dataset("Reader", "PK");
    t->Open();
    ASSERT_EQ(Ids(*t).size(), 40u);
    ASSERT_EQ(Find(*t, 2), 2);

    test::ChildProcess writer([&](const test::ChildProcess::Channel&) {
      auto mine = Connect("Writer", file);
      auto w = Dataset("Writer", "PK");
      w->Open();
      if (Find(*w, 2) != 2) return 1;
      w->Edit();
      Set(*w, "Id", 1000);
      int writes = 0;
      test::ScopedFileFaultHook faults([&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t) {
        if (op == TZIDFileOperation::Write && name.ends_with(file) && ++writes == cut) ::raise(SIGKILL);
        return 0;
      });
      w->Post();
      faults.Reset();
      w->Close();
      return 0;
    });
    const int code = writer.Wait();
    ASSERT_TRUE(code == -1 || code == 0) << code;
    whole = code == 0;
    // The reader sees the table as it was or with the whole commit (which
    // happened once its log record was whole), never a mix of the two.
    struct State {
      std::int64_t found2, found1000;
      std::vector<std::int64_t> ids;
      bool operator==(const State&) const = default;
    };
    State before{2, -1, {}}, after{-1, 1000, {}};
    for (std::int64_t id = 1; id <= 40; ++id) {
      before.ids.push_back(id);
      if (id != 2) after.ids.push_back(id);
    }
    after.ids.push_back(1000);
    const State seen{Find(*t, 2), Find(*t, 1000), Ids(*t)};
    EXPECT_TRUE(seen == before || seen == after)
        << "the search for 2 found " << seen.found2 << ", the search for 1000 found " << seen.found1000 << ", "
        << seen.ids.size() << " rows";
    t->Close();
    db->Close();
  }
  EXPECT_TRUE(whole) << "the commit was cut at every write tried";
}

// A transaction that changed the table read other pages of it with its own
// uncommitted change count; rolled back, another process commits a change
// under that same count. The pages read in the transaction must not pass as
// current afterwards.
TEST_F(MultiUserReadsTest, PagesReadInARolledBackTransactionAreCheckedAgain) {
  MakeTable("t2.zid", 40);
  auto db = Connect("Reader", "t2.zid");
  auto t = Dataset("Reader", "PK");
  t->Open();

  db->StartTransaction();
  ASSERT_EQ(Find(*t, 40), 40);
  t->Delete();
  ASSERT_EQ(Find(*t, 1), 1);  // a record page the delete did not touch
  EXPECT_EQ(Get(*t, "Count"), 0);
  db->Rollback();

  SetCountInAnotherProcess("t2.zid", 1, 7);

  ASSERT_EQ(Find(*t, 1), 1);
  EXPECT_EQ(Get(*t, "Count"), 7);
  t->Close();
  db->Close();
}

// The handle of a connection is lost (a network share dropped it) at the
// read of a page's version, while another process had changed the table
// since this one cached it. The read raises; the cached page, which may be
// stale, is not served as current. The connection then closes without an
// error, and a new one reads the other process's change.
TEST_F(MultiUserReadsTest, AHandleLostAtAVersionReadRaisesInsteadOfServingCachedPages) {
  MakeTable("lost.zid", 40);
  auto db = Connect("Reader", "lost.zid");
  auto t = Dataset("Reader", "PK");
  t->Open();
  ASSERT_EQ(Find(*t, 5), 5);
  ASSERT_EQ(Get(*t, "Count"), 0);

  SetCountInAnotherProcess("lost.zid", 5, 7);

  // From the first 4-byte read (a page's version) on, the handle is gone.
  bool lost = false;
  test::ScopedFileFaultHook faults(
      [&](TZIDFileOperation op, const std::string& name, std::int64_t, std::int64_t count) {
        if (!name.ends_with("lost.zid")) return 0;
        if (op == TZIDFileOperation::Read && count == 4) lost = true;
        return lost && (op == TZIDFileOperation::Read || op == TZIDFileOperation::Handle) ? EIO : 0;
      });
  std::string failure;
  std::int64_t count = -1;
  try {
    if (Find(*t, 5) == 5) count = Get(*t, "Count");
  } catch (const std::exception& e) {
    failure = e.what();
  }
  faults.Reset();
  ASSERT_TRUE(lost) << "no version was read";
  EXPECT_NE(failure.find("was lost with its locks"), std::string::npos)
      << "read Count " << count << " without an error: " << failure;
  EXPECT_NE(count, 0) << "a stale cached page was served as current";

  // Closed without an error: the locks went with the handle, and the log
  // keeps what the file may lack for the next opener.
  EXPECT_NO_THROW(t->Close());
  EXPECT_NO_THROW(db->Close());
  db.reset();
  auto again = Connect("Again", "lost.zid");
  auto a = Dataset("Again", "PK");
  a->Open();
  ASSERT_EQ(Find(*a, 5), 5);
  EXPECT_EQ(Get(*a, "Count"), 7);
  a->Close();
  again->Close();
}

// Between two steps of a scan in storage order, on the record page the
// scan is reading, another process changes the next record, deletes the one
// after it and changes the current one: each step reads what the other
// process committed.
TEST_F(MultiUserReadsTest, AScanSeesAnotherProcesssCommitsOnThePageItIsOn) {
  const std::string file = "scan.zid";
  MakeTable(file, 40);
  auto db = Connect("Reader", file);
  auto t = Dataset("Reader", "PK");
  t->SetIndexName("");
  t->Open();
  TZIDCursor& c = *t->Cursor();
  std::vector<std::uint8_t> buffer = c.AllocRecordBuffer();
  auto id = [&] { return c.GetFieldValue(0, buffer.data()).GetLargeInt(); };
  auto count = [&] { return c.GetFieldValue(1, buffer.data()).GetLargeInt(); };
  c.GoToBeginning();
  ASSERT_EQ(c.ReadRecord(buffer.data(), 1), 0);
  ASSERT_EQ(c.ReadRecord(buffer.data(), 1), 0);
  ASSERT_EQ(id(), 2);

  SetCountInAnotherProcess(file, 3, 33);
  ASSERT_EQ(c.ReadRecord(buffer.data(), 1), 0);
  EXPECT_EQ(id(), 3);
  EXPECT_EQ(count(), 33);

  test::ChildProcess deleter([&](const test::ChildProcess::Channel&) {
    auto mine = Connect("Writer", file);
    auto w = Dataset("Writer", "PK");
    w->Open();
    if (Find(*w, 5) != 5) return 1;
    w->Delete();
    return 0;
  });
  ASSERT_EQ(deleter.Wait(), 0);
  ASSERT_EQ(c.ReadRecord(buffer.data(), 1), 0);
  EXPECT_EQ(id(), 4);
  ASSERT_EQ(c.ReadRecord(buffer.data(), 1), 0);
  EXPECT_EQ(id(), 6);

  SetCountInAnotherProcess(file, 6, 66);
  ASSERT_EQ(c.ReadRecord(buffer.data(), 0), 0);
  EXPECT_EQ(id(), 6);
  EXPECT_EQ(count(), 66);
  t->Close();
}

}  // namespace
}  // namespace zid
