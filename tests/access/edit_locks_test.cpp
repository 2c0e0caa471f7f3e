// The table and record locks of Edit, Post, Delete and Cancel on a
// multi-user table: whatever a step takes is given back by the step itself
// or by the end of its transaction, on the paths that succeed and on those
// that fail, so the session can go on editing, closes cleanly, and leaves
// nothing that blocks another process.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "../disk/child_process.h"
#include "access/engine_error.h"
#include "common/platform.h"
#include "dataset_fixture.h"
#include "disk/lock_survey.h"
#include "disk/table_lock_list.h"

namespace zid {
namespace {

// The status of a dataset call that the engine refused, 0 when it went
// through.
int StatusOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EZIDEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Table lock kinds beyond 0 (the table's open) and record locks that any
// session holds on the file's tables, read from the byte locks.
std::vector<std::string> LocksBeyondOpen(const std::string& file) {
  std::vector<std::string> held;
  for (const TZIDTableLockSurvey& table : ZIDSurveyLocks(file).tables) {
    if (table.exclusive) held.push_back(table.table + ": exclusive");
    for (const TZIDTableLockHolder& h : table.holders) {
      const std::string who = table.table + ": session " + std::to_string(h.session);
      for (int kind : h.kinds)
        if (kind != 0) held.push_back(who + " kind " + std::to_string(kind));
      if (h.holdsRecord) held.push_back(who + " record");
    }
  }
  return held;
}

// Waits until a session waits in turn for kind on table of file (another
// process asked and found the table held), up to a minute; true when one
// does. A fixed pause in its place would be a guess at how long the other
// process takes to ask, which a loaded machine can outlast.
bool AwaitWaiter(const std::string& file, const std::string& table, int kind) {
  for (int tries = 0; tries < 6000; ++tries) {
    for (const TZIDTableLockSurvey& t : ZIDSurveyLocks(file).tables)
      if (t.table == table && std::find(t.waiting.begin(), t.waiting.end(), kind) != t.waiting.end()) return true;
    ZIDSleep(10);
  }
  return false;
}

std::string Name(TZIDTable& d) {
  auto v = d.GetText(d.FieldByName("Name"));
  return v ? *v : "<null>";
}

void GoTo(TZIDTable& d, const std::string& name) {
  for (d.First(); !d.Eof(); d.Next())
    if (Name(d) == name) return;
  FAIL() << "no record " << name;
}

void Rename(TZIDTable& d, const std::string& from, const std::string& to) {
  GoTo(d, from);
  d.Edit();
  d.SetText(d.FieldByName("Name"), to);
  d.Post();
}

void Add(TZIDTable& d, const std::string& name) {
  d.Append();
  d.SetText(d.FieldByName("Name"), name);
  d.Post();
}

// A child process's own connection to t.zid, multi-user, and its dataset
// `d` on T, open.
struct ChildConnection {
  ChildConnection() {
    db.SetDatabaseName("DbC");
    db.SetDatabaseFileName("t.zid");
    db.SetMultiUser(true);
    db.Open();
    d.SetDatabaseName("DbC");
    d.SetTableName("T");
    d.Open();
  }
  ~ChildConnection() {
    try {
      Close();
    } catch (...) {}
  }
  void Close() {
    d.Close();
    db.Close();
  }
  TZIDDatabase db{"DBC"};
  TZIDTable d{"FilaT"};
};

struct StepCase {
  const char* name;
  // The steps of the session under test (db, t) beside another user
  // (other), with the statuses they should meet.
  std::function<void(TZIDDatabase& db, TZIDTable& t, TZIDTable& other)> steps;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

const StepCase kStepCases[] = {
    {"DeleteOutsideATransaction",
     [](TZIDDatabase&, TZIDTable& t, TZIDTable&) {
       t.First();
       EXPECT_EQ(StatusOf([&] { t.Delete(); }), 0);
     }},
    {"DeleteInsideATransactionCommitted",
     [](TZIDDatabase& db, TZIDTable& t, TZIDTable&) {
       db.StartTransaction();
       t.First();
       EXPECT_EQ(StatusOf([&] { t.Delete(); }), 0);
       db.Commit();
     }},
    {"DeleteInsideATransactionRolledBack",
     [](TZIDDatabase& db, TZIDTable& t, TZIDTable&) {
       db.StartTransaction();
       t.First();
       EXPECT_EQ(StatusOf([&] { t.Delete(); }), 0);
       db.Rollback();
     }},
    {"DeleteOfARecordAnotherUserDeleted",
     [](TZIDDatabase&, TZIDTable& t, TZIDTable& other) {
       t.First();
       other.First();
       other.Delete();
       EXPECT_EQ(StatusOf([&] { t.Delete(); }), -7);
     }},
    {"DeleteOfARecordAnotherUserChanged",
     [](TZIDDatabase&, TZIDTable& t, TZIDTable& other) {
       t.First();
       Rename(other, "a", "y");
       EXPECT_EQ(StatusOf([&] { t.Delete(); }), -5);
     }},
    {"InsertOutsideAndInsideATransaction",
     [](TZIDDatabase& db, TZIDTable& t, TZIDTable&) {
       Add(t, "d");
       db.StartTransaction();
       Add(t, "e");
       db.Commit();
     }},
    {"EditPostedOutsideATransaction", [](TZIDDatabase&, TZIDTable& t, TZIDTable&) { Rename(t, "a", "z"); }},
    {"EditPostedInsideATransaction",
     [](TZIDDatabase& db, TZIDTable& t, TZIDTable&) {
       db.StartTransaction();
       Rename(t, "a", "z");
       db.Commit();
     }},
    {"EditCancelledOutsideAndInsideATransaction",
     [](TZIDDatabase& db, TZIDTable& t, TZIDTable&) {
       t.First();
       t.Edit();
       t.Cancel();
       db.StartTransaction();
       t.Edit();
       t.Cancel();
       db.Commit();
     }},
    {"EditBegunOutsideATransactionPostedInsideOne",
     [](TZIDDatabase& db, TZIDTable& t, TZIDTable&) {
       t.First();
       t.Edit();
       t.SetText(t.FieldByName("Name"), "z");
       db.StartTransaction();
       EXPECT_EQ(StatusOf([&] { t.Post(); }), 0);
       db.Commit();
     }},
    {"EditBegunInsideATransactionPostedAfterItsCommit",
     [](TZIDDatabase& db, TZIDTable& t, TZIDTable&) {
       db.StartTransaction();
       t.First();
       t.Edit();
       db.Commit();
       t.SetText(t.FieldByName("Name"), "z");
       EXPECT_EQ(StatusOf([&] { t.Post(); }), 0);
     }},
    {"EditOfARecordAnotherUserChangedThenRetried",
     [](TZIDDatabase&, TZIDTable& t, TZIDTable& other) {
       t.First();
       Rename(other, "a", "y");
       EXPECT_EQ(StatusOf([&] { t.Edit(); }), -4);
       t.First();
       t.Edit();
       t.SetText(t.FieldByName("Name"), "z");
       EXPECT_EQ(StatusOf([&] { t.Post(); }), 0);
     }},
    {"EditOfARecordAnotherUserDeleted",
     [](TZIDDatabase&, TZIDTable& t, TZIDTable& other) {
       t.First();
       other.First();
       other.Delete();
       EXPECT_EQ(StatusOf([&] { t.Edit(); }), -6);
     }},
};

// A multi-user database with the table T (Name) holding "a", "b", "c", open
// through two connections of this process: `t` on "Db1" is the session
// under test, `other` on "Db2" another user of the same file.
class NamesTableTest : public test::DatasetFixture {
 protected:
  // The table T (Name) made in "Db1" holding names, the database then
  // closed (a child process starts from a process with no database open).
  void MakeNamesTable(std::initializer_list<const char*> names) {
    CreateTable("T", {{"Name", kDtString, 10}});
    {
      auto maker = MakeDataset("T");
      maker->Open();
      for (const char* name : names) Add(*maker, name);
    }
    db.Close();
  }
};

class TwoUsersTest : public NamesTableTest {
 protected:
  void SetUp() override {
    NamesTableTest::SetUp();
    MakeNamesTable({"a", "b", "c"});
    db.SetMultiUser(true);
    db.Open();
    db2.SetDatabaseName("Db2");
    db2.SetDatabaseFileName("t.zid");
    db2.SetMultiUser(true);
    db2.Open();
    t = MakeDataset("T");
    t->Open();
    other = MakeDataset("T", "Db2");
    other->Open();
  }

  TZIDDatabase db2{"DB2"};
  std::unique_ptr<TZIDTable> t, other;
};

class EditLocksTest : public TwoUsersTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(EditLocksTest, TheStepsGiveBackWhatTheyTook) {
  GetParam().steps(db, *t, *other);
  EXPECT_EQ(LocksBeyondOpen("t.zid"), std::vector<std::string>{});
  // The session goes on editing, and so does the other user.
  for (TZIDTable* d : {t.get(), other.get()}) {
    d->Last();
    d->Edit();
    EXPECT_EQ(StatusOf([&] { d->Post(); }), 0);
  }
  t->Close();
  other->Close();
  EXPECT_EQ(test::ErrorText([&] { db.Close(); }), "");
  EXPECT_EQ(test::ErrorText([&] { db2.Close(); }), "");
}

INSTANTIATE_TEST_SUITE_P(Steps, EditLocksTest, ::testing::ValuesIn(kStepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table lock that marks the table changed in a transaction stays until
// the transaction ends, also when the change was an edit that took it twice
// (its edit and its post): given back early, the commit would take no write
// lock and another user could change the table under the transaction.
TEST_F(TwoUsersTest, AnEditPostedInATransactionKeepsTheTableLockedUntilTheCommit) {
  db.StartTransaction();
  Rename(*t, "a", "z");
  EXPECT_EQ(LocksBeyondOpen("t.zid"), std::vector<std::string>{"T: session 0 kind 3"});
  db.Commit();
  EXPECT_EQ(LocksBeyondOpen("t.zid"), std::vector<std::string>{});
}

// An edit begun in a transaction that commits before the post keeps its
// record locked (under kind 2): another user cannot edit that record
// meanwhile, and can once it is posted.
TEST_F(TwoUsersTest, AnEditThatOutlivesItsTransactionKeepsItsRecordLocked) {
  db.StartTransaction();
  t->Last();
  t->Edit();
  db.Commit();
  other->Last();
  EXPECT_EQ(StatusOf([&] { other->Edit(); }), -12);
  t->SetText(t->FieldByName("Name"), "z");
  t->Post();
  other->Last();
  EXPECT_EQ(StatusOf([&] { other->Edit(); }), 0);
  other->Cancel();
}

// The reported case with a real second process: a delete outside a
// transaction, then an edit of another record in the same session; the
// other process's edit inside a transaction goes through meanwhile, and the
// connection closes cleanly.
class DeleteThenEditTest : public NamesTableTest {};

TEST_F(DeleteThenEditTest, NothingIsLeftThatBlocksAnotherProcess) {
  MakeNamesTable({"a", "b", "c"});
  test::ChildProcess child([](const test::ChildProcess::Channel& channel) {
    if (channel.Receive() != 'g') return 1;
    ChildConnection mine;
    TZIDTable& d = mine.d;
    mine.db.StartTransaction();
    d.Last();
    if (StatusOf([&] { d.Edit(); }) != 0) return 2;
    d.SetText(d.FieldByName("Name"), "child");
    if (StatusOf([&] { d.Post(); }) != 0) return 3;
    mine.db.Commit();
    mine.Close();
    return 0;
  });

  db.SetMultiUser(true);
  db.Open();
  auto t = MakeDataset("T");
  t->Open();
  t->First();
  t->Delete();
  t->First();
  EXPECT_EQ(StatusOf([&] { t->Edit(); }), 0);
  t->SetText(t->FieldByName("Name"), "parent");
  EXPECT_EQ(StatusOf([&] { t->Post(); }), 0);
  child.channel().Send('g');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Column(*t, "Name"), (std::vector<std::string>{"parent", "child"}));
  t->Close();
  EXPECT_EQ(test::ErrorText([&] { db.Close(); }), "");
}

// A delete waiting for a record that another process is editing does not
// keep the table's write lock meanwhile: that process must be able to read
// and post its edit (both wait for the write lock to go). The delete then
// finds the record changed (-5); holding the write lock through its wait,
// it held the editor up until it gave up itself (-12).
TEST_F(DeleteThenEditTest, ADeleteWaitingForARecordLetsItsEditorPost) {
  MakeNamesTable({"a", "b"});
  test::ChildProcess child([](const test::ChildProcess::Channel& channel) {
    ChildConnection mine;
    TZIDTable& d = mine.d;
    d.First();
    channel.Send('r');
    if (channel.Receive() != 'g') return 1;
    channel.Send('w');
    const int status = StatusOf([&] { d.Delete(); });
    mine.Close();
    return -status;
  });

  db.SetMultiUser(true);
  db.Open();
  auto t = MakeDataset("T");
  t->Open();
  ASSERT_EQ(child.channel().Receive(), 'r');
  t->First();
  t->Edit();
  child.channel().Send('g');
  ASSERT_EQ(child.channel().Receive(), 'w');
  // Well inside the delete's wait for the record (1.5 s at most).
  ZIDSleep(300);
  t->SetText(t->FieldByName("Name"), "z");
  EXPECT_EQ(StatusOf([&] { t->Post(); }), 0);
  EXPECT_EQ(child.Wait(), 5);
  EXPECT_EQ(Column(*t, "Name"), (std::vector<std::string>{"z", "b"}));
  EXPECT_EQ(LocksBeyondOpen("t.zid"), std::vector<std::string>{});
  t->Close();
  EXPECT_EQ(test::ErrorText([&] { db.Close(); }), "");
}

}  // namespace
std::int64_t NowNs() {
  struct timespec t {};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Edit, Post and Delete of another process wait for a transaction that
// holds the table for 2 s, and go through the moment it commits (within
// 50 ms), instead of at their next pause.
struct WaitingStep {
  const char* name;
  std::function<int(TZIDTable& d)> step;
};

TEST_F(DeleteThenEditTest, EditPostAndDeleteGoOnWhenTheTableIsGivenBack) {
  MakeNamesTable({"a", "b", "c", "d"});
  const WaitingStep steps[] = {
      {"Edit",
       [](TZIDTable& d) {
         d.Last();
         const int status = StatusOf([&] { d.Edit(); });
         if (status == 0) d.Cancel();
         return status;
       }},
      {"Post of an insert",
       [](TZIDTable& d) {
         d.Append();
         d.SetText(d.FieldByName("Name"), "new");
         return StatusOf([&] { d.Post(); });
       }},
      {"Delete",
       [](TZIDTable& d) {
         d.Last();
         return StatusOf([&] { d.Delete(); });
       }},
  };
  const std::string hadFile = "had";
  db.SetMultiUser(true);
  for (const WaitingStep& c : steps) {
    SCOPED_TRACE(c.name);
    // The child starts from a process with no database open.
    test::ChildProcess child([&](const test::ChildProcess::Channel& channel) {
      ChildConnection mine;
      TZIDTable& d = mine.d;
      if (channel.Receive() != 'g') return 99;
      channel.Send('w');
      const int status = c.step(d);
      std::ofstream(hadFile) << NowNs() << std::flush;
      mine.Close();
      return -status;
    });
    db.Open();
    auto t = MakeDataset("T");
    t->Open();
    db.StartTransaction();
    Rename(*t, "a", "a");
    child.channel().Send('g');
    ASSERT_EQ(child.channel().Receive(), 'w');
    ZIDSleep(2000);
    const std::int64_t committing = NowNs();
    db.Commit();
    const std::int64_t committed = NowNs();
    EXPECT_EQ(child.Wait(), 0);
    std::int64_t had = 0;
    std::ifstream(hadFile) >> had;
    EXPECT_GE(had, committing);
    EXPECT_LT(had - committed, 50 * 1000000LL) << "went on " << (had - committed) / 1000000 << " ms after the commit";
    EXPECT_EQ(LocksBeyondOpen("t.zid"), std::vector<std::string>{});
    t->Close();
    EXPECT_EQ(test::ErrorText([&] { db.Close(); }), "");
  }
}

// An edit that waited behind a transaction finds its record changed by it
// (-4) and asks again at once: it keeps its place, so the same process's
// next transaction, begun the moment the first committed, lets it go
// first instead of holding the table another whole transaction (the edit
// then met that one's change too, and so on for as long as transactions
// followed one another).
TEST_F(DeleteThenEditTest, AnEditAskedAgainAfterItsTurnKeepsItsPlace) {
  MakeNamesTable({"a"});
  // The child's exit code: 10 when its edit came between the parent's two
  // transactions (it found "T1"), 20 when it waited through the second.
  test::ChildProcess editor([](const test::ChildProcess::Channel& channel) {
    ChildConnection mine;
    TZIDTable& d = mine.d;
    d.First();
    channel.Send('r');
    if (channel.Receive() != 'g') return 1;
    channel.Send('w');
    int status = StatusOf([&] { d.Edit(); });
    for (int again = 0; status == -4 && again < 5; ++again) {
      d.First();
      status = StatusOf([&] { d.Edit(); });
    }
    if (status != 0) return 2;
    const std::string found = Name(d);
    d.SetText(d.FieldByName("Name"), found + "+W");
    if (StatusOf([&] { d.Post(); }) != 0) return 3;
    mine.Close();
    return found == "T1" ? 10 : found == "T2" ? 20 : 30;
  });

  db.SetMultiUser(true);
  db.Open();
  auto t = MakeDataset("T");
  t->Open();
  ASSERT_EQ(editor.channel().Receive(), 'r');
  db.StartTransaction();
  Rename(*t, "a", "T1");
  editor.channel().Send('g');
  ASSERT_EQ(editor.channel().Receive(), 'w');
  ASSERT_TRUE(AwaitWaiter("t.zid", "T", kTableLockEdit));  // the editor waits for the table
  db.Commit();
  db.StartTransaction();
  t->First();
  int status = StatusOf([&] { t->Edit(); });
  for (int again = 0; status == -4 && again < 5; ++again) {
    t->First();
    status = StatusOf([&] { t->Edit(); });
  }
  ASSERT_EQ(status, 0);
  t->SetText(t->FieldByName("Name"), "T2");
  EXPECT_EQ(StatusOf([&] { t->Post(); }), 0);
  ZIDSleep(1000);  // a long transaction
  db.Commit();
  EXPECT_EQ(editor.Wait(), 10);
  EXPECT_EQ(Column(*t, "Name"), std::vector<std::string>{"T2"});
  EXPECT_EQ(LocksBeyondOpen("t.zid"), std::vector<std::string>{});
  t->Close();
  EXPECT_EQ(test::ErrorText([&] { db.Close(); }), "");
}

}  // namespace zid
