// A filtered or ranged dataset stays true to the table across another
// session's commit: while the other side's transaction is open it sees
// none of it, and after the commit its navigation, RecordCount and RecNo
// agree with a brute-force reference (every record held in a C++ map and
// tested one by one) however much it had counted and cached before. The
// other side inserts two records into the view, updates one out of it and
// one into it, and deletes one: from a second session of this process on the
// memory database and on a multi-user file, and from another process on
// the multi-user file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../disk/child_process.h"
#include "access/database.h"
#include "access/session.h"
#include "access/table_dataset.h"
#include "access_fixture.h"
#include "table/field_types.h"
#include "table/index_def.h"
#include "table/user_locale.h"

namespace zid {
namespace {

struct Row {
  std::string a;
  int32_t b = 0;
};

// One view of the table: an index, a filter (condition or callback), a
// range on the index, and the reference's test of a row.
struct View {
  const char* name;
  const char* index;
  const char* filter;  // "" none
  bool callback;       // OnFilterRecord: B >= 10
  bool range;          // B in [5, 14] on ByB
  std::function<bool(const Row&)> passes;
};

const View kViews[] = {
    {"condition scanned in storage order", "", "B >= 10", false, false, [](const Row& r) { return r.b >= 10; }},
    {"condition sought on ByA", "ByA", "A = 'b'", false, false, [](const Row& r) { return r.a == "b"; }},
    {"condition sought on ByAB with bounds", "ByAB", "A = 'b' AND B >= 3 AND B <= 16", false, false,
     [](const Row& r) { return r.a == "b" && r.b >= 3 && r.b <= 16; }},
    {"range alone", "ByB", "", false, true, [](const Row& r) { return r.b >= 5 && r.b <= 14; }},
    {"range and condition", "ByB", "A = 'b'", false, true,
     [](const Row& r) { return r.a == "b" && r.b >= 5 && r.b <= 14; }},
    {"callback on an index", "ByA", "", true, false, [](const Row& r) { return r.b >= 10; }},
};

// The changes the other side makes to one view's table: records
// insertId and insertId + 1 in, outId out, inId in, deleteId deleted.
struct Changes {
  int32_t insertId, outId, inId, deleteId;
};

enum class Other { MemorySession, FileSession, FileProcess };

class DatasetViewsAcrossCommitsTest : public ::testing::TestWithParam<Other> {
 protected:
  void SetUp() override {
    SetUserLocaleName("en_US");
    memory_ = GetParam() == Other::MemorySession;
    if (!memory_) {
      TZIDDatabase maker("MAKER");
      maker.SetDatabaseName("Maker");
      maker.SetDatabaseFileName(kFile);
      maker.CreateDatabase();
      maker.Open();
      maker.Close();
    }
    second_.SetSessionName("Second");
    mine_ = Connect("Mine", "");
    Drop();
    TZIDTable maker("Maker");
    maker.SetDatabaseName(DatabaseName("Mine"));
    maker.SetTableName("Q");
    maker.CreateTable({{"Id", kDtInteger, 0}, {"A", kDtString, 8}, {"B", kDtInteger, 0}});
    reader_ = Dataset("Mine", "");
    reader_->Open();
    for (const auto& [name, fields] : std::vector<std::pair<const char*, std::vector<const char*>>>{
             {"ByA", {"A"}}, {"ByAB", {"A", "B"}}, {"ByB", {"B"}}}) {
      TZIDIndexDef def;
      def.Name = name;
      for (const char* field : fields) {
        TZIDIndexColumn column;
        column.FieldName = field;
        def.Columns.push_back(column);
      }
      reader_->Cursor()->AddIndex(def);
    }
    const char* letters[] = {"a", "b", "c"};
    for (int32_t id = 1; id <= 90; ++id) {
      const Row r{letters[(id * 7) % 3], (id * 13) % 20};
      reader_->Append();
      Write(*reader_, id, r);
      reader_->Post();
      rows_[id] = r;
    }
  }
  void TearDown() override {
    reader_.reset();
    Drop();
    mine_.reset();
  }

  std::string DatabaseName(const std::string& name) const { return memory_ ? "MEMORY" : name; }

  // A connection of the session (empty: the default one) to the multi-user
  // file; none is needed for the memory database.
  std::unique_ptr<TZIDDatabase> Connect(const std::string& name, const std::string& session) const {
    if (memory_) return nullptr;
    auto db = std::make_unique<TZIDDatabase>(name + "C");
    if (!session.empty()) db->SetSessionName(session);
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(kFile);
    db->SetMultiUser(true);
    db->Open();
    return db;
  }
  std::unique_ptr<TZIDTable> Dataset(const std::string& name, const std::string& session) const {
    auto t = std::make_unique<TZIDTable>("Q" + name);
    if (!session.empty()) t->SetSessionName(session);
    t->SetDatabaseName(DatabaseName(name));
    t->SetTableName("Q");
    return t;
  }
  void Drop() {
    if (!memory_) return;
    TZIDTable drop("Drop");
    drop.SetDatabaseName("MEMORY");
    drop.SetTableName("Q");
    try {
      drop.DeleteTable();
    } catch (...) {}
  }

  static void Write(TZIDTable& t, int32_t id, const Row& r) {
    t.SetData(t.FieldByName("Id"), &id);
    t.SetText(t.FieldByName("A"), r.a);
    t.SetData(t.FieldByName("B"), &r.b);
  }
  static int32_t Id(TZIDTable& t) {
    int32_t id = 0;
    t.GetData(t.FieldByName("Id"), &id);
    return id;
  }

  // The other side's changes, inside its transaction; false when a record
  // to change was not found.
  static bool Apply(TZIDTable& w, const Changes& c) {
    // Two in: the view's count changes.
    for (const int32_t id : {c.insertId, c.insertId + 1}) {
      w.Append();
      Write(w, id, kInto);
      w.Post();
    }
    for (const auto& [id, row] : {std::pair{c.outId, kOut}, std::pair{c.inId, kInto}}) {
      if (!w.Locate({"Id"}, {Integer(id)})) return false;
      w.Edit();
      Write(w, id, row);
      w.Post();
    }
    if (!w.Locate({"Id"}, {Integer(c.deleteId)})) return false;
    w.Delete();
    return true;
  }
  void ApplyToReference(const Changes& c) {
    rows_[c.insertId] = kInto;
    rows_[c.insertId + 1] = kInto;
    rows_[c.outId] = kOut;
    rows_[c.inId] = kInto;
    rows_.erase(c.deleteId);
  }
  static TZIDVariant Integer(int32_t i) {
    TZIDVariant v;
    v.SetInteger(i);
    return v;
  }

  // The view's ids in the reference, by id.
  std::vector<int32_t> Reference(const View& view) const {
    std::vector<int32_t> ids;
    for (const auto& [id, row] : rows_)
      if (view.passes(row)) ids.push_back(id);
    return ids;
  }

  // The reader's navigation both ways, RecordCount, RecNo at every record
  // and SetRecNo agree with the reference.
  void Check(const View& view, const char* when) {
    SCOPED_TRACE(std::string(view.name) + ", " + when);
    TZIDTable& t = *reader_;
    const std::vector<int32_t> expected = Reference(view);
    EXPECT_EQ(t.RecordCount(), static_cast<int64_t>(expected.size()));
    std::vector<int32_t> ids;
    int64_t n = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      ids.push_back(Id(t));
      EXPECT_EQ(t.RecNo(), ++n);
    }
    std::vector<int32_t> back;
    for (t.Last(); !t.Bof(); t.Prior()) back.push_back(Id(t));
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, ids);
    for (size_t k = 1; k <= ids.size(); k += 1 + ids.size() / 4) {
      t.SetRecNo(static_cast<int64_t>(k));
      EXPECT_EQ(Id(t), ids[k - 1]) << "record number " << k;
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(t.RecordCount(), static_cast<int64_t>(expected.size()));
  }

  // The other side: a second session of this process, or another process.
  void ChangeElsewhere(const View& view, const Changes& c) {
    if (GetParam() == Other::FileProcess) {
      test::ChildProcess writer([&](const test::ChildProcess::Channel& channel) {
        auto conn = Connect("Writer", "");
        auto w = Dataset("Writer", "");
        w->Open();
        conn->StartTransaction();
        if (!Apply(*w, c)) return 1;
        channel.Send('u');
        if (channel.Receive() != 'c') return 2;
        conn->Commit();
        w->Close();
        return 0;
      });
      ASSERT_EQ(writer.channel().Receive(), 'u');
      Check(view, "before the other process commits");
      writer.channel().Send('c');
      ASSERT_EQ(writer.Wait(), 0);
    } else {
      auto conn = Connect("Writer", "Second");
      auto w = Dataset("Writer", "Second");
      w->Open();
      w->Database()->StartTransaction();
      ASSERT_TRUE(Apply(*w, c));
      Check(view, "before the other session commits");
      w->Database()->Commit();
      w->Close();
    }
    ApplyToReference(c);
    Check(view, "after the other side's commit");
  }

  static constexpr const char* kFile = "views.zid";
  inline static const Row kInto{"b", 12};  // in every view
  inline static const Row kOut{"z", 0};    // in none
  test::ScratchDirectory dir_;
  bool memory_ = false;
  TZIDSession second_{"Second"};
  std::unique_ptr<TZIDDatabase> mine_;
  std::unique_ptr<TZIDTable> reader_;
  std::map<int32_t, Row> rows_;
};

TEST_P(DatasetViewsAcrossCommitsTest, ViewsAgreeWithTheReferenceAcrossTheOtherSidesCommit) {
  int32_t nextId = 1000;
  for (const View& view : kViews) {
    TZIDTable& t = *reader_;
    t.SetFiltered(false);
    t.OnFilterRecord = nullptr;
    t.CancelRange();
    t.SetIndexName(view.index);
    t.SetFilter(view.filter);
    if (view.callback)
      t.OnFilterRecord = [](TZIDDataSet& d) {
        int32_t b = 0;
        return d.GetData(d.FieldByName("B"), &b) && b >= 10;
      };
    t.SetFiltered(*view.filter || view.callback);
    if (view.range) {
      TZIDVariant low, high;
      low.SetInteger(5);
      high.SetInteger(14);
      t.SetRange({low}, {high});
    }
    // What the reader counts and caches now is what the commit must not
    // leave standing.
    Check(view, "before the other side's change");
    const std::vector<int32_t> in = Reference(view);
    ASSERT_GE(in.size(), 3u) << view.name;
    Changes c{nextId, in.front(), 0, in.back()};
    nextId += 2;
    for (const auto& [id, row] : rows_)
      if (!view.passes(row)) {
        c.inId = id;
        break;
      }
    ASSERT_NE(c.inId, 0) << view.name;
    ChangeElsewhere(view, c);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, DatasetViewsAcrossCommitsTest,
                         ::testing::Values(Other::MemorySession, Other::FileSession, Other::FileProcess),
                         [](const auto& info) {
                           switch (info.param) {
                             case Other::MemorySession:
                               return "MemorySession";
                             case Other::FileSession:
                               return "FileSession";
                             default:
                               return "FileProcess";
                           }
                         });

}  // namespace
}  // namespace zid
